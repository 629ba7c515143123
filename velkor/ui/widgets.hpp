// The widget kit on which every page is built: the named styles, cards, stat
// cards, the data table, the scroll frame, the segmented control, the form
// dialog, the prompts and toasts.
//
// Every widget class wraps a classic Tk widget (a frame, or a toplevel for the
// form dialog) and takes its colours from the palette directly; themed widgets
// appear only inside them and take their look from the named styles.  No
// widget places itself: the caller packs or grids `path()`.
//
// Widget objects are made by their `create` functions and belong to their Tk
// widget: the object is freed after the widget is destroyed, never while one
// of its handlers runs, so a handler may destroy its own widget.  The raw
// pointer that `create` returns is valid until then.
//
// The pure parts (sort keys and order, parse_sort_number, the overflow rule,
// wheel units, dialog placement) are free functions that need no window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/core/config.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/core/value.hpp"

namespace velkor::widgets {

// ---- named styles -----------------------------------------------------------

// Gives every themed widget its look on the "clam" theme (kept on the current
// theme when "clam" is refused) and sets the drop-down list of comboboxes
// through the option database.  Call once, after init_scale and init_fonts and
// before any widget exists.  `root` is the main window.
void setup_styles(const std::string& root = ".");
// Keeps the fonts of the program's pages loaded for the whole run, so that a
// page rebuild does not load them again.  Call it before the first rebuild.
// The main window calls it on every page switch but the first, so that
// start-up loads only the fonts the first overview shows; once the fonts are
// held, a call does nothing.  setup_styles holds Tk's default fonts.
void keep_fonts_loaded(const std::string& root = ".");

// ---- texts by key -------------------------------------------------------------

// Texts by key in insertion order: a form's initial and submitted values.
class TextMap {
 public:
  TextMap() = default;
  TextMap(std::initializer_list<std::pair<std::string, std::string>> items);
  // Replaces the value of an existing key in place, else appends.
  void set(std::string_view key, std::string value);
  // Throws std::out_of_range naming the key when it is missing.
  const std::string& at(std::string_view key) const;
  const std::string* find(std::string_view key) const;
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const TextMap&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// ---- data table rows and sorting ------------------------------------------------

// One column of a data table.  The stretch flag does not change the layout:
// every column stretches while the columns fit the view and none does while
// they overflow it.  It marks free text (names, notes), which a column too
// narrow for it shows shortened with "…"; in a table made to fit
// (DataTableOptions::fit) such a column may narrow below its widest cell.
struct Column {
  std::string key;
  std::string heading;
  double width = 0;    // design pixels; 0 means 100
  std::string anchor;  // Tk anchor; empty means "w"
  bool stretch = false;
};

// One row of a data table: cell values by column key (display texts, or
// numbers) plus the reserved fields.
struct TableRow {
  std::vector<std::pair<std::string, Value>> cells;
  Value iid;                      // the record id; null when the row has none
  std::vector<std::string> tags;  // "up", "down", "muted", "strong"
  bool sticky_bottom = false;     // stays below every other row in every sort

