// photo_convert <picture> <photo.png>: turns one picture into a photo the way
// the bulk import does (the pixel cap, then the converters), and says on
// standard output whether it did and how much memory the process held at its
// peak ("converted peak_kb=…", or "refused peak_kb=… why=<kind> size=<w>x<h>"
// with the kind of photos::Refusal).  photos_bench runs it
// once per picture, so each conversion is measured in a process of its own;
// it also serves /usr/bin/time -v.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "velkor/core/photos.hpp"

namespace {

// The peak resident memory of this process, in KiB (VmHWM), or -1.
long peak_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <picture> <photo.png>\n", argv[0]);
    return 2;
  }
  try {
    velkor::photos::Refusal why;
    bool converted = velkor::photos::normalize_photo(argv[1], argv[2], velkor::photos::TARGET_HEIGHT, &why);
    std::printf("%s peak_kb=%ld", converted ? "converted" : "refused", peak_kb());
    if (!converted) std::printf(" why=%d size=%llux%llu", static_cast<int>(why.kind),
                                static_cast<unsigned long long>(why.size.width),
                                static_cast<unsigned long long>(why.size.height));
    std::printf("\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "photo_convert: %s\n", e.what());
    return 1;
  }
  return 0;
}
