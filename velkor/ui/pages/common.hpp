// The pieces that recur on every page: emptying a container before a
// rebuild, the scrolling page body, a card's title line, the empty-state
// block, buttons, a read-only choice, a key-value line, the text and colour
// of a change, and the small record and form lookups.
//
// Builders make classic Tk widgets in the parent they are given and return
// the outermost one's path.  scroll_body, card_header, empty_state,
// empty_card, title_bar, divider, spaced_divider, tip_line and kv_row pack
// what they build; field_label, button and combo leave placing to the
// caller.  Nothing here keeps state: the widgets live as long as their
// parent.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/core/config.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/core/value.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor {
class Database;
}

namespace velkor::pages::common {

// Destroys every child of `widget`, in the order Tk lists them.
void clear(const std::string& widget);

// A vertically scrolling area that fills the page frame `page` inside the
// page margins; returns the frame to fill.
std::string scroll_body(const std::string& page);

// Coloured pieces of a subtitle: (text, Tk colour).
using Pieces = std::vector<std::pair<std::string, std::string>>;

// A card header's subtitle: a grey text line, or a line of coloured bold
// pieces.  Empty (either way) means no subtitle line.
struct Subtitle {
  Subtitle() = default;
  Subtitle(const char* t) : text(t) {}
  Subtitle(std::string t) : text(std::move(t)) {}
  Subtitle(std::string_view t) : text(t) {}
  Subtitle(Pieces p) : pieces(std::move(p)), is_pieces(true) {}
  Subtitle(std::initializer_list<std::pair<std::string, std::string>> p) : pieces(p), is_pieces(true) {}
  std::string text;
  Pieces pieces;
  bool is_pieces = false;
};

// The link at the right end of a card header.
struct Action {
  std::string text;
  std::function<void()> command;
};

// A card's title line: a bold title, an optional subtitle below it, and an
// optional action link on the right.  Packed across the top of `parent`.
std::string card_header(const std::string& parent, std::string_view title, const Subtitle& subtitle = {},
                        const std::optional<Action>& action = std::nullopt,
                        std::string_view bg = config::C.CARD);

// The centred block shown where a page has nothing to show yet; the button
// appears only when both a text and a command are given.
std::string empty_state(const std::string& parent, std::string_view title, std::string_view message,
                        std::string_view button_text = "", std::function<void()> command = {},
                        std::string_view bg = config::C.CARD);

// A card filling `parent` that holds nothing but an empty state.
void empty_card(const std::string& parent, std::string_view title, std::string_view message,
                std::string_view button_text = "", std::function<void()> command = {});

// A themed button whose command belongs to the button itself, so that a
// redraw of its surroundings leaves no command behind.  Further `options` go
// to the button.  Not placed.
std::string button(const std::string& parent, std::string_view text, std::string_view style,
                   std::function<void()> command, const std::vector<tk::Arg>& options = {});

// One button of a row: its text, its named style and what it does.
struct ButtonSpec {
  std::string_view text;
  std::string_view style;
  std::function<void()> command;
};

// Makes `buttons` (see button) in `parent`, in the order given, without
// placing them; returns their paths in that order.
std::vector<std::string> make_buttons(const std::string& parent, const std::vector<ButtonSpec>& buttons,
                                      const std::vector<tk::Arg>& options = {});

// The layout of a toolbar: `left` (a frame holding the title, or the
// selectors) and `buttons` in one line while they all fit at their natural
// widths, the buttons at the right end px(8) apart.  In a bar too narrow for
// that, `left` takes the first line on its own and the buttons follow on
// lines below, right-aligned, as many to a line as fit, so that every
// button stays whole.  `buttons` are in packing order: the first stands
// rightmost.  The bar grids them itself and lays them out again whenever
// its width changes; it owns the object.
class FlowBar {
 public:
  // `pady` goes above and below the buttons while they share the line.
  static FlowBar* create(const std::string& bar, const std::string& left, std::vector<std::string> buttons,
                         int pady = 0);
  // Takes a button out of the bar or puts it back in its place.
  void show(const std::string& button, bool shown);
  // Lays the bar out for `width` pixels.
  void layout(int width);
  // How many buttons a line below `left` holds; 0 while all share its line.
  int per_line() const { return per_line_; }

