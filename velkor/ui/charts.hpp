// Charts: line, bar, grouped-bar and horizontal-bar charts on a Tk canvas.
//
// The module has two layers.  The lower one is pure: render() turns a chart
// request and a canvas size into a list of canvas items and the hover areas of
// the points and bars, measuring text through a function it is given, so it
// runs (and is tested) without a window.  The upper one, Chart, is the widget:
// a canvas that keeps the last request, applies render()'s items to itself on
// every request and every size change, scrolls a drawing wider than itself
// sideways, and shows a tooltip over the hover areas.
//
// All geometry is in device pixels; sizes written in design pixels pass
// through config::px.  A drawing that fails (a value that has no place on the
// axis, such as an infinite one or one of a range that floating point cannot
// split; a colour Tk does not know) shows "图表绘制失败" in place of the chart
// and never throws to the caller.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velkor/core/config.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor::charts {

// ---- axis and number text ---------------------------------------------------

// The smallest of 1, 2, 2.5, 5 and 10 times a power of ten that is not below
// `value`; 1.0 for a value of 0 or below.  Throws std::domain_error for +inf
// and NaN.
double _nice_num(double value);

struct Ticks {
  double start = 0;
  double end = 0;
  std::vector<double> values;  // ascending, rounded to 6 decimals, at most 60
};
// Nice axis bounds and tick values covering lo..hi with about `target` steps.
// `integer` keeps the step a whole number of at least 1.  Throws through
// _nice_num when the range is not finite.
Ticks _ticks(double lo, double hi, int target = 5, bool integer = false);

// Formats `value` with a template holding one replacement field, such as
// "{:.1f}" or "{:.0f}%".  Supported formats: empty (shortest text),
// [.N]f, [.N]g and [.N]%.  A template that cannot be applied gives the general
// format (six significant digits); one without a field is returned unchanged.
std::string _fmt_number(double value, std::string_view fmt);

// ---- requests ---------------------------------------------------------------

using Num = std::optional<double>;  // nothing: the value is missing

// One series of a line or grouped-bar chart.  A series with an empty label
// has no legend entry.
struct Series {
  std::vector<Num> values;
  std::string label;
  std::string color = config::C.PRIMARY;
};

struct EmptyChart {
  std::string message = "暂无数据";
};
struct LineChart {
  std::vector<std::string> labels;
  std::vector<Series> series;
  std::string fmt = "{:.0f}";
  bool zero_baseline = false;
  std::string y_suffix;
  bool point_labels = false;
};
struct BarChart {
  std::vector<std::string> labels;
  std::vector<Num> values;
  std::string color = config::C.PRIMARY;
  std::string fmt = "{:.0f}";
  bool emphasize_max = false;
  std::string unit;
};
struct GroupedBarChart {
  std::vector<std::string> categories;
  std::vector<Series> series;
  std::string fmt = "{:.1f}";
  std::string unit;
};
struct HBarChart {
  std::vector<std::string> labels;
  std::vector<Num> values;
  std::vector<std::string> colors;  // one per row; rows past the end are C.PRIMARY
  std::string fmt = "{:.1f}";
  std::string unit;
};
using Request = std::variant<EmptyChart, LineChart, BarChart, GroupedBarChart, HBarChart>;

// ---- drawing list -----------------------------------------------------------

struct Font {
  int size = 9;
  bool bold = false;
  bool operator==(const Font&) const = default;
};

// One canvas item.  Options left empty are not given to Tk, which then uses
// its defaults.
struct Item {
  enum class Type { line, text, rectangle, oval };
  Type type = Type::line;
  std::vector<double> coords;
  std::optional<std::string> fill;
  std::optional<std::string> outline;
  std::optional<double> width;
  std::optional<std::string> capstyle;  // lines
  bool smooth_off = false;              // lines: -smooth 0
  std::string text;                     // texts
  std::optional<std::string> anchor;    // texts
  std::optional<double> angle;          // texts
  std::optional<Font> font;             // texts
  std::optional<std::string> tag;
};

// A hover area in canvas pixels, all four edges inside, and its tooltip text.
struct Hotspot {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string text;
  bool contains(double x, double y) const { return x1 <= x && x <= x2 && y1 <= y && y <= y2; }
};

// What a chart that scrolls sideways tags: the items that stay in sight while
// the rest scrolls (the value axis and the legend), among them the band
// behind the value axis that hides what scrolls under it, and the texts that
// scroll (names and values), which show whole or not at all: the end of
// "69.0" cut by the band would read as another number.
inline constexpr const char* FIXED_TAG = "fixed";
inline constexpr const char* BAND_TAG = "band";
inline constexpr const char* WHOLE_TAG = "whole";

struct Drawing {
  std::vector<Item> items;
  std::vector<Hotspot> hotspots;
  // Nonzero when the drawing is wider than the canvas: a bar or grouped bar
  // chart keeps a width per category in which its name reads and its value
  // texts stand apart; its margins give way to it first, and beyond that it
  // scrolls.  The items are then laid out
  // for the view at the left end; those tagged FIXED_TAG must move with the
  // view, the BAND_TAG item (from x 0 to `band`, the full height) shows only
  // once the view has left the left end, and a WHOLE_TAG text that the band
  // or the canvas's right edge would cut must not show.
  double scroll_width = 0;
  double band = 0;
  // While it scrolls: the width of one category's slot, the step the view
  // moves by and snaps to, so that the view shows whole slots; 0 when the
  // view is too narrow for one.
  double scroll_step = 0;
};

