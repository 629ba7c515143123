// The score grid: its rows, the live statistics, saving, keyboard moves and
// the actions on the whole grid (absence toggle, paste, clear, ranking).
#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/importers.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

using config::C;
using config::px;

namespace {

// Hands a handler's "break" on to Tk.
void pass_on(const std::string& result) {
  if (result == "break") tk::break_event();
}

// Whether the row's entry still shows its stored score as the grid showed
// it.  Such a row is not written again: the entry may show fewer digits than
// are stored, and writing what it shows would change a score nobody touched.
bool shows_stored(const EntryRow& info) {
  return info.stored && text::trim(info.var.get()) == text::format_g(*info.stored);
}

// The grid's columns: heading and least width in design pixels.  The first
// three (row number, student number, name) stand in the names frame.
struct Column {
  const char* head;
  int width;
};
constexpr Column COLUMNS[] = {{"序号", 56}, {"学号", 120}, {"姓名", 175}, {nullptr, 130}, {"等级", 100}, {"与班均分", 120}};
constexpr int COLUMN_COUNT = static_cast<int>(std::size(COLUMNS));
constexpr int NAME_COLUMNS = 3;
// As many rows as the grid keeps in view in the smallest window.
constexpr int ROWS_IN_VIEW = 6;

}  // namespace

// ---- rows ------------------------------------------------------------------------------

void ScoresPage::_build_rows(const std::vector<Row>& students) {
  std::optional<int64_t> cid = class_id();
  ScoreMap scores = db().subject_scores(*_exam_id, *_subject_id, cid);
  std::set<int64_t> absent_ids = db().absent_students(*_exam_id, *_subject_id, cid);

  _build_heads();
  _order.clear();
  int row_index = 0;
  for (const Row& student : students) {
    int64_t sid = student.id();
    std::optional<double> stored;
    if (const double* s = scores.find(sid)) stored = *s;
    _build_row(student, ++row_index, stored, absent_ids.count(sid) > 0);
  }

  _refresh_stats();
  tag_grid_widgets();
  if (_order.empty()) return;
  // Every row is as tall as its score cell: the name columns, in a grid of
  // their own, keep level with the score columns.
  const EntryRow& first = _entries.at(_order.front());
  int cell = std::max(tk::winfo("reqheight", first.entry) + 2 * px(3), tk::winfo("reqheight", first.absent_button));
  int row_height = std::max({cell + 2 * px(3), tk::winfo("reqheight", first.name), tk::winfo("reqheight", first.grade)});
  for (const std::string& frame : {names_frame, grid_frame}) {
    tk::call("grid", "rowconfigure", frame, "all", "-minsize", row_height);
    tk::call("grid", "rowconfigure", frame, 0, "-minsize", 0);
  }
  // The view asks for the heading and six rows: what a small window keeps
  // for it before the page scrolls.
  int rows = std::min(static_cast<int>(_order.size()), ROWS_IN_VIEW);
  tk::call(scroll->canvas(), "configure", "-height", head_height_ + rows * row_height);
  opening_ = true;
  tk::call("focus", first.entry);
}

void ScoresPage::_build_heads() {
  const std::string score_head = score_header(_full_mark);
  std::string head;
  std::vector<std::string> heads;
  for (int col = 0; col < COLUMN_COUNT; ++col) {
    const std::string& frame = col < NAME_COLUMNS ? names_frame : grid_frame;
    tk::call("grid", "columnconfigure", frame, col, "-minsize", px(COLUMNS[col].width), "-weight", 0);
    head = tk::make("label", frame,
                    {"-text", COLUMNS[col].head ? COLUMNS[col].head : score_head.c_str(), "-bg", C.CARD_ALT, "-fg",
                     C.TEXT_3, "-font", config::font(9), "-anchor", "w", "-padx", px(8), "-pady", px(7)});
    tk::call("grid", head, "-row", 0, "-column", col, "-sticky", "ew", "-padx", tk::pad(0, px(1)), "-pady",
             tk::pad(0, px(2)));
    heads.push_back(head);
  }
  head_height_ = tk::winfo("reqheight", head) + px(2);
  score_heads_.assign(heads.begin() + NAME_COLUMNS, heads.end());
  // The column after the last takes the spare width.
  tk::call("grid", "columnconfigure", grid_frame, COLUMN_COUNT, "-weight", 1);
}

