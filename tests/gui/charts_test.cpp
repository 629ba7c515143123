// Charts: the axis and number functions and the drawing lists are checked
// without a window against a fixed text measure; the widget is checked on a
// real canvas under Xvfb.
#include "velkor/ui/charts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/text_boxes.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
using namespace velkor::charts;
using velkor::config::C;
using velkor::testing::TextBox;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const Num none = std::nullopt;

// Known texts measure as listed; any other text 12 pixels per character.
Measure fixed_measure(std::map<std::string, int> known = {}) {
  Measure m;
  m.width = [known](const std::string& s, const Font&) {
    auto it = known.find(s);
    return it != known.end() ? it->second : 12 * static_cast<int>(velkor::text::length(s));
  };
  m.linespace = [](const Font&) { return 16; };
  return m;
}

using T = Item::Type;

// Items of one type, optionally only those with this anchor and fill.
std::vector<Item> items(const Drawing& d, T type, const char* anchor = nullptr, const char* fill = nullptr) {
  std::vector<Item> out;
  for (const auto& it : d.items) {
    if (it.type != type) continue;
    if (anchor && it.anchor.value_or("") != anchor) continue;
    if (fill && it.fill.value_or("") != fill) continue;
    out.push_back(it);
  }
  return out;
}
std::vector<std::string> texts(const std::vector<Item>& its) {
  std::vector<std::string> out;
  for (const auto& it : its) out.push_back(it.text);
  return out;
}
// The value-axis labels (right-aligned, in the muted text colour).
std::vector<std::string> axis_labels(const Drawing& d) { return texts(items(d, T::text, "e", C.TEXT_3)); }

void expect_coords(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "coordinate " << i;
}
void expect_hotspot(const Hotspot& h, std::vector<double> box, const std::string& text) {
  expect_coords({h.x1, h.y1, h.x2, h.y2}, box);
  EXPECT_EQ(h.text, text);
}
// The category names under the base line of a chart (level ones anchored
// "n", slanted ones "ne"), each whole: inside the canvas, and apart from
// one another.
void expect_names_whole(const Drawing& d, double width, double height, const Measure& m) {
  std::vector<TextBox> boxes;
  for (const Item& it : d.items) {
    if (it.type != T::text || it.fill != C.TEXT_2 || (it.anchor != "n" && it.anchor != "ne")) continue;
    TextBox box(it.coords[0], it.coords[1], m.width(it.text, *it.font), m.linespace(*it.font), it.angle.value_or(0),
                *it.anchor);
    for (int k = 0; k < 4; ++k) {
      EXPECT_GE(box.xs()[k], 0) << it.text << " cut on the left";
      EXPECT_LE(box.xs()[k], width) << it.text << " cut on the right";
      EXPECT_LE(box.ys()[k], height) << it.text << " cut at the bottom";
    }
    boxes.push_back(box);
  }
  for (size_t i = 0; i < boxes.size(); ++i)
    for (size_t j = i + 1; j < boxes.size(); ++j) EXPECT_FALSE(boxes[i].meets(boxes[j])) << "names " << i << " and " << j;
}

bool shows_message(const Drawing& d, const std::string& message) {
  auto t = items(d, T::text);
  return t.size() == 1 && t[0].text == message && d.items.size() == 3 && d.hotspots.empty();
}

// ---- axis and number text ---------------------------------------------------

TEST(ChartAxis, NiceNumbers) {
  const std::pair<double, double> cases[] = {{0, 1},     {-3, 1},      {-kInf, 1},    {17.4, 20},
                                             {20, 20},   {25, 25},     {26, 50},      {0.06, 0.1},
                                             {0.175, 0.2}, {100, 100}, {2.0000001, 2.5}};
  for (auto [in, want] : cases) EXPECT_DOUBLE_EQ(_nice_num(in), want) << in;
  EXPECT_THROW(_nice_num(kInf), std::exception);
  EXPECT_THROW(_nice_num(kNaN), std::exception);
}

