// The fixed frame of the main window: the dark sidebar (brand, navigation,
// QR block, footer) and the header over the page holder; the navigation
// entries with their drawn icons; and the pure rules behind them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <system_error>
#include <string>

#include "velkor/ui/app.hpp"
#include "velkor/ui/page_base.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor {

using config::C;
using config::px;

// ---- pure rules ------------------------------------------------------------------------

std::string WindowGeometry::text() const {
  return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

WindowGeometry window_geometry(int screen_width, int screen_height) {
  WindowGeometry g;
  g.width = std::min(px(1260), static_cast<int>(screen_width * 0.94));
  g.height = std::min(px(806), static_cast<int>(screen_height * 0.9));
  g.x = std::max(0, (screen_width - g.width) / 2);
  g.y = std::max(0, (screen_height - g.height) / 2 - px(12));
  g.min_width = std::min(px(980), g.width);
  g.min_height = std::min(px(620), g.height);
  return g;
}

std::string footer_data_text(std::string_view data_dir) {
  if (text::length(data_dir) <= 34) return std::string(data_dir);
  return "…" + text::slice(data_dir, text::length(data_dir) - 33);
}

std::string footer_data_line(std::string_view data_dir, int room,
                             const std::function<int(std::string_view)>& width_of) {
  const std::string head = "数据：";
  std::string whole = head + footer_data_text(data_dir);
  if (width_of(whole) <= room) return whole;
  // The longest end of the folder that fits after "…".
  std::u32string folder = text::to_u32(data_dir);
  auto line = [&](size_t n) {
    return head + "…" + text::from_u32(std::u32string_view(folder).substr(folder.size() - n));
  };
  return line(widgets::most_that_fit(folder.size(), [&](size_t n) { return width_of(line(n)) <= room; }));
}

int qr_subsample_factor(int image_width) {
  int target = std::max(80, px(120));
  int factor = static_cast<int>(text::round_half_even(static_cast<double>(image_width) / target));
  return std::max(1, factor);
}

std::optional<TwoColourPicture> two_colour_picture(int width, const std::vector<uint32_t>& rgba) {
  if (width <= 0 || rgba.empty() || rgba.size() % static_cast<size_t>(width) != 0) return std::nullopt;
  uint32_t background = rgba.front(), foreground = background;
  for (uint32_t p : rgba) {
    if ((p & 0xFF) != 0xFF) return std::nullopt;
    if (p == background || p == foreground) continue;
    if (foreground != background) return std::nullopt;
    foreground = p;
  }
  auto colour = [](uint32_t p) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(p >> 8));
    return std::string(text);
  };
  size_t height = rgba.size() / static_cast<size_t>(width);
  std::string xbm = "#define picture_width " + std::to_string(width) + "\n#define picture_height " + std::to_string(height) +
                    "\nstatic unsigned char picture_bits[] = {\n";
  xbm.reserve(xbm.size() + height * static_cast<size_t>((width + 7) / 8) * 5 + 3);
  static const char hex[] = "0123456789abcdef";
  bool first = true;
  for (size_t y = 0; y < height; ++y) {
    const uint32_t* row = rgba.data() + y * static_cast<size_t>(width);
    for (int x = 0; x < width; x += 8) {
      unsigned byte = 0;
      for (int bit = 0; bit < 8 && x + bit < width; ++bit)
        if (row[x + bit] != background) byte |= 1u << bit;
      xbm += first ? "0x" : ",0x";
      xbm += hex[byte >> 4];
      xbm += hex[byte & 15];
      first = false;
    }
  }
  xbm += "\n};\n";
  return TwoColourPicture{std::move(xbm), colour(foreground), colour(background)};
}

