// The widget kit: named styles, texts by key, table rows and their order,
// cards, stat cards and toasts.  The data table, scroll frame, segmented
// control and dialogs are in the widgets_*.cpp files.
#include "velkor/ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "velkor/core/text.hpp"
#include "velkor/ui/test_hooks.hpp"

namespace velkor::widgets {

using config::C;
using config::px;

namespace {

// Tk unloads a font when the last widget that uses it goes, and loading it
// again through fontconfig costs far more than the widget itself.  A hidden
// label per font, in the frame `holder` below `root`, keeps each loaded for
// the run.  Does nothing while `holder` exists.
void hold_fonts(std::string& holder, const std::string& root, const std::vector<tk::Arg>& fonts) {
  if (!holder.empty() && tk::exists(holder)) return;
  holder = tk::child(root, "fonts");
  tk::call("frame", holder);
  for (const tk::Arg& font : fonts) tk::call("label", tk::child(holder, "f"), "-font", font);
}

void style_configure(std::string_view style, const std::vector<tk::Arg>& options) {
  std::vector<tk::Arg> words{"ttk::style", "configure", style};
  words.insert(words.end(), options.begin(), options.end());
  tk::callv(words);
}

// One state map: option followed by (state, value) pairs.
void style_map(std::string_view style, const std::vector<std::pair<std::string, std::vector<std::string>>>& maps) {
  std::vector<tk::Arg> words{"ttk::style", "map", style};
  for (const auto& [option, pairs] : maps) {
    words.emplace_back(option);
    words.emplace_back(pairs);
  }
  tk::callv(words);
}

}  // namespace

// ---- named styles -------------------------------------------------------------

void setup_styles(const std::string& root) {
  try {
    tk::call("ttk::style", "theme", "use", "clam");
  } catch (const tk::Error&) {
    // The theme in force stays; the styles below still apply to it.
  }
  style_configure(".", {"-font", config::font(10), "-background", C.BG, "-foreground", C.TEXT});
  style_configure("TFrame", {"-background", C.BG});
  style_configure("Card.TFrame", {"-background", C.CARD});
  style_configure("TLabel", {"-background", C.BG, "-foreground", C.TEXT, "-font", config::font(10)});

  style_configure("TButton", {"-font", config::font(10), "-padding", tk::pad(px(14), px(7)), "-relief", "flat",
                              "-borderwidth", 0, "-background", C.CARD, "-foreground", C.TEXT_2, "-focuscolor",
                              C.CARD});
  style_map("TButton", {{"-background", {"active", C.BORDER, "disabled", C.CARD_ALT}},
                        {"-foreground", {"disabled", C.TEXT_3}}});
  style_configure("Primary.TButton",
                  {"-background", C.PRIMARY, "-foreground", "#FFFFFF", "-font", config::font(10, true)});
  style_map("Primary.TButton",
            {{"-background", {"active", C.PRIMARY_DARK, "pressed", C.PRIMARY_DARK, "disabled", "#B9CBF6"}},
             {"-foreground", {"disabled", "#FFFFFF"}}});
  style_configure("Secondary.TButton", {"-background", C.CARD, "-foreground", C.TEXT_2, "-bordercolor",
                                        C.BORDER_STRONG, "-borderwidth", 1, "-relief", "solid"});
  style_map("Secondary.TButton",
            {{"-background", {"active", C.PRIMARY_SOFT}}, {"-foreground", {"active", C.PRIMARY_DARK}}});
  style_configure("Ghost.TButton", {"-background", C.CARD, "-foreground", C.PRIMARY, "-font", config::font(10)});
  style_map("Ghost.TButton", {{"-background", {"active", C.PRIMARY_SOFT}}});
  style_configure("Danger.TButton", {"-background", C.CARD, "-foreground", C.DANGER, "-bordercolor", "#F5C2C2",
                                     "-borderwidth", 1, "-relief", "solid"});
  style_map("Danger.TButton", {{"-background", {"active", C.DANGER_SOFT}}});

  style_configure("TEntry", {"-fieldbackground", C.CARD, "-foreground", C.TEXT, "-insertcolor", C.TEXT,
                             "-bordercolor", C.BORDER_STRONG, "-lightcolor", C.BORDER_STRONG, "-darkcolor",
                             C.BORDER_STRONG, "-padding", tk::pad(px(8), px(6)), "-relief", "flat"});
  style_map("TEntry", {{"-bordercolor", {"focus", C.PRIMARY}},
                       {"-lightcolor", {"focus", C.PRIMARY}},
                       {"-darkcolor", {"focus", C.PRIMARY}}});
  style_configure("TCombobox", {"-fieldbackground", C.CARD, "-background", C.CARD, "-foreground", C.TEXT,
                                "-arrowcolor", C.TEXT_2, "-bordercolor", C.BORDER_STRONG, "-padding",
                                tk::pad(px(8), px(5)), "-relief", "flat", "-arrowsize", px(14)});
  // The theme paints a focused read-only field in its selection colours
  // (white text); on the white field that hides the choice.  Text and
  // selection keep readable colours in every state.
  style_map("TCombobox", {{"-fieldbackground", {"readonly", C.CARD}},
                          {"-foreground", {"disabled", C.TEXT_3, "readonly focus", C.TEXT, "readonly", C.TEXT}},
                          {"-bordercolor", {"focus", C.PRIMARY}},
                          {"-selectbackground", {"readonly focus", C.PRIMARY_SOFT, "readonly", C.CARD, "focus",
                                                 C.PRIMARY_SOFT}},
                          {"-selectforeground", {"readonly focus", C.PRIMARY_DARK, "readonly", C.TEXT, "focus",
                                                 C.PRIMARY_DARK}}});

  style_configure("Data.Treeview", {"-background", C.CARD, "-fieldbackground", C.CARD, "-foreground", C.TEXT,
                                    "-rowheight", px(30), "-borderwidth", 0, "-font", config::font(10)});
  style_configure("Data.Treeview.Heading", {"-background", C.CARD_ALT, "-foreground", C.TEXT_2, "-font",
                                            config::font(10, true), "-relief", "flat", "-padding",
                                            tk::pad(px(8), px(9)), "-borderwidth", 0});
  style_map("Data.Treeview", {{"-background", {"selected", C.PRIMARY_SOFT}},
                              {"-foreground", {"selected", C.PRIMARY_DARK}}});
  style_map("Data.Treeview.Heading", {{"-background", {"active", C.BORDER}}});

  style_configure("Vertical.TScrollbar", {"-background", C.BORDER, "-troughcolor", C.BG, "-bordercolor", C.BG,
                                          "-arrowcolor", C.TEXT_3, "-width", px(10), "-relief", "flat",
                                          "-arrowsize", px(8)});
  style_map("Vertical.TScrollbar", {{"-background", {"active", C.TEXT_3}}});
  style_configure("Horizontal.TScrollbar", {"-background", C.BORDER, "-troughcolor", C.BG, "-bordercolor", C.BG,
                                            "-arrowcolor", C.TEXT_3, "-relief", "flat"});
  style_configure("TSeparator", {"-background", C.BORDER});

  // The drop-down list of a combobox is a classic listbox: styles miss it.
  const std::pair<const char*, tk::Arg> options[] = {
      {"*TCombobox*Listbox.font", config::font(10)},
      {"*TCombobox*Listbox.background", C.CARD},
      {"*TCombobox*Listbox.foreground", C.TEXT},
      {"*TCombobox*Listbox.selectBackground", C.PRIMARY_SOFT},
      {"*TCombobox*Listbox.selectForeground", C.PRIMARY_DARK},
      {"*TCombobox*Listbox.borderWidth", 0},
      // The rows' spacing and the text's inset are nothing at the design
      // size and grow with the display like every other size: each row gains
      // twice this width, the text moves in by it.
      {"*TCombobox*Listbox.selectBorderWidth", std::max(0, px(2) - 2)},
  };
  // Styles and options belong to the interpreter, which has one main window.
  for (const auto& [pattern, value] : options) tk::call("option", "add", pattern, value);
  // Every label, button and entry loads its class's default font while it is
  // made, before its own font replaces it.
  static std::string defaults;
  hold_fonts(defaults, root, {"TkDefaultFont", "TkTextFont"});
}

void keep_fonts_loaded(const std::string& root) {
  static std::string sized;
  std::vector<tk::Arg> fonts{"TkHeadingFont", "TkFixedFont"};
  for (int size : {8, 9, 10, 11, 12}) fonts.emplace_back(config::font(size));
  // Bold 13, 18 and 20 are steps of the figure rows (figure_fonts): the
  // overview's tiles go 22, 20, 18, 16, 14, 13, 12 as the window narrows.
  for (int size : {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22}) fonts.emplace_back(config::font(size, true));
  hold_fonts(sized, root, fonts);
}

// ---- texts by key ---------------------------------------------------------------

TextMap::TextMap(std::initializer_list<std::pair<std::string, std::string>> items) {
  for (const auto& [k, v] : items) set(k, v);
}

void TextMap::set(std::string_view key, std::string value) {
  for (auto& item : items_) {
    if (item.first == key) {
      item.second = std::move(value);
      return;
    }
  }
  items_.emplace_back(std::string(key), std::move(value));
}

const std::string* TextMap::find(std::string_view key) const {
  for (const auto& item : items_)
    if (item.first == key) return &item.second;
  return nullptr;
}

const std::string& TextMap::at(std::string_view key) const {
  if (const std::string* v = find(key)) return *v;
  throw std::out_of_range("no value for key \"" + std::string(key) + "\"");
}

// ---- table rows and their order ----------------------------------------------------

Value& TableRow::operator[](std::string_view key) {
  for (auto& cell : cells)
    if (cell.first == key) return cell.second;
  cells.emplace_back(std::string(key), Value());
  return cells.back().second;
}

const Value* TableRow::find(std::string_view key) const {
  for (const auto& cell : cells)
    if (cell.first == key) return &cell.second;
  return nullptr;
}

std::string TableRow::text(std::string_view key) const {
  const Value* v = find(key);
  return v ? v->str() : std::string();
}

bool TableRow::empty() const { return cells.empty() && iid.is_null() && tags.empty() && !sticky_bottom; }

std::optional<double> parse_sort_number(const Value& value) {
  if (value.is_number()) return value.as_double();
  if (!value.is_text()) return std::nullopt;
  return parse_sort_number(std::string_view(value.as_text()));
}

std::optional<double> parse_sort_number(std::string_view raw) {
  std::string s = text::trim(raw);
  if (s.empty()) return std::nullopt;
  if (s == "持平") return 0.0;

  // Every match of [-+]?\d+(?:\.\d+)? left to right, without overlap; \d is
  // any Unicode decimal digit.  Exactly one match makes a number.
  std::u32string cps = text::to_u32(s);
  auto digit = [&](size_t i) { return i < cps.size() && text::decimal_digit(cps[i]) >= 0; };
  size_t matches = 0;
  std::u32string number;
  for (size_t i = 0; i < cps.size();) {
    size_t start = i;
    size_t j = i;
    if (cps[j] == U'-' || cps[j] == U'+') ++j;
    if (!digit(j)) {
      ++i;
      continue;
    }
    while (digit(j)) ++j;
    if (j < cps.size() && cps[j] == U'.' && digit(j + 1)) {
      ++j;
      while (digit(j)) ++j;
    }
    if (++matches > 1) return std::nullopt;
    number = cps.substr(start, j - start);
    i = j;
  }
  if (matches != 1) return std::nullopt;
  std::optional<double> v = text::parse_number(text::from_u32(number));
  if (!v) return std::nullopt;
  if (text::starts_with(s, "↓") || text::starts_with(s, "-")) return -std::fabs(*v);
  return *v;
}

SortKey sort_value(const TableRow& row, std::string_view key) {
  const Value* v = row.find(key);
  Value cell = v ? *v : Value(std::string());
  if (std::optional<double> n = parse_sort_number(cell)) return SortKey{false, *n, {}};
  return SortKey{true, 0, cell.str()};
}

bool sort_key_less(const SortKey& a, const SortKey& b) {
  if (a.is_text != b.is_text) return !a.is_text;
  if (a.is_text) return a.text < b.text;  // bytes of UTF-8: code point order
  bool a_nan = std::isnan(a.number), b_nan = std::isnan(b.number);
  if (a_nan || b_nan) return !a_nan && b_nan;
  return a.number < b.number;
}

void sort_rows(std::vector<TableRow>& rows, std::string_view key, bool reverse) {
  struct Keyed {
    SortKey key;
    TableRow row;
  };
  std::vector<Keyed> normal, bottom;
  for (auto& r : rows) {
    SortKey k = sort_value(r, key);
    (r.sticky_bottom ? bottom : normal).push_back(Keyed{std::move(k), std::move(r)});
  }
  auto cmp = [reverse](const Keyed& a, const Keyed& b) {
    return reverse ? sort_key_less(b.key, a.key) : sort_key_less(a.key, b.key);
  };
  std::stable_sort(normal.begin(), normal.end(), cmp);
  std::stable_sort(bottom.begin(), bottom.end(), cmp);
  rows.clear();
  for (auto& k : normal) rows.push_back(std::move(k.row));
  for (auto& k : bottom) rows.push_back(std::move(k.row));
}

bool columns_overflow(int total_width, int available) { return total_width > available - px(2); }

std::optional<std::vector<int>> fit_column_widths(const std::vector<int>& natural, const std::vector<int>& floors,
                                                  int room) {
  int total = 0, least = 0;
  std::vector<int> slack(natural.size());
  for (size_t i = 0; i < natural.size(); ++i) {
    int floor = std::min(natural[i], i < floors.size() ? floors[i] : natural[i]);
    slack[i] = natural[i] - floor;
    total += natural[i];
    least += floor;
  }
  if (total <= room) return natural;
  if (least > room) return std::nullopt;
  // Cuts in proportion to the slack, rounded on the running sums so that
  // they add up to the deficit exactly.
  long long deficit = total - room, all_slack = total - least, before = 0, taken = 0;
  std::vector<int> widths(natural);
  for (size_t i = 0; i < natural.size(); ++i) {
    before += slack[i];
    long long upto = (deficit * before * 2 + all_slack) / (all_slack * 2);
    widths[i] -= static_cast<int>(upto - taken);
    taken = upto;
  }
  return widths;
}

// ---- cards ----------------------------------------------------------------------------

Card* Card::create(const std::string& master, double padding, std::string_view bg,
                   const std::vector<tk::Arg>& options) {
  static const char* const own[] = {"-bg", "-background", "-highlightbackground", "-highlightcolor",
                                    "-highlightthickness", "-bd", "-borderwidth"};
  for (size_t i = 0; i < options.size(); i += 2) {
    std::string name = tk::from_obj(options[i].get());
    for (const char* o : own)
      if (name == o) throw std::invalid_argument("Card sets " + name + " itself");
  }
  auto card = std::unique_ptr<Card>(new Card());
  std::vector<tk::Arg> opts{"-bg", bg, "-highlightbackground", C.BORDER, "-highlightcolor", C.BORDER,
                            "-highlightthickness", 1, "-bd", 0};
  opts.insert(opts.end(), options.begin(), options.end());
  card->path_ = tk::make("frame", master, opts);
  card->body_ = tk::make("frame", card->path_, {"-bg", bg});
  tk::call("pack", card->body_, "-fill", "both", "-expand", 1, "-padx", px(padding), "-pady", px(padding));
  std::string path = card->path_;
  return tk::adopt(path, std::move(card));
}

StatCard* StatCard::create(const std::string& master, std::string_view title, std::string_view value,
                           std::string_view caption, std::string_view accent, std::string_view bg) {
  auto card = std::unique_ptr<StatCard>(new StatCard());
  card->path_ = tk::make("frame", master,
                         {"-bg", bg, "-highlightbackground", C.BORDER, "-highlightcolor", C.BORDER,
                          "-highlightthickness", 1, "-bd", 0});
  std::string inner = tk::make("frame", card->path_, {"-bg", bg});
  tk::call("pack", inner, "-fill", "both", "-expand", 1, "-padx", px(16), "-pady", px(13));
  std::string top = tk::make("frame", inner, {"-bg", bg});
  tk::call("pack", top, "-fill", "x");
  std::string bar = tk::make("frame", top, {"-bg", accent, "-width", px(3), "-height", px(13)});
  tk::call("pack", bar, "-side", "left", "-pady", px(3));
  card->title_label_ = tk::make("label", top, {"-text", title, "-bg", bg, "-fg", C.TEXT_2, "-font", config::font(10),
                                               "-anchor", "w"});
  tk::call("pack", card->title_label_, "-side", "left", "-padx", tk::pad(px(8), 0));
  card->value_label_ = tk::make("label", inner, {"-text", value, "-bg", bg, "-fg", C.TEXT, "-font",
                                                 config::font(22, true), "-anchor", "w"});
  tk::call("pack", card->value_label_, "-fill", "x", "-pady", tk::pad(px(6), px(0)));
  card->caption_label_ = tk::make("label", inner, {"-text", caption, "-bg", bg, "-fg", C.TEXT_3, "-font",
                                                   config::font(9), "-anchor", "w", "-justify", "left"});
  tk::call("pack", card->caption_label_, "-fill", "x");
  elide_label(card->title_label_);
  // The caption wraps onto a second line rather than losing its end.  It
  // asks for the width of a character only: what it asks for would follow
  // its wrap length, which follows the width the tile gives it, and a tile
  // a pixel wider or narrower for it would wrap it again, for ever.
  std::string lines = card->caption_label_;
  tk::call(lines, "configure", "-width", 1);
  int inset = 2 * static_cast<int>(tk::call_int(lines, "cget", "-padx") + tk::call_int(lines, "cget", "-borderwidth"));
  tk::bind(lines, "<Configure>",
           [lines, inset](const tk::Args& a) {
             int wrap = std::max(1, static_cast<int>(tk::to_int(a.at(0))) - inset);
             if (tk::call_int(lines, "cget", "-wraplength") != wrap) tk::call(lines, "configure", "-wraplength", wrap);
           },
           "%w");
  std::string path = card->path_;
  return tk::adopt(path, std::move(card));
}

void StatCard::fit_row(const std::string& strip, const std::vector<StatCard*>& row, int gap) {
  std::vector<std::string> tiles, values;
  for (const StatCard* card : row) {
    tiles.push_back(card->path_);
    values.push_back(card->value_label_);
  }
  figure_row(strip, tiles, values, gap, figure_fonts(22, 12));
}

void StatCard::set(std::string_view value, std::optional<std::string_view> caption,
                   std::optional<std::string_view> color) {
  tk::call(value_label_, "configure", "-text", value);
  if (color && !color->empty()) tk::call(value_label_, "configure", "-fg", *color);
  if (caption) tk::call(caption_label_, "configure", "-text", *caption);
}

// ---- toast -------------------------------------------------------------------------

namespace {

// The toast label on each window.  There is one at a time: two at the same
// corner would cover each other, so a new one takes the place of the one
// showing (its timer goes with it).
std::unordered_map<std::string, std::string>& showing_toasts() {
  static std::unordered_map<std::string, std::string> showing;  // window -> label
  return showing;
}

// Makes, places and raises the label of a toast on `root`, in place of the
// one showing there.
std::string toast_label(const std::string& root, std::string_view message, std::string_view kind) {
  auto& showing = showing_toasts();
  if (auto it = showing.find(root); it != showing.end() && tk::exists(it->second)) tk::destroy(it->second);
  const char* fg = C.SUCCESS;
  const char* bg = C.SUCCESS_SOFT;
  if (kind == "error") fg = C.DANGER, bg = C.DANGER_SOFT;
  else if (kind == "info") fg = C.PRIMARY, bg = C.PRIMARY_SOFT;
  else if (kind == "warn") fg = C.WARNING, bg = C.WARNING_SOFT;
  std::string label = tk::make("label", root,
                               {"-text", message, "-bg", bg, "-fg", fg, "-font", config::font(10, true), "-padx",
                                px(18), "-pady", px(10), "-highlightthickness", 1, "-highlightbackground", fg,
                                "-highlightcolor", fg});
  tk::call("place", label, "-relx", 0.985, "-rely", 0.97, "-anchor", "se");
  tk::call("raise", label);
  showing[root] = label;
  return label;
}

}  // namespace

std::string toast(const std::string& root, std::string_view message, std::string_view kind, int duration_ms) {
  std::string label = toast_label(root, message, kind);
  // The timer belongs to the label: it dies with it and never fires late.
  if (!test_hooks::toasts_held()) tk::after(label, duration_ms, [label] { tk::destroy(label); });
  return label;
}

void dismiss_toast(const std::string& root) {
  auto& showing = showing_toasts();
  auto it = showing.find(root);
  if (it == showing.end()) return;
  tk::destroy(it->second);
  showing.erase(it);
}

// ---- busy look -----------------------------------------------------------------------

Busy::Busy(const std::string& widget, int note_delay_ms)
    : top_(tk::call("winfo", "toplevel", widget)),
      note_after_(std::chrono::steady_clock::now() + std::chrono::milliseconds(note_delay_ms)) {
  // A busy window of Tk's covers the toplevel: it shows the cursor and holds
  // the pointer back.  An outer Busy already holds it.
  if (tk::call_int("tk", "busy", "status", top_) == 0) {
    tk::call("tk", "busy", "hold", top_, "-cursor", "watch");
    held_ = true;
  }
  // The cursor has to reach the screen before the work blocks the loop.
  tk::update_idletasks();
}

Busy::~Busy() {
  try {
    if (!note_.empty() && tk::exists(note_)) tk::destroy(note_);
    if (held_ && tk::exists(top_)) tk::call("tk", "busy", "forget", top_);
  } catch (const std::exception&) {
    // The window went with the work; nothing is left to restore.
  }
}

void Busy::note(std::string_view text) {
  if (std::chrono::steady_clock::now() < note_after_) return;
  if (note_.empty() || !tk::exists(note_)) note_ = toast_label(top_, text, "info");
  else tk::call(note_, "configure", "-text", text);
  // Window events too, so that what a closed dialog covered is drawn again.
  // The busy window holds the pointer back; while the events are handled it
  // takes the keyboard too, so that no key starts anything meanwhile.
  std::string busy_window = top_ == "." ? "._Busy" : top_ + "_Busy";
  if (!held_ || !tk::exists(busy_window)) {
    tk::update_idletasks();
    return;
  }
  std::string focus = tk::call("focus");
  tk::call("focus", busy_window);
  tk::update();
  if (!focus.empty() && tk::exists(focus)) tk::call("focus", focus);
}

}  // namespace velkor::widgets
