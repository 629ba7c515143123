// The exams page: the rows of both tables, the detail panel and its
// hand-over, and the actions on the class's batches and on the library.
#include "velkor/ui/pages/exams.hpp"

#include <gtest/gtest.h>

#include "tests/support/page_app.hpp"
#include "tests/support/typed_dates.hpp"
#include "velkor/ui/pages/terms.hpp"

namespace tk = velkor::tk;
using velkor::Page;
using velkor::Row;
using velkor::Value;
using velkor::config::C;
using velkor::pages::ExamsPage;
using velkor::testing::Toast;
using velkor::testing::toast_mark;
using Dialog = velkor::widgets::FormDialog;
using Cells = std::vector<std::vector<std::string>>;

namespace {

// The fill is the scored share of the width: 12 of 40 on 70 pixels is 21, and 39 of 40 is 68.25,
// shown as 68, so an unfinished bar stays short of the end. The success colour needs every
// student. A class of 0 students must not divide by zero; it counts as not begun.
TEST(ExamRows, ProgressOfOneSubject) {
  const struct {
    int64_t filled, total;
    const char* color;
    int width;
  } cases[] = {
      {12, 40, C.WARNING, 21}, {1, 3, C.WARNING, 23}, {39, 40, C.WARNING, 68}, {40, 40, C.SUCCESS, 70},
      {0, 40, C.TEXT_3, 0},    {0, 0, C.TEXT_3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.filled) + "/" + std::to_string(c.total));
    velkor::pages::SubjectProgress p = velkor::pages::subject_progress(c.filled, c.total, 70);
    EXPECT_STREQ(p.color, c.color);
    EXPECT_EQ(p.fill_width, c.width);
  }
  // The width is the caller's to choose: half of 140 is 70.
  EXPECT_EQ(velkor::pages::subject_progress(1, 2, 140).fill_width, 70);
}

TEST(ExamRows, EmptyCellsShowADash) {
  // An empty date and a null batch are two kinds of missing value and give the same dash. An empty
  // note stays empty.
  Row exam{{"id", 5}, {"name", "月考"}, {"exam_date", ""}, {"batch", Value()}, {"note", ""}};
  velkor::widgets::TableRow row = velkor::pages::enabled_exam_row(exam, 1, 0, 0, 0, 1);
  EXPECT_EQ(row.text("exam_date"), "-");
  EXPECT_EQ(row.text("batch"), "-");
  EXPECT_EQ(row.text("progress"), "0/0");
  EXPECT_EQ(row.text("classes"), "1 个班");
  EXPECT_EQ(row.text("note"), "");
  // The last argument says whether the class has the batch enabled; false gives "可启用". The record
  // count stays a number in the row instead of becoming text.
  velkor::widgets::TableRow lib = velkor::pages::library_exam_row(exam, 2, 3, 10, false);
  EXPECT_EQ(lib.iid, Value(5));
  EXPECT_EQ(lib.text("batch"), "-");
  EXPECT_EQ(lib.text("classes"), "3 个班");
  EXPECT_EQ(*lib.find("records"), Value(10));
  EXPECT_EQ(lib.text("state"), "可启用");
}

// Stands in for the score entry page: records the batch handed over.
class ScoresStandIn : public Page {
 public:
  using Page::Page;
  // Nothing is drawn; the page exists just to receive calls.
  void build() override {}
  void on_show() override { ++shows; }
  // Keeps the number of shows so far, which tells whether the page was on view when the batch
  // arrived.
  void select_exam(int64_t exam_id) override {
    chosen = exam_id;
    shows_at_select = shows;
  }
  // -1 cannot be a count of shows, so it means select_exam() was never called.
  int shows = 0, shows_at_select = -1;
  std::optional<int64_t> chosen;
};