  // The cell under `key`, added empty when missing.
  Value& operator[](std::string_view key);
  const Value* find(std::string_view key) const;
  // The display text under `key`; empty when the row lacks the key.
  std::string text(std::string_view key) const;
  // True when the row has no cell and none of the reserved fields.
  bool empty() const;
};

// The number that a displayed cell stands for in sorting, or nothing when the
// cell sorts as text.  A number gives itself; a text, stripped of white space,
// gives 0 for "持平", else the one number it holds (sign, Unicode decimal
// digits, optional fraction), negative when the text begins with "↓" or "-".
// A text holding no number or several numbers ("2026-11-01") gives nothing.
std::optional<double> parse_sort_number(const Value& value);
std::optional<double> parse_sort_number(std::string_view text);

// The sort key of one cell: numbers before texts, numbers by value (a NaN
// after every other number), texts by code point.
struct SortKey {
  bool is_text = false;
  double number = 0;
  std::string text;
};
SortKey sort_value(const TableRow& row, std::string_view key);
// Strict weak ordering of sort keys (ascending).
bool sort_key_less(const SortKey& a, const SortKey& b);
// Sorts by column `key`, stably in both directions (descending reverses the
// comparison, not the result); rows marked sticky_bottom come after all
// others, sorted among themselves the same way.
void sort_rows(std::vector<TableRow>& rows, std::string_view key, bool reverse);

// True when columns of `total_width` pixels overflow a tree `available`
// pixels wide: total > available - px(2).
bool columns_overflow(int total_width, int available);

// The widths of columns that shrink to fit `room` pixels: their `natural`
// widths while those fit; else each gives up part of what it has above its
// `floor` (the least that shows its heading and cells), in proportion to
// that, so that together they fill `room` exactly.  Nothing when even the
// floors overflow.
std::optional<std::vector<int>> fit_column_widths(const std::vector<int>& natural, const std::vector<int>& floors,
                                                  int room);

// ---- data table -------------------------------------------------------------------

struct DataTableOptions {
  int height = 12;  // rows the tree asks room for
  std::function<void(const TableRow&)> on_double;
  std::function<void(const TableRow&)> on_select;
  bool sortable = true;
  std::string bg = config::C.CARD;
  // Columns that overflow the view shrink, each down to what shows its
  // heading and its widest cell, before the horizontal scrollbar comes; if
  // that is still too wide, free text (the stretch flag) may be shortened,
  // figures and dates never.
  bool fit = false;
};

// A sortable table of rows: a themed tree view in headings-only mode with a
// vertical scrollbar that is always shown and a horizontal one shown only
// while the columns are wider than the view.  While they are, the view
// shows whole columns (the last one shown may narrow down to what shows its
// heading and cells, free text shortened) and scrolls sideways a column at
// a time, by its scrollbar or Shift with the wheel, so that no figure is
// ever cut at the view's edge.  Free text too wide for its column ends in
// "…" at a character's end.
class DataTable {
 public:
  static DataTable* create(const std::string& master, std::vector<Column> columns, DataTableOptions options = {});

  const std::string& path() const { return path_; }
  // The tree view; pages bind keys on it (Delete).
  const std::string& tree() const { return tree_; }
  const std::string& hsb() const { return hsb_; }
  const std::vector<Column>& columns() const { return columns_; }
  const std::vector<TableRow>& rows() const { return rows_; }

  // Replaces the rows and redraws them in the order given; the sort column
  // and direction are kept for the next heading click but not applied.
  void set_rows(std::vector<TableRow> rows);
  // The stored row of the selected item, or null.  Valid until the rows
  // change.
  const TableRow* selected() const;
  // Selects the first displayed row, if any, and makes it the focus item.
  void select_first();
  // What a click on the heading of `key` does in a sortable table.
  void sort_by(std::string_view key);

  const std::optional<std::string>& sort_key() const { return sort_key_; }
  bool sort_reverse() const { return sort_reverse_; }
  bool overflow() const { return overflow_; }

 private:
  DataTable() = default;
  void build(const std::string& master, std::vector<Column> columns, DataTableOptions options);
  void render();
  std::string item_id(size_t position) const;
  // What the tree's <Configure> does: lay_out_columns, then the pass that
  // shortens free text to them.
  void sync_columns();
  void lay_out_columns();
  void handle(const std::function<void(const TableRow&)>& fn) const;

  std::string path_, tree_, vsb_, hsb_;
  std::vector<Column> columns_;
  std::vector<TableRow> rows_;
  // The whole text of each cell, in row and column order, as last drawn;
  // and the text the tree shows of it: free text (the stretch flag) wider
  // than its column ends in "…" there, cut between two characters.
  std::vector<std::vector<std::string>> full_texts_, shown_texts_;
  // The room for a cell's text in each column as the cells show it, -1
  // where it shows whole; a pass after the tree lays its columns out brings
  // it up to date.
  std::vector<int> cell_rooms_;
  // A pass is queued; a request came while it was.
  bool elide_pending_ = false, elide_again_ = false;
  std::string fit_cell(const std::string& text, size_t column, const std::string& font) const;
  // Queues the pass that shortens free text to the widths the tree gives
  // its columns when it next draws; called after every change of them.
  void schedule_elide();
  void shorten_to_laid_out();
  void shorten_cells(const std::vector<int>& rooms);
  std::optional<std::string> sort_key_;
  bool sort_reverse_ = false;
  std::function<void(const TableRow&)> on_double_, on_select_;
  std::vector<int> widths_;  // device pixels, in column order
  // The widths the columns take while they fit: widths_, but free text as
  // wide as it must be to tell its cells apart (distinct_floor); and those
  // last set while they fit.
  std::vector<int> naturals_, fitting_;
  const std::vector<int>& naturals();
  // The least width of a free-text column in which no two of its different
  // texts look the same once shortened (0 without texts).
  std::vector<int> distinct_floors_;
  int distinct_floor(size_t column);
  bool overflow_ = false;
  // With `fit`: the least widths of the columns for the rows shown, with
  // every cell whole or with free text cut (empty until needed), and the
  // widths set while the columns are shrunk.
  bool fit_ = false;
  std::vector<int> whole_floors_, floors_, fitted_;
  const std::vector<int>& floors(bool whole);
  // The least width of one column: its heading and, unless it holds free
  // text and `whole` is false, its widest cell; free text cut at least its
  // distinct_floor.
  int floor_of(size_t column, bool whole);