std::vector<IconShape> nav_icon_shapes(std::string_view key, double s) {
  using K = IconShape;
  if (key == "dashboard")
    return {{K::RECT, 0, 0, 0.42 * s, 0.42 * s},
            {K::RECT, 0.58 * s, 0, s, 0.42 * s},
            {K::RECT, 0, 0.58 * s, 0.42 * s, s},
            {K::RECT, 0.58 * s, 0.58 * s, s, s}};
  if (key == "terms")
    return {{K::RECT, 0, 0.05 * s, s, 0.95 * s},
            {K::LINE, 0.26 * s, 0.05 * s, 0.26 * s, 0.95 * s},
            {K::LINE, 0.38 * s, 0.32 * s, 0.86 * s, 0.32 * s},
            {K::LINE, 0.38 * s, 0.52 * s, 0.86 * s, 0.52 * s},
            {K::LINE, 0.38 * s, 0.72 * s, 0.68 * s, 0.72 * s}};
  if (key == "classes") return {{K::RECT, 0, 0.1 * s, s, 0.46 * s}, {K::RECT, 0, 0.58 * s, 0.62 * s, 0.94 * s}};
  if (key == "students")
    return {{K::OVAL, 0.05 * s, 0, 0.45 * s, 0.4 * s},
            {K::OVAL, 0.55 * s, 0.1 * s, 0.95 * s, 0.5 * s},
            {K::ARC, -s * 0.05, 0.45 * s, 0.55 * s, 1.1 * s},
            {K::ARC, 0.45 * s, 0.55 * s, 1.05 * s, 1.2 * s}};
  if (key == "subjects")
    return {{K::RECT, 0, 0.15 * s, 0.45 * s, 0.95 * s},
            {K::RECT, 0.55 * s, 0.15 * s, s, 0.95 * s},
            {K::LINE, 0.5 * s, 0.1 * s, 0.5 * s, s}};
  if (key == "exams")
    return {{K::RECT, 0, 0.18 * s, s, 0.95 * s},
            {K::LINE, 0, 0.42 * s, s, 0.42 * s},
            {K::LINE, 0.28 * s, 0, 0.28 * s, 0.22 * s},
            {K::LINE, 0.72 * s, 0, 0.72 * s, 0.22 * s}};
  if (key == "scores")
    return {{K::LINE, 0.05 * s, 0.95 * s, 0.2 * s, 0.6 * s},
            {K::LINE, 0.2 * s, 0.6 * s, 0.62 * s, 0.05 * s},
            {K::LINE, 0.62 * s, 0.05 * s, 0.95 * s, 0.35 * s},
            {K::LINE, 0.95 * s, 0.35 * s, 0.35 * s, 0.95 * s},
            {K::LINE, 0.35 * s, 0.95 * s, 0.05 * s, 0.95 * s}};
  if (key == "analysis")
    return {{K::LINE, 0, s, s, s},
            {K::RECT, 0.08 * s, 0.55 * s, 0.32 * s, 0.92 * s},
            {K::RECT, 0.4 * s, 0.32 * s, 0.64 * s, 0.92 * s},
            {K::RECT, 0.72 * s, 0.1 * s, 0.96 * s, 0.92 * s}};
  return {};
}

// ---- layout ------------------------------------------------------------------------------

void MainWindow::build_layout() {
  tk::call("grid", "rowconfigure", ".", 0, "-weight", 1);
  tk::call("grid", "columnconfigure", ".", 1, "-weight", 1);

  build_sidebar();

  right_pane_ = tk::make("frame", ".", {"-bg", C.BG});
  tk::call("grid", right_pane_, "-row", 0, "-column", 1, "-sticky", "nsew");
  tk::call("grid", "rowconfigure", right_pane_, 1, "-weight", 1);
  tk::call("grid", "columnconfigure", right_pane_, 0, "-weight", 1);

  build_header();

  page_holder_ = tk::make("frame", right_pane_, {"-bg", C.BG});
  tk::call("grid", page_holder_, "-row", 1, "-column", 0, "-sticky", "nsew");
  tk::call("grid", "rowconfigure", page_holder_, 0, "-weight", 1);
  tk::call("grid", "columnconfigure", page_holder_, 0, "-weight", 1);
}

