// The pure half of the charts: axis numbers, number text and the drawing
// lists.  Nothing here touches Tk; text is measured through the Measure given.
#include "velkor/ui/charts.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "velkor/core/text.hpp"

namespace velkor::charts {

using config::C;
using config::px;

// ---- axis and number text ---------------------------------------------------

double _nice_num(double value) {
  if (value <= 0) return 1.0;
  if (!std::isfinite(value)) throw std::domain_error("no nice number for a value that is not finite");
  double exponent = std::floor(std::log10(value));
  double power = std::pow(10.0, exponent);
  double fraction = value / power;
  double nice;
  if (fraction <= 1) nice = 1;
  else if (fraction <= 2) nice = 2;
  else if (fraction <= 2.5) nice = 2.5;
  else if (fraction <= 5) nice = 5;
  else nice = 10;
  return nice * power;
}

Ticks _ticks(double lo, double hi, int target, bool integer) {
  if (hi - lo < 1e-9) hi = lo + 1;
  double step = _nice_num((hi - lo) / std::max(1, target));
  if (integer) step = std::max(1.0, std::ceil(step));
  Ticks t;
  t.start = std::floor(lo / step) * step;
  t.end = std::ceil(hi / step) * step;
  // Repeated addition, as the axis has always been stepped; the tolerance lets
  // a last tick that overshoots `end` by a rounding error through.  The guard
  // also ends ranges so large that adding the step no longer moves `current`.
  double current = t.start;
  for (int guard = 0; current <= t.end + step * 1e-6 && guard < 60; ++guard) {
    t.values.push_back(text::round_to(current, 6));
    current += step;
  }
  return t;
}

namespace {

// Applies a format of the supported subset; nothing when it
// cannot be applied.
std::optional<std::string> apply_spec(double value, std::string_view spec) {
  if (spec.empty()) return text::shortest(value);
  int precision = -1;
  size_t i = 0;
  if (spec[i] == '.') {
    ++i;
    size_t digits = 0;
    precision = 0;
    while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') {
      precision = precision * 10 + (spec[i] - '0');
      ++i;
      if (++digits > 3) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
  }
  if (i + 1 != spec.size()) return std::nullopt;
  switch (spec[i]) {
    case 'f': return text::fixed(value, precision < 0 ? 6 : precision);
    case '%': return text::fixed(value * 100, precision < 0 ? 6 : precision) + "%";
    case 'g': return text::format_g(value, precision < 0 ? 6 : std::max(1, precision));
    default: return std::nullopt;
  }
}

// The template step of _fmt_number: literal text, "{{" and "}}", and fields
// "{}", "{0}" or with ":spec"; nothing on any fault.
std::optional<std::string> apply_template(double value, std::string_view fmt) {
  std::string out;
  bool automatic = false, manual = false;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '}') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      return std::nullopt;  // a single '}'
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    size_t close = fmt.find('}', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view field = fmt.substr(i + 1, close - i - 1);
    if (field.find('{') != std::string_view::npos) return std::nullopt;  // nested fields
    size_t colon = field.find(':');
    std::string_view name = field.substr(0, colon);
    std::string_view spec = colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1);
    // There is one value: the first automatic field or index 0, any number of
    // times by index.
    if (name.empty()) {
      if (automatic || manual) return std::nullopt;
      automatic = true;
    } else if (name == "0") {
      if (automatic) return std::nullopt;
      manual = true;
    } else {
      return std::nullopt;
    }
    auto part = apply_spec(value, spec);
    if (!part) return std::nullopt;
    out += *part;
    i = close;
  }
  return out;
}

}  // namespace

std::string _fmt_number(double value, std::string_view fmt) {
  if (auto s = apply_template(value, fmt)) return *s;
  return text::format_g(value, 6);
}

// ---- drawing ----------------------------------------------------------------

namespace {

const char* const NO_SCORES = "暂无成绩数据";
const char* const FAILED = "图表绘制失败";
const char* const WHITE = "#FFFFFF";
const char* const TIP_BG = "#111C2E";

// The slant of category labels that do not fit their slots, in degrees.
constexpr double SLANT = 28;
// The font of the names, the value axis's labels and the legend.
constexpr Font LABEL_FONT{9, false};

// Every coordinate goes through here: Tk refuses NaN, and an infinite one
// would put the item nowhere, so either makes the drawing fail.
double finite(double v) {
  if (!std::isfinite(v)) throw std::domain_error("a chart coordinate is not finite");
  return v;
}

std::vector<double> coords(std::initializer_list<double> vs) {
  std::vector<double> out;
  out.reserve(vs.size());
  for (double v : vs) out.push_back(finite(v));
  return out;
}

struct Canvas {
  Drawing& d;

