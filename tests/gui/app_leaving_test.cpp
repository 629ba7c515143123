// Leaving the score page in the main window: no typed or pasted score is
// lost unasked, and a stay gives the keyboard back.
#include "velkor/ui/app.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "tests/support/app_fixture.hpp"
#include "tests/support/main_window_fixture.hpp"
#include "tests/support/sqlite_file.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/page_base.hpp"
#include "velkor/ui/pages/classes.hpp"
#include "velkor/ui/pages/dashboard.hpp"
#include "velkor/ui/pages/exams.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/pages/terms.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace tk = velkor::tk;
namespace fs = std::filesystem;
using velkor::IconShape;
using velkor::MainWindow;
using velkor::config::C;
using velkor::testing::AppTest;
using velkor::test_hooks::ScoresLayout;
using velkor::testing::MainWindowTest;
using velkor::testing::seed_class;
using velkor::testing::span_of;
using velkor::testing::rise_of;
using velkor::testing::within;

namespace {

// The score page of 一班 on 期中 and 语文 (five students, one stored score),
// and every way of leaving or rebuilding it: whether each went, and, after a
// stay, whether the choice that asked shows the old one again.
class ScoreLeavingTest : public MainWindowTest {
 protected:
  using ScoresPage = velkor::pages::ScoresPage;
  using Stored = std::map<int64_t, std::string>;
  struct Path {
    const char* name;
    std::function<void()> leave;
    std::function<bool()> gone;  // whether the page was left or rebuilt
    std::function<bool()> kept;  // after a stay: the choice that asked shows the old one again
  };

  void SetUp() override {
    velkor::Database& db = seed();
    a = db.create_class("一班");
    for (int i = 0; i < 5; ++i)
      kids.push_back(db.add_student(a, "学生" + std::to_string(i + 1), std::to_string(2024001 + i)));
    chinese = db.add_subject(a, "语文");
    math = db.add_subject(a, "数学");
    monthly = db.add_exam(a, "月考", "2025-03-01");
    midterm = db.add_exam(a, "期中", "2025-04-20");
    b = db.create_class("二班");
    db.add_student(b, "外班");
    db.enable_subject(b, chinese);
    db.enable_exam(b, midterm, "2025-04-20");
    term = *db.current_term_id();
    term_name = db.current_term()->text("name");
    other_term = db.add_term("下学期");
    kept_before = {{kids[4], "90"}};  // so that clearing always asks
    open();

    auto always = [] { return true; };
    // A click on a selector or a button gives it the keyboard focus first,
    // as Tk's bindings do.
    auto click_choose = [this](const std::string& box, const std::string& name) {
      tk::call("focus", box);
      choose(box, name);
    };
    auto click = [](const std::string& button) {
      tk::call("focus", button);
      tk::call(button, "invoke");
    };
    paths = {
        {"exam selector", [=, this] { click_choose(selector(scores()->exam_var), "月考"); },
         [this] { return scores()->_exam_id == monthly; }, [this] { return scores()->exam_var.get() == "期中"; }},
        {"subject selector", [=, this] { click_choose(selector(scores()->subject_var), "数学"); },
         [this] { return scores()->_subject_id == math; }, [this] { return scores()->subject_var.get() == "语文"; }},
        {"hand-over", [this] { window().page("scores")->select_exam(monthly); },
         [this] { return scores()->_exam_id == monthly; }, always},
        {"clear subject",
         [=, this] {
           // The question of clearing, answered no, comes only when the page goes on.
           auto done = std::make_shared<bool>(false);
           velkor::testing::when_ready(
               [done] {
                 return *done || (tk::exists(".__tk__messagebox") &&
                                  tk::call("winfo", "viewable", ".__tk__messagebox") == "1");
               },
               [done, this] {
                 if (*done) return;
                 clear_asked = true;
                 tk::call(".__tk__messagebox.no", "invoke");
               });
           click(button("清空本科目"));
           *done = true;
         },
         [this] { return clear_asked; }, always},
        {"sidebar",
         [this] { tk::call("event", "generate", window().nav_entry("exams")->text, "<Button-1>"); },
         [this] { return window().current_page_key() == "exams"; }, always},
        {"ranking button", [=, this] { click(button("查看排名")); },
         [this] { return window().current_page_key() == "analysis"; }, always},
        {"class selector", [=, this] { click_choose(window().class_box(), "二班"); },
         [this] { return window().class_id() == b; },
         [this] { return tk::call(window().class_box(), "get") == "一班"; }},
        {"term selector", [=, this] { click_choose(window().term_box(), "下学期"); },
         [this] { return window().db().current_term_id() == other_term; },
         [this] { return tk::call(window().term_box(), "get") == term_name; }},
        {"manage classes button", [=, this] { click(manage_button()); },
         [this] { return window().current_page_key() == "classes"; }, always},
        {"window close", [this] { close_window(); }, [this] { return closes() > 0; }, always},
    };
  }

