// The roster page: its builders, the view, the record actions and the roster
// import and export, on a real database under Xvfb.
#include "velkor/ui/pages/students.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <fstream>
#include <sstream>

#include "tests/support/gui_drive.hpp"
#include "tests/support/page_app.hpp"
#include "tests/support/sqlite_file.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/importers.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace tk = velkor::tk;
namespace pages = velkor::pages;
namespace w = velkor::widgets;
using velkor::Row;
using velkor::RosterStudent;
using velkor::config::C;
using velkor::testing::PageTest;
using velkor::testing::ShownToast;
using velkor::testing::Toast;
using velkor::testing::answer_box;
using velkor::testing::on_dialog;
using velkor::testing::toasts;
using velkor::testing::walk;
using velkor::testing::widget_texts;

namespace {

// ---- builders --------------------------------------------------------------------

Row make_student(int64_t id, velkor::Value no, velkor::Value name, velkor::Value gender, velkor::Value note = "") {
  // Values go in as given, so nullptr stays a database null while the default note is an empty
  // string. The builder tests need both, since a null and an empty field take different paths
  // through the page's builders.
  return Row{{"id", id}, {"student_no", no}, {"name", name}, {"gender", gender}, {"note", note}, {"photo", ""}};
}

TEST(RosterBuilders, CountsGendersAndNumbers) {
  // The six rows probe exact matching. Only "男" and "女" are counted as genders, so "男 " with a
  // trailing space, "其他", an empty string and a null fall in neither group.
  std::vector<Row> roster = {
      make_student(1, "10", "甲", "男"),       make_student(2, "9", "乙", "女"),
      make_student(3, "", "丙", ""),           make_student(4, nullptr, "丁", "其他"),
      make_student(5, "007", "戊", nullptr),   make_student(6, " ", "己", "男 "),
  };
  // The fields are total, male, female and numbered. Student numbers "10", "9", "007" and " " make
  // up the 4: a number counts as filled unless it is empty or null, and a lone space is neither.
  EXPECT_EQ(pages::roster_counts(roster), (pages::RosterCounts{6, 1, 1, 4}));
  EXPECT_EQ(pages::roster_counts({}), (pages::RosterCounts{0, 0, 0, 0}));
  EXPECT_EQ(pages::people_text(0), "0 人");
  EXPECT_EQ(pages::people_text(45), "45 人");
}

TEST(RosterBuilders, RowsNumberThePositionAndShowNullAsEmpty) {
  // The ids 7 and 3 are deliberately unlike the positions 1 and 2, so a mix-up of row identity and
  // displayed index would show.
  std::vector<Row> roster = {make_student(7, "10", "甲", "男", "班长"), make_student(3, nullptr, "乙", nullptr, nullptr)};
  std::vector<w::TableRow> rows = pages::roster_rows(roster);
  ASSERT_EQ(rows.size(), 2u);
  // The iid carries the database id, which is how a selected row can be traced back to its
  // student; the index column is just the place in the list.
  EXPECT_EQ(rows[0].iid, velkor::Value(7));
  EXPECT_EQ(rows[0].text("index"), "1");
  EXPECT_EQ(rows[0].text("note"), "班长");
  EXPECT_EQ(rows[1].iid, velkor::Value(3));
  EXPECT_EQ(rows[1].text("index"), "2");
  for (const char* key : {"student_no", "gender", "note"}) EXPECT_EQ(rows[1].text(key), "") << key;
  EXPECT_TRUE(rows[1].tags.empty());
  EXPECT_FALSE(rows[1].sticky_bottom);

  // The export rows differ from the table rows in two ways: the position is an integer instead of
  // text, and a null stays null instead of becoming an empty string.
  std::vector<std::vector<velkor::Value>> csv = pages::roster_csv_rows(roster);
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_EQ(csv[0], (std::vector<velkor::Value>{1, "10", "甲", "男", "班长"}));
  EXPECT_EQ(csv[1], (std::vector<velkor::Value>{2, nullptr, "乙", nullptr, nullptr}));
}

TEST(RosterBuilders, FormsAndQuestions) {
  // The flag chooses between adding (true) and editing (false). Only the add form preselects a
  // gender; a default in the edit form could put "男" on a student whose gender was never recorded.
  std::vector<w::FormField> add = pages::student_form(true), edit = pages::student_form(false);
  ASSERT_EQ(add.size(), 4u);
  EXPECT_EQ(add[0].key, "name");
  EXPECT_TRUE(add[0].required);
  EXPECT_EQ(add[2].type, "combo");
  EXPECT_EQ(add[2].default_value, "男");
  EXPECT_EQ(edit[2].default_value, std::nullopt);
  EXPECT_EQ(add[3].type, "textarea");

  // The edit form shows the stored gender; none stays none.
  EXPECT_EQ(pages::student_form_initial(make_student(1, nullptr, "甲", "")).at("gender"), "");
  EXPECT_EQ(pages::student_form_initial(make_student(1, nullptr, "甲", nullptr)).at("gender"), "");
  EXPECT_EQ(pages::student_form_initial(make_student(1, nullptr, "甲", "女")).at("gender"), "女");
  EXPECT_EQ(pages::student_form_initial(make_student(1, nullptr, "甲", "男")).at("gender"), "男");
  EXPECT_EQ(pages::student_form_initial(make_student(1, nullptr, "甲", nullptr)).at("student_no"), "");

  EXPECT_EQ(pages::delete_student_question("张三", 0), "确定删除学生「张三」吗？");
  // An absent count reads the same as zero: the sentence about score records appears only for a
  // known, positive count.
  EXPECT_EQ(pages::delete_student_question("张三", std::nullopt), "确定删除学生「张三」吗？");
  EXPECT_EQ(pages::delete_student_question("张三", 3),
            "确定删除学生「张三」吗？\n\n该生已有 3 条成绩记录，将一并删除。");

  // With nobody skipped, the second half of the sentence is dropped instead of reading "跳过 0 人".
  EXPECT_EQ(pages::import_done_text(5, 0), "导入完成：新增 5 人");
  EXPECT_EQ(pages::import_done_text(23, 7), "导入完成：新增 23 人，跳过 7 人");
  EXPECT_EQ(pages::roster_export_name("高一3班"), "高一3班-学生名单.csv");
}

TEST(RosterBuilders, ImportQuestion) {
  // Both helpers leave the student number empty, because the question is built from names alone.
  auto roster = [](std::initializer_list<const char*> names) {
    std::vector<RosterStudent> students;
    for (const char* n : names) students.push_back({"", n});
    return students;
  };
  auto numbered = [](size_t n) {
    std::vector<RosterStudent> students;
    for (size_t i = 1; i <= n; ++i) students.push_back({"", "s" + std::to_string(i)});
    return students;
  };
  std::vector<std::string> six_warnings = {"w1", "w2", "w3", "w4", "w5", "w6"};
  // The line number is one-based and printed as it is, while the column positions are zero-based.
  // In the unlabelled header below, name column 0 is therefore printed as "第 1 列", and without a
  // number column that half of the sentence is left out.
  velkor::RosterHeader header{3, 1, "学生姓名", 0, "学号"};
  velkor::RosterHeader unlabelled{1, 0, "", std::nullopt, ""};
  // The cases sit on both sides of each list limit. Five duplicates are listed in full, but seven
  // show five and "等". Ten new names are listed in full, but 30 - 7 = 23 show ten and "另有 13 人".
  // Four warnings are listed in full, but six show four and a count of 2.
  const struct {
    const char* source;
    std::vector<RosterStudent> students;
    std::vector<std::string> dups, warnings;
    std::optional<velkor::RosterHeader> header;
    std::string question;
  } cases[] = {
      {"文件", roster({"a", "b", "c"}), {}, {}, std::nullopt, "从文件解析到 3 名学生。\n将添加：a、b、c\n\n是否继续导入？"},
      {"文件", numbered(30), {"s2", "s3", "s4", "s5", "s6", "s7", "s8"}, {}, header,
       "从文件解析到 30 名学生。\n其中 7 名与现有名单重名（s2, s3, s4, s5, s6等），将被跳过。\n"
       "将添加：s1、s9、s10、s11、s12、s13、s14、s15、s16、s17，另有 13 人\n"
       "表头：第 3 行；姓名取自“学生姓名”列，学号取自“学号”列\n\n是否继续导入？"},
      {"粘贴内容", roster({"a", "b", "c", "d", "e"}), {"a", "b", "c", "d", "e"}, {}, unlabelled,
       "从粘贴内容解析到 5 名学生。\n其中 5 名与现有名单重名（a, b, c, d, e），将被跳过。\n没有要添加的新学生。\n"
       "表头：第 1 行；姓名取自第 1 列\n\n是否继续导入？"},
      {"粘贴内容", roster({"张三", "李四"}), {"张三"}, six_warnings, std::nullopt,
       "从粘贴内容解析到 2 名学生。\n其中 1 名与现有名单重名（张三），将被跳过。\n将添加：李四\n\n提示：\nw1\nw2\nw3\nw4\n"
       "（另有 2 条提示未列出）\n\n是否继续导入？"},
      {"文件", numbered(10), {}, {"w1", "w2", "w3", "w4"}, std::nullopt,
       "从文件解析到 10 名学生。\n将添加：s1、s2、s3、s4、s5、s6、s7、s8、s9、s10\n\n提示：\nw1\nw2\nw3\nw4\n\n"
       "是否继续导入？"},
  };
  for (const auto& c : cases) {
    // The expected question names the failing case in the test output, since the table entries
    // have no label of their own.
    SCOPED_TRACE(c.question);
    EXPECT_EQ(pages::import_question(c.source, c.students, c.dups, c.warnings, c.header), c.question);
  }

  // The result follows the order of the parsed list, not of the existing names: "张三" comes before
  // "王五" although the class list has them the other way round. "赵六" is only in the class and is
  // not reported, and the second "张三 " with its trailing space adds no further entry.
  std::vector<RosterStudent> parsed = {{"", "张三"}, {"", "李四"}, {"", "王五"}, {"", "张三 "}};
  EXPECT_EQ(pages::duplicate_names(parsed, {"王五", "张三", "赵六"}), (std::vector<std::string>{"张三", "王五"}));
}

// ---- the page on a real database ------------------------------------------------------------

class StudentsPageTest : public PageTest {
 protected:
  // This builds the page but neither picks a class nor shows it. A test that needs the table must
  // first set a class and then call refresh or on_show.
  void SetUp() override { page = make<pages::StudentsPage>("students"); }