// Runs the page inside a small test application. Tests call seed(), then show(), then act through
// widgets or page methods. Dialogs and questions are prepared beforehand with with_dialog() and
// answer_next(), and results are read from the database, the tables and the last toast. The ids
// below are 0 until seed() has run.
class ExamsTest : public velkor::testing::PageTest {
 protected:
  void SetUp() override { page = make<ExamsPage>("exams"); }
  // Showing the page is what fills the tables, so the data and the class must be in place before
  // it.
  void show() {
    app.show_page("exams");
    tk::update();
  }
  // One class of three students with two subjects (in an order that is not
  // the alphabet's), another class, three batches of the current term and one
  // of another term.
  void seed() {
    // Needs a current term in the new database. It is renamed because dialogs and tips quote its
    // name.
    term = *db().current_term_id();
    db().update_term(term, "本学期", "", "");
    other_term = db().add_term("下学期");
    cls = db().create_class("一班");
    other = db().create_class("二班");
    for (const char* n : {"甲", "乙", "丙"}) students.push_back(db().add_student(cls, n));
    outsider = db().add_student(other, "丁");
    chinese = db().create_subject("语文");
    math = db().create_subject("数学");
    db().enable_subject(cls, chinese);
    db().enable_subject(cls, math);
    // The batches cover different cases: 期中 has a batch text and a library note, 月考 has neither,
    // 期末 is not enabled for the class, and 旧考试 lies in another term.
    midterm = db().create_exam("期中", "2026 秋", "全局备注");
    monthly = db().create_exam("月考");
    final_exam = db().create_exam("期末");
    old_exam = db().create_exam("旧考试", "", "", other_term);
    // 期中 gets a date but no note of the class's own, 月考 a note but no date, so each falls back in
    // a different column.
    db().enable_exam(cls, midterm, "2026-11-01", "");
    db().enable_exam(cls, monthly, "", "本班备注");
    // Enabled for the class but in another term, so it must stay out of both tables.
    db().enable_exam(cls, old_exam, "2026-01-01");
    db().enable_exam(other, midterm);
    // The class ends with 3 scores in this batch and one absence, the other class with 1 score.
    // Counts of 3 and 4 thus tell one class's total from the library's.
    db().set_score(midterm, students[0], chinese, 90);
    db().set_score(midterm, students[1], chinese, 80);
    db().set_score(midterm, students[0], math, 70);
    db().set_absent(midterm, students[2], math);
    db().set_score(midterm, outsider, chinese, 60);
    // The class is set on the application directly, which redraws nothing.
    app.class_id_ = cls;
  }
  // Clears the enabled table's automatic selection.
  void unselect() {
    // Tk reports the changed selection through an event, so the page notices it only once update()
    // has run.
    tk::call(page->table()->tree(), "selection", "set", tk::list({}));
    tk::update();
  }
  // The progress rows of the detail panel: subject, count, colour, fill width.
  std::vector<std::vector<std::string>> progress_rows() {
    std::vector<std::vector<std::string>> out;
    // Progress rows carry no name of their own and are told by their shape: a Frame with exactly
    // three children, the last of them a Frame. That one is the bar, and its first child is the
    // fill.
    for (const auto& box : tk::children(page->detail_body())) {
      if (tk::call("winfo", "class", box) != "Frame") continue;
      std::vector<std::string> kids = tk::children(box);
      if (kids.size() != 3 || tk::call("winfo", "class", kids[2]) != "Frame") continue;
      std::string fill = tk::children(kids[2]).at(0);
      out.push_back({tk::call(kids[0], "cget", "-text"), tk::call(kids[1], "cget", "-text"),
                     tk::call(kids[1], "cget", "-fg"), tk::call(fill, "cget", "-width")});
    }
    return out;
  }

  ExamsPage* page = nullptr;
  int64_t term = 0, other_term = 0, cls = 0, other = 0, outsider = 0, chinese = 0, math = 0;
  int64_t midterm = 0, monthly = 0, final_exam = 0, old_exam = 0;
  std::vector<int64_t> students;
};

// A batch exists in the library, yet without a class the page shows neither table. lib_table() is
// then null, and tests must not go through it.
TEST_F(ExamsTest, WithoutAClassOnlyTheWayToTheClassesPage) {
  db().create_exam("期中");
  show();
  EXPECT_TRUE(shows(page->wrap(), "尚未选择班级"));
  EXPECT_TRUE(shows(page->wrap(), "班级启用考试批次前，请先创建或选择班级"));
  EXPECT_FALSE(shows(page->wrap(), "全局考试批次库"));
  EXPECT_EQ(page->lib_table(), nullptr);
  EXPECT_EQ(page->selected(), std::nullopt);
  tk::call(find_button(page->wrap(), "前往班级管理"), "invoke");
  EXPECT_EQ(app.shown.back(), "classes");
}

