// The score page in the main window opens, and is laid out anew, at its top
// with its selectors in view: the fixture of the tests at every size that
// matters, one program for each data line (each size opens the page and
// lays it out again, which takes a while on a busy machine).
// Header only: it needs Tk, which the support library does not link.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/gui_drive.hpp"
#include "tests/support/main_window_fixture.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor::testing {

class ScoreOpeningTest : public MainWindowTest {
 protected:
  // Opens the score page from the overview at 1260x806 and at widths 752,
  // 864, 980, 1024 and 1260 by heights 540, 600 and 620 (1024x600 opened
  // scrolled down once), with each of the data `lines` in the sidebar's
  // foot; scrolls it down by the keys and chooses another subject.
  void opens_and_rebuilds(const std::vector<std::string>& lines) {
    seed_scored_class(seed());
    MainWindow& w = open();
    auto* scores = w.page_as<pages::ScoresPage>("scores");
    auto selector = [&](const tk::Var& var) {
      std::string found;
      walk(scores->wrap, [&](const std::string& box) {
        if (tk::call("winfo", "class", box) == "TCombobox" && tk::call(box, "cget", "-textvariable") == var.name())
          found = box;
      });
      return found;
    };
    // The selectors and the search box in the page's view, at least four
    // whole rows below them, and the keyboard in the first score box.
    auto opened = [&](const std::string& where) {
      const std::string& page = test_hooks::ScoresLayout::page_scroll(*scores)->canvas();
      for (const std::string& box : {selector(scores->exam_var), selector(scores->subject_var), scores->search_entry})
        EXPECT_TRUE(within(box, page)) << where << " " << box;
      EXPECT_GE(score_rows_in_view(scores), 4) << where;
      EXPECT_EQ(tk::call("focus"), scores->_entries.at(scores->_order.at(0)).entry) << where;
    };
    std::vector<std::string> sizes{"1260x806"};
    for (int width : {752, 864, 980, 1024, 1260})
      for (int height : {540, 600, 620}) sizes.push_back(std::to_string(width) + "x" + std::to_string(height));
    tk::call("wm", "minsize", ".", 752, 540);
    int scrolled = 0;  // sizes where the page had scrolled down before the choice
    size_t subject = 0;
    for (const std::string& line : lines)
      for (const std::string& size : sizes) {
        std::string where = size + " " + line;
        tk::call(w.data_label(), "configure", "-text", line);
        tk::call("wm", "geometry", ".", size);
        w.show_page("dashboard");
        tk::update();
        tk::call("focus", "-force", ".");  // the window has the keyboard, as when the teacher clicks in it
        w.show_page("scores");
        tk::update();
        opened(where);
        // The keys carry the focus down the grid, which scrolls a page too low
        // for the grid's view down, away from the selectors.  Another subject,
        // chosen then with the mouse, lays the page out anew at its top.
        const std::string& page = test_hooks::ScoresLayout::page_scroll(*scores)->canvas();
        for (size_t i = 0; i < 8; ++i)
          tk::call("event", "generate", scores->_entries.at(scores->_order.at(i)).entry, "<KeyPress-Down>");
        tk::update();
        if (tk::to_double(tk::call_list(page, "yview").at(0)) > 0) ++scrolled;
        std::string box = selector(scores->subject_var);
        const std::vector<std::string> subjects = selector_values(box);
        subject = 1 - subject;
        tk::call("focus", box);
        choose(box, subjects.at(subject));
        EXPECT_EQ(tk::call_list(page, "yview").at(0), "0.0") << where;
        opened(where + " " + subjects.at(subject));
      }
    EXPECT_GT(scrolled, 0);
  }
};

}  // namespace velkor::testing