  // The texts of the labels below `w` (not the buttons), depth first.
  static std::vector<std::string> label_texts(const std::string& w) { return widget_texts(w, {"Label"}); }
  // Runs what a double-click on `widget` runs (Tk cannot synthesise one).  A
  // handler that destroys the widget ends the binding with a break, which the
  // catch absorbs.
  static void double_click(const std::string& widget) {
    // Called with a sequence but no script, bind returns the script already bound, and catch then
    // evaluates it. No event takes place, so event fields are not substituted, and an error in the
    // handler is swallowed too; a caller has to check the effect itself.
    tk::call("catch", tk::call("bind", widget, "<Double-1>"));
  }

  // The table's rows as shown: one text per row, its cells joined by "|".
  std::vector<std::string> shown_rows() { return row_texts(page->table); }
  // The table is looked up through the page at each call, because a refresh rebuilds it. A
  // selection made before a refresh is gone afterwards and has to be made again.
  void select_row(size_t i) { PageTest::select_row(page->table, i); }

  pages::StudentsPage* page = nullptr;
};

TEST_F(StudentsPageTest, WithoutAClassOnlyTheEmptyStateShows) {
  EXPECT_EQ(page->title(), "学生名单");
  EXPECT_EQ(page->subtitle(), "支持导入 Excel / CSV / 文本，或直接手动录入");
  EXPECT_TRUE(tk::children(page->wrap).empty());  // build reads nothing

  page->on_show();
  ASSERT_EQ(tk::children(page->wrap).size(), 1u);
  // Only the headline and the hint are labels. The link to the class page is a button, so it is
  // not in this list and is looked up separately below.
  EXPECT_EQ(label_texts(page->wrap),
            (std::vector<std::string>{"尚未选择班级", "学生名单按班级管理，请先创建或选择一个班级"}));
  EXPECT_EQ(page->table, nullptr);
  EXPECT_EQ(page->_selected(), std::nullopt);
  std::string go = find_button(page->wrap, "前往班级管理");
  ASSERT_FALSE(go.empty());
  tk::call(go, "invoke");
  EXPECT_EQ(app.shown, (std::vector<std::string>{"classes"}));

  // The actions that need a class say so, or do nothing.
  // Each warns with a toast of its own (it replaces the one before).
  page->_edit();
  std::vector<ShownToast> t = toasts();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text, "请先选择一名学生");
  EXPECT_EQ(t[0].color, C.WARNING);
  for (int which = 0; which < 2; ++which) {
    // The path is copied before the action because the list is read anew afterwards. Both import
    // actions give the same text, so only a different widget path proves that a new toast came up.
    std::string before = t[0].path;
    if (which == 0) page->_import_file();
    else page->_import_text();
    t = toasts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, "请先选择班级");
    EXPECT_NE(t[0].path, before);
  }
  // An unchanged mark after the two calls shows that adding and exporting without a class put up
  // no toast, unlike the import actions above.
  std::string before = t[0].path;
  page->_add();     // no dialog
  page->_export();  // no dialog
  EXPECT_EQ(velkor::testing::toast_mark(), before);
}