  void line(double x1, double y1, double x2, double y2, const std::string& fill) {
    Item it;
    it.type = Item::Type::line;
    it.coords = coords({x1, y1, x2, y2});
    it.fill = fill;
    d.items.push_back(std::move(it));
  }
  Item& text(double x, double y, const std::string& s, const std::string& fill, Font font) {
    Item it;
    it.type = Item::Type::text;
    it.coords = coords({x, y});
    it.text = s;
    it.fill = fill;
    it.font = font;
    d.items.push_back(std::move(it));
    return d.items.back();
  }
  Item& rect(double x1, double y1, double x2, double y2, const std::string& fill) {
    Item it;
    it.type = Item::Type::rectangle;
    it.coords = coords({x1, y1, x2, y2});
    it.fill = fill;
    it.outline = "";
    d.items.push_back(std::move(it));
    return d.items.back();
  }
  Item& oval(double x1, double y1, double x2, double y2) {
    Item it;
    it.type = Item::Type::oval;
    it.coords = coords({x1, y1, x2, y2});
    d.items.push_back(std::move(it));
    return d.items.back();
  }
  void hotspot(double x1, double y1, double x2, double y2, std::string tip) {
    d.hotspots.push_back({finite(x1), finite(y1), finite(x2), finite(y2), std::move(tip)});
  }
};

std::string cut(const std::string& s, size_t keep_whole) {
  if (text::length(s) <= keep_whole) return s;
  return text::first_chars(s, keep_whole - 1) + "…";
}

// The widest of `texts` in `font` (the labels' font unless told), 0 for none;
// empty texts are not measured.
int widest(const std::vector<std::string>& texts, const Measure& m, Font font = Font{9, false}) {
  int w = 0;
  for (const auto& t : texts)
    if (!t.empty()) w = std::max(w, m.width(t, font));
  return w;
}

std::vector<double> counted(const std::vector<Num>& values) {
  std::vector<double> out;
  for (const auto& v : values)
    if (v) out.push_back(*v);
  return out;
}

bool all_whole(const std::vector<double>& nums) {
  for (double v : nums)
    if (v != std::floor(v)) return false;
  return true;
}

// Maps a value to a y coordinate over the axis lo..hi.
struct YAxis {
  double top, plot_h, lo, hi;
  YAxis(double top_, double plot_h_, double lo_, double hi_) : top(top_), plot_h(plot_h_), lo(lo_), hi(hi_) {
    // A range that floating point cannot split would divide by zero.
    if (!(hi > lo)) throw std::domain_error("the value axis has no extent");
  }
  double operator()(double v) const { return top + plot_h - (v - lo) / (hi - lo) * plot_h; }
};

// One legend row; it ends at the first item that would run past max_width.
void draw_legend(Canvas& cv, const std::vector<std::pair<std::string, std::string>>& items, double x, double y,
                 double max_width, const Measure& m) {
  if (items.empty()) return;
  double cx = x;
  for (const auto& [label, color] : items) {
    double need = px(22) + m.width(label, Font{9, false}) + px(14);
    if (cx + need > x + max_width && cx > x) break;
    Item ln;
    ln.coords = coords({cx, y + px(6), cx + px(12), y + px(6)});
    ln.fill = color;
    ln.width = px(2);
    cv.d.items.push_back(std::move(ln));
    Item& dot = cv.oval(cx + px(3), y + px(2), cx + px(9), y + px(8));
    dot.fill = WHITE;
    dot.outline = color;
    cv.text(cx + px(17), y + px(6), label, C.TEXT_2, Font{9, false}).anchor = "w";
    cx += need;
  }
}

std::vector<std::pair<std::string, std::string>> legend_items(const std::vector<Series>& series) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& s : series)
    if (!s.label.empty()) items.emplace_back(s.label, s.color);
  return items;
}

void draw_empty(Drawing& d, double width, double height, const std::string& message) {
  Canvas cv{d};
  double cx = width / 2, cy = height / 2;
  double r = px(22);
  Item& ring = cv.oval(cx - r, cy - r - px(12), cx + r, cy + r - px(12));
  ring.outline = C.CHART_AXIS;
  ring.width = std::max(1, px(1));
  cv.line(cx - px(9), cy - px(20), cx + px(9), cy - px(2), C.CHART_AXIS);
  cv.text(cx, cy + px(26), message, C.TEXT_3, Font{10, false});
}

// The value labels of the grid lines, at the left of the plot.
template <class Label>
void draw_tick_labels(Canvas& cv, const Ticks& t, const YAxis& y_of, double left, Label label,
                      std::optional<std::string> tag = std::nullopt) {
  for (double v : t.values) {
    Item& it = cv.text(left - px(8), y_of(v), label(v), C.TEXT_3, Font{9, false});
    it.anchor = "e";
    it.tag = tag;
  }
}

// Grid lines with their labels at the left of the plot; `with_labels` false
// leaves the labels to a later draw_tick_labels.
template <class Label>
void draw_grid(Canvas& cv, const Ticks& t, const YAxis& y_of, double left, double plot_w, Label label,
               bool with_labels = true) {
  for (double v : t.values) cv.line(left, y_of(v), left + plot_w, y_of(v), C.CHART_GRID);
  if (with_labels) draw_tick_labels(cv, t, y_of, left, label);
}

// A text's box on the canvas.
struct Box {
  double x1, y1, x2, y2;
  bool overlaps(const Box& o) const { return x1 < o.x2 && o.x1 < x2 && y1 < o.y2 && o.y1 < y2; }
};

// What a series of a line chart draws: its markers and the segments
// between them, in canvas pixels.
struct Trace {
  std::vector<std::pair<double, double>> points;
  std::vector<Box> segments;  // from (x1, y1) to (x2, y2)
};

// Whether a line `thickness` wide from (x1, y1) to (x2, y2) crosses box `b`:
// the segment, clipped to the box grown by half the thickness, keeps a
// part.
bool crosses(const Box& seg, const Box& b, double thickness) {
  double grow = thickness / 2;
  double lo = 0, hi = 1;
  double dx = seg.x2 - seg.x1, dy = seg.y2 - seg.y1;
  auto clip = [&](double d, double from, double to) {
    // Keeps the part of the segment where from <= start + t * d <= to.
    if (std::fabs(d) < 1e-12) return from <= 0 && 0 <= to;
    double t1 = from / d, t2 = to / d;
    if (t1 > t2) std::swap(t1, t2);
    lo = std::max(lo, t1);
    hi = std::min(hi, t2);
    return lo < hi;
  };
  return clip(dx, b.x1 - grow - seg.x1, b.x2 + grow - seg.x1) && clip(dy, b.y1 - grow - seg.y1, b.y2 + grow - seg.y1);
}

