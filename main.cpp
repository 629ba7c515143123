// Velkor: a teacher's records of classes, students, exams and scores.
#include <cstdio>

#include "velkor/tk.hpp"

int main(int argc, char** argv) {
  (void)argc;
  try {
    velkor::tk::init(argv[0]);
    velkor::tk::call("wm", "title", ".", "Velkor");
    velkor::tk::call("wm", "geometry", ".", "800x600");
    velkor::tk::main_loop();
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  return 0;
}
