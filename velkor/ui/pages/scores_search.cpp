// Finding a student on the score page: the search popup under the search box,
// scrolling a row into view, and the jump with its short row highlight.
#include <algorithm>

#include "velkor/core/config.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/core/pinyin.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

using config::C;
using config::px;

// ---- the search popup ------------------------------------------------------------------------

void ScoresPage::_on_search(std::string_view keysym) {
  if (keysym == "Return" || keysym == "KP_Enter" || keysym == "Down" || keysym == "Up" || keysym == "Escape") return;
  std::vector<size_t> indices = pinyin::search_students(_search_students, search_var.get());
  _search_results = indices;
  if (indices.empty()) {
    _hide_search_popup();
    return;
  }
  std::vector<std::string> labels;
  labels.reserve(indices.size());
  for (size_t i : indices) labels.push_back(search_label(_search_students[i]));
  _show_search_popup(labels);
  if (indices.front() < _order.size()) _scroll_to(_order[indices.front()]);
}

void ScoresPage::_show_search_popup(const std::vector<std::string>& labels) {
  _hide_search_popup();
  std::string top = tk::call("winfo", "toplevel", path());
  std::string window = tk::make("toplevel", top);
  tk::call("wm", "withdraw", window);
  tk::call("wm", "overrideredirect", window, 1);
  tk::call("wm", "attributes", window, "-topmost", 1);
  std::string list = tk::make(
      "listbox", window,
      {"-height", static_cast<int>(std::min<size_t>(8, labels.size())), "-width", 26, "-font", config::font(10), "-bg",
       C.CARD, "-fg", C.TEXT, "-relief", "flat", "-exportselection", 0, "-activestyle", "dotbox",
       "-highlightthickness", 1, "-highlightbackground", C.BORDER});
  tk::call("pack", list, "-padx", 1, "-pady", 1);
  for (const std::string& label : labels) tk::call(list, "insert", "end", label);
  tk::call(list, "selection", "set", 0);
  tk::call(list, "activate", 0);
  tk::bind(list, "<ButtonRelease-1>", [this](const tk::Args&) { _on_popup_select(); });
  tk::bind_return(list, [this](const tk::Args&) { _on_popup_select(); });
  // A click on a line gives the list the focus for a moment; the focus going
  // anywhere but back to the search box closes the popup.
  tk::bind(list, "<FocusOut>", [this](const tk::Args&) { tk::after_idle(path(), [this] { popup_focus_moved(); }); });

  SearchPopup popup{window, list};
  popup.top = top;
  popup.page_top = page_scroll ? tk::call_double(page_scroll->canvas(), "canvasy", 0) : 0;
  // While it is open, a click anywhere else in the main window closes it,
  // and a move or resize of the window keeps it under the search box.  The
  // bindings go with it (_hide_search_popup puts the tag's own back).
  popup.press_before = tk::call("bind", top, "<ButtonPress>");
  popup.configure_before = tk::call("bind", top, "<Configure>");
  if (popup_handlers_.empty()) {
    // Made once and kept by the page: Tk may still run a binding's script
    // after an earlier binding of the same event closed the popup.
    std::string press = tk::command(path(), [this](const tk::Args& a) {
      // The wheel (buttons 4 and 5 on X11) is no click: a page that it
      // scrolls closes the popup by itself (page_view_moved).
      if (_search_popup && a.at(0) != search_entry && a.at(1) != "4" && a.at(1) != "5") _hide_search_popup();
    });
    std::string moved = tk::command(path(), [this](const tk::Args& a) {
      if (_search_popup && a.at(0) == _search_popup->top) tk::after_idle(path(), [this] { place_popup(); });
    });
    popup_handlers_ = {press + " %W %b", moved + " %W"};
  }
  tk::call("bind", top, "<ButtonPress>", "+" + popup_handlers_[0]);
  tk::call("bind", top, "<Configure>", "+" + popup_handlers_[1]);
  _search_popup = popup;
  tk::update_idletasks();
  place_popup();
  if (_search_popup) tk::call("wm", "deiconify", window);
}

void ScoresPage::place_popup() {
  if (!_search_popup) return;
  if (search_entry.empty() || !tk::exists(search_entry) || tk::call("winfo", "viewable", search_entry) != "1") {
    _hide_search_popup();
    return;
  }
  // Under the box, from its left edge; near the window's right edge the
  // popup moves left as far as it must to stay inside the window.
  const std::string& top = _search_popup->top;
  int right = tk::winfo("rootx", top) + tk::winfo("width", top);
  int x = std::min(tk::winfo("rootx", search_entry), right - tk::winfo("reqwidth", _search_popup->window));
  x = std::max(x, tk::winfo("rootx", top));
  int y = tk::winfo("rooty", search_entry) + tk::winfo("height", search_entry) + px(2);
  std::string geometry = "+";
  geometry += std::to_string(x);
  geometry += '+';
  geometry += std::to_string(y);
  tk::call("wm", "geometry", _search_popup->window, geometry);
}

void ScoresPage::popup_focus_moved() {
  if (!_search_popup) return;
  std::string focus = tk::call("focus");
  if (focus == search_entry || focus == _search_popup->listbox) return;
  _hide_search_popup();
}

void ScoresPage::page_view_moved() {
  if (_search_popup && page_scroll &&
      tk::call_double(page_scroll->canvas(), "canvasy", 0) != _search_popup->page_top)
    _hide_search_popup();
}

namespace {
// The first selected line of a listbox, or nothing.
std::optional<int> first_selected(const std::string& list) {
  std::vector<std::string> current = tk::call_list(list, "curselection");
  if (current.empty()) return std::nullopt;
  return static_cast<int>(tk::to_int(current.front()));
}
}  // namespace