TEST_F(StudentsPageTest, AClassWithoutStudentsShowsZeroCountsAndTheHint) {
  app.set_class(db().create_class("高一3班"));
  page->refresh();
  std::vector<std::string> texts = label_texts(page->wrap);
  for (const char* t : {"学生总数", "男生", "女生", "已填学号", "高一3班 名单",
                        "名单为空。可直接添加，或从 Excel / CSV 文件导入，也可以粘贴名单文本。"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
  // The exact count covers the four figures of the strip: total, male, female and numbered. A
  // single search would pass even if three of them were missing.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "0 人"), 4);
  // The table exists even for an empty roster, unlike the state without a class, where the pointer
  // stays null.
  ASSERT_NE(page->table, nullptr);
  EXPECT_TRUE(shown_rows().empty());
  for (const char* b : {"＋ 添加学生", "导入文件", "粘贴导入", "编辑", "删除", "导出名单"})
    EXPECT_FALSE(find_button(page->wrap, b).empty()) << b;
}

TEST_F(StudentsPageTest, TheRosterIsListedByNumberAsTextWithItsCounts) {
  int64_t cid = db().create_class("一班");
  int64_t other = db().create_class("二班");
  // The students are added in an order unlike the expected one, so a list that merely followed
  // insertion would fail.
  db().add_student(cid, "无号", "", "");
  db().add_student(cid, "九号", "9", "女");
  db().add_student(cid, "十号", "10", "男", "班长");
  // Plain SQL stores a true NULL as the student number, next to the empty one above, so that both
  // kinds of missing number are displayed and counted.
  db().ex("INSERT INTO students (class_id, student_no, name, gender, created_at) VALUES (?, NULL, '空号', '其他', 'x')",
          {cid});
  // This student belongs to the other class and must appear neither in the rows nor in the counts.
  db().add_student(other, "别班", "1", "男");
  app.set_class(cid);
  page->on_show();

  // Numbers compare as text, so "10" comes before "9" because "1" sorts before "9". Students
  // without a number follow the numbered ones, and the index is given after sorting.
  EXPECT_EQ(shown_rows(), (std::vector<std::string>{"1|10|十号|男|班长", "2|9|九号|女|", "3||空号|其他|", "4||无号||"}));
  std::vector<std::string> texts = label_texts(page->wrap);
  // The value labels, in strip order.
  std::vector<std::string> values;
  // The suffix is four bytes long, one for the space and three for the character in UTF-8. Asking
  // for more than four bytes also demands something in front of it.
  for (const auto& t : texts)
    if (t.size() > 4 && t.substr(t.size() - 4) == " 人") values.push_back(t);
  // Of four students one is male and one female, as "其他" and an empty gender count for neither.
  // Two have a number, as null and empty do not count.
  EXPECT_EQ(values, (std::vector<std::string>{"4 人", "1 人", "1 人", "2 人"}));
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "名单为空。可直接添加，或从 Excel / CSV 文件导入，也可以粘贴名单文本。"),
            texts.end());
  EXPECT_EQ(page->_selected(), std::nullopt);

  // Headings carry no command: the order stays.
  EXPECT_EQ(tk::call(page->table->tree(), "heading", "name", "-command"), "");
  select_row(1);
  ASSERT_TRUE(page->_selected());
  EXPECT_EQ(page->_selected()->text("name"), "九号");
  page->refresh();  // nothing carries over
  EXPECT_EQ(page->_selected(), std::nullopt);
}

