// The rule of the score page's columns, checked where the page stands: where
// an edge of the score columns' view cuts through a column's texts or boxes,
// the page lays a blank over that column, so each score, grade and gap shows
// whole or not at all; nothing is laid over a view that cuts nothing.  Shared
// by the tests of the page alone and in the main window.
// Header only: it needs Tk, which the support library does not link.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/main_window_fixture.hpp"  // span_of
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor::testing::score_columns {

// What a cell of the score grid shows across the screen: a label its text
// (anchored west), the score cell its box and button.
inline std::pair<long long, long long> ink(const std::string& cell) {
  if (tk::call("winfo", "class", cell) != "Label") return span_of(cell);
  long long left = tk::call_int("winfo", "rootx", cell) + tk::call_int(cell, "cget", "-bd") +
                   tk::call_int(cell, "cget", "-highlightthickness") + tk::call_int(cell, "cget", "-padx");
  return {left, left + tk::text_width(tk::call(cell, "cget", "-font"), tk::call(cell, "cget", "-text"))};
}

// The score columns' view less what is laid over its edges.
inline std::pair<long long, long long> shown(const std::string& view) {
  auto [left, right] = span_of(view);
  for (const std::string& cover : tk::call_list("place", "slaves", view)) {
    auto [from, to] = span_of(cover);
    if (from <= left) left = std::max(left, to);
    else right = std::min(right, from);
  }
  return std::make_pair(left, right);
}

// Checks the rule on `page` as it stands: every label's text and every score
// box of the grid lies wholly inside the shown part of the view or wholly
// outside it, and nothing is laid over a view that cuts nothing.  Returns
// whether an edge of the view falls through a column's text or box.
inline bool check(const pages::ScoresPage& page, const std::string& where) {
  const std::string& view = test_hooks::ScoresLayout::columns_view(page);
  auto [left, right] = shown(view);
  auto [view_left, view_right] = span_of(view);
  bool cut = false;
  for (const std::string& cell : tk::call_list("grid", "slaves", page.grid_frame)) {
    auto [a, b] = ink(cell);
    EXPECT_TRUE((a >= left && b <= right) || b <= left || a >= right)
        << where << " " << (tk::call("winfo", "class", cell) == "Label" ? tk::call(cell, "cget", "-text") : cell)
        << " at " << a << ".." << b << ", shown " << left << ".." << right;
    cut = cut || (a < view_right && b > view_right) || (a < view_left && b > view_left);
  }
  if (!cut) {
    EXPECT_EQ(std::make_pair(left, right), span_of(view)) << where;
  }
  return cut;
}

// What is laid over the view's edges: "-" nothing, "L" the left edge's
// column, "R" the right edge's, "LR" both.
inline std::string blanked(const std::string& view) {
  std::string kinds;
  for (const std::string& cover : tk::call_list("place", "slaves", view))
    kinds += span_of(cover).first <= span_of(view).first ? "L" : "R";
  std::sort(kinds.begin(), kinds.end());
  return kinds.empty() ? std::string("-") : kinds;
}

// Checks `page` as laid out now, with its score columns scrolled to their
// left end and after one step sideways (Shift with the wheel over the first
// score box), and tells what is blanked at rest and after the step, as
// "- L", or "fits" where the columns fit their view.  `cuts` counts the
// checks where an edge of the view fell through a column.
inline std::string check_at_rest_and_a_step_sideways(pages::ScoresPage& page, const std::string& where, int& cuts) {
  const std::string& view = test_hooks::ScoresLayout::columns_view(page);
  tk::call(view, "xview", "moveto", 0);
  tk::update();
  cuts += check(page, where);
  if (tk::call("winfo", "manager", test_hooks::ScoresLayout::columns_bar(page)) != "pack") return "fits";
  std::string rest = blanked(view);
  // A step sideways moves both edges.
  tk::call("event", "generate", page._entries.at(page._order.at(0)).entry, "<Shift-Button-5>");
  tk::update();
  cuts += check(page, where + " a step sideways");
  return rest + " " + blanked(view);
}

}  // namespace velkor::testing::score_columns