// Whether a marker of radius `r` centred on (x, y) touches box `b`.
bool touches(double x, double y, double r, const Box& b) {
  double nx = std::clamp(x, b.x1, b.x2), ny = std::clamp(y, b.y1, b.y2);
  return (nx - x) * (nx - x) + (ny - y) * (ny - y) < r * r;
}

// The value texts over the points of a line chart, written whole and apart.
// A text equal to one already written for a point at the same place (the
// average, highest and lowest of a batch alike, say) is not written again:
// the one text stands for all of them, in the text colour rather than one
// series' colour.  A text that would overlap another, cover the marker or
// the line of another series, or reach into the legend above the plot or
// below the axis, goes below its point, or a line further up or down, and
// is left out when no place is free (the tooltip still gives it).
class PointTexts {
 public:
  PointTexts(Canvas& cv, const Measure& m, double ceiling, double floor, const std::vector<Trace>& traces)
      : cv_(cv), m_(m), ceiling_(ceiling), floor_(floor), traces_(traces) {}

  void write(size_t series, double x, double y, const std::string& text, const std::string& color) {
    double w = m_.width(text, FONT), h = m_.linespace(FONT);
    for (auto& p : written_) {
      if (p.text == text && std::fabs(p.x - x) < 1 && std::fabs(p.y - y) < h) {
        cv_.d.items[p.item].fill = C.TEXT_2;
        return;
      }
    }
    // Above the point, below it, then a line further out each way.
    std::vector<double> offsets{-static_cast<double>(px(12)), static_cast<double>(px(12))};
    for (size_t k = 1; k < traces_.size(); ++k) {
      offsets.push_back(-px(12) - static_cast<double>(k) * h);
      offsets.push_back(px(12) + static_cast<double>(k) * h);
    }
    for (double dy : offsets) {
      Box b{x - w / 2, y + dy - h / 2, x + w / 2, y + dy + h / 2};
      if (b.y1 < ceiling_ || b.y2 > floor_) continue;
      bool free = std::none_of(written_.begin(), written_.end(), [&](const Written& p) { return p.box.overlaps(b); });
      if (!free || covers_other(series, b)) continue;
      cv_.text(x, y + dy, text, color, FONT);
      written_.push_back({b, text, x, y, cv_.d.items.size() - 1});
      return;
    }
  }

 private:
  // Whether the figures of a text in box `b` would lie on a marker or a
  // line of a series other than `series`.  Figures fill the middle of their
  // line: the fifth of its height above them and the one below (room for
  // accents and descenders) may touch, as they touch the text's own marker.
  bool covers_other(size_t series, const Box& b) const {
    double inset = (b.y2 - b.y1) / 5;
    Box ink{b.x1, b.y1 + inset, b.x2, b.y2 - inset};
    double marker = px(4) + px(2) / 2.0;  // the ring and half its outline
    for (size_t s = 0; s < traces_.size(); ++s) {
      if (s == series) continue;
      for (const auto& [mx, my] : traces_[s].points)
        if (touches(mx, my, marker, ink)) return true;
      for (const Box& seg : traces_[s].segments)
        if (crosses(seg, ink, px(2))) return true;
    }
    return false;
  }

  static constexpr Font FONT{9, true};
  struct Written {
    Box box;
    std::string text;
    double x, y;  // the point's
    size_t item;
  };
  Canvas& cv_;
  const Measure& m_;
  double ceiling_, floor_;
  const std::vector<Trace>& traces_;
  std::vector<Written> written_;
};

// Where the plot of a chart lies: margins, size and the slot of each
// category.
struct Plot {
  double left, right, top, bottom;
  double plot_w = 0, plot_h = 0, slot = 0;
  bool scrolls = false;

  Plot(double left_, double right_, double top_, double bottom_)
      : left(left_), right(right_), top(top_), bottom(bottom_) {}
  void fit(double width, double height) {
    plot_w = width - left - right;
    plot_h = height - top - bottom;
  }
  // Fits the plot and divides its width into `n` slots.
  void fit(double width, double height, size_t n) {
    fit(width, height);
    slot = plot_w / static_cast<double>(n);
  }
  double base() const { return top + plot_h; }
  double centre(size_t i) const { return left + slot * (static_cast<double>(i) + 0.5); }
  // What the texts that scroll carry: they show whole or not at all.
  std::optional<std::string> whole() const { return scrolls ? std::optional<std::string>(WHOLE_TAG) : std::nullopt; }
};

// ---- category names ---------------------------------------------------------
//
// Names under the base line stand level, centred on their slots, when the
// widest fits its slot; otherwise all of them slant SLANT degrees, each
// turned about its top right corner, which stands px(2) right of its slot's
// centre and px(10) below the base line.  A slanted name thus reaches left
// of its slot by its width along the slant, and down by that and its line's
// height; the margins keep that room, so that the first and the deepest
// name stay inside the canvas.

// Slanted names show at most this many characters, "…" included.
constexpr size_t SLANTED_KEEP = 12;

double slant_radians() { return SLANT * std::acos(-1.0) / 180; }

// How far left of its slot's centre a slanted name reaches.
double slanted_reach(const std::string& name, const Measure& m) {
  if (name.empty()) return 0;
  return m.width(cut(name, SLANTED_KEEP), LABEL_FONT) * std::cos(slant_radians()) - px(2);
}

// The left margin of `p`, widened where the first of its slanted `names`
// needs it to keep a pixel inside the canvas: with n slots, that is where
// left + (width - right - left) / (2n) >= reach + 1.
double left_for_first_name(const Plot& p, const std::vector<std::string>& names, double width, const Measure& m) {
  if (names.empty()) return p.left;
  double half = 1.0 / (2.0 * static_cast<double>(names.size()));
  double need = (slanted_reach(names.front(), m) + 1 - (width - p.right) * half) / (1 - half);
  return std::max(p.left, std::ceil(need));
}

