// The analysis page: the texts and rows of its views, then the frame and the
// student view on a real database under Xvfb.  The views of exams, the
// exports and what the views write at the sizes a window takes are programs
// of their own.
#include "velkor/ui/pages/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/analysis_fixture.hpp"
#include "tests/support/page_app.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/photos.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
namespace an = velkor::pages::analysis;
namespace analytics = velkor::analytics;
namespace charts = velkor::charts;
using velkor::Database;
using velkor::Row;
using velkor::Value;
using velkor::config::C;
using velkor::pages::AnalysisPage;
using velkor::testing::AnalysisTest;

namespace {

// ---- texts and rows ----------------------------------------------------------------

TEST(AnalysisTexts, StudentLabelsAddTheNumberInFullWidthBrackets) {
  // The number is optional. An empty string and a null both leave the bare name, with no empty
  // brackets behind it.
  EXPECT_EQ(an::student_label(Row{{"id", 1}, {"name", "张三"}, {"student_no", "2024001"}}), "张三（2024001）");
  EXPECT_EQ(an::student_label(Row{{"id", 2}, {"name", "李四"}, {"student_no", ""}}), "李四");
  EXPECT_EQ(an::student_label(Row{{"id", 3}, {"name", "王五"}, {"student_no", nullptr}}), "王五");
}

// Class name and scope are cleaned separately, each with its own fallback when nothing is left: a
// class name made only of refused characters and spaces becomes 班级, a subject named "*?" becomes
// 科目.
TEST(AnalysisTexts, ExportFileNamesDropWhatFileNamesRefuse) {
  struct Case {
    const char* class_name;
    const char* scope;
    // Whether the scope stands for a subject that was found. Only then does it get a part of the
    // name: 数学 with true gives 高一（3）班-数学-分析数据.xlsx, while 化学 with false is left out.
    bool found;
    const char* expected;
  } cases[] = {
      {"高一（3）班", "全部科目", false, "高一（3）班-分析数据.xlsx"},
      {"高一（3）班", "数学", true, "高一（3）班-数学-分析数据.xlsx"},
      {"A/B:C", "全部科目", false, "ABC-分析数据.xlsx"},
      {" \\/:*?\"<>| ", "全部科目", false, "班级-分析数据.xlsx"},
      {"高一", "语文*", true, "高一-语文-分析数据.xlsx"},
      {"高一", "*?", true, "高一-科目-分析数据.xlsx"},
      {"高一", "化学", false, "高一-分析数据.xlsx"},  // a scope that names no subject
  };
  for (const auto& c : cases)
    EXPECT_EQ(an::analysis_file_name(c.class_name, c.scope, c.found), c.expected) << c.class_name << " " << c.scope;
}

TEST(AnalysisTexts, TheWorkbookSubtitleLeavesOutEmptyParts) {
  // An empty head teacher here and a null one in the next row must both drop the part together
  // with its separator, so no "|" is left with nothing behind it.
  Row cls{{"id", 1}, {"name", "高一（3）班"}, {"grade", "高一"}, {"head_teacher", ""}};
  EXPECT_EQ(an::analysis_subtitle("高一（3）班", cls, "2024秋", "全部科目", 6),
            "高一（3）班 | 学期 2024秋 | 高一 | 导出范围：全部科目 · 共 6 类数据 · 仅科目成绩");
  Row bare{{"id", 2}, {"name", "二班"}, {"grade", ""}, {"head_teacher", nullptr}};
  EXPECT_EQ(an::analysis_subtitle("二班", bare, "未设置学期", "数学", 6),
            "二班 | 学期 未设置学期 | 导出范围：数学 · 共 6 类数据 · 仅科目成绩");
  Row full{{"id", 3}, {"name", "三班"}, {"grade", "高二"}, {"head_teacher", "王老师"}};
  EXPECT_EQ(an::analysis_subtitle("三班", full, "T", "全部科目", 2),
            "三班 | 学期 T | 高二 | 班主任 王老师 | 导出范围：全部科目 · 共 2 类数据 · 仅科目成绩");
  EXPECT_EQ(an::analysis_success_message("全部科目", 6, 152), "已导出全部科目的 6 类分析数据（152 行）");
  // The fourth argument counts the cells that were cut. The call above leaves it out and gets a
  // single line; one cut cell adds the second line.
  EXPECT_EQ(an::analysis_success_message("数学", 2, 30, 1),
            "已导出数学的 2 类分析数据（30 行）\n其中 1 个单元格的文字超过 32767 个字符的上限，已截断并以“…”结尾");
}

TEST(AnalysisTexts, PhotosScaleByAWholeFactorOnlyFarFromTheTarget) {
  using S = an::PhotoScale;
  // The factor is the ratio of the larger to the smaller height, rounded, and is used only when
  // that ratio is above 1.5. So 168/112 = 1.5 stays as it is and 168/100 = 1.68 zooms by 2, while
  // 252/168 = 1.5 stays and 253 is subsampled by 2. Halves round to even: 420/168 = 2.5 gives 2
  // and 756/168 = 4.5 gives 4. A height of 0 has no ratio and gets no scaling.
  struct Case {
    int height;
    int target;
    S expected;
  } cases[] = {
      {48, 168, {S::zoom, 4}},       {60, 168, {S::zoom, 3}},       {100, 168, {S::zoom, 2}},
      {112, 168, {}},                {120, 168, {}},                {240, 168, {}},
      {252, 168, {}},                {253, 168, {S::subsample, 2}}, {420, 168, {S::subsample, 2}},
      {600, 168, {S::subsample, 4}}, {756, 168, {S::subsample, 4}}, {240, 336, {}},
      {240, 252, {}},                {0, 168, {}},
  };
  for (const auto& c : cases) {
    S got = an::photo_scale(c.height, c.target);
    EXPECT_EQ(got, c.expected) << c.height << " toward " << c.target;
  }
}

// Builds a row whose score rate follows from its average and full mark, so the rates and gaps
// expected below can be worked out from the two arguments. The full mark must not be 0.
analytics::CrossClassRow cross_row(int64_t id, const char* name, double full_mark, double avg) {
  analytics::CrossClassRow r;
  r.class_id = id;
  r.class_name = name;
  r.teacher = "-";
  r.full_mark = full_mark;
  r.count = 30;
  r.avg = avg;
  r.avg_rate = avg / full_mark * 100;
  r.max = full_mark;
  r.min = 12.5;
  r.pass_rate = 90;
  // 12.25 is exact in binary, so writing it with one decimal is a true tie and shows which way the
  // rounding goes.
  r.excellent_rate = 12.25;
  return r;
}

TEST(AnalysisTexts, CrossClassRowsMeasureTheGapAgainstTheFirstClass) {
  // Ordered by average: the second class has a higher score rate (another
  // full mark), the third a lower one.
  std::vector<analytics::CrossClassRow> rows = {cross_row(5, "一班", 150, 120), cross_row(3, "二班", 100, 87.5),
                                                cross_row(9, "三班", 120.5, 60)};
  std::vector<velkor::widgets::TableRow> t = an::cross_rows(rows);
  ASSERT_EQ(t.size(), 3u);
  // The row is identified by the class's own id, while "index" is its place in the order given,
  // counted from 1.
  EXPECT_EQ(t[0].iid, Value(5));
  EXPECT_EQ(t[0].text("index"), "1");
  EXPECT_EQ(t[0].text("full_mark"), "150");
  EXPECT_EQ(t[0].text("avg"), "120.00");
  EXPECT_EQ(t[0].text("rate"), "80.0%");
  EXPECT_EQ(t[0].text("gap"), "-");
  EXPECT_EQ(t[1].text("avg"), "87.50");
  EXPECT_EQ(t[1].text("rate"), "87.5%");
  // 87.5 - 80. The gap is taken between score rates, not averages: this class is ahead although
  // its average of 87.5 is below the first class's 120.
  EXPECT_EQ(t[1].text("gap"), "+7.5%");
  EXPECT_EQ(t[2].text("full_mark"), "120.5");
  EXPECT_EQ(t[2].text("gap"), "-30.2%");  // 49.79 - 80
  EXPECT_EQ(t[2].text("min"), "12.5");
  EXPECT_EQ(t[2].text("excellent"), "12.2%");  // ties to even
  // Even a negative gap gives the row no tag, unlike the trend and ranking rows, which are tagged
  // by their change.
  EXPECT_TRUE(t[2].tags.empty());
}

// A trend row where only the average and the date matter to the comparison. The date is empty
// unless given, which the table has to write as "-".
analytics::TrendRow trend_row(int64_t id, const char* name, std::optional<double> avg, const char* date = "") {
  analytics::TrendRow r;
  r.exam_id = id;
  r.exam_name = name;
  r.exam_date = date;
  r.count = 3;
  r.avg = avg;
  r.max = 98.0;
  r.min = 60.5;
  r.pass_rate = 66.7;
  r.excellent_rate = 100.0;
  return r;
}

TEST(AnalysisTexts, TrendRowsCompareEachAverageWithTheBatchBefore) {
  // The averages step by +2.5, -3 and 0, so one list covers a rise, a fall and no change. All are
  // exact in binary, so the differences carry no rounding noise.
  std::vector<analytics::TrendRow> rows = {trend_row(1, "一", 80.25, "2024-09-01"), trend_row(2, "二", 82.75),
                                           trend_row(3, "三", 79.75), trend_row(4, "四", 79.75)};
  std::vector<velkor::widgets::TableRow> t = an::trend_rows(rows);
  ASSERT_EQ(t.size(), 4u);
  // The first exam has nothing before it, so it shows a dash and not 持平, which is kept for two
  // equal averages.
  EXPECT_EQ(t[0].text("change"), "-");
  EXPECT_TRUE(t[0].tags.empty());
  EXPECT_EQ(t[0].text("date"), "2024-09-01");
  EXPECT_EQ(t[1].text("date"), "-");
  EXPECT_EQ(t[1].text("change"), "↑ 2.5 分");
  EXPECT_EQ(t[1].tags, std::vector<std::string>{"up"});
  // 79.75 - 82.75. A change drops its trailing zeros, whereas the averages themselves are written
  // with two decimals.
  EXPECT_EQ(t[2].text("change"), "↓ 3 分");
  EXPECT_EQ(t[2].tags, std::vector<std::string>{"down"});
  EXPECT_EQ(t[3].text("change"), "持平");
  EXPECT_TRUE(t[3].tags.empty());
  EXPECT_EQ(t[1].text("avg"), "82.75");
  EXPECT_EQ(t[0].text("max"), "98");
  EXPECT_EQ(t[0].text("min"), "60.5");
  EXPECT_EQ(t[0].text("pass"), "66.7%");
  EXPECT_EQ(t[0].text("excellent"), "100.0%");
  EXPECT_EQ(t[2].iid, Value(3));

  EXPECT_EQ(an::trend_caption(Row{{"id", 1}, {"name", "数学"}, {"teacher", ""}, {"full_mark", 150.0}}),
            "任课教师 未填写　满分 150");
  EXPECT_EQ(an::trend_caption(Row{{"id", 1}, {"name", "数学"}, {"teacher", "李"}, {"full_mark", 120.5}}),
            "任课教师 李　满分 120.5");
}

TEST(AnalysisTexts, ComparisonRowsShowDashesForSubjectsWithoutScores) {
  analytics::ComparisonRow scored;
  scored.subject_id = 4;
  scored.subject = "数学";
  scored.teacher = "";
  scored.full_mark = 150;
  scored.count = 2;
  scored.avg = 120;
  scored.max = 140;
  scored.min = 100;
  scored.pass_rate = 100;
  scored.excellent_rate = 50;
  // Left at its defaults apart from the names: a subject in which nobody has a score. Its count is
  // a real 0 and is shown as such, but its figures do not exist and become dashes.
  analytics::ComparisonRow empty;
  empty.subject_id = 5;
  empty.subject = "物理";
  empty.teacher = "周";
  // The rate is worked out from average and full mark, 120 / 150 = 80.0% for the first row. With a
  // full mark of 0 there is nothing to divide by, so the rate alone must turn into a dash.
  analytics::ComparisonRow zero = scored;
  zero.full_mark = 0;
  std::vector<velkor::widgets::TableRow> t = an::compare_rows({scored, empty, zero});
  EXPECT_EQ(t[0].iid, Value(4));
  EXPECT_EQ(t[0].text("teacher"), "-");
  EXPECT_EQ(t[0].text("avg"), "120.00");
  EXPECT_EQ(t[0].text("rate"), "80.0%");
  EXPECT_EQ(t[0].text("full_mark"), "150");
  for (const char* key : {"avg", "rate", "max", "min", "pass", "excellent"}) EXPECT_EQ(t[1].text(key), "-") << key;
  EXPECT_EQ(t[1].text("count"), "0");
  EXPECT_EQ(t[2].text("rate"), "-");
}

// Builds a ranking row in which the id also picks the special cases: only student 1 has a number
// and only student 3 has an earlier score, which is 0. The gap is measured from an assumed class
// average of 85.
analytics::RankingRow ranking_row(int64_t id, const char* name, std::optional<double> score, std::optional<int64_t> rank,
                                  std::optional<int64_t> delta_rank) {
  analytics::RankingRow r;
  r.student_id = id;
  r.name = name;
  r.student_no = id == 1 ? "007" : "";
  r.score = score;
  r.rank = rank;
  r.grade = score ? "良好" : "-";
  r.gap_avg = score ? std::optional<double>(*score - 85) : std::nullopt;
  r.prev_score = id == 3 ? std::optional<double>(0.0) : std::nullopt;
  r.delta_score = std::nullopt;
  r.delta_rank = delta_rank;
  return r;
}

TEST(AnalysisTexts, RankingRowsMuteAndPinTheStudentsWithoutAScore) {
  analytics::RankingResult result;
  // The four rows cover a climb, a drop, no movement and a missing score. The first gap is 97.35 -
  // 85 = 12.35.
  result.rows = {ranking_row(1, "甲", 97.35, 1, 3), ranking_row(2, "乙", 95.0, 2, -2), ranking_row(3, "丙", 85, 3, 0),
                 ranking_row(4, "丁", std::nullopt, std::nullopt, std::nullopt)};
  std::vector<velkor::widgets::TableRow> t = an::ranking_rows(result);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].text("rank"), "1");
  EXPECT_EQ(t[0].text("gap"), "↑ 12.35 分");
  EXPECT_EQ(t[0].text("delta"), "↑ 3 位");
  EXPECT_EQ(t[0].tags, std::vector<std::string>{"up"});
  EXPECT_EQ(t[1].text("score"), "95");
  EXPECT_EQ(t[1].text("prev"), "-");
  // The tag follows the change in rank, not the gap to the average: this student is 10 points
  // above the average and still tagged "down" for losing two places.
  EXPECT_EQ(t[1].tags, std::vector<std::string>{"down"});
  EXPECT_EQ(t[2].text("gap"), "持平");
  EXPECT_EQ(t[2].text("delta"), "持平");
  // An earlier score of 0 is a score and is written as one. Only a missing score becomes the dash
  // seen in the row before.
  EXPECT_EQ(t[2].text("prev"), "0");
  EXPECT_TRUE(t[2].tags.empty());
  EXPECT_FALSE(t[2].sticky_bottom);
  const auto& u = t[3];
  EXPECT_EQ(u.iid, Value(4));
  EXPECT_EQ(u.text("score"), "缺考");
  for (const char* key : {"rank", "grade", "gap", "prev", "delta"}) EXPECT_EQ(u.text(key), "-") << key;
  EXPECT_EQ(u.tags, std::vector<std::string>{"muted"});
  // The row without a score is the one marked to stay at the bottom; row 2 above shows that a
  // scored row is not.
  EXPECT_TRUE(u.sticky_bottom);

  result.is_total = false;
  result.subject = Row{{"id", 2}, {"name", "数学"}};
  EXPECT_EQ(an::ranking_title(result), "数学 排名");
  // The subject is still set from the lines above, so this shows that is_total decides the title
  // and a leftover subject does not.
  result.is_total = true;
  EXPECT_EQ(an::ranking_title(result), "总分排名");
  EXPECT_EQ(an::ranking_subtitle("期中考试", 100.0), "期中考试　满分 100");
  EXPECT_EQ(an::ranking_subtitle("期中考试", 120.5), "期中考试　满分 120.5");
}

