// The classes page: its builders, the class table, the detail card, the
// record actions and the bulk photo import, on a real database under Xvfb.
#include "velkor/ui/pages/classes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/gui_drive.hpp"
#include "tests/support/page_app.hpp"
#include "tests/support/sqlite_file.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace tk = velkor::tk;
namespace pages = velkor::pages;
namespace w = velkor::widgets;
using velkor::Row;
using velkor::Value;
using velkor::config::C;
using velkor::testing::PageTest;
using velkor::testing::ShownToast;
using velkor::testing::answer_box;
using velkor::testing::on_dialog;
using velkor::testing::toast_mark;
using velkor::testing::toasts;
using velkor::testing::walk;
using velkor::testing::widget_texts;

namespace {

// ---- builders --------------------------------------------------------------------

TEST(ClassBuilders, TableRowsAndDetailLines) {
  // The empty grade and the null teacher stand for the two ways a value can be absent. The row's
  // own counts (0 subjects, 2 exams) differ on purpose from those passed to class_detail_lines
  // below, so a mix-up would show.
  Row overview{{"id", 4},           {"name", "高一3班"},     {"grade", ""},
               {"head_teacher", nullptr}, {"note", "x"},    {"created_at", "2026-03-01 08:15:00"},
               {"student_count", 45}, {"subject_count", 0}, {"exam_count", 2},
               {"latest_exam", ""},  {"latest_exam_date", ""}};
  // The class id becomes the row's iid, which is what lets a selected row lead back to its class.
  w::TableRow row = pages::class_row(overview);
  EXPECT_EQ(row.iid, Value(4));
  // An empty string and a null both come out as a dash, so the table leaves no blank cell for a
  // missing grade or teacher.
  EXPECT_EQ(row.text("grade"), "-");
  EXPECT_EQ(row.text("head_teacher"), "-");
  // Counts stay integers in the row instead of becoming text, and a zero is kept as 0, not turned
  // into the dash used for absent text.
  EXPECT_EQ(*row.find("students"), Value(45));
  EXPECT_EQ(*row.find("subjects"), Value(0));
  // The table cuts the timestamp to its date; the card below keeps the minutes of the same value.
  EXPECT_EQ(row.text("created"), "2026-03-01");
  EXPECT_EQ(row.find("note"), nullptr);
  // This row has neither a note nor the latest exam keys, so both builders must cope with a row
  // that lacks them.
  Row bare{{"id", 5}, {"name", "x"}, {"grade", "高一"}, {"head_teacher", "王老师"}, {"created_at", nullptr},
           {"student_count", 0}, {"subject_count", 0}, {"exam_count", 0}};
  // A null creation time gives empty text, not the dash that a missing grade gets.
  EXPECT_EQ(pages::class_row(bare).text("created"), "");
  EXPECT_EQ(pages::class_row(bare).text("grade"), "高一");

  // The counts come from the ClassCounts argument and not from the row: the row says 0 subjects,
  // the struct says 6, and the line reads "6 个". The last argument is the number of students with
  // a photo, set against the 45 students as "12 / 45 人".
  std::vector<std::pair<std::string, std::string>> lines =
      pages::class_detail_lines(overview, pages::ClassCounts{45, 6, 3, 120}, 12);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{{"班主任", "-"},
                                                                     {"学生人数", "45 人"},
                                                                     {"学生寸照", "12 / 45 人"},
                                                                     {"科目数量", "6 个"},
                                                                     {"考试批次", "3 场"},
                                                                     {"成绩记录", "120 条"},
                                                                     {"创建时间", "2026-03-01 08:15"}}));
  // Index 6 is the creation time, the last line; a null stays empty here too.
  EXPECT_EQ(pages::class_detail_lines(bare, {}, 0)[6].second, "");

  // Only the form built with true carries the example name as a hint. The name stays the first
  // field and the note the fourth.
  EXPECT_EQ(pages::class_form(true)[0].hint, "例如：高一（3）班");
  EXPECT_EQ(pages::class_form(false)[0].hint, "");
  EXPECT_TRUE(pages::class_form(false)[0].required);
  EXPECT_EQ(pages::class_form(false)[3].type, "textarea");
  // Zero counts are spelled out, so the question has the same shape for an empty class as for a
  // full one.
  EXPECT_EQ(pages::delete_class_question("空班", 0, 0, 0),
            "确定删除班级「空班」吗？\n\n该班现有 0 名学生、0 个科目、0 场考试，相关成绩将一并删除，且无法恢复。");
}

// Numbering starts at 1: names("u", 9) runs from u1.jpg to u9.jpg, so the last name equals the
// count.
std::vector<std::string> names(const char* prefix, int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i) + ".jpg");
  return out;
}

