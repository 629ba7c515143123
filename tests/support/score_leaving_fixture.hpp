// The score page of the main window, left every way there is: the fixture
// of the tests that no typed score is lost unasked and that the question
// about unsaved scores behaves.
// Header only: it needs Tk, which the support library does not link.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/gui_drive.hpp"
#include "tests/support/main_window_fixture.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor::testing {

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
    if (ScoresPage* page = scores(); page->built()) page->_discard_unsaved();  // drops what a stay kept
    w.db().clear_subject_scores(midterm, chinese, a);
    w.db().set_score(midterm, kids[4], chinese, velkor::Value(90.0));
    if (w.db().current_term_id() != term) {
      w.db().set_current_term(term);
      w.on_term_changed();
    }
    if (w.class_id() != a) w.set_class(a);
    scores()->_exam_id = midterm;
    scores()->_subject_id = chinese;
    w.show_page("scores");
    tk::update();
    tk::eval("set ::velkor_test_closed 0");
    clear_asked = false;
    // The pointer over the window, as a teacher's is who clicks and types in
    // it (a case may have left it elsewhere).  Without a window manager to
    // hand it over, a question opened while the pointer rests off the
    // window does not get the keyboard.
    tk::call("event", "generate", ".", "<Motion>", "-warp", 1, "-x", tk::winfo("width", ".") / 2, "-y",
             tk::winfo("height", ".") / 2);
    tk::update();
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

  // No typed or pasted score is lost unasked, whichever of the `ways` (the
  // names of `paths`) leaves or rebuilds the page: from each state its
  // entries can be in, with each answer to the question about unsaved rows,
  // whether the question came (with its count), what is stored afterwards,
  // whether the page went, and, on staying, that everything stayed.
  void no_score_lost_unasked(const std::vector<std::string>& ways) {
    for (const std::string& way : ways) {
      EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [&](const Path& p) { return p.name == way; })) << way;
    }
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
           on_dialog(scores()->path(), [](const std::string& box) {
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
      if (std::find(ways.begin(), ways.end(), path.name) == ways.end()) continue;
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

          auto watch = watch_choices(scores()->path(), answer.empty() ? "取消" : answer);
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

  int64_t a = 0, b = 0, chinese = 0, math = 0, monthly = 0, midterm = 0, term = 0, other_term = 0;
  std::vector<int64_t> kids;
  std::string term_name;
  Stored kept_before;
  bool clear_asked = false;
  std::vector<Path> paths;
};

}  // namespace velkor::testing