  // The overflow layout: the view shows the columns from `first_` on, each
  // whole or, the last of them, at least as wide as its floor; the
  // horizontal scrollbar moves the view a column at a time.
  size_t first_ = 0;
  std::vector<std::string> in_view_;  // the keys shown, as last set
  std::string spacer_;  // holds the table's width while columns are out of view
  void show_columns(int available);
  // The same from `first_`, which is no further than last_first(room).
  void show_from_first(int room);
  // The columns in view from `first` in a view `room` pixels wide: up to
  // `end`, at `widths`.
  struct View {
    std::vector<int> widths;
    size_t end = 0;
  };
  View view_from(size_t first, int room);
  void leave_overflow();
  // The furthest the view scrolls: the first column of a view `room`
  // pixels wide that shows the last column.
  size_t last_first(int room);
  // A command of the horizontal scrollbar ("moveto 0.4", "scroll 1 units").
  void scroll_columns(const std::vector<std::string>& args);
};

// ---- cards and toasts ------------------------------------------------------------

// A white panel with a one-pixel outline; content goes into `body()`, which
// keeps px(padding) of margin on every side.  Further frame options go to
// the outer frame; repeating one that the card sets itself is refused.
class Card {
 public:
  static Card* create(const std::string& master, double padding = 16, std::string_view bg = config::C.CARD,
                      const std::vector<tk::Arg>& options = {});
  const std::string& path() const { return path_; }
  const std::string& body() const { return body_; }

 private:
  std::string path_, body_;
};

// A key-figure tile: accent bar and title, a large value, a small caption.
// In a narrow tile the title ends in "…" and the caption wraps.
class StatCard {
 public:
  static StatCard* create(const std::string& master, std::string_view title, std::string_view value = "-",
                          std::string_view caption = "", std::string_view accent = config::C.PRIMARY,
                          std::string_view bg = config::C.CARD);
  // Keeps the values of a row of tiles whole: all of them in the largest
  // bold font from 22 points down to 12 in which every value fits its tile,
  // the tiles on two lines when even that does not fit (see figure_row).
  // The tiles stand in one line of `strip`'s grid, `gap` pixels apart.
  static void fit_row(const std::string& strip, const std::vector<StatCard*>& row, int gap);
  const std::string& path() const { return path_; }
  const std::string& title_label() const { return title_label_; }
  const std::string& value_label() const { return value_label_; }
  const std::string& caption_label() const { return caption_label_; }
  // Sets the value; a caption given (even empty) replaces the caption; a
  // colour given and not empty becomes the value's colour and stays.
  void set(std::string_view value, std::optional<std::string_view> caption = std::nullopt,
           std::optional<std::string_view> color = std::nullopt);

