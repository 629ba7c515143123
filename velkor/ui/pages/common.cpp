/*
 * Builds the pages' shared widgets by sending Tk commands and passing widget paths as strings, so
 * that the path one builder returns can be the parent given to the next. Commands and event
 * bindings run later, from Tk's event loop, and therefore capture copies of what they need.
 * FlowBar is the piece that lives on after its builder returns: its bar owns it and calls it again
 * on each size change. The record and form helpers work on rows and submitted texts, and the
 * submit wrapper compares the database's count of committed writes to decide how a failure is
 * worded.
 */
#include "velkor/ui/pages/common.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "velkor/core/db.hpp"
#include "velkor/core/files.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages::common {

using config::C;
using config::px;

void clear(const std::string& widget) {
  // The list of children is fetched once, before the first of them is destroyed.
  for (const auto& child : tk::children(widget)) tk::destroy(child);
}

std::string scroll_body(const std::string& page) {
  std::string outer = tk::make("frame", page, {"-bg", C.BG});
  tk::call("pack", outer, "-fill", "both", "-expand", 1);
  auto* scroll = widgets::ScrollFrame::create(outer, C.BG);
  tk::call("pack", scroll->path(), "-fill", "both", "-expand", 1, "-padx", px(24), "-pady", px(18));
  return scroll->inner();
}

std::string card_header(const std::string& parent, std::string_view title, const Subtitle& subtitle,
                        const std::optional<Action>& action, std::string_view bg) {
  std::string row = tk::make("frame", parent, {"-bg", bg});
  tk::call("pack", row, "-fill", "x");
  std::string left = tk::make("frame", row, {"-bg", bg});
  tk::call("pack", left, "-side", "left", "-fill", "x", "-expand", 1);
  std::string head = tk::make("label", left, {"-text", title, "-bg", bg, "-fg", C.TEXT, "-font", config::font(11, true),
                                              "-anchor", "w"});
  tk::call("pack", head, "-fill", "x");
  // The label fills the width of its frame, so a long title is shortened to the space left beside
  // the link and does not push it out.
  widgets::elide_label(head);

  // is_pieces alone decides which member is read. An empty text or an empty list makes no widget,
  // so no blank line is left under the title.
  if (!subtitle.is_pieces && !subtitle.text.empty()) {
    std::string sub = tk::make("label", left, {"-text", subtitle.text, "-bg", bg, "-fg", C.TEXT_3, "-font",
                                               config::font(9), "-anchor", "w"});
    tk::call("pack", sub, "-fill", "x", "-pady", tk::pad(px(2), 0));
    widgets::elide_label(sub);
  } else if (subtitle.is_pieces && !subtitle.pieces.empty()) {
    std::string tips = tk::make("frame", left, {"-bg", bg});
    tk::call("pack", tips, "-fill", "x", "-pady", tk::pad(px(3), 0));
    for (size_t i = 0; i < subtitle.pieces.size(); ++i) {
      const auto& [text, color] = subtitle.pieces[i];
      std::string piece =
          tk::make("label", tips, {"-text", text, "-fg", color, "-bg", bg, "-font", config::font(9, true)});
      // The gap goes to the right of every piece but the last.
      bool last = i + 1 == subtitle.pieces.size();
      tk::call("pack", piece, "-side", "left", "-padx", tk::pad(0, last ? 0 : px(6)));
    }
  }

  if (action) {
    std::string btn = tk::make("label", row, {"-text", action->text, "-bg", bg, "-fg", C.PRIMARY, "-font",
                                              config::font(9), "-cursor", "hand2"});
    // Ahead of the title block in the packing order: the link stays whole.
    tk::call("pack", btn, "-side", "right", "-before", left);
    // The command is copied into the binding because `action` belongs to the caller and may be
    // gone at the click. Calling an empty std::function would throw, hence the test.
    tk::bind(btn, "<Button-1>", [command = action->command](const tk::Args&) {
      if (command) command();
    });
    tk::bind(btn, "<Enter>", [btn](const tk::Args&) { tk::call(btn, "configure", "-fg", C.PRIMARY_DARK); });
    tk::bind(btn, "<Leave>", [btn](const tk::Args&) { tk::call(btn, "configure", "-fg", C.PRIMARY); });
  }
  return row;
}

