/*
 * Creates a page's frame at construction and fills it later through a guarded build; also forwards
 * toasts to the app.
 */
#include "velkor/ui/page_base.hpp"

#include "velkor/core/config.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor {

Page::Page(const std::string& master, App& app_) : app(app_) {
  path_ = tk::make("frame", master, {"-bg", config::C.BG});
}

void Page::build_once() {
  if (built_) return;
  // Set before build runs, so that a call reaching here from inside build returns at once instead
  // of building twice.
  built_ = true;
  try {
    build();
  } catch (...) {
    // What the failed build made goes; the next reach tries again.
    built_ = false;
    tk::destroy_children(path_);
    throw;
  }
}

bool Page::may_leave_else(const std::function<void()>& keep) {
  bool leave = false;
  try {
    leave = may_leave();
  } catch (...) {
    keep();
    throw;
  }
  if (!leave) keep();
  return leave;
}

void Page::toast(std::string_view message, std::string_view kind) const { app.toast(message, kind); }

}  // namespace velkor
