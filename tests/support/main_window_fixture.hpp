// The main window in a test: the fixture that builds it, a seeded class,
// and where widgets stand on the screen.
// Header only: it needs Tk, which the support library does not link.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/app_fixture.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/ui/pages/dashboard.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor::testing {

using velkor::config::C;

class MainWindowTest : public AppTest {
 protected:
  // The content of the overview page right now: a rebuild replaces it.
  std::vector<std::string> overview_content() {
    auto* page = window().page_as<velkor::pages::DashboardPage>("dashboard");
    return tk::children(page->body());
  }
  std::string selector_text(const std::string& box) { return tk::call(box, "get"); }
  std::vector<std::string> selector_values(const std::string& box) { return tk::call_list(box, "cget", "-values"); }
  void choose(const std::string& box, const std::string& name) {
    tk::call(box, "set", name);
    tk::call("event", "generate", box, "<<ComboboxSelected>>");
    tk::update();
  }
  // The look of one navigation entry: background, bar, text colour, bold, icon colour.
  struct Look {
    std::string bg, bar, fg;
    bool bold;
    std::string icon;
    bool operator==(const Look&) const = default;
  };
  Look look(const char* key) {
    const MainWindow::NavEntry* e = window().nav_entry(key);
    std::vector<std::string> items = tk::call_list(e->canvas, "find", "all");
    std::string icon;
    if (!items.empty()) {
      std::string type = tk::call(e->canvas, "type", items[0]);
      icon = tk::call(e->canvas, "itemcget", items[0], type == "line" ? "-fill" : "-outline");
    }
    std::vector<std::string> font = tk::call_list(e->text, "cget", "-font");
    return {cget(e->holder, "-bg"), cget(e->bar, "-bg"), cget(e->text, "-fg"),
            font.size() > 2 && font[2] == "bold", icon};
  }
  const Look active{C.SIDEBAR_ACTIVE, C.PRIMARY, C.SIDEBAR_TEXT_ACTIVE, true, C.PRIMARY};
  const Look resting{C.SIDEBAR, C.SIDEBAR, C.SIDEBAR_TEXT, false, C.SIDEBAR_TEXT};
};

// A class with a roster, subjects and two exam batches, the first partly
// entered: what the exams and classes pages show at their fullest.
inline int64_t seed_class(velkor::Database& db) {
  int64_t cls = db.create_class("高一(10)班", "高一", "陈老师", "");
  std::vector<int64_t> students, subjects;
  for (int i = 1; i <= 40; ++i) students.push_back(db.add_student(cls, "学生" + std::to_string(i), std::to_string(2024000 + i)));
  for (const char* name : {"语文", "数学", "英语", "信息技术"}) subjects.push_back(db.add_subject(cls, name));
  int64_t first = db.add_exam(cls, "第一次月考", "2024-09-05", "第1批", "含听力");
  db.add_exam(cls, "期中考试", "2024-11-05", "第2批");
  for (size_t i = 0; i < students.size(); ++i)
    if (i != 3) db.set_score(first, students[i], subjects[0], velkor::Value(80.0));
  return cls;
}

// seed_class with the batch that the score page opens on (the last) entered
// in its first subject: scores with a decimal, so that the last two columns
// hold grades and gaps of every width ("↓ 37.1", "↑ 10.9", "不及格").
inline int64_t seed_scored_class(velkor::Database& db) {
  int64_t cls = seed_class(db);
  int64_t exam = db.list_exams(cls).back().id();
  int64_t subject = db.list_subjects(cls).front().id();
  std::vector<velkor::Row> students = db.list_students(cls);
  for (size_t i = 0; i < students.size(); ++i)
    db.set_score(exam, students[i].id(), subject,
                 velkor::Value(35.0 + static_cast<double>(i * 37 % 65) + 0.1 * static_cast<double>(i % 10)));
  return cls;
}

// The footer's data line at about 11, 20 and 40 characters: the longest it
// shows is "…" and the last 33 characters of the folder.
inline std::vector<std::string> data_lines() {
  std::string longest = "数据：…";
  for (int i = 0; i < 33; ++i) longest += "d";
  return {"数据：/tmp/d11", "数据：/srv/velkor-data1", longest};
}

// Where a widget stands on the screen, left and right edges.
inline std::pair<long long, long long> span_of(const std::string& w) {
  long long x = tk::call_int("winfo", "rootx", w);
  return {x, x + tk::call_int("winfo", "width", w)};
}

// The top and bottom edges of a widget on the screen.
inline std::pair<long long, long long> rise_of(const std::string& w) {
  long long y = tk::call_int("winfo", "rooty", w);
  return {y, y + tk::call_int("winfo", "height", w)};
}

// Whether `w` lies wholly inside the visible area of `view`.
inline bool within(const std::string& w, const std::string& view) {
  auto [left, right] = span_of(w);
  auto [top, bottom] = rise_of(w);
  auto [view_left, view_right] = span_of(view);
  auto [view_top, view_bottom] = rise_of(view);
  return left >= view_left && right <= view_right && top >= view_top && bottom <= view_bottom;
}

// Whole score boxes inside the grid's view and the page's.
inline int score_rows_in_view(velkor::pages::ScoresPage* scores) {
  int shown = 0;
  for (int64_t sid : scores->_order) {
    const std::string& entry = scores->_entries.at(sid).entry;
    using velkor::test_hooks::ScoresLayout;
    if (within(entry, scores->scroll->canvas()) && within(entry, ScoresLayout::columns_view(*scores)) &&
        within(entry, ScoresLayout::page_scroll(*scores)->canvas()))
      ++shown;
  }
  return shown;
}

}  // namespace velkor::testing