// The narrowest slot at which slanted names stand apart: they are parallel
// lines of text slot * sin(SLANT) apart, which must be their line height.
double slanted_slot(const Measure& m) { return m.linespace(LABEL_FONT) / std::sin(slant_radians()); }

// How far below the base line the category names reach, as category_label
// draws them.
double names_depth(const std::vector<std::string>& names, bool slanted, const Measure& m) {
  double line = m.linespace(LABEL_FONT);
  if (!slanted) return px(12) + line;
  int widest_shown = 0;
  for (const auto& name : names) widest_shown = std::max(widest_shown, m.width(cut(name, SLANTED_KEEP), LABEL_FONT));
  // The lowest corner of the box turned about its top right corner.
  double a = slant_radians();
  return px(10) + widest_shown * std::sin(a) + line * std::cos(a);
}

// The bottom margin that holds slanted names whole: at least `least`, and
// the names' depth with px(2) to spare.
double slanted_bottom(const std::vector<std::string>& names, double least, const Measure& m) {
  return std::max(least, std::ceil(names_depth(names, true, m)) + px(2));
}

// A category's name under the base line, centred on `cx` and `drop` below it
// (at most `keep` characters), or slanted when the names do not fit their
// slots.
void category_label(Canvas& cv, double cx, double base, const std::string& name, bool rotated,
                    const std::optional<std::string>& tag, size_t keep = SLANTED_KEEP, int drop = px(12)) {
  Item* it;
  if (rotated) {
    it = &cv.text(cx + px(2), base + px(10), cut(name, SLANTED_KEEP), C.TEXT_2, LABEL_FONT);
    it->anchor = "ne";
    it->angle = SLANT;
  } else {
    it = &cv.text(cx, base + drop, cut(name, keep), C.TEXT_2, LABEL_FONT);
    it->anchor = "n";
  }
  it->tag = tag;
}

// ---- line chart ---------------------------------------------------------------

// Where a line chart lies.  Its slanted names keep their room: the left
// margin widens for the first one and the bottom one for the deepest; and
// where the slots are too narrow for slanted names to stand apart, only
// every `name_step`th is written (each point's tooltip still names it).
struct LineLayout {
  Plot p{0, 0, 0, 0};
  size_t n = 1;
  bool rotated = false;
  size_t name_step = 1;
  // With one category, or none, every point stands on the middle line.
  double x_of(size_t i) const { return n == 1 ? p.left + p.plot_w / 2 : p.centre(i); }
};

// The layout of `r` on a canvas of `width` x `height`; nothing when the plot
// would be too small to draw.
std::optional<LineLayout> line_layout(double width, double height, const LineChart& r, bool labelled,
                                      const Measure& m) {
  LineLayout l;
  l.p = Plot(px(54), px(22), labelled ? px(38) : px(18), px(38));
  l.n = std::max<size_t>(1, r.labels.size());
  l.p.fit(width, height, l.n);
  l.rotated = widest(r.labels, m) > l.p.slot - px(6) && l.n > 1;
  if (l.rotated) {
    l.p.bottom = slanted_bottom(r.labels, px(62), m);
    l.p.left = left_for_first_name(l.p, r.labels, width, m);
    l.p.fit(width, height, l.n);
    if (l.p.slot > 0) l.name_step = static_cast<size_t>(std::max(1.0, std::ceil(slanted_slot(m) / l.p.slot)));
  }
  if (l.p.plot_w < 20 || l.p.plot_h < 20) return std::nullopt;
  return l;
}

// The value axis of a line chart over `nums`: the values' range with some
// room above and below, or from 0 up with `zero_baseline`.  Its labels stand
// a line apart: a plot too low for five steps (its names, slanted, take room
// from it) takes fewer.
Ticks line_ticks(const std::vector<double>& nums, bool zero_baseline, double plot_h, const Measure& m) {
  double lo = *std::min_element(nums.begin(), nums.end());
  double hi = *std::max_element(nums.begin(), nums.end());
  if (zero_baseline) {
    lo = std::min(0.0, lo);
  } else {
    bool never_negative = lo >= 0;
    double span = hi - lo;
    double pad = span > 1e-6 ? span * 0.18 : std::max(2.0, std::fabs(hi) * 0.1);
    lo -= pad;
    hi += pad;
    // Scores are never negative: an axis tick below zero would only puzzle.
    if (never_negative) lo = std::max(lo, 0.0);
  }
  Ticks t = _ticks(lo, hi, 5);
  double line = m.linespace(LABEL_FONT);
  for (int target = 4; target >= 1 && static_cast<double>(t.values.size() - 1) * line > plot_h; --target)
    t = _ticks(lo, hi, target);
  return t;
}

// The grid with its value labels, both axes and the category names.
void draw_line_frame(Canvas& cv, const LineLayout& l, const Ticks& t, const YAxis& y_of, const LineChart& r) {
  const Plot& p = l.p;
  draw_grid(cv, t, y_of, p.left, p.plot_w, [&](double v) {
    bool whole = std::fabs(v - std::nearbyint(v)) < 1e-9;
    return _fmt_number(v, whole ? "{:.0f}" : "{:.1f}") + r.y_suffix;
  });
  cv.line(p.left, p.top, p.left, p.base(), C.CHART_AXIS);
  cv.line(p.left, p.base(), p.left + p.plot_w, p.base(), C.CHART_AXIS);
  // Level names keep 14 characters here, px(14) below the base line.
  for (size_t i = 0; i < r.labels.size(); i += l.name_step)
    category_label(cv, l.x_of(i), p.base(), r.labels[i], l.rotated, std::nullopt, 14, px(14));
}