TEST_F(ExamsTest, TheTablesAndTheDetailOfTheFirstBatch) {
  seed();
  show();
  EXPECT_EQ(label_texts(page->wrap()).front(), "一班 · 已启用批次");
  // The dated batch stands before the undated one. "2/2" counts subjects with any score, not
  // finished ones: 语文 has 2 of 3 students and 数学 1 of 3. The 3 records leave out the absence. The
  // class's note wins over the library's, which fills in where the class has none.
  EXPECT_EQ(cells(page->table()), (Cells{
                                      {"1", "期中", "2026-11-01", "2026 秋", "2/2", "3", "2 个班", "全局备注"},
                                      {"2", "月考", "-", "-", "0/2", "0", "1 个班", "本班备注"},
                                  }));
  // The library counts across classes, so 期中 has 4 records here and 3 above. Its note column shows
  // the library's note, which is why the class's note on 月考 does not appear.
  EXPECT_EQ(cells(page->lib_table()), (Cells{
                                          {"1", "月考", "-", "1 个班", "0", "本班已启用", ""},
                                          {"2", "期中", "2026 秋", "2 个班", "4", "本班已启用", "全局备注"},
                                          {"3", "期末", "-", "0 个班", "0", "可启用", ""},
                                      }));
  EXPECT_EQ(tk::call(page->table()->tree(), "cget", "-height"), "7");
  EXPECT_EQ(tk::call(page->lib_table()->tree(), "cget", "-height"), "6");
  // Neither table's name heading has a command, so a click cannot reorder the rows.
  for (const auto* t : {page->table(), page->lib_table()})
    EXPECT_EQ(tk::call(t->tree(), "heading", "name", "-command"), "");
  // The library starts with nothing selected, while the enabled table selects its first row by
  // itself.
  EXPECT_EQ(tk::call(page->lib_table()->tree(), "selection"), "");

  // The first batch is selected and detailed.
  EXPECT_EQ(page->selected()->iid, Value(midterm));
  std::vector<std::string> detail = label_texts(page->detail_body());
  std::vector<std::string> expected = {"期中", "2026 秋", "本班日期", "2026-11-01", "启用班级", "2 个", "本班成绩", "3 条",
                                       "各科录入进度", "语文", "2/3", "数学", "1/3", "录入成绩", "清空本班成绩"};
  EXPECT_EQ(detail, expected);
  // Two thirds of 70 is 46.67 and one third 23.33; both are cut to whole pixels.
  EXPECT_EQ(progress_rows(), (std::vector<std::vector<std::string>>{{"语文", "2/3", C.WARNING, "46"},
                                                                    {"数学", "1/3", C.WARNING, "23"}}));

  // Another row: the panel follows, with dashes for the empty values.
  select_iid(page->table(), monthly);
  detail = label_texts(page->detail_body());
  // The panel words a missing batch text as "未填写批次", where the table puts a dash.
  EXPECT_EQ(std::vector<std::string>(detail.begin(), detail.begin() + 4),
            (std::vector<std::string>{"月考", "未填写批次", "本班日期", "-"}));
  EXPECT_EQ(progress_rows(), (std::vector<std::vector<std::string>>{{"语文", "0/3", C.TEXT_3, "0"},
                                                                    {"数学", "0/3", C.TEXT_3, "0"}}));

  // Every student scored: done.
  db().set_score(midterm, students[2], chinese, 60);
  // The score was written straight to the database. Selecting the row again is enough for the
  // panel to read it, without showing the page anew.
  select_iid(page->table(), midterm);
  EXPECT_EQ(progress_rows()[0], (std::vector<std::string>{"语文", "3/3", C.SUCCESS, "70"}));
}

TEST_F(ExamsTest, AClassWithoutBatchesGetsTheTips) {
  seed();
  // A new class replaces the seeded one before the page is shown. The library therefore has
  // batches to offer while the upper table is empty.
  app.class_id_ = db().create_class("三班");
  show();
  EXPECT_TRUE(cells(page->table()).empty());
  EXPECT_TRUE(shows(page->wrap(), "当前学期（本学期）本班还没有启用考试批次，可从下方批次库启用，或新建并启用。"));
  // With no batch to describe, the panel holds general tips. The no-break space keeps each bullet
  // on the same line as the start of its text.
  EXPECT_EQ(label_texts(page->detail_body()),
            (std::vector<std::string>{"说明", "·\u00a0考试批次独立建立，班级按需启用；同名批次全局只建一次。",
                                      "·\u00a0同一批次启用到多个班级后，可在“成绩分析 → 班级横向对比”按科目比较各班。",
                                      "·\u00a0考试日期与备注可按班单独设置，趋势图仍按本班日期排序。"}));
  // The tips wrap at the width the card gives them, not at a fixed px(300).
  tk::update();
  for (const auto& tip : tk::children(page->detail_body())) {
    if (tk::call("winfo", "class", tip) != "Label") continue;
    // Each label wraps 4 pixels short of its own width, so one 500 wide wraps at 496. This needs
    // the finished layout, hence the update before the loop.
    EXPECT_EQ(tk::call_int(tip, "cget", "-wraplength"), tk::call_int("winfo", "width", tip) - 4);
    EXPECT_GT(tk::call_int(tip, "cget", "-wraplength"), 300);
  }
  // Column 5 is the state; none of the library's batches is enabled for the new class.
  for (const auto& r : cells(page->lib_table())) EXPECT_EQ(r[5], "可启用");
}