TEST(ChartAxis, Ticks) {
  struct Case {
    double lo, hi;
    int target;
    bool integer;
    double start, end;
    std::vector<double> values;
  };
  const Case cases[] = {
      {0, 87, 5, false, 0, 100, {0, 20, 40, 60, 80, 100}},
      {58.3, 61.2, 5, false, 58, 62, {58, 59, 60, 61, 62}},
      {0, 112, 5, false, 0, 125, {0, 25, 50, 75, 100, 125}},
      {-12.5, 40, 5, false, -20, 40, {-20, 0, 20, 40}},
      {72, 72, 5, false, 72, 73, {72, 72.2, 72.4, 72.6, 72.8, 73}},
      {0, 0.3, 5, false, 0, 0.30000000000000004, {0, 0.1, 0.2, 0.3}},
      {0, 3.36, 5, true, 0, 4, {0, 1, 2, 3, 4}},
      {0, 25.76, 5, true, 0, 30, {0, 10, 20, 30}},
      {5, 5, 5, false, 5, 6, {5, 5.2, 5.4, 5.6, 5.8, 6}},
      {7, 3, 5, false, 7, 8, {7, 7.2, 7.4, 7.6, 7.8, 8}},  // hi below lo
      {0, 11.2, 5, true, 0, 12, {0, 3, 6, 9, 12}},         // nice 2.5 rounded up to 3
      {0, 10, 0, false, 0, 10, {0, 10}},                   // a target below 1 counts as 1
      {0, 10, -4, false, 0, 10, {0, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << " .. " << c.hi << " integer " << c.integer);
    Ticks t = _ticks(c.lo, c.hi, c.target, c.integer);
    EXPECT_EQ(t.start, c.start);
    EXPECT_EQ(t.end, c.end);
    EXPECT_EQ(t.values, c.values);
  }
}

TEST(ChartAxis, TicksAtTheLimitsOfFloatingPoint) {
  // A range of exactly 1e-9 is kept: six ticks that all round to 0.
  Ticks tiny = _ticks(0, 1e-9);
  EXPECT_EQ(tiny.values, std::vector<double>(6, 0.0));

  // The widening to lo + 1 is lost and the step no longer moves: the guard ends it.
  Ticks huge = _ticks(1e17, 1e17);
  EXPECT_EQ(huge.start, 1e17);
  EXPECT_EQ(huge.end, 1e17);
  EXPECT_EQ(huge.values, std::vector<double>(60, 1e17));

  // Rounding errors of the repeated addition keep the last tick out.
  Ticks drift = _ticks(1000000, 1000000.0001);
  EXPECT_EQ(drift.start, 999999.9999800001);
  EXPECT_EQ(drift.end, 1000000.0001000001);
  EXPECT_EQ(drift.values, (std::vector<double>{999999.99998, 1000000.0, 1000000.00002, 1000000.00004,
                                               1000000.00006, 1000000.00008}));

  EXPECT_THROW(_ticks(0, kInf), std::exception);
  EXPECT_THROW(_ticks(kNaN, 1), std::exception);
}

TEST(ChartAxis, FormatNumber) {
  struct Case {
    double value;
    const char* fmt;
    const char* want;
  };
  const Case cases[] = {
      {85.25, "{:.1f}", "85.2"},    {0.35, "{:.1f}", "0.3"},      {2.5, "{:.0f}", "2"},
      {3.5, "{:.0f}", "4"},         {-7.25, "{:.1f}", "-7.2"},    {12.345, "{:.1f}%", "12.3%"},
      {92.5, "{:.0f}", "92"},       {85, "{}", "85.0"},           {0.125, "{:.1%}", "12.5%"},
      {1234567, "{:g}", "1.23457e+06"}, {3, "{0:.2f} / {0:.0f}", "3.00 / 3"},
      {5, "{{{:.0f}}}", "{5}"},     {3.14159, "无字段", "无字段"},
      // Templates that cannot be applied give the general format.
      {3.14159, "{:.2q}", "3.14159"}, {85.5, "{:d}", "85.5"},   {100, "{:.1f", "100"},
      {100, "}{:.1f}", "100"},      {1234567, "{1}", "1.23457e+06"}, {0.00001, "{}{}", "1e-05"},
      {0.0001234, "{:x}", "0.0001234"}, {999999.5, "{:,}", "1e+06"}, {2, "{:.f}", "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(_fmt_number(c.value, c.fmt), c.want) << c.value << " " << c.fmt;
}

// ---- the widget's redraw rule -------------------------------------------------

TEST(ChartRender, SizeLimitsAndEmptyStates) {
  Measure m = fixed_measure();
  EXPECT_TRUE(render(EmptyChart{}, 20, 300, m).items.empty());
  EXPECT_TRUE(render(EmptyChart{}, 300, 20, m).items.empty());
  EXPECT_TRUE(render(BarChart{{"a"}, {5}}, 20, 300, m).hotspots.empty());

  Drawing d = render(EmptyChart{}, 21, 21, m);
  ASSERT_TRUE(shows_message(d, "暂无数据"));
  // Ring, stroke and message around the centre (10.5, 10.5).
  expect_coords(d.items[0].coords, {-11.5, -23.5, 32.5, 20.5});
  EXPECT_EQ(d.items[0].outline, C.CHART_AXIS);
  EXPECT_EQ(d.items[0].width, 1);
  EXPECT_FALSE(d.items[0].fill);
  expect_coords(d.items[1].coords, {1.5, -9.5, 19.5, 8.5});
  expect_coords(d.items[2].coords, {10.5, 36.5});
  EXPECT_EQ(d.items[2].font, (Font{10, false}));

  EXPECT_TRUE(shows_message(render(EmptyChart{"该生还没有成绩记录"}, 400, 200, m), "该生还没有成绩记录"));
  // A request without any value shows the routines' own message.
  const Request no_values[] = {
      LineChart{{"a", "b"}, {}},
      LineChart{{"a"}, {{{none, none}, "语文"}}},
      BarChart{{"a", "b"}, {none, none}},
      GroupedBarChart{{"a"}, {{{}, "x"}}},
      HBarChart{{}, {}},
  };
  for (const auto& r : no_values) EXPECT_TRUE(shows_message(render(r, 400, 200, m), "暂无成绩数据"));
}

TEST(ChartRender, FailuresShowTheFailurePicture) {
  Measure m = fixed_measure();
  const Request bad[] = {
      LineChart{{"a", "b"}, {{{80, kInf}, "x"}}},
      LineChart{{"a", "b"}, {{{80, kNaN}, "x"}}},
      BarChart{{"a", "b"}, {3, kInf}},
      GroupedBarChart{{"a"}, {{{kNaN}, "x"}}},
      // All values -1e17 on a zero baseline: the axis cannot be widened, so
      // start and end coincide and no value has a place.
      LineChart{{"a"}, {{{-1e17}, "x"}}, "{:.0f}", true},
  };
  for (const auto& r : bad) {
    Drawing d = render(r, 400, 200, m);
    EXPECT_TRUE(shows_message(d, "图表绘制失败"));
  }
  // A failing measure fails the drawing the same way.
  Measure broken = m;
  broken.width = [](const std::string&, const Font&) -> int { throw std::runtime_error("no font"); };
  EXPECT_TRUE(shows_message(render(BarChart{{"a"}, {1}}, 400, 200, broken), "图表绘制失败"));
}

// ---- line chart -------------------------------------------------------------

TEST(LineChart, Geometry) {
  Measure m = fixed_measure();
  LineChart r{{"期中", "期末", "月考"}, {{{60, 90, none}, "语文", "#111111"}}};
  Drawing d = render(r, 600, 300, m);
  // left 54, right 22, top 38 (a labelled series), bottom 38: plot 524 x 224.
  EXPECT_EQ(axis_labels(d), (std::vector<std::string>{"50", "60", "70", "80", "90", "100"}));
  auto grid = items(d, T::line, nullptr, C.CHART_GRID);
  ASSERT_EQ(grid.size(), 6u);
  expect_coords(grid[0].coords, {54, 262, 578, 262});
  expect_coords(grid[5].coords, {54, 38, 578, 38});
  auto axes = items(d, T::line, nullptr, C.CHART_AXIS);
  ASSERT_EQ(axes.size(), 2u);
  expect_coords(axes[0].coords, {54, 38, 54, 262});
  expect_coords(axes[1].coords, {54, 262, 578, 262});

  auto cats = items(d, T::text, "n");
  ASSERT_EQ(cats.size(), 3u);
  expect_coords(cats[0].coords, {54 + 524.0 / 6, 276});

  // 60 maps to 262 - 224 * 10 / 50, 90 to 262 - 224 * 40 / 50.
  ASSERT_EQ(d.hotspots.size(), 2u);
  double x0 = 54 + 524.0 / 6, x1 = 54 + 524.0 / 2;
  expect_hotspot(d.hotspots[0], {x0 - 8, 209.2, x0 + 8, 225.2}, "期中 · 语文\n60");
  expect_hotspot(d.hotspots[1], {x1 - 8, 74.8, x1 + 8, 90.8}, "期末 · 语文\n90");
  auto segments = items(d, T::line, nullptr, "#111111");
  ASSERT_EQ(segments.size(), 2u);  // the segment and the legend swatch
  expect_coords(segments[0].coords, {x0, 217.2, x1, 82.8});
  EXPECT_EQ(segments[0].width, 2);
  EXPECT_EQ(segments[0].capstyle, "round");
  EXPECT_TRUE(segments[0].smooth_off);
  auto markers = items(d, T::oval, nullptr, "#FFFFFF");
  ASSERT_EQ(markers.size(), 3u);  // two points and the legend dot
  expect_coords(markers[0].coords, {x0 - 4, 213.2, x0 + 4, 221.2});
  EXPECT_EQ(markers[0].outline, "#111111");

  // The legend is the last thing drawn, from the plot's left edge at y 10.
  EXPECT_EQ(d.items.back().text, "语文");
  expect_coords(d.items.back().coords, {71, 16});
}

TEST(LineChart, ValueRanges) {
  Measure m = fixed_measure();
  struct Case {
    std::vector<Num> values;
    bool zero;
    std::vector<std::string> ticks;
  };
  const Case cases[] = {
      {{60, 90}, false, {"50", "60", "70", "80", "90", "100"}},
      {{85}, false, {"75", "80", "85", "90", "95"}},
      {{72, 81, 88}, false, {"65", "70", "75", "80", "85", "90", "95"}},
      {{20, 21}, false, {"19.5", "20", "20.5", "21", "21.5"}},
      {{-3, 4}, false, {"-6", "-4", "-2", "0", "2", "4", "6"}},
      {{45.5, 92.3}, true, {"0", "20", "40", "60", "80", "100"}},
      {{-5, 10}, true, {"-5", "0", "5", "10"}},
      {{12, 30, 7}, true, {"0", "10", "20", "30"}},
      {{0, 0}, true, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
      // Values that are never negative get no tick below zero.
      {{0, 100}, false, {"0", "25", "50", "75", "100", "125"}},
      {{5, 95}, false, {"0", "25", "50", "75", "100", "125"}},
      {{0, 0}, false, {"0", "0.5", "1", "1.5", "2"}},
  };
  for (const auto& c : cases) {
    LineChart r{{"a", "b", "c"}, {{c.values}}, "{:.0f}", c.zero};
    EXPECT_EQ(axis_labels(render(r, 600, 300, m)), c.ticks) << testing::PrintToString(c.ticks);
  }
}

TEST(LineChart, GapsSuffixesAndPointTexts) {
  Measure m = fixed_measure();
  LineChart r{{"一", "二", "三"},
              {{{70, none, 80}, "甲", "#AA0000"}, {{none, 75, none}, "", "#00AA00"}, {{71, 72, 73}}},
              "{:.1f}",
              true,
              "%",
              true};
  Drawing d = render(r, 600, 300, m);
  EXPECT_TRUE(items(d, T::line, nullptr, "#AA0000").size() == 1);  // legend swatch only: no segment
  EXPECT_TRUE(items(d, T::line, nullptr, "#00AA00").empty());
  EXPECT_EQ(items(d, T::line, nullptr, C.PRIMARY).size(), 2u);  // the third series, in the default colour
  ASSERT_EQ(d.hotspots.size(), 6u);
  EXPECT_EQ(d.hotspots[0].text, "一 · 甲\n70.0%");
  EXPECT_EQ(d.hotspots[2].text, "二 · \n75.0%");  // no label: the separator stays
  for (const auto& t : axis_labels(d)) EXPECT_TRUE(velkor::text::ends_with(t, "%")) << t;
  // Point texts carry the series colour, bold, without the suffix, 12 above
  // the point; 70.0 goes 12 below, clear of the marker of 71 just above it.
  auto point_texts = items(d, T::text, nullptr, "#AA0000");
  ASSERT_EQ(point_texts.size(), 2u);
  EXPECT_EQ(texts(point_texts), (std::vector<std::string>{"70.0", "80.0"}));
  auto centre = [&](size_t k) { return (d.hotspots[k].y1 + d.hotspots[k].y2) / 2; };
  EXPECT_NEAR(point_texts[0].coords[1], centre(0) + 12, 1e-9);
  auto lone = items(d, T::text, nullptr, "#00AA00");
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_EQ(lone[0].text, "75.0");
  EXPECT_EQ(lone[0].font, (Font{9, true}));
  EXPECT_NEAR(lone[0].coords[1], centre(2) - 12, 1e-9);
  // One labelled series among unlabelled ones: one legend entry.
  EXPECT_EQ(texts(items(d, T::text, "w")), std::vector<std::string>{"甲"});
}

// Point texts that would meet: an equal text at the same place is written
// once, in the text colour, for every series there; a different one moves
// below its point or a line further out; none reaches into the legend's row.
TEST(LineChart, PointTextsThatWouldMeetShowOnceOrMoveApart) {
  Measure m = fixed_measure();  // 12 pixels a character, lines 16 high
  auto point_texts = [](const Drawing& d) {
    std::vector<Item> out;
    for (const auto& it : d.items)
      if (it.type == T::text && it.font == Font{9, true}) out.push_back(it);
    return out;
  };
  auto box = [&](const Item& it) {
    double w = m.width(it.text, *it.font);
    return std::vector<double>{it.coords[0] - w / 2, it.coords[1] - 8, it.coords[0] + w / 2, it.coords[1] + 8};
  };

  // The average, highest and lowest of every batch alike.
  LineChart equal{{"一", "二", "三"},
                  {{{140, 140, 140}, "平均分", "#A00000"},
                   {{140, 140, 140}, "最高分", "#00A000"},
                   {{140, 140, 140}, "最低分", "#0000A0"}},
                  "{:.0f}",
                  false,
                  "",
                  true};
  Drawing d = render(equal, 600, 300, m);
  std::vector<Item> written = point_texts(d);
  ASSERT_EQ(written.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(written[i].text, "140");
    EXPECT_EQ(written[i].fill, C.TEXT_2);
    EXPECT_NEAR(written[i].coords[1], (d.hotspots[i].y1 + d.hotspots[i].y2) / 2 - 12, 1e-9);
  }
  EXPECT_EQ(d.hotspots.size(), 9u);  // every point keeps its tooltip

  // Rates at the top of the axis, under the legend, and two close together.
  LineChart rates{{"一", "二"},
                  {{{100, 90}, "及格率", "#A00000"}, {{100, 50}, "优秀率", "#00A000"}, {{99.6, 89.6}, "", "#0000A0"}},
                  "{:.1f}",
                  true,
                  "%",
                  true};
  d = render(rates, 600, 300, m);
  written = point_texts(d);
  std::vector<std::string> shown = texts(written);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"100.0", "50.0", "89.6", "90.0", "99.6"}));
  double legend_bottom = 10 + 6 + 8;
  for (size_t i = 0; i < written.size(); ++i) {
    std::vector<double> a = box(written[i]);
    EXPECT_GE(a[1], legend_bottom) << written[i].text;
    EXPECT_LE(a[3], 300 - 38) << written[i].text;  // above the axis
    for (size_t k = i + 1; k < written.size(); ++k) {
      std::vector<double> b = box(written[k]);
      EXPECT_FALSE(a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]) << written[i].text << " " << written[k].text;
    }
    // A text shared by two series takes the text colour; the others keep their series'.
    EXPECT_EQ(written[i].fill, written[i].text == "100.0" ? C.TEXT_2 : written[i].text == "90.0" ? "#A00000" : written[i].fill);
  }
}