TEST(AnalysisTexts, TheScoreOverviewOfNoScoresIsDashes) {
  // An empty record and no absentees give eight lines. The count is a plain 0, the seven figures
  // after it are dashes, and the two coloured lines keep their colours even then.
  std::vector<an::KvLine> lines = an::ranking_overview(analytics::StatsRecord{}, 0);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], (an::KvLine{"参考人数", "0 人", ""}));
  for (size_t i = 1; i < 8; ++i) EXPECT_EQ(lines[i].value, "-") << lines[i].key;
  EXPECT_EQ(lines[2].color, C.UP);
  EXPECT_EQ(lines[3].color, C.DOWN);

  analytics::StatsRecord one;
  one.count = 1;
  one.avg = one.max = one.min = one.median = 87.5;
  // With one score the deviation and both rates are true zeros. They must be printed as figures,
  // since a dash would say that there were no scores.
  one.std = 0.0;
  one.pass_rate = 0.0;
  one.excellent_rate = 0.0;
  lines = an::ranking_overview(one, 29);
  // The ninth line appears only when somebody is absent. Here the 29 passed in adds it, in the
  // warning colour.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1].value, "87.5");
  EXPECT_EQ(lines[5].value, "0.0");
  EXPECT_EQ(lines[6].value, "0.0%");
  EXPECT_EQ(lines[8], (an::KvLine{"缺考人数", "29 人", C.WARNING}));
}
// ---- the page ----------------------------------------------------------------------------