void MainWindow::build_sidebar() {
  sidebar_ = tk::make("frame", ".", {"-bg", C.SIDEBAR});
  tk::call("grid", sidebar_, "-row", 0, "-column", 0, "-sticky", "nsw");

  build_brand();
  std::string divider = tk::make("frame", sidebar_, {"-bg", "#1D2C42", "-height", 1});
  tk::call("pack", divider, "-fill", "x", "-padx", px(16));
  build_nav();
  build_qrcode_block();
  build_footer();

  tk::bind(sidebar_, "<Configure>", [this](const tk::Args& a) { fit_qr_block(static_cast<int>(tk::to_int(a.at(0)))); },
           "%h");
}

void MainWindow::build_brand() {
  std::string brand = tk::make("frame", sidebar_, {"-bg", C.SIDEBAR});
  tk::call("pack", brand, "-fill", "x", "-padx", px(20), "-pady", tk::pad(px(22), px(18)));
  std::string name = tk::make("label", brand, {"-text", config::APP_NAME, "-bg", C.SIDEBAR, "-fg", "#FFFFFF", "-font",
                                               config::font(15, true), "-anchor", "w"});
  tk::call("pack", name, "-fill", "x");
  std::string subtitle = tk::make("label", brand, {"-text", config::APP_SUBTITLE, "-bg", C.SIDEBAR, "-fg",
                                                   C.SIDEBAR_TEXT, "-font", config::font(9), "-anchor", "w"});
  tk::call("pack", subtitle, "-fill", "x", "-pady", tk::pad(px(2), 0));
  std::string publisher = tk::make(
      "label", brand,
      {"-text", std::string(config::PUBLISHER) + " 出品 · " + config::PUBLISHER_EN, "-bg", C.SIDEBAR, "-fg",
       "#5C6E88", "-font", config::font(8), "-anchor", "w"});
  tk::call("pack", publisher, "-fill", "x", "-pady", tk::pad(px(5), 0));
}

void MainWindow::build_nav() {
  nav_holder_ = tk::make("frame", sidebar_, {"-bg", C.SIDEBAR});
  tk::call("pack", nav_holder_, "-fill", "x", "-pady", tk::pad(px(12), 0));
  nav_items_.clear();
  for (const auto& item : config::NAV_ITEMS) nav_items_.emplace_back(item.key, make_nav_item(item.key, item.title));
}

void MainWindow::build_footer() {
  std::string footer = tk::make("frame", sidebar_, {"-bg", C.SIDEBAR});
  // Packed right after the navigation, ahead of the QR block: in a low
  // window the QR block gives way and the data folder stays in sight.
  tk::call("pack", footer, "-side", "bottom", "-fill", "x", "-padx", px(20), "-pady", px(16), "-after", nav_holder_);
  std::string version = tk::make(
      "label", footer,
      {"-text", std::string("版本 ") + config::APP_VERSION + " · " + config::PUBLISHER + "出品", "-bg", C.SIDEBAR,
       "-fg", "#5C6E88", "-font", config::font(8), "-anchor", "w"});
  tk::call("pack", version, "-fill", "x");
  // The data line asks for no width of its own (one character): a longer
  // folder must not widen the sidebar, or the same window would lay out
  // otherwise at each start.  It shows what fits of the folder.
  data_label_ = tk::make("label", footer,
                         {"-text", "数据：" + footer_data_text(config::DATA_DIR()), "-bg", C.SIDEBAR, "-fg", "#5C6E88",
                          "-font", config::font(8), "-anchor", "w", "-width", 1});
  tk::call("pack", data_label_, "-fill", "x");
  tk::bind(
      data_label_, "<Configure>", [this](const tk::Args& a) { fit_data_line(static_cast<int>(tk::to_int(a.at(0)))); },
      "%w");
  qr_after_ = footer;
}

