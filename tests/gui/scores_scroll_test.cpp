// The score grid's views: the keys, the wheel and a jump keep what has the
// focus in view, and the names stay level with their rows while the scores
// scroll sideways (what the screen shows of them: scores_drawn_test).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scores_page_fixture.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
namespace sp = velkor::pages;
using velkor::test_hooks::ScoresLayout;
using sp::ScoresPage;
using velkor::testing::ScoresPageTest;

namespace {

TEST_F(ScoresPageTest, TheFocusNeverLeavesTheViewWhenKeysMoveIt) {
  seed(40);
  show();
  const std::vector<int64_t> grid = page->_order;  // the rows top to bottom
  const std::string& canvas = page->scroll->canvas();
  auto top_of = [](const std::string& w) { return static_cast<int>(tk::call_int("winfo", "rooty", w)); };
  auto view_top = [&] { return top_of(canvas); };
  auto view_bottom = [&] { return view_top() + static_cast<int>(tk::call_int("winfo", "height", canvas)); };
  // The row of an entry: its cell with the padding around it.
  auto row_box = [&](size_t i) {
    std::vector<std::string> b = tk::call_list("grid", "bbox", page->grid_frame, 0, row(grid[i]).index);
    int top = top_of(page->grid_frame) + static_cast<int>(tk::to_int(b[1]));
    return std::make_pair(top, top + static_cast<int>(tk::to_int(b[3])));
  };
  size_t last_shown = 0;
  while (row_box(last_shown + 1).second <= view_bottom()) ++last_shown;
  ASSERT_LT(last_shown + 1, grid.size());

  // Down from the last row in view: the grid moves just far enough to show
  // the next row whole at the bottom edge.
  tk::call("focus", "-force", row(grid[last_shown]).entry);
  tk::update();
  tk::call("event", "generate", row(grid[last_shown]).entry, "<KeyPress-Down>");
  tk::update();
  ASSERT_EQ(focus(), row(grid[last_shown + 1]).entry);
  EXPECT_EQ(row_box(last_shown + 1).second, view_bottom());
  // Three Downs more: each typed row is in view.
  for (size_t i = last_shown + 1; i < last_shown + 4; ++i) {
    tk::call("event", "generate", row(grid[i]).entry, "<KeyPress-Down>");
    tk::update();
    EXPECT_EQ(row_box(i + 1).second, view_bottom()) << i + 1;
  }
  // Return after a typed score saves it and shows the next row too.
  size_t at = last_shown + 4;
  row(grid[at]).var.set("88");
  tk::call("event", "generate", row(grid[at]).entry, "<KeyPress-Return>");
  tk::update();
  ASSERT_EQ(focus(), row(grid[at + 1]).entry);
  EXPECT_EQ(row_box(at + 1).second, view_bottom());
  EXPECT_EQ(db.subject_scores(midterm, chinese, cls).at(grid[at]), 88.0);

  // Up from the top row in view: the row above comes in at the top edge.
  size_t first_shown = 0;
  while (row_box(first_shown).first < view_top()) ++first_shown;
  ASSERT_GT(first_shown, 0u);
  tk::call("focus", "-force", row(grid[first_shown]).entry);  // a click: the row is in view
  tk::update();
  tk::call("event", "generate", row(grid[first_shown]).entry, "<KeyPress-Up>");
  tk::update();
  EXPECT_EQ(row_box(first_shown - 1).first, view_top());
  // A row in view does not move the grid.
  int before = view_top() - row_box(0).first;
  tk::call("event", "generate", row(grid[first_shown - 1]).entry, "<KeyPress-Down>");
  tk::update();
  EXPECT_EQ(view_top() - row_box(0).first, before);
}

TEST_F(ScoresPageTest, UpToTheFirstRowBringsBackTheHeading) {
  seed(40);
  show();
  const std::string& canvas = page->scroll->canvas();
  auto view_top = [&] { return tk::to_double(tk::call_list(canvas, "yview").at(0)); };
  std::string heading = tk::children(ScoresLayout::names_frame(*page)).at(0);  // "序号"
  ASSERT_EQ(text_of(heading), "序号");
  const std::vector<int64_t>& grid = page->_order;
  tk::call("focus", "-force", row(grid[0]).entry);
  tk::update();
  size_t at = 0;
  while (view_top() == 0.0 && at + 1 < grid.size()) {
    tk::call("event", "generate", row(grid[at++]).entry, "<KeyPress-Down>");
    tk::update();
  }
  ASSERT_GT(view_top(), 0.0);
  // Up row by row: the heading stays scrolled off until the first row takes
  // the focus, which shows the grid's top.
  for (; at > 0; --at) {
    tk::call("event", "generate", row(grid[at]).entry, "<KeyPress-Up>");
    tk::update();
  }
  ASSERT_EQ(focus(), row(grid[0]).entry);
  EXPECT_EQ(view_top(), 0.0);
  EXPECT_GE(tk::call_int("winfo", "rooty", heading), tk::call_int("winfo", "rooty", canvas));
}

TEST_F(ScoresPageTest, AGridWiderThanItsViewKeepsTheFocusedEntryInViewAcross) {
  seed(40);
  tk::call("wm", "geometry", ".", "380x860");
  show();
  const std::string& canvas = ScoresLayout::columns_view(*page);
  auto view_left = [&] { return tk::to_double(tk::call_list(canvas, "xview").at(0)); };
  auto span = [](const std::string& w) {
    long long x = tk::call_int("winfo", "rootx", w);
    return std::make_pair(x, x + tk::call_int("winfo", "width", w));
  };
  // The score cell of a row: its entry and its absence button.
  auto in_view = [&](int64_t sid) {
    auto [left, right] = span(tk::call("winfo", "parent", row(sid).entry));
    auto [view_l, view_r] = span(canvas);
    return left >= view_l && right <= view_r;
  };
  ASSERT_EQ(tk::call("winfo", "manager", ScoresLayout::columns_bar(*page)), "pack");
  const std::vector<int64_t>& grid = page->_order;
  tk::call("focus", "-force", row(grid[0]).entry);
  tk::update();
  EXPECT_TRUE(in_view(grid[0]));  // the first focus, when the grid was built

  // Scrolled to the last column, the score cells are out of view; a key
  // that moves the focus brings the next one in just far enough.
  tk::call(canvas, "xview", "moveto", 1.0);
  tk::update();
  ASSERT_FALSE(in_view(grid[1]));
  tk::call("event", "generate", row(grid[0]).entry, "<KeyPress-Down>");
  tk::update();
  ASSERT_EQ(focus(), row(grid[1]).entry);
  EXPECT_TRUE(in_view(grid[1]));
  EXPECT_EQ(span(tk::call("winfo", "parent", row(grid[1]).entry)).first, span(canvas).first);
  // A cell in view stays where it is.
  double across = view_left();
  tk::call("event", "generate", row(grid[1]).entry, "<KeyPress-Down>");
  tk::update();
  EXPECT_EQ(view_left(), across);

  // Tab to the next entry, and a search jump: the same.
  tk::call(canvas, "xview", "moveto", 1.0);
  tk::update();
  tk::call("event", "generate", row(grid[2]).entry, "<KeyPress-Tab>");
  tk::update();
  ASSERT_EQ(focus(), row(grid[3]).entry);
  EXPECT_TRUE(in_view(grid[3]));
  tk::call(canvas, "xview", "moveto", 1.0);
  tk::update();
  page->_jump_to(grid[30]);
  tk::update();
  EXPECT_TRUE(in_view(grid[30]));
}

TEST_F(ScoresPageTest, TheNamesStayInViewAndLevelWithTheirRowsWhileTheScoresScroll) {
  seed(40);
  show();
  const std::string& canvas = ScoresLayout::columns_view(*page);
  auto x_of = [](const std::string& w) { return tk::call_int("winfo", "rootx", w); };
  auto y_of = [](const std::string& w) { return tk::call_int("winfo", "rooty", w); };
  auto cell = [](const std::string& frame, int column, int row) {
    std::vector<std::string> box = tk::call_list("grid", "bbox", frame, column, row);
    return std::make_pair(box.at(1), box.at(3));  // top and height
  };
  // Every row of names stands as high as its row of scores.
  auto level = [&] {
    EXPECT_EQ(y_of(ScoresLayout::names_frame(*page)), y_of(page->grid_frame));
    for (int r = 0; r <= 40; ++r) ASSERT_EQ(cell(ScoresLayout::names_frame(*page), 2, r), cell(page->grid_frame, 3, r)) << r;
  };
  std::string heading = tk::children(ScoresLayout::names_frame(*page)).at(2);
  ASSERT_EQ(text_of(heading), "姓名");

  // Room enough: the columns as wide as ever, nothing to scroll sideways.
  const int widths[] = {56, 120, 175};
  for (int col = 0; col < 3; ++col) {
    EXPECT_GE(tk::to_int(tk::call_list("grid", "bbox", ScoresLayout::names_frame(*page), col, 0).at(2)),
              velkor::config::px(widths[col]));
  }
  EXPECT_EQ(tk::call("winfo", "manager", ScoresLayout::columns_bar(*page)), "");
  level();

  // A narrow grid: the names give up their spare room first, so that the
  // score box fits beside them; the rest scrolls sideways under Shift and
  // the wheel, over a name or a score alike, while the names stay.
  tk::call("wm", "geometry", ".", "420x860");
  tk::update();
  ASSERT_EQ(tk::call("winfo", "manager", ScoresLayout::columns_bar(*page)), "pack");
  const sp::EntryRow& first = row(page->_order[0]);
  std::string score_cell = tk::call("winfo", "parent", first.entry);
  EXPECT_LE(x_of(score_cell) + tk::call_int("winfo", "width", score_cell),
            x_of(canvas) + tk::call_int("winfo", "width", canvas));
  long long names_left = x_of(first.name), heading_left = x_of(heading);
  for (const std::string& over : {first.name, first.entry}) {
    for (int i = 0; i < 30 && tk::to_double(tk::call_list(canvas, "xview").at(1)) < 1.0; ++i) {
      tk::call("event", "generate", over, "<Shift-Button-5>");
      tk::update();
    }
    EXPECT_EQ(tk::to_double(tk::call_list(canvas, "xview").at(1)), 1.0);
    EXPECT_EQ(x_of(first.name), names_left);
    EXPECT_EQ(x_of(heading), heading_left);
    EXPECT_LE(x_of(heading) + tk::call_int("winfo", "width", heading), x_of(canvas));
    tk::call(canvas, "xview", "moveto", 0);
  }
  // Up and down, by the wheel over the names and to the very end.
  const std::string& rows = page->scroll->canvas();
  for (int i = 0; i < 3; ++i) tk::call("event", "generate", row(page->_order[2]).name, "<Button-5>");
  tk::update();
  ASSERT_GT(tk::to_double(tk::call_list(rows, "yview").at(0)), 0.0);
  level();
  tk::call(rows, "yview", "moveto", 1.0);
  tk::update();
  level();
}

TEST_F(ScoresPageTest, ScrollingBringsARowToTheMiddleOnlyWhenItIsHidden) {
  seed(60);
  show();
  auto view_top = [&] { return tk::to_double(tk::call_list(page->scroll->canvas(), "yview").at(0)); };
  EXPECT_EQ(view_top(), 0.0);
  page->_scroll_to(students[1]);  // visible: no move
  EXPECT_EQ(view_top(), 0.0);

  page->_scroll_to(students[30]);
  const std::string& entry = row(students[30]).entry;
  int view_h = static_cast<int>(tk::call_int("winfo", "height", page->scroll->canvas()));
  int row_h = static_cast<int>(tk::call_int("winfo", "height", entry));
  int offset = static_cast<int>(tk::call_int("winfo", "rooty", entry) -
                                tk::call_int("winfo", "rooty", page->scroll->canvas()));
  EXPECT_NEAR(offset, (view_h - row_h) / 2, 1);
  EXPECT_EQ(ScoresPage::_relative_y(entry, page->scroll->inner()),
            tk::call_int("winfo", "y", entry) + tk::call_int("winfo", "y", tk::call("winfo", "parent", entry)) +
                tk::call_int("winfo", "y", page->grid_frame) +
                tk::call_int("winfo", "y", ScoresLayout::columns_view(*page)));

  page->_scroll_to(students.back());
  EXPECT_EQ(tk::to_double(tk::call_list(page->scroll->canvas(), "yview").at(1)), 1.0);
  page->_scroll_to(students[0]);
  EXPECT_EQ(view_top(), 0.0);
}

}  // namespace
