// The terms page: date rules, the term form check, the page's layout and
// its four actions.
#include "velkor/ui/pages/terms.hpp"

#include <gtest/gtest.h>

#include "tests/support/page_app.hpp"
#include "tests/support/typed_dates.hpp"
#include "velkor/core/text.hpp"

namespace tk = velkor::tk;
using velkor::Database;
using velkor::Row;
using velkor::Value;
using velkor::pages::TermsPage;
using velkor::testing::Toast;
using velkor::widgets::TextMap;
using Dialog = velkor::widgets::FormDialog;

namespace {

// Builds a bare term row. The dates are Values so that null and empty text can both be tried; the
// two must read the same.
Row term(Value start, Value end) { return Row{{"id", 1}, {"name", "学期"}, {"start_date", start}, {"end_date", end}}; }

// Two dates are joined by 至, and a single one stands alone whichever end it is. With neither, the
// span says 未填写 while the summary line uses a longer phrase. Unpadded dates such as 2026-9-1 are
// shown unchanged, so any padding must happen before storing.
TEST(TermDates, SpanShowsTheDatesAsStored) {
  const struct {
    Value start, end;
    const char* span;
    const char* summary_dates;
  } cases[] = {
      {"2026-09-01", "2027-01-20", "2026-09-01 至 2027-01-20", "2026-09-01 至 2027-01-20"},
      {"2026-9-1", "", "2026-9-1", "2026-9-1"},
      {Value(), "2027-1-20", "2027-1-20", "2027-1-20"},
      {"", "", "未填写", "未填写起止日期"},
      {Value(), Value(), "未填写", "未填写起止日期"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    EXPECT_EQ(TermsPage::span(term(c.start, c.end)), c.span);
    EXPECT_EQ(velkor::pages::term_summary_line(term(c.start, c.end), 3, 120),
              std::string(c.summary_dates) + " · 3 场考试 · 120 条成绩");
  }
  EXPECT_EQ(velkor::pages::term_summary_line(term("", ""), 0, 0), "未填写起止日期 · 0 场考试 · 0 条成绩");
}

TEST(TermDates, TodayIsADateOfTheFormsShape) {
  EXPECT_EQ(velkor::pages::today_text().size(), 10u);
  // Normalizing must leave today's text as it is, so a form filled with it stores exactly what it
  // displayed.
  EXPECT_EQ(velkor::text::normalize_date(velkor::pages::today_text()), velkor::pages::today_text());
}

// A new database already has one current term, which SetUp renames and dates, so the expected
// texts are fixed. Tests that need more terms add them before show().
class TermsTest : public velkor::testing::PageTest {
 protected:
  void SetUp() override {
    first = *db().current_term_id();
    db().update_term(first, "2025-2026学年第一学期", "2025-09-01", "2026-01-20");
    page = make<TermsPage>("terms");
  }
  void show() {
    app.show_page("terms");
    tk::update();
  }
  // The state column of the table, by term name.
  std::vector<std::string> column(size_t i) {
    // The tests pass 5 for the state column. Using at() makes a row with too few cells throw
    // instead of reading past its end.
    std::vector<std::string> out;
    for (const auto& r : cells(page->table())) out.push_back(r.at(i));
    return out;
  }
  // The make_current field is left out, as only the form for a new term has it; tests that add a
  // term set it themselves.
  static TextMap form(std::string name, std::string start = "", std::string end = "") {
    return {{"name", std::move(name)}, {"start_date", std::move(start)}, {"end_date", std::move(end)}};
  }
  int64_t count_terms() { return static_cast<int64_t>(db().list_terms().size()); }

  int64_t first = 0;
  TermsPage* page = nullptr;
};

// The checks run in this order: blank name, duplicate name, shape of the start date, shape of the
// end date, then start against end. The first failure is the one reported, so a blank name hides a
// bad date.
TEST_F(TermsTest, TheFormIsCheckedInOrder) {
  int64_t second = db().add_term("2025-2026学年第二学期");
  const struct {
    TextMap values;
    // The id of the term being edited, or nullopt for a new one. It exempts that term from the
    // duplicate check: the same name passes for the second term and fails for the first.
    std::optional<int64_t> term_id;
    std::optional<std::string> error;
  } cases[] = {
      {form(" \u3000 ", "bad"), std::nullopt, "学期名称不能为空"},
      {form(" 2025-2026学年第二学期 ", "2026/09/01"), std::nullopt, "已存在同名学期"},
      {form("2025-2026学年第二学期"), second, std::nullopt},
      {form("2025-2026学年第二学期"), first, "已存在同名学期"},
      {form("新学期", "2026/09/01", "26-9-1"), std::nullopt, "开始日期格式应为 YYYY-MM-DD，例如 2026-09-01"},
      {form("新学期", "", "2026-9-1日"), std::nullopt, "结束日期格式应为 YYYY-MM-DD，例如 2026-09-01"},
      {form("新学期", "2026-10-1", "2026-9-30"), std::nullopt, "开始日期不能晚于结束日期"},
      {form("新学期", "2026-9-1", "2026-09-01"), std::nullopt, std::nullopt},
      {form("新学期", "2026-13-45", ""), std::nullopt, std::nullopt},
      {form("新学期", "", "2020-1-1"), std::nullopt, std::nullopt},
      {form("新学期", "２０２６-１０-０１", "2026-9-30"), std::nullopt, "开始日期不能晚于结束日期"},
      {form("Term"), std::nullopt, std::nullopt},
  };
  // With "term" stored, the name "Term" must still pass, because names are compared with regard to
  // case.
  db().add_term("term");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.at("name") + " " + c.values.at("start_date") + " " + c.values.at("end_date"));
    // Dates are compared as dates and not as typed: 2026-10-1 is later than 2026-9-30, though
    // plain text order would say the opposite. Only the shape is checked, so 2026-13-45 passes.
    EXPECT_EQ(page->validate(c.values, c.term_id), c.error);
  }
}

