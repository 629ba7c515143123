/*
 * Creates a page's frame at construction and leaves filling it to a later call.
 */
#include "velkor/page_base.hpp"

#include "velkor/config.hpp"
#include "velkor/widgets.hpp"

namespace velkor {

Page::Page(const std::string& master, App& app_) : app(app_) {
  path_ = tk::make("frame", master, {"-bg", config::C.BG});
}

void Page::run_build() {
  if (built_) return;
  // Set first, so a build() that throws is not repeated.
  built_ = true;
  build();
}

void Page::toast(std::string_view message, std::string_view kind) const { app.toast(message, kind); }

}  // namespace velkor