// Text measurement in whole pixels, as Tk's `font measure` and `font metrics
// -linespace` give it.  A text measured by `width` holds no line break.
struct Measure {
  std::function<int(const std::string& text, const Font& font)> width;
  std::function<int(const Font& font)> linespace;
};

// The drawing of `request` on a canvas of `width` x `height` pixels.  Nothing
// when either is 20 or less.  A drawing that fails gives the failure picture
// with no hover areas.  A drawing that scrolls keeps `scrollbar` pixels free at
// the bottom for the scrollbar.
Drawing render(const Request& request, int width, int height, const Measure& measure, int scrollbar = 0);

// The empty-state picture: a ring with a stroke and the message under it.
Drawing empty_picture(int width, int height, const std::string& message);

// The first hover area that contains (x, y), or nothing.
const Hotspot* hit(const std::vector<Hotspot>& hotspots, double x, double y);

// The tooltip for `text` shown for the pointer at (x, y) on a canvas
// `canvas_width` wide: the box and the text item, both tagged "tip".
std::vector<Item> tooltip(int x, int y, const std::string& text, int canvas_width, const Measure& measure);

// ---- the widget -------------------------------------------------------------

// The chart widget: a canvas that shows the last request it was given.
// Create it with Chart::create; the canvas owns the object, which lives until
// the canvas is destroyed.  The caller places the canvas (path()).
class Chart {
 public:
  // A canvas under `master`, px(height) high, on `bg` (C.CARD when empty),
  // without border or highlight ring; `options` go to the canvas unchanged.
  static Chart* create(const std::string& master, int height = 260, const std::string& bg = "",
                       const std::vector<std::string>& options = {});

  const std::string& path() const { return path_; }

  void empty(const std::string& message = "暂无数据");
  void line(std::vector<std::string> labels, std::vector<Series> series, std::string fmt = "{:.0f}",
            bool zero_baseline = false, std::string y_suffix = "", bool point_labels = false);
  void bars(std::vector<std::string> labels, std::vector<Num> values, std::string color = config::C.PRIMARY,
            std::string fmt = "{:.0f}", bool emphasize_max = false, std::string unit = "");
  void grouped_bars(std::vector<std::string> categories, std::vector<Series> series, std::string fmt = "{:.1f}",
                    std::string unit = "");
  void hbars(std::vector<std::string> labels, std::vector<Num> values, std::vector<std::string> colors = {},
             std::string fmt = "{:.1f}", std::string unit = "");
  // Shows any request (the five calls above are shorthands).
  void show(Request request);

  const Request& request() const { return request_; }
  // Hover areas in canvas coordinates: a chart scrolled sideways by
  // view_x() pixels has the area under the pointer at (x + view_x(), y).
  const std::vector<Hotspot>& hotspots() const { return hotspots_; }
  const std::string& tip_text() const { return tip_text_; }
  const std::vector<std::string>& tip_items() const { return tip_; }

  // Draws the request again at the canvas's current size, keeping the place
  // of a chart scrolled sideways.
  void redraw();

  // Sideways scrolling, for a drawing wider than the canvas (render() says
  // when): the scrollbar under the chart, Shift with the mouse wheel, or these.
  bool scrolls() const { return scroll_width_ > 0; }
  double view_x() const { return view_x_; }
  // The horizontal scrollbar, made the first time the chart scrolls; empty
  // until then.  It lies over the bottom of the canvas, where the drawing
  // keeps room for it, and shows only while the chart scrolls.
  const std::string& scrollbar() const { return scrollbar_; }
  // Arguments of Tk's `xview` ("moveto 0.5", "scroll 3 units").
  void xview(const std::vector<std::string>& args);

  // Measures text with Tk's fonts on the display of `window`.
  static Measure tk_measure(const std::string& window);

  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;

 private:
  Chart(std::string path, std::string bg) : path_(std::move(path)), bg_(std::move(bg)) {}
  void on_motion(int x, int y);
  bool on_shift_wheel(int delta);
  void clear_tip();
  void draw_tip(int x, int y, const std::string& text);
  void apply(const std::vector<Item>& items, std::vector<std::string>* ids = nullptr);
  void show_scrollbar(bool show);
  void follow_view();
  void hide_cut_texts();
  const tk::Obj& word(const std::string& text);

  std::string path_;
  std::string bg_;
  Request request_ = EmptyChart{};
  std::vector<Hotspot> hotspots_;
  std::vector<std::string> tip_;
  std::string tip_text_;
  std::string scrollbar_;
  int scrollbar_height_ = 0;
  double scroll_width_ = 0;  // the drawing's width while it scrolls, else 0
  double band_ = 0;          // the value axis's band at the left of the view
  double view_x_ = 0;        // canvas x at the window's left edge; the fixed items stand there
  bool new_request_ = true;  // the next drawing starts at the left end
  // Text widths already measured: a resize draws the same texts again.
  std::unordered_map<std::string, int> widths_;
  // The words that come back item after item (the command, options, colours,
  // fonts), made once: Tk keeps what it parsed of a word inside it.
  std::unordered_map<std::string, tk::Obj> words_;
};

}  // namespace velkor::charts