std::string empty_state(const std::string& parent, std::string_view title, std::string_view message,
                        std::string_view button_text, std::function<void()> command, std::string_view bg) {
  std::string box = tk::make("frame", parent, {"-bg", bg});
  tk::call("pack", box, "-expand", 1, "-fill", "both", "-pady", px(36));
  std::string head =
      tk::make("label", box, {"-text", title, "-bg", bg, "-fg", C.TEXT, "-font", config::font(12, true)});
  tk::call("pack", head, "-pady", tk::pad(0, px(6)));
  std::string msg = tk::make("label", box, {"-text", message, "-bg", bg, "-fg", C.TEXT_3, "-font", config::font(9),
                                            "-justify", "center"});
  tk::call("pack", msg);
  if (!button_text.empty() && command) {
    // The command is attached to `box` because the button does not exist yet while its own options
    // are being put together.
    std::string btn = tk::make("ttk::button", box, {"-text", button_text, "-style", "Primary.TButton", "-command",
                                                    tk::cmd(box, std::move(command))});
    tk::call("pack", btn, "-pady", tk::pad(px(16), 0));
  }
  return box;
}

void empty_card(const std::string& parent, std::string_view title, std::string_view message,
                std::string_view button_text, std::function<void()> command) {
  auto* card = widgets::Card::create(parent);
  tk::call("pack", card->path(), "-fill", "both", "-expand", 1);
  empty_state(card->body(), title, message, button_text, std::move(command));
}

std::string button(const std::string& parent, std::string_view text, std::string_view style,
                   std::function<void()> command, const std::vector<tk::Arg>& options) {
  std::vector<tk::Arg> words{"-text", text, "-style", style};
  // The caller's options come after the text and the style; Tk applies options in order, so a
  // repeated one overrides the value set here.
  words.insert(words.end(), options.begin(), options.end());
  std::string btn = tk::make("ttk::button", parent, words);
  // Set in a second step, because the button must exist before a command can belong to it.
  tk::call(btn, "configure", "-command", tk::cmd(btn, std::move(command)));
  return btn;
}

std::vector<std::string> make_buttons(const std::string& parent, const std::vector<ButtonSpec>& buttons,
                                      const std::vector<tk::Arg>& options) {
  std::vector<std::string> made;
  for (const ButtonSpec& b : buttons) made.push_back(button(parent, b.text, b.style, b.command, options));
  return made;
}

FlowBar* FlowBar::create(const std::string& bar, const std::string& left, std::vector<std::string> buttons,
                         int pady) {
  // The constructor is private, which rules out std::make_unique.
  auto flow = std::unique_ptr<FlowBar>(new FlowBar());
  flow->bar_ = bar;
  flow->left_ = left;
  flow->pady_ = pady;
  // Turns packing order into visual order: A, B, C given with A rightmost are stored as C, B, A.
  // From here on index 0 is the leftmost button.
  for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) flow->buttons_.emplace_back(*it, true);
  // Column 0 alone has a weight, so it takes all spare width and keeps the buttons at the right
  // end.
  tk::call("grid", "columnconfigure", bar, 0, "-weight", 1);
  // Ownership moves to the bar, so the raw pointer stays good as long as the bar exists. The
  // binding below is on that same bar and may therefore capture it.
  FlowBar* self = tk::adopt(bar, std::move(flow));
  self->layout(0);  // one line until the bar knows its width
  tk::bind(bar, "<Configure>", [self](const tk::Args& a) { self->layout(static_cast<int>(tk::to_int(a.at(0)))); },
           "%w");
  return self;
}