TEST_F(TermsTest, BothFormsStoreTheDatesAsYearMonthDay) {
  const auto& dates = velkor::testing::TYPED_DATES;
  for (size_t i = 0; i < std::size(dates); ++i) {
    SCOPED_TRACE(dates[i].typed);
    // The same date at both ends is valid, since the start only must not be later than the end.
    // The index in the name keeps the duplicate check out of the way.
    TextMap values = form("学期" + std::to_string(i), dates[i].typed, dates[i].typed);
    values.set("make_current", "否");
    EXPECT_EQ(page->submit_add(values), std::nullopt);
    std::optional<Row> made = db().term_by_name("学期" + std::to_string(i));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->text("start_date"), dates[i].stored);
    EXPECT_EQ(made->text("end_date"), dates[i].stored);
    // Editing has to store padded dates as adding does: the full-width "２０２７-１-２０" becomes
    // 2027-01-20.
    EXPECT_EQ(page->submit_edit(*db().get_term(first), form("本学期", dates[i].typed, "２０２７-１-２０")), std::nullopt);
    EXPECT_EQ(db().get_term(first)->text("start_date"), dates[i].stored);
    EXPECT_EQ(db().get_term(first)->text("end_date"), "2027-01-20");
  }
}

TEST_F(TermsTest, ThePageShowsTheCurrentTermAndEveryTerm) {
  int64_t second = db().add_term("2025-2026学年第二学期", "2026-2-1");
  int64_t cls = db().create_class("一班");
  int64_t student = db().add_student(cls, "张三");
  int64_t other = db().add_student(cls, "李四");
  int64_t subject = db().create_subject("语文");
  int64_t exam = db().create_exam("期中", "", "", first);
  db().create_exam("期末", "", "", first);
  db().set_score(exam, student, subject, 88);
  // The absence must not count as a score, so the first term shows 2 exams but 1 score.
  db().set_absent(exam, other, subject);
  show();

  EXPECT_TRUE(shows(page->wrap(), "当前学期"));
  EXPECT_TRUE(shows(page->wrap(), "2025-2026学年第一学期"));
  EXPECT_TRUE(shows(page->wrap(), "2025-09-01 至 2026-01-20 · 2 场考试 · 1 条成绩"));
  for (const char* b : {"＋ 新建学期", "设为当前", "编辑", "删除"}) EXPECT_NE(find_button(page->wrap(), b), "") << b;
  EXPECT_TRUE(shows(page->wrap(), "学期列表"));
  EXPECT_TRUE(shows(page->wrap(), "·\u00a0删除学期前需先删除或把该学期的考试批次移动到其他学期。"));

  ASSERT_NE(page->table(), nullptr);
  // The second term was added with 2026-2-1 and appears as 2026-02-01. As the span shows dates as
  // stored, the padding took place in add_term.
  EXPECT_EQ(cells(page->table()),
            (std::vector<std::vector<std::string>>{
                {"1", "2025-2026学年第一学期", "2025-09-01 至 2026-01-20", "2", "1", "当前学期"},
                {"2", "2025-2026学年第二学期", "2026-02-01", "0", "0", "可切换"}}));
  EXPECT_EQ(page->table()->rows()[1].iid, Value(second));
  EXPECT_EQ(tk::call(page->table()->tree(), "cget", "-height"), "4");
  EXPECT_EQ(tk::call(page->table()->tree(), "heading", "name", "-command"), "");
  EXPECT_EQ(tk::call(page->table()->tree(), "selection"), "");
  EXPECT_FALSE(shows(page->wrap(), "还没有学期"));
}