TEST_F(StudentsPageTest, AddingChecksTheNameWithinTheClass) {
  int64_t cid = db().create_class("一班");
  int64_t other = db().create_class("二班");
  // "李四" exists only in the other class, so adding that name further down must succeed: names are
  // unique within a class, not across the database.
  db().add_student(cid, "张三");
  db().add_student(other, "李四");
  app.set_class(cid);
  page->refresh();

  // The submit method returns the message for a refusal and nothing on success. Surrounding spaces
  // are trimmed before the checks, so a name of blanks is empty and " 张三 " collides with "张三".
  EXPECT_EQ(page->_submit_add({{"name", "  "}, {"student_no", ""}, {"gender", "男"}, {"note", ""}}), "姓名不能为空");
  EXPECT_EQ(page->_submit_add({{"name", " 张三 "}, {"student_no", ""}, {"gender", "男"}, {"note", ""}}),
            "该班级已存在同名学生");
  // A refusal travels only through the return value; toasts are kept for a completed change.
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(page->_submit_add({{"name", " 李四 "}, {"student_no", "2024001"}, {"gender", "女"}, {"note", "转学"}}),
            std::nullopt);
  // The stored name is trimmed as well. The new student has a number and is therefore listed
  // before the older one without.
  EXPECT_EQ(shown_rows(), (std::vector<std::string>{"1|2024001|李四|女|转学", "2||张三||"}));
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0].text, "已添加学生「李四」");
  EXPECT_EQ(toasts()[0].color, C.SUCCESS);

  // Through the dialog: it opens with "男" chosen and the button "添加".
  std::string title, gender;
  // The callback must be registered before the dialog is opened, because it fills in and closes
  // the dialog while _add is still running. What it sees is copied out and compared afterwards.
  on_dialog(page->path(), [&](const std::string& dlg) {
    title = tk::call("wm", "title", dlg);
    walk(dlg, [&](const std::string& c) {
      if (tk::call("winfo", "class", c) == "TCombobox") gender = tk::call(c, "get");
    });
    std::string name_entry;
    // The name is the first field of the form, so the first entry met on the walk is the right
    // one. The gender box has another widget class and cannot be taken for it.
    walk(dlg, [&](const std::string& c) {
      if (name_entry.empty() && tk::call("winfo", "class", c) == "TEntry") name_entry = c;
    });
    tk::call(name_entry, "insert", 0, "王五");
    tk::call(find_button(dlg, "添加"), "invoke");
  });
  page->_add();
  EXPECT_EQ(title, "添加学生");
  EXPECT_EQ(gender, "男");
  EXPECT_EQ(db().list_students(cid).size(), 3u);
}