// Point texts keep clear of the markers and lines of the other series: the
// figures of a text (its line without the fifth of its height above and
// below them, where accents and descenders go) cover no marker of another
// series (radius 4 and half its 2 px ring) and cross no line of one (2 px
// wide).  A text that cannot find such a place is left out.
TEST(LineChart, PointTextsKeepClearOfTheOtherSeries) {
  Measure m = fixed_measure();  // 12 pixels a character, lines 16 high
  const char* colours[] = {"#A00000", "#00A000", "#0000A0"};
  auto chart = [&](std::vector<std::vector<Num>> values) {
    LineChart r{{"一", "二", "三"}, {}, "{:.0f}", false, "", true};
    const char* names[] = {"平均分", "最高分", "最低分"};
    for (size_t s = 0; s < values.size(); ++s) r.series.push_back({values[s], names[s], colours[s]});
    return r;
  };
  struct Case {
    const char* what;
    LineChart chart;
    int height;
    std::vector<std::string> written;  // among the texts written
  } cases[] = {
      // A batch where every score is 140 but one 130, beside batches that
      // spread the axis: 130 lies 8 pixels under the highest's marker.
      {"all 140 but one", chart({{95, 100, 139.8}, {140, 140, 140}, {40, 50, 130}}), 236, {"130", "140"}},
      {"all alike", chart({{140, 140, 140}, {140, 140, 140}, {140, 140, 140}}), 236, {"140"}},
      {"near points", chart({{85, 86, 84}, {83, 88, 86}, {80, 82, 88}}), 236, {"80", "88"}},
      {"near points, low chart", chart({{85, 86, 84}, {83, 88, 86}, {80, 82, 88}}), 150, {}},
      {"crossing lines", chart({{60, 90, 60}, {90, 60, 90}, {75, 75, 75}}), 236, {"60", "75", "90"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Drawing d = render(c.chart, 600, c.height, m);
    struct Marker {
      double x, y;
      size_t series;
    };
    std::vector<Marker> markers;
    std::vector<std::pair<Item, size_t>> segments;
    auto series_of = [&](const std::string& colour) {
      for (size_t s = 0; s < 3; ++s)
        if (colour == colours[s]) return s;
      return size_t{99};
    };
    for (const auto& it : d.items) {
      if (it.type == T::oval && it.coords[2] - it.coords[0] == 8)
        markers.push_back({it.coords[0] + 4, it.coords[1] + 4, series_of(it.outline.value_or(""))});
      if (it.type == T::line && it.capstyle == "round") segments.emplace_back(it, series_of(*it.fill));
    }
    std::vector<std::string> written;
    for (const auto& t : d.items) {
      if (t.type != T::text || t.font != Font{9, true}) continue;
      written.push_back(t.text);
      // The series the text stands for: its colour's, or every series
      // whose value at that batch it writes.
      std::vector<bool> own(3, false);
      if (t.fill == C.TEXT_2) {
        for (const auto& mk : markers)
          if (std::fabs(mk.x - t.coords[0]) < 1e-9) {
            size_t batch = static_cast<size_t>(std::lround((mk.x - 54 - 524.0 / 6) / (524.0 / 3)));
            own[mk.series] = own[mk.series] || _fmt_number(*c.chart.series[mk.series].values[batch], "{:.0f}") == t.text;
          }
      } else {
        own[series_of(*t.fill)] = true;
      }
      double w = m.width(t.text, *t.font), h = 16;
      double x1 = t.coords[0] - w / 2, x2 = t.coords[0] + w / 2;
      double y1 = t.coords[1] - h / 2 + h / 5, y2 = t.coords[1] + h / 2 - h / 5;
      for (const auto& mk : markers) {
        if (own[mk.series]) continue;
        double nx = std::clamp(mk.x, x1, x2), ny = std::clamp(mk.y, y1, y2);
        EXPECT_GE(std::hypot(nx - mk.x, ny - mk.y), 5 - 1e-9) << t.text << " on a marker at " << mk.y;
      }
      for (const auto& [seg, series] : segments) {
        if (own[series]) continue;
        // Sampled along the line: no point of it within 1 of the figures.
        for (int k = 0; k <= 400; ++k) {
          double f = k / 400.0;
          double sx = seg.coords[0] + f * (seg.coords[2] - seg.coords[0]);
          double sy = seg.coords[1] + f * (seg.coords[3] - seg.coords[1]);
          bool inside = x1 - 1 < sx && sx < x2 + 1 && y1 - 1 < sy && sy < y2 + 1;
          EXPECT_FALSE(inside) << t.text << " on a line at " << sx << "," << sy;
          if (inside) break;
        }
      }
    }
    for (const auto& want : c.written)
      EXPECT_NE(std::find(written.begin(), written.end(), want), written.end()) << want;
  }
}

TEST(LineChart, LabelsCutAndSlanted) {
  Measure m = fixed_measure();
  std::string fourteen = "一二三四五六七八九十一二三四";
  std::string fifteen = fourteen + "五";
  // Level labels: 14 characters whole, 15 cut to 13 and "…".  Each label 180
  // wide fits a slot of 1924 / 3 - 6.
  LineChart level{{fourteen, fifteen, "x"}, {{{1, 2, 3}}}};
  Drawing d = render(level, 2000, 300, m);
  auto cats = items(d, T::text, "n");
  ASSERT_EQ(cats.size(), 3u);
  EXPECT_EQ(cats[0].text, fourteen);
  EXPECT_EQ(cats[1].text, velkor::text::first_chars(fifteen, 13) + "…");
  EXPECT_EQ(d.hotspots[1].text, fifteen + " · \n2");
  auto axis = items(d, T::line, nullptr, C.CHART_AXIS);
  EXPECT_DOUBLE_EQ(axis[1].coords[1], 300 - 38);

  // Slanted names of three characters: the bottom margin grows to 62 and
  // the name's top right corner stands 2 right of its slot's centre.
  std::vector<std::string> short_names(8, "一二三");
  d = render(LineChart{short_names, {{{1}}}}, 400, 300, m);
  auto sl = items(d, T::text, "ne");
  ASSERT_EQ(sl.size(), 8u);
  EXPECT_EQ(sl[0].angle, 28);
  axis = items(d, T::line, nullptr, C.CHART_AXIS);
  EXPECT_DOUBLE_EQ(axis[1].coords[1], 300 - 62);
  expect_coords(sl[0].coords, {54 + 324.0 / 16 + 2, 248});

  // Slanted: 12 whole, 13 cut to 11 and "…".  Names that long reach further
  // down and left than those margins: they widen to hold them.
  std::string twelve = velkor::text::first_chars(fourteen, 12);
  std::string thirteen = velkor::text::first_chars(fourteen, 13);
  LineChart slanted{{twelve, thirteen, "x"}, {{{1, 2, 3}}}};
  d = render(slanted, 400, 300, m);
  sl = items(d, T::text, "ne");
  ASSERT_EQ(sl.size(), 3u);
  EXPECT_EQ(sl[0].text, twelve);
  EXPECT_EQ(sl[1].text, velkor::text::first_chars(thirteen, 11) + "…");
  expect_names_whole(d, 400, 300, m);
  // Eight such names: all of them in slots of 60, every second one in slots
  // of 24, too narrow for slanted lines of text 16 high to stand apart.
  std::vector<std::string> eight;
  for (int i = 0; i < 8; ++i) eight.push_back(std::to_string(i) + velkor::text::first_chars(fourteen, 11));
  EXPECT_EQ(texts(items(render(LineChart{eight, {{{1}}}}, 600, 300, m), T::text, "ne")), eight);
  d = render(LineChart{eight, {{{1}}}}, 330, 300, m);
  EXPECT_EQ(texts(items(d, T::text, "ne")), (std::vector<std::string>{eight[0], eight[2], eight[4], eight[6]}));
  expect_names_whole(d, 330, 300, m);

  // The slant test is "wider than slot - 6": 518 / 2 - 6 = 253 stays level.
  Measure exact = fixed_measure({{"a", 253}, {"b", 253}});
  EXPECT_EQ(items(render(LineChart{{"a", "b"}, {{{1, 2}}}}, 594, 300, exact), T::text, "n").size(), 2u);
  EXPECT_EQ(items(render(LineChart{{"a", "b"}, {{{1, 2}}}}, 593, 300, exact), T::text, "ne").size(), 2u);
  // A single label never slants.
  EXPECT_EQ(items(render(LineChart{{fifteen}, {{{1}}}}, 100, 300, m), T::text, "n").size(), 1u);
}

TEST(LineChart, PositionsAndSizes) {
  Measure m = fixed_measure();
  // One label: every value on the centre line, whatever its position.
  Drawing d = render(LineChart{{"only"}, {{{1, 2, 3}}}}, 600, 300, m);
  ASSERT_EQ(d.hotspots.size(), 3u);
  for (const auto& h : d.hotspots) EXPECT_DOUBLE_EQ((h.x1 + h.x2) / 2, 54 + 262);
  // Values past the last label go on at the same spacing, with an empty name.
  d = render(LineChart{{"a", "b"}, {{{1, 2, 3}, "s"}}}, 600, 300, m);
  ASSERT_EQ(d.hotspots.size(), 3u);
  EXPECT_DOUBLE_EQ((d.hotspots[2].x1 + d.hotspots[2].x2) / 2, 54 + 262 * 2.5);
  EXPECT_EQ(d.hotspots[2].text, " · s\n3");
  // Overlapping hotspots: the earlier series comes first.
  d = render(LineChart{{"a"}, {{{50}, "first"}, {{50}, "second"}}}, 600, 300, m);
  EXPECT_EQ(hit(d.hotspots, 316, 150)->text, "a · first\n50");

  // A plot of 19 pixels draws nothing; 20 draws.  Unlabelled: top 18, bottom 38.
  EXPECT_TRUE(render(LineChart{{"a"}, {{{1}}}}, 95, 300, m).items.empty());
  EXPECT_FALSE(render(LineChart{{"a"}, {{{1}}}}, 96, 300, m).items.empty());
  EXPECT_TRUE(render(LineChart{{"a"}, {{{1}}}}, 300, 75, m).items.empty());
  EXPECT_FALSE(render(LineChart{{"a"}, {{{1}}}}, 300, 76, m).items.empty());
}

// ---- category names -----------------------------------------------------------

// What a chart's layout is at one width: how many names it writes, whether
// slanted, whether it scrolls, and whether its left margin has widened.
std::vector<int> name_layout(const Drawing& d) {
  int written = 0, slanted = 0;
  double left = 0;
  for (const Item& it : d.items) {
    if (it.type == T::text && it.fill == C.TEXT_2 && (it.anchor == "n" || it.anchor == "ne")) {
      ++written;
      slanted += it.anchor == "ne";
    }
    if (it.type == T::line && it.fill == C.CHART_AXIS && left == 0) left = it.coords[0];
  }
  return {static_cast<int>(d.items.empty()), written, slanted > 0, d.scroll_width > 0, left > 54.5};
}

// Category names slant when they do not fit their slots, and every name a
// chart writes stays whole at every width: the first one, which reaches left
// of its slot, inside the canvas; the deepest above its bottom edge; none
// over another.  Line charts, which do not scroll, write every second name
// (or third...) where the slots are too narrow for slanted names to stand
// apart.  Batch names as teachers write them ("期中考试（2024-2025学年第一学期）",
// shown as 11 characters and "…") were cut at the left and the bottom.
// The room the names take comes from the plot, whose value labels keep a
// line apart.  The widths go by in steps of 40, halved down to the pixel
// wherever the layout changes between two of them.
TEST(ChartNames, StayWholeAtEveryWidth) {
  Measure m = fixed_measure();
  const std::string long_name = "期中考试（2024-2025学年第一学期）";
  const int height = 190, scrollbar = 16;
  for (size_t length : {3u, 11u, 12u, 13u, 21u}) {
    for (size_t count : {2u, 8u, 16u}) {
      std::vector<std::string> names;
      std::vector<Num> values;
      for (size_t i = 0; i < count; ++i) {
        // Names of one length that differ at their start, as batches do.
        names.push_back(std::to_string(i % 10) + velkor::text::first_chars(long_name, length - 1));
        values.push_back(60.0 + static_cast<double>(i));
      }
      std::vector<Series> series{{values, "平均分"}, {values, "最高分"}};
      const Request requests[] = {LineChart{names, series}, BarChart{names, values},
                                  GroupedBarChart{names, series}};
      for (const Request& request : requests) {
        auto check = [&](int width) {
          SCOPED_TRACE(std::to_string(length) + " characters, " + std::to_string(count) + " names, kind " +
                       std::to_string(request.index()) + ", width " + std::to_string(width));
          Drawing d = render(request, width, height, m, scrollbar);
          bool scrolls = d.scroll_width > 0;
          expect_names_whole(d, scrolls ? d.scroll_width : width, height - (scrolls ? scrollbar : 0), m);
          // The names take room from the plot; a line chart's value labels
          // still stand a line apart.
          if (std::holds_alternative<LineChart>(request)) {
            std::vector<Item> axis = items(d, T::text, "e", C.TEXT_3);
            for (size_t k = 1; k < axis.size(); ++k)
              EXPECT_GE(axis[k - 1].coords[1] - axis[k].coords[1], 16) << axis[k].text;
          }
          return name_layout(d);
        };
        // Between two widths whose layouts differ, down to the width where
        // it changes and the one before.
        std::function<void(int, const std::vector<int>&, int, const std::vector<int>&)> narrow_down =
            [&](int lo, const std::vector<int>& at_lo, int hi, const std::vector<int>& at_hi) {
              if (hi - lo <= 1 || at_lo == at_hi) return;
              int mid = (lo + hi) / 2;
              std::vector<int> at_mid = check(mid);
              narrow_down(lo, at_lo, mid, at_mid);
              narrow_down(mid, at_mid, hi, at_hi);
            };
        std::vector<int> before = check(120);
        for (int width = 160; width <= 1000 && !::testing::Test::HasFailure(); width += 40) {
          std::vector<int> now = check(width);
          narrow_down(width - 40, before, width, now);
          before = now;
        }
      }
    }
  }
}

// ---- legend -----------------------------------------------------------------

TEST(ChartLegend, EndsAtTheFirstItemThatDoesNotFit) {
  Measure m = fixed_measure({{"甲", 40}, {"乙", 52}, {"丙", 1}, {"宽", 500}});
  auto legend = [&](std::vector<std::string> labels, int plot_w) {
    std::vector<Series> series;
    for (const auto& l : labels) series.push_back({{1, 2}, l, "#123456"});
    Drawing d = render(GroupedBarChart{{"a"}, series}, plot_w + 76, 300, m);
    return items(d, T::text, "w");
  };
  // Items need 22 + width + 14: 76 and 88, so the second ends at 54 + 164.
  auto both = legend({"甲", "乙"}, 164);
  ASSERT_EQ(both.size(), 2u);
  expect_coords(both[0].coords, {71, 16});
  expect_coords(both[1].coords, {147, 16});
  EXPECT_EQ(texts(legend({"甲", "乙"}, 163)), std::vector<std::string>{"甲"});
  // A short item after one that does not fit is not drawn either.
  EXPECT_EQ(texts(legend({"甲", "乙", "丙"}, 163)), std::vector<std::string>{"甲"});
  // The first item is always drawn, however wide.
  EXPECT_EQ(texts(legend({"宽", "丙"}, 100)), std::vector<std::string>{"宽"});

  // Swatch and dot of the first item.
  Drawing d = render(GroupedBarChart{{"a"}, {{{1}, "甲", "#123456"}}}, 600, 300, m);
  auto swatch = items(d, T::line, nullptr, "#123456");
  ASSERT_EQ(swatch.size(), 1u);
  expect_coords(swatch[0].coords, {54, 16, 66, 16});
  EXPECT_EQ(swatch[0].width, 2);
  auto dot = items(d, T::oval, nullptr, "#FFFFFF");
  ASSERT_EQ(dot.size(), 1u);
  expect_coords(dot[0].coords, {57, 12, 63, 18});
  EXPECT_EQ(dot[0].outline, "#123456");
}

// ---- bar chart --------------------------------------------------------------

TEST(BarChart, AxisTable) {
  Measure m = fixed_measure();
  struct Case {
    std::vector<Num> values;
    std::vector<std::string> ticks;
  };
  const Case cases[] = {
      {{3, 10, 15, 8, 4}, {"0", "5", "10", "15", "20"}},
      {{40, 35}, {"0", "10", "20", "30", "40", "50"}},
      {{87.5, 92.3, 75.0}, {"0", "25", "50", "75", "100", "125"}},
      {{1.5, 2.5}, {"0", "1", "2", "3"}},
      {{0, 0}, {"0", "1"}},
      {{-4, -2}, {"0", "1"}},
      {{3, 2.5}, {"0", "1", "2", "3", "4"}},
  };
  for (const auto& c : cases) {
    BarChart r{{"a", "b", "c", "d", "e"}, c.values};
    EXPECT_EQ(axis_labels(render(r, 600, 300, m)), c.ticks);
  }
}

TEST(BarChart, Geometry) {
  Measure m = fixed_measure();
  BarChart r{{"0-59", "60-69", "70-79", "80-89", "90-100"}, {3, 10, 15, 8, 4}, "#222222", "{:.0f}", true, "人"};
  Drawing d = render(r, 600, 300, m);
  // Plot 524 x 232 from (54, 24); axis 0..20; slot 104.8; bar 46 wide (capped).
  auto bars = items(d, T::rectangle);
  ASSERT_EQ(bars.size(), 5u);
  double cx2 = 54 + 104.8 * 2.5;
  expect_coords(bars[2].coords, {cx2 - 23, 256 - 232 * 0.75, cx2 + 23, 256});
  EXPECT_EQ(bars[2].fill, C.UP);
  EXPECT_EQ(bars[2].outline, "");
  EXPECT_EQ(bars[0].fill, "#222222");
  auto values = items(d, T::text, nullptr, C.TEXT);
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[2].text, "15人");
  expect_coords(values[2].coords, {cx2, 256 - 174 - 10});
  EXPECT_EQ(values[2].font, (Font{9, true}));
  expect_hotspot(d.hotspots[2], {cx2 - 52.4, 24, cx2 + 52.4, 256}, "70-79\n15人");
  auto cats = items(d, T::text, "n");
  ASSERT_EQ(cats.size(), 5u);
  expect_coords(cats[0].coords, {54 + 52.4, 268});
  // Baseline over the grid line of 0.
  auto baseline = items(d, T::line, nullptr, C.CHART_AXIS);
  ASSERT_EQ(baseline.size(), 1u);
  expect_coords(baseline[0].coords, {54, 256, 578, 256});
}

TEST(BarChart, EdgeCases) {
  Measure m = fixed_measure();
  // Ties at the maximum are all emphasised; a value 0 gets a flat bar and a full hotspot.
  Drawing d = render(BarChart{{"a", "b", "c", "d"}, {9, 0, 9, none}, "#222222", "{:.1f}", true, "%"}, 600, 300, m);
  auto bars = items(d, T::rectangle);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].fill, C.UP);
  EXPECT_EQ(bars[1].fill, "#222222");
  EXPECT_EQ(bars[2].fill, C.UP);
  EXPECT_DOUBLE_EQ(bars[1].coords[1], bars[1].coords[3]);
  ASSERT_EQ(d.hotspots.size(), 3u);
  EXPECT_EQ(d.hotspots[1].text, "b\n0.0%");
  EXPECT_EQ(items(d, T::text, "n").size(), 4u);  // the missing value keeps its label

  // Extra values set the axis and the peak but are not drawn.
  d = render(BarChart{{"a"}, {5, 50}, "#222222", "{:.0f}", true}, 600, 300, m);
  EXPECT_EQ(axis_labels(d).back(), "60");
  ASSERT_EQ(items(d, T::rectangle).size(), 1u);
  EXPECT_EQ(items(d, T::rectangle)[0].fill, "#222222");
  // Extra labels reserve slots but stay empty.
  d = render(BarChart{{"a", "b", "c", "d"}, {5}}, 600, 300, m);
  EXPECT_EQ(items(d, T::text, "n").size(), 1u);
  EXPECT_DOUBLE_EQ(d.hotspots[0].x2 - d.hotspots[0].x1, 131);
  // No labels: grid and baseline only.
  d = render(BarChart{{}, {5}}, 600, 300, m);
  EXPECT_TRUE(items(d, T::rectangle).empty());
  EXPECT_FALSE(axis_labels(d).empty());

  // Labels cut at 12 characters, slanted when wider than the slot allows.
  std::string thirteen = "一二三四五六七八九十一二三";
  d = render(BarChart{{thirteen, "b"}, {1, 2}}, 300, 300, m);
  auto sl = items(d, T::text, "ne");
  ASSERT_EQ(sl.size(), 2u);
  EXPECT_EQ(sl[0].text, velkor::text::first_chars(thirteen, 11) + "…");
  EXPECT_EQ(d.hotspots[0].text, thirteen + "\n1");
  // The bottom margin holds the slanted names: 64, or their depth where
  // that is more (144 * sin 28° + 16 * cos 28° below a drop of 10, and 2).
  EXPECT_DOUBLE_EQ(d.hotspots[0].y2, 300 - 94);
  std::vector<std::string> short_names(8, "一二三");
  d = render(BarChart{short_names, {1, 2, 3, 4, 5, 6, 7, 8}}, 400, 300, m);
  ASSERT_EQ(items(d, T::text, "ne").size(), 8u);
  EXPECT_DOUBLE_EQ(d.hotspots[0].y2, 300 - 64);
  // The grown bottom margin can leave too little height: nothing is drawn.
  EXPECT_FALSE(render(BarChart{{"a", "b"}, {1, 2}}, 300, 88, m).items.empty());
  EXPECT_TRUE(render(BarChart{{thirteen, "b"}, {1, 2}}, 300, 88, m).items.empty());
}