TEST_F(TermsTest, TheTableGrowsFromFourToNineRows) {
  // Six terms give a height of 6, while twelve are capped at 9. The loop tops up the terms of the
  // previous round, and the running count keeps the names distinct.
  for (int n : {6, 12}) {
    while (count_terms() < n) db().add_term("学期" + std::to_string(count_terms()));
    show();
    EXPECT_EQ(tk::call(page->table()->tree(), "cget", "-height"), std::to_string(std::min(n, 9)));
  }
}

TEST_F(TermsTest, WithoutAMarkTheNewestTermIsCurrent) {
  db().add_term("乙学期");
  db().add_term("甲学期");
  // The marks are cleared directly in the database to reach a state with no current term. The page
  // then has to treat the term added last as current.
  db().ex("UPDATE terms SET is_current=0");
  show();
  EXPECT_EQ(column(5), (std::vector<std::string>{"可切换", "可切换", "当前学期"}));
  EXPECT_TRUE(shows(page->wrap(), "甲学期"));
  EXPECT_TRUE(shows(page->wrap(), "未填写起止日期 · 0 场考试 · 0 条成绩"));
}

TEST_F(TermsTest, WithoutTermsTheEmptyStateOffersANewTerm) {
  // The terms are deleted by SQL because the page's own delete action refuses to remove the last
  // one.
  db().ex("DELETE FROM terms");
  show();
  EXPECT_TRUE(shows(page->wrap(), "未设置学期"));
  EXPECT_FALSE(shows(page->wrap(), "未填写起止日期 · 0 场考试 · 0 条成绩"));
  EXPECT_TRUE(cells(page->table()).empty());
  EXPECT_EQ(tk::call(page->table()->tree(), "cget", "-height"), "4");
  EXPECT_TRUE(shows(page->wrap(), "还没有学期"));
  std::string button = find_button(page->wrap(), "新建学期");
  ASSERT_NE(button, "");
  with_dialog(page, [](Dialog& d) {
    EXPECT_EQ(tk::call("wm", "title", d.path()), "新建学期");
    d.cancel();
  });
  tk::call(button, "invoke");
  EXPECT_TRUE(dialog_seen);
  EXPECT_EQ(count_terms(), 0);
}

