/*
 * Asks Tk for the screen's pixels per inch and its installed font families and passes the answers
 * to the configuration, which keeps a usable value when a Tk call throws.
 */
#include "velkor/ui/config_tk.hpp"

#include "velkor/core/config.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor::config {

double init_scale(const std::string& root) {
  double ppi = 96.0;
  try {
    ppi = tk::call_double("winfo", "fpixels", root, "1i");
  } catch (const std::exception&) {
    ppi = 96.0;
  }
  set_scale(scale_for_ppi(ppi));
  return SCALE();
}

std::string init_fonts(const std::string& root) {
  if (root.empty()) return FONT_FAMILY();
  try {
    choose_font_family(tk::call_list("font", "families", "-displayof", root));
  } catch (const std::exception&) {
  }
  return FONT_FAMILY();
}

}  // namespace velkor::config