void FlowBar::show(const std::string& button, bool shown) {
  for (auto& [path, on] : buttons_)
    if (path == button) on = shown;
  // Forgets the current arrangement. Hiding one button of a bar that stays on one line leaves the
  // count at 0, and layout would otherwise return before touching the grid.
  per_line_ = -1;
  layout(width_);
}

void FlowBar::layout(int width) {
  width_ = width;
  const int gap = px(8);
  std::vector<std::pair<std::string, int>> shown;  // visual order, with natural widths
  // The width of a single line: with gaps of 8, a left part of 200 and three buttons of 80 need
  // 200 + 3 × 88 = 464.
  int total = tk::winfo("reqwidth", left_);
  for (const auto& [path, on] : buttons_) {
    if (!on) continue;
    int w = tk::winfo("reqwidth", path);
    shown.emplace_back(path, w);
    total += gap + w;
  }
  // The column of button i when lines of k buttons stand right-aligned, the
  // last line short of k kept at the right.
  const size_t n = shown.size();
  // With n = 5 and k = 3 there are two lines. Button 3 starts the second, which holds 5 - 3 = 2
  // buttons, so it gets column 3 - 2 + 0 = 1 and button 4 gets column 2; column 0 stays empty
  // there. Full lines start at column 0.
  auto column_of = [n](size_t i, size_t k) {
    size_t lines = (n + k - 1) / k, line = i / k;
    size_t on_line = line + 1 < lines ? k : n - line * k;
    return k - on_line + i % k;
  };
  // Before the first size (width 1 or less) and while everything fits: one
  // line.  Else as many to a line as the widest of each column allow.
  auto fits = [&](size_t k) {
    // Lines share their grid columns, so a column is as wide as its widest button. Widths 60, 100,
    // 80, 90 with k = 2 and a gap of 8 give columns of 80 and 100, and a need of 16 + 180 = 196.
    std::vector<int> columns(k, 0);
    for (size_t i = 0; i < n; ++i) columns[column_of(i, k)] = std::max(columns[column_of(i, k)], shown[i].second);
    int need = static_cast<int>(k) * gap;
    for (int c : columns) need += c;
    return need <= width;
  };
  int per_line = 0;
  // The test for n also protects the divisions below, which would divide by zero in a bar with no
  // shown button.
  if (width > 1 && total > width && n > 0) {
    // The search ends at one button to a line even when that one is wider than the bar.
    size_t k = n;
    while (k > 1 && !fits(k)) --k;
    // As many lines as that takes, filled evenly: 2 + 2 rather than 3 + 1.
    size_t lines = (n + k - 1) / k, even = (n + lines - 1) / lines;
    // Fewer columns can need more width, so the even split is tested again. Widths 10, 10, 100,
    // 100 with a gap of 8 need 144 in threes but 216 in twos; a bar of 150 then stays with 3 + 1.
    per_line = static_cast<int>(fits(even) ? even : k);
  }
  // An unchanged arrangement leaves the grid alone. This runs inside a <Configure> handler, where
  // gridding again could change the bar's size and bring the next event.
  if (per_line == per_line_) return;
  per_line_ = per_line;

  for (const auto& [path, on] : buttons_)
    if (!on) tk::call("grid", "remove", path);
  if (per_line == 0) {
    // The span is given even though 1 is Tk's default: grid keeps the earlier options of a widget
    // it already manages, so after a narrow layout `left` would go on spanning the button columns.
    tk::call("grid", left_, "-row", 0, "-column", 0, "-columnspan", 1, "-sticky", "ew");
    for (size_t i = 0; i < shown.size(); ++i)
      tk::call("grid", shown[i].first, "-row", 0, "-column", i + 1, "-columnspan", 1, "-sticky", "ew", "-padx",
               tk::pad(gap, 0), "-pady", pady_);
    return;
  }
  // Buttons start at column 1 in either layout. With four buttons in twos, 0 and 1 stand in row 1
  // and 2 and 3 in row 2, both in columns 1 and 2, while `left` spans columns 0 to 2 above them.
  tk::call("grid", left_, "-row", 0, "-column", 0, "-columnspan", per_line + 1, "-sticky", "ew");
  for (size_t i = 0; i < n; ++i)
    tk::call("grid", shown[i].first, "-row", i / per_line + 1, "-column", column_of(i, per_line) + 1, "-columnspan", 1,
             "-sticky", "ew", "-padx", tk::pad(gap, 0), "-pady", tk::pad(gap, pady_));
}