TEST_F(TermsTest, ActionsWithoutASelectionWarnAndChangeNothing) {
  EXPECT_EQ(page->selected(), std::nullopt);  // before the first showing
  EXPECT_EQ(toast_count(), 0u);
  db().add_term("乙学期");
  show();
  // Each action warns with a toast of its own (it replaces the one before).
  std::string shown = velkor::testing::toast_mark();
  // The text is the same for each action, so only a changed mark proves that a new toast appeared.
  // The new mark is kept for the next comparison.
  auto warned = [&](const std::string& what) {
    EXPECT_EQ(last_toast(), (Toast{"请先选择一个学期", "warn"})) << what;
    EXPECT_NE(velkor::testing::toast_mark(), shown) << what;
    shown = velkor::testing::toast_mark();
  };
  for (const char* button : {"编辑", "设为当前", "删除"}) {
    tk::call(find_button(page->wrap(), button), "invoke");
    warned(button);
  }
  press_delete(page->table());
  warned("Delete");
  // Four warnings leave one toast, as each replaces the one before it.
  EXPECT_EQ(toast_count(), 1u);
  EXPECT_EQ(count_terms(), 2);
  EXPECT_EQ(db().current_term_id(), first);
  EXPECT_EQ(app.term_changes, 0);
}

TEST_F(TermsTest, CreatingATermThroughTheForm) {
  show();
  std::string proposed = Database::default_term_name();
  // This only registers the callback; the form opens at page->add() below, after the rename that
  // makes the proposed name a duplicate.
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(input_text(d, "name"), proposed);
    EXPECT_EQ(input_text(d, "make_current"), "是");
    EXPECT_NE(find_button(d.path(), "创建"), "");
    d.submit();  // the proposed name is taken by the term the store made
    EXPECT_EQ(error_text(d), "已存在同名学期");
    type_into(d, "name", " 秋季学期 ");
    type_into(d, "start_date", "2026-9-1");
    type_into(d, "make_current", "否");
    d.submit();
  });
  // The existing term takes the proposed name just before the form opens, so submitting the form
  // unchanged must fail.
  db().update_term(first, proposed, "", "");
  page->add();
  EXPECT_TRUE(dialog_seen);
  std::optional<Row> made = db().term_by_name("秋季学期");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->text("start_date"), "2026-09-01");
  EXPECT_EQ(db().current_term_id(), first);
  // A term that is not made current changes nothing for the other pages, so no term change is
  // reported, but the list in the header still has to be reloaded.
  EXPECT_EQ(app.term_changes, 0);
  EXPECT_EQ(app.term_list_reloads, 1);  // the header lists the new term
  EXPECT_EQ(last_toast(), (Toast{"已新建学期「秋季学期」", "success"}));
  EXPECT_EQ(cells(page->table()).size(), 2u);

  // Made current: the main window is told and rebuilds the visible page.
  EXPECT_EQ(page->submit_add({{"name", "第三学期"}, {"start_date", ""}, {"end_date", ""}, {"make_current", "是"}}),
            std::nullopt);
  int64_t third = db().term_by_name("第三学期")->id();
  EXPECT_EQ(db().current_term_id(), third);
  // The count goes from 0 to exactly 1: one submission reports one change.
  EXPECT_EQ(app.term_changes, 1);
  EXPECT_EQ(column(5), (std::vector<std::string>{"可切换", "可切换", "当前学期"}));
  EXPECT_EQ(last_toast(), (Toast{"已新建学期「第三学期」", "success"}));
}

