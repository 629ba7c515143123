// The score entry page shows one exam batch and one subject of the current
// class: one row per student with a score entry, an absence button, a grade
// and the gap to the class average, under a statistics strip that follows
// what is typed.  Return saves its row at once (one upsert, committed) and
// moves on; "保存成绩" saves every row or, when any row is invalid, none.
// Typing, the absence button and a paste only change the entries' texts.
//
// The texts and figures the page shows are built by the free functions
// below, which need no window; the page class lays out, binds and writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "velkor/ui/page_base.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/core/value.hpp"

namespace velkor::widgets {
class ScrollFrame;
}

namespace velkor::pages::common {
class FlowBar;
}

namespace velkor::test_hooks {
struct ScoresLayout;
}

namespace velkor::pages {

// ---- absence marks --------------------------------------------------------------

// What an entry holds for an absent student.
inline constexpr const char* ABSENT_TEXT = "缺考";
// Whether an entry's text marks an absence: stripped of white space and
// lower-cased (Unicode), it equals one of importers::ABSENT_WORDS, the words
// the score paste reads too.  "免考" and "无试卷" are plain absences: there is
// no separate exemption.
bool is_absent_text(std::string_view text);

// The value written for one student: nothing (delete the stored record), a
// score, or an explicit absence.  The marker can never be taken for a number.
struct AbsentMark {
  bool operator==(const AbsentMark&) const = default;
};
inline constexpr AbsentMark ABSENT{};
using WriteValue = std::variant<std::monostate, double, AbsentMark>;

// ---- reading an entry ---------------------------------------------------------------

// The five kinds of an entry's text.
enum class ScoreKind { Empty, Absent, FormatError, OutOfRange, Score };

struct ScoreText {
  ScoreKind kind = ScoreKind::Empty;
  double value = 0;  // the number, for Score (and the rejected number for OutOfRange)
};

// Reads an entry's text: trimmed, it is empty, an absence mark, not a number,
// a number outside 0..full_mark (both bounds inside; inf and nan are outside),
// or a score.
ScoreText read_score_text(std::string_view text, double full_mark);

// ---- texts and figures ------------------------------------------------------------

// The texts of the statistics strip, by key ("filled", "avg", "max", "min",
// "pass"), for the scores in grid order and `total` rows.
struct StripTexts {
  std::string filled, avg, max, min, pass;
  bool operator==(const StripTexts&) const = default;
};
StripTexts strip_texts(const std::vector<double>& values, size_t total, double full_mark);

// The gap of `value` to the (unrounded) class average: "持平", "↑ x.x" or
// "↓ x.x", with its colour.
struct GapText {
  std::string text;
  std::string color;
  bool operator==(const GapText&) const = default;
};
GapText gap_text(double value, double average);

// The text colour of a grade label in the grid.
std::string grade_color(std::string_view grade);

// The grade label of a score (analytics::grade_of); "-" when the full mark is 0.
std::string score_grade(double score, double full_mark);

// The header of the score column: "分数（满分 100）".
std::string score_header(double full_mark);

// The message of the missing-data state and the page its button opens.
struct MissingData {
  std::string message;
  std::string page;
};
MissingData missing_data(bool no_students, bool no_subjects, bool no_exams);

// Toast and hint texts.
std::string format_error_message();
std::string range_error_message(double full_mark);
std::string invalid_rows_message(size_t count, double full_mark);
std::string save_summary(int64_t filled, int64_t absent);
// Said after the save summary of stored scores that nobody touched and that
// the full mark no longer admits (it was lowered): they stay as they are.
std::string kept_out_of_range_note(int64_t count, double full_mark);
// The hint of Return or Tab on such a score, left as it is.
std::string kept_score_hint(std::string_view name, double score, double full_mark);
// A write that failed, with the reason (failure_reason): Return on one row,
// and "保存成绩" after `saved` rows in grid order, `unsaved` rows left.
std::string row_unsaved_message(std::string_view name, std::string_view reason);
std::string save_stopped_message(int64_t saved, int64_t unsaved, std::string_view reason);
std::string paste_prompt(size_t rows);
std::string paste_summary(int64_t filled, int64_t missing);
std::string clear_question(int64_t records);
// The question before rows that differ from what is stored would go.
std::string unsaved_question(int64_t rows);

// A line of the search popup: name, two blanks, student number or "-".
std::string search_label(const Row& student);

// Where `_scroll_to` moves the grid: the fraction of the scroll region above
// the view, or nothing when the entry is already wholly visible.  All lengths
// in screen pixels.
struct ScrollGeometry {
  int view_height = 0;      // the canvas
  int row_height = 0;       // the entry box
  int row_top_screen = 0;   // the entry's top edge on the screen
  int view_top_screen = 0;  // the canvas's top edge on the screen
  double y1 = 0, y2 = 0;    // top and bottom of the scroll region
  int row_y = 0;            // the entry's offset inside the scrolled content
};
std::optional<double> scroll_fraction(const ScrollGeometry& g);
// Where the grid moves when the focus reaches a row (the row's lengths in
// `g`): just far enough to show the whole row at the view's edge it was cut
// by, its top edge when it is taller than the view; nothing when the row is
// wholly visible already.
std::optional<double> reveal_fraction(const ScrollGeometry& g);
// reveal_fraction for `widget` inside `inner`, the content that `canvas`
// scrolls, along one axis (`across`: sideways, the "y" of the geometry
// then counting across); nothing before the canvas is placed.
std::optional<double> reveal_widget_fraction(const std::string& canvas, const std::string& inner,
                                             const std::string& widget, bool across);

// ---- the page -----------------------------------------------------------------------

// One row of the grid.  Other parts restore the row's backgrounds to `bg`.
struct EntryRow {
  tk::Var var;                // the entry's text
  std::string entry;          // the score entry
  std::string absent_button;  // the "缺考" button
  std::string name;           // the name label (the widget)
  std::string grade;          // the grade label
  std::string gap;            // the gap label
  std::string bg;             // the stripe colour
  int index = 0;              // row number from 1
  // The score stored for the row as far as the page knows: read when the grid
  // is built, replaced by every write of the row.  The entry shows it in the
  // general format, which may hide digits; an entry that still shows that
  // text stands for this exact value.
  std::optional<double> stored;
  // Whether an absence is stored for the row, kept the same way.
  bool stored_absent = false;
  // What _refresh_stats last gave the row's entry ring and colours, absence
  // button, grade and gap labels, so that a keystroke configures only what
  // changes.  Empty texts stand for not known: code that colours the entry
  // otherwise (the highlight of a jump) clears `ring`.
  struct Look {
    std::string ring, focus_ring, fg;
    int absent = -1;  // the button's look: 1 absent, 0 normal, -1 not known
    std::string grade_text, grade_fg, gap_text, gap_fg;
  };
  Look shown;
};

// The open search popup: its toplevel window and the list in it.
struct SearchPopup {
  std::string window;
  std::string listbox;
  // Where the page's view stood when it opened, and the bindings of the
  // main window's tag as they were before the popup added its own.
  double page_top = 0;
  std::string top, press_before, configure_before;
};

// The page.  Every showing rebuilds it from the database.  Rows whose entry
// differs from what is stored are never thrown away unasked: before a
// rebuild or leaving the page (may_leave), the teacher saves them as
// "保存成绩" does, discards them, or stays.  The handlers are public so that
// tests can drive the page as Tk would; a handler that Tk may call with an
// event ignores it, and one that returns "break" asks Tk to stop the event
// there.
class ScoresPage : public Page {
 public:
  using Page::Page;