std::string title_bar(const std::string& parent, std::string_view title, std::string_view hint,
                      const std::vector<ButtonSpec>& buttons) {
  std::string bar = tk::make("frame", parent, {"-bg", C.CARD});
  tk::call("pack", bar, "-fill", "x");
  // Left unplaced here, because FlowBar grids it. Packing it into the bar would clash with that,
  // as Tk does not allow pack and grid in the same container.
  std::string left = tk::make("frame", bar, {"-bg", C.CARD});
  std::string head = tk::make("label", left, {"-text", title, "-bg", C.CARD, "-fg", C.TEXT, "-font",
                                              config::font(11, true), "-anchor", "w"});
  tk::call("pack", head, "-side", "left");
  widgets::elide_label(head);
  if (!hint.empty()) {
    std::string note = tk::make("label", left, {"-text", hint, "-bg", C.CARD, "-fg", C.TEXT_3, "-font",
                                                config::font(9), "-anchor", "w"});
    tk::call("pack", note, "-side", "left", "-padx", tk::pad(px(12), 0));
    widgets::elide_label(note);
  }
  FlowBar::create(bar, left, make_buttons(bar, buttons));
  return bar;
}

std::string field_label(const std::string& parent, std::string_view text, std::string_view bg) {
  return tk::make("label", parent, {"-text", text, "-bg", bg, "-fg", C.TEXT_2, "-font", config::font(9)});
}

std::string combo(const std::string& parent, const std::vector<std::string>& values, int width,
                  const tk::Var* variable, std::function<void()> on_change) {
  std::string box = tk::make("ttk::combobox", parent,
                             {"-values", values, "-state", "readonly", "-width", width, "-font", config::font(10)});
  // A new variable is tied to the box, so the box has to be made first and the variable connected
  // afterwards.
  tk::Var own = variable ? *variable : tk::Var(box);
  tk::call(box, "configure", "-textvariable", own.name());
  // Tk sends this event for a pick from the list, not when the variable is set, so code can preset
  // a choice without running on_change.
  if (on_change)
    tk::bind(box, "<<ComboboxSelected>>", [on_change = std::move(on_change)](const tk::Args&) { on_change(); });
  return box;
}

std::string divider(const std::string& parent, std::string_view color) {
  std::string line = tk::make("frame", parent, {"-bg", color, "-height", 1});
  tk::call("pack", line, "-fill", "x");
  return line;
}

std::string spaced_divider(const std::string& parent, int space) {
  std::string line = divider(parent);
  // Changes the vertical padding only; the fill set by divider remains.
  tk::call("pack", "configure", line, "-pady", space);
  return line;
}

std::string tip_line(const std::string& parent, std::string_view tip, int wrap_length) {
  // Tk wraps only at blanks: with an ordinary blank after the dot, a tip of
  // Chinese text, which has no other, would leave the dot alone on the first
  // line.  A no-break space looks the same.
  std::string line = tk::make("label", parent,
                              {"-text", "·\u00a0" + std::string(tip), "-bg", C.CARD, "-fg", C.TEXT_3, "-font",
                               config::font(9), "-anchor", "w", "-justify", "left", "-wraplength", wrap_length});
  tk::call("pack", line, "-fill", "x", "-pady", tk::pad(px(6), 0));
  return line;
}

