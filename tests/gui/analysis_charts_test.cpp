// The charts of the analysis page at the sizes a window takes: every value
// of the bar charts apart from the others, the batch names under the line
// charts whole.
#include "velkor/ui/pages/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/analysis_fixture.hpp"
#include "tests/support/text_boxes.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/charts.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
namespace charts = velkor::charts;
using velkor::Database;
using velkor::testing::AnalysisTest;
using velkor::testing::seed_school;
using velkor::testing::TextBox;

namespace {

// Every value text on a bar or grouped bar chart that shows (a name or value
// that an edge of the view would cut does not): within its category's slot,
// over no bar but its own and apart from every other value, by the boxes the
// canvas gives (a pixel wider than the text, so a pixel of slack at the
// slot's edges).  Every bar has its value on charts of three series or fewer.
void expect_values_readable(charts::Chart* chart) {
  const std::string& c = chart->path();
  size_t categories = 0, bars_expected = 0;
  std::string font;
  if (const auto* bars = std::get_if<charts::BarChart>(&chart->request())) {
    categories = bars->labels.size();
    for (const auto& v : bars->values) bars_expected += v.has_value();
    font = tk::list(velkor::config::font(9, true)).str();
  } else {
    const auto& grouped = std::get<charts::GroupedBarChart>(chart->request());
    categories = grouped.categories.size();
    for (const auto& s : grouped.series)
      for (const auto& v : s.values) bars_expected += v.has_value();
    font = tk::list(velkor::config::font(8)).str();
  }
  auto box = [&](const std::string& id) {
    std::vector<double> b;
    for (const auto& v : tk::call_list(c, "bbox", id)) b.push_back(tk::to_double(v));
    return b;
  };
  auto overlap = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
  };
  std::vector<std::string> values, bars;
  double left = 0, slot = 0;  // of the plot, from its base line
  for (const auto& id : tk::call_list(c, "find", "all")) {
    std::vector<std::string> tags = tk::call_list(c, "gettags", id);
    if (std::find(tags.begin(), tags.end(), charts::FIXED_TAG) != tags.end()) continue;
    if (tk::call(c, "type", id) == "rectangle") bars.push_back(id);
    if (tk::call(c, "type", id) == "text" && tk::call(c, "itemcget", id, "-font") == font) values.push_back(id);
    if (tk::call(c, "type", id) == "line" && tk::call(c, "itemcget", id, "-fill") == velkor::config::C.CHART_AXIS) {
      auto base = tk::call_list(c, "coords", id);
      left = tk::to_double(base.at(0));
      slot = (tk::to_double(base.at(2)) - left) / static_cast<double>(categories);
    }
  }
  ASSERT_EQ(bars.size(), bars_expected);
  EXPECT_EQ(values.size(), bars_expected);
  std::vector<std::vector<double>> shown;
  for (const auto& id : values) {
    if (tk::call(c, "itemcget", id, "-state") == "hidden") continue;
    std::vector<double> b = box(id);
    std::string text = tk::call(c, "itemcget", id, "-text");
    double cx = tk::to_double(tk::call_list(c, "coords", id).at(0));
    double k = std::floor((cx - left) / slot);
    EXPECT_GE(b[0] + 1, left + k * slot) << text;
    EXPECT_LE(b[2] - 1, left + (k + 1) * slot) << text;
    for (const auto& bar : bars) {
      std::vector<double> r = box(bar);
      bool own = r[0] <= cx && cx <= r[2];
      if (!own) {
        EXPECT_FALSE(overlap(b, r)) << text << " on a bar";
      }
    }
    for (const auto& other : shown) EXPECT_FALSE(overlap(b, other)) << text;
    shown.push_back(b);
  }
  EXPECT_FALSE(shown.empty());
  if (!chart->scrolls()) return;
  // Scrolled, the view shows whole bars, each with its value: no bar lies
  // across the value axis's band or the right edge.
  auto band = tk::call_list(c, "coords", charts::BAND_TAG);
  double view = chart->view_x(), to = view + tk::winfo("width", c);
  double from = view > 0 ? view + tk::to_double(band.at(2)) - tk::to_double(band.at(0)) : view;
  for (const auto& bar : bars) {
    std::vector<double> r = box(bar);  // a pixel wider than the bar on either side
    EXPECT_FALSE(r[0] + 1 < from && from < r[2] - 1) << "a bar under the band's edge";
    EXPECT_FALSE(r[0] + 1 < to && to < r[2] - 1) << "a bar across the right edge";
    if (r[0] + 1 < from || r[2] - 1 > to) continue;
    bool valued = std::any_of(values.begin(), values.end(), [&](const std::string& id) {
      double cx = tk::to_double(tk::call_list(c, "coords", id).at(0));
      return r[0] <= cx && cx <= r[2] && tk::call(c, "itemcget", id, "-state") != "hidden";
    });
    EXPECT_TRUE(valued) << "a bar in view without its value";
  }
}

