// The subjects page: the full-mark rule, the cells of both tables, the
// layout and hand-overs, and the actions on the class's subjects and on the
// library.
#include "velkor/ui/pages/subjects.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/page_app.hpp"

namespace tk = velkor::tk;
using velkor::Page;
using velkor::Row;
using velkor::Value;
using velkor::pages::ParsedFullMark;
using velkor::pages::SubjectsPage;
using velkor::testing::Toast;
using velkor::widgets::TextMap;
using Dialog = velkor::widgets::FormDialog;
using Cells = std::vector<std::vector<std::string>>;

namespace {

// A missing, empty or blank input means 100, and a readable number must lie above 0 and at most
// 1000. Infinities and overflow such as "1e400" count as out of range, so they get the range
// messages, while "nan" is refused as not a number. Full-width digits pass, a full-width decimal
// point does not, and single underscores between digits are allowed but doubled ones are not.
TEST(FullMark, TheRuleOfEveryFullMarkInput) {
  const struct {
    // An absent text is kept apart from an empty one here, although both must give 100.
    std::optional<std::string_view> text;
    std::optional<double> value;
    const char* error;
  } cases[] = {
      {std::nullopt, 100.0, nullptr},
      {"", 100.0, nullptr},
      {"   ", 100.0, nullptr},
      {" 150 ", 150.0, nullptr},
      {"\u3000150\u3000", 150.0, nullptr},
      {"１５０", 150.0, nullptr},
      {"1000", 1000.0, nullptr},
      {"1e3", 1000.0, nullptr},
      {"1_000", 1000.0, nullptr},
      {"0.5", 0.5, nullptr},
      {"5.", 5.0, nullptr},
      {".5", 0.5, nullptr},
      {"+120.5", 120.5, nullptr},
      {"1e-300", 1e-300, nullptr},
      {"1000.0001", std::nullopt, "满分不能超过 1000"},
      {"inf", std::nullopt, "满分不能超过 1000"},
      {"Infinity", std::nullopt, "满分不能超过 1000"},
      {"1e400", std::nullopt, "满分不能超过 1000"},
      {"0", std::nullopt, "满分必须大于 0"},
      {"-0", std::nullopt, "满分必须大于 0"},
      {"0.0", std::nullopt, "满分必须大于 0"},
      {"-5", std::nullopt, "满分必须大于 0"},
      {"-inf", std::nullopt, "满分必须大于 0"},
      {"abc", std::nullopt, "满分必须是数字"},
      {"-abc", std::nullopt, "满分必须是数字"},
      {"100分", std::nullopt, "满分必须是数字"},
      {"1,000", std::nullopt, "满分必须是数字"},
      {"0x64", std::nullopt, "满分必须是数字"},
      {"１００．５", std::nullopt, "满分必须是数字"},
      {"nan", std::nullopt, "满分必须是数字"},
      {"1__000", std::nullopt, "满分必须是数字"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.value_or("<none>")));
    ParsedFullMark got = SubjectsPage::parse_full_mark(c.text);
    // The comparison is exact on purpose: a tolerance would let 1e-300 pass as 0 and 1000.0001
    // pass as 1000.
    EXPECT_EQ(got.value, c.value);
    // A null pointer stands for no error. It has to become nullopt before any std::string is built
    // from it, because constructing a string from a null pointer is undefined.
    EXPECT_EQ(got.error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
    // Exactly one of value and error is set, so a caller may branch on either of them.
    EXPECT_NE(got.value.has_value(), got.error.has_value());
  }
}

// Builds the input row for class_subject_row. The fixed id 7 is what the iid check below expects,
// and teacher is a Value so that a null can be passed as well as an empty text.
Row enabled(Value teacher, double full, double global) {
  return Row{{"id", 7}, {"name", "数学"}, {"teacher", teacher}, {"full_mark", full}, {"global_full_mark", global}};
}

TEST(SubjectRows, FullMarksLinesAndTeachers) {
  const struct {
    double full, global;
    const char* cell;
    const char* pass;
    const char* excellent;
  } cases[] = {
      {120, 100, "120（全局 100）", "72", "108"}, {100, 100, "100", "60", "90"},
      {75, 75, "75", "45", "67.5"},               {150, 150, "150", "90", "135"},
      {12, 12, "12", "7.2", "10.8"},              {100, 100 + 1e-10, "100", "60", "90"},
      {100.5, 100, "100.5（全局 100）", "60.3", "90.45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    // Of the bare numbers, the 3 ends up in the exams cell and the last 2 in the classes cell, as
    // the checks after the loop confirm.
    velkor::widgets::TableRow row = velkor::pages::class_subject_row(enabled("王老师", c.full, c.global), 2, 3, 40, 2);
    EXPECT_EQ(row.text("full_mark"), c.cell);
    EXPECT_EQ(row.text("pass_line"), c.pass);
    EXPECT_EQ(row.text("excellent_line"), c.excellent);
  }
  velkor::widgets::TableRow row = velkor::pages::class_subject_row(enabled("", 100, 100), 2, 3, 40, 2);
  EXPECT_EQ(row.iid, Value(7));
  EXPECT_EQ(row.text("teacher"), "-");
  // The exams cell holds a number, not text, unlike the classes cell, whose text carries a unit.
  EXPECT_EQ(*row.find("exams"), Value(3));
  EXPECT_EQ(row.text("classes"), "2 个班");
  // A null teacher gives the same dash as the empty one above.
  EXPECT_EQ(velkor::pages::class_subject_row(enabled(Value(), 100, 100), 1, 0, 0, 1).text("teacher"), "-");

  Row lib{{"id", 4}, {"name", "物理"}, {"teacher", ""}, {"full_mark", 100.0}};
  // The state depends on the last two arguments: no class using the subject, some class but not
  // this one, then this class. The flag for this class wins over the count, which is 1 in both of
  // the last two cases.
  EXPECT_EQ(velkor::pages::library_subject_row(lib, 1, 0, 0, false).text("state"), "未启用");
  EXPECT_EQ(velkor::pages::library_subject_row(lib, 1, 0, 1, false).text("state"), "可启用");
  EXPECT_EQ(velkor::pages::library_subject_row(lib, 1, 0, 1, true).text("state"), "本班已启用");
  EXPECT_EQ(velkor::pages::library_subject_row(lib, 1, 0, 0, false).text("full_mark"), "100");
  // Each name goes on a line of its own, indented by two spaces, with no line break after the
  // last.
  EXPECT_EQ(velkor::pages::offered_list_hint("可选科目：", {"化学", "物理"}), "可选科目：\n  · 化学\n  · 物理");
}

// Stands in for the analysis and score entry pages: records the hand-over.
class TargetPage : public Page {
 public:
  using Page::Page;
  void build() override {}
  void on_show() override { ++shows; }
  // The view is copied into a string because a string_view may point at text that is gone when the
  // test reads it. The number of showings so far is stored too, which lets a test tell whether the
  // page was shown before or after this call.
  void select(std::string_view view, std::optional<int64_t> exam_id, std::optional<int64_t> subject_id) override {
    selected_view = std::string(view);
    selected_exam = exam_id;
    selected_subject = subject_id;
    shows_at_select = shows;
  }
  // The -1 means that select was never called, which 0 could not say: 0 would mean that it was
  // called before the first showing.
  int shows = 0, shows_at_select = -1;
  std::string selected_view;
  std::optional<int64_t> selected_exam, selected_subject;
};

// GoogleTest builds a new fixture for each test, so ids and students never carry over. SetUp
// creates the page but no data, because some tests need a database without a chosen class; the
// others call seed() and then show(), in that order, so that the page is built from the seeded
// rows.
class SubjectsTest : public velkor::testing::PageTest {
 protected:
  void SetUp() override { page = make<SubjectsPage>("subjects"); }
  // The update lets Tk finish its pending work, so that the widgets have their final positions
  // before a test reads them.
  void show() {
    app.show_page("subjects");
    tk::update();
  }
  // A class with three students, one other class and a library of four.
  void seed() {
    cls = db().create_class("一班");
    other = db().create_class("二班");
    for (const char* n : {"甲", "乙", "丙"}) students.push_back(db().add_student(cls, n));
    int64_t outsider = db().add_student(other, "丁");
    // The library says 100 for this subject while the class link below says 120, which is the
    // source of the cell "120（全局 100）".
    math = db().create_subject("数学", "王老师", 100.0);
    chinese = db().create_subject("语文", "", 100.0);
    english = db().create_subject("英语", "李老师", 150.0);
    // Created without teacher or full mark and enabled nowhere, so its library row reads "-", 100
    // and "未启用".
    physics = db().create_subject("物理");
    db().enable_subject(cls, chinese, "", 100.0);
    db().enable_subject(cls, math, "", 120.0);
    // This teacher belongs to the other class's link. The table of the first class must still show
    // a dash for the subject.
    db().enable_subject(other, chinese, "赵老师", 100.0);
    // Enabled without values of its own, the link takes the library's 150; the editing test relies
    // on finding that number in it.
    db().enable_subject(other, english);
    int64_t term2 = db().add_term("下学期");
    exam1 = db().create_exam("期中");
    exam2 = db().create_exam("期末");
    // This batch lies in another term, and its score of 70 still counts: the subject's total is 3,
    // from 90, 80 and 70. The two absences recorded above it add nothing to that total.
    int64_t old_exam = db().create_exam("旧考试", "", "", term2);
    for (int64_t e : {exam1, exam2, old_exam}) db().enable_exam(cls, e);
    db().enable_exam(other, exam1);
    db().set_score(exam1, students[0], math, 90);
    db().set_score(exam1, students[1], math, 80);
    db().set_absent(exam1, students[2], math);
    db().set_absent(exam2, students[0], math);
    db().set_score(old_exam, students[0], math, 70);
    // A score from outside the class: the library table counts it, giving 1 for 语文, while the
    // class's own table keeps 0.
    db().set_score(exam1, outsider, chinese, 60);
    // The class must be chosen before show(), since the page reads it while building.
    app.class_id_ = cls;
  }

  SubjectsPage* page = nullptr;
  int64_t cls = 0, other = 0, math = 0, chinese = 0, english = 0, physics = 0, exam1 = 0, exam2 = 0;
  std::vector<int64_t> students;
};

// A subject exists here, so the missing library section comes from the missing class and not from
// an empty library.
TEST_F(SubjectsTest, WithoutAClassOnlyTheWayToTheClassesPage) {
  db().create_subject("数学");
  show();
  EXPECT_TRUE(shows(page->wrap(), "尚未选择班级"));
  EXPECT_TRUE(shows(page->wrap(), "班级启用科目前，请先创建或选择班级"));
  EXPECT_FALSE(shows(page->wrap(), "全局科目库"));
  // Both table pointers stay null in this state, so code that reaches for a table has to allow for
  // that.
  EXPECT_EQ(page->table(), nullptr);
  EXPECT_EQ(page->lib_table(), nullptr);
  tk::call(find_button(page->wrap(), "前往班级管理"), "invoke");
  EXPECT_EQ(app.shown.back(), "classes");
}

TEST_F(SubjectsTest, BothTablesShowTheirFigures) {
  seed();
  show();
  EXPECT_EQ(label_texts(page->wrap()).front(), "一班 · 已启用科目");
  // The rows follow the order in which seed enabled the subjects, 语文 before 数学, whereas the
  // library below is ordered by name.
  EXPECT_EQ(cells(page->table()), (Cells{
                                      {"1", "语文", "-", "100", "60", "90", "0", "0", "2 个班"},
                                      {"2", "数学", "王老师", "120（全局 100）", "72", "108", "2", "3", "1 个班"},
                                  }));
  EXPECT_EQ(cells(page->lib_table()), (Cells{
                                          {"1", "数学", "王老师", "100", "1 个班", "3", "本班已启用"},
                                          {"2", "物理", "-", "100", "0 个班", "0", "未启用"},
                                          {"3", "英语", "李老师", "150", "1 个班", "0", "可启用"},
                                          {"4", "语文", "-", "100", "2 个班", "1", "本班已启用"},
                                      }));
  // Both trees are six rows high although they hold two and four rows. An empty heading command
  // means that clicking the heading does not sort, and nothing is selected at first.
  for (const auto* t : {page->table(), page->lib_table()}) {
    EXPECT_EQ(tk::call(t->tree(), "cget", "-height"), "6");
    EXPECT_EQ(tk::call(t->tree(), "heading", "name", "-command"), "");
    EXPECT_EQ(tk::call(t->tree(), "selection"), "");
  }
  EXPECT_TRUE(shows(page->wrap(), "及格线 = 满分的 60%，优秀线 = 90%；班级满分可与全局不同。"));
  EXPECT_TRUE(shows(page->wrap(), "科目一次建立，所有班级共享；修改会影响全部班级"));

  // Buttons read left to right in each bar.
  auto xs = [](const std::vector<std::string>& buttons) {
    // Screen positions are compared instead of creation order, because packing can place buttons
    // in a different order from the one they were made in.
    std::vector<long long> out;
    for (const auto& b : buttons) out.push_back(tk::call_int("winfo", "rootx", b));
    return out;
  };
  std::vector<long long> bar = xs({find_button(page->wrap(), "从科目库启用"), find_button(page->wrap(), "设置"),
                                   find_button(page->wrap(), "停用")});
  EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
  std::vector<long long> lib = xs({find_button(page->wrap(), "删除"), find_button(page->wrap(), "编辑"),
                                   find_button(page->wrap(), "＋ 新建全局科目")});
  EXPECT_TRUE(std::is_sorted(lib.begin(), lib.end()));
}

TEST_F(SubjectsTest, AClassWithoutSubjects) {
  seed();
  // The class is replaced after seeding, so the library is full and used by others while the
  // chosen class has no link at all.
  app.class_id_ = db().create_class("三班");
  show();
  EXPECT_TRUE(cells(page->table()).empty());
  for (const auto& r : cells(page->lib_table())) EXPECT_NE(r[6], "本班已启用");
  EXPECT_NE(find_button(page->wrap(), "从科目库启用"), "");
}

TEST_F(SubjectsTest, HandOversAndTheirButtons) {
  seed();
  // Both targets have to exist under these names before a button is pressed, because the hand-over
  // looks the page up by name.
  auto* analysis = make<TargetPage>("analysis");
  auto* scores = make<TargetPage>("scores");
  show();
  tk::call(find_button(page->wrap(), "前往成绩录入"), "invoke");
  EXPECT_EQ(app.shown.back(), "scores");
  EXPECT_EQ(scores->shows, 1);
  // This button only shows the page: select is not called, so the view stays empty.
  EXPECT_EQ(scores->selected_view, "");
  // The first hand-over left this page, so it is shown again before its next button is used.
  show();
  tk::call(find_button(page->wrap(), "前往班级横向对比"), "invoke");
  EXPECT_EQ(app.shown.back(), "analysis");
  EXPECT_EQ(analysis->selected_view, "compare_class");
  EXPECT_EQ(analysis->shows_at_select, 1);  // shown first, then told the view
  EXPECT_EQ(analysis->selected_exam, std::nullopt);
  EXPECT_EQ(analysis->selected_subject, std::nullopt);
}

TEST_F(SubjectsTest, ActionsWithoutASelectionWarn) {
  seed();
  // Nothing has been shown yet, so no table exists; asking for the selection must give nullopt
  // instead of reaching through a null table.
  EXPECT_EQ(page->selected(), std::nullopt);
  EXPECT_EQ(page->selected_global(), std::nullopt);
  show();
  for (const char* b : {"设置", "停用"}) {
    tk::call(find_button(page->wrap(), b), "invoke");
    EXPECT_EQ(last_toast(), (Toast{"请先选择一个科目", "warn"})) << b;
  }
  for (const char* b : {"编辑", "删除"}) {
    tk::call(find_button(page->wrap(), b), "invoke");
    EXPECT_EQ(last_toast(), (Toast{"请先在科目库选择一个科目", "warn"})) << b;
  }
  std::string before = velkor::testing::toast_mark();
  press_delete(page->table());
  EXPECT_EQ(last_toast(), (Toast{"请先选择一个科目", "warn"}));
  EXPECT_NE(velkor::testing::toast_mark(), before);
  // The library table binds no key.
  before = velkor::testing::toast_mark();
  // A row is selected first, so that a key binding would have something to delete. The unchanged
  // toast mark and the four remaining subjects then show that the key did nothing.
  select_iid(page->lib_table(), physics);
  press_delete(page->lib_table());
  EXPECT_EQ(velkor::testing::toast_mark(), before);
  EXPECT_EQ(db().all_subjects().size(), 4u);
}

TEST_F(SubjectsTest, EnablingALibrarySubject) {
  seed();
  show();
  // The callback is only registered here and runs once page->enable() opens the form. The
  // dialog_seen check after it matters: if no form opened, the checks inside would be skipped in
  // silence.
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(tk::call("wm", "title", d.path()), "启用科目到本班");
    EXPECT_EQ(input_text(d, "subject"), "");
    EXPECT_EQ(tk::call_list(d.input("subject"), "cget", "-values"), (std::vector<std::string>{"物理", "英语"}));
    EXPECT_TRUE(shows(d.path(), "可选科目：\n  · 物理\n  · 英语"));
    EXPECT_NE(find_button(d.path(), "启用"), "");
    // The full mark is wrong already while no subject is chosen. The first message is about the
    // subject, which fixes the order of the checks.
    type_into(d, "full_mark", "abc");
    d.submit();
    EXPECT_EQ(error_text(d), "请选择有效科目");
    type_into(d, "subject", "英语");
    d.submit();
    EXPECT_EQ(error_text(d), "满分必须是数字");
    type_into(d, "full_mark", "");
    d.submit();  // the library's teacher and full mark as they are now
  });
  page->enable();
  EXPECT_TRUE(dialog_seen);
  std::optional<Row> link = db().class_subject(cls, english);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->text("teacher"), "李老师");
  // Blank means the library's 150 in this form, whereas the class settings form turns a blank into
  // 100.
  EXPECT_EQ((*link)["full_mark"].as_double(), 150.0);
  EXPECT_EQ(last_toast(), (Toast{"本班已启用「英语」", "success"}));
  EXPECT_EQ(cells(page->table()).back()[1], "英语");
  EXPECT_EQ(page->selected(), std::nullopt);

  // Typed values are the class's own; a name gone meanwhile is refused.
  EXPECT_EQ(page->submit_enable({"物理"}, {{"subject", "物理"}, {"teacher", "周老师"}, {"full_mark", "120.5"}}),
            std::nullopt);
  EXPECT_EQ((*db().class_subject(cls, physics))["full_mark"].as_double(), 120.5);
  // The first argument lists the names the form offered. 化学 was offered but is not in the library,
  // as if it had been deleted while the form was open. The next check passes an invalid mark as
  // well, to show that existence is tested first.
  EXPECT_EQ(page->submit_enable({"化学"}, {{"subject", "化学"}, {"teacher", ""}, {"full_mark", ""}}), "科目不存在");
  EXPECT_EQ(page->submit_enable({"化学"}, {{"subject", "化学"}, {"teacher", ""}, {"full_mark", "0"}}), "科目不存在");

  // Nothing left to enable, and an empty library, open no form.
  page->enable();
  EXPECT_EQ(last_toast(), (Toast{"科目库中的科目都已在本班启用", "info"}));
  // With no subjects at all the message is the same as when each one is already enabled.
  db().ex("DELETE FROM subjects");
  show();
  page->enable();
  EXPECT_EQ(last_toast(), (Toast{"科目库中的科目都已在本班启用", "info"}));
}