// A main window that counts the page's reads of the database.
class CountingApp : public velkor::testing::PageApp {
 public:
  using PageApp::PageApp;
  // Counts every request for the database made through the app and then hands out the same one as
  // the base class, so the page behaves as it normally would.
  Database& db() override {
    ++reads;
    return PageApp::db();
  }
  int reads = 0;
};

// ---- the frame

TEST_F(AnalysisTest, BuildingReadsNothingAndShowsNothing) {
  CountingApp counting(db());
  // A class is chosen before the page is built, so the absence of one cannot be what keeps the
  // page from reading.
  counting.class_id_ = 1;
  auto* p = velkor::make_page<AnalysisPage>(".", counting);
  EXPECT_EQ(counting.reads, 0);
  EXPECT_TRUE(tk::children(p->body()).empty());
  EXPECT_EQ(p->title(), "成绩分析");
  EXPECT_EQ(p->subtitle(), "学生进退步、排名、趋势与科目对比");
  const AnalysisPage::State& st = p->state();
  EXPECT_EQ(st.mode, "student");
  // True if any of the eight choices is set. A new page holds none of them; they are filled in
  // when a view is shown.
  EXPECT_FALSE(st.student_id || st.student_subject || st.rank_exam || st.rank_subject || st.trend_subject ||
               st.compare_exam || st.cross_subject || st.cross_exam);
  std::string label = AnalysisPage::_label(".", "科目");
  EXPECT_EQ(tk::call("winfo", "class", label), "Label");
  EXPECT_EQ(tk::call(label, "cget", "-fg"), C.TEXT_2);
}