TEST_F(AnalysisTest, EveryValueOfTheBarChartsStandsApartAtEveryWindowSize) {
  seed_school(db());
  app.class_id_ = db().list_classes().front().id();
  // The content beside the sidebar of windows 752, 980 and 1260 pixels wide,
  // and of a 752 one whose sidebar is at its widest.
  // The score bands of the ranking fit wherever their values can: not in
  // the 752 windows.
  struct Size {
    const char* content;
    bool bands_fit;
  } sizes[] = {{"586x468", false}, {"814x548", true}, {"1094x734", true}, {"474x468", false}, {"687x548", true}};
  for (const auto& [size, bands_fit] : sizes) {
    SCOPED_TRACE(size);
    tk::call("wm", "geometry", ".", size);
    for (const char* view : {"compare", "ranking", "compare_class"}) {
      SCOPED_TRACE(view);
      open(view);
      tk::update();
      ASSERT_FALSE(page->built().charts.empty());
      for (charts::Chart* chart : page->built().charts) {
        expect_values_readable(chart);
        if (std::string(view) == "ranking") {
          EXPECT_EQ(chart->scrolls(), !bands_fit);
        }
        if (!chart->scrolls()) continue;
        chart->xview({"moveto", "0.5"});
        tk::update();
        expect_values_readable(chart);
      }
    }
  }
}

// ---- batch names under the line charts

// The kth batch's name as teachers write them, the kind of exam and the
// term, cut to `length` characters.
std::string batch_name(size_t k, size_t length) {
  static const char* const kinds[] = {"第一次月考", "第二次月考", "期中考试", "第三次月考",
                                      "第四次月考", "联考",       "期末模拟", "期末考试"};
  std::string name = kinds[k % 8] + (k >= 8 ? std::to_string(k / 8 + 1) : "") + "（2024-2025学年第一学期）";
  return velkor::text::first_chars(name, length);
}

// One class of three students in 语文 and 数学, made current, with
// `count` dated batches of every score; gives the batches.
std::vector<int64_t> seed_batches(Database& db, velkor::testing::PageApp& app, size_t count) {
  int64_t cls = db.create_class("高一（1）班");
  std::vector<int64_t> subjects{db.add_subject(cls, "语文", "", 150.0), db.add_subject(cls, "数学", "", 150.0)};
  std::vector<int64_t> students, batches;
  for (const char* name : {"张三", "李四", "王五"}) students.push_back(db.add_student(cls, name));
  for (size_t k = 0; k < count; ++k) {
    std::string date = "2024-" + std::string(k < 1 ? "09" : k < 3 ? "10" : k < 5 ? "11" : "12") + "-" +
                       std::to_string(10 + k);
    batches.push_back(db.add_exam(cls, batch_name(k, 21), date));
    for (size_t st = 0; st < students.size(); ++st)
      for (size_t sj = 0; sj < subjects.size(); ++sj)
        db.set_score(batches[k], students[st], subjects[sj], 70.0 + static_cast<double>((k * 7 + st * 11 + sj * 5) % 60));
  }
  app.class_id_ = cls;
  return batches;
}