void MainWindow::fit_data_line(int width) {
  if (width <= 1) return;  // not placed yet
  std::string font = tk::call(data_label_, "cget", "-font");
  int inset = 2 * static_cast<int>(tk::call_int(data_label_, "cget", "-borderwidth") +
                                   tk::call_int(data_label_, "cget", "-padx") +
                                   tk::call_int(data_label_, "cget", "-highlightthickness"));
  std::string line = footer_data_line(config::DATA_DIR(), width - inset,
                                      [&font](std::string_view t) { return tk::text_width(font, t); });
  if (tk::call(data_label_, "cget", "-text") != line) tk::call(data_label_, "configure", "-text", line);
}

void MainWindow::build_header() {
  header_ = tk::make("frame", right_pane_, {"-bg", C.CARD, "-height", px(72)});
  tk::call("grid", header_, "-row", 0, "-column", 0, "-sticky", "ew");
  tk::call("grid", "propagate", header_, 0);
  tk::call("pack", "propagate", header_, 0);

  int text_height = build_title_block();
  build_selectors();
  int tallest = measure_selectors();

  // The title block is packed first, so that it keeps the width granted to
  // it; the selectors take the rest.  Both sit at the top of the header, the
  // selectors centred on the title block.
  tk::call("pack", header_text_, "-side", "left", "-anchor", "n", "-fill", "x", "-expand", 1, "-padx", px(24));
  tk::call("pack", selectors_, "-side", "right", "-anchor", "n", "-padx", px(24), "-pady",
           tk::pad(std::max(0, (text_height - tallest) / 2), 0));
  tk::bind(header_, "<Configure>", [this](const tk::Args& a) { fit_header(static_cast<int>(tk::to_int(a.at(0)))); },
           "%w");

  std::string header_line = tk::make("frame", right_pane_, {"-bg", C.BORDER, "-height", 1});
  tk::call("grid", header_line, "-row", 0, "-column", 0, "-sticky", "sew");
}

int MainWindow::build_title_block() {
  header_text_ = tk::make("frame", header_, {"-bg", C.CARD});
  page_title_ = tk::make("label", header_text_,
                         {"-text", "", "-bg", C.CARD, "-fg", C.TEXT, "-font", config::font(17, true), "-anchor", "w"});
  tk::call("pack", page_title_, "-anchor", "w", "-fill", "x");
  page_sub_ = tk::make("label", header_text_,
                       {"-text", "", "-bg", C.CARD, "-fg", C.TEXT_3, "-font", config::font(9), "-anchor", "w"});
  tk::call("pack", page_sub_, "-anchor", "w", "-fill", "x", "-pady", tk::pad(px(2), 0));
  // The title block asks for no more width than fit_header grants it, so
  // that a long subtitle never pushes the selectors out; the texts take the
  // width the header leaves free, shortened with "…" where they must be.
  widgets::elide_label(page_title_, true);
  widgets::elide_label(page_sub_, true);
  int text_height = tk::winfo("reqheight", page_title_) + tk::winfo("reqheight", page_sub_) + px(2);
  tk::call("pack", "propagate", header_text_, 0);
  tk::bind(header_text_, "<Configure>", [this](const tk::Args& a) { fit_title(static_cast<int>(tk::to_int(a.at(0)))); },
           "%w");
  tk::call(header_text_, "configure", "-height", text_height, "-width", header_title_floor());
  return text_height;
}