 private:
  std::string path_, title_label_, value_label_, caption_label_;
};

// ---- texts that must fit (widgets_fit.cpp) ----------------------------------------

// `text` as it fits `width` pixels in `font`: whole when it fits, else its
// longest beginning, cut between two characters, that fits with "…" after
// it (blanks before the "…" dropped); empty when not even "…" fits.  Each
// text is worked out once per font and width.
std::string elide(std::string_view text, std::string_view font, int width);
// The width in `font` of the least that elide shows of a non-empty `text`
// cut short: its first character and "…".
int elided_floor(std::string_view text, std::string_view font);

// Shortened texts that stand together (the cells of a column, the lines of
// a list) must not look alike.  For each of `texts`, the number of
// characters (code points) of the longest beginning it shares with another
// of them (equal texts count as one); all of its characters when it begins
// another.
std::vector<size_t> shared_beginnings(const std::vector<std::string>& texts);
// For each of `texts`, the least number of characters it keeps when
// shortened so that it looks like no other: up to the first character that
// tells it from every other text (a blank there does not count, as elide
// drops it before the "…"), or all of them when it begins another text, so
// that it shows whole.  A table gives a column of free text the room for
// them.
std::vector<size_t> distinct_beginnings(const std::vector<std::string>& texts);
// `text` shortened to `width` so that it looks like none of the texts that
// stand with it, with which it shares at most its first `shared`
// characters (shared_beginnings), where the room is given and cannot grow
// (a label): elide's longest beginning while that shows the character that
// tells it apart; else as much of its beginning as fits, "…" and its end
// from the word that tells it apart ("高三(10)班·物理…语文"), that end
// shortened too where even it does not fit.
std::string elide_apart(std::string_view text, std::string_view font, int width, size_t shared);
// The width in `font` that elide needs to keep `keep` characters of
// `text`: with the "…" after them, or the whole text when that keeps all.
int elided_width(std::string_view text, std::string_view font, size_t keep);
// The most characters, up to `most`, for which `fits` holds: a text's width
// only grows as characters are added, so once a count does not fit no
// larger one does.  0 when none up to `most` fits.
size_t most_that_fit(size_t most, const std::function<bool(size_t)>& fits);

// Makes `label` show its text shortened by elide to the width it is given,
// again whenever that width changes, and with `follow_text` whenever a new
// text or font is configured on it (without it the text must stay as it
// is).  While its text is shortened the label still asks for
// the width of the whole text (through -width, in characters), so that a
// shortened text never narrows what holds it.  For a label without a
// -width of its own that its parent may squeeze: packed to fill, or last
// in a packed line.  Labels given the same `apart` name (the lines of a
// list, the segments of a switcher) never look alike once shortened: one
// whose text, shortened as elide does, would read like another's is
// shortened by elide_apart.
void elide_label(const std::string& label, bool follow_text = false, std::string_view apart = "");

// Keeps the figures of a row whole.  `strip` holds a row of boxes gridded by
// the caller in one line of its grid, in columns of one uniform group that
// share its width, each holding one figure label of `labels` (in the same
// order), `gap` pixels apart (the padding before every box but the first).  All the labels take
// the first of `fonts` (largest first) in which every label's text fits the
// width the label is given, the last when none does; worked out again when
// a width changes or a new text is configured on one of them.  The labels
// are made in fonts.front() and take the width of their box (packed or
// gridded to fill), so that their width does not follow their font.  When
// not even the last font lets every figure show whole on one line the boxes
// move onto two lines (the first one holding the odd box), and back when it
// does.
void figure_row(const std::string& strip, const std::vector<std::string>& boxes,
                const std::vector<std::string>& labels, int gap, std::vector<std::string> fonts);
// Bold fonts from `largest` points down to `smallest`, one point apart up
// to 14 points and two apart above.
std::vector<std::string> figure_fonts(int largest, int smallest);

// Shows `message` in the bottom-right corner of `root` for `duration_ms`,
// in the colours of `kind` ("success", "error", "info", "warn"; any other
// kind looks like "success").  A toast still showing on `root` is taken
// away first: the new one replaces it.  Returns the toast's label path.
std::string toast(const std::string& root, std::string_view message, std::string_view kind = "success",
                  int duration_ms = 2400);
// Takes away the toast showing on `root`, if any; its timer goes with it.
void dismiss_toast(const std::string& root);

// The look of a window while work blocks it, for as long as the object
// lives: a busy cursor over the whole toplevel of `widget` (Tk's busy window
// also holds the pointer back), and, for work that runs long, a note of its
// progress where toasts show.  Nested ones leave the outer one in charge.
class Busy {
 public:
  explicit Busy(const std::string& widget, int note_delay_ms = 1000);
  ~Busy();
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  // Shows `text` (in the "info" look of a toast, in place of any toast) or
  // updates it, and redraws the window at once (pending window events are
  // handled, keys going nowhere); before `note_delay_ms` have passed since
  // the work began it does nothing.  The note goes with the object.
  void note(std::string_view text);