  std::string title() const override { return "成绩录入"; }
  std::string subtitle() const override {
    return "逐生录入分数，回车自动保存并跳到下一位，可标记缺考，支持批量粘贴";
  }

  void build() override;
  void on_show() override;
  // Asks once, when rows differ from what is stored, whether to save them
  // (as "保存成绩" does; rows that cannot be saved keep the page), to
  // discard them (each entry shows what is stored again) or to stay, which
  // gives the keyboard back to the box that had it.  While a question is
  // open, another way of leaving stays without asking again.
  bool may_leave() override;
  void on_hide() override;
  // The hand-over from the exams page (after show_page("scores")): shows
  // `exam_id`, or the class's last exam when the class lacks it.
  void select_exam(int64_t exam_id) override;
  // Lays the whole page out again from the database.
  void refresh();

  void _build_rows(const std::vector<Row>& students);
  // The grid's column heads, in row 0.
  void _build_heads();
  // Grid row `row_index` (from 1) for `student`: the entry shows `stored`, or
  // the absence mark when there is no score and `marked_absent`.
  void _build_row(const Row& student, int row_index, std::optional<double> stored, bool marked_absent);
  // The score cell of a row: its entry on `var` and the absence button.
  std::pair<std::string, std::string> _build_score_cell(const tk::Var& var, int64_t sid, int row_index,
                                                        const char* bg, bool marked_absent);
  std::string _focus_next(int64_t sid);
  std::string _focus_prev(int64_t sid);
  // Down (Up when `up`) in a score entry: a row that differs from what is
  // stored is saved as Return saves it, and only when that succeeds does the
  // focus move; a row as stored is left as it is.
  std::string _on_move(int64_t sid, bool up);
  // Tab (Shift+Tab `backwards`) in a score entry: saves the row as Return
  // does and, when that succeeds, moves to the next (previous) student's
  // entry, never to the absence button.
  std::string _on_tab(int64_t sid, bool backwards = false);
  // Scrolls the grid just enough to show the whole row of `sid` (the first
  // row with the heading above it, at the grid's top), and a page too low
  // for the grid so that the grid's view shows whole (not for the focus a
  // layout gives the first row: the page stays at its top); called whenever
  // a score entry gets the focus, so nothing is typed out of view.
  void _reveal(int64_t sid);
  // Scrolls a grid wider than its view sideways just enough to show the
  // row's score cell whole; nothing when the grid fits.
  void _reveal_sideways(const EntryRow& info);
  // Scrolls a page that is too low for its content just enough to show
  // `widget` whole (its top when it is taller than the page's view).
  void _reveal_in_page(const std::string& widget);

