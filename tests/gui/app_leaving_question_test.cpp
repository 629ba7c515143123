// The question about unsaved scores on the score page of the main window:
// one at a time, the keyboard back to its box after a stay, no hover left
// on the button that asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/score_leaving_fixture.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
using velkor::MainWindow;
using velkor::config::C;
using velkor::testing::ScoreLeavingTest;

namespace {

// With the question up (asked by closing the window or by the sidebar),
// every other way of leaving adds no second question and does not go; the
// answer then settles the first way alone.
TEST_F(ScoreLeavingTest, WhileTheQuestionIsUpNoOtherWayOfLeavingAsksOrGoes) {
  for (const std::string first : {"window close", "sidebar"}) {
    const Path& outer = *std::find_if(paths.begin(), paths.end(), [&](const Path& p) { return p.name == first; });
    for (const Path& inner : paths) {
      for (const std::string reply : {"不保存", "取消"}) {
        SCOPED_TRACE(first + ", then " + inner.name + " / " + reply);
        start();
        type(0, "77");
        std::vector<std::string> asked = while_asking(outer.leave, [&](const std::string& question) {
          inner.leave();
          answer(question, reply);
        });
        EXPECT_EQ(asked.size(), 1u);
        // Only the first way went, and only when the answer let it.
        const bool leave = reply == "不保存";
        const bool closed = leave && first == "window close";
        EXPECT_EQ(closes(), closed ? 1 : 0);
        EXPECT_EQ(stored(), kept_before);
        EXPECT_FALSE(clear_asked);
        for (const auto& shown : velkor::testing::toasts()) EXPECT_NE(shown.color, C.DANGER) << shown.text;
        if (closed) {
          open();  // that window's data file is closed
          EXPECT_EQ(window().db().current_term_id(), term);
          continue;
        }
        EXPECT_EQ(window().current_page_key(), leave ? "exams" : "scores");
        EXPECT_EQ(window().class_id(), a);
        EXPECT_EQ(window().db().current_term_id(), term);
        EXPECT_EQ(tk::call(window().class_box(), "get"), "一班");
        EXPECT_EQ(tk::call(window().term_box(), "get"), term_name);
        EXPECT_EQ(scores()->_exam_id, midterm);
        EXPECT_EQ(scores()->_subject_id, chinese);
        EXPECT_EQ(scores()->exam_var.get(), "期中");
        EXPECT_EQ(scores()->subject_var.get(), "语文");
        EXPECT_EQ(row(0).var.get(), leave ? "" : "77");
      }
    }
  }
}

// After 取消 or Escape the keys typed next land in the score box that had
// them, whatever took the focus on the way to the question.
TEST_F(ScoreLeavingTest, StayingGivesTheKeyboardBackToTheBoxThatHadIt) {
  auto key = [](const std::string& keysym) {
    // Sent as the keyboard sends it: to whichever window has the focus.
    tk::call("event", "generate", ".", "<KeyPress>", "-keysym", keysym);
    tk::update();
  };
  for (const Path& path : paths) {
    for (const char* how : {"取消", "Escape"}) {
      SCOPED_TRACE(std::string(path.name) + " / " + how);
      start();
      tk::call("focus", "-force", row(1).entry);
      key("7"), key("7");
      ASSERT_EQ(row(1).var.get(), "77");
      std::vector<std::string> asked = while_asking(path.leave, [&](const std::string& question) {
        if (how == std::string("取消")) return answer(question, "取消");
        std::string focused = tk::call("focus");
        EXPECT_EQ(tk::call("winfo", "toplevel", focused.empty() ? "." : focused), question);
        // The mouse rests off the window: nothing but the program hands the
        // keyboard back to the main window once the question is gone.
        tk::call("event", "generate", question, "<Motion>", "-warp", 1, "-x", 2 - tk::winfo("rootx", question), "-y",
                 2 - tk::winfo("rooty", question));
        tk::update();
        key("Escape");
        if (tk::exists(question)) tk::destroy(question);
      });
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(window().current_page_key(), "scores");
      EXPECT_EQ(tk::call("focus"), row(1).entry);
      key("5");
      EXPECT_EQ(row(1).var.get(), "775");
    }
  }
}

// A button clicked while scores are unsaved (管理班级 in the header, 查看排名
// and 清空本科目 on the page): once the question is answered with the pointer
// elsewhere, it shows no hover, also after a page switch and back.  The
// sidebar entry clicked the same way likewise.
TEST_F(ScoreLeavingTest, AButtonThatAskedLosesItsHoverWhenThePointerHasLeft) {
  auto pointer_to = [](const std::string& w) {
    tk::update();
    tk::call("event", "generate", w, "<Motion>", "-warp", 1, "-x", tk::winfo("width", w) / 2, "-y",
             tk::winfo("height", w) / 2);
    tk::update();
  };
  struct Case {
    const char* name;
    std::function<std::string()> button;
    std::string reply;
    const char* page;  // shown after the answer
  };
  const Case cases[] = {
      {"管理班级, 取消", [this] { return manage_button(); }, "取消", "scores"},
      {"管理班级, 不保存", [this] { return manage_button(); }, "不保存", "classes"},
      {"查看排名, 取消", [this] { return button("查看排名"); }, "取消", "scores"},
      {"清空本科目, 取消", [this] { return button("清空本科目"); }, "取消", "scores"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    type(0, "77");
    std::string clicked = c.button();
    pointer_to(clicked);
    tk::call(clicked, "state", "active");  // what the pointer's coming does
    while_asking([&] { tk::call(clicked, "invoke"); }, [&](const std::string& question) {
      pointer_to(velkor::testing::find_button(question, c.reply));
      answer(question, c.reply);
    });
    EXPECT_EQ(window().current_page_key(), c.page);
    EXPECT_EQ(tk::call(clicked, "instate", "active"), "0");
    row(0).var.set("");  // nothing to ask about on the way
    window().show_page("dashboard");
    window().show_page("scores");
    tk::update();
    if (tk::exists(clicked)) {
      EXPECT_EQ(tk::call(clicked, "instate", "active"), "0");
    }
  }

  const MainWindow::NavEntry* exams = window().nav_entry("exams");
  start();
  type(0, "77");
  pointer_to(exams->text);
  tk::call("event", "generate", exams->text, "<Enter>");
  while_asking([&] { tk::call("event", "generate", exams->text, "<Button-1>"); }, [&](const std::string& question) {
    pointer_to(velkor::testing::find_button(question, "取消"));
    answer(question, "取消");
  });
  EXPECT_EQ(cget(exams->holder, "-bg"), C.SIDEBAR);
}

}  // namespace