TEST_F(TermsTest, EditingTheDoubleClickedTerm) {
  int64_t second = db().add_term("乙学期", "2026-2-1", "2026-7-1");
  show();
  with_dialog(page, [&](Dialog& d) {
    EXPECT_EQ(tk::call("wm", "title", d.path()), "编辑学期 · 乙学期");
    EXPECT_EQ(input_text(d, "name"), "乙学期");
    EXPECT_EQ(input_text(d, "start_date"), "2026-02-01");
    EXPECT_EQ(input_text(d, "end_date"), "2026-07-01");
    type_into(d, "start_date", "2026-8-1");
    d.submit();
    // Here the start 2026-8-1 lies after the stored end 2026-07-01. The refusal leaves the form
    // open, and the corrected values are submitted from it.
    EXPECT_EQ(error_text(d), "开始日期不能晚于结束日期");
    type_into(d, "start_date", "2026-02-01");
    type_into(d, "name", " 乙学期 ");  // its own name passes
    d.submit();
  });
  double_click(page->table(), second);
  EXPECT_TRUE(dialog_seen);
  EXPECT_EQ(db().get_term(second)->text("start_date"), "2026-02-01");
  EXPECT_EQ(last_toast(), (Toast{"学期信息已更新", "success"}));
  EXPECT_EQ(app.term_changes, 0);
  EXPECT_EQ(page->selected(), std::nullopt);  // the rebuilt table has no selection
}

TEST_F(TermsTest, SwitchingTheCurrentTerm) {
  int64_t second = db().add_term("乙学期");
  show();
  select_iid(page->table(), first);
  page->activate();
  // Choosing the term that is already current only informs; reporting a change would rebuild the
  // visible page for nothing.
  EXPECT_EQ(last_toast(), (Toast{"该学期已经是当前学期", "info"}));
  EXPECT_EQ(app.term_changes, 0);

  select_iid(page->table(), second);
  page->activate();
  EXPECT_EQ(db().current_term_id(), second);
  EXPECT_EQ(app.term_changes, 1);
  EXPECT_EQ(last_toast(), (Toast{"已切换到「乙学期」", "success"}));
  EXPECT_EQ(column(5), (std::vector<std::string>{"可切换", "当前学期"}));

  // A switch made in the header rebuilds the visible page too.
  db().set_current_term(first);
  // The page is not shown again here, so the new states can only come from the rebuild that this
  // call triggers.
  app.on_term_changed();
  EXPECT_EQ(column(5), (std::vector<std::string>{"当前学期", "可切换"}));
}

TEST_F(TermsTest, DeletingTerms) {
  int64_t second = db().add_term("乙学期");
  db().create_exam("期中", "", "", second);
  db().create_exam("期末", "", "", second);
  show();

  // A term with exam batches is held back before any question.
  select_iid(page->table(), second);
  page->remove();
  // No answer is armed for this call, because the check on exams has to end the action before a
  // question opens.
  EXPECT_EQ(last_toast(), (Toast{"「乙学期」下还有 2 场考试，请先移动到其他学期或删除后再删学期", "warn"}));

  // No keeps it; yes on the current term makes the first remaining current.
  db().ex("DELETE FROM exams");
  show();
  // The first term is also the current one, so its deletion has to hand the mark to a remaining
  // term and report one change.
  select_iid(page->table(), first);
  answer_next(false);
  press_delete(page->table());
  EXPECT_EQ(question, "确定删除学期「2025-2026学年第一学期」吗？");
  EXPECT_EQ(count_terms(), 2);
  select_iid(page->table(), first);
  answer_next(true);
  page->remove();
  EXPECT_EQ(count_terms(), 1);
  EXPECT_EQ(db().current_term_id(), second);
  EXPECT_EQ(app.term_changes, 1);
  EXPECT_EQ(last_toast(), (Toast{"学期已删除", "success"}));
  EXPECT_EQ(column(5), (std::vector<std::string>{"当前学期"}));

  // The last term stays, with the store's own message.
  select_iid(page->table(), second);
  // The question is still asked and answered with yes; the refusal comes afterwards from the
  // store. The page must show it as an error toast, keep the term and report no further change.
  answer_next(true);
  page->remove();
  EXPECT_EQ(count_terms(), 1);
  EXPECT_EQ(last_toast(), (Toast{"至少保留一个学期，可先新建学期再删除", "error"}));
  EXPECT_EQ(app.term_changes, 1);
}

}  // namespace