TEST_F(SubjectsTest, SettingTheClassesTeacherAndFullMark) {
  seed();
  // Only the library row changes: the link keeps its own 100 and its empty teacher. An empty link
  // teacher makes the table fall back to the library's, here 钱老师.
  db().update_subject(chinese, "语文", "钱老师", 150.0);
  db().update_class_subject(cls, math, "", 123.4567891);
  show();
  EXPECT_EQ(cells(page->table())[0][2], "钱老师");
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(tk::call("wm", "title", d.path()), "设置 语文（本班）");
    EXPECT_EQ(input_text(d, "teacher"), "");  // the link's own, not the library's
    EXPECT_EQ(input_text(d, "full_mark"), "100");
    type_into(d, "full_mark", "0");
    d.submit();
    EXPECT_EQ(error_text(d), "满分必须大于 0");
    type_into(d, "full_mark", "");
    type_into(d, "teacher", "孙老师");
    d.submit();
  });
  double_click(page->table(), chinese);
  EXPECT_TRUE(dialog_seen);
  std::optional<Row> link = db().class_subject(cls, chinese);
  EXPECT_EQ(link->text("teacher"), "孙老师");
  EXPECT_EQ((*link)["full_mark"].as_double(), 100.0);  // an empty input is 100, not the library's 150
  EXPECT_EQ(last_toast(), (Toast{"本班科目设置已更新", "success"}));
  EXPECT_EQ(cells(page->table())[0][3], "100（全局 150）");

  // Six significant digits are shown, and saving unchanged keeps them.
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(input_text(d, "full_mark"), "123.457");
    d.submit();
  });
  select_iid(page->table(), math);
  page->edit();
  // The form saves the text it displays, so the stored 123.4567891 becomes 123.457 even though
  // nothing was typed.
  EXPECT_EQ((*db().class_subject(cls, math))["full_mark"].as_double(), 123.457);
  EXPECT_EQ(page->submit_edit(*db().get_subject(chinese), {{"teacher", ""}, {"full_mark", "90"}}), std::nullopt);
  EXPECT_EQ(cells(page->table())[0][2], "钱老师");
}

