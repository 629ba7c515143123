// The analysis page's views of exams: the ranking of one exam, the trend of
// a subject across exams, the subject comparison and the cross-class view,
// on a real database under Xvfb.
#include "velkor/ui/pages/analysis.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/analysis_fixture.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/charts.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
namespace an = velkor::pages::analysis;
namespace charts = velkor::charts;
using velkor::Row;
using velkor::config::C;
using velkor::testing::AnalysisTest;

namespace {

// ---- the ranking view

TEST_F(AnalysisTest, TheRankingShowsTheLastExamByTotal) {
  seed();
  open("ranking");
  // The later exam comes last in the picker and is the one preselected. Total is offered ahead of
  // the single subjects and is the default.
  EXPECT_EQ(box_values(0), (std::vector<std::string>{"期中考试", "期末考试"}));
  EXPECT_EQ(box_values(1), (std::vector<std::string>{"总分", "语文", "数学"}));
  EXPECT_EQ(box_text(0), "期末考试");
  EXPECT_EQ(box_text(1), "总分");
  EXPECT_TRUE(body_shows("总分排名"));
  EXPECT_TRUE(body_shows("期末考试　满分 250"));
  auto* table = page->built().tables.at(0);
  // Worked numbers: the mean of 235 and 170 is 202.5, so the two students sit 32.5 above and below
  // it. 张三 had 210 against 215 in the exam before, so the two swap places. 王五 has no score, which
  // means no rank and no share in the mean, but the row stays.
  EXPECT_EQ(cells(table), (std::vector<std::vector<std::string>>{
                              {"1", "张三", "235", "优秀", "↑ 32.5 分", "210", "↑ 1 位"},
                              {"2", "李四", "170", "及格", "↓ 32.5 分", "215", "↓ 1 位"},
                              {"-", "王五", "缺考", "-", "-", "-", "-"}}));
  table->sort_by("name");
  EXPECT_EQ(cells(table).back()[1], "王五");  // pinned below every sort
  // The absent student is left out of the count and the rates: 235 and 170 of 250 are 94% and 68%,
  // so both pass and one of two is excellent.
  for (const char* t : {"2 人", "202.5", "235", "170", "32.5", "100.0%", "50.0%", "缺考人数", "1 人"})
    EXPECT_TRUE(body_shows(t)) << t;
  EXPECT_TRUE(body_shows("对比 期中考试"));
  for (const char* t : {"进步", "持平", "退步", "进步之星", "退步较多", "↑ 1 位", "↓ 1 位"}) EXPECT_TRUE(body_shows(t)) << t;
  const auto& bars = std::get<charts::BarChart>(page->built().charts.at(0)->request());
  EXPECT_EQ(bars.labels, (std::vector<std::string>{"不及格", "及格", "中等", "良好", "优秀"}));
  // One count per grade band, in label order. Empty bands keep a zero so that values and labels
  // stay aligned.
  EXPECT_EQ(bars.values, (std::vector<charts::Num>{0.0, 1.0, 0.0, 0.0, 1.0}));
  EXPECT_EQ(bars.unit, " 人");
}

TEST_F(AnalysisTest, TheFirstExamHasNoProgressAndAnUnscoredSubjectNoBars) {
  seed();
  // Added after the seed, so no exam holds a score for it.
  int64_t wl = db().add_subject(cls, "物理");
  open("ranking");
  pick(0, "期中考试");
  EXPECT_EQ(page->state().rank_exam, mid);
  // With no earlier exam there is no name to show, and a general wording takes its place.
  EXPECT_TRUE(body_shows("对比 上一场考试"));
  EXPECT_TRUE(body_shows("暂无可比名次（需至少两场考试）"));
  EXPECT_FALSE(body_shows("进步之星"));
  pick(1, "物理");
  EXPECT_EQ(page->state().rank_subject, wl);
  EXPECT_TRUE(body_shows("物理 排名"));
  // std::get throws if the request holds another kind of chart, so this also proves that no bars
  // were drawn.
  EXPECT_EQ(std::get<charts::EmptyChart>(page->built().charts.at(0)->request()).message, "暂无成绩");
  pick(1, "总分");
  // Total is stored as an empty optional, not as a subject id, so picking it must clear the
  // earlier choice.
  EXPECT_EQ(page->state().rank_subject, std::nullopt);
}

TEST_F(AnalysisTest, ExamPickersTakeTheFirstExactNameAndAlwaysRebuild) {
  seed();
  open("ranking");
  std::vector<Row> exams = db().list_exams(cls);
  // Rows made by hand give the picker two equal names without depending on what the database
  // accepts.
  std::vector<Row> twins = {Row{{"id", 41}, {"name", "同名"}}, Row{{"id", 42}, {"name", "同名"}}};
  std::string before = page->built().boxes[0];
  page->_pick_exam("期中考试 ", exams);  // blanks matter
  EXPECT_EQ(page->state().rank_exam, fin);
  // The trailing blank matches no exam, so the selection stays. The picker nevertheless has a new
  // widget path, which shows that the view was rebuilt.
  EXPECT_NE(page->built().boxes[0], before);
  page->_pick_compare_exam("同名", twins);
  // Both rows match, and the first in list order wins: 41, not 42.
  EXPECT_EQ(page->state().compare_exam, 41);
  page->_pick_trend_subject("", db().list_subjects(cls));
  EXPECT_EQ(page->state().trend_subject, std::nullopt);
  page->_pick_trend_subject("数学", db().list_subjects(cls));
  EXPECT_EQ(page->state().trend_subject, sx);
}

TEST_F(AnalysisTest, WithoutExamsTheExamViewsPointToTheExamsPage) {
  // The class gets a subject and a student, so the missing exam is the only thing left to trigger
  // the message.
  cls = db().create_class("班");
  app.class_id_ = cls;
  db().add_subject(cls, "语文");
  db().add_student(cls, "甲");
  for (const char* mode : {"ranking", "compare"}) {
    open(mode);
    EXPECT_TRUE(body_shows("还没有考试批次")) << mode;
    EXPECT_TRUE(page->built().boxes.empty()) << mode;
  }
  // The loop ends on the compare view, so it is that view's button which is invoked here.
  tk::call(find_button(page->body(), "前往考试批次"), "invoke");
  EXPECT_EQ(app.shown.back(), "exams");
}

TEST_F(AnalysisTest, AnUndatedExamIsTheDefault) {
  seed();
  // No date is given. The exam sorts after both dated ones and so becomes the last, which is what
  // the views open with.
  int64_t undated = db().add_exam(cls, "补考");
  open("ranking");
  EXPECT_EQ(page->state().rank_exam, undated);
  page->_on_seg("compare");
  // Each view keeps its own exam in the state, so the default has to be settled again for the
  // comparison.
  EXPECT_EQ(page->state().compare_exam, undated);
  EXPECT_TRUE(body_shows("本场考试还没有成绩"));
  // The picker stays although there is nothing to chart, so the user can still move to an exam
  // with scores.
  EXPECT_EQ(box_text(0), "补考");
}

// ---- the trend view

TEST_F(AnalysisTest, TheTrendShowsTheFirstSubjectAcrossTheExams) {
  seed();
  open("trend");
  // The default is written to the state as a real subject id, not only shown in the picker.
  EXPECT_EQ(page->state().trend_subject, yw);
  EXPECT_TRUE(body_shows("任课教师 未填写　满分 100"));
  EXPECT_TRUE(body_shows("语文 班级平均分走势"));
  const charts::LineChart& avg = line(0);
  EXPECT_EQ(avg.labels, (std::vector<std::string>{"期中考试", "期末考试"}));
  // The final gives (95 + 70) / 2 = 82.5. 王五 has no mark in this subject and is not counted as
  // zero.
  EXPECT_EQ(avg.series[0].values, (std::vector<charts::Num>{85.0, 82.5}));
  EXPECT_EQ(avg.series[1].label, "最高分");
  EXPECT_TRUE(avg.point_labels);
  const charts::LineChart& rates = line(1);
  EXPECT_TRUE(rates.zero_baseline);
  EXPECT_EQ(rates.y_suffix, "%");
  EXPECT_EQ(rates.fmt, "{:.1f}");
  // Row 1 is the final. Its last cell compares averages with the exam before: 82.5 - 85.0 = -2.5,
  // shown as an arrow and a positive number.
  EXPECT_EQ(cells(page->built().tables.at(0))[1],
            (std::vector<std::string>{"期末考试", "2025-01-15", "2", "82.50", "95", "70", "100.0%", "50.0%",
                                      "↓ 2.5 分"}));

  pick(0, "数学");
  EXPECT_TRUE(body_shows("任课教师 李老师　满分 150"));
  int64_t other = db().create_class("二班");
  // Subjects are shared between classes by name: adding 数学 here yields the id the first class
  // uses, which is why the selection below survives the change of class.
  db().add_subject(other, "数学");
  app.set_class(other);
  EXPECT_EQ(page->state().trend_subject, sx);  // the new class also has it
  EXPECT_TRUE(body_shows("该科目还没有成绩"));
  tk::call(find_button(page->body(), "前往成绩录入"), "invoke");
  EXPECT_EQ(app.shown.back(), "scores");
}

// ---- the subject comparison view

TEST_F(AnalysisTest, TheComparisonKeepsSubjectsWithoutScores) {
  seed();
  db().add_subject(cls, "物理");
  open("compare");
  EXPECT_EQ(box_text(0), "期末考试");
  const auto& grouped = std::get<charts::GroupedBarChart>(page->built().charts.at(0)->request());
  EXPECT_EQ(grouped.categories, (std::vector<std::string>{"语文", "数学", "物理"}));
  // A subject without scores keeps its place with an empty value, which the chart can tell apart
  // from an average of zero. 数学 is (140 + 100) / 2 = 120.
  EXPECT_EQ(grouped.series[0].values, (std::vector<charts::Num>{82.5, 120.0, std::nullopt}));
  // The series index and the palette index differ: the third series takes the fourth colour.
  EXPECT_EQ(grouped.series[2].color, C.CHART_COLORS[3]);
  const auto& pass = std::get<charts::BarChart>(page->built().charts.at(1)->request());
  EXPECT_EQ(pass.values, (std::vector<charts::Num>{100.0, 100.0, std::nullopt}));
  EXPECT_EQ(pass.unit, "%");
  auto rows = cells(page->built().tables.at(0));
  ASSERT_EQ(rows.size(), 3u);
  // Rates are taken from this subject's full mark: the average 120 of 150 is 80.0%. 140 is above
  // 93% and excellent, 100 is about 67% and only a pass.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"数学", "李老师", "150", "2", "120.00", "80.0%", "140", "100",
                                               "100.0%", "50.0%"}));
  EXPECT_EQ(rows[2][3], "0");
  EXPECT_EQ(rows[2][4], "-");
  // The table is as tall as its three rows. Tk returns option values as text, hence the string.
  EXPECT_EQ(tk::call(page->built().tables[0]->tree(), "cget", "-height"), "3");
}

