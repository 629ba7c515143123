// The two configuration steps that ask Tk: display scale and font family.
#pragma once

#include <string>

namespace velkor::config {

// Sets SCALE from the root window's pixels per inch (96 when Tk cannot tell)
// and returns it.
double init_scale(const std::string& root = ".");
// Picks FONT_FAMILY among the installed families; with an empty root Tk is
// not asked.  Errors leave the family unchanged.  Returns the family.
std::string init_fonts(const std::string& root = ".");

}  // namespace velkor::config