TEST_F(ExamsTest, AClassWithoutSubjectsIsWarnedAndNothingIsSelected) {
  seed();
  // A student and an enabled batch but no subject: there is a row to select, yet nothing that
  // could be scored.
  int64_t third = db().create_class("三班");
  db().add_student(third, "戊");
  db().enable_exam(third, midterm);
  app.class_id_ = third;
  show();
  EXPECT_EQ(cells(page->table())[0][4], "0/0");
  EXPECT_TRUE(shows(page->wrap(), "提示：该班还没有科目，录入成绩前请先在“科目管理”中建立科目。"));
  // In this case the page leaves out the usual selection of the first row, and the panel stays
  // empty until the user picks one.
  EXPECT_EQ(page->selected(), std::nullopt);
  EXPECT_TRUE(tk::children(page->detail_body()).empty());

  select_iid(page->table(), midterm);
  std::vector<std::string> detail = label_texts(page->detail_body());
  // Only the tail is compared: a notice takes the place of the progress rows, and both buttons are
  // still there.
  std::vector<std::string> tail(detail.end() - 4, detail.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"各科录入进度", "该班尚未启用科目", "录入成绩", "清空本班成绩"}));
}

TEST_F(ExamsTest, EnteringScoresHandsTheBatchOver) {
  seed();
  // Made before the button is pressed, so that the hand-over finds a page under this key.
  auto* scores = make<ScoresStandIn>("scores");
  show();
  select_iid(page->table(), monthly);
  tk::call(find_button(page->detail_body(), "录入成绩"), "invoke");
  EXPECT_EQ(app.shown.back(), "scores");
  EXPECT_EQ(scores->chosen, monthly);
  // The order matters: whatever a page sets up when shown would otherwise come after the chosen
  // batch and could replace it.
  EXPECT_EQ(scores->shows_at_select, 1);  // shown first, then told the batch

  // After this, goto_scores() has no page to tell and must manage with the switch alone. The
  // pointer `scores` is not used any more.
  app.pages.erase("scores");  // no score page: only the switch
  page->goto_scores(midterm);
  EXPECT_EQ(app.shown.back(), "scores");
}

TEST_F(ExamsTest, ActionsWithoutASelectionWarn) {
  seed();
  show();
  // Needed because show() has already selected the first batch. The library has no selection of
  // its own, so its two buttons warn as they are.
  unselect();
  for (const char* b : {"设置本班", "停用"}) {
    tk::call(find_button(page->wrap(), b), "invoke");
    EXPECT_EQ(last_toast(), (Toast{"请先选择一场考试", "warn"})) << b;
  }
  for (const char* b : {"编辑", "删除"}) {
    tk::call(find_button(page->wrap(), b), "invoke");
    EXPECT_EQ(last_toast(), (Toast{"请先在批次库选择一场考试", "warn"})) << b;
  }
  // The mark is taken after the warnings above, so an unchanged mark means that the Delete key
  // raised no further toast.
  std::string before = toast_mark();
  select_iid(page->lib_table(), final_exam);
  press_delete(page->lib_table());  // the library binds no key
  EXPECT_EQ(toast_mark(), before);
  EXPECT_TRUE(db().get_exam_global(final_exam));
}