void MainWindow::build_selectors() {
  selectors_ = tk::make("frame", header_, {"-bg", C.CARD});
  const std::string& selectors = selectors_;
  // A caption and a read-only choice on its text variable `var`, in grid
  // columns `column` and `column` + 1.  In a narrow header the choices give
  // way, in proportion to their widths, down to the width their longest
  // item needs (fit_choices).
  auto selector = [&](const char* caption, int width, int column, std::string& var, std::function<void()> on_pick) {
    std::string label =
        tk::make("label", selectors, {"-text", caption, "-bg", C.CARD, "-fg", C.TEXT_2, "-font", config::font(9)});
    tk::call("grid", label, "-row", 0, "-column", column, "-padx", tk::pad(0, px(8)));
    var = tk::Var(selectors).name();
    std::string box = tk::make("ttk::combobox", selectors,
                               {"-textvariable", var, "-state", "readonly", "-width", width, "-font", config::font(10)});
    tk::call("grid", box, "-row", 0, "-column", column + 1, "-sticky", "ew");
    tk::call("grid", "columnconfigure", selectors, column + 1, "-weight", width, "-minsize", header_choice_floor());
    tk::bind(box, "<<ComboboxSelected>>", [on_pick](const tk::Args&) { on_pick(); });
    return box;
  };
  term_box_ = selector("当前学期", 20, 0, term_var_, [this] { on_term_selected(); });
  hairline_ = tk::make("frame", selectors, {"-bg", C.BORDER, "-width", 1, "-height", px(18)});
  tk::call("grid", hairline_, "-row", 0, "-column", 2, "-padx", px(12));
  class_box_ = selector("当前班级", 14, 3, class_var_, [this] { on_class_selected(); });
  manage_button_ = tk::make("ttk::button", selectors,
                            {"-text", "管理班级", "-style", "Secondary.TButton", "-command",
                             tk::cmd(selectors, [this] { show_page("classes"); })});
  tk::call("grid", manage_button_, "-row", 0, "-column", 5, "-padx", tk::pad(px(8), 0));
}

int MainWindow::measure_selectors() {
  // What the selectors ask for, and the least they can do with.
  int fixed = 0, choices = 0, tallest = 0;
  captions_.clear();
  for (const auto& child : tk::children(selectors_)) {
    int w = tk::winfo("reqwidth", child);
    (child == term_box_ || child == class_box_ ? choices : fixed) += w;
    tallest = std::max(tallest, tk::winfo("reqheight", child));
    if (tk::call("winfo", "class", child) == "Label") captions_.push_back(child);
  }
  // A choice's width besides its text (the term's is 20 characters wide):
  // the field's padding, border and arrow.
  std::string choice_font = tk::call(term_box_, "cget", "-font");
  choice_chrome_ = tk::winfo("reqwidth", term_box_) - 20 * tk::text_width(choice_font, "0");
  choice_natural_ = {tk::winfo("reqwidth", term_box_), tk::winfo("reqwidth", class_box_)};
  choice_least_ = {header_choice_floor(), header_choice_floor()};
  fixed += 2 * px(8) + 2 * px(12) + px(8);  // the paddings in build_selectors
  selectors_fixed_ = fixed;
  selectors_natural_ = fixed + choices;
  captions_width_ = 0;
  for (const auto& caption : captions_) captions_width_ += tk::winfo("reqwidth", caption) + px(8);
  int wide = tk::winfo("reqwidth", manage_button_);
  tk::call(manage_button_, "configure", "-width", 0);
  button_saving_ = wide - tk::winfo("reqwidth", manage_button_);
  tk::call(manage_button_, "configure", "-width", "");
  return tallest;
}

int MainWindow::header_title_floor() { return px(96); }
int MainWindow::header_choice_floor() { return px(72); }

int MainWindow::title_min() {
  // The widest page title, whole: a page's name is never what gives way.
  if (title_min_ == 0 && !pages_.empty()) {
    std::string font = tk::call(page_title_, "cget", "-font");
    int inset = 2 * static_cast<int>(tk::call_int(page_title_, "cget", "-borderwidth") +
                                     tk::call_int(page_title_, "cget", "-padx"));
    title_min_ = header_title_floor();
    for (const auto& [key, page] : pages_)
      title_min_ = std::max(title_min_, tk::text_width(font, page->title()) + inset);
  }
  return title_min_ ? title_min_ : header_title_floor();
}