 private:
  std::string top_, note_;
  std::chrono::steady_clock::time_point note_after_;
  bool held_ = false;
};

// ---- scroll frame -----------------------------------------------------------------

// Whole scroll units for one wheel event: -delta / 120, truncated toward 0.
int wheel_units(int delta);

// A vertically scrolling container: content goes into `inner()`, which is
// exactly as wide as the visible area (unless scroll_sideways lets it be
// wider).  The first scroll frame in a
// toplevel binds the wheel application-wide (on X11 also buttons 4 and 5);
// the wheel scrolls the nearest scroll frame enclosing the widget under the
// pointer.  Shift with the wheel scrolls sideways only: the nearest one that
// can (see scroll_sideways), and nothing where none can.
class ScrollFrame {
 public:
  static ScrollFrame* create(const std::string& master, std::string_view bg = config::C.BG,
                             const std::vector<tk::Arg>& options = {});
  ~ScrollFrame();
  const std::string& path() const { return path_; }
  const std::string& canvas() const { return canvas_; }
  const std::string& vsb() const { return vsb_; }
  // The horizontal scrollbar; empty unless scroll_sideways was called.
  const std::string& hsb() const { return hsb_; }
  const std::string& inner() const { return inner_; }
  // Lets content wider than the view scroll sideways: `inner` is then as wide
  // as its content asks, and a horizontal scrollbar shows below the view for
  // as long as it is wider.  Content that fits is laid out at the view's
  // width as without it.  The widths are checked whenever the view changes
  // size and whenever the content's height does (a grid gains its rows),
  // not when the content only asks for another width.
  void scroll_sideways();
  // Shows the vertical scrollbar only while the content is taller than the
  // view; content that fits looks as it would without a scroll frame.  The
  // content is measured at the frame's full width: content taller there
  // keeps the scrollbar even when it would fit in the width left beside it.
  void scrollbar_when_needed();
  // Scrolls for one wheel event of `delta` (positive away from the user);
  // does nothing while all content is visible.
  void scroll_wheel(int delta);
  // The same sideways (positive towards the left); does nothing while the
  // content is as wide as the view.
  void scroll_wheel_sideways(int delta);
  // Whether the content is wider than the view just now.
  bool is_wider() const;

  // The scroll frame whose outer frame is `path`, or null.
  static ScrollFrame* at(const std::string& path);
  // True once a scroll frame in toplevel `top` has bound the wheel.
  static bool wheel_bound(const std::string& top);
  // The wheel dispatch: scrolls the nearest scroll frame that encloses
  // `widget` and returns true, or returns false when there is none.  The walk
  // stops at widgets that this program did not create (the drop-down list
  // of a combobox).
  // `sideways` (Shift held): the nearest enclosing scroll frame that scrolls
  // sideways takes it, and moves only while its content is wider than its
  // view; frames that scroll only up and down are passed over.  Nothing
  // ever scrolls up or down.
  static bool dispatch_wheel(const std::string& widget, int delta, bool sideways = false);

 private:
  // Lays `inner` out at the view's width (or its content's, when wider and
  // sideways scrolling is on), shows or hides the horizontal scrollbar and
  // queues judge_scrollbar for the optional vertical one.
  void fit();
  // Shows the optional vertical scrollbar exactly when the content at the
  // frame's full width is taller than the view, and settles the layout
  // that follows.
  void judge_scrollbar();
  std::string path_, canvas_, vsb_, hsb_, inner_, window_;
  bool sideways_ = false, vsb_when_needed_ = false;
  // While judge_scrollbar runs; its idle task while it is queued; the
  // frame's size (width, height) when it last ran.
  bool judging_ = false;
  std::string judge_;
  std::pair<int, int> judged_at_{-1, -1};
};

// ---- segmented control ---------------------------------------------------------------

// A row of clickable text segments, one current; a lighter stand-in for a
// tabbed notebook.  A click selects its segment and calls the change handler,
// also when it is already current.
class SegmentedControl {
 public:
  static SegmentedControl* create(const std::string& master,
                                  std::vector<std::pair<std::string, std::string>> items,
                                  std::function<void(const std::string&)> on_change,
                                  std::string_view bg = config::C.BG);
  const std::string& path() const { return path_; }
  const std::optional<std::string>& current() const { return current_; }
  // The label of the segment of `key`; empty when there is none.
  std::string segment(std::string_view key) const;
  // Makes `key` current (even one without a segment), restyles every segment
  // and, when `notify`, calls the change handler with it.
  void select(const std::string& key, bool notify = true);
  void hover(const std::string& key, bool entering);