  ScoresPage* scores() { return window().page_as<ScoresPage>("scores"); }
  // The 语文 records of 期中 in 一班, read on a connection of its own.
  Stored stored() {
    velkor::Database check(velkor::config::DB_PATH());
    Stored out;
    for (int64_t kid : check.absent_students(midterm, chinese, a)) out[kid] = "缺考";
    velkor::ScoreMap scores_stored = check.subject_scores(midterm, chinese, a);
    for (int64_t kid : kids)
      if (const double* v = scores_stored.find(kid)) out[kid] = velkor::text::format_g(*v);
    return out;
  }
  // The window as each case starts it: 一班, the first term, the score page
  // on 期中 and 语文 with the one stored score.
  void start() {
    MainWindow& w = window();
    if (ScoresPage* page = scores(); page->built()) page->refresh();  // drops what a stay kept
    w.db().clear_subject_scores(midterm, chinese, a);
    w.db().set_score(midterm, kids[4], chinese, velkor::Value(90.0));
    if (w.db().current_term_id() != term) {
      w.db().set_current_term(term);
      w.on_term_changed();
    }
    w.set_class(a);
    scores()->_exam_id = midterm;
    scores()->_subject_id = chinese;
    w.show_page("scores");
    tk::update();
    tk::eval("set ::velkor_test_closed 0");
    clear_asked = false;
  }
  const velkor::pages::EntryRow& row(size_t i) { return scores()->_entries.at(scores()->_order.at(i)); }
  void type(size_t i, const std::string& text) {
    row(i).var.set(text);
    tk::call("event", "generate", row(i).entry, "<KeyRelease>", "-keysym", "0");
  }
  // A selector of the score page, by its variable.
  std::string selector(const velkor::tk::Var& var) {
    std::string found;
    velkor::testing::walk(scores()->wrap, [&](const std::string& c) {
      if (tk::call("winfo", "class", c) == "TCombobox" && tk::call(c, "cget", "-textvariable") == var.name()) found = c;
    });
    return found;
  }
  std::string button(const char* text) { return velkor::testing::find_button(scores()->wrap, text); }
  std::string manage_button() {
    return velkor::testing::find_button(tk::call("winfo", "parent", window().class_box()), "管理班级");
  }
  // The close request, as the window manager makes it.  Closing goes on to
  // destroy the window, which would end Tk for this test program: that last
  // step is only counted (closes()).
  void close_window() {
    bool outermost = tk::eval("info commands ::velkor_test_destroy").empty();
    if (outermost)
      tk::eval("rename ::destroy ::velkor_test_destroy\n"
               "proc ::destroy {args} {\n"
               "  if {$args eq {.}} { incr ::velkor_test_closed; return }\n"
               "  tailcall ::velkor_test_destroy {*}$args\n"
               "}");
    tk::eval("eval [wm protocol . WM_DELETE_WINDOW]");
    if (outermost) tk::eval("rename ::destroy {}\nrename ::velkor_test_destroy ::destroy");
  }
  int closes() { return static_cast<int>(tk::to_int(tk::eval("set ::velkor_test_closed"))); }
  // The questions open over the score page.
  std::vector<std::string> questions() {
    std::vector<std::string> out;
    for (const auto& c : tk::children(scores()->path()))
      if (tk::call("winfo", "class", c) == "Toplevel" && tk::call("winfo", "viewable", c) == "1") out.push_back(c);
    return out;
  }
  // Runs `act` on the question that `action` opens, from a timer that runs
  // inside the question's own event loop, once the question is mapped and
  // holds the keyboard (as the teacher sees it), and returns every question
  // that opened (a second one is closed at once).  A question that never
  // takes the keyboard is a failure, and is closed after 20 s so that the
  // test goes on.
  std::vector<std::string> while_asking(const std::function<void()>& action,
                                        const std::function<void(const std::string&)>& act) {
    auto seen = std::make_shared<std::vector<std::string>>();
    auto done = std::make_shared<bool>(false);
    auto polls = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> self = poll;  // the pending timer keeps it
    *poll = [=, this] {
      if (*done) return;
      // On while `act` runs a loop of its own.
      if (auto again = self.lock()) tk::after(".", 20, [again] { (*again)(); });
      for (const std::string& q : questions()) {
        if (std::find(seen->begin(), seen->end(), q) != seen->end()) continue;
        if (seen->empty()) {
          std::string focused = tk::call("focus");
          bool holds = tk::call("winfo", "ismapped", q) == "1" && !focused.empty() &&
                       tk::call("winfo", "toplevel", focused) == q;
          if (!holds) {
            if (++*polls < 1000) continue;
            ADD_FAILURE() << "the question never took the keyboard";
            tk::destroy(q);
            continue;
          }
        }
        seen->push_back(q);
        if (seen->size() == 1) act(q);
        else tk::destroy(q);
      }
    };
    tk::after(".", 20, [poll] { (*poll)(); });
    action();
    tk::update();
    *done = true;
    return *seen;
  }
  static void answer(const std::string& question, const std::string& text) {
    if (tk::exists(question)) tk::call(velkor::testing::find_button(question, text), "invoke");
  }