// Every text on the canvas of `chart` whole, by the box Tk gives it: inside
// the canvas, and apart from the others.  Slanted names are compared as
// they are drawn, turned; the others by their boxes, which Tk draws a pixel
// wider than the text on either side.  Gives the texts shown.
std::vector<std::string> expect_texts_whole(charts::Chart* chart) {
  const std::string& c = chart->path();
  double width = tk::winfo("width", c), height = tk::winfo("height", c);
  struct Shown {
    std::string text;
    std::vector<double> box;
    std::optional<TextBox> turned;
  };
  std::vector<Shown> shown;
  for (const auto& id : tk::call_list(c, "find", "all")) {
    if (tk::call(c, "type", id) != "text" || tk::call(c, "itemcget", id, "-state") == "hidden") continue;
    Shown s{tk::call(c, "itemcget", id, "-text"), {}, std::nullopt};
    for (const auto& v : tk::call_list(c, "bbox", id)) s.box.push_back(tk::to_double(v));
    EXPECT_GE(s.box.at(0), 0) << s.text << " cut on the left";
    EXPECT_GE(s.box.at(1), 0) << s.text << " cut at the top";
    EXPECT_LE(s.box.at(2), width) << s.text << " cut on the right";
    EXPECT_LE(s.box.at(3), height) << s.text << " cut at the bottom";
    double angle = tk::to_double(tk::call(c, "itemcget", id, "-angle"));
    if (angle != 0) {
      std::string font = tk::call(c, "itemcget", id, "-font");
      auto at = tk::call_list(c, "coords", id);
      s.turned.emplace(tk::to_double(at.at(0)), tk::to_double(at.at(1)), tk::text_width(font, s.text),
                       tk::to_double(tk::call("font", "metrics", font, "-linespace")), angle,
                       tk::call(c, "itemcget", id, "-anchor"));
    }
    shown.push_back(std::move(s));
  }
  std::vector<std::string> texts;
  for (size_t i = 0; i < shown.size(); ++i) {
    texts.push_back(shown[i].text);
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const Shown &p = shown[i], &q = shown[j];
      bool meet = p.turned && q.turned ? p.turned->meets(*q.turned)
                                       : p.box[0] + 1 < q.box[2] - 1 && q.box[0] + 1 < p.box[2] - 1 &&
                                             p.box[1] < q.box[3] && q.box[1] < p.box[3];
      EXPECT_FALSE(meet) << p.text << " and " << q.text;
    }
  }
  return texts;
}

// The batch names under the line charts of the student and trend views
// stand whole beside and below the plot: at the content sizes of 752 x 540
// windows (with either sidebar) and 980 x 620 ones, where names of 21
// characters (shown as 11 and "…") started left of the chart and lost
// their lower part, and at names of 12 and 13 characters, the last shown
// whole and the first cut.  Twelve batches at 752 leave slots too narrow
// for every name: every second one is written.
TEST_F(AnalysisTest, BatchNamesUnderTheLineChartsStandWhole) {
  std::vector<int64_t> batches = seed_batches(db(), app, 12);
  struct Case {
    const char* size;
    size_t batches, length;
  } cases[] = {{"586x468", 12, 21}, {"474x468", 12, 21}, {"586x468", 8, 21}, {"474x468", 8, 21},
               {"814x548", 8, 21},  {"687x548", 8, 21},  {"1094x734", 8, 21}, {"586x468", 8, 12},
               {"586x468", 8, 13},  {"814x548", 8, 12},  {"814x548", 8, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.size) + ", " + std::to_string(c.batches) + " batches of " + std::to_string(c.length) +
                 " characters");
    // The class takes the first batches only; each is named anew.
    for (size_t k = c.batches; k < batches.size(); ++k)
      db().q("DELETE FROM class_exams WHERE exam_id=?", {batches[k]});
    for (size_t k = 0; k < c.batches; ++k) db().update_exam(batches[k], batch_name(k, c.length), "", "");
    tk::call("wm", "geometry", ".", c.size);
    for (const char* view : {"student", "trend"}) {
      SCOPED_TRACE(view);
      open(view);
      tk::update();
      ASSERT_FALSE(page->built().charts.empty());
      for (charts::Chart* chart : page->built().charts) {
        std::vector<std::string> shown = expect_texts_whole(chart);
        // The first batch's name is written, whole or cut with "…".
        std::string first = batch_name(0, c.length);
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const std::string& t) {
          return t == first || (t.ends_with("…") && first.starts_with(t.substr(0, t.size() - 3)));
        }));
      }
    }
  }
}

}  // namespace
