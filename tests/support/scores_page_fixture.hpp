// The score entry page alone, on a database of its own: the fixture of the
// page's tests.
// Header only: it needs Tk, which the support library does not link.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/gui_drive.hpp"
#include "tests/support/page_app.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor::testing {

// The score page on a database of its own; a test seeds the database, then
// shows the page as the main window would.
class ScoresPageTest : public PageTest {
 protected:
  ScoresPageTest() : db(PageTest::db()) {}
  // A test may narrow the window; the next one starts at the usual size.
  void TearDown() override {
    tk::call("wm", "geometry", ".", "1280x860");
    tk::update();
    PageTest::TearDown();
  }

  // One class "一班" with `n` students (张三, 李四, 王五, then 学生4 ...),
  // subjects 语文 (100, no teacher) and 数学 (the class's link: 150, 李老师),
  // and two dated exams of the current term, 月考 before 期中.
  void seed(int n = 3) {
    cls = db.create_class("一班");
    const char* names[] = {"张三", "李四", "王五"};
    for (int i = 0; i < n; ++i) {
      std::string name = i < 3 ? names[i] : "学生" + std::to_string(i + 1);
      char no[16];
      std::snprintf(no, sizeof no, "2024%03d", i + 1);
      students.push_back(db.add_student(cls, name, i == 2 ? "" : no));
    }
    chinese = db.add_subject(cls, "语文");
    math = db.add_subject(cls, "数学", "", 100.0);
    db.update_class_subject(cls, math, "李老师", 150.0);
    monthly = db.add_exam(cls, "月考", "2025-03-01");
    midterm = db.add_exam(cls, "期中", "2025-04-20");
    app.class_id_ = cls;
  }

  pages::ScoresPage* show() {
    page = make<pages::ScoresPage>("scores");
    app.show_page("scores");
    tk::update();
    return page;
  }

  const pages::EntryRow& row(int64_t sid) { return page->_entries.at(sid); }
  std::string text_of(const std::string& w) { return tk::call(w, "cget", "-text"); }
  std::string opt(const std::string& w, const char* o) { return tk::call(w, "cget", o); }
  std::string focus() { return tk::call("focus", "-lastfor", "."); }
  static bool pending(const std::string& job) {
    std::vector<std::string> jobs = tk::call_list("after", "info");
    return std::find(jobs.begin(), jobs.end(), job) != jobs.end();
  }
  std::string selected(const std::string& entry) {
    if (tk::call(entry, "selection", "present") != "1") return "";
    return tk::call(entry, "get").substr(static_cast<size_t>(tk::call_int(entry, "index", "sel.first")));
  }
  std::map<std::string, std::string> strip() {
    std::map<std::string, std::string> out;
    for (const auto& [key, label] : page->_stat_labels) out[key] = text_of(label);
    return out;
  }
  void type(int64_t sid, const std::string& text) {
    row(sid).var.set(text);
    page->_on_typed(sid);
  }
  // Answers the paste box that the next action opens: pastes `text` and
  // imports it, or cancels without a text.
  void answer_paste(std::optional<std::string> text) {
    std::string owner = page->path();
    tk::after("", 30, [this, owner, text] {
      for (const auto& w : tk::children(owner)) {
        if (tk::call("winfo", "class", w) != "Toplevel") continue;
        std::string box;
        for (const auto& c : tk::children(w))
          if (tk::call("winfo", "class", c) == "Text") box = c;
        if (text) tk::call(box, "insert", "1.0", *text);
        tk::call(find_button(w, text ? "导入" : "取消"), "invoke");
      }
    });
  }

  Database& db;
  pages::ScoresPage* page = nullptr;
  int64_t cls = 0, chinese = 0, math = 0, monthly = 0, midterm = 0;
  std::vector<int64_t> students;
};

}  // namespace velkor::testing