  int64_t a = 0, b = 0, chinese = 0, math = 0, monthly = 0, midterm = 0, term = 0, other_term = 0;
  std::vector<int64_t> kids;
  std::string term_name;
  Stored kept_before;
  bool clear_asked = false;
  std::vector<Path> paths;
};

// Every way of leaving or rebuilding the score page, from each state its
// entries can be in, with each answer to the question about unsaved rows:
// whether the question came (with its count), what is stored afterwards,
// whether the page went, and, on staying, that everything stayed.
TEST_F(ScoreLeavingTest, NoTypedOrPastedScoreIsLostUnasked) {
  struct State {
    const char* name;
    std::function<void()> make;
    Stored saved;                                        // stored once it is made
    Stored unsaved;                                      // what saving adds
    std::vector<std::pair<size_t, std::string>> boxes;  // what a stay keeps in view
  };
  const State states[] = {
      {"nothing typed", [] {}, {}, {}, {}},
      {"typed and saved",
       [&] {
         type(0, "77");
         tk::call("focus", "-force", row(0).entry);
         tk::call("event", "generate", row(0).entry, "<KeyPress-Return>");
       },
       {{kids[0], "77"}},
       {},
       {}},
      {"typed and unsaved", [&] { type(0, "77"), type(1, "88"); }, {}, {{kids[0], "77"}, {kids[1], "88"}},
       {{0, "77"}, {1, "88"}}},
      {"pasted and unsaved",
       [&] {
         velkor::testing::on_dialog(scores()->path(), [](const std::string& box) {
           for (const auto& c : tk::children(box))
             if (tk::call("winfo", "class", c) == "Text") tk::call(c, "insert", "1.0", "60\n61\n缺考");
           tk::call(velkor::testing::find_button(box, "导入"), "invoke");
         });
         tk::call(button("批量粘贴"), "invoke");
       },
       {},
       {{kids[0], "60"}, {kids[1], "61"}, {kids[2], "缺考"}},
       {{0, "60"}, {1, "61"}, {2, "缺考"}}},
  };

  for (const Path& path : paths) {
    for (const State& state : states) {
      std::vector<std::string> answers = {""};  // nothing unsaved: no question
      if (!state.unsaved.empty()) answers = {"保存", "不保存", "取消"};
      for (const std::string& answer : answers) {
        SCOPED_TRACE(std::string(path.name) + " / " + state.name + " / " + answer);
        start();
        state.make();
        tk::update();
        Stored before = kept_before;
        before.insert(state.saved.begin(), state.saved.end());
        ASSERT_EQ(stored(), before);

        auto watch = velkor::testing::watch_choices(scores()->path(), answer.empty() ? "取消" : answer);
        path.leave();
        tk::update();
        std::vector<std::string> asked;
        if (!answer.empty()) asked = {velkor::pages::unsaved_question(static_cast<int64_t>(state.unsaved.size()))};
        EXPECT_EQ(watch->messages, asked);
        watch.reset();

        Stored after = before;
        if (answer == "保存") after.insert(state.unsaved.begin(), state.unsaved.end());
        EXPECT_EQ(stored(), after);
        const bool stay = answer == "取消";
        EXPECT_EQ(path.gone(), !stay);
        if (stay) {
          EXPECT_TRUE(path.kept());
          EXPECT_EQ(window().current_page_key(), "scores");
          EXPECT_EQ(scores()->_exam_id, midterm);
          EXPECT_EQ(window().class_id(), a);
          for (const auto& [i, text] : state.boxes) EXPECT_EQ(row(i).var.get(), text) << i;
        }
        if (closes() > 0) open();  // that window's data file is closed
      }
    }
  }
}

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