// Where every series' markers and segments stand: a point text keeps clear
// of those of the other series, drawn before it or after.
std::vector<Trace> line_traces(const LineLayout& l, const YAxis& y_of, const std::vector<Series>& series) {
  std::vector<Trace> traces(series.size());
  for (size_t si = 0; si < series.size(); ++si) {
    std::optional<std::pair<double, double>> prev;
    for (size_t i = 0; i < series[si].values.size(); ++i) {
      const Num& v = series[si].values[i];
      if (!v) {
        prev.reset();
        continue;
      }
      std::pair<double, double> point{l.x_of(i), y_of(*v)};
      if (prev) traces[si].segments.push_back({prev->first, prev->second, point.first, point.second});
      traces[si].points.push_back(point);
      prev = point;
    }
  }
  return traces;
}

// One series: its segments, then on each point its marker, its value text
// when asked for, and its hover area.
void draw_series(Canvas& cv, const LineChart& r, size_t si, const LineLayout& l, const YAxis& y_of,
                 const Trace& trace, PointTexts& point_texts) {
  const Series& s = r.series[si];
  for (const Box& seg : trace.segments) {
    Item it;
    it.coords = coords({seg.x1, seg.y1, seg.x2, seg.y2});
    it.fill = s.color;
    it.width = px(2);
    it.smooth_off = true;
    it.capstyle = "round";
    cv.d.items.push_back(std::move(it));
  }
  for (size_t i = 0; i < s.values.size(); ++i) {
    if (!s.values[i]) continue;
    double v = *s.values[i];
    double x = l.x_of(i), y = y_of(v);
    Item& dot = cv.oval(x - px(4), y - px(4), x + px(4), y + px(4));
    dot.fill = WHITE;
    dot.outline = s.color;
    dot.width = px(2);
    std::string value = _fmt_number(v, r.fmt);
    if (r.point_labels) point_texts.write(si, x, y, value, s.color);
    std::string label = i < r.labels.size() ? r.labels[i] : std::string();
    cv.hotspot(x - px(8), y - px(8), x + px(8), y + px(8), label + " · " + s.label + "\n" + value + r.y_suffix);
  }
}

void draw_line(Drawing& d, double width, double height, const LineChart& r, const Measure& m) {
  std::vector<double> nums;
  bool labelled = false;
  for (const auto& s : r.series) {
    for (double v : counted(s.values)) nums.push_back(v);
    if (!s.label.empty()) labelled = true;
  }
  if (nums.empty()) return draw_empty(d, width, height, NO_SCORES);
  std::optional<LineLayout> l = line_layout(width, height, r, labelled, m);
  if (!l) return;
  Canvas cv{d};
  const Plot& p = l->p;
  Ticks t = line_ticks(nums, r.zero_baseline, p.plot_h, m);
  YAxis y_of(p.top, p.plot_h, t.start, t.end);
  draw_line_frame(cv, *l, t, y_of, r);

  std::vector<Trace> traces = line_traces(*l, y_of, r.series);
  // The legend's row, above the plot, takes no point text.
  double ceiling = labelled ? px(10) + px(6) + m.linespace(LABEL_FONT) / 2.0 : 0.0;
  PointTexts point_texts(cv, m, ceiling, p.base(), traces);
  for (size_t si = 0; si < r.series.size(); ++si) draw_series(cv, r, si, *l, y_of, traces[si], point_texts);

  // The legend keeps its place and width when the left margin widens for
  // the first name, so that it loses no entry to it.
  double legend_x = px(54);
  draw_legend(cv, legend_items(r.series), legend_x, px(10), p.left + p.plot_w - legend_x, m);
}

// The value axis of a bar chart over `nums`: from 0 to a little above the
// highest, in whole numbers when every value is whole.
struct BarAxis {
  bool integer;
  Ticks ticks;
  YAxis y_of;
  BarAxis(const std::vector<double>& nums, double top, double plot_h)
      : integer(all_whole(nums)), ticks(_ticks(0, peak_of(nums) > 0 ? peak_of(nums) * 1.12 : 1, 5, integer)),
        y_of(top, plot_h, ticks.start, ticks.end) {}
  std::string label(double v) const { return integer ? text::fixed(v, 0) : text::format_g(v, 6); }
  static double peak_of(const std::vector<double>& nums) { return *std::max_element(nums.begin(), nums.end()); }
};

// Draws the grid, with its labels unless they come later (a chart that
// scrolls draws them last, over what scrolls under them), and the base line.
void draw_bar_axis(Canvas& cv, const BarAxis& axis, double left, double plot_w, bool with_labels = true) {
  draw_grid(cv, axis.ticks, axis.y_of, left, plot_w, [&](double v) { return axis.label(v); }, with_labels);
  double base = axis.y_of.top + axis.y_of.plot_h;
  cv.line(left, base, left + plot_w, base, C.CHART_AXIS);
}

// The value axis of a chart that scrolls: it stays in sight on a band of the
// background that hides the bars and texts scrolling under it.
void draw_fixed_axis(Canvas& cv, const BarAxis& axis, double left, double height) {
  Item& band = cv.rect(0, 0, left, height, C.CARD);
  band.tag = std::string(FIXED_TAG) + " " + BAND_TAG;
  draw_tick_labels(cv, axis.ticks, axis.y_of, left, [&](double v) { return axis.label(v); }, FIXED_TAG);
}

// The width a value text takes on the canvas: Tk keeps a pixel on either
// side of a text item's measured width (its box says so), so two texts
// whose centres stand this far apart keep their boxes apart.
double drawn_width(int measured) { return measured + 2; }

// The room two value texts side by side keep between them where the width
// allows: a chart narrows it to what the texts take before it scrolls.
int value_gap() { return px(6); }

// The least room between two groups of bars, so that each reads as one:
// with the clearance every bar keeps in its share, the bars of neighbouring
// groups then stand about twice as far apart as those within a group.
int group_gap() { return px(4); }

