// The score grid as the screen shows it: names and scores drawn together
// whatever moves the grid (its pixels read back from the X server), and a
// column that an edge of a narrow view of the scores cuts blanked whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/score_columns_check.hpp"
#include "tests/support/scores_page_fixture.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"

// After gtest and the program's headers: Xlib's macros (None, Bool, Status)
// would break them.
#define USE_TK_STUBS
#include <tk.h>
#include <X11/Xutil.h>

namespace tk = velkor::tk;
namespace sp = velkor::pages;
namespace score_columns = velkor::testing::score_columns;
using velkor::test_hooks::ScoresLayout;
using sp::ScoresPage;
using velkor::testing::ScoresPageTest;

namespace {

// An edge of the score columns' view that cuts through a column's texts or
// score boxes lays a blank over that column, and nothing is laid over a view
// that cuts nothing, down to views narrow enough to cut columns at both
// edges, which the main window's least width never makes.  The page is
// narrowed from where its columns fit; at each width it is checked with its
// columns scrolled to their left end and after a step sideways.  A sweep of
// every width from 900 down to 370 (height 860, the grid's scrollbar shown)
// found where what is blanked changes; the widths are the last before each
// change and the first after it.  Below 383 the view is narrower than a
// score box and a cover spans the whole of it, which tells no edge: the
// sweep stops above.  It counts the outcomes it met, so that a layout that
// moves the changes away from these widths fails here rather than passes
// untested.
TEST_F(ScoresPageTest, AColumnCutAtEitherEdgeOrBothOfANarrowViewIsBlankedWhole) {
  seed(40);
  // Scores with a decimal, so that the last two columns hold grades and gaps
  // of every width ("↑ 22.5", "不及格").
  for (size_t i = 0; i < students.size(); ++i)
    db.set_score(midterm, students[i], chinese,
                 35.0 + static_cast<double>(i * 37 % 65) + 0.1 * static_cast<double>(i % 10));
  // What is blanked at rest and after the step between the widths ("-"
  // nothing, "L" the left edge's column, "R" the right edge's, "LR" both):
  //   fits | 668 667 | - - | 662 661 | - L | 559 558 | R L | 532 531 | R LR | 512 511 | - LR
  //   | 489 488 | - L | 434 433 | R L | 417 416 | R LR | 399 398 | - LR | 385 384 | - L
  const int widths[] = {668, 667, 662, 661, 559, 558, 532, 531, 512, 511,
                        489, 488, 434, 433, 417, 416, 399, 398, 385, 384};
  tk::call("wm", "geometry", ".", "900x860");
  show();
  int cuts = 0;
  std::set<std::string> met;
  for (int width : widths) {
    std::string size = std::to_string(width) + "x860";
    tk::call("wm", "geometry", ".", size);
    tk::update();
    met.insert(score_columns::check_at_rest_and_a_step_sideways(*page, size, cuts));
  }
  EXPECT_GT(cuts, 0);
  EXPECT_EQ(met, (std::set<std::string>{"fits", "- -", "- L", "R L", "R LR", "- LR"}));
}

// Tk's connection to the X server: what it asked to be drawn, the server has
// drawn once a request on the same connection returns.
Display* tk_display() { return Tk_Display(Tk_MainWindow(tk::interp())); }

// Lets the server catch up with every request sent, and Tk with every event
// (expose, configure, map) that the server sent back, until neither has any
// left: then the screen shows what Tk has laid out.
void settle() {
  for (;;) {
    tk::update();
    XSync(tk_display(), False);
    if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) return;
  }
}

// The pixels of a rectangle of the screen, in root coordinates, a line at a
// time.
struct Shot {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<uint32_t> pixels;
};

Shot shoot(int x, int y, int w, int h) {
  Display* d = tk_display();
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
  Shot shot{x, y, w, h, {}};
  if (!image) return shot;
  shot.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int row = 0; row < h; ++row) {
    uint32_t* out = shot.pixels.data() + static_cast<ptrdiff_t>(row) * w;
    if (image->bits_per_pixel == 32) {
      // The usual layout of a 24-bit screen: the line as it is.
      std::memcpy(out, image->data + static_cast<ptrdiff_t>(row) * image->bytes_per_line,
                  static_cast<size_t>(w) * 4);
    } else {
      for (int col = 0; col < w; ++col) out[col] = static_cast<uint32_t>(XGetPixel(image, col, row));
    }
  }
  XDestroyImage(image);
  return shot;
}