// A full mark lowered below stored scores that it judges is saved only after
// a question that counts them; on no, nothing is saved and the form stays
// open with what was typed.  Raising it, or lowering it onto no score, asks
// nothing.
TEST_F(SubjectsTest, LoweringAFullMarkBelowStoredScoresAsksFirst) {
  seed();  // 数学 of the class: 120, with scores 90, 80 and 70
  // The answer to the question over the open form, and its text.
  auto answer = [this](bool yes) {
    // Clearing the last question first keeps an old text from satisfying a later check.
    question.reset();
    velkor::testing::when_ready(
        [this] {
          // The form may not be open yet when this is polled, hence the null check. Tk names its
          // scripted message box .__tk__messagebox below the parent window.
          std::string box = page->open_dialog() ? page->open_dialog()->path() + ".__tk__messagebox" : "";
          // Existence is tested before visibility, because asking Tk about a missing window raises
          // an error.
          return !box.empty() && tk::exists(box) && tk::call("winfo", "viewable", box) == "1";
        },
        [this, yes] {
          std::string box = page->open_dialog()->path() + ".__tk__messagebox";
          // The text has to be read before a button is pressed, since the answer closes the box
          // and destroys its labels.
          question = tk::call(box + ".msg", "cget", "-text");
          tk::call(box + (yes ? ".yes" : ".no"), "invoke");
        });
  };
  // The optional is dereferenced unchecked, so this may be called only while the class has the
  // subject enabled.
  auto class_mark = [&](int64_t subject) { return (*db().class_subject(cls, subject))["full_mark"].as_double(); };
  show();

  // The class's own full mark.
  with_dialog(page, [&](Dialog& d) {
    // Going from 120 to 90 asks nothing because the highest score equals 90; only scores strictly
    // above the new mark count.
    type_into(d, "full_mark", "90");  // lower, but no score above 90
    d.submit();
  });
  select_iid(page->table(), math);
  page->edit();
  EXPECT_EQ(class_mark(math), 90.0);
  EXPECT_EQ(question, std::nullopt);
  with_dialog(page, [&](Dialog& d) {
    type_into(d, "teacher", "周老师");
    type_into(d, "full_mark", "75");
    // The answer has to be armed before submit(), which waits in the question until a button is
    // pressed.
    answer(false);
    d.submit();
    // Of the scores 90, 80 and 70, two lie above 75. The 70 from the other term does not.
    EXPECT_EQ(question, "本班「数学」已录入的成绩有 2 个高于新满分 75，保存后它们将超出满分（得分率会超过 100%）。"
                        "\n\n确定保存吗？");
    EXPECT_EQ(error_text(d), "未保存：有 2 个成绩高于满分 75");
    EXPECT_EQ(input_text(d, "full_mark"), "75");
    EXPECT_EQ(input_text(d, "teacher"), "周老师");
    EXPECT_EQ(class_mark(math), 90.0);
    answer(true);
    d.submit();
  });
  select_iid(page->table(), math);
  page->edit();
  EXPECT_EQ(class_mark(math), 75.0);
  EXPECT_EQ(db().class_subject(cls, math)->text("teacher"), "周老师");
  EXPECT_EQ(last_toast(), (Toast{"本班科目设置已更新", "success"}));
  question.reset();
  // Raising 75 to 80 asks nothing, although the 90 is still above the new mark: the question
  // depends on lowering.
  EXPECT_EQ(page->submit_edit(*db().get_subject(math), {{"teacher", ""}, {"full_mark", "80"}}), std::nullopt);
  EXPECT_EQ(question, std::nullopt) << "raised: nothing asked";

  // The scores a class kept of a subject it enabled again.
  db().set_score(exam2, students[1], physics, 95);
  // The class has no link for 物理 yet, but the stored 95 exceeds the typed 90, so enabling asks
  // just as editing does. After the refusal and the cancel no link may exist.
  with_dialog(page, [&](Dialog& d) {
    type_into(d, "subject", "物理");
    type_into(d, "full_mark", "90");
    answer(false);
    d.submit();
    EXPECT_EQ(error_text(d), "未保存：有 1 个成绩高于满分 90");
    d.cancel();
  });
  page->enable();
  EXPECT_FALSE(db().class_subject(cls, physics));

  // The library's full mark, where a class takes it: another class's link
  // without a full mark of its own.  The class with its own keeps it.
  db().enable_subject(cls, english, "", 150.0);
  db().set_score(exam1, students[0], english, 140);
  int64_t outsider = db().q1("SELECT id FROM students WHERE class_id=?", {other})->id();
  db().set_score(exam1, outsider, english, 120);
  show();
  question.reset();
  // Both scores, 140 and 120, are above the new 100, but both links carry their own 150, so the
  // library's mark judges neither.
  EXPECT_EQ(page->submit_edit_global(*db().get_subject(english),
                                     {{"name", "英语"}, {"teacher", ""}, {"full_mark", "100"}}),
            std::nullopt);
  EXPECT_EQ(question, std::nullopt) << "every class judges by its own full mark";
  // A link mark of 0 makes the class fall back to the library's mark. Lowering that to 90 now
  // affects the other class's 120, while the 140 is still judged by its own class's 150: one score
  // is counted.
  db().ex("UPDATE class_subjects SET full_mark=0 WHERE class_id=? AND subject_id=?", {other, english});
  with_dialog(page, [&](Dialog& d) {
    type_into(d, "full_mark", "90");
    answer(false);
    d.submit();
    EXPECT_EQ(question, "按全局满分计分的班级中，「英语」已录入的成绩有 1 个高于新满分 90，保存后它们将超出满分"
                        "（得分率会超过 100%）。\n\n确定保存吗？");
    EXPECT_EQ(error_text(d), "未保存：有 1 个成绩高于满分 90");
    answer(true);
    d.submit();
  });
  double_click(page->lib_table(), english);
  EXPECT_EQ((*db().get_subject(english))["full_mark"].as_double(), 90.0);
}