TEST_F(AnalysisTest, TheFirstShowingIsTheStudentViewOfAllSubjects) {
  seed();
  open();
  EXPECT_EQ(page->seg()->current(), std::optional<std::string>("student"));
  EXPECT_EQ(page->export_scope().get(), "全部科目");
  EXPECT_EQ(tk::call_list(page->export_scope_box(), "cget", "-values"),
            (std::vector<std::string>{"全部科目", "语文", "数学"}));
  EXPECT_EQ(box_text(0), "张三（2024001）");
  EXPECT_EQ(box_text(1), "全部科目");
}

TEST_F(AnalysisTest, WithoutAClassEveryViewButTheCrossClassOneAsksForAClass) {
  // A subject exists but no class does. That is enough for the cross-class view, which picks by
  // subject, while the other four views need a class first.
  db().create_subject("语文");
  for (const char* mode : {"student", "ranking", "trend", "compare"}) {
    open(mode);
    EXPECT_TRUE(body_shows("尚未选择班级")) << mode;
    // The notice replaces the whole view, so no picker is left behind that would have nothing to
    // list.
    EXPECT_TRUE(page->built().boxes.empty()) << mode;
  }
  // "invoke" runs the button's command as a click would. The app records each page it is asked to
  // show, so the last entry is where the button led.
  tk::call(find_button(page->body(), "前往班级管理"), "invoke");
  EXPECT_EQ(app.shown.back(), "classes");
  open("compare_class");
  EXPECT_FALSE(body_shows("尚未选择班级"));
  EXPECT_EQ(box_text(0), "语文");
  EXPECT_TRUE(body_shows("暂无可对比的考试"));
}

TEST_F(AnalysisTest, AClassWithoutSubjectsShowsTheSubjectsEmptyState) {
  // The class is there, so the check for a class passes and the missing subjects are what stops
  // the view.
  app.class_id_ = db().create_class("空班");
  for (const char* mode : {"student", "ranking", "trend", "compare"}) {
    open(mode);
    EXPECT_TRUE(body_shows("还没有科目")) << mode;
    EXPECT_TRUE(body_shows("请先在科目管理中建立科目，再录入成绩并查看分析")) << mode;
  }
  tk::call(find_button(page->body(), "前往科目管理"), "invoke");
  EXPECT_EQ(app.shown.back(), "subjects");
}

TEST_F(AnalysisTest, TheCrossClassViewHidesTheExportControls) {
  seed();
  open();
  // Shown: the scope box, then the button at the right end of the row.
  auto shown_in_order = [this] {
    // The positions are real only after pending layout has run. "winfo manager" gives "grid" for a
    // placed widget and an empty string for one taken out of the layout, which is what the hidden
    // state is checked by.
    tk::update();
    return tk::call("winfo", "manager", page->export_btn()) == "grid" &&
           tk::call("winfo", "manager", page->export_scope_box()) == "grid" &&
           tk::call_int("winfo", "x", page->export_scope_box()) < tk::call_int("winfo", "x", page->export_btn());
  };
  EXPECT_TRUE(shown_in_order());
  page->select("compare_class");
  EXPECT_EQ(page->seg()->current(), std::optional<std::string>("compare_class"));
  EXPECT_EQ(tk::call("winfo", "manager", page->export_btn()), "");
  EXPECT_EQ(tk::call("winfo", "manager", page->export_scope_box()), "");
  // The earlier switch went through select(), this one through the switcher's own handler. Both
  // ways have to bring the export controls into line with the view.
  page->_on_seg("trend");
  EXPECT_TRUE(shown_in_order());
}