void wrap_to_width(const std::string& label) {
  // The event reports the label's whole width, while the wrap length covers only the text, so
  // padding, border and highlight are taken off on both sides. They are read once, so these
  // options must be set before this call.
  int inset = 2 * static_cast<int>(tk::call_int(label, "cget", "-padx") + tk::call_int(label, "cget", "-borderwidth") +
                                   tk::call_int(label, "cget", "-highlightthickness"));
  tk::bind(label, "<Configure>",
           [label, inset](const tk::Args& a) {
             // Kept at 1 or more, because a wrap length of 0 tells Tk not to wrap at all.
             int wrap = std::max(1, static_cast<int>(tk::to_int(a.at(0))) - inset);
             // A new wrap length can change the height the label asks for and so cause another
             // <Configure>; writing only a changed value lets that settle.
             if (tk::call_int(label, "cget", "-wraplength") != wrap) tk::call(label, "configure", "-wraplength", wrap);
           },
           "%w");
}

void split_columns(const std::string& frame) {
  // Weights alone would share out just the space beyond what the contents ask for. The common
  // uniform group makes them apply to the whole width: 1000 pixels become 600 and 400.
  tk::call("grid", "columnconfigure", frame, 0, "-weight", 3, "-uniform", "split");
  tk::call("grid", "columnconfigure", frame, 1, "-weight", 2, "-uniform", "split");
  tk::call("grid", "rowconfigure", frame, 0, "-weight", 1);
}

int packed_width(const std::string& row, int gap) {
  int width = gap;
  for (const auto& child : tk::children(row)) {
    // Children that are not packed at the moment take no room in the line. Two packed ones of 80
    // and 60, the first with 8 of padding, and a gap of 12 give 160.
    if (tk::call("winfo", "manager", child) != "pack") continue;
    width += tk::winfo("reqwidth", child) + tk::pack_padding(child, "-padx");
  }
  return width;
}

void keep_column_width(const std::string& frame, int column, int width) {
  tk::call("grid", "columnconfigure", frame, column, "-minsize", width);
}

std::string kv_row(const std::string& parent, std::string_view key, std::string_view value, std::string_view bg,
                   std::string_view value_color) {
  std::string row = tk::make("frame", parent, {"-bg", bg});
  tk::call("pack", row, "-fill", "x", "-pady", px(3));
  std::string k =
      tk::make("label", row, {"-text", key, "-bg", bg, "-fg", C.TEXT_3, "-font", config::font(9), "-anchor", "w"});
  std::string v = tk::make("label", row, {"-text", value, "-bg", bg, "-fg", value_color.empty() ? C.TEXT : value_color,
                                          "-font", config::font(10, true), "-anchor", "e"});
  // The value is packed first: in a narrow line the key gives way.
  tk::call("pack", v, "-side", "right");
  tk::call("pack", k, "-side", "left");
  widgets::elide_label(k);
  return row;
}

DeltaText delta_text(std::optional<double> value, std::string_view unit, bool reverse_color) {
  if (!value) return {"-", C.TEXT_3};
  double v = *value;
  // The tolerance keeps rounding noise in a difference from showing an arrow: 0.00005 counts as no
  // change.
  if (std::fabs(v) < 0.0001) return {"持平", C.FLAT};
  bool rise = v > 0;
  // The two flags differ for a plain rise and for a reversed fall. So -1.5 gives "↓ 1.5" in
  // C.DOWN, and in C.UP with reverse_color; the arrow always follows the sign.
  const char* color = rise != reverse_color ? C.UP : C.DOWN;
  std::string text = std::string(rise ? "↑" : "↓") + " " + text::format_g(std::fabs(v), 6) + std::string(unit);
  return {text, color};
}

std::string export_failure_text(const std::exception& error) {
  // The writers word their own errors; one of the file system comes from a
  // folder above the file.
  if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
    return "导出失败：无法创建文件夹“" + fs_error->path1().string() + "”：" + files::error_text(fs_error->code());
  return std::string("导出失败：") + error.what();
}