// Compares whole texts, since the order of the sections, the blank lines between them and the
// point where a list is cut are all part of what the user reads.
TEST(ClassBuilders, PhotoImportSummary) {
  using velkor::photos::PictureSize;
  using velkor::photos::Refusal;
  // The naming hint closes the summary in all the cases below, even when every picture was
  // imported.
  const std::string hint = "\n\n提示：文件名需为「姓名」或「学号」，例如 张三.jpg、2024001.jpg。";
  const std::string unreadable = "\n原因：不是能导入的图片，或文件已损坏。";
  const std::string no_converter =
      "\n原因：图片转换组件（libvelkor_magick.so）无法加载，\n只有 PNG 和 GIF 图片能原样导入；重新安装本程序即可恢复。";
  // Starts with one entry and appends seven, which makes the eight that a list shows before it is
  // cut.
  std::string served_eight = "张三.png（已用 张三.jpg）";
  for (int i = 1; i < 8; ++i) served_eight += "、张三.png（已用 张三.jpg）";
  // The results are filled in order: imported, unmatched names, failed names, pictures found, the
  // refusals and the pictures whose student was already served. Refusals pair with failed names by
  // position. Lists stop at eight names: 8 unmatched are written out in full, while 9 give eight
  // names and "等 9 张". Failures are grouped by reason, so among ten with two reasons f9.jpg opens
  // a second section although it lies past the eighth name.
  const struct {
    velkor::photos::ImportResult result;
    std::string text;
  } cases[] = {
      {{3, {}, {}, 3}, "共发现 3 张图片，成功导入 3 张。" + hint},
      {{0, names("u", 8), {}, 8},
       "共发现 8 张图片，成功导入 0 张。\n\n未匹配到学生：u1.jpg、u2.jpg、u3.jpg、u4.jpg、u5.jpg、u6.jpg、u7.jpg、u8.jpg" +
           hint},
      {{0, names("u", 9), {}, 9},
       "共发现 9 张图片，成功导入 0 张。\n\n未匹配到学生：u1.jpg、u2.jpg、u3.jpg、u4.jpg、u5.jpg、u6.jpg、u7.jpg、u8.jpg 等 9 张" +
           hint},
      {{0, {}, names("f", 20), 20, std::vector<Refusal>(20)},
       "共发现 20 张图片，成功导入 0 张。\n\n图片读取失败：f1.jpg、f2.jpg、f3.jpg、f4.jpg、f5.jpg、f6.jpg、f7.jpg、f8.jpg" +
           unreadable + hint},
      // A reason that only pictures past the first eight failed for is said
      // too, with its first picture.
      {{0, {}, names("f", 10), 10,
        {{}, {}, {}, {}, {}, {}, {}, {}, {Refusal::OVER_CAP, PictureSize{12'000, 9000}}, {Refusal::OVER_CAP}}},
       "共发现 10 张图片，成功导入 0 张。\n\n图片读取失败：f1.jpg、f2.jpg、f3.jpg、f4.jpg、f5.jpg、f6.jpg、f7.jpg、f8.jpg" +
           unreadable + "\n\n图片读取失败：f9.jpg（12000 × 9000 像素）\n原因：图片太大（超过 1 亿像素），无法转换；请缩小后再导入。" +
           hint},
      {{1, names("u", 10), {"坏.jpg"}, 12, {{Refusal::UNREADABLE}}},
       "共发现 12 张图片，成功导入 1 张。\n\n未匹配到学生：u1.jpg、u2.jpg、u3.jpg、u4.jpg、u5.jpg、u6.jpg、u7.jpg、u8.jpg 等 10 张"
       "\n\n图片读取失败：坏.jpg" +
           unreadable + hint},
      // A picture whose student took another one says which; the sections
      // come in the order unmatched, taken, failed.
      {{2, {"路人.png"}, {"坏.jpg"}, 6, {{Refusal::UNREADABLE}},
        {{"张三.png", {"张三.jpg"}}, {"张三丰_1寸.jpg", {"张三.jpg", "张三丰.jpg"}}}},
       "共发现 6 张图片，成功导入 2 张。\n\n未匹配到学生：路人.png"
       "\n\n同一学生已导入其他图片：张三.png（已用 张三.jpg）、张三丰_1寸.jpg（已用 张三.jpg、张三丰.jpg）"
       "\n\n图片读取失败：坏.jpg" +
           unreadable + hint},
      {{1, {}, {}, 10, {}, std::vector<velkor::photos::ServedFile>(9, {"张三.png", {"张三.jpg"}})},
       "共发现 10 张图片，成功导入 1 张。\n\n同一学生已导入其他图片：" + served_eight + " 等 9 张" + hint},
      // Without the converter module the reason is named under the failures.
      {{2, {}, {"张三.jpg", "李四.bmp"}, 4, {{Refusal::NO_CONVERTER}, {Refusal::NO_CONVERTER}}},
       "共发现 4 张图片，成功导入 2 张。\n\n图片读取失败：张三.jpg、李四.bmp" + no_converter + hint},
      // Each picture under its own reason, so that none reads against another.
      {{0,
        {},
        {"张三.png", "李四.jpg", "王五.png", "赵六.jpg"},
        4,
        {{Refusal::OVER_CAP, PictureSize{10'001, 10'000}},
         {Refusal::NO_CONVERTER},
         {Refusal::UNREADABLE},
         {Refusal::TOO_LARGE, PictureSize{8000, 7500}}}},
       "共发现 4 张图片，成功导入 0 张。"
       "\n\n图片读取失败：张三.png（10001 × 10000 像素）\n原因：图片太大（超过 1 亿像素），无法转换；请缩小后再导入。"
       "\n\n图片读取失败：李四.jpg" +
           no_converter + "\n\n图片读取失败：王五.png" + unreadable +
           "\n\n图片读取失败：赵六.jpg（8000 × 7500 像素）\n原因：图片太大，无法转换；请缩小后再导入，或另存为普通 JPEG 图片。" +
           hint},
  };
  for (const auto& c : cases) {
    // The expected text names the case in a failure message, as the cases have no names of their
    // own.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pages::photo_import_summary(c.result), c.text);
  }
  EXPECT_EQ(pages::photo_import_progress(3, 8), "正在导入学生寸照：3 / 8");
}

// ---- the page on a real database ------------------------------------------------------------

// The texts of the labels and buttons below `w`, depth first.
std::vector<std::string> texts(const std::string& w) { return widget_texts(w, {"Label", "TButton"}); }

// Matches a whole text, not a part of one: "高一" is not found in "高一3班", and "1 场" is not found in
// "11 场". The checks for absence rely on this.
bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Builds the page in SetUp but leaves it unshown, so that a test can first fill the database and
// then call show(). Rows added after show() appear only once something refreshes the page.
class ClassesPageTest : public PageTest {
 protected:
  void SetUp() override { page = make<pages::ClassesPage>("classes"); }
  // Shows the page as the main window does, and lets the selection event run.
  void show() {
    app.show_page("classes");
    // Tk queues the selection event of a table, so the card is filled only when the event loop
    // runs. Tests that refresh the page themselves call update() again for the same reason before
    // they read the card.
    tk::update();
  }
  // One string for a row, its cells joined by "|" in column order: name, grade, teacher, students,
  // subjects, exams, creation date.
  std::vector<std::string> shown_rows() { return row_texts(page->table); }
  void select_row(size_t i) { PageTest::select_row(page->table, i); }
  std::vector<std::string> card() { return texts(page->detail_body()); }

  pages::ClassesPage* page = nullptr;
};

TEST_F(ClassesPageTest, WithoutClassesTheCardShowsItsNoSelectionState) {
  EXPECT_EQ(page->title(), "班级管理");
  EXPECT_EQ(page->subtitle(), "创建班级并维护年级、班主任等信息");
  EXPECT_TRUE(tk::children(page->detail_body()).empty());  // build reads nothing
  show();
  EXPECT_TRUE(shown_rows().empty());
  EXPECT_EQ(card(), (std::vector<std::string>{"班级信息", "未选择班级", "在左侧列表中选择一个班级查看详情"}));
  // The buttons are there even without a class; the actions themselves deal with the missing
  // selection, as the loop below checks.
  for (const char* b : {"＋ 新建班级", "编辑", "删除"}) EXPECT_FALSE(find_button(page->path(), b).empty()) << b;

  // Each action warns with a toast of its own (it replaces the one before).
  std::string shown;
  for (int which = 0; which < 3; ++which) {
    if (which == 0) page->_edit();
    else if (which == 1) page->_delete();
    else page->_import_photos();
    std::vector<ShownToast> t = toasts();
    // One toast at a time, even after the second and third warning, shows that a new toast takes
    // the place of the old one.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, "请先选择一个班级");
    EXPECT_EQ(t[0].color, C.WARNING);
    // The three warnings have the same text and colour, so only a new widget path proves that this
    // action raised its own. The first pass compares with an empty string.
    EXPECT_NE(t[0].path, shown);
    shown = t[0].path;
  }
}

// The current class is deliberately the second one, so that the selected class and the current
// class can be told apart.
TEST_F(ClassesPageTest, TheTableListsEveryClassAndSelectsTheFirst) {
  int64_t term1 = *db().current_term_id();
  int64_t a = db().create_class("一班", "", "");
  int64_t b = db().create_class("二班", "高一", "王老师", "重点班");
  db().add_student(b, "张三");
  db().add_subject(b, "语文");
  // These two exams name no term and count for the current one, while the third is put in term2.
  // The exam column therefore shows 2 first and 1 after the term changes.
  db().add_exam(b, "期中");
  db().add_exam(b, "月考");
  int64_t term2 = db().add_term("下学期");
  db().add_exam(b, "期末", "", "", "", term2);
  // A fixed time makes the second row's date and the minutes on its card predictable; the first
  // class keeps its real creation time and is compared with today.
  db().ex("UPDATE classes SET created_at = '2026-03-01 08:15:00' WHERE id = ?", {b});
  app.set_class(b);
  show();

  std::string today = velkor::now_text().substr(0, 10);
  EXPECT_EQ(shown_rows(),
            (std::vector<std::string>{"一班|-|-|0|0|0|" + today, "二班|高一|王老师|1|1|2|2026-03-01"}));
  EXPECT_EQ(page->_selected_id(), a);
  // The card follows the selection; the current class is the second one.
  std::vector<std::string> c = card();
  EXPECT_TRUE(has(c, "一班"));
  EXPECT_TRUE(has(c, "未填写年级"));
  EXPECT_TRUE(has(c, "切换为当前班级"));
  // The note heading is left out when the note is empty, rather than shown with a dash.
  EXPECT_FALSE(has(c, "备注"));

  select_row(1);
  c = card();
  EXPECT_TRUE(has(c, "二班"));
  EXPECT_TRUE(has(c, "高一"));
  EXPECT_TRUE(has(c, "✓ 当前正在使用该班级"));
  EXPECT_FALSE(has(c, "切换为当前班级"));
  EXPECT_TRUE(has(c, "备注"));
  EXPECT_TRUE(has(c, "重点班"));
  EXPECT_TRUE(has(c, "2026-03-01 08:15"));
  for (const char* b2 : {"录入该班成绩", "查看该班分析", "批量导入学生寸照"}) EXPECT_TRUE(has(c, b2)) << b2;

  // A term change refreshes: the exam column follows the term, the first row is selected again.
  db().set_current_term(term2);
  app.on_term_changed();
  tk::update();
  // Only the exam column moved, from 2 to 1; students and subjects do not depend on the term.
  EXPECT_EQ(shown_rows()[1], "二班|高一|王老师|1|1|1|2026-03-01");
  EXPECT_EQ(page->_selected_id(), a);
  db().set_current_term(term1);

  // Headings do nothing.
  EXPECT_EQ(tk::call(page->table->tree(), "heading", "name", "-command"), "");
}

// Students and subjects are counted for the class as a whole, exams and scores for one term, or
// over all terms when none is given.
TEST_F(ClassesPageTest, TheCardCountsTheCurrentTermAndPhotos) {
  int64_t cid = db().create_class("一班");
  int64_t s1 = db().add_student(cid, "张三"), s2 = db().add_student(cid, "李四");
  db().add_student(cid, "王五");
  db().set_student_photo(s1, std::to_string(s1) + ".png");
  int64_t chinese = db().add_subject(cid, "语文");
  int64_t mid = db().add_exam(cid, "期中");
  int64_t term2 = db().add_term("下学期");
  int64_t fin = db().add_exam(cid, "期末", "", "", "", term2);
  db().set_score(mid, s1, chinese, 0.0);  // a zero counts
  db().set_absent(mid, s2, chinese);      // an absence does not
  db().set_score(fin, s1, chinese, 88.0);
  db().set_score(fin, s2, chinese, 77.0);

  int64_t term1 = *db().current_term_id();
  // The fields are students, subjects, exams and scores. In term1 the zero of the first student is
  // the one score, since the second was absent. Term2 has one exam with two scores, and without a
  // term the sums are 2 exams and 3 scores.
  EXPECT_EQ(pages::class_counts(db(), cid, term1), (pages::ClassCounts{3, 1, 1, 1}));
  EXPECT_EQ(pages::class_counts(db(), cid, term2), (pages::ClassCounts{3, 1, 1, 2}));
  EXPECT_EQ(pages::class_counts(db(), cid, std::nullopt), (pages::ClassCounts{3, 1, 2, 3}));
  // Scores follow the student's class, not the class-exam link.
  db().ex("DELETE FROM class_exams WHERE exam_id = ?", {fin});
  // Without its link the final exam no longer counts as an exam of the class, yet its two scores
  // still do.
  EXPECT_EQ(pages::class_counts(db(), cid, term2), (pages::ClassCounts{3, 1, 0, 2}));

  app.set_class(cid);
  show();
  std::vector<std::string> c = card();
  for (const char* t : {"3 人", "1 / 3 人", "1 个", "1 场", "1 条"}) EXPECT_TRUE(has(c, t)) << t;

  // With no term at all every batch counts.
  db().ex("DELETE FROM terms");
  ASSERT_EQ(db().current_term_id(), std::nullopt);
  page->refresh();
  tk::update();
  c = card();
  // One batch and not two, because the link of the final exam was deleted above; the three scores
  // of both terms are all counted.
  EXPECT_TRUE(has(c, "1 场"));
  EXPECT_TRUE(has(c, "3 条"));
}

// After a switch the table must keep the row the user was on. Falling back to the first row, as a
// term change does, would put another class on the card.
TEST_F(ClassesPageTest, SwitchingKeepsTheCardOnTheClassAndGotoHandsOver) {
  int64_t a = db().create_class("一班");
  int64_t b = db().create_class("二班");
  app.set_class(a);
  show();
  select_row(1);
  ASSERT_TRUE(has(card(), "切换为当前班级"));
  // Invoking the button runs its command as a click would, so the link between button and action
  // is tested along with the action.
  tk::call(find_button(page->detail_body(), "切换为当前班级"), "invoke");
  tk::update();
  EXPECT_EQ(app.class_id(), b);
  EXPECT_EQ(page->_selected_id(), b);
  EXPECT_TRUE(has(card(), "二班"));
  EXPECT_TRUE(has(card(), "✓ 当前正在使用该班级"));
  EXPECT_EQ(toasts().back().text, "已切换当前班级");

  // The first row is not the current class at this point, so the button has to switch the class as
  // well as open the scores page.
  select_row(0);
  tk::call(find_button(page->detail_body(), "录入该班成绩"), "invoke");
  EXPECT_EQ(app.class_id(), a);
  EXPECT_EQ(app.shown.back(), "scores");
  // The class to hand over is the argument, not the selection: the first row is still the one
  // selected last, and the second class becomes current.
  page->_goto(b, "analysis");
  EXPECT_EQ(app.class_id(), b);
  EXPECT_EQ(app.shown.back(), "analysis");
}

// The submit functions return the message for the form, or nullopt on success. A refused name
// leaves the form to show the error and raises no toast.
TEST_F(ClassesPageTest, CreatingAndEditingCheckTheName) {
  int64_t a = db().create_class("Class A");
  show();

  // Names are trimmed before they are checked: three spaces count as empty, and "Class A "
  // collides with "Class A".
  const struct {
    const char* name;
    std::optional<std::string> error;
  } cases[] = {
      {"   ", "班级名称不能为空"},
      {"Class A", "该班级名称已存在"},
      {"Class A ", "该班级名称已存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page->_submit_create({{"name", c.name}, {"grade", ""}, {"head_teacher", ""}, {"note", ""}}), c.error);
  }
  EXPECT_TRUE(toasts().empty());
  // Accepted although "Class A" exists, since names are compared with regard to case. It is stored
  // without its outer spaces.
  EXPECT_EQ(page->_submit_create({{"name", " class a "}, {"grade", "高一"}, {"head_teacher", "王老师"}, {"note", ""}}),
            std::nullopt);
  tk::update();
  std::vector<Row> classes = db().list_classes();
  ASSERT_EQ(classes.size(), 2u);
  int64_t b = classes[1].id();
  EXPECT_EQ(classes[1].text("name"), "class a");
  EXPECT_EQ(app.class_id(), b);     // the new class is current
  EXPECT_EQ(page->_selected_id(), a);  // while the table selects its first row
  EXPECT_EQ(toasts().back().text, "班级「class a」创建成功");

  // An edit may not take the name of another class, but the call after it keeps the class's own
  // name, which must not count as a duplicate.
  EXPECT_EQ(page->_submit_edit(b, {{"name", "Class A"}, {"grade", ""}, {"head_teacher", ""}, {"note", ""}}),
            "该班级名称已存在");
  EXPECT_EQ(page->_submit_edit(b, {{"name", "class a"}, {"grade", "高二"}, {"head_teacher", ""}, {"note", "n"}}),
            std::nullopt);
  EXPECT_EQ(db().get_class(b)->text("grade"), "高二");
  EXPECT_EQ(toasts().back().text, "班级信息已更新");

  // The edit dialog of the double-clicked row starts with the stored values.
  app.set_class(a);
  tk::update();
  select_row(1);
  std::string title, name;
  // The driver has to be set up before the dialog opens: the call that opens it comes back only
  // after the dialog is closed.
  on_dialog(page->path(), [&](const std::string& dlg) {
    title = tk::call("wm", "title", dlg);
    walk(dlg, [&](const std::string& c) {
      // The first entry met on the walk is the name field; the later ones must not overwrite it.
      if (name.empty() && tk::call("winfo", "class", c) == "TEntry") name = tk::call(c, "get");
    });
    tk::call(find_button(dlg, "取消"), "invoke");
  });
  // With no script given, bind returns the one that is bound, and catch evaluates it. No pointer
  // position is needed, and the row edited is the selected one.
  tk::call("catch", tk::call("bind", page->table->tree(), "<Double-1>"));
  EXPECT_EQ(title, "编辑班级");
  EXPECT_EQ(name, "class a");
  EXPECT_EQ(app.class_id(), a);  // cancelled: nothing changed

  // Names reach Tk as words of their own, never as script.
  EXPECT_EQ(page->_submit_create({{"name", "[exec rm] {"}, {"grade", "$x"}, {"head_teacher", ""}, {"note", ""}}),
            std::nullopt);
  tk::update();
  // Sixteen characters cover the name (11), the bar, "$x", the bar and the dash of the missing
  // teacher.
  EXPECT_EQ(shown_rows().back().substr(0, 16), "[exec rm] {|$x|-");
  select_row(2);
  EXPECT_TRUE(has(card(), "[exec rm] {"));
  // Deleting straight in the database tells the app nothing, so it is refreshed by hand. Two
  // classes remain, which makes three after the dialog below.
  db().delete_class(db().list_classes().back().id());
  app.refresh_classes(std::nullopt);

  // Through the create dialog: its button says "创建班级".
  on_dialog(page->path(), [&](const std::string& dlg) {
    title = tk::call("wm", "title", dlg);
    std::string entry;
    walk(dlg, [&](const std::string& c) {
      if (entry.empty() && tk::call("winfo", "class", c) == "TEntry") entry = c;
    });
    tk::call(entry, "insert", 0, "三班");
    tk::call(find_button(dlg, "创建班级"), "invoke");
  });
  page->_create();
  EXPECT_EQ(title, "新建班级");
  EXPECT_EQ(db().list_classes().size(), 3u);
}

TEST_F(ClassesPageTest, DeletingAsksWithTheCountsAndMovesTheCurrentClass) {
  int64_t a = db().create_class("一班");
  int64_t b = db().create_class("二班");
  db().add_student(a, "张三");
  db().add_student(a, "李四");
  db().add_subject(a, "语文");
  db().add_exam(a, "期中");
  // The second exam lies in another term, yet the question says 2: it counts what would be lost in
  // all terms, unlike the card.
  db().add_exam(a, "期末", "", "", "", db().add_term("下学期"));
  app.set_class(a);
  show();

  std::string message;
  // The answer is arranged before the call, because the box holds up the action until it is
  // answered.
  answer_box(&message, "no");
  page->_delete();
  EXPECT_EQ(message,
            "确定删除班级「一班」吗？\n\n该班现有 2 名学生、1 个科目、2 场考试，相关成绩将一并删除，且无法恢复。");
  EXPECT_EQ(db().list_classes().size(), 2u);
  EXPECT_TRUE(toasts().empty());

  // The Delete key on the focused table; the current class moves to the first remaining.
  tk::call("focus", "-force", page->table->tree());
  tk::update();
  answer_box(&message, "yes");
  tk::call("event", "generate", page->table->tree(), "<Delete>");
  tk::update();
  EXPECT_EQ(shown_rows().size(), 1u);
  EXPECT_EQ(app.class_id(), b);
  // Both students belonged to the deleted class and went with it.
  EXPECT_EQ(db().q1("SELECT COUNT(*) AS c FROM students")->at("c").as_int(), 0);
  EXPECT_EQ(toasts().back().text, "班级已删除");
  EXPECT_EQ(toasts().back().color, C.PRIMARY);

  // The last class goes too; with none left there is no current class, and the card returns to its
  // empty state.
  answer_box(nullptr, "yes");
  page->_delete();
  tk::update();
  EXPECT_EQ(app.class_id(), std::nullopt);
  EXPECT_TRUE(has(card(), "未选择班级"));
}

// A small PNG written by Tk.
void write_png(const std::filesystem::path& path, int w, int h) {
  // The image lives in the interpreter under the name Tk returns, until it is deleted by that
  // name; leaving the function would not free it.
  std::string img = tk::call("image", "create", "photo", "-width", w, "-height", h);
  tk::call(img, "put", "#2563EB", "-to", 0, 0, w, h);
  tk::call(img, "write", path.string(), "-format", "png");
  tk::call("image", "delete", img);
}

// A 张三 exists in both classes, so the test also proves that names are matched within the selected
// class only.
TEST_F(ClassesPageTest, PhotosAreImportedForTheSelectedClass) {
  int64_t a = db().create_class("一班");
  int64_t b = db().create_class("二班");
  db().add_student(a, "张三");
  int64_t s1 = db().add_student(b, "张三", "2024001");
  int64_t s2 = db().add_student(b, "李四");
  db().add_student(b, "王五");
  std::filesystem::path folder = dir_.path() / "寸照";
  std::filesystem::create_directories(folder / "子文件夹");
  write_png(folder / "2024001.png", 60, 80);
  // Matches 李四 in spite of the size suffix and the upper-case extension.
  write_png(folder / "李四_1寸.PNG", 30, 40);
  // Subfolders are not searched: this picture is not among the 5 found, and 王五 stays without a
  // photo.
  write_png(folder / "子文件夹" / "王五.png", 30, 40);
  // The extension makes it count as a picture found; its content then makes it fail as unreadable.
  // The text file below is not counted at all.
  std::ofstream(folder / "王五.jpg") << "not a picture";
  write_png(folder / "张三.png", 30, 40);  // 张三 takes 2024001.png
  write_png(folder / "赵六.png", 30, 40);
  std::ofstream(folder / "说明.txt") << "x";
  app.set_class(a);
  show();
  select_row(1);  // not the current class

  // No folder chosen: nothing happens.
  page->choose_directory = [](auto&&...) { return std::string(); };
  page->_import_photos();
  EXPECT_TRUE(toasts().empty());

  std::string asked;
  page->choose_directory = [&](const std::string& parent, std::string_view title) {
    EXPECT_EQ(parent, page->path());
    asked = title;
    return folder.string();
  };
  std::string message, busy_under_box;
  answer_box(&message, "ok");
  // The summary comes once the work is over: the window is no longer busy.
  velkor::testing::when_ready([] { return tk::exists(".__tk__messagebox"); },
                              [&] { busy_under_box = tk::call("tk", "busy", "status", "."); });
  page->_import_photos();
  tk::update();
  EXPECT_EQ(busy_under_box, "0");
  EXPECT_EQ(asked, "选择学生寸照文件夹");
  EXPECT_EQ(message,
            "共发现 5 张图片，成功导入 2 张。\n\n未匹配到学生：赵六.png\n\n同一学生已导入其他图片：张三.png（已用 2024001.png）"
            "\n\n图片读取失败：王五.jpg\n"
            "原因：不是能导入的图片，或文件已损坏。\n\n"
            "提示：文件名需为「姓名」或「学号」，例如 张三.jpg、2024001.jpg。");
  // A photo is stored under the student's id, whatever the picked file was called.
  EXPECT_EQ(db().get_student(s1)->text("photo"), std::to_string(s1) + ".png");
  EXPECT_EQ(db().get_student(s2)->text("photo"), std::to_string(s2) + ".png");
  EXPECT_EQ(db().photo_count(a), 0);
  EXPECT_EQ(app.class_id(), a);
  // The card shows the class whose photos came in.
  EXPECT_EQ(page->_selected_id(), b);
  EXPECT_TRUE(has(card(), "2 / 3 人"));
  EXPECT_EQ(toasts().back().text, "已导入 2 张学生寸照");

  // A folder without pictures: a warning, no box.
  std::filesystem::path none = dir_.path() / "空";
  std::filesystem::create_directories(none);
  std::ofstream(none / "a.pdf") << "x";
  page->choose_directory = [&](auto&&...) { return none.string(); };
  page->_import_photos();
  EXPECT_EQ(toasts().back().text, "该文件夹里没有可识别的图片");
  EXPECT_EQ(toasts().back().color, C.WARNING);

  // Nothing imported: the box, but no toast.
  std::filesystem::path strangers = dir_.path() / "陌生";
  std::filesystem::create_directories(strangers);
  write_png(strangers / "路人.png", 10, 10);
  page->choose_directory = [&](auto&&...) { return strangers.string(); };
  // A warning from the step before may still be up, so the test compares marks instead of
  // expecting no toast.
  std::string before = toast_mark();
  answer_box(&message, "ok");
  page->_import_photos();
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message and leaves the hint out.
  EXPECT_EQ(message.rfind("共发现 1 张图片，成功导入 0 张。\n\n未匹配到学生：路人.png", 0), 0u);
  EXPECT_EQ(toast_mark(), before);

  // A class without students is refused before any folder is asked for.
  int64_t c = db().create_class("三班");
  // The class was added behind the page's back; without a refresh there would be no third row to
  // select.
  page->refresh();
  tk::update();
  select_row(2);
  ASSERT_EQ(page->_selected_id(), c);
  page->choose_directory = [](auto&&...) -> std::string {
    ADD_FAILURE() << "no folder is asked for";
    return "";
  };
  page->_import_photos();
  EXPECT_EQ(toasts().back().text, "该班还没有学生，请先导入学生名单");
}

// Another program holds a write transaction: the dialog shows the busy look
// while the write waits, then says that the class was not created.
TEST_F(ClassesPageTest, AFailedCreateShowsWhyAndKeepsTheFormAsTyped) {
  show();
  show_handler_errors();
  // An IMMEDIATE transaction takes SQLite's write lock at once. It is held until the end of the
  // test, so the create cannot succeed on a later try.
  velkor::testing::FileLock other(db().path(), "IMMEDIATE");
  // The checks sit in the callback, which would be skipped without a word if the dialog never
  // opened; this flag catches that.
  bool seen = false;
  std::string busy_while_waiting, cursor;
  on_dialog(page->path(), [&](const std::string& win) {
    seen = true;
    std::vector<std::string> entries, boxes;
    walk(win, [&](const std::string& c) {
      std::string cls = tk::call("winfo", "class", c);
      if (cls == "TEntry") entries.push_back(c);
      if (cls == "Text") boxes.push_back(c);
    });
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_EQ(boxes.size(), 1u);
    tk::call(entries[0], "insert", 0, "高一3班");
    tk::call(boxes[0], "insert", "1.0", "理科");
    // Run by the first idle moment, which only the wait gives before the
    // action ends.
    tk::after_idle(".", [&, win] {
      busy_while_waiting = tk::call("tk", "busy", "status", win);
      // Asked only while the window is busy, since Tk raises an error for the options of a window
      // that is not.
      if (busy_while_waiting == "1") cursor = tk::call("tk", "busy", "cget", win, "-cursor");
    });
    // Returns when the action has ended, so the idle callback must have run during the wait for
    // its result to be there on the next line.
    tk::call(find_button(win, "创建班级"), "invoke");
    EXPECT_EQ(busy_while_waiting, "1");
    EXPECT_EQ(cursor, "watch");
    EXPECT_EQ(last_toast(),
              (velkor::testing::Toast{"班级没有创建：另一个程序正在使用数据文件，请关闭该程序后重试", "error"}));
    tk::update();
    EXPECT_EQ(tk::call("tk", "busy", "status", win), "0");
    EXPECT_TRUE(tk::exists(win));
    EXPECT_EQ(tk::call(entries[0], "get"), "高一3班");
    // A Tk text widget always ends in a newline of its own; "end-1c" leaves it out.
    EXPECT_EQ(tk::call(boxes[0], "get", "1.0", "end-1c"), "理科");
    tk::call(find_button(win, "取消"), "invoke");
  });
  tk::call(find_button(page->path(), "＋ 新建班级"), "invoke");
  EXPECT_TRUE(seen);
  EXPECT_EQ(toast_count(), 1u);
}

TEST_F(ClassesPageTest, APhotoImportStoppedByTheDatabaseCountsWhatCameIn) {
  int64_t cid = db().create_class("一班");
  int64_t first = db().add_student(cid, "张三", "2024001");
  int64_t second = db().add_student(cid, "李四", "2024002");
  db().add_student(cid, "王五", "2024003");
  std::filesystem::path folder = dir_.path() / "寸照";
  std::filesystem::create_directories(folder);
  for (const char* no : {"2024001", "2024002", "2024003"}) write_png(folder / (std::string(no) + ".png"), 30, 40);
  std::filesystem::path photos = data_dir().path() / "photos";
  // Starts from an absent folder, so that the listing at the end holds only what this import
  // wrote.
  std::filesystem::remove_all(photos);
  app.set_class(cid);
  show();
  show_handler_errors();
  // The trigger refuses the photo of the second student only: the first is stored, the second
  // fails and stops the import, and the third is left without a photo. Being temporary, it exists
  // only on this connection.
  db().q("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF photo ON students WHEN NEW.id = " + std::to_string(second) +
         " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  page->choose_directory = [&](auto&&...) { return folder.string(); };
  tk::call(find_button(page->path(), "批量导入学生寸照"), "invoke");
  tk::update();
  EXPECT_EQ(last_toast(), (velkor::testing::Toast{"导入中断，已导入 1 张学生寸照，其余没有导入：数据库出错：refused", "error"}));
  // The photo whose record failed is not left behind; the card counts the one that came in.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(photos)) files.push_back(e.path().filename().string());
  // A single file shows both that the second picture was removed again and that the third was not
  // stored.
  EXPECT_EQ(files, std::vector<std::string>{std::to_string(first) + ".png"});
  EXPECT_EQ(db().photo_count(cid), 1);
  EXPECT_TRUE(has(card(), "1 / 3 人"));
  // With nothing imported the message has a wording of its own instead of reporting 0 photos.
  EXPECT_EQ(pages::photo_import_stopped_text(0, "原因"), "导入失败，没有导入学生寸照：原因");
  std::filesystem::remove_all(photos);
}

}  // namespace