int MainWindow::lead_min(bool subtitle) {
  int& known = subtitle ? sub_lead_ : title_lead_;
  if (known == 0 && !pages_.empty()) {
    const std::string& label = subtitle ? page_sub_ : page_title_;
    std::string font = tk::call(label, "cget", "-font");
    int inset =
        2 * static_cast<int>(tk::call_int(label, "cget", "-borderwidth") + tk::call_int(label, "cget", "-padx"));
    for (const auto& [key, page] : pages_) {
      std::string text = subtitle ? page->subtitle() : page->title();
      if (text.empty()) continue;
      known = std::max(known, widgets::elided_floor(text, font) + inset);
    }
  }
  return known;
}

void MainWindow::fit_title(int width) {
  if (width <= 1) return;  // not placed yet
  bool shown = width >= lead_min(false);
  if (shown == (tk::call("winfo", "manager", page_title_) == "pack")) return;
  if (shown)
    tk::call("pack", page_title_, "-before", page_sub_, "-anchor", "w", "-fill", "x");
  else
    tk::call("pack", "forget", page_title_);
  // Alone, the subtitle stands level with the selectors.
  tk::call("pack", "configure", page_sub_, "-expand", shown ? 0 : 1);
}

void MainWindow::fit_choices() {
  if (choice_chrome_ <= 0) return;  // before the layout
  std::string font = tk::call(term_box_, "cget", "-font");
  size_t i = 0;
  for (const std::string* box : {&term_box_, &class_box_}) {
    int longest = 0;
    for (const std::string& item : tk::call_list(*box, "cget", "-values"))
      longest = std::max(longest, tk::text_width(font, item));
    choice_least_[i] = std::clamp(longest + choice_chrome_, header_choice_floor(), choice_natural_[i]);
    ++i;
  }
  fit_header(tk::winfo("width", header_));
}

void MainWindow::fit_header(int width) {
  // In a narrow header the title block gives way first, down to the width
  // of the widest page title (title_min); then the button drops the theme's
  // least width and the choices narrow, down to what their longest items
  // need; then the captions before them go (the choices name a term and a
  // class by themselves); then the gap between the title block and the
  // selectors narrows; only then does the title shorten, ending in "…",
  // and at last the title block leaves the header.  The choices and the
  // button stay whole; only a header too narrow even for them alone lets
  // the choices go down to header_choice_floor().  A title with no room for
  // a character and "…" gives its line to the subtitle (fit_title).
  if (width <= 1) return;  // not placed yet
  const int margin = px(24), tight_gap = px(8);
  int room = width - 4 * margin;
  bool compact = room - selectors_natural_ < title_min();
  int without_choices = selectors_fixed_ - (compact ? button_saving_ : 0);
  int least = without_choices + choice_least_[0] + choice_least_[1];
  bool captions = room - least >= title_min();
  if (!captions) least -= captions_width_, without_choices -= captions_width_;
  bool tight = room - least < title_min();
  if (tight) room = width - 2 * margin - 2 * tight_gap;
  // The title block stays while it shows at least a character of the
  // subtitle and "…".
  bool titled = room - least >= std::max(1, lead_min(true));
  if (!titled) {
    // No title block: the selectors have the header to themselves, and the
    // line between the term and the class keeps less space around it.
    room = width - 2 * margin;
    least -= 2 * (px(12) - px(4));
    without_choices -= 2 * (px(12) - px(4));
  }
  bool whole = room - least >= 0;
  if (!whole) least = without_choices + 2 * header_choice_floor();
  int title = std::clamp(room - least, 0, title_min());

  // The choices' grid columns (see the selector builder).
  const int columns[] = {1, 4};
  for (size_t i = 0; i < 2; ++i) {
    int minsize = whole ? choice_least_[i] : header_choice_floor();
    if (tk::call_int("grid", "columnconfigure", selectors_, columns[i], "-minsize") != minsize)
      tk::call("grid", "columnconfigure", selectors_, columns[i], "-minsize", minsize);
  }

  std::string want = compact ? "0" : "";
  if (tk::call(manage_button_, "cget", "-width") != want) tk::call(manage_button_, "configure", "-width", want);
  for (const auto& caption : captions_) {
    bool shown = tk::call("winfo", "manager", caption) == "grid";
    if (shown != captions) tk::call("grid", captions ? "configure" : "remove", caption);
  }
  if (tk::call_int(header_text_, "cget", "-width") != title) tk::call(header_text_, "configure", "-width", title);
  int gap = tight ? tight_gap : margin;
  if (gap != header_gap_ || titled != header_titled_) {
    header_gap_ = gap;
    header_titled_ = titled;
    if (titled)
      tk::call("pack", header_text_, "-before", selectors_, "-side", "left", "-anchor", "n", "-fill", "x", "-expand",
               1, "-padx", tk::pad(margin, gap));
    else
      tk::call("pack", "forget", header_text_);
    tk::call("pack", "configure", selectors_, "-padx", tk::pad(titled ? gap : margin, margin));
    tk::call("grid", "configure", hairline_, "-padx", titled ? px(12) : px(4));
  }
}