// ---- grouped bar chart --------------------------------------------------------

TEST(GroupedBarChart, Geometry) {
  Measure m = fixed_measure();
  GroupedBarChart r{{"一班", "二班", "三班"},
                    {{{85.3, 70, 60}, "平均分", "#111111"}, {{80, none, 66}, "得分率(%)", "#222222"}},
                    "{:.1f}",
                    "%"};
  Drawing d = render(r, 600, 300, m);
  EXPECT_EQ(axis_labels(d), (std::vector<std::string>{"0", "20", "40", "60", "80", "100"}));
  auto bars = items(d, T::rectangle);
  ASSERT_EQ(bars.size(), 5u);
  // Plot 524 x 216 from (54, 38); group 120 wide, bars 50.4 wide with 9.6 between.
  double base = 254;
  expect_coords(bars[0].coords, {86.133333333, base - 216 * 0.853, 136.533333333, base});
  expect_coords(bars[1].coords, {146.133333333, base - 216 * 0.8, 196.533333333, base});
  EXPECT_EQ(bars[1].fill, "#222222");
  // Value labels without the unit, 9 above the bar; the unit only in the tooltip.
  std::vector<std::string> value_texts;
  for (const auto& it : items(d, T::text))
    if (it.font == Font{8, false}) value_texts.push_back(it.text);
  EXPECT_EQ(value_texts, (std::vector<std::string>{"85.3", "80.0", "70.0", "60.0", "66.0"}));
  ASSERT_EQ(d.hotspots.size(), 5u);
  expect_hotspot(d.hotspots[0], {84.133333333, 38, 138.533333333, base}, "一班 · 平均分\n85.3%");
  EXPECT_EQ(d.hotspots[2].text, "二班 · 平均分\n70.0%");
  EXPECT_EQ(texts(items(d, T::text, "w")), (std::vector<std::string>{"平均分", "得分率(%)"}));

  // Whole values: integer axis 0..8 by 2.
  d = render(GroupedBarChart{{"a"}, {{{7, 3}}}}, 600, 300, m);
  EXPECT_EQ(axis_labels(d), (std::vector<std::string>{"0", "2", "4", "6", "8"}));
  EXPECT_TRUE(items(d, T::text, "w").empty());  // no labelled series, no legend
}