TEST_F(StudentsPageTest, EditingKeepsOwnNameAndRefusesAClassmatesName) {
  int64_t cid = db().create_class("一班");
  int64_t a = db().add_student(cid, "张三", "1");
  db().add_student(cid, "李四", "2");
  app.set_class(cid);
  page->refresh();

  // The record is a copy from before the edits, the way the page would hand over the selected row.
  Row record = *db().get_student(a);
  EXPECT_EQ(page->_submit_edit(record, {{"name", "李四"}, {"student_no", "1"}, {"gender", "男"}, {"note", ""}}),
            "该班级已存在同名学生");
  EXPECT_EQ(page->_submit_edit(record, {{"name", " "}, {"student_no", "1"}, {"gender", "男"}, {"note", ""}}),
            "姓名不能为空");
  // The unchanged own name is accepted, so the duplicate check has to leave out the student being
  // edited. The number is text and keeps its leading zero.
  EXPECT_EQ(page->_submit_edit(record, {{"name", "张三"}, {"student_no", "01"}, {"gender", "女"}, {"note", "x"}}),
            std::nullopt);
  Row saved = *db().get_student(a);
  EXPECT_EQ(saved.text("student_no"), "01");
  EXPECT_EQ(saved.text("gender"), "女");
  EXPECT_EQ(toasts().back().text, "学生信息已更新");

  // A double-click opens the edit form of the selected student with its
  // values; saving it rebuilds the page under the table's own handler.  李四
  // has no gender: the form shows none and saving keeps none.
  page->refresh();
  select_row(1);  // "01" sorts before "2"
  // The starting value "unread" tells an empty gender box apart from one that was never found.
  std::string title, name, gender = "unread";
  on_dialog(page->path(), [&](const std::string& dlg) {
    title = tk::call("wm", "title", dlg);
    std::string entry;
    walk(dlg, [&](const std::string& c) {
      if (entry.empty() && tk::call("winfo", "class", c) == "TEntry") entry = c;
      if (tk::call("winfo", "class", c) == "TCombobox") gender = tk::call(c, "get");
    });
    name = tk::call(entry, "get");
    // Appending instead of replacing gives "李四四" only if the entry was filled with the stored name
    // first, so this checks loading and saving together.
    tk::call(entry, "insert", "end", "四");
    tk::call(find_button(dlg, "保存"), "invoke");
  });
  double_click(page->table->tree());
  EXPECT_EQ(title, "编辑学生");
  EXPECT_EQ(name, "李四");
  EXPECT_EQ(gender, "");
  EXPECT_EQ(shown_rows(), (std::vector<std::string>{"1|01|张三|女|x", "2|2|李四四||"}));
  // The male count of 0 is the point here: had the edit form fallen back on "男", saving 李四 would
  // have raised it to 1.
  EXPECT_EQ(pages::roster_counts(db().list_students(cid)), (pages::RosterCounts{2, 0, 1, 2}));

  // A stored gender shows in the form as it is.
  select_row(0);
  on_dialog(page->path(), [&](const std::string& dlg) {
    walk(dlg, [&](const std::string& c) {
      if (tk::call("winfo", "class", c) == "TCombobox") gender = tk::call(c, "get");
    });
    tk::call(find_button(dlg, "保存"), "invoke");
  });
  page->_edit();
  EXPECT_EQ(gender, "女");
  EXPECT_EQ(db().get_student(a)->text("gender"), "女");
}

TEST_F(StudentsPageTest, DeletingAsksWithTheScoreCountAndRemovesThePhoto) {
  int64_t cid = db().create_class("一班");
  int64_t a = db().add_student(cid, "张三", "1");
  db().add_student(cid, "李四", "2");
  int64_t subject = db().add_subject(cid, "语文");
  int64_t e1 = db().add_exam(cid, "期中"), e2 = db().add_exam(cid, "期末");
  int64_t math = db().add_subject(cid, "数学");
  db().set_score(e1, a, subject, 90.0);
  db().set_score(e2, a, subject, 0.0);
  // An absence is a score record too. With the 90 and the 0 above it makes the 3 in the question,
  // so neither a zero nor an absence may be treated as no record.
  db().set_absent(e1, a, math);
  std::filesystem::path photos = std::filesystem::path(data_dir().path()) / "photos";
  std::filesystem::create_directories(photos);
  // The file is named after the student id and the same name is stored with the student, so the
  // deletion has a real file to remove from the photos folder.
  std::ofstream(photos / (std::to_string(a) + ".png")) << "png";
  db().set_student_photo(a, std::to_string(a) + ".png");
  app.set_class(cid);
  page->refresh();

  page->_delete();
  EXPECT_EQ(toasts().back().text, "请先选择一名学生");

  select_row(0);
  std::string message;
  // The answer is prepared before the action, because the question box holds up _delete until it
  // is answered. The text of the box ends up in the message.
  answer_box(&message, "no");
  page->_delete();
  EXPECT_EQ(message, "确定删除学生「张三」吗？\n\n该生已有 3 条成绩记录，将一并删除。");
  EXPECT_EQ(db().list_students(cid).size(), 2u);
  // The single toast is still the earlier hint about selecting a student; declining adds none.
  EXPECT_EQ(toasts().size(), 1u);

  // The Delete key on the focused table starts the same action.
  select_row(0);
  // Tk delivers key events to the window that has the focus, so the table has to be focused, and
  // the focus change processed, before the key is generated.
  tk::call("focus", "-force", page->table->tree());
  tk::update();
  answer_box(&message, "yes");
  tk::call("event", "generate", page->table->tree(), "<Delete>");
  EXPECT_EQ(shown_rows(), (std::vector<std::string>{"1|2|李四||"}));
  // The whole table is counted, which works because only the deleted student had scores. Records
  // left behind by the deletion would keep the count above 0.
  EXPECT_EQ(db().q1("SELECT COUNT(*) AS c FROM scores")->at("c").as_int(), 0);
  EXPECT_FALSE(std::filesystem::exists(photos / (std::to_string(a) + ".png")));
  EXPECT_EQ(toasts().back().text, "学生已删除");
  EXPECT_EQ(toasts().back().color, C.PRIMARY);

  // Without score records only the first line is asked.
  select_row(0);
  answer_box(&message, "no");
  page->_delete();
  EXPECT_EQ(message, "确定删除学生「李四」吗？");
}

