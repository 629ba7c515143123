// The score page in the main window: its grid scrolls sideways only where
// its columns do not fit, keeps six rows in view while the teacher types,
// and its search popup stays inside the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/gui_drive.hpp"
#include "tests/support/main_window_fixture.hpp"
#include "velkor/core/config.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
using velkor::MainWindow;
using velkor::test_hooks::ScoresLayout;
using velkor::testing::data_lines;
using velkor::testing::MainWindowTest;
using velkor::testing::rise_of;
using velkor::testing::score_rows_in_view;
using velkor::testing::seed_class;
using velkor::testing::seed_scored_class;
using velkor::testing::span_of;
using velkor::testing::within;

namespace {

TEST_F(MainWindowTest, TheScoreGridScrollsSidewaysOnlyWhenItsColumnsDoNotFit) {
  seed_class(seed());
  MainWindow& w = open();
  w.show_page("scores");
  tk::update();
  auto* scores = w.page_as<velkor::pages::ScoresPage>("scores");
  auto last_heading = [&] {
    std::string found;
    velkor::testing::walk(scores->grid_frame, [&](const std::string& c) {
      if (tk::call("winfo", "class", c) == "Label" && tk::call(c, "cget", "-text") == "与班均分") found = c;
    });
    return found;
  };
  auto xview = [&] { return tk::call_list(ScoresLayout::columns_view(*scores), "xview"); };
  // The default size: every column in view, no horizontal scrollbar.
  EXPECT_EQ(tk::call("winfo", "manager", ScoresLayout::columns_bar(*scores)), "");
  EXPECT_EQ(xview(), (std::vector<std::string>{"0.0", "1.0"}));
  EXPECT_TRUE(within(last_heading(), ScoresLayout::columns_view(*scores)));
  // Shift with the wheel over the grid: nothing moves, neither sideways
  // nor up and down.
  for (const char* event : {"<Shift-Button-5>", "<Shift-Button-4>"})
    for (const std::string& over : {scores->_entries.at(scores->_order.at(0)).name, scores->grid_frame}) {
      tk::call("event", "generate", over, event);
      tk::update();
      EXPECT_EQ(xview(), (std::vector<std::string>{"0.0", "1.0"})) << event;
      EXPECT_EQ(tk::call_list(scores->scroll->canvas(), "yview").at(0), "0.0") << event;
    }

  // Smaller windows (how much room is left depends on the sidebar, which the
  // footer's data folder can widen): where the last column is cut, Shift
  // with the wheel over the grid carries the heading row and the rows
  // across to it; the view stays at the top.
  tk::call("wm", "minsize", ".", 752, 540);
  for (const char* size : {"980x620", "752x540"}) {
    SCOPED_TRACE(size);
    tk::call("wm", "geometry", ".", size);
    w.show_page("scores");
    tk::update();
    const std::string& canvas = ScoresLayout::columns_view(*scores);
    std::string heading = last_heading();
    bool cut = !within(heading, canvas);
    EXPECT_EQ(tk::call("winfo", "manager", ScoresLayout::columns_bar(*scores)), cut ? "pack" : "");
    if (std::string(size) == "752x540") {
      ASSERT_TRUE(cut);
    }
    std::string name = scores->_entries.at(scores->_order.at(0)).name;
    for (int i = 0; i < 30 && tk::to_double(xview().at(1)) < 1.0; ++i) {
      tk::call("event", "generate", name, "<Shift-Button-5>");
      tk::update();
    }
    EXPECT_EQ(tk::to_double(xview().at(1)), 1.0);
    EXPECT_TRUE(within(heading, canvas));
    EXPECT_TRUE(within(scores->_entries.at(scores->_order.at(0)).gap, canvas));
    EXPECT_TRUE(within(name, scores->scroll->canvas()));  // whose row it is stays in view
    EXPECT_EQ(tk::call_list(scores->scroll->canvas(), "yview").at(0), "0.0");
  }
  tk::call("wm", "geometry", ".", "1260x806");
  tk::update();
  EXPECT_EQ(tk::call("winfo", "manager", ScoresLayout::columns_bar(*scores)), "");
  EXPECT_TRUE(within(last_heading(), ScoresLayout::columns_view(*scores)));
}

TEST_F(MainWindowTest, TheScoreGridKeepsSixRowsInViewWhileTheTeacherTypes) {
  seed_class(seed());
  MainWindow& w = open();
  auto* scores = w.page_as<velkor::pages::ScoresPage>("scores");
  const std::string plain = tk::call(w.data_label(), "cget", "-text");
  std::string longest = data_lines().back();
  const struct {
    const char* size;
    bool long_line;
  } cases[] = {{"1260x806", false}, {"980x620", false}, {"980x620", true}, {"1040x620", true},
               {"752x540", false},  {"752x540", true}};
  tk::call("wm", "minsize", ".", 752, 540);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.size) + (c.long_line ? " long" : ""));
    tk::call(w.data_label(), "configure", "-text", c.long_line ? longest : plain);
    tk::call("wm", "geometry", ".", c.size);
    w.show_page("scores");
    tk::update();
    // Typing: the focus in the first box, as after every showing (the page
    // stays at its top, with at least four rows), then in the next one
    // after another, which shows the grid's whole view.
    const std::vector<int64_t>& order = scores->_order;
    tk::call("focus", "-force", scores->_entries.at(order[0]).entry);
    tk::update();
    EXPECT_GE(score_rows_in_view(scores), 4);
    // Not every row fits: the grid's scrollbar stands whole beside its view.
    const std::string& bar = scores->scroll->vsb();
    const std::string& view = scores->scroll->canvas();
    ASSERT_EQ(tk::call("winfo", "ismapped", bar), "1");
    EXPECT_EQ(tk::winfo("width", bar), tk::winfo("reqwidth", bar));
    EXPECT_EQ(span_of(bar).first, span_of(view).second);
    EXPECT_EQ(rise_of(bar), rise_of(view));
    EXPECT_LE(span_of(bar).second, span_of(ScoresLayout::page_scroll(*scores)->canvas()).second);
    for (size_t i = 0; i < 8; ++i) {
      tk::call("event", "generate", scores->_entries.at(order[i]).entry, "<KeyPress-Down>");
      tk::update();
      ASSERT_TRUE(within(scores->_entries.at(order[i + 1]).entry, ScoresLayout::page_scroll(*scores)->canvas())) << i + 1;
      EXPECT_GE(score_rows_in_view(scores), 6) << i + 1;
    }
    // The search box holds a name of four characters, and is in view when
    // it takes the focus.
    const std::string& search = scores->search_entry;
    std::string font = tk::call(search, "cget", "-font");
    int inset = static_cast<int>(tk::winfo("reqwidth", search) -
                                 tk::call_int(search, "cget", "-width") * tk::text_width(font, "0"));
    EXPECT_GE(tk::winfo("width", search) - inset, tk::text_width(font, "欧阳明月"));
    tk::call("focus", "-force", search);
    tk::update();
    EXPECT_TRUE(within(search, ScoresLayout::page_scroll(*scores)->canvas()));
    // The selectors show every item whole.
    velkor::testing::walk(scores->wrap, [&](const std::string& box) {
      if (tk::call("winfo", "class", box) != "TCombobox") return;
      std::string shown = tk::call(box, "get");
      for (const std::string& item : tk::call_list(box, "cget", "-values")) {
        tk::call(box, "set", item);
        tk::update();
        EXPECT_EQ(tk::call_list(box, "xview"), (std::vector<std::string>{"0.0", "1.0"})) << item;
      }
      tk::call(box, "set", shown);
    });
  }
}

