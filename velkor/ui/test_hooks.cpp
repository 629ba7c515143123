// The hooks of test_hooks.hpp that need no more than the program's public
// parts; those that reach into Tk's private layout are in tk.cpp.
#include "velkor/ui/test_hooks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "velkor/ui/app.hpp"
#include "velkor/ui/pages/dashboard.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor::test_hooks {

namespace {
bool held_toasts = false;
}

void hold_toasts(bool held) { held_toasts = held; }
bool toasts_held() { return held_toasts; }

void announce_first_overview(MainWindow& window) {
  const char* text = std::getenv("VELKOR_READY_FD");
  if (!text || !*text) return;
  int fd = -1;
  std::string_view digits(text);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  if (ec != std::errc() || end != digits.data() + digits.size() || fd < 0 || fcntl(fd, F_GETFD) == -1) return;
  // The stat strip is the first thing the overview puts into its body; it
  // is viewable once the window is mapped and the figures are in it.
  auto shown = [&window] {
    const auto* overview = window.page_as<pages::DashboardPage>("dashboard");
    if (!overview || window.current_page_key() != "dashboard") return false;
    std::vector<std::string> parts = tk::children(overview->body());
    return !parts.empty() && tk::call("winfo", "viewable", parts.front()) == "1";
  };
  tk::run_until(shown);
  if (!tk::app_alive()) return;
  // update draws what is pending and waits until the X server has done it.
  tk::update();
  static const char line[] = "shown\n";
  ssize_t written = write(fd, line, sizeof line - 1);
  (void)written;
  close(fd);
}

}  // namespace velkor::test_hooks