TEST_F(ExamsTest, EnablingABatchForTheClass) {
  seed();
  int64_t extra = db().create_exam("补考");
  show();
  // The steps are registered first and run when the dialog opens during the button press below. A
  // rejected submit leaves the dialog open, so one script can try several inputs in turn.
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(tk::call("wm", "title", d.path()), "启用考试批次到本班");
    EXPECT_EQ(input_text(d, "exam"), "");
    // Only batches of this term that the class has not enabled are offered, which leaves out 期中
    // and 月考.
    EXPECT_EQ(tk::call_list(d.input("exam"), "cget", "-values"), (std::vector<std::string>{"期末", "补考"}));
    EXPECT_EQ(input_text(d, "exam_date"), velkor::pages::today_text());
    EXPECT_TRUE(shows(d.path(), "可选批次：\n  · 期末\n  · 补考"));
    // The slashes are not accepted, but the missing batch is reported first. The date error
    // appears once a batch has been chosen.
    type_into(d, "exam_date", "2024/09/05");
    d.submit();
    EXPECT_EQ(error_text(d), "请选择有效考试批次");
    type_into(d, "exam", "补考");
    d.submit();
    EXPECT_EQ(error_text(d), "考试日期格式应为 YYYY-MM-DD，例如 2024-09-15");
    // Surrounding spaces are dropped and month and day padded, so this is stored as 2024-09-05.
    type_into(d, "exam_date", " 2024-9-5 ");
    type_into(d, "note", "下午");
    d.submit();
  });
  tk::call(find_button(page->wrap(), "从批次库启用"), "invoke");
  EXPECT_TRUE(dialog_seen);
  std::optional<Row> link = db().class_exam(cls, extra);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->text("exam_date"), "2024-09-05");
  EXPECT_EQ(link->text("note"), "下午");
  EXPECT_EQ(last_toast(), (Toast{"本班已启用「补考」", "success"}));
  EXPECT_EQ(cells(page->table())[0][1], "补考");  // dated 2024, before 2026

  // The submit methods return the message to show, or nullopt when the input was accepted. The
  // first argument lists the batches offered by the dialog.
  EXPECT_EQ(page->submit_enable({"期末"}, {{"exam", "期末"}, {"exam_date", "２０２４-１３-４５"}, {"note", ""}}),
            std::nullopt);
  // The batch is already enabled by the call above. Enabling it again is accepted, and the empty
  // date replaces the earlier one.
  EXPECT_EQ(page->submit_enable({"期末"}, {{"exam", "期末"}, {"exam_date", ""}, {"note", ""}}), std::nullopt);
  EXPECT_EQ(db().class_exam(cls, final_exam)->text("exam_date"), "");
  // The name is among those offered but not in the database, as when a batch is deleted while the
  // dialog is open.
  EXPECT_EQ(page->submit_enable({"作废"}, {{"exam", "作废"}, {"exam_date", ""}, {"note", ""}}), "考试批次不存在");

  // 期末 and 补考 are enabled by now, so there is nothing left to offer. A toast appears instead of a
  // dialog.
  page->enable();
  EXPECT_EQ(last_toast(), (Toast{"批次库中的考试都已在本班启用", "info"}));
}

// Whichever form a date is typed in, it is stored as YYYY-MM-DD, and the
// class's table lists the batches in time order.
TEST_F(ExamsTest, EveryFormStoresTheDateAsYearMonthDay) {
  seed();
  show();
  const auto& dates = velkor::testing::TYPED_DATES;
  auto date_of = [&](int64_t exam) { return db().class_exam(cls, exam)->text("exam_date"); };
  // Each typed form goes through three ways of entry: creating a batch, editing the class's
  // settings and enabling from the library. All three must store the same text.
  for (size_t i = 0; i < std::size(dates); ++i) {
    SCOPED_TRACE(dates[i].typed);
    std::string name = "考试" + std::to_string(i);
    EXPECT_EQ(page->submit_add({{"name", name}, {"exam_date", dates[i].typed}, {"batch", ""}, {"note", ""}}),
              std::nullopt);
    EXPECT_EQ(date_of(db().get_exam_by_name(name)->id()), dates[i].stored);
    EXPECT_EQ(page->submit_edit(midterm, {{"exam_date", dates[i].typed}, {"note", ""}}), std::nullopt);
    EXPECT_EQ(date_of(midterm), dates[i].stored);
    // Takes the batch away from the class so that each round enables it anew. In the first round
    // it is not enabled yet, and the call must cope with that.
    db().disable_exam(cls, final_exam);
    EXPECT_EQ(page->submit_enable({"期末"}, {{"exam", "期末"}, {"exam_date", dates[i].typed}, {"note", ""}}),
              std::nullopt);
    EXPECT_EQ(date_of(final_exam), dates[i].stored);
  }
  std::vector<std::string> names;
  for (const auto& r : cells(page->table())) names.push_back(r[1]);
  // Only the first five rows are compared. 期中 and 期末 end with the last typed date and 月考 has none,
  // so they stand further down.
  names.resize(5);
  EXPECT_EQ(names, (std::vector<std::string>{"考试0", "考试1", "考试2", "考试3", "考试4"}));
}

