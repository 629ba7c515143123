// The main window at the sizes a teacher's screen gives it: one layout for
// one size, every control and figure in sight from the default size down to
// the window of an 800 x 600 screen, and the header and QR block giving way
// in order.  A program of its own beside app_test: these tests lay the
// window out at many sizes.
#include "velkor/ui/app.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/app_fixture.hpp"
#include "tests/support/main_window_fixture.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/pages/classes.hpp"
#include "velkor/ui/pages/exams.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace tk = velkor::tk;
using velkor::MainWindow;
using velkor::config::C;
using velkor::testing::MainWindowTest;
using velkor::testing::rise_of;
using velkor::testing::seed_class;
using velkor::testing::span_of;
using velkor::testing::within;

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

TEST_F(MainWindowTest, TheExamsPageAtTheDefaultSize) {
  seed_class(seed());
  MainWindow& w = open();
  ASSERT_EQ(tk::call("wm", "geometry", "."), "1260x806+330+125");
  w.show_page("exams");
  tk::update();
  auto* exams = w.page_as<velkor::pages::ExamsPage>("exams");
  std::string detail = tk::call("winfo", "parent", exams->detail_body());
  std::string top = tk::call("winfo", "parent", detail);
  std::string card = tk::children(top).at(0);

  // Exactly 3 : 2 (the enabled card's px(14) gap on its side).
  long long left = tk::call_int("winfo", "width", card) + 14, right = tk::call_int("winfo", "width", detail);
  EXPECT_NEAR(static_cast<double>(left) / static_cast<double>(left + right), 0.6, 0.002);
  EXPECT_GT(right, 300);
  // Every key stands clear of its value, and every track is px(70) wide.
  int tracks = 0;
  velkor::testing::walk(exams->detail_body(), [&](const std::string& c) {
    if (tk::call("winfo", "class", c) != "Frame") return;
    std::vector<std::string> kids = tk::children(c);
    auto side = [](const std::string& k) {
      std::vector<std::string> info = tk::call_list("pack", "info", k);
      auto at = std::find(info.begin(), info.end(), "-side");
      return at != info.end() && at + 1 != info.end() ? *(at + 1) : std::string();
    };
    if (kids.size() == 2 && tk::call("winfo", "class", kids[0]) == "Label" &&
        tk::call("winfo", "class", kids[1]) == "Label" && side(kids[1]) == "right") {
      EXPECT_LT(span_of(kids[0]).second, span_of(kids[1]).first) << tk::call(kids[0], "cget", "-text");
    }
    if (tk::call(c, "cget", "-height") == "4" && tk::call(c, "cget", "-bg") == C.BORDER) {
      ++tracks;
      EXPECT_EQ(tk::call_int("winfo", "width", c), 70);
    }
  });
  EXPECT_EQ(tracks, 4);
  // The enabled table shows every column, the note too: no sideways scrolling.
  velkor::widgets::DataTable* table = exams->table();
  EXPECT_EQ(tk::call("winfo", "manager", table->hsb()), "");
  long long columns = 0;
  for (const auto& c : table->columns()) columns += tk::call_int(table->tree(), "column", c.key, "-width");
  EXPECT_LE(columns, tk::call_int("winfo", "width", table->tree()));

  // Nothing moves between refreshes, whichever batch the panel shows.
  auto buttons = [&] {
    std::vector<std::pair<long long, long long>> out;
    velkor::testing::walk(exams->wrap(), [&](const std::string& c) {
      if (tk::call("winfo", "class", c) == "TButton") out.push_back(span_of(c));
    });
    return out;
  };
  std::vector<std::pair<long long, long long>> before = buttons();
  tk::call(exams->table()->tree(), "selection", "set", tk::call_list(exams->table()->tree(), "children", "").at(1));
  tk::update();
  exams->refresh();
  tk::update();
  EXPECT_EQ(buttons(), before);
}

TEST_F(MainWindowTest, TheClassesPageAtTheDefaultSize) {
  seed_class(seed());
  MainWindow& w = open();
  w.show_page("classes");
  tk::update();
  auto* classes = w.page_as<velkor::pages::ClassesPage>("classes");
  std::string detail = classes->detail->path();
  std::string card = tk::children(tk::call("winfo", "parent", detail)).at(0);
  long long left = tk::call_int("winfo", "width", card) + 14, right = tk::call_int("winfo", "width", detail);
  EXPECT_NEAR(static_cast<double>(left) / static_cast<double>(left + right), 0.6, 0.002);
  EXPECT_EQ(tk::call("winfo", "manager", classes->table->hsb()), "");
  EXPECT_EQ(tk::call("winfo", "manager", classes->detail_scroll->vsb()), "");  // everything fits
}