// A slot of `need` for a category's bars and value texts, widened so that
// its name reads, level within the slot or slanted clear of the next.
double readable_slot(int widest_name, double need, const Measure& m) {
  double level = widest_name + px(6);
  return std::ceil(std::max(need, std::min(level, slanted_slot(m))));
}

// The slots of a bar chart's categories: the narrowest at which every value
// text is written whole and apart and every name reads, below which the
// chart scrolls, and the wider one it keeps once it scrolls, where the
// value texts keep their room between them.
struct Slots {
  double least, scrolled;
};

// The room the value axis's labels take left of a bar chart's plot.
double axis_room(const Ticks& ticks, const std::function<std::string(double)>& label, const Measure& m) {
  int axis = 0;
  for (double v : ticks.values) axis = std::max(axis, m.width(label(v), Font{9, false}));
  return axis + px(8) + px(4);
}

// The least left margin of a bar chart whose slots are `slot` wide: room for
// the value axis's labels and, when the names are slanted at that slot, for
// the first name, which reaches left of its slot (the less, the wider it).
double least_left(double axis, const std::vector<std::string>& names, double slot, const Measure& m) {
  double need = axis;
  if (names.size() > 1 && widest(names, m) > slot - px(6))
    need = std::max(need, slanted_reach(names.front(), m) - slot / 2 + 1);
  return std::ceil(need);
}

// Lays the categories out.  While the canvas holds them all at the least
// slot, nothing scrolls: slanted names widen the left margin for the first
// of them, and where the slots would then be narrower than the least slot,
// the margins give way (the right one first, then the left one down to the
// least left margin, with `axis` the room of the value axis's labels).
// Beyond, the chart scrolls a whole slot at a time: as many
// whole slots as the view holds beside the value axis's band, each at
// least the slot it keeps while scrolling, so that the view's right edge
// is a slot's edge and no bar or value is ever cut there; the scrollbar
// lies under the names, which keep the room they reach down to (at least
// `least_bottom`).  False when too little height is left for the plot.
bool place_slots(Drawing& d, Plot& p, const std::vector<std::string>& names, Slots slots, double axis,
                 double least_bottom, double width, double height, int scrollbar, const Measure& m) {
  size_t n = std::max<size_t>(1, names.size());
  if (n <= 1) return true;
  double count = static_cast<double>(n);
  if (width - least_left(axis, names, slots.least, m) >= count * slots.least) {
    if (widest(names, m) > p.slot - px(6)) {
      p.left = left_for_first_name(p, names, width, m);
      p.fit(width, height, n);
    }
    if (p.slot >= slots.least) return true;
    double short_by = count * slots.least - p.plot_w;
    double from_right = std::min(short_by, p.right);
    p.right -= from_right;
    p.left -= short_by - from_right;
    p.plot_w = count * slots.least;
    p.slot = slots.least;
    return true;
  }
  p.scrolls = true;
  double slot = std::ceil(std::max(slots.least, slots.scrolled));
  double left_floor = least_left(axis, names, slot, m);
  double in_view = std::floor((width - left_floor) / slot);
  if (in_view >= 1) {
    // The view's own slot width when the margin it has leaves room for more.
    slot = std::max(slot, std::floor((width - std::max(p.left, left_floor)) / in_view));
    p.left = width - in_view * slot;
    p.right = 0;
    d.scroll_step = slot;
  } else {
    p.left = std::max(p.left, left_floor);
  }
  p.slot = slot;
  p.plot_w = p.slot * count;
  int widest_name = widest(names, m);
  bool slanted = widest_name > p.slot - px(6);
  p.bottom = std::max(least_bottom, std::ceil(names_depth(names, slanted, m)) + px(2));
  p.plot_h = height - p.top - p.bottom - scrollbar;
  if (p.plot_h < 20) return false;
  d.scroll_width = p.left + p.plot_w + p.right;
  d.band = p.left;
  return true;
}

void draw_bars(Drawing& d, double width, double height, const BarChart& r, const Measure& m, int scrollbar) {
  std::vector<double> nums = counted(r.values);
  if (nums.empty()) return draw_empty(d, width, height, NO_SCORES);
  Canvas cv{d};

  Plot p(px(54), px(22), px(24), px(44));
  size_t n = std::max<size_t>(1, r.labels.size());
  p.fit(width, height, n);
  int max_label = widest(r.labels, m);
  bool rotated = max_label > p.slot - px(6) && n > 1;
  if (rotated) {
    p.bottom = px(64);
    p.fit(width, height, n);
  }
  if (p.plot_w < 20 || p.plot_h < 20) return;

  // Every value text, with its unit, fits its slot: in the width it takes,
  // and with room to the next once the chart scrolls.  Every bar is at
  // least px(6) wide.
  size_t pairs = std::min(r.labels.size(), r.values.size());
  std::vector<std::string> values(pairs);
  for (size_t i = 0; i < pairs; ++i)
    if (r.values[i]) values[i] = _fmt_number(*r.values[i], r.fmt) + r.unit;
  Font value_font{9, true};
  int value_w = widest(values, m, value_font);
  Slots slots{readable_slot(max_label, std::max(px(6) / 0.58, drawn_width(value_w)), m),
              readable_slot(max_label, std::max(px(6) / 0.58, static_cast<double>(value_w + value_gap())), m)};
  BarAxis probe(nums, p.top, p.plot_h);
  double axis_w = axis_room(probe.ticks, [&](double v) { return probe.label(v); }, m);
  if (!place_slots(d, p, r.labels, slots, axis_w, px(44), width, height, scrollbar, m)) return;
  rotated = max_label > p.slot - px(6) && n > 1;
  if (!p.scrolls) {
    // Slots widened by narrower margins may take their names level again.
    p.bottom = rotated ? slanted_bottom(r.labels, px(64), m) : px(44);
    p.fit(width, height);
    if (p.plot_h < 20) return;
  }

  double peak = *std::max_element(nums.begin(), nums.end());
  BarAxis axis(nums, p.top, p.plot_h);
  draw_bar_axis(cv, axis, p.left, p.plot_w, !p.scrolls);
  double base = p.base();
  double bar_w = std::min(p.slot * 0.58, static_cast<double>(px(46)));
  for (size_t i = 0; i < pairs; ++i) {
    double cx = p.centre(i);
    category_label(cv, cx, base, r.labels[i], rotated, p.whole());
    if (!r.values[i]) continue;
    double v = *r.values[i];
    std::string color = r.emphasize_max && std::fabs(v - peak) < 1e-9 ? std::string(C.UP) : r.color;
    double y = axis.y_of(v);
    cv.rect(cx - bar_w / 2, y, cx + bar_w / 2, base, color);
    cv.text(cx, y - px(10), values[i], C.TEXT, value_font).tag = p.whole();
    cv.hotspot(cx - p.slot / 2, p.top, cx + p.slot / 2, base, r.labels[i] + "\n" + values[i]);
  }
  if (p.scrolls) draw_fixed_axis(cv, axis, p.left, height);
}