TEST_F(MainWindowTest, TheSearchPopupStaysInsideTheWindow) {
  seed_scored_class(seed());
  MainWindow& w = open();
  auto* scores = w.page_as<velkor::pages::ScoresPage>("scores");
  tk::call("wm", "minsize", ".", 752, 540);
  for (const std::string& line : data_lines())
    for (const char* size : {"752x540", "980x620", "1260x806"}) {
      SCOPED_TRACE(std::string(size) + " " + line);
      tk::call(w.data_label(), "configure", "-text", line);
      tk::call("wm", "geometry", ".", size);
      w.show_page("scores");
      tk::update();
      const std::string& box = scores->search_entry;
      tk::call("focus", "-force", box);
      tk::update();
      scores->search_var.set("学生");
      tk::call("event", "generate", box, "<KeyRelease>", "-keysym", "g");
      tk::update();
      ASSERT_TRUE(scores->_search_popup);
      const std::string& popup = scores->_search_popup->window;
      auto [left, right] = span_of(popup);
      auto [window_left, window_right] = span_of(".");
      EXPECT_GE(left, window_left);
      EXPECT_LE(right, window_right);
      EXPECT_LE(rise_of(popup).second, rise_of(".").second);
      // Still under the box, and beside it where the window leaves room.
      EXPECT_EQ(rise_of(popup).first, rise_of(box).second + velkor::config::px(2));
      EXPECT_TRUE(left == span_of(box).first || right == window_right) << left << " " << right;
      tk::call("event", "generate", box, "<Escape>");
      tk::update();
    }
}

}  // namespace