// ---- import and export -----------------------------------------------------------------------

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Binary mode keeps the byte order mark and the CRLF line ends as written, which the export tests
// compare byte for byte.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(StudentsPageTest, AFileImportPreviewsDuplicatesAndSkipsThem) {
  int64_t cid = db().create_class("一班");
  std::string csv = "学号,姓名,性别\n";
  for (int i = 1; i <= 30; ++i) csv += "2024" + std::to_string(100 + i) + ",学生" + std::to_string(i) + ",男\n";
  // The class already holds 学生4, 学生8 and so on up to 学生28. These seven are among the 30 in the
  // file, which leaves 23 to add.
  for (int i = 1; i <= 7; ++i) db().add_student(cid, "学生" + std::to_string(i * 4));
  write_text(dir_.file("名单.csv"), csv);
  app.set_class(cid);
  page->refresh();

  std::string asked_title;
  pages::FileTypes asked_types;
  // The hook takes the place of the native file dialog, which a test could not operate. Returning
  // a path means that file was chosen; an empty string means the dialog was cancelled.
  page->open_file = [&](const std::string& parent, std::string_view title, const pages::FileTypes& types) {
    EXPECT_EQ(parent, page->path());
    asked_title = title;
    asked_types = types;
    return dir_.file("名单.csv");
  };
  std::string message;
  answer_box(&message, "yes");
  page->_import_file();
  EXPECT_EQ(asked_title, "选择学生名单文件");
  ASSERT_EQ(asked_types.size(), 5u);
  EXPECT_EQ(asked_types[0], (std::pair<std::string, std::string>{"名单文件", "*.xlsx *.xlsm *.csv *.txt"}));
  EXPECT_EQ(asked_types[4], (std::pair<std::string, std::string>{"全部文件", "*.*"}));
  EXPECT_EQ(message,
            "从文件解析到 30 名学生。\n其中 7 名与现有名单重名（学生4, 学生8, 学生12, 学生16, 学生20等），将被跳过。"
            "\n将添加：学生1、学生2、学生3、学生5、学生6、学生7、学生9、学生10、学生11、学生13，另有 13 人"
            "\n表头：第 1 行；姓名取自“姓名”列，学号取自“学号”列\n\n是否继续导入？");
  // The 7 students already there and the 23 new ones make 30. Importing the duplicates again would
  // give 37.
  EXPECT_EQ(db().list_students(cid).size(), 30u);
  EXPECT_EQ(shown_rows().size(), 30u);
  EXPECT_EQ(toasts().back().text, "导入完成：新增 23 人，跳过 7 人");

  // No in the preview writes nothing.
  write_text(dir_.file("新.txt"), "赵六\n钱七\n");
  // The text file has no header line, so the question below lacks the sentence about the header
  // and its columns.
  page->open_file = [&](auto&&...) { return dir_.file("新.txt"); };
  answer_box(&message, "no");
  size_t toasts_before = toasts().size();
  page->_import_file();
  EXPECT_EQ(message, "从文件解析到 2 名学生。\n将添加：赵六、钱七\n\n是否继续导入？");
  EXPECT_EQ(db().list_students(cid).size(), 30u);
  EXPECT_EQ(toasts().size(), toasts_before);

  // Cancelling the dialog does nothing.
  page->open_file = [](auto&&...) { return std::string(); };
  page->_import_file();
  EXPECT_EQ(toasts().size(), toasts_before);
}