  // Filters as the user types (name, student number or pinyin initials) and
  // scrolls the grid to the first match.
  // `keysym` is the released key; Return, Down, Up and Escape act on their
  // press and are ignored here.
  void _on_search(std::string_view keysym = {});
  int _selected_result_index() const;
  std::string _on_search_return();
  std::string _on_search_down();
  std::string _on_search_up();
  // Selects the result `step` lines below (above, when negative) the
  // selected one, wrapping around; with none selected, the first or the last.
  std::string _step_search(int step);
  void _show_search_popup(const std::vector<std::string>& labels);
  void _on_popup_select();
  void _hide_search_popup();

  // The offset of `widget`'s top edge below `ancestor`'s, through any number
  // of frames in between.
  static int _relative_y(const std::string& widget, const std::string& ancestor);
  // Scrolls the grid so that the row of `sid` stands in the middle of the
  // view; a row wholly visible already stays where it is.
  void _scroll_to(int64_t sid);
  // The view's part of a ScrollGeometry (its height and screen top, the
  // scroll region), read after the pending geometry work is done.
  ScrollGeometry _view_geometry() const;
  // After a search is confirmed: scrolls to the row, focuses its score entry
  // and highlights the name for a moment.
  void _jump_to(int64_t sid);
  void _cancel_highlight();
  void _highlight(int64_t sid);
  void _clear_highlight();