TEST(GroupedBarChart, EdgeCases) {
  Measure m = fixed_measure();
  // Value labels stand on the bars of up to three series.
  auto value_labels = [](const Drawing& d) {
    size_t n = 0;
    for (const auto& it : d.items) n += it.font == Font{8, false};
    return n;
  };
  std::vector<Series> series = {{{1}, "a"}, {{2}, "b"}, {{3}, "c"}};
  EXPECT_EQ(value_labels(render(GroupedBarChart{{"x"}, series}, 600, 300, m)), 3u);
  series.push_back({{4}, "d"});
  Drawing d = render(GroupedBarChart{{"x"}, series}, 600, 300, m);
  EXPECT_EQ(value_labels(d), 0u);
  EXPECT_EQ(items(d, T::rectangle).size(), 4u);
  EXPECT_EQ(items(d, T::text, "w").size(), 4u);

  // Too small: below 106 x 104 nothing at all.
  GroupedBarChart one{{"x"}, {{{5}, "s"}}};
  EXPECT_TRUE(render(one, 105, 300, m).items.empty());
  EXPECT_FALSE(render(one, 106, 300, m).items.empty());
  EXPECT_TRUE(render(one, 300, 103, m).items.empty());
  EXPECT_FALSE(render(one, 300, 104, m).items.empty());

  // Zero and negative values: axis 0..1, flat bar with its label, a bar hanging below.
  d = render(GroupedBarChart{{"x", "y"}, {{{0, -1}}}}, 600, 300, m);
  EXPECT_EQ(axis_labels(d), (std::vector<std::string>{"0", "1"}));
  auto bars = items(d, T::rectangle);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_DOUBLE_EQ(bars[0].coords[1], 254);
  EXPECT_DOUBLE_EQ(bars[1].coords[1], 254 + 216);

  // Values past the last category raise the axis and decide the integer test.
  d = render(GroupedBarChart{{"x"}, {{{1, 2.5}}}}, 600, 300, m);
  EXPECT_EQ(axis_labels(d).back(), "3");
  EXPECT_EQ(items(d, T::rectangle).size(), 1u);

  // One long category never slants; two do once the widest passes slot - 6.
  std::string thirteen = "一二三四五六七八九十一二三";
  d = render(GroupedBarChart{{thirteen}, {{{1}}}}, 100 + 76, 300, m);
  EXPECT_EQ(items(d, T::text, "n").at(0).text, velkor::text::first_chars(thirteen, 11) + "…");
  d = render(GroupedBarChart{{thirteen, "b"}, {{{1, 2}}}}, 2 * 162 + 76, 300, m);
  EXPECT_EQ(items(d, T::text, "n").size(), 2u);
  d = render(GroupedBarChart{{thirteen, "b"}, {{{1, 2}}}}, 2 * 161 + 76, 300, m);
  EXPECT_EQ(items(d, T::text, "ne").size(), 2u);
  EXPECT_EQ(d.hotspots[0].text, thirteen + " · \n1.0");
}

// ---- many categories: a readable width each, scrolling sideways ---------------------

struct Point {
  double x, y;
};

// The four corners of a one-line text item as Tk lays it out: the box of its
// anchor, turned anticlockwise about the anchor point by its angle.
std::vector<Point> text_corners(const Item& it, const Measure& m) {
  double w = m.width(it.text, *it.font), h = m.linespace(*it.font);
  std::string anchor = it.anchor.value_or("");  // none: centred
  double x1 = -w / 2, y1 = -h / 2;
  if (anchor.find('e') != std::string::npos) x1 = -w;
  if (anchor.find('w') != std::string::npos) x1 = 0;
  if (anchor.starts_with('n')) y1 = 0;
  if (anchor.starts_with('s')) y1 = -h;
  double a = it.angle.value_or(0) * std::acos(-1.0) / 180, c = std::cos(a), s = std::sin(a);
  std::vector<Point> out;
  for (auto [x, y] : {Point{x1, y1}, Point{x1 + w, y1}, Point{x1 + w, y1 + h}, Point{x1, y1 + h}})
    out.push_back({it.coords[0] + x * c + y * s, it.coords[1] - x * s + y * c});
  return out;
}
std::vector<Point> rect_corners(const Item& it) {
  double x1 = it.coords[0], y1 = it.coords[1], x2 = it.coords[2], y2 = it.coords[3];
  return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}
// Whether two convex shapes share more than an edge: no axis of either
// separates them.
bool overlap(const std::vector<Point>& a, const std::vector<Point>& b) {
  for (const auto* poly : {&a, &b}) {
    for (size_t i = 0; i < poly->size(); ++i) {
      Point p = (*poly)[i], q = (*poly)[(i + 1) % poly->size()];
      double nx = q.y - p.y, ny = p.x - q.x;
      auto span = [&](const std::vector<Point>& v) {
        double lo = 1e300, hi = -1e300;
        for (auto [x, y] : v) lo = std::min(lo, x * nx + y * ny), hi = std::max(hi, x * nx + y * ny);
        return std::pair{lo, hi};
      };
      auto [alo, ahi] = span(a);
      auto [blo, bhi] = span(b);
      double eps = 1e-6 * std::hypot(nx, ny);
      if (ahi <= blo + eps || bhi <= alo + eps) return false;
    }
  }
  return true;
}
std::pair<double, double> y_extent(const std::vector<Point>& v) {
  double lo = 1e300, hi = -1e300;
  for (auto [x, y] : v) lo = std::min(lo, y), hi = std::max(hi, y);
  return {lo, hi};
}
std::pair<double, double> x_extent(const std::vector<Point>& v) {
  double lo = 1e300, hi = -1e300;
  for (auto [x, y] : v) lo = std::min(lo, x), hi = std::max(hi, x);
  return {lo, hi};
}

// The value texts of a bar or grouped bar chart of `categories` at a display
// scale of 1 (texts in `font` that do not stay in sight while it scrolls):
// each stands within its category's slot, over no bar but its own and apart
// from every other text.  Gives the number of value texts.
size_t expect_values_apart(const Drawing& d, const Measure& m, size_t categories, Font font) {
  std::vector<Item> values, texts, bars;
  double left = 0, plot_w = 0;
  for (const auto& it : d.items) {
    bool fixed = it.tag && it.tag->find(FIXED_TAG) != std::string::npos;
    if (it.type == T::text) texts.push_back(it);
    if (it.type == T::text && it.font == font && !fixed) values.push_back(it);
    if (it.type == T::rectangle && !fixed) bars.push_back(it);
    if (it.type == T::line && it.fill == C.CHART_AXIS) left = it.coords[0], plot_w = it.coords[2] - it.coords[0];
  }
  double slot = plot_w / static_cast<double>(categories);
  // Texts sorted by their left edge: only those that begin before one ends
  // can meet it.
  auto left_edge = [&](const Item& it) { return x_extent(text_corners(it, m)).first; };
  std::sort(texts.begin(), texts.end(), [&](const Item& a, const Item& b) { return left_edge(a) < left_edge(b); });
  for (const auto& v : values) {
    std::vector<Point> box = text_corners(v, m);
    auto [x1, x2] = x_extent(box);
    double k = std::floor((v.coords[0] - left) / slot);
    EXPECT_GE(x1, left + k * slot - 1e-9) << v.text << " in slot " << k;
    EXPECT_LE(x2, left + (k + 1) * slot + 1e-9) << v.text << " in slot " << k;
    for (const auto& b : bars) {
      if (b.coords[2] < x1 || x2 < b.coords[0]) continue;  // far apart
      bool own = b.coords[0] <= v.coords[0] && v.coords[0] <= b.coords[2];
      if (!own) {
        EXPECT_FALSE(overlap(box, rect_corners(b))) << v.text << " on a bar";
      }
    }
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    std::vector<Point> a = text_corners(texts[i], m);
    double end = x_extent(a).second;
    for (size_t k = i + 1; k < texts.size() && left_edge(texts[k]) < end; ++k)
      EXPECT_FALSE(overlap(a, text_corners(texts[k], m))) << "\"" << texts[i].text << "\" and \"" << texts[k].text << "\"";
  }
  return values.size();
}