TEST_F(SubjectsTest, DisablingASubjectInTheClass) {
  seed();
  // The other class gets a link and a score of its own in 数学, which must both survive the disable
  // in the first class.
  db().set_score(exam1, db().add_student(other, "戊"), math, 50);
  db().enable_subject(other, math);
  // A batch the class does not have: the disable leaves its records.
  int64_t dropped = db().create_exam("补考");
  db().set_score(dropped, students[1], math, 66);
  db().enable_subject(cls, english);
  db().set_score(dropped, students[0], english, 88);
  db().enable_subject(cls, physics);
  db().set_absent(exam2, students[2], physics);
  auto records = [&](int64_t subject) {
    // Absences are rows of the same table, so they count here. For 数学 that makes 6: the scores 90,
    // 80, 70 and 66 plus two absences. Disabling leaves the 66, whose batch was never enabled for
    // the class.
    return db()
        .q1("SELECT COUNT(*) AS c FROM scores sc JOIN students st ON st.id=sc.student_id WHERE st.class_id=? AND "
            "sc.subject_id=?",
            {cls, subject})
        ->at("c")
        .as_int();
  };
  show();

  select_iid(page->table(), math);
  answer_next(false);
  press_delete(page->table());
  EXPECT_EQ(question, "确定在本班停用科目「数学」吗？\n\n本班该科已有 3 条成绩记录，将一并删除。其他班级不受影响。");
  EXPECT_TRUE(db().class_subject(cls, math));
  EXPECT_EQ(records(math), 6);

  // The count names the scores that go (absences go unnamed), never a record
  // of a batch the class does not have.
  const struct {
    int64_t subject;
    const char* question;
    int64_t left;
  } cases[] = {
      {math, "确定在本班停用科目「数学」吗？\n\n本班该科已有 3 条成绩记录，将一并删除。其他班级不受影响。", 1},
      {physics, "确定在本班停用科目「物理」吗？", 0},
      {english, "确定在本班停用科目「英语」吗？", 1},
  };
  for (const auto& c : cases) {
    std::string name = db().get_subject(c.subject)->text("name");
    SCOPED_TRACE(name);
    show();
    select_iid(page->table(), c.subject);
    answer_next(true);
    page->disable();
    EXPECT_EQ(question, c.question);
    EXPECT_FALSE(db().class_subject(cls, c.subject));
    EXPECT_EQ(last_toast(), (Toast{"本班已停用「" + name + "」", "info"}));
    EXPECT_EQ(records(c.subject), c.left);
  }
  EXPECT_EQ(db().subject_score_usage(math, other), 1);
  EXPECT_TRUE(db().class_subject(other, math));
  EXPECT_TRUE(db().absent_students(exam1, math, cls).empty());
}

