// What the analysis page's views write at the sizes a window takes: texts
// shortened where they must be, the ranking's figures whole, each view
// opening at its top.
#include "velkor/ui/pages/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/analysis_fixture.hpp"
#include "tests/support/gui_drive.hpp"
#include "velkor/core/config.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
namespace an = velkor::pages::analysis;
using velkor::config::C;
using velkor::testing::AnalysisTest;
using velkor::testing::seed_large_class;
using velkor::testing::seed_school;

namespace {

// Texts that the window leaves too little room for shorten with "…": the
// cross-class view's information line, and the view switcher's last views.
TEST_F(AnalysisTest, TextsTooLongForANarrowWindowShortenWithAnEllipsis) {
  seed_school(db());
  app.class_id_ = db().list_classes().front().id();
  std::string full = an::cross_info(1, db().current_term_name());
  auto info = [&] {
    for (const auto& t : label_texts(page->body()))
      if (t.starts_with("共 ")) return t;
    return std::string();
  };
  std::string tab = open("compare_class")->seg()->segment("compare_class");
  // Whole where they fit, their beginning and "…" where they do not; the tab
  // is shortened whether lit or not.
  struct Case {
    const char* size;
    bool info_whole, tab_whole;
  } cases[] = {{"1600x700", true, true}, {"814x548", false, true}, {"474x468", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    tk::call("wm", "geometry", ".", c.size);
    for (const char* view : {"compare_class", "student"}) {
      open(view);
      tk::update();
      std::string shown = tk::call(tab, "cget", "-text");
      EXPECT_EQ(shown == "班级横向对比", c.tab_whole) << shown;
      if (!c.tab_whole) {
        EXPECT_TRUE(shown.ends_with("…") && std::string("班级横向对比").starts_with(shown.substr(0, shown.size() - 3)))
            << shown;
      }
      // The text fits what the label is given, inside its padding.
      int room = tk::winfo("width", tab) - 2 * static_cast<int>(tk::call_int(tab, "cget", "-padx"));
      EXPECT_LE(tk::text_width(tk::call(tab, "cget", "-font"), shown), room);
    }
    open("compare_class");
    tk::update();
    std::string line = info();
    std::string label = velkor::testing::find_widget(page->body(), "Label", line);
    ASSERT_FALSE(label.empty());
    // Shown at every size: beside the pickers, or below them when they
    // leave it no room.
    EXPECT_EQ(tk::call("winfo", "ismapped", label), "1");
    if (c.info_whole) {
      EXPECT_EQ(line, full);
    } else {
      EXPECT_TRUE(line.size() > 3 && line.ends_with("…") && full.starts_with(line.substr(0, line.size() - 3))) << line;
      EXPECT_LE(tk::text_width(tk::call(label, "cget", "-font"), line), tk::winfo("width", label));
    }
  }
}

// At every size of the window the ranking view shows each figure whole or
// not at all: the table's columns in view, the counts of the progress strip.
TEST_F(AnalysisTest, TheRankingShowsItsFiguresWholeAtEverySize) {
  seed_large_class(db(), app);
  // The content beside the sidebar of windows 752 (both sidebars), 980 and
  // 1260 pixels wide.
  for (const char* size : {"474x468", "586x468", "814x548", "1094x734"}) {
    SCOPED_TRACE(size);
    tk::call("wm", "geometry", ".", size);
    open("ranking");
    tk::update();
    const std::string tree = page->built().tables.at(0)->tree();
    EXPECT_EQ(tk::call(tree, "set", tk::call_list(tree, "children", "").at(0), "score"), "1242.5");
    velkor::testing::ColumnsInView view = velkor::testing::columns_in_view(tree, {"name"});
    EXPECT_TRUE(view.whole);
    EXPECT_NE(std::find(view.keys.begin(), view.keys.end(), "score"), view.keys.end());
    std::vector<std::string> counts;
    velkor::testing::walk(page->body(), [&](const std::string& c) {
      if (tk::call("winfo", "class", c) == "Label" && tk::call(c, "cget", "-bg") == C.CARD_ALT &&
          tk::call(c, "cget", "-text").ends_with(" 人"))
        counts.push_back(c);
    });
    ASSERT_EQ(counts.size(), 3u);
    for (const std::string& count : counts) {
      std::string text = tk::call(count, "cget", "-text");
      EXPECT_EQ(tk::call("winfo", "ismapped", count), "1") << text;
      int inset = 2 * static_cast<int>(tk::call_int(count, "cget", "-padx") + tk::call_int(count, "cget", "-bd"));
      EXPECT_LE(tk::text_width(tk::call(count, "cget", "-font"), text), tk::winfo("width", count) - inset) << text;
    }
  }
}

// A view opens at its top, where its selectors are; a pick rebuilds it where
// it stands.
TEST_F(AnalysisTest, AViewOpensAtItsTop) {
  seed_large_class(db(), app);
  tk::call("wm", "geometry", ".", "814x420");
  open("ranking");
  tk::update();
  const std::string canvas = page->scroll()->canvas();
  auto top = [&] { return tk::to_double(tk::call_list(canvas, "yview").at(0)); };
  auto scroll_down = [&] {
    tk::call(canvas, "yview", "moveto", 0.5);
    tk::update();
    ASSERT_GT(top(), 0);
  };
  scroll_down();
  pick(1, "语文");
  tk::update();
  EXPECT_GT(top(), 0);
  for (const char* view : {"trend", "student", "compare", "ranking"}) {
    SCOPED_TRACE(view);
    scroll_down();
    tk::call("event", "generate", page->seg()->segment(view), "<Button-1>");
    tk::update();
    EXPECT_EQ(page->state().mode, view);
    EXPECT_EQ(top(), 0);
  }
  scroll_down();
  page->select("compare");
  tk::update();
  EXPECT_EQ(top(), 0);
  scroll_down();
  app.show_page("analysis");
  tk::update();
  EXPECT_EQ(top(), 0);
}

}  // namespace