TEST(GroupedBarChart, ManyClassesKeepAReadableWidthEachAndScroll) {
  Measure m = fixed_measure();  // 12 pixels a character, lines 16 high
  const int width = 967, height = 250, scrollbar = 14;  // the average chart at 1260 x 806
  const double slanted_min = 16 / std::sin(28 * std::acos(-1.0) / 180);  // names 16 high, 28 degrees
  struct Case {
    int classes;
    bool long_names;
    bool scrolls;
  } cases[] = {{3, true, false}, {30, true, true}, {40, true, true}, {300, true, true},  {3, false, false},
               {8, false, false}, {9, false, true},  {40, false, true}, {300, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.classes << " classes, long names " << c.long_names);
    GroupedBarChart r;
    Series avg{{}, "平均分", "#111111"}, rate{{}, "得分率(%)", "#222222"};
    for (int i = 0; i < c.classes; ++i) {
      std::string n = std::to_string(i + 1);
      r.categories.push_back(c.long_names ? "高三（" + n + "）班理科实验班" : n + "班");
      avg.values.push_back(60 + (i * 7) % 30 + 0.5);
      rate.values.push_back(50 + (i * 11) % 45);
    }
    r.series = {avg, rate};
    Drawing d = render(r, width, height, m, scrollbar);
    EXPECT_EQ(d.scroll_width > 0, c.scrolls);

    // Every class keeps its name and both its bars; the bars are at least 6 wide.
    std::vector<Item> names, bars, fixed_texts, scrolling_texts;
    for (const auto& it : d.items) {
      bool fixed = it.tag && it.tag->find(FIXED_TAG) != std::string::npos;
      if (it.type == T::text) (fixed ? fixed_texts : scrolling_texts).push_back(it);
      if (it.type == T::text && (it.anchor == "n" || it.anchor == "ne")) names.push_back(it);
      if (it.type == T::rectangle && !fixed) bars.push_back(it);
    }
    ASSERT_EQ(names.size(), static_cast<size_t>(c.classes));
    ASSERT_EQ(bars.size(), 2u * c.classes);
    EXPECT_EQ(d.hotspots.size(), 2u * c.classes);
    for (const auto& b : bars) EXPECT_GE(b.coords[2] - b.coords[0], 6 - 1e-9);
    double slot = c.classes > 1 ? bars[2].coords[0] - bars[0].coords[0] : 0;
    if (names[0].angle) {
      EXPECT_GE(slot, slanted_min - 1e-9);  // slanted names clear of each other
    }
    if (c.scrolls) {
      // The view holds whole slots beside the band and moves a slot at a time.
      EXPECT_DOUBLE_EQ(d.scroll_step, slot);
      double in_view = (width - d.band) / slot;
      EXPECT_DOUBLE_EQ(in_view, std::floor(in_view));
      EXPECT_GE(d.band, 54);
      EXPECT_DOUBLE_EQ(d.scroll_width, d.band + slot * c.classes);
      // The names stay whole above the scrollbar's room.
      for (const auto& name : names) EXPECT_LE(y_extent(text_corners(name, m)).second, height - scrollbar) << name.text;
    } else {
      EXPECT_DOUBLE_EQ(bars[0].coords[3], height - 46);
    }
    // Every value is written, in its slot, on no other bar, and no two texts overlap.
    EXPECT_EQ(expect_values_apart(d, m, c.classes, Font{8, false}), 2u * c.classes);
    // What stays in sight while the rest scrolls: the value axis on its band,
    // which hides what passes under it, and the legend, whose row nothing
    // that scrolls shares.
    if (!c.scrolls) {
      EXPECT_TRUE(fixed_texts.empty());
      continue;
    }
    EXPECT_EQ(texts(fixed_texts), (std::vector<std::string>{"0", "25", "50", "75", "100", "125", "平均分", "得分率(%)"}));
    for (const auto& f : fixed_texts) {
      auto corners = text_corners(f, m);
      if (corners[1].x <= d.band) continue;
      auto [flo, fhi] = y_extent(corners);
      for (const auto& t : scrolling_texts) {
        auto [lo, hi] = y_extent(text_corners(t, m));
        EXPECT_TRUE(hi <= flo || fhi <= lo) << f.text << " and " << t.text;
      }
    }
    auto band = std::find_if(d.items.begin(), d.items.end(),
                             [](const Item& it) { return it.tag && it.tag->find(BAND_TAG) != std::string::npos; });
    ASSERT_NE(band, d.items.end());
    expect_coords(band->coords, {0, 0, d.band, height});
  }
}

TEST(BarCharts, ValueTextsStandWholeInTheirSlotsAndScrollBeyond) {
  Measure m = fixed_measure();  // "40.0" 48 wide, "88.0%" 60
  struct Case {
    size_t series;  // 0: a bar chart
    size_t categories;
    bool level;  // every value alike, or high and low by turns
    bool scrolls;
  } cases[] = {{0, 6, true, false},  {0, 12, true, true},  {0, 40, false, true}, {1, 12, false, true},
               {2, 3, true, false},  {2, 12, true, true},  {2, 12, false, true}, {3, 2, true, false},
               {3, 3, false, false}, {3, 4, false, true},  {4, 4, true, false},  {4, 40, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.series << " series, " << c.categories << " categories, level " << c.level);
    std::vector<std::string> names;
    std::vector<Num> values;
    for (size_t i = 0; i < c.categories; ++i) {
      names.push_back("班" + std::to_string(i));
      values.push_back(c.level || i % 2 == 0 ? 88.0 : 40.0);
    }
    Drawing d;
    size_t written = 0;
    if (c.series == 0) {
      d = render(BarChart{names, values, "#222222", "{:.1f}", false, "%"}, 600, 300, m, 14);
      written = expect_values_apart(d, m, c.categories, Font{9, true});
    } else {
      GroupedBarChart r{names, {}};
      for (size_t s = 0; s < c.series; ++s) r.series.push_back({values, "s" + std::to_string(s)});
      d = render(r, 600, 300, m, 14);
      written = expect_values_apart(d, m, c.categories, Font{8, false});
    }
    EXPECT_EQ(d.scroll_width > 0, c.scrolls);
    // Every bar is written on up to three series, none with four or more.
    EXPECT_EQ(written, c.series > 3 ? 0 : c.categories * std::max<size_t>(1, c.series));
    EXPECT_EQ(d.hotspots.size(), c.categories * std::max<size_t>(1, c.series));
  }
}

// A chart scrolls only when its value texts, each in the width it takes (its
// own and the pixel Tk keeps on either side), cannot stand in their slots:
// the gaps between groups narrow first (to 4), then those between the
// texts, then the margins (the right one to 0, the left one to what the
// axis labels take).  Once it scrolls the texts keep 6 between them, and
// the view holds whole slots beside the axis's band.
TEST(BarCharts, ScrollOnlyWhenTheValuesInTheirOwnWidthsDoNotFit) {
  // Widths as Tk measures them in the charts' fonts at 96 dpi.
  Measure m = fixed_measure({{"6 人", 24}, {"8 人", 24}, {"26 人", 32}, {"2 人", 24}, {"150", 21}, {"100", 21},
                             {"70", 14}, {"50", 14}, {"30", 14}});
  std::vector<std::string> subjects{"语文", "数学", "英语", "物理", "化学", "生物",
                                    "政治", "历史", "地理", "体育", "音乐", "美术"};
  GroupedBarChart compare{subjects, {{{}, "平均分"}, {{}, "最高分"}, {{}, "最低分"}}, "{:.0f}"};
  for (size_t i = 0; i < subjects.size(); ++i) {
    compare.series[0].values.push_back(i < 3 ? 100 : 70);
    compare.series[1].values.push_back(i < 3 ? 150 : 100);
    compare.series[2].values.push_back(i < 3 ? 50 : 30);
  }
  // Six names 24 wide under values 60 wide ("88.0%"), and four pairs of
  // values 48 wide ("88.0").
  std::vector<std::string> six{"班0", "班1", "班2", "班3", "班4", "班5"}, four{"班0", "班1", "班2", "班3"};
  BarChart rates{six, {88, 40, 88, 40, 88, 40}, "#222222", "{:.1f}", false, "%"};
  GroupedBarChart pairs{four, {{{88, 88, 88, 88}, "a"}, {{88, 88, 88, 88}, "b"}}};
  struct Case {
    const char* what;
    Request request;
    int width, height;
    double scroll_width;  // 0: no scrolling
  } cases[] = {
      // The score bands of a ranking in a 980 x 620 window, and the twelve
      // subjects of the subject comparison in a 1260 x 806 one.
      {"bands", BarChart{{"不及格", "及格", "中等", "良好", "优秀"}, {6, 8, 26, 8, 2}, "#222222", "{:.0f}", false, " 人"},
       251, 190, 0},
      // The bands narrower, as beside a sidebar widened by a long data
      // folder: the margins give way.
      {"bands", BarChart{{"不及格", "及格", "中等", "良好", "优秀"}, {6, 8, 26, 8, 2}, "#222222", "{:.0f}", false, " 人"},
       36 + 5 * 35, 190, 0},
      {"subjects", compare, 998, 236, 0},
      // Beside a sidebar widened by a long data folder: 7 slots of 118 in
      // view (113 at the least) and the band, 5 more to scroll to.
      {"subjects", compare, 885, 236, 885 + 5 * 118},
      // Slots exactly as wide as the widest value takes within the margins,
      // then with the margins narrowed to the axis labels' 24 ("20") and 12
      // to spare, and a pixel less: 5 slots of 70 in view and one more to
      // scroll to; 2 groups of 198 in view and 2 more.
      {"bars", rates, 76 + 6 * 62, 300, 0},
      {"bars", rates, 36 + 6 * 62, 300, 0},
      {"bars", rates, 36 + 6 * 62 - 1, 300, 407 + 70},
      {"groups", pairs, 76 + 4 * (2 * 50 + 4), 300, 0},
      {"groups", pairs, 36 + 4 * (2 * 50 + 4), 300, 0},
      {"groups", pairs, 36 + 4 * (2 * 50 + 4) - 1, 300, 451 + 2 * 198},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " at " << c.width);
    Drawing d = render(c.request, c.width, c.height, m, 14);
    EXPECT_NEAR(d.scroll_width, c.scroll_width, 1e-9);
    // Every text stays on the canvas, axis labels and names included.
    for (const auto& it : items(d, T::text)) {
      auto [x1, x2] = x_extent(text_corners(it, m));
      EXPECT_GE(x1, 0) << it.text;
      if (c.scroll_width == 0) {
        EXPECT_LE(x2, c.width) << it.text;
      }
    }
    if (c.scroll_width > 0) {
      // The view's right edge is a slot's edge.
      EXPECT_GT(d.scroll_step, 0);
      double in_view = (c.width - d.band) / d.scroll_step;
      EXPECT_DOUBLE_EQ(in_view, std::floor(in_view));
    }
    // Every value is written, whole, in its slot and apart from every other text.
    const auto* grouped = std::get_if<GroupedBarChart>(&c.request);
    size_t categories = grouped ? grouped->categories.size() : std::get<BarChart>(c.request).labels.size();
    size_t series = grouped ? grouped->series.size() : 1;
    Font font = grouped ? Font{8, false} : Font{9, true};
    EXPECT_EQ(expect_values_apart(d, m, categories, font), categories * series);
    // Side by side, two values keep the two pixels of their boxes between them.
    std::vector<Item> values;
    for (const auto& it : items(d, T::text))
      if (it.font == font) values.push_back(it);
    for (size_t i = 1; i < values.size(); ++i) {
      double gap = values[i].coords[0] - values[i - 1].coords[0] -
                   (m.width(values[i].text, font) + m.width(values[i - 1].text, font)) / 2.0;
      EXPECT_GE(gap, 2 - 1e-9) << values[i - 1].text << " " << values[i].text;
    }
    if (!grouped) continue;
    // Neighbouring groups keep at least 4 between their shares.
    std::vector<Item> bars;
    for (const auto& it : items(d, T::rectangle))
      if (!it.tag) bars.push_back(it);  // not the value axis's band
    ASSERT_EQ(bars.size(), categories * series);
    double share = (bars[1].coords[0] - bars[0].coords[0]);
    for (size_t k = series; k < bars.size(); k += series)
      EXPECT_GE(bars[k].coords[0] - bars[k - 1].coords[2] - 0.16 * share, 4 - 1e-9) << k / series;
  }
}

// ---- horizontal bar chart ---------------------------------------------------------