TEST_F(StudentsPageTest, UnreadableAndEmptyFilesReportAnError) {
  app.set_class(db().create_class("一班"));
  page->refresh();
  write_text(dir_.file("old.xls"), "whatever");
  write_text(dir_.file("broken.xlsx"), "PK not really a zip");
  write_text(dir_.file("blank.csv"), "\n \n");
  // No answer to a question is prepared for any case: each one has to end with its error toast
  // before the preview. The file "missing.csv" is deliberately never written.
  const struct {
    const char* file;
    const char* prefix;
  } cases[] = {
      {"old.xls", "旧版 .xls 格式暂不支持，请在 Excel 中另存为 .xlsx 或 .csv 后导入"},
      {"broken.xlsx", "文件解析失败："},
      {"missing.csv", "文件解析失败："},
      {"blank.csv", "文件中没有可识别的数据行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    page->open_file = [&](auto&&...) { return dir_.file(c.file); };
    page->_import_file();
    ASSERT_FALSE(toasts().empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The text after the prefix comes from the reader and is not pinned down.
    EXPECT_EQ(toasts().back().text.rfind(c.prefix, 0), 0u) << toasts().back().text;
    EXPECT_EQ(toasts().back().color, C.DANGER);
    // The reader's own message follows the prefix.
    if (std::string(c.prefix) == "文件解析失败：") {
      EXPECT_GT(toasts().back().text.size(), std::string(c.prefix).size());
    }
  }
}

TEST_F(StudentsPageTest, PastedTextIsImportedAfterThePreview) {
  int64_t cid = db().create_class("一班");
  app.set_class(cid);
  page->refresh();

  auto paste = [&](const std::string& text, const char* answer, std::string* message) {
    // The answer for the preview box is set up inside the callback, just before the import button
    // is pressed, since that press is what brings up the box. A null answer means no preview is
    // expected. Empty text with a null answer presses cancel; any other text presses import.
    on_dialog(page->path(), [text, answer, message](const std::string& win) {
      walk(win, [&](const std::string& c) {
        if (tk::call("winfo", "class", c) == "Text") tk::call(c, "insert", "1.0", text);
      });
      if (answer) answer_box(message, answer);
      tk::call(find_button(win, text.empty() && !answer ? "取消" : "导入"), "invoke");
    });
    page->_import_text();
  };

  std::string message;
  paste("学号 姓名 性别\n1 张三 男\n2 李四 女\n", "yes", &message);
  EXPECT_EQ(message,
            "从粘贴内容解析到 2 名学生。\n将添加：张三、李四\n表头：第 1 行；姓名取自“姓名”列，学号取自“学号”列\n\n"
            "是否继续导入？");
  EXPECT_EQ(shown_rows(), (std::vector<std::string>{"1|1|张三|男|", "2|2|李四|女|"}));
  EXPECT_EQ(toasts().back().text, "导入完成：新增 2 人");

  // Cancelled, or nothing pasted: no message.
  size_t before = toasts().size();
  paste("", nullptr, nullptr);
  EXPECT_EQ(toasts().size(), before);

  // More students than a class has: refused in words that fit a paste,
  // nothing asked and nothing added.
  std::string lines;
  // Counting from 0 up to and including 10000 gives 10001 names, one more than the limit.
  for (size_t i = 0; i <= 10'000; ++i) lines += "学生" + std::to_string(i) + "\n";
  paste(lines, nullptr, nullptr);
  EXPECT_EQ(toasts().back().text, "粘贴的内容超过 10000 名学生（一个班级不会有这么多学生），已拒绝读取");
  EXPECT_EQ(toasts().back().color, C.DANGER);
  EXPECT_EQ(db().list_students(cid).size(), 2u);
}

TEST_F(StudentsPageTest, AnImportStoppedByAFailureSaysHowManyWereAdded) {
  int64_t cid = db().create_class("一班");
  // One student is there beforehand, so the stored total and the number added differ by one in the
  // checks below.
  db().add_student(cid, "老生");
  app.set_class(cid);
  page->refresh();
  show_handler_errors();
  std::string csv = "学号,姓名,性别,备注\n";
  // The long notes make the import heavy: 400 rows of about 2000 bytes come to some 800 kB, far
  // more than the room left in the database later on.
  for (int i = 1; i <= 400; ++i)
    csv += std::to_string(2024000 + i) + ",学生" + std::to_string(i) + ",男," + std::string(2000, 'x') + "\n";
  write_text(dir_.file("名单.csv"), csv);
  page->open_file = [&](auto&&...) { return dir_.file("名单.csv"); };
  // The import is started through its button, so a failure takes the same way through the handler
  // as it would for a user.
  std::string import_button = find_button(page->path(), "导入文件");

  // Another program holds the file: nothing is added, and the toast says why.
  {
    // The lock lasts until the end of this block and must be gone before the roster is read again.
    // No answer is prepared, because the import fails before it asks anything.
    velkor::testing::FileLock other(db().path());
    tk::call(import_button, "invoke");
    EXPECT_EQ(last_toast(), (Toast{"操作失败：另一个程序正在使用数据文件，请关闭该程序后重试", "error"}));
  }
  EXPECT_EQ(db().list_students(cid).size(), 1u);

  // The disk fills up part-way: the students added stay, are counted and listed.
  int64_t pages = (*db().q1("PRAGMA page_count"))[0].as_int();
  // SQLite refuses to grow the file beyond this page count and reports a full disk. With pages of
  // 4096 bytes, 100 more give about 400 kB, enough for part of the import but not all of it. The
  // limit belongs to the connection, so it has to be set on the one the import writes through.
  db().q("PRAGMA max_page_count = " + std::to_string(pages + 100));
  answer_box(nullptr, "yes");
  tk::call(import_button, "invoke");
  size_t stored = db().list_students(cid).size();
  // Together the two bounds prove a stop part-way: more than the 1 student from before, fewer than
  // the 401 that a complete import would leave.
  ASSERT_GT(stored, 1u);
  ASSERT_LT(stored, 401u);
  EXPECT_EQ(last_toast(), (Toast{"导入中断，已新增 " + std::to_string(stored - 1) +
                                     " 人，其余学生没有导入：磁盘空间已满，请腾出空间后重试",
                                 "error"}));
  EXPECT_EQ(shown_rows().size(), stored);
  EXPECT_EQ(pages::import_stopped_text(0, "原因"), "导入失败，没有新增学生：原因");
}

TEST_F(StudentsPageTest, TheExportWritesTheRosterAsCsv) {
  int64_t cid = db().create_class("高一3班");
  db().add_student(cid, "无号");
  db().add_student(cid, "张三", "10", "男", "说明,带逗号");
  db().add_student(cid, "李四", "9", "女");
  app.set_class(cid);
  page->refresh();

  std::string proposed, ext, title;
  pages::FileTypes types;
  // The test does not create the folder "out"; the export has to make it before writing.
  std::string target = dir_.file("out/名单.csv");
  page->save_file = [&](const std::string&, std::string_view t, std::string_view e, std::string_view initial,
                        const pages::FileTypes& ft) {
    title = t;
    ext = e;
    proposed = initial;
    types = ft;
    return target;
  };
  page->_export();
  EXPECT_EQ(title, "导出学生名单");
  EXPECT_EQ(ext, ".csv");
  EXPECT_EQ(proposed, "高一3班-学生名单.csv");
  EXPECT_EQ(types, (pages::FileTypes{{"CSV 文件", "*.csv"}}));
  // The file starts with the UTF-8 byte order mark and ends its lines with CRLF. The order is that
  // of the page, with "10" before "9" and the student without a number last. The note with a comma
  // is quoted, and missing values become empty fields.
  EXPECT_EQ(read_text(target),
            "\xEF\xBB\xBF序号,学号,姓名,性别,备注\r\n1,10,张三,男,\"说明,带逗号\"\r\n2,9,李四,女,\r\n3,,无号,,\r\n");
  EXPECT_EQ(toasts().back().text, "已导出 3 名学生名单");

  // An empty class writes the header alone; a cancelled dialog writes nothing.
  int64_t empty = db().create_class("空班");
  app.set_class(empty);
  page->refresh();
  // The target is the file from the first export, so this also shows that the old content is
  // replaced and not appended to.
  page->_export();
  EXPECT_EQ(read_text(target), "\xEF\xBB\xBF序号,学号,姓名,性别,备注\r\n");
  EXPECT_EQ(toasts().back().text, "已导出 0 名学生名单");
  size_t before = toasts().size();
  page->save_file = [](auto&&...) { return std::string(); };
  page->_export();
  EXPECT_EQ(toasts().size(), before);
}

TEST_F(StudentsPageTest, AnExportThatCannotBeWrittenSaysSoAndKeepsTheOlderFile) {
  int64_t cid = db().create_class("一班");
  db().add_student(cid, "张三", "1");
  app.set_class(cid);
  page->refresh();
  std::string target;
  // The target is captured by reference, so assigning a new path below redirects the next export
  // without replacing the hook.
  page->save_file = [&](auto&&...) { return target; };

  // A file where the folder should be.
  write_text(dir_.file("blocker"), "x");
  // The parent of this path is a regular file, so the folder for the export cannot be created and
  // the failure comes before any writing.
  target = dir_.file("blocker/名单.csv");
  page->_export();
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0].text.rfind("导出失败：无法创建文件夹“", 0), 0u) << toasts()[0].text;
  EXPECT_EQ(toasts()[0].color, C.DANGER);

  // A folder where the file should be: it stays a folder.
  target = dir_.file("out/名单.csv");
  // The inner folder keeps the target from being empty, so it cannot be removed like an empty
  // directory to make way for the file.
  std::filesystem::create_directories(std::filesystem::path(target) / "inner");
  // The path is kept because the second failure replaces the first toast: the count stays at 1,
  // and only a new path shows that the message is a new one.
  std::string first = toasts()[0].path;
  page->_export();
  ASSERT_EQ(toasts().size(), 1u);  // in place of the first
  EXPECT_NE(toasts()[0].path, first);
  EXPECT_EQ(toasts()[0].text.rfind("导出失败：无法写入文件“" + target + "”：", 0), 0u) << toasts()[0].text;
  EXPECT_EQ(toasts()[0].color, C.DANGER);
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(target) / "inner"));
  // The one entry expected is the target folder itself. A temporary file left over from the failed
  // export would make it 2.
  size_t entries = 0;  // nothing half-written beside it
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("out"))) entries += e.exists();
  EXPECT_EQ(entries, 1u);
}

}  // namespace