// A widget's place on the screen, left, top, width and height.
struct Box {
  int x, y, w, h;
};
Box box_of(const std::string& widget) {
  return {static_cast<int>(tk::call_int("winfo", "rootx", widget)),
          static_cast<int>(tk::call_int("winfo", "rooty", widget)),
          static_cast<int>(tk::call_int("winfo", "width", widget)),
          static_cast<int>(tk::call_int("winfo", "height", widget))};
}

// What a shot shows inside `b` (which lies inside the shot), line by line.
std::vector<uint32_t> crop(const Shot& shot, const Box& b) {
  std::vector<uint32_t> out(static_cast<size_t>(b.w) * static_cast<size_t>(b.h));
  for (int y = 0; y < b.h; ++y)
    std::memcpy(out.data() + static_cast<ptrdiff_t>(y) * b.w,
                shot.pixels.data() + static_cast<ptrdiff_t>(b.y - shot.y + y) * shot.w + (b.x - shot.x),
                static_cast<size_t>(b.w) * 4);
  return out;
}

// Names and scores are drawn together, whatever moves the grid: the wheel
// and Shift with the wheel (twenty notches, as fast as a wheel sends them),
// a scrollbar dragged, keys that move the focus, and the window resized.
// Tk places every row's name and score box at the same height, and the
// screen shows them there: each name label, score box, grade and gap is
// first seen at rest, one row after another brought into view, and after
// every move each of them that Tk places wholly in view shows there exactly
// as it did.  A name column a row or half a row off its scores shows
// another name, or parts of two, beside them.
TEST_F(ScoresPageTest, NamesAndScoresAreDrawnTogetherWhateverMovesTheGrid) {
  seed(40);
  // Stored scores all different, so that the gaps differ from row to row.
  for (size_t i = 0; i < students.size(); ++i)
    db.set_score(midterm, students[i], chinese, 40.0 + static_cast<double>(i) * 1.5);
  // A size where every column fits, one where the scores scroll sideways
  // beside the names, and a lower one of each.
  const char* sizes[] = {"1280x860", "520x700", "1280x560", "520x560"};
  tk::call("wm", "geometry", ".", sizes[0]);
  show();
  const std::string& rows = page->scroll->canvas();
  const std::string& columns = ScoresLayout::columns_view(*page);
  // The cells of every row, in grid order, with their row's number; the
  // first of each row is its name.
  std::vector<std::pair<std::string, int>> cells;
  for (int64_t sid : page->_order) {
    const sp::EntryRow& r = row(sid);
    for (const std::string& w : {r.name, r.entry, r.grade, r.gap}) cells.emplace_back(w, r.index);
  }
  // Where the views stand just now: the grid's (rows), the score columns'
  // and the covers over a column that an edge of theirs cuts.
  struct Views {
    Box rows, columns;
    std::vector<Box> covers;
  };
  auto views = [&] {
    Views v{box_of(rows), box_of(columns), {}};
    for (const std::string& cover : tk::call_list("place", "slaves", columns)) v.covers.push_back(box_of(cover));
    return v;
  };
  // Whether Tk places cell `i` wholly in view: inside the grid's view and,
  // for a score column, inside the columns' view and clear of the covers.
  auto in_view = [&](size_t i, const Box& b, const Views& v) {
    if (b.y < v.rows.y || b.y + b.h > v.rows.y + v.rows.h || b.x < v.rows.x) return false;
    if (i % 4 == 0) return b.x + b.w <= v.columns.x;
    if (b.x < v.columns.x || b.x + b.w > v.columns.x + v.columns.w) return false;
    for (const Box& k : v.covers)
      if (b.x < k.x + k.w && k.x < b.x + b.w) return false;
    return true;
  };
  // The grid's view as far as the last column reaches.
  auto shot_of = [&](const Views& v) {
    Box last = box_of(row(page->_order[0]).gap);
    int right = std::min(v.columns.x + v.columns.w, last.x + last.w);
    return shoot(v.rows.x, v.rows.y, std::max(1, right - v.rows.x), v.rows.h);
  };
  // How each cell looks at each size, seen at rest with the keyboard
  // elsewhere (a focused box shows its ring, its cursor blinks).
  std::map<std::string, std::vector<std::vector<uint32_t>>> looks;
  for (const char* size : sizes) {
    tk::call("wm", "geometry", ".", size);
    tk::call("focus", "-force", ".");
    auto& seen = looks[size];
    seen.assign(cells.size(), {});
    for (double across : {0.0, 1.0}) {
      tk::call(columns, "xview", "moveto", across);
      for (double down = 0.0;;) {
        tk::call(rows, "yview", "moveto", down);
        settle();
        Views v = views();
        Shot shot = shot_of(v);
        for (size_t i = 0; i < cells.size(); ++i) {
          if (!seen[i].empty()) continue;
          Box b = box_of(cells[i].first);
          if (in_view(i, b, v)) seen[i] = crop(shot, b);
        }
        std::vector<std::string> shown = tk::call_list(rows, "yview");
        if (tk::to_double(shown.at(1)) >= 1.0) break;
        down += (tk::to_double(shown.at(1)) - tk::to_double(shown.at(0))) * 0.8;
      }
      if (tk::call("winfo", "manager", ScoresLayout::columns_bar(*page)) != "pack") break;
    }
    // Every row shows its name and its score box whole somewhere.
    for (size_t i = 0; i < cells.size(); i += 4) {
      EXPECT_FALSE(seen[i].empty() || seen[i + 1].empty()) << size << " row " << cells[i].second;
    }
    tk::call(rows, "yview", "moveto", 0);
    tk::call(columns, "xview", "moveto", 0);
  }

  std::string size = sizes[0];
  auto drawn_in_place = [&](const std::string& where) {
    settle();
    Views v = views();
    Shot shot = shot_of(v);
    std::string focused = tk::call("focus");
    int compared = 0, wrong = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string& w = cells[i].first;
      // The box with the keyboard, or with text selected, looks otherwise.
      if (w == focused || (i % 4 == 1 && tk::call(w, "selection", "present") == "1")) continue;
      const std::vector<uint32_t>& seen = looks[size][i];
      Box b = box_of(w);
      if (seen.empty() || !in_view(i, b, v)) continue;
      ++compared;
      if (crop(shot, b) != seen && ++wrong <= 3)
        ADD_FAILURE() << where << " at " << size << ": row " << cells[i].second
                      << " is not drawn where Tk has it (" << (i % 4 == 0 ? "name" : "score side") << ")";
    }
    EXPECT_GT(compared, 8) << where;
    // And Tk has every row's names and scores at the same height.
    long long names_top = tk::call_int("winfo", "rooty", ScoresLayout::names_frame(*page));
    long long scores_top = tk::call_int("winfo", "rooty", page->grid_frame);
    for (int r = 0; r <= static_cast<int>(page->_order.size()); ++r) {
      std::vector<std::string> name = tk::call_list("grid", "bbox", ScoresLayout::names_frame(*page), 0, r);
      std::vector<std::string> score = tk::call_list("grid", "bbox", page->grid_frame, 3, r);
      ASSERT_EQ(names_top + tk::to_int(name.at(1)), scores_top + tk::to_int(score.at(1))) << where << " row " << r;
      ASSERT_EQ(name.at(3), score.at(3)) << where << " row " << r;
    }
  };
  // Sends the events one every 5 ms, as a fast wheel or a held key sends
  // them, Tk handling them and redrawing in between; returns when the last
  // one is handled.
  auto as_typed = [](std::vector<std::pair<std::string, std::string>> events) {
    auto sent = std::make_shared<size_t>(0);
    auto next = std::make_shared<std::function<void()>>();
    *next = [sent, next, events] {
      const auto& [over, event] = events[*sent];
      tk::call("event", "generate", over, event);
      if (++*sent < events.size()) tk::after(".", 5, [next] { (*next)(); });
    };
    tk::after(".", 5, [next] { (*next)(); });
    while (*sent < events.size()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    *next = nullptr;
  };
  auto notches = [&](const std::string& over, const char* event, int count) {
    as_typed(std::vector<std::pair<std::string, std::string>>(static_cast<size_t>(count), {over, event}));
  };
  auto view = [](const std::string& canvas, const char* axis) { return tk::call_list(canvas, axis); };
  // Drags the thumb of `bar` by `by` pixels along it.
  auto drag = [](const std::string& bar, int by) {
    bool vertical = tk::call(bar, "cget", "-orient") == "vertical";
    int length = static_cast<int>(tk::call_int("winfo", vertical ? "height" : "width", bar));
    int across = static_cast<int>(tk::call_int("winfo", vertical ? "width" : "height", bar)) / 2;
    int first = -1, last = -1;
    for (int at = 0; at < length; ++at) {
      std::string part = vertical ? tk::call(bar, "identify", across, at) : tk::call(bar, "identify", at, across);
      if (part.find("thumb") == std::string::npos) continue;
      if (first < 0) first = at;
      last = at;
    }
    ASSERT_GE(first, 0) << bar;
    int from = (first + last) / 2;
    auto at = [&](const char* event, int along, const char* state) {
      tk::call("event", "generate", bar, event, "-x", vertical ? across : along, "-y", vertical ? along : across,
               "-state", state);
    };
    at("<ButtonPress-1>", from, "0");
    for (int step = 1; step <= 4; ++step) at("<Motion>", from + by * step / 4, "256");
    at("<ButtonRelease-1>", from + by, "256");
  };

  for (const char* at : {sizes[0], sizes[1]}) {
    SCOPED_TRACE(at);
    size = at;
    tk::call("wm", "geometry", ".", size);
    tk::call(rows, "yview", "moveto", 0);
    tk::call(columns, "xview", "moveto", 0);
    tk::call("focus", "-force", ".");
    settle();
    const bool wider = tk::call("winfo", "manager", ScoresLayout::columns_bar(*page)) == "pack";
    ASSERT_EQ(wider, size == sizes[1]);
    const sp::EntryRow& third = row(page->_order[2]);
    drawn_in_place("at rest");

    notches(third.name, "<Button-5>", 20);
    drawn_in_place("the wheel down");
    ASSERT_GT(tk::to_double(view(rows, "yview").at(0)), 0.0);
    for (const char* event : {"<Shift-Button-5>", "<Shift-Button-4>"}) {
      // Shift with the wheel moves the score columns sideways, where they
      // are wider than their view, and never the rows up or down.
      std::vector<std::string> down = view(rows, "yview");
      notches(row(page->_order[20]).entry, event, 20);
      drawn_in_place(std::string(event) + " over a score");
      notches(row(page->_order[20]).name, event, 20);
      drawn_in_place(std::string(event) + " over a name");
      EXPECT_EQ(view(rows, "yview"), down) << event;
      EXPECT_EQ(tk::to_double(view(columns, "xview").at(0)) > 0.0, wider && std::string(event) == "<Shift-Button-5>")
          << event;
    }
    // The plain wheel and Shift with it, one notch after the other.
    std::vector<std::pair<std::string, std::string>> mixed;
    for (int i = 0; i < 20; ++i)
      mixed.emplace_back(row(page->_order[30]).name, i % 2 ? "<Shift-Button-5>" : "<Button-4>");
    as_typed(mixed);
    drawn_in_place("the wheel with and without Shift");

    drag(page->scroll->vsb(), 60);
    drawn_in_place("the scrollbar dragged down");
    drag(page->scroll->vsb(), -25);
    drawn_in_place("the scrollbar dragged up");
    if (wider) {
      drag(ScoresLayout::columns_bar(*page), 40);
      drawn_in_place("the columns' scrollbar dragged");
    }

    // Keys: down the rows past the view's bottom, then back up.
    tk::call(rows, "yview", "moveto", 0);
    tk::call("focus", "-force", row(page->_order[0]).entry);
    std::vector<std::pair<std::string, std::string>> keys;
    for (size_t i = 0; i < 24; ++i) keys.emplace_back(row(page->_order[i]).entry, "<KeyPress-Down>");
    as_typed(keys);
    drawn_in_place("Down");
    ASSERT_EQ(tk::call("focus"), row(page->_order[24]).entry);
    keys.clear();
    for (size_t i = 24; i > 15; --i) keys.emplace_back(row(page->_order[i]).entry, "<KeyPress-Up>");
    keys.emplace_back(row(page->_order[15]).entry, "<KeyPress-Tab>");
    as_typed(keys);
    drawn_in_place("Up and Tab");
    ASSERT_EQ(tk::call("focus"), row(page->_order[16]).entry);

    // Resized lower and back, scrolled down the while.
    tk::call("focus", "-force", ".");
    const char* lower = size == sizes[0] ? sizes[2] : sizes[3];
    for (const char* next : {lower, at}) {
      size = next;
      tk::call("wm", "geometry", ".", size);
      drawn_in_place(std::string("resized to ") + next);
      notches(third.name, "<Button-5>", 7);
      drawn_in_place(std::string("the wheel at ") + next);
    }
  }
}

}  // namespace