TEST(HBarChart, WorkedExample) {
  Measure m = fixed_measure();  // 语文, 数学, 英语 measure 24
  Drawing d = render(HBarChart{{"语文", "数学", "英语"}, {92.5, 78.0, none}}, 520, 160, m);
  auto labels = items(d, T::text, "e");
  ASSERT_EQ(labels.size(), 3u);
  expect_coords(labels[0].coords, {36, 34});
  expect_coords(labels[2].coords, {36, 122});
  auto rects = items(d, T::rectangle);
  auto caps = items(d, T::oval);
  ASSERT_EQ(rects.size(), 2u);
  ASSERT_EQ(caps.size(), 4u);
  expect_coords(rects[0].coords, {50, 24, 446, 44});
  expect_coords(caps[0].coords, {46, 24, 54, 44});
  expect_coords(caps[1].coords, {442, 24, 450, 44});
  EXPECT_EQ(rects[0].fill, C.PRIMARY);
  EXPECT_EQ(caps[0].outline, "");
  auto values = items(d, T::text, "w");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].text, "92.5");
  expect_coords(values[0].coords, {458, 34});
  EXPECT_EQ(values[1].text, "78.0");
  expect_coords(values[1].coords, {46 + 404 * 78.0 / 92.5 + 8, 78});
  ASSERT_EQ(d.hotspots.size(), 2u);
  expect_hotspot(d.hotspots[0], {46, 12, 520, 56}, "语文\n92.5");
  expect_hotspot(d.hotspots[1], {46, 56, 520, 100}, "数学\n78.0");
  // Stacking per row: label, rectangle, caps, value.
  EXPECT_EQ(d.items[0].type, T::text);
  EXPECT_EQ(d.items[1].type, T::rectangle);
  EXPECT_EQ(d.items[4].text, "92.5");
}

TEST(HBarChart, EdgeCases) {
  Measure m = fixed_measure({{"长长长", 200}});
  // Colours by position, rows past the list in the primary colour; the label
  // column is at most 110; small values get a bar of 2; unit after the value.
  Drawing d = render(HBarChart{{"长长长", "b", "c"}, {0, -5, 10}, {"#AA0000"}, "{:.0f}", "分"}, 400, 300, m);
  auto rects = items(d, T::rectangle);
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0].fill, "#AA0000");
  EXPECT_EQ(rects[1].fill, C.PRIMARY);
  // A 2-pixel bar: caps of radius 1 meet in the middle.
  expect_coords(rects[0].coords, {121, rects[0].coords[1], 121, rects[0].coords[3]});
  EXPECT_EQ(texts(items(d, T::text, "w")), (std::vector<std::string>{"0分", "-5分", "10分"}));
  // The largest value spans the whole plot.
  EXPECT_DOUBLE_EQ(rects[2].coords[2] + 4, 400 - 70);

  // Many rows: bars follow the row height; at most 8 high the ends are half circles.
  std::vector<std::string> labels(20, "x");
  std::vector<Num> values(20, 1.0);
  d = render(HBarChart{labels, values}, 400, 228, m);
  auto caps = items(d, T::oval);
  double bar_h = 200.0 / 20 * 0.58;
  EXPECT_NEAR(caps[0].coords[3] - caps[0].coords[1], bar_h, 1e-9);
  EXPECT_NEAR(caps[0].coords[2] - caps[0].coords[0], bar_h, 1e-9);

  // No labels: the column as if 40 wide; nothing drawn in the plot.
  d = render(HBarChart{{}, {5}}, 400, 200, m);
  EXPECT_TRUE(d.items.empty());
  // Too small: a plot narrower than 30.
  EXPECT_TRUE(render(HBarChart{{"a"}, {5}}, 12 + 12 + 10 + 70 + 29, 200, m).items.empty());
  EXPECT_FALSE(render(HBarChart{{"a"}, {5}}, 12 + 12 + 10 + 70 + 30, 200, m).items.empty());
}

// ---- tooltips -----------------------------------------------------------------

TEST(ChartTooltip, HitTesting) {
  std::vector<Hotspot> hs = {{10, 10, 20, 20, "first"}, {15, 15, 30, 30, "second"}};
  EXPECT_EQ(hit(hs, 10, 10)->text, "first");  // edges and corners are inside
  EXPECT_EQ(hit(hs, 20, 20)->text, "first");
  EXPECT_EQ(hit(hs, 17, 17)->text, "first");  // overlap: the earlier one
  EXPECT_EQ(hit(hs, 30, 30)->text, "second");
  EXPECT_EQ(hit(hs, 9.5, 10), nullptr);
  EXPECT_EQ(hit({}, 0, 0), nullptr);
}

TEST(ChartTooltip, Placement) {
  Measure m = fixed_measure({{"第一行", 60}, {"92.5", 30}});
  // Two lines: 60 + 18 wide, 2 * 16 + 10 high; above and right of the pointer.
  auto tip = tooltip(100, 100, "第一行\n92.5", 600, m);
  ASSERT_EQ(tip.size(), 2u);
  expect_coords(tip[0].coords, {112, 50, 190, 92});
  EXPECT_EQ(tip[0].fill, "#111C2E");
  EXPECT_EQ(tip[0].outline, "");
  EXPECT_EQ(tip[0].tag, "tip");
  expect_coords(tip[1].coords, {151, 71});
  EXPECT_EQ(tip[1].text, "第一行\n92.5");
  EXPECT_EQ(tip[1].fill, "#FFFFFF");
  EXPECT_EQ(tip[1].tag, "tip");
  EXPECT_FALSE(tip[1].anchor);

  // Near the right edge the box keeps 4 inside; near the top it goes below.
  expect_coords(tooltip(580, 100, "第一行\n92.5", 600, m)[0].coords, {518, 50, 596, 92});
  expect_coords(tooltip(100, 51, "第一行\n92.5", 600, m)[0].coords, {112, 67, 190, 109});
  expect_coords(tooltip(100, 52, "第一行\n92.5", 600, m)[0].coords, {112, 2, 190, 44});
  // A canvas narrower than the box: it starts at 4 and is cut on the right.
  expect_coords(tooltip(10, 100, "第一行\n92.5", 50, m)[0].coords, {4, 50, 82, 92});
}

// ---- the widget on a real canvas -----------------------------------------------

class TkEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    tk::init();
    tk::call("wm", "geometry", ".", "600x300+0+0");
    tk::update();
  }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new TkEnv);

class ChartWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    tk::call("wm", "geometry", ".", "600x300+0+0");
    chart = Chart::create(".", 200);
    tk::call("pack", chart->path(), "-fill", "both", "-expand", 1);
    tk::update();
  }
  void TearDown() override {
    tk::destroy_children(".");
    tk::update();
  }
  int width() { return static_cast<int>(tk::call_int("winfo", "width", chart->path())); }
  int height() { return static_cast<int>(tk::call_int("winfo", "height", chart->path())); }
  std::vector<std::string> canvas_texts() {
    std::vector<std::string> out;
    for (const auto& id : tk::call_list(chart->path(), "find", "withtag", "all"))
      if (tk::call(chart->path(), "type", id) == "text") out.push_back(tk::call(chart->path(), "itemcget", id, "-text"));
    return out;
  }
  void motion(double x, double y) {
    tk::call("event", "generate", chart->path(), "<Motion>", "-x", static_cast<int>(x), "-y", static_cast<int>(y));
    tk::update();
  }
  Chart* chart = nullptr;
};

TEST_F(ChartWidget, ConstructionAndFirstLayout) {
  EXPECT_EQ(tk::call(chart->path(), "cget", "-height"), "200");
  EXPECT_EQ(tk::call(chart->path(), "cget", "-bg"), C.CARD);
  EXPECT_EQ(tk::call(chart->path(), "cget", "-highlightthickness"), "0");
  EXPECT_EQ(tk::call(chart->path(), "cget", "-bd"), "0");
  // Laid out, a chart without request shows its empty state.
  EXPECT_EQ(canvas_texts(), std::vector<std::string>{"暂无数据"});

  Chart* other = Chart::create(".", 100, "#F8FAFC", {"-cursor", "hand2"});
  EXPECT_EQ(tk::call(other->path(), "cget", "-bg"), "#F8FAFC");
  EXPECT_EQ(tk::call(other->path(), "cget", "-cursor"), "hand2");
}

