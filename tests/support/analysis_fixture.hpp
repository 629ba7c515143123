// The analysis page in a test: a page over a small seeded class, whose save
// dialogs answer what the test says, and the larger classes that the tests
// of window sizes draw.
// Header only: it needs Tk, which the support library does not link.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tests/support/gui_drive.hpp"
#include "tests/support/page_app.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/charts.hpp"
#include "velkor/ui/pages/analysis.hpp"
#include "velkor/ui/pages/students.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor::testing {

// One class of 44 whose totals over nine subjects of 150 reach four digits
// (1242.5 at the top of the last), in two exams between which about half of it moves up and half
// down; the class is made current.
inline void seed_large_class(Database& db, PageApp& app) {
  int64_t cls = db.create_class("高一（1）班");
  int64_t first = db.add_exam(cls, "期中考试", "2024-11-10"), last = db.add_exam(cls, "期末考试", "2025-01-15");
  std::vector<int64_t> subjects, students;
  for (const char* name : {"语文", "数学", "英语", "物理", "化学", "生物", "政治", "历史", "地理"})
    subjects.push_back(db.add_subject(cls, name, "", 150.0));
  for (int i = 0; i < 44; ++i) students.push_back(db.add_student(cls, "学生" + std::to_string(i)));
  for (int i = 0; i < 44; ++i) {
    for (size_t k = 0; k < subjects.size(); ++k) {
      db.set_score(first, students[i], subjects[k], 95 + i + (k == 0 ? 0.5 : 0));
      db.set_score(last, students[i], subjects[k], 95 + (i * 17) % 44 + (k == 0 ? 0.5 : 0));
    }
  }
  app.class_id_ = cls;
}

// One class with three students (two numbered), 语文 (full mark 100) and
// 数学 (150, taught by 李老师), and two dated exams:
//            期中 语文 数学 | 期末 语文 数学
//   张三          90   120  |      95   140
//   李四          80   135  |      70   100
//   王五        缺考    60  |       -     -
class AnalysisTest : public PageTest {
 protected:
  // Every write commits at once; none of them needs to reach the disk
  // before the next, which a busy disk would make the tests wait for.
  AnalysisTest() { db().q("PRAGMA synchronous=OFF"); }

  void seed() {
    cls = db().create_class("高一（3）班", "高一", "");
    zs = db().add_student(cls, "张三", "2024001");
    ls = db().add_student(cls, "李四", "2024002");
    ww = db().add_student(cls, "王五");
    yw = db().add_subject(cls, "语文");
    sx = db().add_subject(cls, "数学", "李老师", 150.0);
    mid = db().add_exam(cls, "期中考试", "2024-11-10");
    fin = db().add_exam(cls, "期末考试", "2025-01-15");
    const double s[3][4] = {{90, 120, 95, 140}, {80, 135, 70, 100}, {-1, 60, -2, -2}};
    const int64_t st[3] = {zs, ls, ww};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 4; ++k) {
        int64_t exam = k < 2 ? mid : fin, subject = k % 2 == 0 ? yw : sx;
        if (s[i][k] == -1)
          db().set_absent(exam, st[i], subject);
        else if (s[i][k] >= 0)
          db().set_score(exam, st[i], subject, s[i][k]);
      }
    }
    app.class_id_ = cls;
  }

  pages::AnalysisPage* open(const std::string& mode = "student") {
    if (!page) {
      page = make<pages::AnalysisPage>("analysis");
      page->set_save_dialog([this](const std::string& parent, std::string_view title, std::string_view ext,
                                   std::string_view initial, const pages::FileTypes& types) {
        dialogs.push_back({parent, std::string(title), std::string(ext), std::string(initial), types});
        return answer;
      });
    }
    app.show_page("analysis");
    page->select(mode);
    return page;
  }
  // The students page, whose save dialog returns `answer` as well: its
  // roster export beside the page's own.
  pages::StudentsPage* roster_page() {
    auto* roster = make<pages::StudentsPage>("students");
    roster->save_file = [this](auto&&...) { return answer; };
    return roster;
  }
  bool body_shows(std::string_view text) { return shows(page->body(), text); }
  // Picks `text` in the `index`th combobox of the selector bar as the user would.
  void pick(size_t index, const std::string& text) {
    ASSERT_LT(index, page->built().boxes.size());
    std::string box = page->built().boxes[index];
    tk::call(box, "set", text);
    tk::call("event", "generate", box, "<<ComboboxSelected>>");
  }
  std::string box_text(size_t index) { return tk::call(page->built().boxes.at(index), "get"); }
  std::vector<std::string> box_values(size_t index) {
    return tk::call_list(page->built().boxes.at(index), "cget", "-values");
  }
  const charts::LineChart& line(size_t index) {
    return std::get<charts::LineChart>(page->built().charts.at(index)->request());
  }
  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The records of a CSV file written by the page, byte-order mark checked.
  static std::vector<std::string> csv_lines(const std::string& path) {
    std::string data = read_file(path);
    EXPECT_EQ(data.substr(0, 3), "\xEF\xBB\xBF");
    std::vector<std::string> lines;
    size_t pos = 3;
    while (pos < data.size()) {
      size_t end = data.find("\r\n", pos);
      if (end == std::string::npos) end = data.size();
      lines.push_back(data.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }

  struct Dialog {
    std::string parent, title, ext, initial;
    pages::FileTypes types;
  };
  std::vector<Dialog> dialogs;
  std::string answer;  // what the save dialog returns; empty: cancelled

  // Narrows the window from 1100 pixels to 440, 3 at a time, with the class
  // of seed_large_class in `view`: at no width does the layout go round for
  // ever (the key-figure tiles, their captions wrapped, and the figure rows
  // resizing each other).
  void expect_every_width_settles(const char* view) {
    seed_large_class(db(), app);
    open(view);
    ConfigureWatch watch(20000, [&] { tk::destroy_children(page->body()); });
    for (int width = 1100; width >= 440; width -= 3) {
      watch.reset();
      tk::call("wm", "geometry", ".", std::to_string(width) + "x600");
      tk::update();
      ASSERT_FALSE(watch.runaway()) << width;
    }
  }

  pages::AnalysisPage* page = nullptr;
  int64_t cls = 0, zs = 0, ls = 0, ww = 0, yw = 0, sx = 0, mid = 0, fin = 0;
};


// Twelve classes of three students, each with the twelve subjects of a school
// (the first three out of 150) and the exam 期末考试; scores of up to three
// digits.
inline void seed_school(Database& db) {
  const char* subjects[] = {"语文", "数学", "英语", "物理", "化学", "生物", "政治", "历史", "地理", "体育", "音乐", "美术"};
  for (int c = 1; c <= 12; ++c) {
    int64_t cls = db.create_class("高一（" + std::to_string(c) + "）班");
    int64_t exam = db.add_exam(cls, "期末考试");
    std::vector<int64_t> students;
    for (int st = 0; st < 3; ++st) students.push_back(db.add_student(cls, "学生" + std::to_string(c * 10 + st)));
    for (int k = 0; k < 12; ++k) {
      double full = k < 3 ? 150 : 100;
      int64_t subject = db.add_subject(cls, subjects[k], "", full);
      for (int st = 0; st < 3; ++st)
        db.set_score(exam, students[st], subject, full * 0.3 + (c * 13 + k * 7 + st * 29) % static_cast<int>(full * 0.7));
    }
  }
}

}  // namespace velkor::testing
