/*
 * Forwards toasts to widgets, so app.hpp need not include widgets.hpp.
 */
#include "velkor/app.hpp"

#include "velkor/widgets.hpp"

namespace velkor {

// window() is virtual, so an override moves the toast.
void App::toast(std::string_view message, std::string_view kind) { widgets::toast(window(), message, kind); }

}  // namespace velkor