 private:
  std::string path_;
  std::function<void(const std::string&)> on_change_;
  std::vector<std::pair<std::string, std::string>> buttons_;  // key, label path
  std::optional<std::string> current_;
};

// ---- dialogs -------------------------------------------------------------------------

// Where a modal window of `w` by `h` goes over a toplevel at (top_x, top_y)
// of top_w by top_h: centred sideways, at a third of the free height but at
// least px(40) below the top, never left of or above the screen's origin.
std::pair<int, int> dialog_position(int top_x, int top_y, int top_w, int top_h, int w, int h);

// One input of a form dialog.  `type` "combo" is a read-only choice among
// `options`, "textarea" a four-line text box, anything else a one-line entry.
// `required` only marks the label.
struct FormField {
  std::string key;
  std::string label;
  std::string type;
  bool required = false;
  std::optional<std::string> default_value;
  std::vector<std::string> options;
  std::string hint;
};

// Gets the stripped texts by key; returns an error text to keep the dialog
// open with that text shown, or nothing (or an empty text) to accept.
using SubmitHandler = std::function<std::optional<std::string>(const TextMap&)>;

struct FormOptions {
  TextMap initial;
  SubmitHandler on_submit;
  std::string submit_text = "保存";
  double width = 420;  // design pixels
};

// The application's modal form.  The constructor builds, places and focuses
// the dialog and returns with it open; `show` waits until it closes and gives
// the accepted values, or nothing after a cancel.  The dialog itself checks
// nothing: the submit handler does.  The handle may outlive the window.
class FormDialog {
 public:
  FormDialog(const std::string& master, std::string_view title, const std::vector<FormField>& fields,
             FormOptions options = {});
  // Waits in a nested event loop until the dialog is destroyed.
  std::optional<TextMap> show();

  const std::string& path() const;
  // The input widget of `key` (entry, combobox or text box); empty when none.
  std::string input(std::string_view key) const;
  const std::string& error_label() const;
  // What the submit button and Return do, and what the cancel button and
  // Escape do.  Nothing once the dialog is closed.
  void submit();
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// How many Chinese characters a message-box line holds before Tk wraps it,
// and that width in pixels in `font`.
constexpr int MESSAGE_WRAP_CHARS = 40;
int message_wrap_length(std::string_view font);
// Makes Tk's standard dialogs Chinese (Tk's zh_cn message catalogue, whatever
// the system locale) and gives message boxes a wrap length for Chinese text.
// standard_dialog calls it before each dialog.
void setup_dialogs();

// Whether a modal window (a dialog, a question, one of Tk's standard
// dialogs) is open with its caller waiting for the answer in a nested event
// loop.  The main window stays while one is: closing it would take Tk away
// under that loop.
bool modal_open();
// Counts as an open modal window for as long as it lives.
class ModalWait {
 public:
  ModalWait();
  ~ModalWait();
  ModalWait(const ModalWait&) = delete;
  ModalWait& operator=(const ModalWait&) = delete;
};

// Runs one of Tk's standard dialogs (tk_messageBox, tk_getOpenFile,
// tk_getSaveFile, tk_chooseDirectory), given as its words, after
// setup_dialogs, and returns its answer.  Setting up on the way to a dialog
// keeps the message catalogue and the caption font off the way to the first
// drawn window.
template <class... A>
std::string standard_dialog(A&&... words) {
  setup_dialogs();
  ModalWait wait;
  return tk::call(std::forward<A>(words)...);
}

// Asks a yes/no question ("yesno", or any kind but "ok") and returns true for
// yes; kind "ok" shows a notice and returns true once dismissed.
bool ask(const std::string& master, std::string_view title, std::string_view message,
         std::string_view kind = "yesno");

// Whether the pointer is over `widget` or one of its descendants now.
bool pointer_over(const std::string& widget);

// Asks a question with a row of answers in the kit's look: `message` over
// the buttons, `answers[0]` the main one, rightmost, with the focus, the
// others to its left in their order.  Returns the index of the answer
// chosen, or nothing when the window is closed or Escape pressed.  Return
// chooses the button with the focus.  The focus goes back where it was,
// into the main window even when closing the question left the application
// without the keyboard (no window manager hands it back).  A themed widget
// clicked to ask loses its hover look when the pointer has left it.
std::optional<size_t> ask_choice(const std::string& master, std::string_view title, std::string_view message,
                                 const std::vector<std::string>& answers);

// A modal paste box: the text with surrounding white space removed ("导入",
// an empty text for an empty box), or nothing ("取消", closed).  With
// `whole_lines` only the blank lines before and after the text go, so that a
// row copied from a spreadsheet keeps the tabs of its empty last cells.
std::optional<std::string> ask_text(const std::string& master, std::string_view title, std::string_view prompt,
                                    bool whole_lines = false);

}  // namespace velkor::widgets