// ---- the cross-class view

TEST_F(AnalysisTest, TheCrossClassViewComparesClassesOfOneExamName) {
  seed();
  int64_t other = db().create_class("高一（4）班");
  int64_t s1 = db().add_student(other, "甲");
  // The full mark belongs to the class: 100 here against 150 in the seeded class for the same
  // subject.
  db().add_subject(other, "数学", "", 100.0);
  int64_t other_exam = db().add_exam(other, "期末考试");
  open("compare_class");
  EXPECT_EQ(box_text(0), "数学");  // the first subject by name
  // Both classes have the subject and an exam of the same name, but this one has no score yet, so
  // no exam can be compared.
  EXPECT_TRUE(body_shows("暂无可对比的考试"));
  EXPECT_TRUE(body_shows(an::cross_no_exam_message("数学", 2)));
  // Only the subject picker is drawn, as there are no exams to fill the second one.
  EXPECT_EQ(page->built().boxes.size(), 1u);

  db().set_score(other_exam, s1, sx, 90);
  db().add_exam(other, "期中考试");
  db().set_score(db().get_exam_by_name("期中考试")->id(), s1, sx, 50);
  // The scores went straight into the database, so the page has to be told to read it again.
  page->refresh();
  EXPECT_EQ(box_values(1), (std::vector<std::string>{"期中考试", "期末考试"}));
  EXPECT_EQ(box_text(1), "期末考试");
  EXPECT_TRUE(body_shows(an::cross_info(2, db().current_term_name())));
  const auto& avg = std::get<charts::GroupedBarChart>(page->built().charts.at(0)->request());
  EXPECT_EQ(avg.categories, (std::vector<std::string>{"高一（3）班", "高一（4）班"}));
  EXPECT_EQ(avg.series[1].label, "得分率(%)");
  auto rows = cells(page->built().tables.at(0));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[0][7], "-");
  // The gap is between score rates, not marks: 90% less 80% is +10.0%, although 90 is the lower
  // mark. The first row is the base and shows a dash.
  EXPECT_EQ(rows[1][7], "+10.0%");  // 90 of 100 against 120 of 150

  pick(1, "期中考试");
  EXPECT_EQ(page->state().cross_exam, std::optional<std::string>("期中考试"));
  pick(0, "数学");  // the same subject again still clears the exam
  EXPECT_EQ(page->state().cross_exam, std::optional<std::string>("期末考试"));
}