TEST_F(MainWindowTest, TheClassCardKeepsEveryActionInReachInASmallWindow) {
  seed_class(seed());
  int64_t other = seed().create_class("高一(11)班");
  MainWindow& w = open();
  tk::call("wm", "minsize", ".", 752, 540);
  tk::call("wm", "geometry", ".", "752x540");
  w.show_page("classes");
  tk::update();
  auto* classes = w.page_as<velkor::pages::ClassesPage>("classes");
  const std::string& canvas = classes->detail_scroll->canvas();
  std::string import = velkor::testing::find_button(classes->detail_body(), "批量导入学生寸照");
  ASSERT_EQ(tk::call("winfo", "manager", classes->detail_scroll->vsb()), "pack");
  ASSERT_FALSE(within(import, canvas));
  // The wheel over the card brings the last button in, whole.
  std::string line = tk::children(classes->detail_body()).at(0);
  for (int i = 0; i < 30 && tk::to_double(tk::call_list(canvas, "yview").at(1)) < 1.0; ++i) {
    tk::call("event", "generate", line, "<Button-5>");
    tk::update();
  }
  EXPECT_TRUE(within(import, canvas));
  EXPECT_GE(tk::call_int("winfo", "width", import), tk::call_int("winfo", "reqwidth", import));
  ASSERT_GT(tk::to_double(tk::call_list(canvas, "yview").at(0)), 0.0);
  // Every line's value whole beside its key.
  velkor::testing::walk(classes->detail_body(), [&](const std::string& c) {
    if (tk::call("winfo", "class", c) != "Label") return;
    EXPECT_GE(tk::call_int("winfo", "width", c), tk::call_int("winfo", "reqwidth", c)) << tk::call(c, "cget", "-text");
  });
  // Another class's card opens at its top.
  tk::call(classes->table->tree(), "selection", "set", std::to_string(other));
  tk::update();
  EXPECT_EQ(tk::call_list(canvas, "yview").at(0), "0.0");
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

// True when `label` shows its text in full: the text in the label's font is
// no wider than the room inside its border and padding.
bool shows_whole(const std::string& label) {
  int inset = 2 * static_cast<int>(tk::call_int(label, "cget", "-borderwidth") +
                                   tk::call_int(label, "cget", "-padx") +
                                   tk::call_int(label, "cget", "-highlightthickness"));
  return tk::text_width(tk::call(label, "cget", "-font"), tk::call(label, "cget", "-text")) <=
         tk::call_int("winfo", "width", label) - inset;
}

// The label below `top` that shows `text`, or empty.
std::string label_showing(const std::string& top, const std::string& text) {
  std::string found;
  velkor::testing::walk(top, [&](const std::string& c) {
    if (found.empty() && tk::call("winfo", "class", c) == "Label" && tk::call(c, "cget", "-text") == text) found = c;
  });
  return found;
}

TEST_F(MainWindowTest, FiguresStayWholeInTheWindowOfASmallScreen) {
  // A first class of 150 whose first student is last of all, and a second
  // class that brings the school to five-digit students and six-digit scores.
  velkor::Database& db = seed();
  int64_t first = db.create_class("高一(1)班", "高一");
  int64_t second = db.create_class("高一(2)班", "高一");
  std::vector<int64_t> subjects;
  for (const char* name : {"语文", "数学", "英语", "物理", "化学", "生物", "政治", "历史", "地理", "信息技术", "通用技术",
                           "体育"})
    subjects.push_back(db.add_subject(first, name, "", velkor::Value(150.0)));
  for (int64_t subject : subjects) db.enable_subject(second, subject);
  int64_t exam = db.add_exam(first, "期中考试", "2024-11-05");
  db.enable_exam(second, exam);
  const char* students = R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
      INSERT INTO students (class_id, student_no, name, created_at)
      SELECT ?, printf('%05d', i), '学生' || i, '2024-09-01 08:00:00' FROM n)";
  db.ex(students, {velkor::Value(int64_t{150}), velkor::Value(first)});
  db.ex(students, {velkor::Value(int64_t{12195}), velkor::Value(second)});
  db.ex(R"(INSERT INTO scores (exam_id, student_id, subject_id, score, updated_at)
      SELECT ?, s.id, ?, 100 + s.id % 50 + 0.5, '2024-11-05 08:00:00' FROM students s WHERE s.class_id = ?)",
        {velkor::Value(exam), velkor::Value(subjects[0]), velkor::Value(first)});
  db.ex(R"(INSERT INTO scores (exam_id, student_id, subject_id, score, updated_at)
      SELECT ?, s.id, sub.id, 80, '2024-11-05 08:00:00' FROM students s CROSS JOIN subjects sub
      WHERE s.class_id = ? LIMIT 142450)",
        {velkor::Value(exam), velkor::Value(second)});
  db.ex("UPDATE scores SET score = 1 WHERE student_id = (SELECT MIN(id) FROM students)");

  MainWindow& w = open();
  // The window of an 800 x 600 screen, its sidebar as wide as the footer's
  // longest data line makes it.
  std::string folder = "…";
  for (int i = 0; i < 33; ++i) folder += "d";
  tk::call(w.data_label(), "configure", "-text", "数据：" + folder);
  tk::call("wm", "minsize", ".", 752, 540);
  tk::call("wm", "geometry", ".", "752x540");
  tk::update();

  // The overview's four figures.
  for (const char* figure : {"2", "12345", "1", "142600"}) {
    std::string label = label_showing(w.page("dashboard")->path(), figure);
    ASSERT_FALSE(label.empty()) << figure;
    EXPECT_TRUE(shows_whole(label)) << figure;
  }
  // The student view of the first student: last of 150, total 1.
  w.show_page("analysis");
  tk::update();
  for (const char* figure : {"1.0", "第 150 名"}) {
    std::string label = label_showing(w.page("analysis")->path(), figure);
    ASSERT_FALSE(label.empty()) << figure;
    EXPECT_TRUE(shows_whole(label)) << figure;
  }
  // The score page's statistics strip.
  w.show_page("scores");
  tk::update();
  auto* scores = w.page_as<velkor::pages::ScoresPage>("scores");
  EXPECT_EQ(tk::call(scores->_stat_labels.at("filled"), "cget", "-text"), "150 / 150");
  for (const auto& [key, label] : scores->_stat_labels) EXPECT_TRUE(shows_whole(label)) << key;
  // Back at the default size the figures take their full size again.
  tk::call("wm", "geometry", ".", "1260x806");
  tk::update();
  for (const auto& [key, label] : scores->_stat_labels) {
    EXPECT_EQ(tk::call(label, "cget", "-font"), tk::list(velkor::config::font(14, true)).str()) << key;
    EXPECT_TRUE(shows_whole(label)) << key;
  }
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