TEST_F(ExamsTest, SettingTheClassesDateAndNote) {
  seed();
  show();
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(tk::call("wm", "title", d.path()), "设置 期中（本班）");
    EXPECT_EQ(input_text(d, "exam_date"), "2026-11-01");
    EXPECT_EQ(input_text(d, "note"), "");  // the class's own note, not the batch's
    // A year and month alone are not a date, and this dialog's message comes without the example
    // that the other forms add.
    type_into(d, "exam_date", "2026-11");
    d.submit();
    EXPECT_EQ(error_text(d), "考试日期格式应为 YYYY-MM-DD");
    // A blank date is allowed and removes the stored one.
    type_into(d, "exam_date", "");
    d.submit();
  });
  double_click(page->table(), midterm);
  EXPECT_TRUE(dialog_seen);
  EXPECT_EQ(db().class_exam(cls, midterm)->text("exam_date"), "");
  EXPECT_EQ(last_toast(), (Toast{"本班考试设置已更新", "success"}));
  // Undated now, it follows the other undated batch by the class's order.
  EXPECT_EQ(cells(page->table())[0][1], "期中");
  // The class's note was left blank, so the table goes on showing the library's.
  EXPECT_EQ(cells(page->table())[0][7], "全局备注");

  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(input_text(d, "note"), "本班备注");
    d.cancel();
  });
  select_iid(page->table(), monthly);
  page->edit();
  EXPECT_TRUE(dialog_seen);
}

TEST_F(ExamsTest, DisablingABatchForTheClass) {
  seed();
  show();
  // The answer has to be set beforehand, since the question is asked and answered within the key
  // press.
  answer_next(false);
  press_delete(page->table());  // the first row is selected
  // The count is that of the class, 3 of the 4 scores, without its absence. After the refusal the
  // batch is still enabled.
  EXPECT_EQ(question, "确定在本班停用考试批次「期中」吗？\n\n本班该场已有 3 条成绩记录，将一并删除。其他班级不受影响。");
  EXPECT_TRUE(db().class_exam(cls, midterm));

  select_iid(page->table(), midterm);
  answer_next(true);
  page->disable();
  // Disabling removes the link and the class's scores and absences together. The other class's
  // score and the batch in the library must survive, as the checks below confirm.
  EXPECT_FALSE(db().class_exam(cls, midterm));
  EXPECT_EQ(db().exam_score_count(midterm, cls), 0);
  EXPECT_TRUE(db().absent_students(midterm, math, cls).empty());
  EXPECT_EQ(db().exam_score_count(midterm, other), 1);
  EXPECT_TRUE(db().get_exam_global(midterm));
  EXPECT_EQ(last_toast(), (Toast{"本班已停用「期中」", "info"}));
  EXPECT_EQ(cells(page->table()).size(), 1u);

  select_iid(page->table(), monthly);
  answer_next(true);
  page->disable();
  // Without scores the question leaves out the paragraph on what would be deleted.
  EXPECT_EQ(question, "确定在本班停用考试批次「月考」吗？");
}

TEST_F(ExamsTest, ClearingTheClassesScores) {
  seed();
  show();
  answer_next(false);
  tk::call(find_button(page->detail_body(), "清空本班成绩"), "invoke");
  EXPECT_EQ(question, "确定清空本班「期中」的全部 3 条成绩吗？\n\n其他班级成绩不受影响，此操作不可恢复。");
  EXPECT_EQ(db().exam_score_count(midterm, cls), 3);

  answer_next(true);
  // The button is looked up again and not kept from before, because the panel may have been
  // rebuilt in between.
  tk::call(find_button(page->detail_body(), "清空本班成绩"), "invoke");
  EXPECT_EQ(db().exam_score_count(midterm, cls), 0);
  EXPECT_TRUE(db().absent_students(midterm, math, cls).empty());
  EXPECT_EQ(db().exam_score_count(midterm, other), 1);
  // Unlike disabling, clearing leaves the batch enabled for the class; the absences go with the
  // scores.
  EXPECT_TRUE(db().class_exam(cls, midterm));
  EXPECT_EQ(last_toast(), (Toast{"已清空 3 条成绩", "info"}));

  // Only absences: nothing to clear, and they stay.
  db().set_absent(midterm, students[0], math);
  // No answer is prepared here, because with 0 scores the method ends in a toast before asking
  // anything. The absence alone does not count as a record.
  page->clear(*db().get_exam(midterm, cls));
  EXPECT_EQ(last_toast(), (Toast{"本班该场考试还没有成绩记录", "info"}));
  EXPECT_FALSE(db().absent_students(midterm, math, cls).empty());
}