TEST_F(AnalysisTest, TheCrossClassViewSaysWhenTooFewClassesQualify) {
  seed();
  int64_t other = db().create_class("二班");
  int64_t s1 = db().add_student(other, "甲");
  int64_t e = db().add_exam(other, "期末考试");
  db().add_subject(other, "数学");
  db().set_score(e, s1, sx, 90);
  // 二班 drops 数学 but keeps its score: still comparable by name, no longer
  // comparable by subject.
  db().ex("DELETE FROM class_subjects WHERE class_id = ? AND subject_id = ?", {other, sx});
  open("compare_class");
  EXPECT_TRUE(body_shows("对比数据不足"));
  // The count of 1 is the seeded class, the only one that still qualifies.
  EXPECT_TRUE(body_shows(an::cross_too_few_message(1, "期末考试", "数学")));
  EXPECT_TRUE(page->built().charts.empty());
  // Both pickers remain, so another subject or exam can be chosen from here.
  EXPECT_EQ(page->built().boxes.size(), 2u);
}

TEST_F(AnalysisTest, TheCrossClassChartsOfAJointExamScrollSideways) {
  // A joint exam of forty classes: every class is drawn at a readable width,
  // so the charts scroll.
  int64_t subject = 0;
  for (int i = 1; i <= 40; ++i) {
    int64_t c = db().create_class("高二（" + std::to_string(i) + "）班");
    int64_t st = db().add_student(c, "学生" + std::to_string(i));
    // The call returns the same shared id each time round, so all forty scores belong to one
    // subject.
    subject = db().add_subject(c, "数学");
    db().set_score(db().add_exam(c, "期末考试"), st, subject, 50 + i);
  }
  open("compare_class");
  // Lets Tk finish the layout. Before that the charts have no final width and the scrollbar may
  // not be mapped yet.
  tk::update();
  ASSERT_EQ(page->built().charts.size(), 2u);
  for (charts::Chart* chart : page->built().charts) {
    EXPECT_TRUE(chart->scrolls());
    // Two hotspots for each of the forty classes make 80, so no class is dropped, even those
    // outside the visible part.
    EXPECT_EQ(chart->hotspots().size(), 80u);
    EXPECT_EQ(tk::call("winfo", "ismapped", chart->scrollbar()), "1");
  }
}

TEST_F(AnalysisTest, TheCrossClassViewWithAnEmptyLibrary) {
  // Opened without seed(), so the database holds no subjects, and this view has to cope without a
  // class as well.
  open("compare_class");
  EXPECT_TRUE(body_shows("还没有科目"));
  EXPECT_TRUE(body_shows("请先在科目管理中建立全局科目，再在班级启用并录入成绩"));
  EXPECT_TRUE(page->built().boxes.empty());
}

}  // namespace
