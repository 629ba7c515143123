// The overview page: its texts and rows, and the page in the real window.
#include "velkor/ui/pages/dashboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/app_fixture.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
using velkor::Row;
using velkor::config::C;
using velkor::pages::DashboardPage;
using velkor::testing::AppTest;

namespace {

// ---- texts and rows ------------------------------------------------------------------------

TEST(DashboardStats, CountsCaptionsAndAccents) {
  // A default GlobalStats must count as zero throughout. Without classes the first caption changes
  // from the unit to a notice that none exists yet.
  velkor::GlobalStats none;
  auto empty = velkor::pages::dashboard_stats(none);
  ASSERT_EQ(empty.size(), 4u);
  EXPECT_EQ(empty[0].caption, "尚未创建班级");
  for (const auto& s : empty) EXPECT_EQ(s.value, "0");

  velkor::GlobalStats some;
  // The 9 terms and 8 subjects have no card of their own. They differ from the expected figures,
  // so a card reading the wrong field would fail. The seven-digit student count must come out in
  // full, with no separators or exponent.
  some.classes = 1, some.students = 1234567, some.exams = 3, some.scores = 37, some.terms = 9, some.subjects = 8;
  auto specs = velkor::pages::dashboard_stats(some);
  const char* expected[][4] = {{"班级数量", "1", "个班级", C.PRIMARY},
                               {"学生总数", "1234567", "全部班级合计", C.SUCCESS},
                               {"考试批次", "3", "当前学期已建立", C.WARNING},
                               {"成绩记录", "37", "当前学期已录入", "#7C3AED"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(specs[i].title, expected[i][0]);
    EXPECT_EQ(specs[i].value, expected[i][1]);
    EXPECT_EQ(specs[i].caption, expected[i][2]);
    EXPECT_EQ(specs[i].accent, expected[i][3]);
  }
}

TEST(ClassOverviewRows, DashesForEmptyGradeAndLatestExam) {
  // One complete row, one with empty strings and one with a null grade: both kinds of missing text
  // must end as a dash. The third also has an exam without a date, whose name is still shown.
  std::vector<Row> overview = {
      Row{{"id", 3}, {"name", "一班"}, {"grade", "高一"}, {"student_count", 45}, {"subject_count", 6},
          {"exam_count", 2}, {"latest_exam", "期中考试"}, {"latest_exam_date", "2026-04-01"}},
      Row{{"id", 7}, {"name", "二班"}, {"grade", ""}, {"student_count", 0}, {"subject_count", 0}, {"exam_count", 0},
          {"latest_exam", ""}, {"latest_exam_date", ""}},
      Row{{"id", 8}, {"name", "三班"}, {"grade", nullptr}, {"student_count", 1}, {"subject_count", 1},
          {"exam_count", 1}, {"latest_exam", "月考"}, {"latest_exam_date", ""}},
  };
  auto rows = velkor::pages::class_overview_rows(overview);
  ASSERT_EQ(rows.size(), 3u);
  // The class id travels as the row's iid rather than in a column; open_class() gets a row of this
  // same type.
  EXPECT_EQ(rows[0].iid, velkor::Value(3));
  EXPECT_EQ(rows[0].text("name"), "一班");
  EXPECT_EQ(rows[0].text("grade"), "高一");
  EXPECT_EQ(*rows[0].find("students"), velkor::Value(45));  // a number, shown as decimal text
  EXPECT_EQ(rows[0].text("latest"), "期中考试");
  EXPECT_EQ(rows[1].text("grade"), "-");
  // A count of zero is a real figure and stays "0"; dashes are for missing text.
  EXPECT_EQ(rows[1].text("exams"), "0");
  EXPECT_EQ(rows[1].text("latest"), "-");
  EXPECT_EQ(rows[2].text("grade"), "-");

  auto columns = velkor::pages::class_overview_columns();
  std::vector<std::string> headings;
  for (const auto& c : columns) headings.push_back(c.heading);
  EXPECT_EQ(headings, (std::vector<std::string>{"班级", "年级", "学生", "科目", "考试", "最近考试"}));

  // The height follows the number of classes between 4 and 10 rows: 0 and 1 class give 4, 5 gives
  // 5, and 12 stays at 10 and scrolls.
  const size_t counts[] = {0, 1, 4, 5, 10, 12};
  const int heights[] = {4, 4, 4, 5, 10, 10};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(velkor::pages::class_table_height(counts[i]), heights[i]);
}

// The detail joins the exam name and updated_at cut to the minute, so 08:15:42 reads 08:15.
// exam_date is not what it shows.
TEST(RecentEntryLines, MinuteOfTheLastWriteAndTheCount) {
  auto lines = velkor::pages::recent_entry_lines(Row{{"exam_name", "期中考试"},
                                                     {"exam_date", "2026-03-01"},
                                                     {"subject_name", "数学"},
                                                     {"class_name", "高一（1）班"},
                                                     {"updated_at", "2026-03-01 08:15:42"},
                                                     {"filled", 37}});
  EXPECT_EQ(lines.title, "高一（1）班 · 数学");
  EXPECT_EQ(lines.detail, "期中考试  |  2026-03-01 08:15");
  EXPECT_EQ(lines.count, "37 条");
  // This row has no exam_date at all and a null updated_at. The separator stays with nothing after
  // it, and neither gap may raise an error.
  auto bare = velkor::pages::recent_entry_lines(Row{{"exam_name", "月考"},
                                                    {"subject_name", "语文"},
                                                    {"class_name", "二班"},
                                                    {"updated_at", nullptr},
                                                    {"filled", 1}});
  EXPECT_EQ(bare.detail, "月考  |  ");
}

// ---- the page in the window --------------------------------------------------------------------

class DashboardTest : public AppTest {
 protected:
  // The page is fetched from the window on each call, so tests call open() first. Widget paths
  // read through it can go stale, because the page rebuilds its widgets.
  DashboardPage& page() { return *window().page_as<DashboardPage>("dashboard"); }

  // The four figures, as shown.
  std::vector<std::string> figures() {
    // The first child of the body holds the four cards, each with three labels: title, value,
    // caption. The values therefore sit at 1, 4, 7 and 10. at() throws if the layout has fewer
    // labels.
    std::vector<std::string> texts = label_texts(tk::children(page().body()).at(0));
    return {texts.at(1), texts.at(4), texts.at(7), texts.at(10)};
  }
  // The class names in the table, top to bottom.
  std::vector<std::string> table_names() {
    std::vector<std::string> names;
    // Names are read back from the Tk tree, so the result is what the table shows and not what the
    // page meant to put there.
    const std::string& tree = page().class_table()->tree();
    for (const auto& item : tk::call_list(tree, "children", "")) names.push_back(tk::call(tree, "set", item, "name"));
    return names;
  }
  // The recent card: the texts below its header.
  std::vector<std::string> recent_texts() {
    std::vector<std::string> texts = label_texts(page().body());
    // The header's caption marks where the entries begin, and the slice starts one past it. The
    // page must therefore be showing the recent card.
    auto at = std::find(texts.begin(), texts.end(), "按最后修改时间排序");
    return {at + 1, texts.end()};
  }

  // Two classes with students, subjects, a batch and scores in the current term.
  struct School {
    int64_t one, two, exam, math, chinese;
    std::vector<int64_t> students;
  };
  // Fills the database and has to run before open(), so that the first drawing already has the
  // data. The totals are 2 classes, 4 students, 1 exam and 2 scores; the second class has neither
  // grade, subjects nor exams.
  School school() {
    velkor::Database& db = seed();
    School s;
    s.one = db.create_class("一班", "高一");
    s.two = db.create_class("二班");
    for (int i = 0; i < 3; ++i) s.students.push_back(db.add_student(s.one, "学生" + std::to_string(i)));
    db.add_student(s.two, "他班学生");
    s.math = db.add_subject(s.one, "数学");
    s.chinese = db.add_subject(s.one, "语文");
    s.exam = db.add_exam(s.one, "期中考试", "2026-04-01");
    db.set_score(s.exam, s.students[0], s.math, 90.0);
    // A zero is a score like any other and is counted, unlike the absence on the next line.
    db.set_score(s.exam, s.students[1], s.math, 0.0);
    db.set_absent(s.exam, s.students[2], s.math);
    db.set_absent(s.exam, s.students[0], s.chinese);  // a group of absences only
    // Stamps the rows with one known time, replacing the time of the test run. It comes after the
    // last write, since a later one would bring its own time.
    db.ex("UPDATE scores SET updated_at = '2026-03-01 08:15:42'");
    return s;
  }
};

TEST_F(DashboardTest, FiguresTableQuickActionsAndRecentEntries) {
  school();
  velkor::MainWindow& w = open();
  // Four students are three in the first class and one in the second; two scores are the 90 and
  // the 0.
  EXPECT_EQ(figures(), (std::vector<std::string>{"2", "4", "1", "2"}));  // absences not counted
  EXPECT_EQ(table_names(), (std::vector<std::string>{"一班", "二班"}));
  const std::string& tree = page().class_table()->tree();
  // Two classes still get a table four rows high, the lower limit.
  EXPECT_EQ(tk::call(tree, "cget", "-height"), "4");
  std::vector<std::string> second = tk::call_list(tree, "item", tk::call_list(tree, "children", "")[1], "-values");
  EXPECT_EQ(second, (std::vector<std::string>{"二班", "-", "1", "0", "0", "-"}));
  std::vector<std::string> first = tk::call_list(tree, "item", tk::call_list(tree, "children", "")[0], "-values");
  EXPECT_EQ(first, (std::vector<std::string>{"一班", "高一", "3", "2", "1", "期中考试"}));

  // One group: the absences-only group of 语文 is not listed.
  EXPECT_EQ(recent_texts(), (std::vector<std::string>{"一班 · 数学", "期中考试  |  2026-03-01 08:15", "2 条"}));

  // The quick actions open their pages.
  std::vector<std::string> buttons;
  // std::function lets the lambda call itself. Each button is noted before its own children are
  // searched, so the list follows the order in which the widgets were created.
  std::function<void(const std::string&)> find = [&](const std::string& p) {
    for (const auto& c : tk::children(p)) {
      if (tk::call("winfo", "class", c) == "TButton") buttons.push_back(c);
      find(c);
    }
  };
  find(page().body());
  ASSERT_EQ(buttons.size(), 4u);
  const char* keys[] = {"classes", "students", "scores", "analysis"};
  const char* texts[] = {"新建 / 管理班级", "导入或录入学生名单", "录入科目成绩", "查看成绩分析"};
  // The buttons are collected again after each return to the dashboard, because showing the page
  // may have replaced them and the old paths would then name nothing.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(cget(buttons[i], "-text"), texts[i]);
    EXPECT_EQ(cget(buttons[i], "-style"), i == 0 ? "Primary.TButton" : "Secondary.TButton");
    tk::call(buttons[i], "invoke");
    EXPECT_EQ(w.current_page_key(), keys[i]);
    w.show_page("dashboard");
    buttons.clear();
    find(page().body());
  }
}

TEST_F(DashboardTest, ADoubleClickOpensTheClassAnalysis) {
  School s = school();
  velkor::MainWindow& w = open();
  // A copy, not a reference: the double-click destroys the table, and the path is still needed
  // afterwards to check that it is gone.
  const std::string tree = page().class_table()->tree();
  std::string item = tk::call_list(tree, "children", "")[1];
  // bbox gives x, y, width and height, but an empty list for a row that is not on view. The size
  // check therefore comes before the conversions.
  std::vector<std::string> box = tk::call_list(tree, "bbox", item);
  ASSERT_EQ(box.size(), 4u);
  // Aims at the middle of the row: a box at y 30 with height 24 gives 42.
  int y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
  // Press, release and press at one spot make Tk report a double-click on the second press. No
  // second release is sent, as the table no longer exists by then.
  tk::call("event", "generate", tree, "<ButtonPress-1>", "-x", 20, "-y", y);
  tk::call("event", "generate", tree, "<ButtonRelease-1>", "-x", 20, "-y", y);
  ::testing::internal::CaptureStderr();
  tk::call("event", "generate", tree, "<ButtonPress-1>", "-x", 20, "-y", y);  // the double-click
  tk::update();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the dead table did nothing more
  EXPECT_EQ(w.class_id(), s.two);
  EXPECT_EQ(tk::call(w.class_box(), "get"), "二班");
  // The class, the box in the window and the page must change together, or the analysis would open
  // for another class than the one shown.
  EXPECT_EQ(w.current_page_key(), "analysis");
  EXPECT_FALSE(tk::exists(tree));  // the overview rebuilt before the switch

  // A row without a usable class id does nothing.
  velkor::widgets::TableRow none;
  // The first call passes a row with no iid, the second one with iid 0. Neither may change the
  // class or the page that the double-click has set.
  none["name"] = "x";
  page().open_class(none);
  none.iid = 0;
  page().open_class(none);
  EXPECT_EQ(w.current_page_key(), "analysis");
  EXPECT_EQ(w.class_id(), s.two);
}

TEST_F(DashboardTest, SwitchingTheTermChangesOnlyTheTermFigures) {
  // The school's exam and scores belong to the term that is current now, so the new term starts
  // out empty.
  school();
  velkor::MainWindow& w = open();
  int64_t other = w.db().add_term("2030-2031学年第二学期");
  // The term was added behind the window's back, and the box has to be refilled before it can
  // offer it.
  w.refresh_terms();
  // Setting the text alone raises no event; the generated one stands for the user's choice.
  tk::call(w.term_box(), "set", "2030-2031学年第二学期");
  tk::call("event", "generate", w.term_box(), "<<ComboboxSelected>>");
  tk::update();
  ASSERT_EQ(w.db().current_term_id(), other);
  // Classes and students belong to no term and keep their figures, while batches and scores drop
  // to 0.
  EXPECT_EQ(figures(), (std::vector<std::string>{"2", "4", "0", "0"}));
  const std::string& tree = page().class_table()->tree();
  std::vector<std::string> first = tk::call_list(tree, "item", tk::call_list(tree, "children", "")[0], "-values");
  // The subject count stays at 2 as well; only the exam count and the latest exam follow the term.
  EXPECT_EQ(first, (std::vector<std::string>{"一班", "高一", "3", "2", "0", "-"}));
  // With no entries in the term, the card shows this placeholder below its header.
  EXPECT_EQ(recent_texts(), std::vector<std::string>{"还没有成绩记录"});
}

TEST_F(DashboardTest, TwelveClassesScrollInATenRowTableThatDoesNotSort) {
  // Created from 12 down to 1, so that the order of creation and the order by name differ. A table
  // sorted by name would begin with "班1".
  for (int i = 12; i >= 1; --i) seed().create_class("班" + std::to_string(i));
  open();
  const std::string& tree = page().class_table()->tree();
  EXPECT_EQ(tk::call(tree, "cget", "-height"), "10");
  std::vector<std::string> names = table_names();
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "班12");  // by class id, the order of creation
  EXPECT_EQ(tk::call(tree, "heading", "name", "-command"), "");  // no command to sort with
  // No sort key is set from the start either, so the rows stay in the order they were given.
  EXPECT_EQ(page().class_table()->sort_key(), std::nullopt);
}

TEST_F(DashboardTest, BatchesWithoutAClassStillCount) {
  // The batch is created in the library and enabled for no class. It must still be counted for the
  // term.
  seed().create_exam("期末考试");
  open();
  EXPECT_EQ(figures(), (std::vector<std::string>{"0", "0", "1", "0"}));
  // With no classes there is no table at all, just a null pointer. The second child of the body is
  // then the card that leads to creating the first class.
  EXPECT_EQ(page().class_table(), nullptr);
  std::vector<std::string> texts = label_texts(tk::children(page().body()).at(1));
  EXPECT_EQ(texts.front(), "从建立第一个班级开始");
}

}  // namespace
