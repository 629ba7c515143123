// The pages of the main window at the sizes a teacher's screen gives it:
// the exams and classes pages at the default size, every action of the
// class card in reach and every figure whole in the window of a small
// screen.  A program of its own beside app_test and app_sizes_test.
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
using velkor::testing::seed_class;
using velkor::testing::span_of;
using velkor::testing::within;

namespace {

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


}  // namespace