TEST_F(ExamsTest, CreatingLibraryBatches) {
  seed();
  show();
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(tk::call("wm", "title", d.path()), "新建全局考试批次");
    EXPECT_TRUE(shows(d.path(), "归入当前学期「本学期」；同一学期内名称唯一，不同学期可同名"));
    EXPECT_EQ(tk::call("winfo", "class", d.input("note")), "Text");
    d.submit();
    EXPECT_EQ(error_text(d), "考试名称不能为空");
    // The name is trimmed before the comparison, so the spaces do not get it past the check for
    // duplicates.
    type_into(d, "name", " 期中 ");
    d.submit();
    EXPECT_EQ(error_text(d), "当前学期已存在同名考试，可换个名称或到“学期管理”切换学期");
    type_into(d, "name", " 旧考试 ");  // another term's name is free here
    type_into(d, "batch", "2026 秋");
    type_into(d, "note", "全年级");
    d.submit();
  });
  tk::call(find_button(page->wrap(), "＋ 新建全局批次"), "invoke");
  EXPECT_TRUE(dialog_seen);
  std::optional<Row> made = db().get_exam_by_name("旧考试");
  ASSERT_TRUE(made);
  // The lookup by name finds the batch of the current term. A different id proves that a new one
  // was made and the other term's was left alone.
  EXPECT_NE(made->id(), old_exam);
  EXPECT_EQ(made->text("note"), "全年级");
  // Creating a batch in the library does not enable it for the class; that remains a separate
  // step.
  EXPECT_FALSE(db().class_exam(cls, made->id()));
  EXPECT_EQ(last_toast(), (Toast{"已创建批次「旧考试」，可在上方启用到本班", "success"}));
  EXPECT_EQ(page->submit_add_global({{"name", "期中 "}, {"batch", ""}, {"note", ""}}),
            "当前学期已存在同名考试，可换个名称或到“学期管理”切换学期");
  // Names are compared with regard to case: "Final" and "final" can both exist in one term.
  EXPECT_EQ(page->submit_add_global({{"name", "Final"}, {"batch", ""}, {"note", ""}}), std::nullopt);
  EXPECT_EQ(page->submit_add_global({{"name", "final"}, {"batch", ""}, {"note", ""}}), std::nullopt);
}

TEST_F(ExamsTest, CreatingAndEnablingInOneStep) {
  seed();
  show();
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(tk::call("wm", "title", d.path()), "新增考试");
    EXPECT_EQ(input_text(d, "exam_date"), velkor::pages::today_text());
    EXPECT_TRUE(shows(d.path(), "例如：第一次月考；归入当前学期「本学期」"));
    EXPECT_NE(find_button(d.path(), "创建考试"), "");
    type_into(d, "name", "第二次月考");
    // A two-digit year is rejected, while "2024-9-1" below is accepted and padded.
    type_into(d, "exam_date", "24-09-01");
    d.submit();
    EXPECT_EQ(error_text(d), "考试日期格式应为 YYYY-MM-DD，例如 2024-09-15");
    type_into(d, "exam_date", "2024-9-1");
    type_into(d, "note", "随堂");
    d.submit();
  });
  tk::call(find_button(page->wrap(), "＋ 新建并启用"), "invoke");
  EXPECT_TRUE(dialog_seen);
  std::optional<Row> made = db().get_exam_by_name("第二次月考");
  ASSERT_TRUE(made);
  // The one note typed is stored twice, on the batch in the library and on the class's link to it.
  EXPECT_EQ(made->text("note"), "随堂");
  EXPECT_EQ(db().class_exam(cls, made->id())->text("exam_date"), "2024-09-01");
  EXPECT_EQ(db().class_exam(cls, made->id())->text("note"), "随堂");
  EXPECT_EQ(last_toast(), (Toast{"已新增考试「第二次月考」", "success"}));

  // A name the term has: that batch is enabled (or set up) as it is.
  size_t batches = db().all_exams().size();
  // Only the class's link takes the new date and note. The library entry keeps its batch text, so
  // the typed "改" is dropped, and the number of batches does not change.
  EXPECT_EQ(page->submit_add({{"name", "期中"}, {"exam_date", "2026-12-1"}, {"batch", "改"}, {"note", "新"}}),
            std::nullopt);
  EXPECT_EQ(db().all_exams().size(), batches);
  EXPECT_EQ(db().get_exam_global(midterm)->text("batch"), "2026 秋");
  EXPECT_EQ(db().class_exam(cls, midterm)->text("exam_date"), "2026-12-01");
  EXPECT_EQ(db().class_exam(cls, midterm)->text("note"), "新");
  EXPECT_EQ(last_toast(), (Toast{"已新增考试「期中」", "success"}));
  // Both the name and the date are wrong here; the name is checked first, and its message is
  // returned.
  EXPECT_EQ(page->submit_add({{"name", " "}, {"exam_date", "bad"}, {"batch", ""}, {"note", ""}}), "考试名称不能为空");
  EXPECT_EQ(page->submit_add({{"name", "无日期"}, {"exam_date", ""}, {"batch", ""}, {"note", ""}}), std::nullopt);
}

