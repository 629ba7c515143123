// The main window's frame at the sizes a teacher's screen gives it: one
// layout for one size, the header's controls in sight from the default size
// down to the window of an 800 x 600 screen, the header and the QR block
// giving way in order.  The pages at those sizes are app_page_sizes_test;
// both are programs of their own beside app_test, as they lay the window out
// at many sizes.
#include "velkor/ui/app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/app_fixture.hpp"
#include "tests/support/main_window_fixture.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
using velkor::MainWindow;
using velkor::testing::MainWindowTest;
using velkor::testing::seed_class;
using velkor::testing::span_of;

namespace {

// The sidebar's width is the window's alone: a start on a data folder of
// another length lays the window of one size out the same way, the page's
// title in the header.  (The footer's line took the width it asked for, and
// at 752x540 a long folder left the header a cut subtitle.)
TEST_F(MainWindowTest, OneWindowSizeGivesOneLayout) {
  seed_class(seed());
  auto layout = [](MainWindow& w) {
    tk::call("wm", "minsize", ".", 752, 540);
    tk::call("wm", "geometry", ".", "752x540");
    tk::update();
    std::vector<std::string> seen;
    for (const std::string& widget : {w.sidebar(), w.page_holder(), w.page_title(), w.page_sub(), w.term_box()})
      seen.push_back(tk::call("winfo", "ismapped", widget) + " " + tk::call("winfo", "geometry", widget) + " " +
                     tk::call("winfo", "rootx", widget));
    seen.push_back(tk::call(w.page_title(), "cget", "-text"));
    seen.push_back(tk::call(w.page_sub(), "cget", "-text"));
    return seen;
  };
  std::vector<std::string> first = layout(open());
  EXPECT_EQ(first[first.size() - 2], "概览");
  EXPECT_EQ(first[2].rfind("1 ", 0), 0u) << "the title is in the header: " << first[2];
  // Another start, on a folder as long as the footer shows (34 Chinese
  // characters, the widest line of all).
  MainWindow& again = open();
  std::string folder = "…";
  for (int i = 0; i < 33; ++i) folder += "数";
  tk::call(again.data_label(), "configure", "-text", "数据：" + folder);
  EXPECT_EQ(layout(again), first);
}

TEST_F(MainWindowTest, SmallWindowsKeepEveryControlInSight) {
  seed_class(seed());
  MainWindow& w = open();
  std::string header = tk::call("winfo", "parent", tk::call("winfo", "parent", w.page_title()));
  std::string manage = tk::children(tk::call("winfo", "parent", w.class_box())).back();
  // The minimum size on this screen, and the window of an 800 x 600 screen.
  tk::call("wm", "minsize", ".", 752, 540);
  for (const char* size : {"980x620", "752x540"}) {
    SCOPED_TRACE(size);
    tk::call("wm", "geometry", ".", size);
    for (const auto& [key, page] : w.pages()) {
      SCOPED_TRACE(key);
      w.show_page(key);
      tk::update();
      // The header: both selectors and the button whole and inside it, the
      // title shortened but there.
      long long header_right = span_of(header).second;
      for (const std::string& control : {w.term_box(), w.class_box(), manage}) {
        EXPECT_LE(span_of(control).second, header_right) << control;
        EXPECT_GE(tk::call_int("winfo", "width", control), 72) << control;
      }
      // The choices show their items whole ("2024-2025学年第一学期", not
      // "2024-202"): the field scrolls no part of the text out of view.
      for (const std::string& box : {w.term_box(), w.class_box()}) {
        for (const std::string& item : tk::call_list(box, "cget", "-values")) {
          tk::call(box, "set", item);
          tk::update();
          EXPECT_EQ(tk::call_list(box, "xview"), (std::vector<std::string>{"0.0", "1.0"})) << item;
        }
      }
      tk::call(w.term_box(), "set", w.db().current_term()->text("name"));
      tk::call(w.class_box(), "set", w.current_class()->text("name"));
      EXPECT_GE(tk::call_int("winfo", "width", manage), tk::call_int("winfo", "reqwidth", manage));
      // Every button of the page whole and inside it.
      const std::pair<long long, long long> page_span = span_of(page->path());
      const long long page_left = page_span.first, page_right = page_span.second;
      velkor::testing::walk(page->path(), [&](const std::string& b) {
        if (tk::call("winfo", "class", b) != "TButton" || tk::call("winfo", "ismapped", b) != "1") return;
        std::string text = tk::call(b, "cget", "-text");
        EXPECT_GE(span_of(b).first, page_left) << text;
        EXPECT_LE(span_of(b).second, page_right) << text;
        EXPECT_GE(tk::call_int("winfo", "width", b), tk::call_int("winfo", "reqwidth", b)) << text;
      });
    }
  }
}

// In a header too narrow for the page's title the title gives way to the
// subtitle, and then the title block leaves the header: neither shows an
// ellipsis alone.
TEST_F(MainWindowTest, AHeaderTooNarrowForATitleShowsNoLoneEllipsis) {
  seed_class(seed());
  MainWindow& w = open();
  tk::call("wm", "minsize", ".", 400, 540);
  w.show_page("analysis");
  tk::update();
  const int sidebar = tk::call_int("winfo", "width", w.sidebar());
  bool both = false, subtitle_alone = false, none = false;
  for (int header = 560; header >= 472; header -= 4) {
    SCOPED_TRACE(header);
    tk::call("wm", "geometry", ".", std::to_string(sidebar + header) + "x540");
    tk::update();
    std::vector<std::string> shown;
    for (const std::string& label : {w.page_title(), w.page_sub()}) {
      if (tk::call("winfo", "ismapped", label) != "1") continue;
      std::string text = tk::call(label, "cget", "-text");
      EXPECT_NE(text, "…");
      EXPECT_NE(text, "");
      shown.push_back(label);
    }
    both = both || shown.size() == 2;
    subtitle_alone = subtitle_alone || (shown.size() == 1 && shown[0] == w.page_sub());
    none = none || shown.empty();
    EXPECT_FALSE(shown.size() == 1 && shown[0] == w.page_title());
  }
  EXPECT_TRUE(both);
  EXPECT_TRUE(subtitle_alone);
  EXPECT_TRUE(none);
}

TEST_F(MainWindowTest, TheQrBlockShowsWholeOrNotAtAll) {
  MainWindow& w = open();
  ASSERT_FALSE(w.qr_photo().empty());
  std::string picture;
  velkor::testing::walk(w.sidebar(), [&](const std::string& c) {
    if (tk::call("winfo", "class", c) == "Label" && tk::call(c, "cget", "-image") == w.qr_photo()) picture = c;
  });
  ASSERT_FALSE(picture.empty());
  std::string holder = tk::call("winfo", "parent", picture);
  std::string footer = tk::call("winfo", "parent", w.data_label());
  auto bottom = [](const std::string& widget) {
    return tk::call_int("winfo", "rooty", widget) + tk::call_int("winfo", "height", widget);
  };
  tk::call("wm", "minsize", ".", 752, 540);
  // Too low for it at the two least sizes, then high enough again.
  const struct {
    const char* size;
    bool shown;
  } cases[] = {{"1260x806", true}, {"980x620", false}, {"752x540", false}, {"1260x806", true}, {"1260x1000", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    tk::call("wm", "geometry", ".", c.size);
    tk::update();
    ASSERT_EQ(tk::call("winfo", "ismapped", holder) == "1", c.shown);
    if (!c.shown) {
      EXPECT_EQ(tk::call("winfo", "manager", holder), "");
      EXPECT_EQ(tk::call("winfo", "ismapped", w.data_label()), "1");
      continue;
    }
    // Whole: the picture, then the caption, all above the footer.
    std::string caption = tk::children(holder).back();
    EXPECT_EQ(tk::call("winfo", "ismapped", caption), "1");
    EXPECT_EQ(tk::call_int("winfo", "height", picture), tk::winfo("reqheight", picture));
    EXPECT_EQ(tk::call_int("winfo", "height", caption), tk::winfo("reqheight", caption));
    EXPECT_LE(bottom(holder), tk::call_int("winfo", "rooty", footer));
  }
}

}  // namespace
