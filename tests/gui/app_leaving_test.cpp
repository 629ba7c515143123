// Leaving the score page in the main window: no typed or pasted score is
// lost unasked, whichever way the page is left or rebuilt.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/score_leaving_fixture.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
using velkor::testing::ScoreLeavingTest;

namespace {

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

}  // namespace