// The value text of every bar of a grouped bar chart, [category][series],
// empty where there is no bar, and whether the chart writes them: with
// three series or fewer.
struct GroupedTexts {
  std::vector<std::vector<std::string>> text;
  bool shown = false;
  int widest = 0;

  GroupedTexts(const GroupedBarChart& r, const Measure& m, Font font) : shown(r.series.size() <= 3) {
    text.assign(r.categories.size(), std::vector<std::string>(r.series.size()));
    for (size_t i = 0; i < r.categories.size(); ++i)
      for (size_t si = 0; si < r.series.size(); ++si)
        if (i < r.series[si].values.size() && r.series[si].values[i])
          text[i][si] = _fmt_number(*r.series[si].values[i], r.fmt);
    if (shown)
      for (const auto& category : text) widest = std::max(widest, charts::widest(category, m, font));
  }
  // The share of one series in a group whose value texts stand side by
  // side, each over its own bar in a width of `text_w`; at least the share
  // of a bar px(6) wide.
  double share(double text_w) const { return std::max(px(6) / 0.84, shown ? text_w : 0.0); }
};

// How the bars of every group of a grouped bar chart stand.
struct Groups {
  double group_w, bar_w;
  bool rotated;
  Font value_font;
};

// One category of a grouped bar chart: its name, then series by series its
// bar, its value text and its hover area.
void draw_group(Canvas& cv, const Plot& p, const YAxis& y_of, const GroupedBarChart& r, size_t i, const Groups& g,
                const GroupedTexts& texts) {
  double cx = p.centre(i), base = p.base();
  category_label(cv, cx, base, r.categories[i], g.rotated, p.whole());
  for (size_t si = 0; si < r.series.size(); ++si) {
    const Series& s = r.series[si];
    if (i >= s.values.size() || !s.values[i]) continue;
    double x1 = cx - g.group_w / 2 + static_cast<double>(si) * g.bar_w + g.bar_w * 0.08;
    double x2 = x1 + g.bar_w * 0.84;
    double y = y_of(*s.values[i]);
    cv.rect(x1, y, x2, base, s.color);
    const std::string& value = texts.text[i][si];
    if (texts.shown) cv.text((x1 + x2) / 2, y - px(9), value, C.TEXT_2, g.value_font).tag = p.whole();
    cv.hotspot(x1 - px(2), p.top, x2 + px(2), base, r.categories[i] + " · " + s.label + "\n" + value + r.unit);
  }
}

void draw_grouped(Drawing& d, double width, double height, const GroupedBarChart& r, const Measure& m,
                  int scrollbar) {
  std::vector<double> nums;
  for (const auto& s : r.series)
    for (double v : counted(s.values)) nums.push_back(v);
  if (nums.empty()) return draw_empty(d, width, height, NO_SCORES);
  Canvas cv{d};

  Plot p(px(54), px(22), px(38), px(46));
  p.fit(width, height);
  if (p.plot_w < 30 || p.plot_h < 20) return;

  size_t n = std::max<size_t>(1, r.categories.size());
  size_t m_series = std::max<size_t>(1, r.series.size());
  int widest_name = widest(r.categories, m);
  p.slot = p.plot_w / static_cast<double>(n);
  // Every bar at least px(6) wide, every value text over its own bar: the
  // gaps between the groups narrow first, then those between the value
  // texts, and the chart scrolls when the texts in their own widths do not
  // fit.  Once it scrolls, each group keeps 72 % of its slot again.
  GroupedTexts texts(r, m, Font{8, false});
  double series = static_cast<double>(m_series);
  double least_group = series * texts.share(drawn_width(texts.widest));
  double roomy_group = series * texts.share(texts.widest + value_gap());
  Slots slots{readable_slot(widest_name, least_group + group_gap(), m),
              readable_slot(widest_name, roomy_group / 0.72, m)};
  BarAxis probe(nums, p.top, p.plot_h);
  double axis_w = axis_room(probe.ticks, [&](double v) { return probe.label(v); }, m);
  if (!place_slots(d, p, r.categories, slots, axis_w, px(46), width, height, scrollbar, m)) return;
  bool rotated = widest_name > p.slot - px(6) && n > 1;
  if (rotated && !p.scrolls) {
    p.bottom = slanted_bottom(r.categories, px(46), m);
    p.fit(width, height);
    if (p.plot_h < 20) return;
  }

  BarAxis axis(nums, p.top, p.plot_h);
  draw_bar_axis(cv, axis, p.left, p.plot_w, !p.scrolls);
  // A group keeps 72 % of its slot, at most px(120), unless its value texts
  // need more: then it takes their room, as far as the gap to the next
  // group allows.
  double group_w = std::max(std::min(p.slot * 0.72, static_cast<double>(px(120))),
                            std::min(roomy_group, p.slot - group_gap()));
  Groups g{group_w, group_w / series, rotated, Font{8, false}};
  for (size_t i = 0; i < r.categories.size(); ++i) draw_group(cv, p, axis.y_of, r, i, g, texts);

  if (p.scrolls) draw_fixed_axis(cv, axis, p.left, height);
  size_t before_legend = d.items.size();
  draw_legend(cv, legend_items(r.series), p.left, px(10), width - p.left - p.right, m);
  if (p.scrolls)
    for (size_t k = before_legend; k < d.items.size(); ++k) d.items[k].tag = FIXED_TAG;
}