void ScoresPage::_build_row(const Row& student, int row_index, std::optional<double> stored, bool marked_absent) {
  const char* bg = row_index % 2 == 1 ? C.CARD : C.CARD_ALT;
  int64_t sid = student.id();
  _order.push_back(sid);
  _names.push_back(student.text("name"));

  auto cell_label = [&](const std::string& text, const char* fg, int size, int col) {
    std::string label =
        tk::make("label", col < NAME_COLUMNS ? names_frame : grid_frame,
                 {"-text", text, "-bg", bg, "-fg", fg, "-font", config::font(size), "-anchor", "w", "-padx", px(8)});
    tk::call("grid", label, "-row", row_index, "-column", col, "-sticky", "ew");
    return label;
  };
  cell_label(std::to_string(row_index), C.TEXT_3, 9, 0);
  cell_label(common::or_dash(student.text_or_empty("student_no")), C.TEXT_2, 9, 1);
  std::string name_label = cell_label(student.text("name"), C.TEXT, 10, 2);

  std::string initial;
  if (stored) initial = text::format_g(*stored);
  else if (marked_absent) initial = ABSENT_TEXT;
  tk::Var var(grid_frame, initial);
  auto [entry, button] = _build_score_cell(var, sid, row_index, bg, marked_absent);

  std::string grade_label = cell_label("-", C.TEXT_3, 9, 4);
  std::string gap_label = cell_label("-", C.TEXT_3, 9, 5);

  EntryRow& row = _entries[sid];
  row = EntryRow{var, entry, button, name_label, grade_label, gap_label, bg, row_index, stored, !stored && marked_absent};
  // The look the widgets were made with, for _refresh_stats to start from.
  row.shown = {marked_absent ? C.WARNING : C.BORDER_STRONG, C.PRIMARY, marked_absent ? C.WARNING : C.TEXT,
               marked_absent ? 1 : 0, "-", C.TEXT_3, "-", C.TEXT_3};

  tk::bind_return(entry, [this, sid](const tk::Args&) { pass_on(_on_enter(sid)); });
  tk::bind(entry, "<Down>", [this, sid](const tk::Args&) { pass_on(_on_move(sid, false)); });
  tk::bind(entry, "<Up>", [this, sid](const tk::Args&) { pass_on(_on_move(sid, true)); });
  // Shift+Tab comes as Tab with Shift held, or as the key that Tk names
  // <<PrevWindow>> (ISO_Left_Tab on X11).
  tk::bind(entry, "<Tab>", [this, sid](const tk::Args& a) { pass_on(_on_tab(sid, tk::to_int(a.at(0)) & 1)); }, "%s");
  tk::bind(entry, "<<PrevWindow>>", [this, sid](const tk::Args&) { pass_on(_on_tab(sid, true)); });
  tk::bind(entry, "<KeyRelease>", [this, sid](const tk::Args&) { _on_typed(sid); });
  tk::bind(entry, "<FocusOut>", [this, sid](const tk::Args&) { _on_typed(sid); });
  tk::bind(entry, "<FocusIn>", [this, sid, box = entry](const tk::Args&) {
    focus_box_ = box;
    _reveal(sid);
  });
}

