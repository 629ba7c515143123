/*
 * Every call here ignores its argument, if any, and simply reports false.
 */
#include "velkor/core/platform.hpp"

namespace velkor::platform {

bool set_app_user_model_id(std::string_view) { return false; }
bool set_process_dpi_awareness(int) { return false; }
bool set_process_dpi_aware() { return false; }

}  // namespace velkor::platform
