// The score entry page: the actions on the grid (the absence button, clear,
// paste, the ranking hand-over) and the student search.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/page_app.hpp"
#include "tests/support/scores_page_fixture.hpp"
#include "velkor/core/config.hpp"
#include "velkor/ui/page_base.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
using velkor::Page;
using velkor::config::C;
using velkor::test_hooks::ScoresLayout;
using velkor::testing::ScoresPageTest;
using velkor::testing::Toast;
using velkor::testing::toast_mark;

namespace {

// A page standing in for the analysis page: records the hand-over.
class RankingPage : public Page {
 public:
  using Page::Page;
  void build() override {}
  void select(std::string_view mode, std::optional<int64_t> exam_id, std::optional<int64_t> subject_id) override {
    calls.push_back({std::string(mode), exam_id, subject_id});
  }
  struct Call {
    std::string mode;
    std::optional<int64_t> exam_id, subject_id;
  };
  std::vector<Call> calls;
};

TEST_F(ScoresPageTest, TheAbsenceButtonTogglesTheMark) {
  seed();
  show();
  const struct {
    const char* before;
    const char* after;
  } cases[] = {{"85", "缺考"}, {"缺考", ""}, {"缺", ""}, {" A ", ""}, {"absent", ""}, {"", "缺考"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    type(students[1], c.before);
    tk::call(row(students[1]).absent_button, "invoke");
    EXPECT_EQ(row(students[1]).var.get(), c.after);
    EXPECT_EQ(focus(), row(students[1]).entry);
    EXPECT_EQ(opt(row(students[1]).absent_button, "-bg"), *c.after ? C.WARNING_SOFT : C.CARD_ALT);
  }
  EXPECT_TRUE(db.absent_students(midterm, chinese, cls).empty());
}

TEST_F(ScoresPageTest, ClearingAsksAboutTheStoredRecordsOfThisClassOnly) {
  seed(5);
  int64_t cls2 = db.create_class("二班");
  int64_t other = db.add_student(cls2, "外班");
  db.enable_subject(cls2, chinese);
  db.enable_exam(cls2, midterm);
  db.set_score(midterm, other, chinese, 66.0);
  show();

  type(students[0], "90");
  page->_clear();
  EXPECT_EQ(last_toast(), (Toast{"该科目在此次考试中暂无成绩", "info"}));
  EXPECT_EQ(row(students[0]).var.get(), "90");

  for (int i = 0; i < 3; ++i) db.set_score(midterm, students[i], chinese, 80.0 + i);
  db.set_absent(midterm, students[3], chinese);
  db.set_absent(midterm, students[4], chinese);
  page->refresh();
  answer_next(false);
  page->_clear();
  EXPECT_EQ(db.subject_scores(midterm, chinese, cls).size(), 3u);

  answer_next(true);
  page->_clear();
  EXPECT_TRUE(db.subject_scores(midterm, chinese, cls).empty());
  EXPECT_TRUE(db.absent_students(midterm, chinese, cls).empty());
  EXPECT_EQ(db.subject_scores(midterm, chinese, cls2).size(), 1u);
  EXPECT_EQ(row(students[3]).var.get(), "");  // rebuilt from the database
  EXPECT_EQ(last_toast(), (Toast{"已清空该科目成绩", "info"}));
}

TEST_F(ScoresPageTest, APasteFillsTheEntriesInRosterOrderAndSavesNothing) {
  seed(4);
  show();
  const std::vector<int64_t> order = page->_order;  // 王五 has no number: last
  EXPECT_EQ(order.back(), students[2]);
  type(order[3], "12");
  answer_paste("95\n缺考\n1234567");
  page->_paste_scores();
  EXPECT_EQ(row(order[0]).var.get(), "95");
  EXPECT_EQ(row(order[1]).var.get(), "缺考");
  EXPECT_EQ(row(order[2]).var.get(), "1.23457e+06");
  EXPECT_EQ(row(order[3]).var.get(), "12");
  EXPECT_EQ(text_of(row(order[2]).grade), "超范围");
  EXPECT_EQ(strip()["filled"], "2 / 4");
  EXPECT_EQ(last_toast(), (Toast{"已填入 2 个分数，1 处标记为缺考，请核对后点击保存", "success"}));
  EXPECT_TRUE(db.subject_scores(midterm, chinese, cls).empty());

  std::string before = toast_mark();
  answer_paste(std::nullopt);
  page->_paste_scores();
  EXPECT_EQ(toast_mark(), before);

  // Rows copied from a table with a grade column: the grade is no absence,
  // and the empty score cell that ends the copy is one.
  answer_paste("002\t李四\t88\tB\n001\t张三\t\n");
  page->_paste_scores();
  EXPECT_EQ(row(students[1]).var.get(), "88");
  EXPECT_EQ(row(students[0]).var.get(), "缺考");
}

TEST_F(ScoresPageTest, TheRankingHandOverOpensTheAnalysisPageOnThisExamAndSubject) {
  seed();
  auto* ranking = make<RankingPage>("analysis");
  show();
  page->_goto_ranking();
  EXPECT_EQ(app.shown.back(), "analysis");
  ASSERT_EQ(ranking->calls.size(), 1u);
  EXPECT_EQ(ranking->calls[0].mode, "ranking");
  EXPECT_EQ(ranking->calls[0].exam_id, midterm);
  EXPECT_EQ(ranking->calls[0].subject_id, chinese);
}

TEST_F(ScoresPageTest, TheSearchPopupListsMatchesAndMovesTheSelection) {
  seed(12);
  show();
  page->search_var.set("学生");
  page->_on_search("g");
  ASSERT_TRUE(page->_search_popup);
  const std::string list = page->_search_popup->listbox;
  EXPECT_EQ(tk::call_int(list, "size"), 9);
  EXPECT_EQ(opt(list, "-height"), "8");
  EXPECT_EQ(tk::call(list, "get", 0), "学生4  2024004");
  EXPECT_EQ(tk::call(list, "curselection"), "0");
  EXPECT_EQ(tk::call("wm", "overrideredirect", page->_search_popup->window), "1");

  page->_on_search_up();
  EXPECT_EQ(tk::call(list, "curselection"), "8");
  page->_on_search_down();
  EXPECT_EQ(tk::call(list, "curselection"), "0");
  page->_on_search_down();
  page->_on_search("Down");  // its release changes nothing
  EXPECT_EQ(tk::call(list, "curselection"), "1");

  // Typing in the search box searches through its own binding.
  page->search_var.set("王");
  tk::call("focus", "-force", page->search_entry);
  tk::update();
  tk::call("event", "generate", page->search_entry, "<KeyRelease>", "-keysym", "w");
  tk::update();
  ASSERT_TRUE(page->_search_popup);
  EXPECT_EQ(opt(page->_search_popup->listbox, "-height"), "1");
  EXPECT_EQ(tk::call(page->_search_popup->listbox, "get", 0), "王五  -");
  EXPECT_FALSE(tk::exists(list));  // never updated in place
  page->_on_search_down();
  EXPECT_EQ(tk::call(page->_search_popup->listbox, "curselection"), "0");

  // Escape closes; Return still jumps to the best match of the last search.
  page->_hide_search_popup();
  EXPECT_FALSE(page->_search_popup);
  EXPECT_EQ(page->_on_search_down(), "break");
  EXPECT_EQ(page->_on_search_return(), "break");
  EXPECT_EQ(focus(), row(students[2]).entry);

  page->search_var.set("   ");
  page->_on_search("space");
  EXPECT_FALSE(page->_search_popup);
  EXPECT_TRUE(page->_search_results.empty());
  page->search_var.set("nobody");
  page->_on_search("y");
  EXPECT_TRUE(page->_search_results.empty());
  page->_on_search_return();  // nothing to jump to
}

TEST_F(ScoresPageTest, TheSearchPopupStaysUnderTheSearchBoxAndGoesWhenTheTeacherTurnsAway) {
  seed(12);
  make<RankingPage>("analysis");
  show();
  auto open = [&] {
    tk::call("focus", "-force", page->search_entry);
    tk::update();
    page->search_var.set("学生");
    tk::call("event", "generate", page->search_entry, "<KeyRelease>", "-keysym", "g");
    tk::update();
    return page->_search_popup.has_value();
  };
  auto under_the_box = [&] {
    const std::string& popup = page->_search_popup->window;
    const std::string& box = page->search_entry;
    return tk::winfo("rootx", popup) == tk::winfo("rootx", box) &&
           tk::winfo("rooty", popup) == tk::winfo("rooty", box) + tk::winfo("height", box) + velkor::config::px(2);
  };
  auto click = [](const std::string& w, int button = 1) {
    tk::call("event", "generate", w, "<ButtonPress-" + std::to_string(button) + ">", "-x", 2, "-y", 2);
    tk::call("event", "generate", w, "<ButtonRelease-" + std::to_string(button) + ">", "-x", 2, "-y", 2);
    tk::update();
  };
  const std::string bindings = tk::call("bind", ".");

  ASSERT_TRUE(open());
  EXPECT_TRUE(under_the_box());
  tk::call("wm", "geometry", ".", "1200x820+40+30");  // the window moves and narrows
  tk::update();
  ASSERT_TRUE(page->_search_popup);
  EXPECT_TRUE(under_the_box());

  // The focus in the list (a click on a line) keeps it; in the grid, it goes.
  tk::call("focus", "-force", page->_search_popup->listbox);
  tk::update();
  EXPECT_TRUE(page->_search_popup);
  tk::call("focus", "-force", row(students[0]).entry);
  tk::update();
  EXPECT_FALSE(page->_search_popup);

  // A click anywhere else closes it: not one in the search box, nor the wheel.
  ASSERT_TRUE(open());
  click(page->search_entry);
  click(page->_stat_labels["avg"], 5);
  EXPECT_TRUE(page->_search_popup);
  click(page->_stat_labels["avg"]);
  EXPECT_FALSE(page->_search_popup);
  EXPECT_EQ(tk::call("bind", "."), bindings);

  // Another page shown by a click, as the sidebar shows it: the click's own
  // binding switches before the window's bindings see the click.
  show_handler_errors();
  std::string nav = tk::make("label", ".", {"-text", "成绩分析"});
  tk::call("place", nav, "-x", 0, "-y", 0);
  tk::call("raise", nav);
  tk::bind(nav, "<Button-1>", [this](const tk::Args&) { app.show_page("analysis"); });
  ASSERT_TRUE(open());
  const std::string mark = toast_mark();
  click(nav);
  EXPECT_FALSE(page->_search_popup);
  EXPECT_EQ(toast_mark(), mark) << last_toast();  // and nothing went wrong
  tk::destroy(nav);
  app.show_page("scores");
  tk::update();

  // The page scrolled in a window too low for it.
  tk::call("wm", "geometry", ".", "1200x420");
  tk::update();
  ASSERT_TRUE(open());
  tk::call(ScoresLayout::page_scroll(*page)->canvas(), "yview", "scroll", 1, "units");
  tk::update();
  EXPECT_FALSE(page->_search_popup);
  EXPECT_EQ(tk::call("bind", "."), bindings);
}

// In a window narrower than the popup, the popup starts at the window's left
// edge, and runs past its right one as little as it can.
TEST_F(ScoresPageTest, APopupWiderThanTheWindowStartsAtItsLeftEdge) {
  seed(12);
  tk::call("wm", "geometry", ".", "150x700+300+40");
  show();
  tk::call("focus", "-force", page->search_entry);
  tk::update();
  page->search_var.set("学生");
  tk::call("event", "generate", page->search_entry, "<KeyRelease>", "-keysym", "g");
  tk::update();
  ASSERT_TRUE(page->_search_popup);
  const std::string& popup = page->_search_popup->window;
  ASSERT_GT(tk::winfo("reqwidth", popup), tk::winfo("width", "."));
  EXPECT_EQ(tk::winfo("rootx", popup), tk::winfo("rootx", "."));
  tk::call("wm", "geometry", ".", "1280x860+0+0");
}

TEST_F(ScoresPageTest, PickingAMatchJumpsHighlightsAndAnnounces) {
  seed(12);
  show();
  page->search_var.set("学生");
  page->_on_search("g");
  page->_on_search_down();
  page->_on_search_down();  // 学生6
  EXPECT_EQ(page->_on_search_return(), "break");
  int64_t sid = students[5];
  EXPECT_FALSE(page->_search_popup);
  EXPECT_EQ(page->search_var.get(), "");
  EXPECT_TRUE(page->_search_results.empty());
  EXPECT_EQ(focus(), row(sid).entry);
  EXPECT_EQ(page->_highlight_sid, sid);
  EXPECT_EQ(opt(row(sid).name, "-fg"), C.PRIMARY);
  EXPECT_EQ(opt(row(sid).entry, "-highlightbackground"), C.PRIMARY);
  EXPECT_EQ(last_toast(), (Toast{"已定位到 学生6", "info"}));

  // A second jump restores the first row at once.
  page->_jump_to(students[0]);
  EXPECT_EQ(opt(row(sid).name, "-fg"), C.TEXT);
  EXPECT_EQ(opt(row(sid).entry, "-highlightbackground"), row(sid).bg);
  EXPECT_EQ(page->_highlight_sid, students[0]);
  std::string job = page->_highlight_job;
  EXPECT_TRUE(pending(job));

  // The timer ends it; a rebuild cancels a pending one.
  page->_clear_highlight();
  EXPECT_FALSE(page->_highlight_sid);
  EXPECT_EQ(opt(row(students[0]).name, "-fg"), C.TEXT);
  page->_jump_to(students[1]);
  job = page->_highlight_job;
  page->refresh();
  EXPECT_FALSE(page->_highlight_sid);
  EXPECT_FALSE(pending(job));

  // A student who is not on the grid: only the popup closes.
  page->search_var.set("学生");
  page->_on_search("g");
  page->_jump_to(424242);
  EXPECT_FALSE(page->_search_popup);
  EXPECT_EQ(page->search_var.get(), "学生");
}

}  // namespace
