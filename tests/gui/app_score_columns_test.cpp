// The score grid in the main window: each score, grade and gap shows whole
// or not at all, at the sizes that matter.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "tests/support/main_window_fixture.hpp"
#include "tests/support/score_columns_check.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
namespace score_columns = velkor::testing::score_columns;

namespace {

// How the sizes of the sweeps were chosen.  What decides the rule is the
// width of the score columns' view against where each column's texts and
// boxes begin and end; the window's width gives the view its width through
// the sidebar (as wide beside every data line: the line is shortened to
// it), the page's scrollbar (the window's height) and the name columns,
// which narrow in steps.  Every width from 752 to 1300 by 16, at three data lines and three
// heights (342 sizes), took too long for a busy machine.  A sweep of every
// fourth width found where what is blanked changes (at rest, after a step
// sideways, the scrollbar coming or going): each such change is in the
// tables as the last width before it and the first after it.  Besides them,
// at every data line and height: the narrowest width, 752, and 1260, where
// every column fits; and the sizes where a fault was seen: 752x540 (the
// grid's scrollbar over the end of the last column), 848 to 1040 by 16 at
// height 600 (the page laid itself out without end), 980x620 and 1024x600.
// At each data line and height the page opens at the narrowest width and is
// widened from there (opening it anew at every size took most of the time;
// the page's opening has tests of its own).  Each sweep counts the outcomes
// it met, so that a layout that moves the changes away from these sizes
// fails there rather than passes untested.  The main window is never narrow
// enough for the view to cut columns at both edges: scores_scroll_test checks
// that on the page alone, narrower.
struct ColumnSizes {
  size_t line;  // of velkor::testing::data_lines()
  int height;
  std::vector<int> changes;  // the widths either side of each change
};

class ScoreColumnsTest : public velkor::testing::MainWindowTest {
 protected:
  // Shows the score page at every size of `table`, and checks it there and
  // after a step sideways; `outcomes` are what the sweep must meet: what
  // is blanked at rest and after the step ("-" nothing, "L" the left
  // edge's column, "R" the right edge's, "LR" both), or "fits" without the
  // scrollbar.
  void sweep(const std::vector<ColumnSizes>& table, const std::set<std::string>& outcomes) {
    velkor::testing::seed_scored_class(seed());
    velkor::MainWindow& w = open();
    auto* scores = w.page_as<velkor::pages::ScoresPage>("scores");
    int covered = 0;  // checks where the view's edge falls through a column's text
    std::set<std::string> met;
    tk::call("wm", "minsize", ".", 752, 540);
    for (const ColumnSizes& sizes : table) {
      std::set<int> widths(sizes.changes.begin(), sizes.changes.end());
      widths.insert({752, 1260});
      if (sizes.height == 600) {
        for (int width = 848; width <= 1040; width += 16) widths.insert(width);
        widths.insert(1024);
      }
      if (sizes.height == 620) widths.insert(980);
      const std::string line = velkor::testing::data_lines().at(sizes.line);
      tk::call(w.data_label(), "configure", "-text", line);
      // Opened at the narrowest width, then widened step by step.
      bool opened = false;
      for (int width : widths) {
        std::string where = std::to_string(width) + "x" + std::to_string(sizes.height) + " " + line;
        tk::call("wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(sizes.height));
        if (!opened) w.show_page("scores");
        opened = true;
        tk::update();
        met.insert(score_columns::check_at_rest_and_a_step_sideways(*scores, where, covered));
      }
    }
    EXPECT_GT(covered, 0);  // the sweep met columns cut at the view's edges
    EXPECT_EQ(met, outcomes);
  }
};

// An edge of the score columns' view that cuts through a column's texts or
// score boxes lays a blank over that column; nothing is laid over a view
// that cuts nothing.  Beside data lines of about 11 and 20 characters, and
// beside the longest, of about 40, which once widened the sidebar.
TEST_F(ScoreColumnsTest, EachScoreGradeAndGapShowsWholeOrNotAtAllBesideShortDataLines) {
  sweep({{0, 540, {832, 836, 840, 844}},
         {0, 600, {832, 836, 840, 844}},
         {0, 620, {824, 828, 832, 836}},
         {1, 540, {836, 840, 844, 848}},
         {1, 600, {836, 840, 844, 848}},
         {1, 620, {828, 832, 836, 840}}},
        {"fits", "- -", "- L"});
}

TEST_F(ScoreColumnsTest, EachScoreGradeAndGapShowsWholeOrNotAtAllBesideTheLongestDataLine) {
  sweep({{2, 540, {832, 836, 840, 844}}, {2, 600, {832, 836}}, {2, 620, {824, 828, 832, 836}}}, {"fits", "- -", "- L"});
}

}  // namespace