TEST_F(AnalysisTest, TheExportScopeFollowsTheSubjectsOfTheClass) {
  seed();
  open();
  page->export_scope().set("数学");
  int64_t other = db().create_class("二班");
  // The second class has a subject of the same name, so the chosen scope still means something
  // there and is kept when the class changes.
  db().add_subject(other, "数学");
  app.set_class(other);
  EXPECT_EQ(page->export_scope().get(), "数学");
  // sx comes from the first class, yet disabling it takes 数学 away from the second one: a subject
  // of the same name is shared between classes under one id. The scope then names nothing in this
  // class and falls back to 全部科目.
  db().disable_subject(other, sx);
  db().add_subject(other, "英语");
  page->refresh();
  EXPECT_EQ(page->export_scope().get(), "全部科目");
  EXPECT_EQ(tk::call_list(page->export_scope_box(), "cget", "-values"), (std::vector<std::string>{"全部科目", "英语"}));
}

TEST_F(AnalysisTest, AHandOverOpensTheRankingOnItsExamAndSubject) {
  seed();
  open();
  // Hands over both an exam and a subject. The views opened afterwards show that the exam reaches
  // the comparison as well, and that coming back to the ranking without arguments keeps both
  // choices.
  page->select("ranking", mid, sx);
  EXPECT_EQ(page->seg()->current(), std::optional<std::string>("ranking"));
  EXPECT_EQ(box_text(0), "期中考试");
  EXPECT_EQ(box_text(1), "数学");
  page->_on_seg("compare");
  EXPECT_EQ(box_text(0), "期中考试");
  page->_on_seg("trend");
  EXPECT_EQ(box_text(0), "语文");  // the trend keeps its own subject
  page->select("ranking");
  EXPECT_EQ(box_text(0), "期中考试");
  EXPECT_EQ(box_text(1), "数学");
  // An exam id of 0 counts as none given and leaves the exam chosen before in place.
  page->select("ranking", 0, std::nullopt);
  EXPECT_EQ(box_text(0), "期中考试");

  // An exam of another class and a subject id that does not exist. Neither may be used: the exam
  // falls back to 期末考试 and the subject to the total. The stored state is checked too, because
  // correcting only the boxes would leave the bad ids to be used again.
  int64_t foreign = db().add_exam(db().create_class("二班"), "月考");
  page->select("ranking", foreign, 999);
  EXPECT_EQ(box_text(0), "期末考试");
  EXPECT_EQ(box_text(1), "总分");
  EXPECT_EQ(page->state().rank_exam, fin);
  EXPECT_EQ(page->state().rank_subject, std::nullopt);
}

TEST_F(AnalysisTest, AnUnknownViewKeyRendersTheSubjectComparisonWithNoSegmentLit) {
  seed();
  open("nonsense");
  EXPECT_TRUE(body_shows("各科平均分对比"));
  // The comparison is what is shown, yet its segment keeps the unlit background, as the key that
  // was asked for matches no segment.
  EXPECT_EQ(tk::call(page->seg()->segment("compare"), "cget", "-bg"), C.CARD);
  EXPECT_EQ(tk::call(page->seg()->segment("student"), "cget", "-bg"), C.CARD);
}

// ---- the student view

TEST_F(AnalysisTest, TheStudentViewShowsKeyFiguresAndBothTables) {
  seed();
  open();
  const auto& cards = page->built().stat_cards;
  ASSERT_EQ(cards.size(), 4u);
  auto value = [&](size_t i) { return tk::call(cards[i]->value_label(), "cget", "-text"); };
  auto caption = [&](size_t i) { return tk::call(cards[i]->caption_label(), "cget", "-text"); };
  // The total of the latest exam, 95 + 140.
  EXPECT_EQ(value(0), "235.0");
  EXPECT_EQ(caption(0), "共完成 2 场考试");
  EXPECT_EQ(value(1), "第 1 名");
  EXPECT_EQ(caption(1), "全班 3 人");
  EXPECT_EQ(value(2), "↑ 1 位");
  EXPECT_EQ(tk::call(cards[2]->value_label(), "cget", "-fg"), C.UP);
  EXPECT_EQ(value(3), "语文");
  // Strongest and weakest are judged by score rate, not by points: 语文 with 95 is ahead of 数学 with
  // 140 because the latter has a higher full mark.
  EXPECT_EQ(caption(3), "得分率 95%　最弱：数学 93%");

  ASSERT_EQ(page->built().tables.size(), 2u);
  auto* exams = page->built().tables[0];
  // Each subject cell holds the score with the rank in that subject in brackets, followed by the
  // total, its rank and the movement. The first exam has no movement; the second goes from rank 2
  // to rank 1.
  EXPECT_EQ(cells(exams), (std::vector<std::vector<std::string>>{
                              {"期中考试", "2024-11-10", "90（1）", "120（2）", "210", "2", "-"},
                              {"期末考试", "2025-01-15", "95（1）", "140（1）", "235", "1", "↑ 1 位"}}));
  EXPECT_EQ(exams->rows()[1].tags, std::vector<std::string>{"up"});
  // Two exams, but the table stays three rows high, its least height. With more exams the height
  // grows with them.
  EXPECT_EQ(tk::call(exams->tree(), "cget", "-height"), "3");
  auto* summary = page->built().tables[1];
  // The figures come from the two exams above: 语文 averages (90 + 95) / 2 = 92.5 and gained 5
  // points, 数学 averages (120 + 140) / 2 = 130.0 and gained 20. The last column compares ranks: 1
  // to 1 is 持平, 2 to 1 is one place up.
  EXPECT_EQ(cells(summary), (std::vector<std::vector<std::string>>{
                                {"语文", "-", "95", "92.5", "95", "↑ 5 分", "第 1 名", "持平"},
                                {"数学", "李老师", "140", "130.0", "140", "↑ 20 分", "第 1 名", "↑ 1 位"}}));

  const charts::LineChart& chart = line(0);
  EXPECT_EQ(chart.labels, (std::vector<std::string>{"期中考试", "期末考试"}));
  ASSERT_EQ(chart.series.size(), 2u);
  EXPECT_EQ(chart.series[1].label, "数学");
  EXPECT_EQ(chart.series[1].color, C.CHART_COLORS[1]);
  EXPECT_EQ(chart.series[0].values, (std::vector<charts::Num>{90.0, 95.0}));
  EXPECT_TRUE(chart.point_labels);
}