// A bar with oval caps at both ends.
void round_rect(Canvas& cv, double x1, double y1, double x2, double y2, double r, const std::string& color) {
  if (x2 - x1 < 2 * r) r = std::max(0.0, (x2 - x1) / 2);
  cv.rect(x1 + r, y1, x2 - r, y2, color);
  if (r > 0) {
    Item& a = cv.oval(x1, y1, x1 + 2 * r, y2);
    a.fill = color;
    a.outline = "";
    Item& b = cv.oval(x2 - 2 * r, y1, x2, y2);
    b.fill = color;
    b.outline = "";
  }
}

void draw_hbars(Drawing& d, double width, double height, const HBarChart& r, const Measure& m) {
  std::vector<double> nums = counted(r.values);
  if (nums.empty()) return draw_empty(d, width, height, NO_SCORES);
  Canvas cv{d};

  int widest_label = r.labels.empty() ? px(40) : widest(r.labels, m);
  double label_w = std::min(px(110), widest_label + px(12));
  double left = label_w + px(10), right = px(70), top = px(12), bottom = px(16);
  double plot_w = width - left - right;
  double plot_h = height - top - bottom;
  size_t n = std::max<size_t>(1, r.labels.size());
  double row_h = plot_h / static_cast<double>(n);
  double bar_h = std::min(row_h * 0.58, static_cast<double>(px(20)));
  if (plot_w < 30 || plot_h < 20) return;

  double peak = *std::max_element(nums.begin(), nums.end());
  double hi = peak > 0 ? peak : 1;
  size_t pairs = std::min(r.labels.size(), r.values.size());
  for (size_t i = 0; i < pairs; ++i) {
    double cy = top + row_h * (static_cast<double>(i) + 0.5);
    cv.text(left - px(10), cy, r.labels[i], C.TEXT_2, Font{9, false}).anchor = "e";
    if (!r.values[i]) continue;
    double v = *r.values[i];
    double bar_w = std::max(static_cast<double>(px(2)), plot_w * v / hi);
    std::string color = i < r.colors.size() ? r.colors[i] : std::string(C.PRIMARY);
    double radius = std::min(static_cast<double>(px(4)), bar_h / 2);
    round_rect(cv, left, cy - bar_h / 2, left + bar_w, cy + bar_h / 2, radius, color);
    std::string value = _fmt_number(v, r.fmt) + r.unit;
    cv.text(left + bar_w + px(8), cy, value, C.TEXT, Font{9, true}).anchor = "w";
    cv.hotspot(left, cy - row_h / 2, width, cy + row_h / 2, r.labels[i] + "\n" + value);
  }
}

}  // namespace

Drawing empty_picture(int width, int height, const std::string& message) {
  Drawing d;
  draw_empty(d, width, height, message);
  return d;
}

Drawing render(const Request& request, int width, int height, const Measure& measure, int scrollbar) {
  Drawing d;
  if (width <= 20 || height <= 20) return d;
  try {
    double w = width, h = height;
    std::visit(
        [&](const auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, EmptyChart>) draw_empty(d, w, h, r.message);
          else if constexpr (std::is_same_v<R, LineChart>) draw_line(d, w, h, r, measure);
          else if constexpr (std::is_same_v<R, BarChart>) draw_bars(d, w, h, r, measure, scrollbar);
          else if constexpr (std::is_same_v<R, GroupedBarChart>) draw_grouped(d, w, h, r, measure, scrollbar);
          else draw_hbars(d, w, h, r, measure);
        },
        request);
  } catch (const std::exception&) {
    // Nothing of the partial drawing stays, hover areas included: a tooltip
    // over the failure message would point at nothing.
    return empty_picture(width, height, FAILED);
  }
  return d;
}

const Hotspot* hit(const std::vector<Hotspot>& hotspots, double x, double y) {
  for (const auto& h : hotspots)
    if (h.contains(x, y)) return &h;
  return nullptr;
}

std::vector<Item> tooltip(int x, int y, const std::string& tip, int canvas_width, const Measure& m) {
  Font font{9, false};
  std::vector<std::string> lines = text::split(tip, "\n");
  int widest_line = 0;
  for (const auto& l : lines) widest_line = std::max(widest_line, m.width(l, font));
  double width = widest_line + px(18);
  double height = static_cast<double>(m.linespace(font)) * static_cast<double>(lines.size()) + px(10);
  double bx = std::min(std::max<double>(px(4), x + px(12)), std::max<double>(px(4), canvas_width - width - px(4)));
  double by = y - height - px(8);
  if (by < px(2)) by = y + px(16);

  Item box;
  box.type = Item::Type::rectangle;
  box.coords = {bx, by, bx + width, by + height};
  box.fill = TIP_BG;
  box.outline = "";
  box.tag = "tip";
  Item label;
  label.type = Item::Type::text;
  label.coords = {bx + width / 2, by + height / 2};
  label.text = tip;
  label.fill = WHITE;
  label.font = font;
  label.tag = "tip";
  return {box, label};
}

}  // namespace velkor::charts