std::pair<std::string, std::string> ScoresPage::_build_score_cell(const tk::Var& var, int64_t sid, int row_index,
                                                                  const char* bg, bool marked_absent) {
  std::string cell = tk::make("frame", grid_frame, {"-bg", bg});
  tk::call("grid", cell, "-row", row_index, "-column", 3, "-sticky", "ew", "-padx", px(6), "-pady", px(3));
  std::string entry = tk::make(
      "entry", cell,
      {"-textvariable", var.name(), "-font", config::font(11, true), "-width", 7, "-bg", bg, "-fg",
       marked_absent ? C.WARNING : C.TEXT, "-relief", "flat", "-justify", "center", "-highlightthickness", 1,
       "-highlightbackground", marked_absent ? C.WARNING : C.BORDER_STRONG, "-highlightcolor", C.PRIMARY,
       "-insertbackground", C.TEXT});
  tk::call("pack", entry, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", px(3));
  std::string button = tk::make(
      "button", cell,
      {"-text", "缺考", "-width", 4, "-font", config::font(8), "-relief", "flat", "-bd", 0, "-cursor", "hand2", "-bg",
       marked_absent ? C.WARNING_SOFT : bg, "-fg", marked_absent ? C.WARNING : C.TEXT_3, "-activebackground",
       C.WARNING_SOFT, "-activeforeground", C.WARNING, "-takefocus", 0, "-command",
       tk::cmd(cell, [this, sid] { _toggle_absent(sid); })});
  tk::call("pack", button, "-side", "left", "-padx", tk::pad(px(4), 0));
  return {entry, button};
}

// ---- the grid's views ------------------------------------------------------------------------

void ScoresPage::build_grid_views() {
  const std::string& inner = scroll->inner();
  // Every row, names and scores, in `inner`: the grid's view moves it up
  // and down as one window, so a name always stands beside its own row.
  names_frame = tk::make("frame", inner, {"-bg", C.CARD});
  tk::call("pack", names_frame, "-side", "left", "-anchor", "n");
  columns_view = tk::make("canvas", inner,
                          {"-bg", C.CARD, "-highlightthickness", 0, "-bd", 0, "-width", 0, "-height", 0});
  tk::call("pack", columns_view, "-side", "left", "-fill", "both", "-expand", 1);
  grid_frame = tk::make("frame", columns_view, {"-bg", C.CARD});
  columns_item_ = tk::call(columns_view, "create", "window", 0, 0, "-window", grid_frame, "-anchor", "nw");
  // Laid over the score columns (siblings made after them stand above
  // them), in the card's colour; placed only while an edge cuts a column.
  for (std::string& cover : cut_covers_) cover = tk::make("frame", columns_view, {"-bg", C.CARD, "-bd", 0});
  // Below the grid's view, beside the names: it moves the score columns.
  columns_bar = tk::make("ttk::scrollbar", scroll->path(),
                         {"-orient", "horizontal", "-command", columns_view + " xview", "-style",
                          "Horizontal.TScrollbar"});
  tk::call(columns_view, "configure", "-xscrollcommand", columns_bar + " set");
  after_view_moves(columns_view, columns_view, [this] { cover_cut_columns(); }, true);

  tk::bind(grid_frame, "<Configure>", [this](const tk::Args&) {
    fit_columns();
    fit_names();
  });
  tk::bind(columns_view, "<Configure>", [this](const tk::Args&) { fit_columns(); });
  tk::bind(names_frame, "<Configure>", [this](const tk::Args&) {
    fit_names();
    fit_columns();
  });
  tk::bind(scroll->path(), "<Configure>", [this](const tk::Args&) { fit_names(); }, "", true);
}

bool ScoresPage::columns_wider() const {
  if (columns_view.empty() || !tk::exists(columns_view)) return false;
  std::vector<std::string> view = tk::call_list(columns_view, "xview");
  return view.size() == 2 && (tk::to_double(view[0]) > 0 || tk::to_double(view[1]) < 1);
}

void ScoresPage::fit_columns() {
  if (columns_view.empty() || !tk::exists(grid_frame)) return;
  // As tall as the rows: the grid's view alone scrolls them up and down.
  int height = tk::winfo("reqheight", grid_frame);
  if (tk::call_int(columns_view, "cget", "-height") != height) tk::call(columns_view, "configure", "-height", height);
  int view = tk::winfo("width", columns_view);
  int need = tk::winfo("reqwidth", grid_frame);
  int width = std::max(view, need);
  if (tk::call(columns_view, "itemcget", columns_item_, "-width") != std::to_string(width))
    tk::call(columns_view, "itemconfigure", columns_item_, "-width", width);
  std::string region = tk::list({"0", "0", std::to_string(width), std::to_string(height)}).str();
  if (tk::call(columns_view, "cget", "-scrollregion") != region)
    tk::call(columns_view, "configure", "-scrollregion", region);
  // The scrollbar shows while the columns are wider than their view, under
  // them and the grid's vertical scrollbar, not under the names.
  bool wider = view > 1 && need > view;
  bool shown = tk::call("winfo", "manager", columns_bar) == "pack";
  int names = tk::winfo("width", names_frame);
  if (wider && (!shown || tk::pack_padding(columns_bar, "-padx") != names))
    tk::call("pack", columns_bar, "-side", "bottom", "-fill", "x", "-before", scroll->canvas(), "-padx",
             tk::pad(names, 0));
  else if (!wider && shown)
    tk::call("pack", "forget", columns_bar);
}

void ScoresPage::scroll_columns(int delta) {
  if (!columns_wider()) return;
  int units = widgets::wheel_units(delta);
  if (units != 0) tk::call(columns_view, "xview", "scroll", units, "units");
}

void ScoresPage::tag_grid_widgets() {
  if (!scroll) return;
  auto tag = [this](const std::string& w) {
    std::vector<std::string> tags = tk::call_list("bindtags", w);
    if (std::find(tags.begin(), tags.end(), wheel_tag_) != tags.end()) return;
    // Before the widget's class, whose bindings (a scrollbar's) would
    // scroll up and down.
    tags.insert(tags.begin() + (tags.empty() ? 0 : 1), wheel_tag_);
    tk::call("bindtags", w, tk::list(tags));
  };
  tag(scroll->path());
  std::vector<std::string> todo{scroll->path()};
  while (!todo.empty()) {
    std::string w = std::move(todo.back());
    todo.pop_back();
    for (std::string& child : tk::children(w)) {
      tag(child);
      todo.push_back(std::move(child));
    }
  }
}

void ScoresPage::cover_cut_columns() {
  if (columns_view.empty() || cut_covers_[0].empty() || score_heads_.size() != COLUMN_COUNT - NAME_COLUMNS ||
      !tk::exists(grid_frame))
    return;
  int view = tk::winfo("width", columns_view);
  // The view's edges, counted from the score columns' left edge.
  int left = static_cast<int>(tk::call_double(columns_view, "canvasx", 0));
  int right = left + view;
  // Where the right cover starts and the left one ends, in the view.
  int right_cover = view, left_cover = 0;
  for (int col = NAME_COLUMNS; col < COLUMN_COUNT && view > 1; ++col) {
    const std::string& head = score_heads_[col - NAME_COLUMNS];
    int start = tk::winfo("x", head), end = start + tk::winfo("width", head);
    // What the column shows: the texts of its labels, which ask for their
    // width and their margins and no more, or the score boxes, which fill
    // their cells.
    int margin = static_cast<int>(tk::call_int(head, "cget", "-padx") + tk::call_int(head, "cget", "-bd") +
                                  tk::call_int(head, "cget", "-highlightthickness"));
    int ink_start = end, ink_end = start;
    auto text = [&](const std::string& label) {
      int x = tk::winfo("x", label);
      ink_start = std::min(ink_start, x + margin);
      ink_end = std::max(ink_end, x + tk::winfo("reqwidth", label) - margin);
    };
    text(head);
    if (col == NAME_COLUMNS) {
      if (!_order.empty()) {
        std::string cell = tk::call("winfo", "parent", _entries.at(_order.front()).entry);
        ink_start = std::min(ink_start, tk::winfo("x", cell));
        ink_end = std::max(ink_end, tk::winfo("x", cell) + tk::winfo("width", cell));
      }
    } else {
      for (int64_t sid : _order) text(col == NAME_COLUMNS + 1 ? _entries.at(sid).grade : _entries.at(sid).gap);
    }
    // A column cut through what it shows goes out of view whole.
    if (ink_start < right && right < ink_end) right_cover = start - left;
    if (ink_start < left && left < ink_end) left_cover = end - left;
  }
  auto lay = [&](const std::string& cover, int from, int to) {
    if (to <= from) {
      if (tk::call("winfo", "manager", cover) == "place") tk::call("place", "forget", cover);
      return;
    }
    tk::call("place", cover, "-x", from, "-y", 0, "-width", to - from, "-relheight", 1);
  };
  lay(cut_covers_[0], 0, std::min(left_cover, view));
  lay(cut_covers_[1], std::max(right_cover, 0), view);
}

void ScoresPage::fit_names() {
  if (names_frame.empty() || !scroll) return;
  int room = tk::winfo("width", scroll->path()) - tk::winfo("reqwidth", scroll->vsb());
  int scores = tk::winfo("reqwidth", grid_frame);
  int names = tk::winfo("reqwidth", names_frame);
  if (room <= 1 || scores <= 1 || names <= 1) return;  // not laid out yet
  if (names_cut_ == 0) names_full_width_ = names;
  // Where the score columns would not fit beside the names at their full
  // widths, the names give up the difference: the name column first, then
  // the student number, the row number last, each no more than its texts
  // let it.  What still does not fit scrolls sideways.
  int cut = std::max(0, names_full_width_ + scores - room);
  if (cut == names_cut_) return;
  names_cut_ = cut;
  for (int col = NAME_COLUMNS - 1; col >= 0; --col) {
    int full = px(COLUMNS[col].width);
    int less = std::min(full, cut);
    cut -= less;
    tk::call("grid", "columnconfigure", names_frame, col, "-minsize", full - less);
  }
}

void ScoresPage::_style_absent_button(const EntryRow& info, bool absent) {
  if (info.absent_button.empty()) return;
  tk::call(info.absent_button, "configure", "-bg", absent ? std::string(C.WARNING_SOFT) : info.bg, "-fg",
           absent ? C.WARNING : C.TEXT_3);
}

// ---- live statistics and row feedback ----------------------------------------------------

void ScoresPage::_on_typed(int64_t /*sid*/) { _refresh_stats(); }

std::vector<std::pair<int64_t, double>> ScoresPage::_current_values() const {
  std::vector<std::pair<int64_t, double>> values;
  for (int64_t sid : _order) {
    const EntryRow* info = row_of(sid);
    if (!info) continue;
    ScoreText t = read_score_text(info->var.get(), _full_mark);
    if (t.kind == ScoreKind::Score) values.emplace_back(sid, t.value);
  }
  return values;
}

void ScoresPage::_refresh_stats() {
  std::vector<std::pair<int64_t, double>> values = _current_values();
  std::vector<double> numbers;
  numbers.reserve(values.size());
  for (const auto& v : values) numbers.push_back(v.second);
  StripTexts strip = strip_texts(numbers, _order.size(), _full_mark);
  auto set_label = [&](const char* key, const std::string& text) {
    auto it = _stat_labels.find(key);
    if (it != _stat_labels.end()) tk::call(it->second, "configure", "-text", text);
  };
  set_label("filled", strip.filled);
  set_label("avg", strip.avg);
  set_label("max", strip.max);
  set_label("min", strip.min);
  set_label("pass", strip.pass);
  double average = numbers.empty() ? 0.0 : text::mean(numbers);

  for (int64_t sid : _order) {
    auto found = _entries.find(sid);
    if (found == _entries.end()) continue;
    EntryRow& info = found->second;
    EntryRow::Look& shown = info.shown;
    // Each widget is configured only when its look changes.
    auto style_entry = [&](const char* ring, const char* focus_ring, const char* fg) {
      if (shown.ring == ring && shown.focus_ring == focus_ring && shown.fg == fg) return;
      tk::call(info.entry, "configure", "-highlightbackground", ring, "-highlightcolor", focus_ring, "-fg", fg);
      shown.ring = ring, shown.focus_ring = focus_ring, shown.fg = fg;
    };
    auto style_button = [&](bool absent) {
      if (shown.absent == static_cast<int>(absent)) return;
      _style_absent_button(info, absent);
      shown.absent = absent;
    };
    auto style_label = [](const std::string& label, std::string& shown_text, std::string& shown_fg,
                          const std::string& text, const std::string& fg) {
      if (shown_text == text && shown_fg == fg) return;
      tk::call(label, "configure", "-text", text, "-fg", fg);
      shown_text = text, shown_fg = fg;
    };
    auto style_grade = [&](const std::string& text, const std::string& fg) {
      style_label(info.grade, shown.grade_text, shown.grade_fg, text, fg);
    };
    auto style_gap = [&](const std::string& text, const std::string& fg) {
      style_label(info.gap, shown.gap_text, shown.gap_fg, text, fg);
    };
    std::string raw = info.var.get();
    std::string trimmed = text::trim(raw);
    if (trimmed.empty() || is_absent_text(trimmed)) {
      bool absent = !trimmed.empty();
      if (absent) style_entry(C.WARNING, C.WARNING, C.WARNING);
      else style_entry(C.BORDER_STRONG, C.PRIMARY, C.TEXT);
      style_button(absent);
      if (absent) style_grade(ABSENT_TEXT, C.WARNING);
      else style_grade("-", C.TEXT_3);
      style_gap("-", C.TEXT_3);
      continue;
    }
    style_button(false);
    ScoreText t = read_score_text(trimmed, _full_mark);
    if (t.kind != ScoreKind::Score) {
      style_entry(C.DANGER, C.DANGER, C.TEXT);
      style_grade(t.kind == ScoreKind::FormatError ? "格式错误" : "超范围", C.DANGER);
      style_gap("-", C.TEXT_3);
      continue;
    }
    style_entry(C.BORDER_STRONG, C.PRIMARY, C.TEXT);
    std::string grade = score_grade(t.value, _full_mark);
    style_grade(grade, grade_color(grade));
    GapText gap = gap_text(t.value, average);
    style_gap(gap.text, gap.color);
  }
  // The grades and gaps may have grown wider or narrower.
  cover_cut_columns();
}

// ---- keyboard moves ----------------------------------------------------------------------

std::string ScoresPage::_focus_next(int64_t sid) {
  auto it = std::find(_order.begin(), _order.end(), sid);
  if (it != _order.end() && it + 1 != _order.end()) {
    const std::string& entry = _entries.at(*(it + 1)).entry;
    tk::call("focus", entry);
    tk::call(entry, "selection", "range", 0, "end");
  }
  return "break";
}

std::string ScoresPage::_focus_prev(int64_t sid) {
  auto it = std::find(_order.begin(), _order.end(), sid);
  if (it != _order.end() && it != _order.begin()) {
    const std::string& entry = _entries.at(*(it - 1)).entry;
    tk::call("focus", entry);
    tk::call(entry, "selection", "range", 0, "end");
  }
  return "break";
}

std::string ScoresPage::_on_move(int64_t sid, bool up) {
  const EntryRow* info = row_of(sid);
  if (info && _unsaved(*info)) {
    if (!_save_one(sid)) return "break";
    _on_typed(sid);
  }
  return up ? _focus_prev(sid) : _focus_next(sid);
}

void ScoresPage::_reveal(int64_t sid) {
  const EntryRow* info = row_of(sid);
  if (!info || !scroll || !tk::exists(grid_frame)) return;
  const bool opening = std::exchange(opening_, false) && info->index == 1;
  ScrollGeometry g = _view_geometry();
  if (info->index == 1) {
    // The first row brings the heading above it back: the grid shows its top.
    tk::call(scroll->canvas(), "yview", "moveto", 0);
  } else {
    // The whole grid row, the cells beside the entry included.
    std::vector<std::string> cell = tk::call_list("grid", "bbox", grid_frame, 0, info->index);
    if (cell.size() != 4) return;
    int top = static_cast<int>(tk::to_int(cell[1]));
    g.row_height = static_cast<int>(tk::to_int(cell[3]));
    g.row_top_screen = tk::winfo("rooty", grid_frame) + top;
    g.row_y = _relative_y(grid_frame, scroll->inner()) + top;
    if (std::optional<double> fraction = reveal_fraction(g))
      tk::call(scroll->canvas(), "yview", "moveto", *fraction);
  }
  _reveal_sideways(*info);
  // The grid's whole view, on a page too low for it; but the page as it
  // opens shows its selectors, and as many rows as fit below them.
  if (!opening) _reveal_in_page(scroll->path());
}

void ScoresPage::_reveal_sideways(const EntryRow& info) {
  if (!columns_wider()) return;
  // The score cell: the entry and its absence button.
  std::string cell = tk::call("winfo", "parent", info.entry);
  if (std::optional<double> fraction = reveal_widget_fraction(columns_view, grid_frame, cell, true))
    tk::call(columns_view, "xview", "moveto", *fraction);
}

// ---- saving ------------------------------------------------------------------------------

void ScoresPage::_write_value(int64_t sid, const WriteValue& value) {
  const double* score = std::get_if<double>(&value);
  if (std::holds_alternative<AbsentMark>(value)) {
    db().set_absent(*_exam_id, sid, *_subject_id, true);
  } else if (score) {
    db().set_score(*_exam_id, sid, *_subject_id, Value(*score));
  } else {
    db().set_score(*_exam_id, sid, *_subject_id, Value());
  }
  auto row = _entries.find(sid);
  if (row != _entries.end()) {
    row->second.stored = score ? std::optional<double>(*score) : std::nullopt;
    row->second.stored_absent = std::holds_alternative<AbsentMark>(value);
  }
}

bool ScoresPage::_save_one(int64_t sid) {
  if (!chosen()) return false;
  const EntryRow* info = row_of(sid);
  if (!info) return false;
  std::string name = tk::call(info->name, "cget", "-text");
  auto write = [&](const WriteValue& value) {
    try {
      _write_value(sid, value);
    } catch (...) {
      // The typed value stays in its entry for another Return, and the hint
      // must not claim that anything was saved.
      _cancel_hint();
      _restore_hint();
      fail_action(row_unsaved_message(name, failure_reason(std::current_exception())));
    }
  };
  ScoreText t = read_score_text(info->var.get(), _full_mark);
  switch (t.kind) {
    case ScoreKind::Empty:
      write(std::monostate{});
      _flash_hint("已清除 " + name + " 的成绩");
      return true;
    case ScoreKind::Absent:
      write(ABSENT);
      _flash_hint(name + "：已标记缺考");
      return true;
    case ScoreKind::OutOfRange:
      // A stored score that a lowered full mark no longer admits, and that
      // nobody touched, is no entry of the teacher's: Return and Tab pass
      // it over as "保存成绩" does, and it stays as stored.
      if (!_unsaved(*info)) {
        _flash_hint(kept_score_hint(name, t.value, _full_mark));
        return true;
      }
      [[fallthrough]];
    case ScoreKind::FormatError: {
      std::string entry = info->entry;
      tk::call("focus", entry);
      tk::call(entry, "selection", "range", 0, "end");
      toast(t.kind == ScoreKind::FormatError ? format_error_message() : range_error_message(_full_mark), "error");
      return false;
    }
    case ScoreKind::Score:
      if (!shows_stored(*info)) write(t.value);
      _flash_hint("已保存 " + name + "：" + text::format_g(t.value));
      return true;
  }
  return false;
}

std::string ScoresPage::_on_enter(int64_t sid) { return _on_tab(sid); }

std::string ScoresPage::_on_tab(int64_t sid, bool backwards) {
  if (!_save_one(sid)) return "break";
  _on_typed(sid);
  return backwards ? _focus_prev(sid) : _focus_next(sid);
}

void ScoresPage::_save() { _save_all(); }

bool ScoresPage::_save_all() {
  if (!chosen()) return true;
  std::vector<std::pair<int64_t, WriteValue>> values;
  std::set<int64_t> kept;  // rows that still show their stored score
  std::vector<const EntryRow*> invalid;
  int64_t kept_out_of_range = 0;
  for (int64_t sid : _order) {
    const EntryRow* info = row_of(sid);
    if (!info) continue;
    ScoreText t = read_score_text(info->var.get(), _full_mark);
    switch (t.kind) {
      case ScoreKind::Empty: values.emplace_back(sid, std::monostate{}); break;
      case ScoreKind::Absent: values.emplace_back(sid, ABSENT); break;
      case ScoreKind::OutOfRange:
        // A stored score that a lowered full mark no longer admits, and that
        // nobody touched, is no entry of the teacher's: it stays as stored
        // and holds back none of the rows typed.
        if (!_unsaved(*info)) {
          ++kept_out_of_range;
          break;
        }
        [[fallthrough]];
      case ScoreKind::FormatError: invalid.push_back(info); break;
      case ScoreKind::Score:
        values.emplace_back(sid, t.value);
        if (shows_stored(*info)) kept.insert(sid);
        break;
    }
  }
  if (!invalid.empty()) {
    toast(invalid_rows_message(invalid.size(), _full_mark), "error");
    tk::call("focus", invalid.front()->entry);
    return false;
  }
  if (values.empty()) return true;
  int64_t absent_count = 0, filled = 0, saved = 0;
  // A kept row counts as saved: its score is stored, as it would be had it
  // been written again.  Each row commits by itself, so a failure keeps the
  // rows before it, and the message says how many they are.
  for (const auto& [sid, value] : values) {
    if (!kept.count(sid)) {
      try {
        _write_value(sid, value);
      } catch (...) {
        int64_t unsaved = static_cast<int64_t>(values.size()) - saved;
        fail_action(save_stopped_message(saved, unsaved, failure_reason(std::current_exception())));
      }
    }
    ++saved;
    if (std::holds_alternative<AbsentMark>(value)) ++absent_count;
    if (std::holds_alternative<double>(value)) ++filled;
  }
  std::string note = kept_out_of_range > 0 ? kept_out_of_range_note(kept_out_of_range, _full_mark) : "";
  toast(save_summary(filled, absent_count) + note);
  return true;
}

bool ScoresPage::_unsaved(const EntryRow& info) const {
  ScoreText t = read_score_text(info.var.get(), _full_mark);
  switch (t.kind) {
    case ScoreKind::Empty: return info.stored || info.stored_absent;
    case ScoreKind::Absent: return !info.stored_absent;
    case ScoreKind::FormatError: return true;
    // A stored score that is out of range now (the full mark was lowered)
    // and still shows as stored is no change.
    case ScoreKind::OutOfRange:
    case ScoreKind::Score: return !info.stored || !(shows_stored(info) || *info.stored == t.value);
  }
  return true;
}

int64_t ScoresPage::_unsaved_count() const {
  int64_t count = 0;
  for (int64_t sid : _order)
    if (const EntryRow* info = row_of(sid); info && _unsaved(*info)) ++count;
  return count;
}

void ScoresPage::_discard_unsaved() {
  bool changed = false;
  for (int64_t sid : _order) {
    const EntryRow* info = row_of(sid);
    if (!info || !_unsaved(*info)) continue;
    info->var.set(info->stored ? text::format_g(*info->stored) : info->stored_absent ? ABSENT_TEXT : "");
    changed = true;
  }
  if (changed) _refresh_stats();
}

// ---- the save hint -------------------------------------------------------------------------

void ScoresPage::_flash_hint(std::string_view message) {
  _cancel_hint();
  if (_hint_label.empty()) return;
  try {
    tk::call(_hint_label, "configure", "-text", message, "-fg", C.SUCCESS);
  } catch (const tk::Error&) {
    return;
  }
  _hint_job = tk::after(path(), 1600, [this] { _restore_hint(); });
}

void ScoresPage::_restore_hint() {
  _hint_job.clear();
  if (_hint_label.empty()) return;
  try {
    tk::call(_hint_label, "configure", "-text", _hint_default, "-fg", C.TEXT_3);
  } catch (const tk::Error&) {
    // The label went with a rebuild.
  }
}

void ScoresPage::_cancel_job(std::string& job) {
  try {
    tk::cancel(job);
  } catch (const tk::Error&) {
  }
  job.clear();
}

void ScoresPage::_cancel_hint() { _cancel_job(_hint_job); }

// ---- absence toggle, paste, clear, ranking ----------------------------------------------------

void ScoresPage::_toggle_absent(int64_t sid) {
  const EntryRow* info = row_of(sid);
  if (!info) return;
  info->var.set(is_absent_text(info->var.get()) ? "" : ABSENT_TEXT);
  _on_typed(sid);
  tk::call("focus", info->entry);
}

void ScoresPage::_clear() {
  if (!chosen()) return;
  std::optional<int64_t> cid = class_id();
  auto stored_records = [&] {
    return static_cast<int64_t>(db().subject_scores(*_exam_id, *_subject_id, cid).size() +
                                db().absent_students(*_exam_id, *_subject_id, cid).size());
  };
  if (stored_records() == 0) {
    toast("该科目在此次考试中暂无成绩", "info");
    return;
  }
  // The grid is rebuilt once the subject is cleared: rows typed and not
  // saved are settled first, and the question counts what is stored then.
  if (!may_leave()) return;
  if (!widgets::ask(path(), "清空成绩", clear_question(stored_records()))) return;
  db().clear_subject_scores(*_exam_id, *_subject_id, cid);
  refresh();
  toast("已清空该科目成绩", "info");
}

void ScoresPage::_paste_scores() {
  if (_order.empty()) return;
  std::optional<std::string> text = widgets::ask_text(path(), "批量粘贴分数", paste_prompt(_order.size()), true);
  if (!text || text->empty()) return;
  ScorePaste pairs = importers::parse_score_paste(*text, _names);
  int64_t filled = 0, missing = 0;
  for (const auto& [index, score] : pairs) {
    if (index >= _order.size()) continue;
    int64_t sid = _order[index];
    const EntryRow* info = row_of(sid);
    if (!info) continue;
    if (!score) {
      info->var.set(ABSENT_TEXT);
      ++missing;
    } else {
      info->var.set(text::format_g(*score));
      ++filled;
    }
    _on_typed(sid);
  }
  toast(paste_summary(filled, missing));
}

void ScoresPage::_goto_ranking() {
  // Asked here, so that a teacher who stays leaves the analysis page as it was.
  if (!may_leave()) return;
  app.show_page("analysis");
  if (Page* analysis = app.page("analysis")) analysis->select("ranking", _exam_id, _subject_id);
}

}  // namespace velkor::pages