// A control bar too narrow for its pickers and its button at their own
// widths puts the button on a line below them; every picker keeps its width.
TEST_F(AnalysisTest, ANarrowControlBarMovesItsButtonBelowThePickers) {
  seed();
  open();
  std::string button = find_button(page->path(), "导出该生成绩");
  ASSERT_FALSE(button.empty());
  std::string bar = tk::call("winfo", "parent", button);
  auto side = [&] { return tk::call("dict", "get", tk::call("pack", "info", button), "-side"); };
  // A picker squeezed by the layout has a real width below the one it asks for, so comparing the
  // two finds any that gave way.
  auto pickers_whole = [&] {
    for (const std::string& c : tk::children(bar))
      if (tk::call("winfo", "class", c) == "TCombobox" && tk::winfo("width", c) < tk::winfo("reqwidth", c)) return false;
    return true;
  };
  tk::update();
  EXPECT_EQ(side(), "right");
  EXPECT_TRUE(pickers_whole());

  tk::call("wm", "geometry", ".", "560x860");
  tk::update();
  // Makes sure the window really is too narrow for one line; without this the check of the
  // button's side would prove nothing.
  ASSERT_GT(velkor::pages::common::packed_width(bar), tk::winfo("width", bar));
  EXPECT_EQ(side(), "bottom");
  EXPECT_TRUE(pickers_whole());
  EXPECT_GE(tk::winfo("width", button), tk::winfo("reqwidth", button));

  // Widening the window must bring the button back, so the move below is not final.
  tk::call("wm", "geometry", ".", "1280x860");
  tk::update();
  EXPECT_EQ(side(), "right");
}

TEST_F(AnalysisTest, AStudentWithAnAbsenceAndNoLaterScores) {
  seed();
  open();
  pick(0, "王五");
  EXPECT_EQ(page->state().student_id, ww);
  EXPECT_EQ(box_text(0), "王五");
  // Taken after the pick, since a pick rebuilds the view along with its cards.
  const auto& cards = page->built().stat_cards;
  EXPECT_EQ(tk::call(cards[2]->value_label(), "cget", "-text"), "-");
  EXPECT_EQ(tk::call(cards[2]->value_label(), "cget", "-fg"), C.TEXT_3);
  // The total adds up only the scores that exist, so a single 60 is a total of 60 with a rank. An
  // exam without any score keeps its row, filled with dashes.
  EXPECT_EQ(cells(page->built().tables[0]),
            (std::vector<std::vector<std::string>>{{"期中考试", "2024-11-10", "-", "60（3）", "60", "3", "-"},
                                                   {"期末考试", "2025-01-15", "-", "-", "-", "-", "-"}}));
  // Missing scores stay in the series as empty values, one for each exam, so the points keep their
  // places under the exam labels.
  EXPECT_EQ(line(0).series[0].values, (std::vector<charts::Num>{std::nullopt, std::nullopt}));

  pick(1, "数学");
  EXPECT_EQ(page->state().student_subject, sx);
  // With one subject picked the chart changes from a line for each subject to the student's line
  // and the class average. The average has a value for the final exam too, which this student
  // missed.
  ASSERT_EQ(line(0).series.size(), 2u);
  EXPECT_EQ(line(0).series[1].label, "班级平均");
  EXPECT_EQ(line(0).series[0].values, (std::vector<charts::Num>{60.0, std::nullopt}));
  EXPECT_EQ(line(0).series[1].values, (std::vector<charts::Num>{105.0, 120.0}));
  EXPECT_TRUE(body_shows("数学 成绩趋势"));
  pick(1, "全部科目");
  EXPECT_EQ(page->state().student_subject, std::nullopt);
  EXPECT_TRUE(body_shows("各科成绩趋势"));
}

TEST_F(AnalysisTest, StudentPicksMatchTheFirstEqualLabelAndRepairStaleChoices) {
  seed();
  int64_t twin1 = db().add_student(cls, "赵六");
  int64_t twin2 = db().add_student(cls, "赵六");
  open();
  EXPECT_EQ(box_values(0),
            (std::vector<std::string>{"张三（2024001）", "李四（2024002）", "王五", "赵六", "赵六"}));
  // Two students share this label and the label is all the pick has to go by, so the first of them
  // in the list is taken.
  page->_select_student("赵六", db().list_students(cls));
  EXPECT_EQ(page->state().student_id, twin1);
  // A label that matches nobody leaves the choice as it was.
  page->_select_student("无此人", db().list_students(cls));
  EXPECT_EQ(page->state().student_id, twin1);
  // The chosen student disappears while the page is open. The next refresh has to notice the dead
  // id and go back to the first student of the class.
  db().delete_student(twin1);
  page->refresh();
  EXPECT_EQ(page->state().student_id, zs);
  EXPECT_EQ(box_text(0), "张三（2024001）");
  (void)twin2;

  pick(1, "数学");
  // The same repair for the subject: once it is disabled in the class, the choice returns to all
  // subjects. One subject is left, hence one line and no class average.
  db().disable_subject(cls, sx);
  page->refresh();
  EXPECT_EQ(page->state().student_subject, std::nullopt);
  EXPECT_EQ(box_text(1), "全部科目");
  EXPECT_EQ(line(0).series.size(), 1u);
}