TEST_F(SubjectsTest, CreatingALibrarySubject) {
  seed();
  show();
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(tk::call("wm", "title", d.path()), "新建全局科目");
    EXPECT_EQ(input_text(d, "full_mark"), "100");
    EXPECT_TRUE(shows(d.path(), "例如：语文、数学、英语、物理；同名科目全局只建一次"));
    // The mark stays invalid while the name is first blank and then a duplicate, so each message
    // shows that the name is checked first. The duplicate has spaces around it, which shows that
    // names are trimmed before they are compared.
    type_into(d, "name", "  ");
    type_into(d, "full_mark", "x");
    d.submit();
    EXPECT_EQ(error_text(d), "科目名称不能为空");
    type_into(d, "name", " 数学 ");
    d.submit();
    EXPECT_EQ(error_text(d), "全局科目库中已存在同名科目");
    type_into(d, "name", " 化学 ");
    d.submit();
    EXPECT_EQ(error_text(d), "满分必须是数字");
    type_into(d, "full_mark", "");
    d.submit();
  });
  tk::call(find_button(page->wrap(), "＋ 新建全局科目"), "invoke");
  EXPECT_TRUE(dialog_seen);
  std::optional<Row> made = db().get_subject_by_name("化学");
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)["full_mark"].as_double(), 100.0);
  // Creating a subject enables it in no class: the class table keeps its two rows while the
  // library grows from four to five.
  EXPECT_EQ(db().subject_class_count(made->id()), 0);
  EXPECT_EQ(last_toast(), (Toast{"已创建全局科目「化学」，可在上方启用到本班", "success"}));
  EXPECT_EQ(cells(page->table()).size(), 2u);
  EXPECT_EQ(cells(page->lib_table()).size(), 5u);

  EXPECT_EQ(page->submit_add_global({{"name", "Art"}, {"teacher", ""}, {"full_mark", "1000"}}), std::nullopt);
  // The complaint is about the mark, not about a duplicate of "Art", and the last call succeeds:
  // names are compared with regard to case.
  EXPECT_EQ(page->submit_add_global({{"name", "art"}, {"teacher", ""}, {"full_mark", "1001"}}), "满分不能超过 1000");
  EXPECT_EQ(page->submit_add_global({{"name", "art"}, {"teacher", ""}, {"full_mark", "-1"}}), "满分必须大于 0");
  EXPECT_EQ(page->submit_add_global({{"name", "art"}, {"teacher", ""}, {"full_mark", ""}}), std::nullopt);
}

