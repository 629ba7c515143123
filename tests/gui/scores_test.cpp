// The score entry page: reading entries, the strip and row feedback, saving
// and keyboard moves.
#include "velkor/ui/pages/scores.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "tests/support/page_app.hpp"
#include "tests/support/scores_page_fixture.hpp"
#include "tests/support/sqlite_file.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace tk = velkor::tk;
namespace sp = velkor::pages;
using velkor::testing::Toast;
using velkor::testing::toast_mark;
using velkor::Database;
using velkor::Page;
using velkor::Row;
using velkor::Value;
using velkor::config::C;
using sp::ScoreKind;
using sp::ScoresPage;
using velkor::testing::ScoresPageTest;
using velkor::test_hooks::ScoresLayout;

namespace {

// ---- pure rules --------------------------------------------------------------------------

TEST(ScoresText, AbsenceMarks) {
  for (const char* t : {"缺考", "缺", "absent", "a", "免考", "无试卷", "ABSENT", "Absent", " A ",
                        "\u3000缺考\u3000", "\u00a0a\n"})
    EXPECT_TRUE(sp::is_absent_text(t)) << t;
  for (const char* t : {"", "缺 考", "缺考了", "ab", "0", "A1", "\uff41", "absent."})
    EXPECT_FALSE(sp::is_absent_text(t)) << t;
}

TEST(ScoresText, ReadingAnEntry) {
  const struct {
    const char* text;
    ScoreKind kind;
    double value;
  } cases[] = {
      {"", ScoreKind::Empty, 0},
      {" \u3000 ", ScoreKind::Empty, 0},
      {"缺", ScoreKind::Absent, 0},
      {" absent ", ScoreKind::Absent, 0},
      {"100", ScoreKind::Score, 100},
      {"0", ScoreKind::Score, 0},
      {" 95 ", ScoreKind::Score, 95},
      {"\uff19\uff15", ScoreKind::Score, 95},  // full-width digits
      {"1e2", ScoreKind::Score, 100},
      {"+.5", ScoreKind::Score, 0.5},
      {"1_00", ScoreKind::Score, 100},
      {"87.50", ScoreKind::Score, 87.5},
      {"100.5", ScoreKind::OutOfRange, 100.5},
      {"-1", ScoreKind::OutOfRange, -1},
      {"-0.5", ScoreKind::OutOfRange, -0.5},
      {"inf", ScoreKind::OutOfRange, HUGE_VAL},
      {"\uff19\uff15\uff0e\uff15", ScoreKind::FormatError, 0},  // full-width point
      {"8 5", ScoreKind::FormatError, 0},
      {"0x1A", ScoreKind::FormatError, 0},
      {"1,000", ScoreKind::FormatError, 0},
      {"abc", ScoreKind::FormatError, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    sp::ScoreText t = sp::read_score_text(c.text, 100.0);
    EXPECT_EQ(t.kind, c.kind);
    if (c.kind == ScoreKind::Score || c.kind == ScoreKind::OutOfRange) {
      EXPECT_EQ(t.value, c.value);
    }
  }
  EXPECT_EQ(sp::read_score_text("nan", 100.0).kind, ScoreKind::OutOfRange);
  EXPECT_EQ(sp::read_score_text("150", 150.0).kind, ScoreKind::Score);
  EXPECT_EQ(sp::read_score_text("0.1", 0.0).kind, ScoreKind::OutOfRange);
}

TEST(ScoresText, StatisticsStrip) {
  const struct {
    std::vector<double> values;
    size_t total;
    double full_mark;
    sp::StripTexts want;
  } cases[] = {
      {{}, 30, 100, {"0 / 30", "-", "-", "-", "-"}},
      {{}, 0, 100, {"0 / 0", "-", "-", "-", "-"}},
      {{80, 85, 90}, 30, 100, {"3 / 30", "85.0", "90", "80", "100%"}},
      {{85, 85.5}, 2, 100, {"2 / 2", "85.2", "85.5", "85", "100%"}},  // 85.25, ties to even
      {{90, 89.5}, 2, 150, {"2 / 2", "89.8", "90", "89.5", "50%"}},   // 90 is the pass line
      {{60, 60, 60, 60, 60, 10, 10, 10}, 8, 100, {"8 / 8", "41.2", "60", "10", "62%"}},
      {{60, 60, 60, 10, 10, 10, 10, 10}, 8, 100, {"8 / 8", "28.8", "60", "10", "38%"}},
      {{60, 70, 10}, 3, 100, {"3 / 3", "46.7", "70", "10", "67%"}},
      {{0, 10}, 2, 100, {"2 / 2", "5.0", "10", "0", "0%"}},
      {{99.1234567}, 1, 100, {"1 / 1", "99.1", "99.1235", "99.1235", "100%"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.filled + " " + c.want.avg);
    EXPECT_EQ(sp::strip_texts(c.values, c.total, c.full_mark), c.want);
  }
}

TEST(ScoresText, GapsGradesAndHeaders) {
  EXPECT_EQ(sp::gap_text(80, 85), (sp::GapText{"↓ 5.0", C.DOWN}));
  EXPECT_EQ(sp::gap_text(90, 85), (sp::GapText{"↑ 5.0", C.UP}));
  EXPECT_EQ(sp::gap_text(85, 85.01), (sp::GapText{"持平", C.FLAT}));
  EXPECT_EQ(sp::gap_text(85.04, 85.01), (sp::GapText{"持平", C.FLAT}));
  EXPECT_EQ(sp::gap_text(85, 85.25), (sp::GapText{"↓ 0.2", C.DOWN}));
  EXPECT_EQ(sp::gap_text(85.5, 85.25), (sp::GapText{"↑ 0.2", C.UP}));

  EXPECT_EQ(sp::score_grade(90, 100), "优秀");
  EXPECT_EQ(sp::score_grade(59.9, 100), "不及格");
  EXPECT_EQ(sp::score_grade(0, 0), "-");
  EXPECT_EQ(sp::grade_color("良好"), "#0891B2");
  EXPECT_EQ(sp::grade_color("及格"), "#B45309");
  EXPECT_EQ(sp::grade_color("-"), C.TEXT_2);

  EXPECT_EQ(sp::score_header(100.0), "分数（满分 100）");
  EXPECT_EQ(sp::score_header(120.5), "分数（满分 120.5）");
}

TEST(ScoresText, Messages) {
  EXPECT_EQ(sp::range_error_message(100.0), "分数超出 0~100 范围，请修正后再按回车");
  EXPECT_EQ(sp::range_error_message(7.5), "分数超出 0~7.5 范围，请修正后再按回车");
  EXPECT_EQ(sp::invalid_rows_message(2, 100.0), "有 2 个分数格式不正确或超出 0~100 范围");
  EXPECT_EQ(sp::save_summary(38, 2), "已保存 38 条成绩，标记缺考 2 人");
  EXPECT_EQ(sp::save_summary(0, 0), "已保存 0 条成绩");
  EXPECT_EQ(sp::paste_summary(28, 2), "已填入 28 个分数，2 处标记为缺考，请核对后点击保存");
  EXPECT_EQ(sp::paste_summary(30, 0), "已填入 30 个分数，请核对后点击保存");
  EXPECT_EQ(sp::clear_question(5), "确定清空该科目在本场考试的 5 条成绩吗？\n\n此操作不可恢复。");
  EXPECT_EQ(sp::paste_prompt(45),
            "按名单顺序粘贴分数，每行一个（共 45 人）。\n可粘贴“姓名 分数”或“分数”形式；\n"
            "“缺考”“无试卷”“免考”等文字标记为缺考并保留位置，不会让后面的分数错位。");

  EXPECT_EQ(sp::missing_data(true, true, true).message, "录入成绩前需要先准备：学生名单、科目、考试批次");
  EXPECT_EQ(sp::missing_data(true, true, true).page, "students");
  EXPECT_EQ(sp::missing_data(false, true, true).message, "录入成绩前需要先准备：科目、考试批次");
  EXPECT_EQ(sp::missing_data(false, true, true).page, "subjects");
  EXPECT_EQ(sp::missing_data(false, false, true).page, "exams");

  EXPECT_EQ(sp::search_label(Row{{"name", "张三"}, {"student_no", "2024001"}}), "张三  2024001");
  EXPECT_EQ(sp::search_label(Row{{"name", "李四"}, {"student_no", Value()}}), "李四  -");
  EXPECT_EQ(sp::search_label(Row{{"name", "王五"}, {"student_no", ""}}), "王五  -");
}

TEST(ScoresText, ScrollFraction) {
  // A view of 300 pixels at screen y 100 over a region 0..2000; entries 24 high.
  auto geo = [](int row_top_screen, int row_y, int view_height = 300, double y2 = 2000) {
    sp::ScrollGeometry g;
    g.view_height = view_height;
    g.row_height = 24;
    g.row_top_screen = row_top_screen;
    g.view_top_screen = 100;
    g.y1 = 0;
    g.y2 = y2;
    g.row_y = row_y;
    return g;
  };
  EXPECT_EQ(sp::scroll_fraction(geo(100, 500)), std::nullopt);       // top edge on the view's top
  EXPECT_EQ(sp::scroll_fraction(geo(376, 500)), std::nullopt);       // bottom edge on the view's bottom
  EXPECT_EQ(sp::scroll_fraction(geo(377, 800)), (800.0 - 138) / 2000);  // cut off: centred
  EXPECT_EQ(sp::scroll_fraction(geo(99, 40)), 0.0);                  // near the top: the top
  EXPECT_EQ(sp::scroll_fraction(geo(900, 1990)), 1700.0 / 2000);     // near the end: max_scroll
  EXPECT_EQ(sp::scroll_fraction(geo(900, 500, 10)), 500.0 / 2000);   // view lower than the entry: margin 0
  EXPECT_EQ(sp::scroll_fraction(geo(900, 100, 300, 200)), 0.0);      // content lower than the view
  sp::ScrollGeometry odd = geo(900, 500, 301);
  EXPECT_EQ(sp::scroll_fraction(odd), (500.0 - 138) / 2000);  // (301 - 24) / 2 rounds down

  // Revealing a row on the focus moves the view no further than needed.
  EXPECT_EQ(sp::reveal_fraction(geo(376, 500)), std::nullopt);            // wholly visible
  EXPECT_EQ(sp::reveal_fraction(geo(377, 800)), (800.0 + 24 - 300) / 2000);  // cut below: bottom to bottom
  EXPECT_EQ(sp::reveal_fraction(geo(99, 600)), 600.0 / 2000);             // cut above: top to top
  EXPECT_EQ(sp::reveal_fraction(geo(900, 1990)), 1700.0 / 2000);          // never past the end
  EXPECT_EQ(sp::reveal_fraction(geo(900, 500, 10)), 500.0 / 2000);        // taller than the view: its top
  EXPECT_EQ(sp::reveal_fraction(geo(900, 100, 300, 200)), 0.0);           // content lower than the view
}

// ---- the page on a real database ----------------------------------------------------------

TEST_F(ScoresPageTest, BeforeTheFirstShowThePageIsEmpty) {
  db.close();  // building reads nothing: any query would throw
  page = make<ScoresPage>("scores");
  EXPECT_EQ(page->title(), "成绩录入");
  EXPECT_EQ(page->subtitle(), "逐生录入分数，回车自动保存并跳到下一位，可标记缺考，支持批量粘贴");
  EXPECT_TRUE(tk::children(page->wrap).empty());
  EXPECT_EQ(page->_full_mark, 100.0);
  EXPECT_FALSE(page->_exam_id);
  EXPECT_FALSE(page->_subject_id);
  EXPECT_EQ(page->search_var.get(), "");
}

TEST_F(ScoresPageTest, WithoutAClassOnlyTheNoClassCardShowsAndNothingIsRead) {
  db.close();  // any query would throw
  show();
  EXPECT_EQ(label_texts(page->wrap), (std::vector<std::string>{"尚未选择班级", "成绩按班级录入，请先创建或选择班级",
                                                         "前往班级管理"}));
  tk::call(find_button(page->wrap, "前往班级管理"), "invoke");
  EXPECT_EQ(app.shown.back(), "classes");
}

TEST_F(ScoresPageTest, MissingDataNamesWhatIsMissingAndOpensTheFirstPageToFix) {
  cls = db.create_class("空班");
  app.class_id_ = cls;
  show();
  EXPECT_EQ(label_texts(page->wrap)[1], "录入成绩前需要先准备：学生名单、科目、考试批次");
  tk::call(find_button(page->wrap, "去完善数据"), "invoke");
  EXPECT_EQ(app.shown.back(), "students");

  db.add_student(cls, "张三");
  db.add_subject(cls, "语文");
  page->refresh();
  EXPECT_EQ(label_texts(page->wrap)[1], "录入成绩前需要先准备：考试批次");
  EXPECT_EQ(page->_search_students.size(), 1u);
  tk::call(find_button(page->wrap, "去完善数据"), "invoke");
  EXPECT_EQ(app.shown.back(), "exams");
}

TEST_F(ScoresPageTest, FirstShowLaysOutTheLastExamAndFirstSubjectWithStoredScores) {
  seed();
  db.set_score(midterm, students[0], chinese, 95.0);
  db.set_absent(midterm, students[1], chinese);
  db.set_score(monthly, students[2], chinese, 70.0);  // another exam: not shown
  show();

  EXPECT_EQ(page->_exam_id, midterm);
  EXPECT_EQ(page->_subject_id, chinese);
  EXPECT_EQ(page->exam_var.get(), "期中");
  EXPECT_EQ(page->subject_var.get(), "语文");
  EXPECT_EQ(page->_exam_names, (std::vector<std::string>{"月考", "期中"}));
  EXPECT_EQ(page->_subject_names, (std::vector<std::string>{"语文", "数学"}));
  std::vector<std::string> all = label_texts(page->wrap);
  auto has = [&](const std::string& t) { return std::find(all.begin(), all.end(), t) != all.end(); };
  EXPECT_TRUE(has(db.current_term_name() + " · 期中 · 语文"));
  EXPECT_TRUE(has("任课教师 未填写"));
  EXPECT_TRUE(has("分数（满分 100）"));
  EXPECT_TRUE(has("已录 / 应录"));
  EXPECT_EQ(text_of(page->_hint_label), page->_hint_default);

  EXPECT_EQ(page->_order, students);
  EXPECT_EQ(page->_names, (std::vector<std::string>{"张三", "李四", "王五"}));
  EXPECT_EQ(row(students[0]).var.get(), "95");
  EXPECT_EQ(row(students[1]).var.get(), "缺考");
  EXPECT_EQ(row(students[2]).var.get(), "");
  EXPECT_EQ(row(students[0]).bg, C.CARD);
  EXPECT_EQ(row(students[1]).bg, C.CARD_ALT);
  EXPECT_EQ(row(students[2]).index, 3);
  EXPECT_EQ(opt(row(students[1]).entry, "-fg"), C.WARNING);
  EXPECT_EQ(opt(row(students[1]).entry, "-highlightbackground"), C.WARNING);
  EXPECT_EQ(opt(row(students[1]).absent_button, "-bg"), C.WARNING_SOFT);
  EXPECT_EQ(opt(row(students[2]).absent_button, "-bg"), C.CARD);
  EXPECT_EQ(opt(row(students[2]).absent_button, "-fg"), C.TEXT_3);
  EXPECT_EQ(opt(row(students[2]).entry, "-highlightbackground"), C.BORDER_STRONG);
  // The third student has no number.
  std::vector<std::string> grid = label_texts(page->grid_frame);
  EXPECT_NE(std::find(grid.begin(), grid.end(), "-"), grid.end());

  EXPECT_EQ(strip(), (std::map<std::string, std::string>{
                         {"filled", "1 / 3"}, {"avg", "95.0"}, {"max", "95"}, {"min", "95"}, {"pass", "100%"}}));
  EXPECT_EQ(text_of(row(students[0]).grade), "优秀");
  EXPECT_EQ(text_of(row(students[0]).gap), "持平");
  EXPECT_EQ(text_of(row(students[1]).grade), "缺考");
  EXPECT_EQ(focus(), row(students[0]).entry);
}

TEST_F(ScoresPageTest, TheChoiceOfExamAndSubjectSurvivesWhereTheClassHasIt) {
  seed();
  show();
  page->subject_var.set("数学");
  page->_on_subject_change();
  EXPECT_EQ(page->_subject_id, math);
  EXPECT_EQ(page->_full_mark, 150.0);  // the class's own full mark
  std::vector<std::string> all = label_texts(page->wrap);
  EXPECT_NE(std::find(all.begin(), all.end(), "任课教师 李老师"), all.end());

  // A selector text that names nothing keeps the choice but still rebuilds.
  row(students[0]).var.set("88");
  auto watch = velkor::testing::watch_choices(page->path(), "不保存");
  page->exam_var.set("不存在");
  page->_on_exam_change();
  EXPECT_EQ(watch->messages.size(), 1u);
  EXPECT_EQ(page->_exam_id, midterm);
  EXPECT_EQ(row(students[0]).var.get(), "");  // discarded
  watch.reset();

  // A hand-over (as the exams page makes it) keeps the subject; an exam the
  // class lacks falls back.
  app.show_page("scores");
  app.page("scores")->select_exam(monthly);
  EXPECT_EQ(page->_exam_id, monthly);
  EXPECT_EQ(page->_subject_id, math);
  int64_t other_term = db.add_term("下学期");
  int64_t foreign = db.create_exam("别的考试", "", "", other_term);
  page->select_exam(foreign);
  EXPECT_EQ(page->_exam_id, midterm);

  // Another class with the same exam but without 数学.
  int64_t cls2 = db.create_class("二班");
  db.add_student(cls2, "赵六");
  db.add_subject(cls2, "英语");
  db.enable_exam(cls2, midterm, "2025-04-20");
  db.add_exam(cls2, "期末", "2025-06-30");
  app.class_id_ = cls2;
  page->on_class_changed();
  EXPECT_EQ(page->_exam_id, midterm);
  EXPECT_EQ(page->subject_var.get(), "英语");
}

TEST_F(ScoresPageTest, TheStripAndEveryRowFollowWhatIsTyped) {
  seed(4);
  show();
  type(students[0], "80");
  type(students[1], "缺");
  type(students[2], "abc");
  type(students[3], "151");
  EXPECT_EQ(strip(), (std::map<std::string, std::string>{
                         {"filled", "1 / 4"}, {"avg", "80.0"}, {"max", "80"}, {"min", "80"}, {"pass", "100%"}}));
  const struct {
    size_t row;
    const char* ring;
    const char* focus_ring;
    const char* fg;
    bool absent;
    const char* grade;
    const char* grade_fg;
  } rows[] = {
      {0, C.BORDER_STRONG, C.PRIMARY, C.TEXT, false, "良好", "#0891B2"},
      {1, C.WARNING, C.WARNING, C.WARNING, true, "缺考", C.WARNING},
      {2, C.DANGER, C.DANGER, C.TEXT, false, "格式错误", C.DANGER},
      {3, C.DANGER, C.DANGER, C.TEXT, false, "超范围", C.DANGER},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.grade);
    const sp::EntryRow& info = row(students[r.row]);
    EXPECT_EQ(opt(info.entry, "-highlightbackground"), r.ring);
    EXPECT_EQ(opt(info.entry, "-highlightcolor"), r.focus_ring);
    EXPECT_EQ(opt(info.entry, "-fg"), r.fg);
    EXPECT_EQ(opt(info.absent_button, "-bg"), r.absent ? C.WARNING_SOFT : info.bg);
    EXPECT_EQ(text_of(info.grade), r.grade);
    EXPECT_EQ(opt(info.grade, "-fg"), r.grade_fg);
  }
  EXPECT_EQ(text_of(row(students[0]).gap), "持平");

  // A key released in an entry recomputes through its own binding.
  row(students[2]).var.set("90");
  tk::call("focus", "-force", row(students[2]).entry);
  tk::call("event", "generate", row(students[2]).entry, "<KeyRelease>", "-keysym", "0");
  tk::update();
  EXPECT_EQ(strip()["avg"], "85.0");
  EXPECT_EQ(text_of(row(students[0]).gap), "↓ 5.0");
  EXPECT_EQ(opt(row(students[0]).gap, "-fg"), C.DOWN);
  EXPECT_EQ(text_of(row(students[2]).gap), "↑ 5.0");
  EXPECT_TRUE(db.subject_scores(midterm, chinese).empty());  // typing saves nothing
}

TEST_F(ScoresPageTest, ARowTypedThroughEveryKindAlwaysShowsTheLookOfItsText) {
  seed(3);
  db.set_absent(midterm, students[2], chinese, true);
  show();
  struct Look {
    const char *ring, *focus_ring, *fg;
    bool absent;
    std::string grade, grade_fg, gap, gap_fg;
  };
  auto expect_look = [&](int64_t sid, const Look& l) {
    const sp::EntryRow& info = row(sid);
    EXPECT_EQ(opt(info.entry, "-highlightbackground"), l.ring);
    EXPECT_EQ(opt(info.entry, "-highlightcolor"), l.focus_ring);
    EXPECT_EQ(opt(info.entry, "-fg"), l.fg);
    EXPECT_EQ(opt(info.absent_button, "-bg"), l.absent ? C.WARNING_SOFT : info.bg);
    EXPECT_EQ(opt(info.absent_button, "-fg"), l.absent ? C.WARNING : C.TEXT_3);
    EXPECT_EQ(text_of(info.grade), l.grade);
    EXPECT_EQ(opt(info.grade, "-fg"), l.grade_fg);
    EXPECT_EQ(text_of(info.gap), l.gap);
    EXPECT_EQ(opt(info.gap, "-fg"), l.gap_fg);
  };
  const Look absent{C.WARNING, C.WARNING, C.WARNING, true, "缺考", C.WARNING, "-", C.TEXT_3};
  // Stored as absent: the entry was made with the usual focus ring.
  expect_look(students[2], absent);

  type(students[1], "80");
  const struct {
    const char* text;
    Look look;
    const char* other_gap;  // the gap of the row holding 80
  } steps[] = {
      {"90", {C.BORDER_STRONG, C.PRIMARY, C.TEXT, false, "优秀", C.SUCCESS, "↑ 5.0", C.UP}, "↓ 5.0"},
      {"abc", {C.DANGER, C.DANGER, C.TEXT, false, "格式错误", C.DANGER, "-", C.TEXT_3}, "持平"},
      {"缺", absent, "持平"},
      {"", {C.BORDER_STRONG, C.PRIMARY, C.TEXT, false, "-", C.TEXT_3, "-", C.TEXT_3}, "持平"},
      {"101", {C.DANGER, C.DANGER, C.TEXT, false, "超范围", C.DANGER, "-", C.TEXT_3}, "持平"},
      {"缺考", absent, "持平"},
      {"60", {C.BORDER_STRONG, C.PRIMARY, C.TEXT, false, "及格", "#B45309", "↓ 10.0", C.DOWN}, "↑ 10.0"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    type(students[0], s.text);
    expect_look(students[0], s.look);
    EXPECT_EQ(text_of(row(students[1]).gap), s.other_gap);
    expect_look(students[2], absent);
  }

  // The highlight of a jump colours the ring; the next keystroke gives the
  // ring of the text again, during the highlight and after it.
  const Look sixty{C.BORDER_STRONG, C.PRIMARY, C.TEXT, false, "及格", "#B45309", "↓ 10.0", C.DOWN};
  page->_jump_to(students[0]);
  ASSERT_EQ(opt(row(students[0]).entry, "-highlightbackground"), C.PRIMARY);
  type(students[0], "60");
  expect_look(students[0], sixty);
  page->_clear_highlight();
  ASSERT_EQ(opt(row(students[0]).entry, "-highlightbackground"), row(students[0]).bg);
  type(students[0], "60");
  expect_look(students[0], sixty);
}

TEST_F(ScoresPageTest, ReturnSavesTheRowShowsTheHintAndMovesOn) {
  seed();
  show();
  const std::string name0 = "张三";
  row(students[0]).var.set("87.50");
  EXPECT_EQ(page->_on_enter(students[0]), "break");
  EXPECT_EQ(db.subject_scores(midterm, chinese, cls).at(students[0]), 87.5);
  EXPECT_EQ(text_of(page->_hint_label), "已保存 张三：87.5");
  EXPECT_EQ(opt(page->_hint_label, "-fg"), C.SUCCESS);
  EXPECT_EQ(strip()["filled"], "1 / 3");
  EXPECT_EQ(focus(), row(students[1]).entry);
  EXPECT_EQ(toast_count(), 0u);

  // A second save replaces the pending restore of the first.
  std::string first_job = page->_hint_job;
  row(students[1]).var.set(" ABSENT ");
  page->_on_enter(students[1]);
  EXPECT_EQ(text_of(page->_hint_label), "李四：已标记缺考");
  EXPECT_NE(page->_hint_job, first_job);
  EXPECT_FALSE(pending(first_job));
  EXPECT_EQ(db.absent_students(midterm, chinese, cls), (std::set<int64_t>{students[1]}));
  page->_restore_hint();
  EXPECT_EQ(text_of(page->_hint_label), page->_hint_default);
  EXPECT_EQ(opt(page->_hint_label, "-fg"), C.TEXT_3);

  // Bad input writes nothing, keeps the focus and selects the text.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {{"abc", "分数格式不正确，请输入数字或“缺考”"},
             {"0x10", "分数格式不正确，请输入数字或“缺考”"},
             {"100.5", "分数超出 0~100 范围，请修正后再按回车"},
             {"nan", "分数超出 0~100 范围，请修正后再按回车"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    row(students[2]).var.set(b.text);
    EXPECT_EQ(page->_on_enter(students[2]), "break");
    EXPECT_EQ(last_toast(), (Toast{b.message, "error"}));
    EXPECT_EQ(focus(), row(students[2]).entry);
    EXPECT_EQ(selected(row(students[2]).entry), b.text);
  }
  EXPECT_EQ(db.subject_scores(midterm, chinese, cls).size(), 1u);

  // The last row saves and keeps the focus; an empty entry deletes.
  row(students[2]).var.set("\uff19\uff15");
  page->_on_enter(students[2]);
  EXPECT_EQ(db.subject_scores(midterm, chinese, cls).at(students[2]), 95.0);
  EXPECT_EQ(focus(), row(students[2]).entry);
  row(students[1]).var.set("");
  page->_on_enter(students[1]);
  EXPECT_EQ(text_of(page->_hint_label), "已清除 李四 的成绩");
  EXPECT_TRUE(db.absent_students(midterm, chinese, cls).empty());

  // A rebuild drops the pending restore and shows a fresh label.
  row(students[0]).var.set("61");
  page->_on_enter(students[0]);
  std::string job = page->_hint_job;
  ASSERT_TRUE(pending(job));
  page->refresh();
  EXPECT_FALSE(pending(job));
  EXPECT_EQ(text_of(page->_hint_label), page->_hint_default);

  // The binding itself, keyed in the entry.
  row(students[0]).var.set("60");
  tk::call("focus", "-force", row(students[0]).entry);
  tk::update();
  tk::call("event", "generate", row(students[0]).entry, "<KeyPress-Return>");
  tk::update();
  EXPECT_EQ(db.subject_scores(midterm, chinese, cls).at(students[0]), 60.0);
  EXPECT_EQ(focus(), row(students[1]).entry);
}

TEST_F(ScoresPageTest, SavingAllRowsWritesEveryRowOrNone) {
  seed(5);
  db.set_score(midterm, students[4], chinese, 50.0);
  show();
  type(students[0], "90");
  type(students[1], "缺考");
  type(students[2], "abc");
  type(students[3], "70");
  type(students[4], "");
  page->_save();
  EXPECT_EQ(last_toast(), (Toast{"有 1 个分数格式不正确或超出 0~100 范围", "error"}));
  EXPECT_EQ(focus(), row(students[2]).entry);
  EXPECT_EQ(db.subject_scores(midterm, chinese, cls).size(), 1u);  // nothing written

  type(students[2], "");
  page->_save();
  EXPECT_EQ(last_toast(), (Toast{"已保存 2 条成绩，标记缺考 1 人", "success"}));
  velkor::ScoreMap stored = db.subject_scores(midterm, chinese, cls);
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at(students[0]), 90.0);
  EXPECT_FALSE(stored.contains(students[4]));  // the emptied row was deleted
  EXPECT_EQ(db.absent_students(midterm, chinese, cls), (std::set<int64_t>{students[1]}));
}

// 语文's full mark lowered from 150 to 100 under a stored 120: that score,
// untouched, holds back neither 保存成绩 nor the question's 保存, and stays as
// stored; what the teacher typed is saved.  A row typed out of range still
// holds everything back.
TEST_F(ScoresPageTest, AStoredScoreTheFullMarkNoLongerAdmitsHoldsBackNoTypedRow) {
  seed(4);
  db.update_subject(chinese, "语文", "", 150.0);
  db.set_score(midterm, students[0], chinese, 120.0);
  db.update_subject(chinese, "语文", "", 100.0);
  const std::string saved = "已保存 1 条成绩；另有 1 个原有分数超出 0~100 范围，保持原样";
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, std::string>> typed;
    bool question;                   // through the question's 保存, else 保存成绩
    std::map<size_t, double> after;  // the stored scores by student
    Toast toast;
  };
  const Case cases[] = {
      {"保存成绩", {{1, "77"}}, false, {{0, 120.0}, {1, 77.0}}, {saved, "success"}},
      {"the question's 保存", {{1, "77"}}, true, {{0, 120.0}, {1, 77.0}}, {saved, "success"}},
      {"the stored row changed to another score", {{0, "95"}, {1, "77"}}, true, {{0, 95.0}, {1, 77.0}},
       {"已保存 2 条成绩", "success"}},
      {"the stored row changed, still out of range", {{0, "121"}, {1, "77"}}, true, {{0, 120.0}},
       {"有 1 个分数格式不正确或超出 0~100 范围", "error"}},
      {"a row typed out of range", {{1, "77"}, {2, "130"}}, false, {{0, 120.0}},
       {"有 1 个分数格式不正确或超出 0~100 范围", "error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.clear_subject_scores(midterm, chinese, cls);
    db.set_score(midterm, students[0], chinese, 120.0);
    if (page) page->refresh();
    else show();
    ASSERT_EQ(row(students[0]).var.get(), "120");
    for (const auto& [i, text] : c.typed) type(students[i], text);
    EXPECT_EQ(page->_unsaved_count(), static_cast<int64_t>(c.typed.size()));
    bool left = false;
    if (c.question) {
      auto watch = velkor::testing::watch_choices(page->path(), "保存");
      left = page->may_leave();
      EXPECT_EQ(watch->messages, std::vector<std::string>{sp::unsaved_question(static_cast<int64_t>(c.typed.size()))});
    } else {
      left = page->_save_all();
    }
    EXPECT_EQ(left, c.toast.kind == "success");
    EXPECT_EQ(last_toast(), c.toast);
    std::map<size_t, double> after;
    velkor::ScoreMap stored = db.subject_scores(midterm, chinese, cls);
    for (size_t i = 0; i < students.size(); ++i)
      if (const double* v = stored.find(students[i])) after[i] = *v;
    EXPECT_EQ(after, c.after);
  }
}

// The same stored 120 under a full mark of 100, keyed in its box: Return
// and Tab pass it over, untouched, to the next student as 保存成绩 does, and
// it stays as stored; typed over, it is checked as any typed score.
TEST_F(ScoresPageTest, KeysPassOverAnUntouchedStoredScoreTheFullMarkNoLongerAdmits) {
  seed(3);
  db.update_subject(chinese, "语文", "", 150.0);
  db.set_score(midterm, students[0], chinese, 120.0);
  db.update_subject(chinese, "语文", "", 100.0);
  show();
  const std::string range = "分数超出 0~100 范围，请修正后再按回车";
  struct Case {
    const char* key;
    const char* typed;  // nothing: the box as the grid showed it
    bool moves;
    double stored;
    const char* hint;   // after a move
  };
  const Case cases[] = {
      {"Return", nullptr, true, 120.0, "张三：原有分数 120 超出 0~100 范围，保持原样"},
      {"KP_Enter", nullptr, true, 120.0, "张三：原有分数 120 超出 0~100 范围，保持原样"},
      {"Tab", nullptr, true, 120.0, "张三：原有分数 120 超出 0~100 范围，保持原样"},
      {"Down", nullptr, true, 120.0, nullptr},
      {"Return", " 120 ", true, 120.0, "张三：原有分数 120 超出 0~100 范围，保持原样"},
      {"Return", "121", false, 120.0, nullptr},
      {"Tab", "121", false, 120.0, nullptr},
      {"Down", "121", false, 120.0, nullptr},
      {"Return", "95", true, 95.0, "已保存 张三：95"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + (c.typed ? c.typed : "untouched"));
    db.set_score(midterm, students[0], chinese, 120.0);
    page->refresh();
    const std::string& entry = row(students[0]).entry;
    tk::call("focus", "-force", entry);
    tk::update();
    if (c.typed) type(students[0], c.typed);
    const std::string mark = toast_mark();
    tk::call("event", "generate", entry, "<KeyPress-" + std::string(c.key) + ">");
    tk::update();
    EXPECT_EQ(focus(), row(students[c.moves ? 1 : 0]).entry);
    EXPECT_EQ(db.subject_scores(midterm, chinese, cls).at(students[0]), c.stored);
    if (c.moves) {
      EXPECT_EQ(toast_mark(), mark) << last_toast();
      if (c.hint) {
        EXPECT_EQ(text_of(page->_hint_label), c.hint);
      }
    } else {
      EXPECT_EQ(last_toast(), (Toast{range, "error"}));
      EXPECT_EQ(selected(entry), c.typed);
    }
  }
}

TEST_F(ScoresPageTest, AFailedWriteIsShownAndKeepsWhatWasTyped) {
  seed(4);
  show();
  show_handler_errors();
  const std::string locked = "另一个程序正在使用数据文件，请关闭该程序后重试";
  row(students[1]).var.set("91");
  page->_on_enter(students[1]);
  ASSERT_EQ(text_of(page->_hint_label), "已保存 李四：91");
  {
    velkor::testing::FileLock other(db.path());
    // Return: the row stays as typed, with the focus, and the hint no longer
    // speaks of a save.
    row(students[0]).var.set("88");
    tk::call("focus", "-force", row(students[0]).entry);
    tk::update();
    // The window is busy while the write waits: the first idle moment, which
    // only the wait gives before the key is handled, finds it so.
    std::string busy_while_waiting;
    auto probe = [&] { tk::after_idle(".", [&] { busy_while_waiting = tk::call("tk", "busy", "status", "."); }); };
    probe();
    tk::call("event", "generate", row(students[0]).entry, "<KeyPress-Return>");
    EXPECT_EQ(busy_while_waiting, "1");
    tk::update();
    EXPECT_EQ(tk::call("tk", "busy", "status", "."), "0");
    EXPECT_EQ(last_toast(), (Toast{"张三 的成绩没有保存：" + locked, "error"}));
    EXPECT_EQ(row(students[0]).var.get(), "88");
    EXPECT_EQ(focus(), row(students[0]).entry);
    EXPECT_EQ(text_of(page->_hint_label), page->_hint_default);

    // "保存成绩": nothing saved, every entry as typed.
    type(students[3], "缺考");
    busy_while_waiting.clear();
    probe();
    tk::call(find_button(page->path(), "保存成绩"), "invoke");
    EXPECT_EQ(busy_while_waiting, "1");
    EXPECT_EQ(last_toast(), (Toast{"成绩没有保存：" + locked, "error"}));
    EXPECT_EQ(row(students[3]).var.get(), "缺考");
  }
  EXPECT_EQ(db.subject_scores(midterm, chinese, cls).items(), (std::vector<std::pair<int64_t, double>>{{students[1], 91.0}}));
  EXPECT_TRUE(db.absent_students(midterm, chinese, cls).empty());

  // A failure part-way: the rows before it stay saved and are counted.
  int64_t third = page->_order.at(2);
  db.q("CREATE TEMP TRIGGER refuse BEFORE INSERT ON scores WHEN NEW.student_id = " + std::to_string(third) +
       " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  for (int64_t sid : page->_order) type(sid, "60");
  tk::call(find_button(page->path(), "保存成绩"), "invoke");
  EXPECT_EQ(last_toast(), (Toast{"保存中断，前 2 行已保存，其余 2 行没有保存：数据库出错：refused", "error"}));
  velkor::ScoreMap stored = db.subject_scores(midterm, chinese, cls);
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored.contains(page->_order.at(0)) && stored.contains(page->_order.at(1)));
}

// The entry shows six significant digits; a score stored with more keeps
// them until someone changes the entry.
TEST_F(ScoresPageTest, AStoredScoreWithMoreDigitsThanShownStaysUntilChanged) {
  seed();
  db.set_score(midterm, students[0], chinese, 87.123456);
  db.set_score(midterm, students[1], chinese, 95.0);
  show();
  ASSERT_EQ(row(students[0]).var.get(), "87.1235");
  auto stored = [&](int64_t sid) { return db.subject_scores(midterm, chinese, cls).at(sid); };

  // Return on the untouched row: saved as it stands, and on to the next.
  EXPECT_EQ(page->_on_enter(students[0]), "break");
  EXPECT_EQ(stored(students[0]), 87.123456);
  EXPECT_EQ(text_of(page->_hint_label), "已保存 张三：87.1235");
  EXPECT_EQ(focus(), row(students[1]).entry);

  // Saving every row counts the untouched rows as saved scores.
  type(students[0], " 87.1235 ");
  type(students[2], "60");
  page->_save();
  EXPECT_EQ(last_toast(), (Toast{"已保存 3 条成绩", "success"}));
  EXPECT_EQ(stored(students[0]), 87.123456);
  EXPECT_EQ(stored(students[1]), 95.0);
  EXPECT_EQ(stored(students[2]), 60.0);

  // Once changed, the row follows what is typed, the old text included.
  type(students[0], "90");
  page->_on_enter(students[0]);
  EXPECT_EQ(stored(students[0]), 90.0);
  type(students[0], "87.1235");
  page->_on_enter(students[0]);
  EXPECT_EQ(stored(students[0]), 87.1235);
  type(students[0], "");
  page->_save();
  type(students[0], "87.1235");
  page->_save();
  EXPECT_EQ(stored(students[0]), 87.1235);
}

TEST_F(ScoresPageTest, DownAndUpMoveBetweenEntriesWithoutWrapping) {
  seed();
  show();
  row(students[1]).var.set("77");
  EXPECT_EQ(page->_focus_next(students[0]), "break");
  EXPECT_EQ(focus(), row(students[1]).entry);
  EXPECT_EQ(selected(row(students[1]).entry), "77");
  EXPECT_EQ(page->_focus_next(students[2]), "break");
  EXPECT_EQ(page->_focus_prev(students[0]), "break");
  EXPECT_EQ(page->_focus_next(999999), "break");
  page->_focus_prev(students[1]);
  EXPECT_EQ(focus(), row(students[0]).entry);

  tk::call("focus", "-force", row(students[0]).entry);
  tk::update();
  tk::call("event", "generate", row(students[0]).entry, "<KeyPress-Down>");
  tk::update();
  EXPECT_EQ(focus(), row(students[1]).entry);
}

TEST_F(ScoresPageTest, TabDownAndUpSaveTheRowAndMoveBetweenScoreBoxes) {
  seed(4);
  show();
  const std::vector<int64_t> grid = page->_order;
  // Shift+Tab comes as Tab with Shift held, or as ISO_Left_Tab.
  auto press = [&](size_t at, std::string_view key) {
    const std::string& entry = row(grid[at]).entry;
    tk::call("focus", "-force", entry);
    tk::update();
    if (key == "Tab") tk::call("event", "generate", entry, "<KeyPress-Tab>");
    if (key == "Shift+Tab") tk::call("event", "generate", entry, "<KeyPress-Tab>", "-state", 1);
    if (key == "ISO_Left_Tab") tk::call("event", "generate", entry, "<KeyPress-ISO_Left_Tab>");
    if (key == "Down" || key == "Up") tk::call("event", "generate", entry, "<KeyPress-" + std::string(key) + ">");
    tk::update();
  };
  auto stored = [&](size_t at) -> std::string {
    auto scores = db.subject_scores(midterm, chinese, cls);
    if (const double* v = scores.find(grid[at])) return velkor::text::format_g(*v);
    return db.absent_students(midterm, chinese, cls).count(grid[at]) ? "缺考" : "";
  };
  row(grid[2]).var.set("66");
  const struct {
    size_t from;
    const char* key;
    const char* typed;
    size_t to;
    const char* saved;
  } cases[] = {
      {0, "Tab", "88", 1, "88"},
      {1, "Shift+Tab", "缺", 0, "缺考"},
      {1, "ISO_Left_Tab", "75.5", 0, "75.5"},
      {1, "Tab", "", 2, ""},
      {2, "Tab", "66", 3, "66"},     // the next box's text came selected, ready to be typed over
      {3, "Tab", "100", 3, "100"},   // the last box keeps the focus, as Return and Down leave it
      {0, "Shift+Tab", "0", 0, "0"},  // and the first, as Up does
      // Down and Up save a changed row as Tab and Return do.
      {0, "Down", "77", 1, "77"},
      {1, "Down", "88", 2, "88"},
      {2, "Up", "缺", 1, "缺考"},
      {3, "Down", "", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + c.key + " " + c.typed);
    type(grid[c.from], c.typed);
    press(c.from, c.key);
    EXPECT_EQ(focus(), row(grid[c.to]).entry);
    EXPECT_EQ(stored(c.from), c.saved);
    if (c.to != c.from) {
      EXPECT_EQ(selected(row(grid[c.to]).entry), row(grid[c.to]).var.get());
    }
  }
  EXPECT_EQ(text_of(page->_hint_label), "已清除 王五 的成绩");
  EXPECT_EQ(strip()["filled"], "2 / 4");
  EXPECT_EQ(strip()["avg"], "82.5");

  // A row as stored is passed by without a write.
  page->_restore_hint();
  press(1, "Down");
  EXPECT_EQ(focus(), row(grid[2]).entry);
  EXPECT_EQ(text_of(page->_hint_label), page->_hint_default);

  // A text that cannot be saved keeps the focus and the text, and says why.
  for (const char* key : {"Tab", "Down", "Up"}) {
    SCOPED_TRACE(key);
    type(grid[1], "8O");
    press(1, key);
    EXPECT_EQ(focus(), row(grid[1]).entry);
    EXPECT_EQ(row(grid[1]).var.get(), "8O");
    EXPECT_EQ(last_toast(), (Toast{"分数格式不正确，请输入数字或“缺考”", "error"}));
    EXPECT_EQ(stored(1), "88");
    page->toast("-");
  }

  // Tk's own traversal passes the absence button by: it stays for the mouse.
  EXPECT_EQ(tk::call("tk_focusNext", row(grid[1]).entry), row(grid[2]).entry);
}

}  // namespace