TEST_F(AnalysisTest, PointLabelsAndColumnsFollowTheCountsOfExamsAndSubjects) {
  cls = db().create_class("大班");
  app.class_id_ = cls;
  zs = db().add_student(cls, "甲");
  std::vector<int64_t> subjects;
  for (int i = 0; i < 13; ++i) subjects.push_back(db().add_subject(cls, "科" + std::to_string(i)));
  for (int i = 0; i < 6; ++i) db().add_exam(cls, "考" + std::to_string(i), "2024-09-0" + std::to_string(i + 1));
  open();
  EXPECT_EQ(line(0).series.size(), 13u);
  // The colours are used again from the start when the lines outnumber them: the thirteenth line
  // has the first colour.
  EXPECT_EQ(line(0).series[12].color, C.CHART_COLORS[0]);
  // Thirteen lines are too many for figures at the points. The same six exams do get them further
  // down, where only two lines are drawn.
  EXPECT_FALSE(line(0).point_labels);
  // Exam and date, then at most eight of the thirteen subjects, then total, rank and movement.
  // Column 9 is therefore the eighth subject, 科7.
  EXPECT_EQ(page->built().tables[0]->columns().size(), 2u + 8u + 3u);
  EXPECT_EQ(page->built().tables[0]->columns()[9].heading, "科7");
  EXPECT_EQ(tk::call(page->built().tables[0]->tree(), "cget", "-height"), "6");

  pick(1, "科3");
  EXPECT_TRUE(line(0).point_labels);  // six exams, two series
  // A seventh exam is past the limit: the figures at the points go away even though there are
  // still only two lines.
  db().add_exam(cls, "考6", "2024-09-09");
  page->refresh();
  EXPECT_FALSE(line(0).point_labels);
}

TEST_F(AnalysisTest, AClassWithoutStudentsOrExams) {
  cls = db().create_class("新班");
  app.class_id_ = cls;
  db().add_subject(cls, "语文");
  open();
  EXPECT_TRUE(body_shows("该班还没有学生"));
  EXPECT_TRUE(page->built().boxes.empty());
  tk::call(find_button(page->body(), "前往学生名单"), "invoke");
  EXPECT_EQ(app.shown.back(), "students");

  db().add_student(cls, "甲");
  open();
  auto* chart = page->built().charts.at(0);
  // The request is one of several chart kinds, and std::get throws if it holds another one, so
  // this line also checks that the empty chart was asked for.
  EXPECT_EQ(std::get<charts::EmptyChart>(chart->request()).message, "该生还没有成绩记录");
  EXPECT_TRUE(page->built().tables[0]->rows().empty());
  EXPECT_EQ(tk::call(page->built().tables[0]->tree(), "cget", "-height"), "3");
  for (auto* card : page->built().stat_cards) EXPECT_EQ(tk::call(card->value_label(), "cget", "-text"), "-");
  EXPECT_EQ(tk::call(page->built().stat_cards[0]->caption_label(), "cget", "-text"), "共完成 0 场考试");
  EXPECT_EQ(tk::call(page->built().stat_cards[3]->caption_label(), "cget", "-text"), "暂无成绩");
}

TEST_F(AnalysisTest, SubjectsWithoutAFullMarkAreNeverTheStrongest) {
  cls = db().create_class("班");
  app.class_id_ = cls;
  zs = db().add_student(cls, "甲");
  // With a full mark of 0 the 50 points scored here have no rate. As the only score at first, it
  // leaves the card with a dash.
  int64_t a = db().add_subject(cls, "甲科", "", 0.0);
  int64_t b = db().add_subject(cls, "乙科");
  int64_t c = db().add_subject(cls, "丙科");
  int64_t e = db().add_exam(cls, "考");
  db().set_score(e, zs, a, 50);
  open();
  EXPECT_EQ(tk::call(page->built().stat_cards[3]->value_label(), "cget", "-text"), "-");
  // Both remaining subjects reach 80%. On a tie the first in order is taken, for the strongest and
  // the weakest alike, so 乙科 is named twice.
  db().set_score(e, zs, b, 80);
  db().set_score(e, zs, c, 80);
  page->refresh();
  EXPECT_EQ(tk::call(page->built().stat_cards[3]->value_label(), "cget", "-text"), "乙科");
  EXPECT_EQ(tk::call(page->built().stat_cards[3]->caption_label(), "cget", "-text"), "得分率 80%　最弱：乙科 80%");
}

// ---- the photo card

// A PNG of `w` x `h` pixels in the photo folder, stored as the student's photo.
void give_photo(Database& db, int64_t student, const std::string& file, int w, int h) {
  std::string img = tk::call("image", "create", "photo", "-width", w, "-height", h);
  tk::call(img, "put", "#336699", "-to", 0, 0, w, h);
  tk::call(img, "write", (std::filesystem::path(velkor::photos::photo_dir()) / file).string(), "-format", "png");
  // Tk keeps an image under its name until it is deleted. Once it is on disk it is dropped, so the
  // only photos in memory are those the page loads.
  tk::call("image", "delete", img);
  db.set_student_photo(student, file);
}

std::string photo_label(const std::string& card) {
  // The card holds an inner frame, and the frame's first child is what is shown: a Label for a
  // photo, a Canvas for the drawn avatar. The caller tells them apart by class.
  std::string inner = tk::children(card).at(0);
  return tk::children(inner).at(0);
}

