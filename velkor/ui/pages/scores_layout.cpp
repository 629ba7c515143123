// How the score page fits a small window: a narrow tool bar and strip, and
// the page scrolling as a whole to keep what has the focus in view.
#include <algorithm>

#include "velkor/core/config.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

using config::px;

namespace {

// How wide the search box must be for a name of four characters.
int name_room(const std::string& search_entry) {
  std::string font = tk::call(search_entry, "cget", "-font");
  int chars = static_cast<int>(tk::call_int(search_entry, "cget", "-width"));
  // What the box adds around its text: ring, border and margins.
  int inset = tk::winfo("reqwidth", search_entry) - chars * tk::text_width(font, "0");
  return tk::text_width(font, "欧阳明月") + std::max(0, inset);
}

}  // namespace

std::optional<double> reveal_widget_fraction(const std::string& canvas, const std::string& inner,
                                             const std::string& widget, bool across) {
  const char* size = across ? "width" : "height";
  const char* edge = across ? "rootx" : "rooty";
  ScrollGeometry g;
  g.view_height = tk::winfo(size, canvas);
  if (g.view_height <= 1) return std::nullopt;  // not placed yet
  g.view_top_screen = tk::winfo(edge, canvas);
  g.row_height = tk::winfo(size, widget);
  g.row_top_screen = tk::winfo(edge, widget);
  g.row_y = g.row_top_screen - tk::winfo(edge, inner);
  std::vector<std::string> region = text::split_ws(tk::call(canvas, "cget", "-scrollregion"));
  if (region.size() < 4) return std::nullopt;
  g.y1 = tk::to_double(region[across ? 0 : 1]);
  g.y2 = tk::to_double(region[across ? 2 : 3]);
  return reveal_fraction(g);
}

void ScoresPage::_reveal_in_page(const std::string& widget) {
  if (!page_scroll || widget.empty() || !tk::exists(widget)) return;
  const std::string& canvas = page_scroll->canvas();
  const std::string& inner = page_scroll->inner();
  std::optional<double> fraction = reveal_widget_fraction(canvas, inner, widget, false);
  if (!fraction) return;
  int height = tk::winfo("height", inner);
  int offset = static_cast<int>(*fraction * height + 0.5);
  int shown = static_cast<int>(tk::call_double(canvas, "canvasy", 0));
  if (offset > shown) {
    // Moving down: a line of the tool bar or the strip goes out of view
    // whole, not cut through the middle.
    int top = tk::winfo("rooty", inner);
    int limit = tk::winfo("rooty", widget) - top;
    for (const std::string& line : page_lines()) {
      int y = tk::winfo("rooty", line) - top;
      if (y >= offset && y <= limit) limit = y;
    }
    offset = limit;
  }
  tk::call(canvas, "yview", "moveto", static_cast<double>(offset) / std::max(1, height));
}

std::vector<std::string> ScoresPage::page_lines() const {
  std::vector<std::string> lines;
  for (const std::string& child : tk::children(wrap)) lines.push_back(child);
  const Toolbar& t = toolbar_;
  if (t.bar.empty()) return lines;
  lines.insert(lines.end(), {t.selectors, t.find});
  lines.insert(lines.end(), t.buttons.begin(), t.buttons.end());
  for (const std::string& holder : strip_holders_) lines.push_back(tk::call("winfo", "parent", holder));
  return lines;
}

void ScoresPage::fit_toolbar(int width) {
  Toolbar& t = toolbar_;
  if (width <= 1 || t.wide == 0 || !t.flow) return;
  Layout layout = WIDE;
  if (width < t.wide) {
    // The narrow line's widths, to see whether the search box keeps room for
    // a name beside the selectors.
    if (t.layout == WIDE) apply_layout(NARROW);
    int room = width - common::packed_width(t.selectors) - tk::winfo("reqwidth", t.search_label) -
               tk::pack_padding(t.search_label, "-padx");
    layout = room >= name_room(search_entry) ? NARROW : NARROW_SPLIT;
  }
  if (layout != t.layout) apply_layout(layout);
  // The buttons may have changed their widths.
  t.flow->layout(width);
}

void ScoresPage::apply_layout(Layout layout) {
  Toolbar& t = toolbar_;
  const bool narrow = layout != WIDE;
  t.layout = layout;
  for (const std::string& box : {t.exam_box, t.subject_box})
    tk::call("pack", "configure", box, "-padx", tk::pad(px(narrow ? 4 : 6), px(narrow ? 6 : 10)));
  tk::call("pack", "configure", t.search_label, "-padx", tk::pad(px(narrow ? 6 : 10), px(4)));
  tk::call(t.exam_box, "configure", "-width", narrow ? t.exam_chars : 11);
  tk::call(t.subject_box, "configure", "-width", narrow ? t.subject_chars : 9);
  // Without a width of their own the buttons take the theme's least width.
  for (const std::string& button : t.buttons) tk::call(button, "configure", "-width", narrow ? "0" : "");
  tk::call("pack", "configure", t.inner, "-pady", px(narrow ? 8 : 12));
  if (layout == NARROW_SPLIT) {
    tk::call("pack", t.selectors, "-side", "top", "-anchor", "w", "-fill", "none", "-expand", 0, "-pady", 0);
    tk::call("pack", t.find, "-side", "top", "-anchor", "w", "-fill", "x", "-expand", 0, "-pady",
             tk::pad(px(8), 0));
  } else {
    tk::call("pack", t.selectors, "-side", "left", "-anchor", "center", "-fill", "none", "-expand", 0, "-pady", 0);
    tk::call("pack", t.find, "-side", "left", "-anchor", "center", "-fill", "x", "-expand", 1, "-pady", 0);
  }
  for (const std::string& holder : strip_holders_)
    tk::call("pack", "configure", holder, "-padx", px(narrow ? 4 : 14), "-pady", px(narrow ? 5 : 9));
}

}  // namespace velkor::pages