  void _on_typed(int64_t sid);
  // Student id -> score of every row whose text is a score, in grid order.
  std::vector<std::pair<int64_t, double>> _current_values() const;
  static void _style_absent_button(const EntryRow& info, bool absent);
  // The "缺考" button at the end of a row: marks or clears an absence, which
  // replaces whatever score the entry held.
  void _toggle_absent(int64_t sid);
  void _refresh_stats();
  void _on_exam_change();
  void _on_subject_change();

  // Cancels the timer `job` (none when it is empty; a failing cancel, once
  // Tk is gone, is ignored) and forgets it.
  static void _cancel_job(std::string& job);
  void _cancel_hint();
  // Shows a save's outcome for a moment at the right of the grid's title, so
  // that entering row after row does not pile up toasts.
  void _flash_hint(std::string_view message);
  void _restore_hint();
  void _write_value(int64_t sid, const WriteValue& value);
  bool _save_one(int64_t sid);
  // Return: saves the row, and only when that succeeds moves to the next one.
  std::string _on_enter(int64_t sid);
  void _save();
  // What "保存成绩" does; false when invalid rows stopped it (nothing written).
  bool _save_all();
  // Whether the row's entry differs from what is stored: another score (a
  // number equal to the stored one is the same), an absence mark where none
  // is stored or the reverse, an empty entry over a stored record, or a text
  // that is no score at all.
  bool _unsaved(const EntryRow& info) const;
  int64_t _unsaved_count() const;
  // Puts what is stored back into every entry that differs from it.
  void _discard_unsaved();
  void _clear();
  void _paste_scores();
  void _goto_ranking();

  // ---- page state ----
  std::string wrap;
  std::optional<int64_t> _exam_id;
  std::optional<int64_t> _subject_id;
  std::unordered_map<int64_t, EntryRow> _entries;  // walked in `_order`
  std::vector<int64_t> _order;
  std::vector<std::string> _names;
  double _full_mark = 100.0;
  std::vector<std::string> _exam_names;
  std::vector<std::string> _subject_names;
  std::map<std::string, std::string> _stat_labels;
  std::vector<Row> _search_students;
  std::vector<size_t> _search_results;
  std::optional<SearchPopup> _search_popup;
  tk::Var search_var;
  std::optional<int64_t> _highlight_sid;
  std::string _highlight_job;  // empty: none pending
  std::string _hint_default;
  std::string _hint_job;  // empty: none pending
  std::string _hint_label;  // empty: no label

  // Made by each full layout.
  tk::Var exam_var;
  tk::Var subject_var;
  std::string search_entry;
  // The grid's view: it scrolls the rows up and down, the name columns and
  // the score columns together.
  widgets::ScrollFrame* scroll = nullptr;
  // The score columns; the row number, student number and name stand in
  // `names_frame` (below), left of them in the same rows.
  std::string grid_frame;

 private:
  friend struct test_hooks::ScoresLayout;

  // The parts of the tool bar that a narrow page spaces more tightly.
  struct Toolbar {
    std::string bar, inner, selectors, find, search_label, exam_box, subject_box;
    std::string exam_shown, subject_shown;  // the names of the exam and subject shown
    std::vector<std::string> buttons;
    common::FlowBar* flow = nullptr;
    int exam_chars = 0, subject_chars = 0;  // the selectors' widths on a narrow page
    int wide = 0;    // what the selectors and the search box ask for on one line, spaced as on a wide page
    int layout = -1;  // a Layout; -1 before the bar knows its width
  };
  // How the tool bar stands: as the page was laid out at first; narrow (the
  // selectors only as wide as their longest item, the buttons as wide as
  // their texts, less room between them, and the strip smaller); or narrow
  // with the search box on a line of its own below the selectors.
  enum Layout { WIDE = 0, NARROW = 1, NARROW_SPLIT = 2 };