TEST_F(AnalysisTest, ThePhotoCardScalesFarOffPhotosAndKeepsItsSize) {
  seed();
  // One photo near enough to the target height to be shown as it is, and one of 600 that is far
  // enough from it to be reduced by 4.
  give_photo(db(), zs, "a.png", 160, 240);
  give_photo(db(), ls, "b.png", 100, 600);
  open();
  tk::update();
  std::string card = page->built().photo_card;
  EXPECT_EQ(tk::call("winfo", "width", card), "140");
  EXPECT_EQ(tk::call("winfo", "height", card), "196");
  std::string label = photo_label(card);
  EXPECT_EQ(tk::call("winfo", "class", label), "Label");
  std::string first = page->student_photo_ref();
  EXPECT_EQ(tk::call(label, "cget", "-image"), first);
  EXPECT_EQ(tk::call("image", "height", first), "240");

  pick(0, "李四（2024002）");
  std::string second = page->student_photo_ref();
  EXPECT_NE(second, first);
  EXPECT_EQ(tk::call("image", "height", second), "150");  // 600 / 4
  EXPECT_EQ(tk::call("image", "width", second), "25");
  // The image of the student shown before must be gone from Tk's list, or each pick would leave
  // another photo in memory.
  std::vector<std::string> images = tk::call_list("image", "names");
  EXPECT_EQ(std::count(images.begin(), images.end(), first), 0);  // gone with its card

  pick(0, "王五");
  EXPECT_EQ(tk::call("winfo", "class", photo_label(page->built().photo_card)), "Canvas");
  EXPECT_EQ(page->student_photo_ref(), second);  // the avatar does not clear it
}

TEST_F(AnalysisTest, ThePhotoSitsInTheMiddleOfTheCardCutEquallyOnEachSide) {
  seed();
  give_photo(db(), zs, "a.png", 180, 240);  // wider and taller than the 128 x 184 inner area
  give_photo(db(), ls, "b.png", 120, 120);
  open();
  const struct {
    const char* student;
    // The offsets are half of what the inner area leaves over: (128 - 180) / 2 = -26 and (184 -
    // 240) / 2 = -28 for the large photo, (128 - 120) / 2 = 4 and (184 - 120) / 2 = 32 for the
    // small one. Negative offsets mean that the photo is cut by the same amount on opposite sides.
    int x, y, w, h;
  } cases[] = {{nullptr, -26, -28, 180, 240}, {"李四（2024002）", 4, 32, 120, 120}};
  for (const auto& c : cases) {
    // The first case has no name to pick and uses the student the page opens on.
    if (c.student) pick(0, c.student);
    tk::update();
    std::string label = photo_label(page->built().photo_card);
    SCOPED_TRACE(label);
    std::string inner = tk::call("winfo", "parent", label);
    EXPECT_EQ(tk::call_int("winfo", "width", inner), 128);
    EXPECT_EQ(tk::call_int("winfo", "height", inner), 184);
    EXPECT_EQ(tk::call_int("winfo", "x", label), c.x);
    EXPECT_EQ(tk::call_int("winfo", "y", label), c.y);
    EXPECT_EQ(tk::call_int("winfo", "width", label), c.w);  // at its own size, not squeezed
    EXPECT_EQ(tk::call_int("winfo", "height", label), c.h);
  }
}

TEST_F(AnalysisTest, AnUnreadablePhotoShowsTheAvatar) {
  seed();
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the page tries to read it.
  std::ofstream(std::filesystem::path(velkor::photos::photo_dir()) / "bad.png") << "not a picture";
  db().set_student_photo(zs, "bad.png");
  open();
  std::string canvas = photo_label(page->built().photo_card);
  ASSERT_EQ(tk::call("winfo", "class", canvas), "Canvas");
  EXPECT_EQ(page->student_photo_ref(), "");
  std::vector<std::string> ovals = tk::call_list(canvas, "find", "all");
  ASSERT_EQ(ovals.size(), 2u);
  // Both ovals are centred on x = 56: (36 + 76) / 2 and (14 + 98) / 2. The smaller one sits above
  // the larger.
  EXPECT_EQ(tk::call_list(canvas, "coords", ovals[0]), (std::vector<std::string>{"36.0", "22.0", "76.0", "62.0"}));
  EXPECT_EQ(tk::call_list(canvas, "coords", ovals[1]), (std::vector<std::string>{"14.0", "70.0", "98.0", "138.0"}));
  EXPECT_EQ(tk::call(canvas, "itemcget", ovals[0], "-fill"), C.BORDER_STRONG);
  EXPECT_EQ(tk::call(canvas, "itemcget", ovals[0], "-outline"), "");
}

TEST_F(AnalysisTest, APhotoFolderThatCannotBeMadeShowsTheAvatarAndTheWholeView) {
  seed();
  give_photo(db(), zs, "a.png", 160, 240);
  std::filesystem::path folder = velkor::photos::photo_dir();
  std::filesystem::remove_all(folder);
  // A plain file now has the folder's path, so the folder can be neither read nor created again.
  std::ofstream(folder) << "a file where the photo folder should be";
  // Removes the blocking file when the test ends, also when it ends early, so that the path is
  // free for a photo folder again.
  struct Unblock {
    std::filesystem::path file;
    ~Unblock() { std::filesystem::remove(file); }
  } unblock{folder};
  open();
  EXPECT_EQ(tk::call("winfo", "class", photo_label(page->built().photo_card)), "Canvas");
  EXPECT_EQ(page->student_photo_ref(), "");
  EXPECT_TRUE(body_shows("历次考试明细"));  // the cards after the photo card are there
  EXPECT_EQ(page->built().charts.size(), 1u);
}

}  // namespace
