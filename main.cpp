// Velkor: a teacher's records of classes, students, exams and scores.
//
// The entry point prepares the process, then runs the program under the
// error guard: an error that escapes start-up or the event loop is written to
// standard output, shown in a message box and ends the process with status 1.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "velkor/ui/app.hpp"
#include "velkor/core/platform.hpp"

namespace {

// Opens every standard stream the process lacks on the null device, so that
// writing the crash report never fails and reading meets the end at once.
void open_missing_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// The Tcl and Tk script libraries shipped beside the executable, if any; set
// before Tk is first loaded.  Tcl falls back to its own libraries when these
// folders are absent, as on a system-wide installation.
void point_at_script_libraries() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return;
  setenv("TCL_LIBRARY", (dir / "tcl").c_str(), 1);
  setenv("TK_LIBRARY", (dir / "tk").c_str(), 1);
}

}  // namespace

int main(int, char** argv) {
  velkor::platform::set_app_user_model_id("Orvane.Velkor");
  open_missing_streams();
  point_at_script_libraries();
  return velkor::run_guarded([&] { return velkor::run_program(argv[0]); });
}