void MainWindow::build_qrcode_block() {
  std::string path = config::resource_path(std::string(config::ASSETS_DIR) + "/qrcode.png");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::string image;
  try {
    image = tk::call("image", "create", "photo", "-file", path);
  } catch (const tk::Error&) {
    return;  // not an image Tk can read: the block is left out
  }
  int factor = qr_subsample_factor(static_cast<int>(tk::call_int("image", "width", image)));
  if (factor > 1) {
    std::string scaled = tk::call("image", "create", "photo");
    tk::call(scaled, "copy", image, "-subsample", factor, factor);
    tk::call("image", "delete", image);
    image = scaled;
  }
  // A picture of two colours, as a QR code is, shows the same as a bitmap.
  tk::PhotoPixels pixels = tk::photo_pixels(image);
  if (std::optional<TwoColourPicture> picture = two_colour_picture(pixels.width, pixels.rgba)) {
    std::string bitmap = tk::call("image", "create", "bitmap", "-data", picture->xbm, "-foreground",
                                  picture->foreground, "-background", picture->background);
    tk::call("image", "delete", image);
    image = bitmap;
  }
  std::string holder = tk::make("frame", sidebar_, {"-bg", C.SIDEBAR});
  tk::call("pack", holder, "-fill", "x", "-padx", px(20), "-pady", tk::pad(px(22), 0));
  qr_holder_ = holder;
  std::string picture =
      tk::make("label", holder, {"-image", image, "-bg", C.SIDEBAR, "-bd", 0, "-highlightthickness", 0});
  tk::call("pack", picture);
  std::string caption = tk::make("label", holder,
                                 {"-text", "欢迎关注作者公众号", "-bg", C.SIDEBAR, "-fg", C.SIDEBAR_TEXT, "-font",
                                  config::font(8), "-anchor", "center"});
  tk::call("pack", caption, "-fill", "x", "-pady", tk::pad(px(6), 0));
  qr_photo_ = image;
}

void MainWindow::fit_qr_block(int sidebar_height) {
  // The block shows whole, picture and caption, or not at all: in a window
  // too low for it the packer would cut it at the footer.
  if (qr_holder_.empty() || sidebar_height <= 1) return;
  int need = tk::winfo("reqheight", qr_holder_) + px(22);
  for (const std::string& child : tk::call_list("pack", "slaves", sidebar_))
    if (child != qr_holder_) need += tk::winfo("reqheight", child) + tk::pack_padding(child, "-pady");
  bool fits = need <= sidebar_height;
  bool shown = tk::call("winfo", "manager", qr_holder_) == "pack";
  if (fits == shown) return;
  if (fits)
    tk::call("pack", qr_holder_, "-after", qr_after_, "-fill", "x", "-padx", px(20), "-pady", tk::pad(px(22), 0));
  else
    tk::call("pack", "forget", qr_holder_);
}

// ---- navigation entries -------------------------------------------------------------------

