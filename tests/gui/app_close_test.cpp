// Closing the main window ends the program with status 0.  In a file of its
// own: once "." is destroyed, Tk is gone for the rest of the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/gui_drive.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;

namespace {

TEST(Program, TheCloseRequestClosesTheDatabaseAndEndsTheLoopWithStatusZero) {
  velkor::testing::TempDir dir;
  setenv("VELKOR_DATA", dir.file("data").c_str(), 1);
  ASSERT_EQ(velkor::config::DATA_DIR(), dir.file("data"));
  tk::init();
  // What the window manager does when the user closes the window, once the
  // window is on the screen.
  bool asked = false;
  velkor::testing::when_ready([] { return tk::app_alive() && tk::call("winfo", "viewable", ".") == "1"; }, [&] {
    asked = true;
    tk::eval("eval [wm protocol . WM_DELETE_WINDOW]");
  });
  EXPECT_EQ(velkor::run_program(nullptr), 0);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(tk::app_alive());
  // The file was closed cleanly: no journal is left behind and it opens again.
  EXPECT_FALSE(std::filesystem::exists(dir.file("data/velkor.db-journal")));
  velkor::Database again(dir.file("data/velkor.db"));
  EXPECT_TRUE(again.current_term_id().has_value());
}

// The questions and dialogs open now: every viewable toplevel but ".", of
// any class (Tk's file dialog has its own).
std::vector<std::string> open_questions() {
  std::vector<std::string> out;
  velkor::testing::walk(".", [&](const std::string& w) {
    if (tk::call("winfo", "toplevel", w) == w && tk::call("winfo", "viewable", w) == "1") out.push_back(w);
  });
  return out;
}

// The page's navigation entry clicked.
void click_nav(const std::string& title) {
  std::string nav = velkor::testing::find_widget(".", "Label", title);
  tk::eval(tk::call("bind", nav, "<Button-1>").c_str());
  tk::update();
}

// In the data folder `data`: the window closed while a form is up (a new
// library subject) and while a save dialog is up (the roster's export);
// each time the window, the form or dialog and the data file stay, and the
// form or dialog is cancelled.  Then the window closed with nothing up.
// Gives 0 when nothing closed under either and the program ended with
// status 0; says what it saw on standard error.
int close_under_dialogs(const std::string& data) {
  setenv("VELKOR_DATA", data.c_str(), 1);
  std::filesystem::create_directories(data);
  {
    velkor::Database db(velkor::config::DB_PATH());
    int64_t cls = db.create_class("一班");
    db.add_student(cls, "张三", "2024001");
  }
  tk::init();
  std::vector<std::string> stayed;  // what stayed up under each close request
  // Closes the window while `win` is up, notes what is left, and ends `win`
  // with `end`.
  auto close_under = [&stayed](const std::string& win, const std::function<void()>& end) {
    tk::eval("eval [wm protocol . WM_DELETE_WINDOW]");
    tk::update();
    bool up = tk::app_alive() && tk::exists(".") && tk::exists(win) && tk::call("winfo", "viewable", win) == "1";
    stayed.push_back(up ? "up" : "closed");
    if (up) end();
  };
  auto one_up = [] {
    std::vector<std::string> up = open_questions();
    return up.size() == 1 ? up.front() : std::string();
  };
  velkor::testing::when_ready([] { return tk::app_alive() && tk::call("winfo", "viewable", ".") == "1"; }, [&] {
    click_nav("科目管理");
    velkor::testing::when_ready([&] { return !one_up().empty(); }, [&] {
      std::string form = one_up();
      close_under(form, [form] { tk::call(velkor::testing::find_button(form, "取消"), "invoke"); });
    });
    tk::call(velkor::testing::find_button(".", "＋ 新建全局科目"), "invoke");  // returns once the form is gone

    click_nav("学生名单");
    velkor::testing::when_ready([&] { return !one_up().empty(); }, [&] {
      std::string save = one_up();
      close_under(save, [save] { tk::destroy(save); });
    });
    tk::call(velkor::testing::find_button(".", "导出名单"), "invoke");  // returns once the dialog is gone
    tk::eval("eval [wm protocol . WM_DELETE_WINDOW]");
  });
  int status = velkor::run_program(nullptr);
  std::string seen;
  for (const std::string& s : stayed) seen += s + " ";
  std::fprintf(stderr, "status %d, under the form and the save dialog: %s\n", status, seen.c_str());
  velkor::Database again(velkor::config::DB_PATH());
  return status == 0 && stayed == std::vector<std::string>{"up", "up"} && again.list_classes().size() == 1 ? 0 : 1;
}

// Nothing closes the window while a form or a save dialog is up: closing it
// would take Tk away under the dialog's own event loop.  In a process of its
// own, as Tk ends with it.
TEST(Program, TheWindowStaysWhileAFormOrASaveDialogIsUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  velkor::testing::TempDir dir;
  EXPECT_EXIT(std::_Exit(close_under_dialogs(dir.file("data"))), ::testing::ExitedWithCode(0), "");
}

// In the data folder `data`: a score typed and not saved on the score page,
// the window closed, and closed again while the question is up; each
// question that opens is answered 保存.  Gives 0 when the program ended with
// status 0 after one question, the score stored and nothing said on
// standard error; says what it saw there.
int close_twice_and_save(const std::string& data) {
  setenv("VELKOR_DATA", data.c_str(), 1);
  std::filesystem::create_directories(data);
  int64_t kid = 0, exam = 0, subject = 0;
  {
    velkor::Database db(velkor::config::DB_PATH());
    int64_t cls = db.create_class("一班");
    kid = db.add_student(cls, "张三", "2024001");
    db.add_student(cls, "李四", "2024002");
    subject = db.add_subject(cls, "语文");
    exam = db.add_exam(cls, "期中", "2025-04-20");
  }
  // What the program says on standard error goes to a file.
  std::string err_file = data + "/stderr.txt";
  int real_err = dup(2);
  std::FILE* err = std::fopen(err_file.c_str(), "w");
  dup2(fileno(err), 2);
  tk::init();
  auto seen = std::make_shared<std::vector<std::string>>();
  auto poll = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> self = poll;  // the pending timer keeps it
  *poll = [seen, self] {
    if (!tk::app_alive()) return;
    if (auto again = self.lock()) tk::after(".", 20, [again] { (*again)(); });
    for (const std::string& q : open_questions()) {
      if (std::find(seen->begin(), seen->end(), q) != seen->end()) continue;
      seen->push_back(q);
      if (seen->size() == 1) tk::eval("eval [wm protocol . WM_DELETE_WINDOW]");  // closed again
      // Answered as it came: the newest first.
      if (tk::exists(q)) tk::call(velkor::testing::find_button(q, "保存"), "invoke");
    }
  };
  // Once the window is on the screen: the score page, a score typed, the
  // window closed.
  velkor::testing::when_ready([] { return tk::app_alive() && tk::call("winfo", "viewable", ".") == "1"; }, [poll] {
    click_nav("成绩录入");
    std::string box;
    velkor::testing::walk(".", [&](const std::string& w) {
      if (box.empty() && tk::call("winfo", "class", w) == "Entry" && tk::call(w, "cget", "-justify") == "center")
        box = w;
    });
    if (box.empty()) {
      std::fprintf(stderr, "the score page showed no score box\n");
      std::_Exit(2);
    }
    tk::call(box, "insert", "end", "77");
    tk::after(".", 20, [poll] { (*poll)(); });
    tk::eval("eval [wm protocol . WM_DELETE_WINDOW]");
  });
  int status = velkor::run_program(nullptr);
  std::fflush(stderr);
  dup2(real_err, 2);
  std::ifstream in(err_file);
  std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  velkor::Database db(velkor::config::DB_PATH());
  velkor::ScoreMap scores = db.subject_scores(exam, subject);
  const double* stored = scores.find(kid);
  std::fprintf(stderr, "status %d, %zu question(s), stored %s, said: %s\n", status, seen->size(),
               stored ? velkor::text::format_g(*stored).c_str() : "nothing", said.c_str());
  return status == 0 && seen->size() == 1 && stored && *stored == 77.0 && said.empty() ? 0 : 1;
}

// A score typed and not saved, then the window closed twice: the second
// close adds no second question, 保存 saves the score, and the program ends
// with status 0 without running anything on the destroyed application.  In
// a process of its own (gtest runs this test alone there), as Tk ends with it.
TEST(Program, ASecondCloseWhileTheQuestionIsUpAddsNothingAndTheAnswerEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  velkor::testing::TempDir dir;
  EXPECT_EXIT(std::_Exit(close_twice_and_save(dir.file("data"))), ::testing::ExitedWithCode(0), "");
}

}  // namespace