TEST_F(ExamsTest, EditingAndMovingLibraryBatches) {
  seed();
  show();
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(tk::call("wm", "title", d.path()), "编辑全局考试批次");
    EXPECT_EQ(input_text(d, "name"), "期中");
    EXPECT_EQ(input_text(d, "batch"), "2026 秋");
    EXPECT_EQ(input_text(d, "term"), "本学期");
    EXPECT_EQ(tk::call_list(d.input("term"), "cget", "-values"), (std::vector<std::string>{"本学期", "下学期"}));
    EXPECT_EQ(input_text(d, "note"), "全局备注");
    // Taken within the batch's own term by 月考.
    type_into(d, "name", "月考");
    d.submit();
    EXPECT_EQ(error_text(d), "该学期内已存在同名考试");
    type_into(d, "name", "旧考试");
    // The name is checked against the term chosen in the form, not the one the batch is in: 旧考试 is
    // free in 本学期 but taken in 下学期.
    type_into(d, "term", "下学期");
    d.submit();
    EXPECT_EQ(error_text(d), "该学期内已存在同名考试");
    // The original name is free in the chosen term, so this submit moves the batch without
    // renaming it.
    type_into(d, "name", "期中");
    d.submit();
  });
  double_click(page->lib_table(), midterm);
  EXPECT_TRUE(dialog_seen);
  EXPECT_EQ(last_toast(), (Toast{"批次已移动到所选学期", "info"}));
  EXPECT_EQ((*db().get_exam_global(midterm))["term_id"], Value(other_term));
  // Both tables list the current term alone, so the moved batch leaves each of them: 3 rows become
  // 2 here, and 2 become 1 in the class's table.
  EXPECT_EQ(cells(page->lib_table()).size(), 2u);
  EXPECT_EQ(cells(page->table()).size(), 1u);
  EXPECT_EQ(db().exam_score_count(midterm, cls), 3);  // scores go with the batch

  // Unchanged, and a case-only rename, are plain updates.
  Row monthly_row = *db().get_exam_global(monthly);
  // Pairs of term name and id, from which the submit method turns the chosen text back into an id.
  std::vector<std::pair<std::string, int64_t>> terms = {{"本学期", term}, {"下学期", other_term}};
  // The batch keeps its own name, and the duplicate check must not count the batch against itself.
  EXPECT_EQ(page->submit_edit_global(monthly_row, terms, {{"name", "月考"}, {"batch", ""}, {"term", "本学期"}, {"note", ""}}),
            std::nullopt);
  EXPECT_EQ(last_toast(), (Toast{"考试批次已更新", "info"}));

  // A batch without a term is offered the first term and moved there.
  int64_t loose = db().create_exam("散考", "", "", other_term);
  // The term is taken away by a direct SQL update, since create_exam() was given one.
  db().ex("UPDATE exams SET term_id=NULL WHERE id=?", {loose});
  Row loose_row = *db().get_exam_global(loose);
  EXPECT_EQ(page->submit_edit_global(loose_row, terms, {{"name", "散考"}, {"batch", ""}, {"term", "本学期"}, {"note", ""}}),
            std::nullopt);
  EXPECT_EQ(last_toast(), (Toast{"批次已移动到所选学期", "info"}));
  EXPECT_EQ((*db().get_exam_global(loose))["term_id"], Value(term));
}

TEST_F(ExamsTest, DeletingLibraryBatches) {
  seed();
  show();
  select_iid(page->lib_table(), midterm);
  answer_next(false);
  page->delete_global();
  // These totals span classes: 2 classes and 4 scores, 3 from this class and 1 from the other.
  EXPECT_EQ(question, "确定从全局批次库删除「期中」吗？\n\n该批次已被 2 个班级启用，累计 4 条成绩，将全部删除，且不可恢复。");
  EXPECT_TRUE(db().get_exam_global(midterm));

  // The row is selected anew, so the next step does not rely on the selection outliving the
  // refusal.
  select_iid(page->lib_table(), midterm);
  answer_next(true);
  tk::call(find_button(page->wrap(), "删除"), "invoke");
  EXPECT_FALSE(db().get_exam_global(midterm));
  // Deleting from the library reaches beyond the current class: no score of the batch remains for
  // any class, and the other class's link is gone as well.
  EXPECT_EQ(db().q1("SELECT COUNT(*) AS c FROM scores WHERE exam_id=?", {midterm})->id("c"), 0);
  EXPECT_FALSE(db().class_exam(other, midterm));
  EXPECT_EQ(last_toast(), (Toast{"全局考试批次已删除", "info"}));

  select_iid(page->lib_table(), final_exam);
  answer_next(true);
  page->delete_global();
  // 期末 is enabled nowhere and has no scores, so the question is just its first sentence.
  EXPECT_EQ(question, "确定从全局批次库删除「期末」吗？");
}

}  // namespace