MainWindow::NavEntry MainWindow::make_nav_item(const std::string& key, const std::string& label) {
  NavEntry e;
  e.holder = tk::make("frame", nav_holder_, {"-bg", C.SIDEBAR, "-cursor", "hand2"});
  tk::call("pack", e.holder, "-fill", "x", "-padx", px(10), "-pady", px(2));
  e.bar = tk::make("frame", e.holder, {"-bg", C.SIDEBAR, "-width", px(3)});
  tk::call("pack", e.bar, "-side", "left", "-fill", "y");
  e.inner = tk::make("frame", e.holder, {"-bg", C.SIDEBAR});
  tk::call("pack", e.inner, "-side", "left", "-fill", "x", "-expand", 1, "-padx", tk::pad(px(10), px(6)), "-pady",
           px(8));
  e.canvas = tk::make("canvas", e.inner,
                      {"-width", px(18), "-height", px(18), "-bg", C.SIDEBAR, "-highlightthickness", 0});
  tk::call("pack", e.canvas, "-side", "left");
  draw_icon(e.canvas, key, C.SIDEBAR_TEXT);
  e.text = tk::make("label", e.inner, {"-text", label, "-bg", C.SIDEBAR, "-fg", C.SIDEBAR_TEXT, "-font",
                                       config::font(10), "-anchor", "w"});
  tk::call("pack", e.text, "-side", "left", "-padx", tk::pad(px(10), 0));

  for (const std::string* w : {&e.holder, &e.inner, &e.canvas, &e.text, &e.bar})
    tk::bind(*w, "<Button-1>", [this, key, holder = e.holder](const tk::Args&) {
      show_page(key);
      // The visible page may have asked first and stayed: the pointer went to
      // the question's window without a <Leave> here, so the hover is settled
      // by where the pointer is now (an active entry shows none).
      if (current_page_key_ != key) nav_hover(key, widgets::pointer_over(holder));
    });
  for (const std::string* w : {&e.holder, &e.inner, &e.text, &e.canvas}) {
    tk::bind(*w, "<Enter>", [this, key](const tk::Args&) { nav_hover(key, true); });
    tk::bind(*w, "<Leave>", [this, key](const tk::Args&) { nav_hover(key, false); });
  }
  return e;
}

void MainWindow::draw_icon(const std::string& canvas, std::string_view key, std::string_view color) {
  double s = px(18);
  int w = px(1) > 0 ? px(1) : 1;
  for (const IconShape& shape : nav_icon_shapes(key, s)) {
    switch (shape.kind) {
      case IconShape::RECT:
        tk::call(canvas, "create", "rectangle", shape.x0, shape.y0, shape.x1, shape.y1, "-outline", color, "-width",
                 w);
        break;
      case IconShape::OVAL:
        tk::call(canvas, "create", "oval", shape.x0, shape.y0, shape.x1, shape.y1, "-outline", color, "-width", w);
        break;
      case IconShape::ARC:
        tk::call(canvas, "create", "arc", shape.x0, shape.y0, shape.x1, shape.y1, "-start", 0, "-extent", 180,
                 "-style", "arc", "-outline", color, "-width", w);
        break;
      case IconShape::LINE:
        tk::call(canvas, "create", "line", shape.x0, shape.y0, shape.x1, shape.y1, "-fill", color, "-width", w);
        break;
    }
  }
}

void MainWindow::nav_hover(std::string_view key, bool entering) {
  for (auto& [k, e] : nav_items_) {
    if (k != key) continue;
    if (e.active) return;
    const char* bg = entering ? C.SIDEBAR_HOVER : C.SIDEBAR;
    for (const std::string* w : {&e.holder, &e.inner, &e.canvas, &e.text}) tk::call(*w, "configure", "-bg", bg);
    tk::call(e.text, "configure", "-fg", entering ? C.SIDEBAR_TEXT_ACTIVE : C.SIDEBAR_TEXT);
    return;
  }
}

}  // namespace velkor