bool may_write_export(const std::string& parent, const std::string& chosen, std::string_view suffix) {
  const std::filesystem::path target = files::export_path(chosen, suffix);
  std::error_code ec;
  // When the suffix leads to the very file chosen, the save dialog has already asked. A failed
  // existence check counts as no file, so the export goes ahead without a question.
  if (target == std::filesystem::path(chosen) || !std::filesystem::exists(target, ec)) return true;
  return widgets::ask(parent, "文件已存在",
                      "“" + target.filename().string() + "”已存在（所选的“" +
                          std::filesystem::path(chosen).filename().string() + "”将保存为该文件）。\n是否替换它？");
}

std::string saved_as_text(const std::filesystem::path& chosen, const std::filesystem::path& written) {
  if (written == chosen) return {};
  return "\n文件已保存为“" + written.filename().string() + "”";
}

// ---- records and forms -------------------------------------------------------------

std::string classes_text(int64_t count) { return text::int_text(count) + " 个班"; }

std::string or_dash(std::string text) { return text.empty() ? "-" : text; }
std::string or_dash(const Value& value) { return or_dash(value.str()); }

const Row* row_with_id(const std::vector<Row>& rows, std::optional<int64_t> id) {
  if (!id) return nullptr;
  for (const Row& r : rows)
    if (r.id() == *id) return &r;
  return nullptr;
}

std::optional<int64_t> id_named(const std::vector<Row>& rows, std::string_view name) {
  for (const Row& r : rows)
    if (r.text("name") == name) return r.id();
  return std::nullopt;
}

std::vector<std::string> names_of(const std::vector<Row>& rows) {
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const Row& r : rows) names.push_back(r.text("name"));
  return names;
}

const std::string& value_of(const widgets::TextMap& values, std::string_view key) {
  // A static text, so that the reference returned for a lacking key outlives the call. A found
  // text belongs to `values` and lasts only as long as that map.
  static const std::string empty;
  const std::string* v = values.find(key);
  return v ? *v : empty;
}

widgets::DataTable* live_table(widgets::DataTable* table, const std::string& path) {
  // Only the path is examined, never the pointer itself, since `table` may already dangle after a
  // rebuild.
  return !path.empty() && tk::exists(path) ? table : nullptr;
}

std::optional<widgets::TableRow> selected_row(const widgets::DataTable* table) {
  if (!table) return std::nullopt;
  const widgets::TableRow* row = table->selected();
  if (!row) return std::nullopt;
  // Returned as a copy, so that the caller can keep the row across a reload of the table.
  return *row;
}

widgets::SubmitHandler saying_not_done(Database& db, std::string not_done, widgets::SubmitHandler submit) {
  // The database is held by reference and must outlive the handler; the text and the inner handler
  // are moved in.
  return [&db, not_done = std::move(not_done), submit = std::move(submit)](const widgets::TextMap& values) {
    // Read at every submit, since a form that stays open can be submitted again after an earlier
    // failure.
    int64_t saved = db.committed_writes();
    try {
      return submit(values);
    } catch (...) {
      // If the count was 12 before and is still 12, nothing was saved and the text says so. If it
      // is 13, the write stands and a later step failed, such as redrawing the page; saying "not
      // created" would then be false, so the original exception goes on.
      if (db.committed_writes() != saved) throw;
      fail_action(not_done + "：" + failure_reason(std::current_exception()));
    }
  };
}

void run_form(std::optional<widgets::FormDialog>& slot, const std::string& master, std::string_view title,
              const std::vector<widgets::FormField>& fields, widgets::FormOptions options) {
  // Building a new dialog in the slot destroys one left there earlier. The slot is emptied only
  // after show returns, so the dialog stays reachable while it is open.
  slot.emplace(master, title, fields, std::move(options));
  slot->show();
  slot.reset();
}

}  // namespace velkor::pages::common