TEST_F(ChartWidget, DrawsTheRequestAndRedrawsOnResize) {
  std::vector<std::string> labels = {"[exec false]", "{", "𠮷野", "-displayof"};
  chart->hbars(labels, {90, 80, 70, 60});
  ASSERT_EQ(width(), 600);
  Drawing want = render(chart->request(), width(), height(), Chart::tk_measure(chart->path()));
  EXPECT_EQ(tk::call_list(chart->path(), "find", "withtag", "all").size(), want.items.size());
  auto shown = canvas_texts();
  for (const auto& l : labels) EXPECT_NE(std::find(shown.begin(), shown.end(), l), shown.end()) << l;
  ASSERT_EQ(chart->hotspots().size(), 4u);
  EXPECT_EQ(chart->hotspots()[0].x2, 600);  // rows reach the canvas's right edge

  tk::call("wm", "geometry", ".", "420x260");
  tk::update();
  ASSERT_EQ(width(), 420);
  EXPECT_EQ(chart->hotspots()[0].x2, 420);
  want = render(chart->request(), width(), height(), Chart::tk_measure(chart->path()));
  auto ids = tk::call_list(chart->path(), "find", "withtag", "all");
  ASSERT_EQ(ids.size(), want.items.size());
  // The first bar's rectangle sits where the new layout puts it.
  auto coords = tk::call_list(chart->path(), "coords", ids[1]);
  ASSERT_EQ(coords.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(tk::to_double(coords[i]), want.items[1].coords[i], 1e-6);

  // Too small: nothing at all.
  tk::call("wm", "geometry", ".", "20x260");
  tk::update();
  EXPECT_TRUE(tk::call_list(chart->path(), "find", "withtag", "all").empty());
  EXPECT_TRUE(chart->hotspots().empty());
}

TEST_F(ChartWidget, TooltipFollowsTheHotspots) {
  chart->bars({"甲", "乙"}, {80, 60});
  ASSERT_EQ(chart->hotspots().size(), 2u);
  Hotspot first = chart->hotspots()[0];
  double cx = (first.x1 + first.x2) / 2, cy = (first.y1 + first.y2) / 2;

  motion(cx, cy);
  EXPECT_EQ(chart->tip_text(), "甲\n80");
  auto tip = tk::call_list(chart->path(), "find", "withtag", "tip");
  ASSERT_EQ(tip, chart->tip_items());
  ASSERT_EQ(tip.size(), 2u);
  auto want = tooltip(static_cast<int>(cx), static_cast<int>(cy), "甲\n80", width(), Chart::tk_measure(chart->path()));
  auto box = tk::call_list(chart->path(), "coords", tip[0]);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(tk::to_double(box.at(i)), want[0].coords[i], 1e-6);
  EXPECT_EQ(tk::call(chart->path(), "itemcget", tip[1], "-text"), "甲\n80");

  // Within the same hotspot the tooltip stays put.
  motion(cx + 5, cy + 5);
  EXPECT_EQ(chart->tip_items(), tip);
  // Another hotspot replaces it; no hotspot removes it.
  Hotspot second = chart->hotspots()[1];
  motion((second.x1 + second.x2) / 2, cy);
  EXPECT_EQ(chart->tip_text(), "乙\n60");
  EXPECT_NE(chart->tip_items(), tip);
  motion(2, 2);
  EXPECT_TRUE(chart->tip_items().empty());
  EXPECT_TRUE(tk::call_list(chart->path(), "find", "withtag", "tip").empty());

  // Leaving the canvas and redrawing remove it too.
  motion(cx, cy);
  ASSERT_FALSE(chart->tip_items().empty());
  tk::call("event", "generate", chart->path(), "<Leave>");
  tk::update();
  EXPECT_TRUE(chart->tip_items().empty());
  motion(cx, cy);
  ASSERT_FALSE(chart->tip_items().empty());
  chart->bars({"甲"}, {1});
  EXPECT_TRUE(chart->tip_items().empty());
  EXPECT_TRUE(tk::call_list(chart->path(), "find", "withtag", "tip").empty());
}

TEST_F(ChartWidget, AWideChartScrollsSidewaysWithTheAxisInSight) {
  std::vector<std::string> classes;
  std::vector<Num> values;
  for (int i = 0; i < 30; ++i) {
    classes.push_back("高一（" + std::to_string(i + 1) + "）班");
    values.push_back(60 + i % 30);
  }
  chart->grouped_bars(classes, {{values, "平均分"}, {values, "得分率(%)"}});
  tk::update();
  ASSERT_TRUE(chart->scrolls());
  std::string sb = chart->scrollbar();
  ASSERT_FALSE(sb.empty());
  EXPECT_EQ(tk::call("winfo", "ismapped", sb), "1");
  EXPECT_EQ(tk::call("winfo", "y", sb), std::to_string(height() - tk::call_int("winfo", "height", sb)));
  EXPECT_EQ(chart->hotspots().size(), 60u);  // every class is there to scroll to
  auto tick_x = [&] {
    for (const auto& id : tk::call_list(chart->path(), "find", "withtag", FIXED_TAG))
      if (tk::call(chart->path(), "type", id) == "text" && tk::call(chart->path(), "itemcget", id, "-text") == "0")
        return tk::to_double(tk::call_list(chart->path(), "coords", id).at(0));
    return -1.0;
  };
  auto band_state = [&] { return tk::call(chart->path(), "itemcget", BAND_TAG, "-state"); };
  EXPECT_EQ(band_state(), "hidden");
  double x0 = tick_x();

  // Shift with the wheel scrolls sideways; the value axis and its band come along.
  tk::call("event", "generate", chart->path(), "<Shift-Button-5>", "-x", 300, "-y", 100);
  tk::update();
  double view = chart->view_x();
  EXPECT_GT(view, 0);
  EXPECT_DOUBLE_EQ(tk::call_double(chart->path(), "canvasx", 0), view);
  EXPECT_DOUBLE_EQ(tick_x(), x0 + view);
  EXPECT_EQ(band_state(), "normal");
  tk::call("event", "generate", chart->path(), "<Shift-Button-4>", "-x", 300, "-y", 100);
  tk::update();
  EXPECT_EQ(chart->view_x(), 0);
  EXPECT_DOUBLE_EQ(tick_x(), x0);

  // The scrollbar's own command, as a drag or a click on it gives.
  tk::callv({tk::call(sb, "cget", "-command"), "moveto", "0.5"});
  tk::update();
  view = chart->view_x();
  EXPECT_GT(view, 0);
  auto fractions = tk::call_list(sb, "get");
  EXPECT_NEAR(tk::to_double(fractions.at(0)), 0.5, 0.01);

  // Hover after scrolling: the bar under the pointer, the tooltip in sight.
  const Hotspot* target = nullptr;
  for (const auto& h : chart->hotspots())
    if (h.x1 > view + 200 && h.x2 < view + 400) {
      target = &h;
      break;
    }
  ASSERT_TRUE(target);
  double wx = (target->x1 + target->x2) / 2 - view, wy = (target->y1 + target->y2) / 2;
  motion(wx, wy);
  EXPECT_EQ(chart->tip_text(), target->text);
  ASSERT_EQ(chart->tip_items().size(), 2u);
  auto box = tk::call_list(chart->path(), "coords", chart->tip_items()[0]);
  EXPECT_GE(tk::to_double(box.at(0)), view);
  EXPECT_LE(tk::to_double(box.at(2)), view + width());
  // Over the axis's band the bars hidden under it show nothing.
  motion(20, wy);
  EXPECT_TRUE(chart->tip_items().empty());

  // A resize keeps the place; a window wide enough ends the scrolling.
  tk::call("wm", "geometry", ".", "700x300");
  tk::update();
  ASSERT_TRUE(chart->scrolls());
  EXPECT_NEAR(tk::to_double(tk::call_list(sb, "get").at(0)), 0.5, 0.01);
  tk::call("wm", "geometry", ".", "3400x300");
  tk::update();
  EXPECT_FALSE(chart->scrolls());
  EXPECT_EQ(chart->view_x(), 0);
  EXPECT_EQ(tk::call("winfo", "ismapped", sb), "0");
  EXPECT_TRUE(tk::call_list(chart->path(), "find", "withtag", FIXED_TAG).empty());
  // Shift with the wheel now goes on to whatever scrolls the page.
  tk::call("event", "generate", chart->path(), "<Shift-Button-5>", "-x", 300, "-y", 100);
  tk::update();
  EXPECT_EQ(tk::call_double(chart->path(), "canvasx", 0), 0);
}

// A chart that scrolls shows whole bars, each with its value: wherever the
// view is taken (the scrollbar's drag, the wheel, a resize), its left edge
// snaps to a slot's edge beside the value axis's band and its right edge
// is one too.  Names and values that an edge would still cut do not show.
TEST_F(ChartWidget, AScrolledViewShowsWholeBarsEachWithItsValue) {
  std::vector<std::string> classes;
  std::vector<Num> values;
  for (int i = 0; i < 30; ++i) {
    classes.push_back(std::to_string(i + 1) + "班");
    values.push_back(60 + i % 30 + 0.5);
  }
  const std::string& c = chart->path();
  auto band = [&] {
    auto coords = tk::call_list(c, "coords", BAND_TAG);
    return tk::to_double(coords.at(2)) - tk::to_double(coords.at(0));
  };
  // Where a level text lies across (Tk gives no box for a hidden item).
  auto text_span = [&](const std::string& id) {
    double cx = tk::to_double(tk::call_list(c, "coords", id).at(0));
    double w = tk::to_double(tk::call("font", "measure", tk::call(c, "itemcget", id, "-font"),
                                      tk::call(c, "itemcget", id, "-text")));
    return std::pair{cx - w / 2, cx + w / 2};
  };
  auto shown = [&](const std::string& id) { return tk::call(c, "itemcget", id, "-state") != "hidden"; };
  auto expect_whole = [&](const std::string& where) {
    SCOPED_TRACE(where);
    double view = chart->view_x();
    double from = view > 0 ? view + band() : view, to = view + width();
    std::vector<std::string> whole = tk::call_list(c, "find", "withtag", WHOLE_TAG);
    size_t in_view = 0;
    for (const auto& id : tk::call_list(c, "find", "withtag", "all")) {
      if (tk::call(c, "type", id) != "rectangle" || !tk::call_list(c, "gettags", id).empty()) continue;
      auto box = tk::call_list(c, "coords", id);
      double x1 = tk::to_double(box.at(0)), x2 = tk::to_double(box.at(2)), top = tk::to_double(box.at(1));
      EXPECT_FALSE(x1 < from && from < x2) << "a bar cut by the band at " << x1;
      EXPECT_FALSE(x1 < to && to < x2) << "a bar cut by the right edge at " << x1;
      if (x1 < from || x2 > to) continue;
      ++in_view;
      // Its value stands over it, shown.
      bool valued = false;
      for (const auto& t : whole) {
        auto [t1, t2] = text_span(t);
        double ty = tk::to_double(tk::call_list(c, "coords", t).at(1));
        if (t1 <= (x1 + x2) / 2 && (x1 + x2) / 2 <= t2 && ty < top && shown(t)) valued = true;
      }
      EXPECT_TRUE(valued) << "the bar at " << x1 << " has no value";
    }
    EXPECT_GE(in_view, 1u);
    // Every level name and value shows whole between the band and the right
    // edge, or not at all.  Within a pixel of an edge either will do.
    for (const auto& id : whole) {
      if (tk::to_double(tk::call(c, "itemcget", id, "-angle")) != 0) continue;
      auto [x1, x2] = text_span(id);
      std::string text = tk::call(c, "itemcget", id, "-text");
      if ((x1 + 1 < from && from < x2 - 1) || (x1 + 1 < to && to < x2 - 1)) {
        EXPECT_FALSE(shown(id)) << text << " from " << x1 << " to " << x2;
      }
      if (from + 1 < x1 && x2 < to - 1) {
        EXPECT_TRUE(shown(id)) << text << " from " << x1 << " to " << x2;
      }
    }
  };

  struct Case {
    const char* what;
    std::function<void()> show;
    int window, narrower;
  } cases[] = {
      {"thirty classes", [&] { chart->grouped_bars(classes, {{values, "平均分"}, {values, "得分率(%)"}}); }, 600, 517},
      // The score bands at about the width a 752 x 540 window leaves them.
      {"five bands",
       [&] { chart->bars({"不及格", "及格", "中等", "良好", "优秀"}, {8, 13, 21, 6, 2}, C.PRIMARY, "{:.0f}", false, " 人"); },
       170, 151},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    tk::call("wm", "geometry", ".", std::to_string(k.window) + "x300");
    tk::update();
    k.show();
    tk::update();
    ASSERT_TRUE(chart->scrolls());
    expect_whole("at the left end");
    // Dragged anywhere, through the middle of a value or not.
    for (const char* at : {"0.13", "0.31", "0.5", "0.77", "1"}) {
      chart->xview({"moveto", at});
      tk::update();
      expect_whole(std::string("moved to ") + at);
    }
    chart->xview({"moveto", "0"});
    tk::update();
    for (int notch = 0; notch < 3; ++notch) {
      tk::call("event", "generate", c, "<Shift-Button-5>", "-x", 100, "-y", 100);
      tk::update();
      EXPECT_GT(chart->view_x(), 0);
      expect_whole("after a notch of the wheel");
    }
    tk::call("wm", "geometry", ".", std::to_string(k.narrower) + "x300");
    tk::update();
    expect_whole("after a resize");
  }
}

TEST_F(ChartWidget, TkFailuresShowTheFailurePicture) {
  chart->grouped_bars({"a"}, {{{5}, "x", "no-such-colour"}});
  EXPECT_EQ(canvas_texts(), std::vector<std::string>{"图表绘制失败"});
  EXPECT_TRUE(chart->hotspots().empty());
  // The request stays: a good one draws again.
  chart->empty("自定义");
  EXPECT_EQ(canvas_texts(), std::vector<std::string>{"自定义"});
}

}  // namespace
