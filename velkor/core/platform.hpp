// Stand-ins for the Windows shell and DPI calls.  On this platform there is no
// taskbar identity and Tk does its own scaling, so each call does nothing and
// says so; callers treat them as optional decoration.
#pragma once

#include <string_view>

namespace velkor::platform {

// Gives the process its own taskbar identity.  Returns false: not available here.
bool set_app_user_model_id(std::string_view id);
// Declares the process DPI-aware (per-monitor value 1, then the system-wide
// fallback).  Returns false: not available here.
bool set_process_dpi_awareness(int value);
bool set_process_dpi_aware();

}  // namespace velkor::platform