std::string ScoresPage::_on_search_down() { return _step_search(1); }
std::string ScoresPage::_on_search_up() { return _step_search(-1); }

std::string ScoresPage::_step_search(int step) {
  if (!_search_popup || _search_results.empty()) return "break";
  int n = static_cast<int>(_search_results.size());
  std::optional<int> current = first_selected(_search_popup->listbox);
  int index = current ? ((*current + step) % n + n) % n : step > 0 ? 0 : n - 1;
  tk::call(_search_popup->listbox, "selection", "clear", 0, "end");
  tk::call(_search_popup->listbox, "selection", "set", index);
  tk::call(_search_popup->listbox, "activate", index);
  return "break";
}

int ScoresPage::_selected_result_index() const {
  if (!_search_popup) return 0;
  return first_selected(_search_popup->listbox).value_or(0);
}

std::string ScoresPage::_on_search_return() {
  if (_search_results.empty()) return "break";
  int index = _selected_result_index();
  if (index >= 0 && static_cast<size_t>(index) < _search_results.size()) {
    size_t position = _search_results[static_cast<size_t>(index)];
    if (position < _order.size()) _jump_to(_order[position]);
  }
  return "break";
}

void ScoresPage::_on_popup_select() {
  int index = _selected_result_index();
  if (index >= 0 && static_cast<size_t>(index) < _search_results.size()) {
    size_t position = _search_results[static_cast<size_t>(index)];
    if (position < _order.size()) _jump_to(_order[position]);
  }
}

void ScoresPage::_hide_search_popup() {
  if (_search_popup) {
    SearchPopup popup = *_search_popup;
    _search_popup.reset();
    try {
      tk::call("bind", popup.top, "<ButtonPress>", popup.press_before);
      tk::call("bind", popup.top, "<Configure>", popup.configure_before);
      tk::destroy(popup.window);
    } catch (const tk::Error&) {
      // The main window is going too.
    }
  }
  _search_popup.reset();
}

// ---- scrolling into view -------------------------------------------------------------------

int ScoresPage::_relative_y(const std::string& widget, const std::string& ancestor) {
  int y = 0;
  std::string current = widget;
  while (!current.empty() && current != ancestor) {
    y += tk::winfo("y", current);
    current = tk::call("winfo", "parent", current);
  }
  return y;
}

ScrollGeometry ScoresPage::_view_geometry() const {
  const std::string& canvas = scroll->canvas();
  tk::update_idletasks();
  ScrollGeometry g;
  g.view_height = tk::winfo("height", canvas);
  g.view_top_screen = tk::winfo("rooty", canvas);
  std::vector<std::string> region = text::split_ws(tk::call(canvas, "cget", "-scrollregion"));
  if (region.size() >= 4) {
    g.y1 = tk::to_double(region[1]);
    g.y2 = tk::to_double(region[3]);
  } else {
    g.y1 = 0.0;
    g.y2 = tk::winfo("height", scroll->inner());
  }
  return g;
}

void ScoresPage::_scroll_to(int64_t sid) {
  const EntryRow* info = row_of(sid);
  if (!info || !scroll) return;
  ScrollGeometry g = _view_geometry();
  g.row_height = tk::winfo("height", info->entry);
  g.row_top_screen = tk::winfo("rooty", info->entry);
  g.row_y = _relative_y(info->entry, scroll->inner());
  // Nothing moves up or down while the entry is wholly visible already.
  if (std::optional<double> fraction = scroll_fraction(g)) {
    tk::call(scroll->canvas(), "yview", "moveto", *fraction);
    tk::update_idletasks();
  }
  _reveal_sideways(*info);
}

// ---- the jump and the row highlight -----------------------------------------------------------

void ScoresPage::_jump_to(int64_t sid) {
  _hide_search_popup();
  const EntryRow* info = row_of(sid);
  if (!info) return;
  _scroll_to(sid);
  tk::call("focus", info->entry);
  tk::call(info->entry, "selection", "range", 0, "end");
  search_var.set("");
  _search_results = {};
  _highlight(sid);
  toast("已定位到 " + tk::call(info->name, "cget", "-text"), "info");
}

void ScoresPage::restore_row(int64_t sid) {
  auto found = _entries.find(sid);
  if (found == _entries.end()) return;
  EntryRow& info = found->second;
  tk::call(info.name, "configure", "-fg", C.TEXT, "-font", config::font(10));
  tk::call(info.entry, "configure", "-highlightbackground", info.bg, "-highlightcolor", C.PRIMARY);
  info.shown.ring.clear();
}

void ScoresPage::_highlight(int64_t sid) {
  std::optional<int64_t> previous = _highlight_sid;
  _cancel_highlight();
  if (previous) restore_row(*previous);
  _highlight_sid = sid;
  EntryRow& info = _entries.at(sid);
  tk::call(info.name, "configure", "-fg", C.PRIMARY, "-font", config::font(10, true));
  tk::call(info.entry, "configure", "-highlightbackground", C.PRIMARY, "-highlightcolor", C.PRIMARY);
  info.shown.ring.clear();
  _highlight_job = tk::after(path(), 2500, [this] { _clear_highlight(); });
}

void ScoresPage::_clear_highlight() {
  if (_highlight_sid) restore_row(*_highlight_sid);
  _highlight_sid.reset();
  _highlight_job.clear();
}

void ScoresPage::_cancel_highlight() { _cancel_job(_highlight_job); }

}  // namespace velkor::pages