  // Makes `fn` run after every move of the vertical view of `canvas` (the
  // horizontal one when `across`), once its scrollbar has heard of it; the
  // handler belongs to `owner`.
  static void after_view_moves(const std::string& canvas, const std::string& owner, std::function<void()> fn,
                               bool across = false);
  // Whether the score columns are wider than their view just now.
  bool columns_wider() const;
  bool chosen() const;
  const EntryRow* row_of(int64_t sid) const;
  // may_leave for a selector of the page: when the page stays, `var` shows
  // `shown` again.
  bool may_change(tk::Var& var, const std::string& shown);
  // Keeps the open popup under the search box, and closes it once the
  // focus has gone elsewhere.
  void place_popup();
  void popup_focus_moved();
  // Closes the open popup when the page's view has moved.
  void page_view_moved();
  void build_toolbar();
  void build_strip();
  void build_grid_card(const Row& exam, const Row& subject);
  // The grid's views in the card: the rows' up and down, and the score
  // columns' sideways beside the names, with its scrollbar and covers.
  void build_grid_views();
  void restore_row(int64_t sid);
  // Chooses the layout of the tool bar and the strip for a tool bar
  // `width` pixels wide.
  void fit_toolbar(int width);
  // Lays the tool bar and the strip out as `layout` says.
  void apply_layout(Layout layout);
  // Narrows the name columns as far as the score columns need to fit the
  // grid's view beside them.
  void fit_names();
  // Lays the score columns out at their view's width, or at their own when
  // wider, and shows the horizontal scrollbar while they are wider.
  void fit_columns();
  // Shift with the wheel over the grid: the score columns move sideways,
  // when wider than their view, and nothing moves up or down.
  void scroll_columns(int delta);
  // Gives every widget of the grid the bind tag of its Shift+wheel.
  void tag_grid_widgets();
  // What a page scrolled down may hide whole: the blocks of the page, the
  // lines of the tool bar and the boxes of the strip.
  std::vector<std::string> page_lines() const;
  // Blanks a score column that an edge of the score columns' view cuts
  // through what it shows (a score, a grade, a gap): it is whole or out of
  // view.
  void cover_cut_columns();

  // The page's own scroll frame, around `wrap`: the page scrolls as a whole
  // when the window is too low for the tool bar, the strip and six rows of
  // the grid; otherwise `wrap` fills the view as a plain frame would.
  widgets::ScrollFrame* page_scroll = nullptr;
  // The grid's rows are one frame in `scroll`, which moves them up and down
  // as one piece: the names cannot be drawn beside another row's scores.
  // In it, left, the row number, student number and name of every row,
  // which stay put sideways; right, the canvas that shows the score columns
  // (`grid_frame`) and moves them sideways alone, as tall as they are, and
  // its scrollbar below the grid's view.
  std::string names_frame;
  std::string columns_view;
  std::string columns_item_;  // the window item of `grid_frame` in it
  std::string columns_bar;
  // The bind tag of Shift with the wheel, on every widget of the grid.
  std::string wheel_tag_;
  // The score columns' headings, and the two blank covers that
  // cover_cut_columns lays over the score columns' view at its left and
  // right edges (above `grid_frame`, in the view, so they move with the rows).
  std::vector<std::string> score_heads_;
  std::array<std::string, 2> cut_covers_;

  // Set by a layout of the grid until the focus it gives the first score
  // box arrives: that focus leaves the page at its top, the selectors in
  // view, where a focus moved by the keyboard shows the grid's whole view.
  bool opening_ = false;

  // The score entry or the search box that last had the keyboard focus;
  // it gets it back when the teacher stays on the page.
  std::string focus_box_;

  // The scripts that the popup adds to the main window's bindings while it
  // is open: a click elsewhere, and a move of the window.
  std::vector<std::string> popup_handlers_;

  Toolbar toolbar_;
  std::vector<std::string> strip_holders_;  // the strip's boxes' insides
  std::string strut_;  // keeps the page's content at least as tall as its view
  int head_height_ = 0;  // the grid's heading row
  int names_cut_ = 0;  // how much narrower than their full widths the name columns are asked to be
  int names_full_width_ = 0;  // the name columns at their full widths, as last measured
};

}  // namespace velkor::pages