TEST_F(SubjectsTest, EditingALibrarySubject) {
  seed();
  show();
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(tk::call("wm", "title", d.path()), "编辑全局科目");
    EXPECT_EQ(input_text(d, "name"), "英语");
    EXPECT_EQ(input_text(d, "teacher"), "李老师");
    EXPECT_EQ(input_text(d, "full_mark"), "150");
    // Another subject's name is refused, while the subject's own name passes on the next try, so
    // the duplicate check leaves out the row being edited.
    type_into(d, "name", "语文");
    d.submit();
    EXPECT_EQ(error_text(d), "全局科目库中已存在同名科目");
    type_into(d, "name", "英语");
    type_into(d, "teacher", "");
    type_into(d, "full_mark", "");
    d.submit();
  });
  double_click(page->lib_table(), english);
  EXPECT_TRUE(dialog_seen);
  std::optional<Row> s = db().get_subject(english);
  EXPECT_EQ(s->text("teacher"), "");
  // A blank mark resets the library's 150 to 100 and does not keep the old value.
  EXPECT_EQ((*s)["full_mark"].as_double(), 100.0);
  EXPECT_EQ((*db().class_subject(other, english))["full_mark"].as_double(), 150.0);  // links keep theirs
  EXPECT_EQ(last_toast(), (Toast{"全局科目已更新", "info"}));
  EXPECT_EQ(page->selected_global(), std::nullopt);
}

TEST_F(SubjectsTest, DeletingALibrarySubject) {
  seed();
  show();
  select_iid(page->lib_table(), math);
  answer_next(false);
  page->delete_global();
  EXPECT_EQ(question, "确定从全局科目库删除「数学」吗？\n\n该科目已被 1 个班级启用，累计 3 条成绩，将全部删除，且不可恢复。");
  EXPECT_TRUE(db().get_subject(math));
  // An empty Toast means that none was shown: a refusal passes without a message.
  EXPECT_EQ(last_toast(), Toast{});

  // An absence is not a score, so the question gives no count, but the record still has to go with
  // the subject.
  db().set_absent(exam1, students[0], physics);
  select_iid(page->lib_table(), physics);
  answer_next(true);
  tk::call(find_button(page->wrap(), "删除"), "invoke");
  EXPECT_EQ(question, "确定从全局科目库删除「物理」吗？");
  EXPECT_FALSE(db().get_subject(physics));
  EXPECT_TRUE(db().absent_students(exam1, physics).empty());
  EXPECT_EQ(last_toast(), (Toast{"全局科目已删除", "info"}));
  EXPECT_EQ(cells(page->lib_table()).size(), 3u);
}

}  // namespace