 private:
  FlowBar() = default;
  std::string bar_, left_;
  int pady_ = 0;
  std::vector<std::pair<std::string, bool>> buttons_;  // visual order, left to right; shown
  int width_ = 0;
  int per_line_ = -1;  // nothing laid out yet
};

// A bar across `parent` with a bold title and, when not empty, a grey hint
// at the left and `buttons` (see button) at the right, laid out as a
// FlowBar: in a narrow bar the title shortens or the buttons move below it,
// never out of sight.  Returns the bar.
std::string title_bar(const std::string& parent, std::string_view title, std::string_view hint,
                      const std::vector<ButtonSpec>& buttons);

// A small grey label for a form field, not placed.
std::string field_label(const std::string& parent, std::string_view text, std::string_view bg = config::C.CARD);

// A read-only combobox over `values`, not placed.  Without `variable` a new
// empty one is made for it; `on_change` runs after each pick by the user.
std::string combo(const std::string& parent, const std::vector<std::string>& values, int width = 16,
                  const tk::Var* variable = nullptr, std::function<void()> on_change = {});

// A one-pixel line across `parent`.
std::string divider(const std::string& parent, std::string_view color = config::C.BORDER);

// A divider with `space` above and below.
std::string spaced_divider(const std::string& parent, int space);

// One "· " tip in small grey text, wrapped at `wrap_length` pixels and packed
// with px(6) above it.  The blank after the dot does not break, so the dot
// never stands alone on a line.
std::string tip_line(const std::string& parent, std::string_view tip, int wrap_length);

// Keeps the wrap length of `label` at the width the label is given, so that
// its text wraps at the real width of its parent.  For a label packed to
// fill the width of a parent whose width does not follow its content.
void wrap_to_width(const std::string& label);

// Shares the width of `frame`'s grid exactly 3 : 2 between its columns 0 and
// 1 (one uniform group), whatever their content asks for; row 0 takes the
// height.
void split_columns(const std::string& frame);
// The width that a line of widgets packed side by side in `row` asks for:
// their requested widths and outer padding, plus `gap` to keep the two
// sides apart.  Read at once, without waiting for the layout.
int packed_width(const std::string& row, int gap = 0);
// Keeps column `column` of `frame`'s grid at least `width` pixels wide.
void keep_column_width(const std::string& frame, int column, int width);

// A line with a grey key on the left and a bold value on the right.
std::string kv_row(const std::string& parent, std::string_view key, std::string_view value,
                   std::string_view bg = config::C.CARD, std::string_view value_color = "");

// The text and colour of a change: "-" for no value, "持平" below 0.0001,
// else an arrow, a blank, the absolute value (six significant digits) and
// the unit.  A rise is red and a fall green unless `reverse_color`.
struct DeltaText {
  std::string text;
  std::string color;
  bool operator==(const DeltaText&) const = default;
};
DeltaText delta_text(std::optional<double> value, std::string_view unit = "", bool reverse_color = false);

// The text of the "error" toast of an export whose file could not be
// written: "导出失败：" and the reason.  The writers' own messages name the
// file; a folder that cannot be created is named here.
std::string export_failure_text(const std::exception& error);

// Whether an export may write the file the teacher chose in the save dialog
// under the suffix of its format (files::export_path): the dialog asked
// before replacing the file chosen, not the one the suffix leads to, so when
// that one is another file that exists, the teacher is asked here
// ("“排名.csv”已存在，是否替换？").  False when the answer is no.
bool may_write_export(const std::string& parent, const std::string& chosen, std::string_view suffix);

// The end of an export's success toast: when the writer gave the file another
// name than the one chosen (the suffix of its format), a line that names the
// file written, "\n文件已保存为“排名.csv”"; else nothing.
std::string saved_as_text(const std::filesystem::path& chosen, const std::filesystem::path& written);

// ---- records and forms -------------------------------------------------------------

// A number of classes as the tables show it: "3 个班".
std::string classes_text(int64_t count);

// The text, or "-" when it is empty (a null value's text is empty).
std::string or_dash(std::string text);
std::string or_dash(const Value& value);

// The first of `rows` whose id is `id`; null for no id and when none has it.
const Row* row_with_id(const std::vector<Row>& rows, std::optional<int64_t> id);
// The id of the first of `rows` whose name is exactly `name`, or nothing.
std::optional<int64_t> id_named(const std::vector<Row>& rows, std::string_view name);
// The name of every row, in order.
std::vector<std::string> names_of(const std::vector<Row>& rows);

// A submitted form text; a key the form lacks reads as empty.
const std::string& value_of(const widgets::TextMap& values, std::string_view key);

// `table` while its widget `path` exists, else null: a page rebuild destroys
// its tables, and with them the objects.
widgets::DataTable* live_table(widgets::DataTable* table, const std::string& path);
// The selected row of `table`, or nothing (always for no table).
std::optional<widgets::TableRow> selected_row(const widgets::DataTable* table);

// The submit handler `submit` of a form, which says what was not done when
// it fails before it has saved anything: `not_done` ("班级没有创建"), "："
// and the reason, in place of the generic "操作失败：…".  Once `db` has
// committed a write, a later failure keeps the generic message.
widgets::SubmitHandler saying_not_done(Database& db, std::string not_done, widgets::SubmitHandler submit);

// Opens a form dialog over `master` in `slot`, where the page (and a test)
// can reach it while it is open, waits until it closes and empties `slot`.
void run_form(std::optional<widgets::FormDialog>& slot, const std::string& master, std::string_view title,
              const std::vector<widgets::FormField>& fields, widgets::FormOptions options);

}  // namespace velkor::pages::common
