// A fixture for page tests: a window-less main window over a real database in
// a temporary folder, and the helpers that read what a page shows and drive
// its modal forms and questions.  Header only: it needs Tk, which the
// support library does not link.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/gui_drive.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/app.hpp"
#include "velkor/config.hpp"
#include "velkor/db.hpp"
#include "velkor/page_base.hpp"
#include "velkor/tk.hpp"
#include "velkor/widgets.hpp"

namespace velkor::testing {

// The main window as the pages see it, with the page switch and the change
// notices of the real one and nothing else.
class PageApp : public App {
 public:
  explicit PageApp(Database& database) : db_(database) {}

  Database& db() override { return db_; }
  std::optional<int64_t> class_id() const override { return class_id_; }
  std::optional<Row> current_class() override {
    if (!class_id_) return std::nullopt;
    return db_.get_class(*class_id_);
  }
  void show_page(std::string_view key) override {
    shown.emplace_back(key);
    Page* p = page(key);
    if (!p) return;
    visible = std::string(key);
    p->on_show();
  }
  Page* page(std::string_view key) const override {
    auto it = pages.find(std::string(key));
    return it == pages.end() ? nullptr : it->second;
  }
  void set_class(int64_t id) override {
    class_id_ = id;
    if (Page* p = page(visible)) p->on_class_changed();
  }
  void refresh_classes(std::optional<int64_t> select_id) override {
    if (select_id) class_id_ = select_id;
    if (Page* p = page(visible)) p->on_class_changed();
  }
  void refresh_terms(std::optional<int64_t>) override {}
  void on_term_changed() override {
    ++term_changes;
    if (Page* p = page(visible)) p->on_term_changed();
  }

  std::optional<int64_t> class_id_;
  std::map<std::string, Page*> pages;
  std::string visible;
  std::vector<std::string> shown;  // every key passed to show_page
  int term_changes = 0;

 private:
  Database& db_;
};

// A toast as the user sees it.
struct Toast {
  std::string text;
  std::string kind;  // "success", "info", "warn", "error"
  bool operator==(const Toast&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Toast& t) { return os << t.kind << ": " << t.text; }

class PageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static TempDir data;
    setenv("VELKOR_DATA", data.path().c_str(), 1);
    tk::init();
    widgets::setup_styles(".");
    tk::call("wm", "geometry", ".", "1280x860+0+0");
  }

  PageTest() : db_(std::make_unique<Database>(dir_.file("velkor.db"))), app(*db_) {}

  void TearDown() override {
    tk::destroy_children(".");
    tk::update();
  }

  Database& db() { return *db_; }

  // Creates page P, places it as the main window would and registers it.
  template <class P>
  P* make(const std::string& key) {
    P* p = make_page<P>(".", app);
    tk::call("place", p->path(), "-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1);
    app.pages[key] = p;
    return p;
  }

  // The newest toast still on screen, or an empty one.
  static Toast last_toast() {
    std::vector<std::string> kids = tk::children(".");
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (tk::call("winfo", "class", *it) != "Label") continue;
      std::string fg = tk::call(*it, "cget", "-fg");
      std::string kind = fg == config::C.PRIMARY   ? "info"
                         : fg == config::C.WARNING ? "warn"
                         : fg == config::C.DANGER  ? "error"
                                                   : "success";
      return {tk::call(*it, "cget", "-text"), kind};
    }
    return {};
  }
  static size_t toast_count() {
    size_t n = 0;
    for (const auto& w : tk::children("."))
      if (tk::call("winfo", "class", w) == "Label") ++n;
    return n;
  }

  // Answers the next yes/no question with `yes` and keeps its text.
  void answer_next(bool yes) {
    question.reset();
    when_ready([] { return tk::exists(".__tk__messagebox") && tk::call("winfo", "viewable", ".__tk__messagebox") == "1"; },
               [this, yes] {
                 question = tk::call(".__tk__messagebox.msg", "cget", "-text");
                 tk::call(yes ? ".__tk__messagebox.yes" : ".__tk__messagebox.no", "invoke");
               });
  }

  // Runs `fn` once the form dialog that the next action opens is on screen;
  // `fn` fills and submits or cancels it through the handle.
  template <class P>
  void with_dialog(P* page, std::function<void(widgets::FormDialog&)> fn) {
    dialog_seen = false;
    when_ready([page] { return page->open_dialog() && tk::exists(page->open_dialog()->path()); },
               [this, page, fn] {
                 dialog_seen = true;
                 widgets::FormDialog dlg = *page->open_dialog();
                 fn(dlg);
                 // A form left open would wait for ever.
                 if (tk::exists(dlg.path())) {
                   ADD_FAILURE() << "the form stayed open: " << error_text(dlg);
                   dlg.cancel();
                 }
               });
  }

  // Sets the text of a form input (entry, read-only choice or text box).
  static void type_into(const widgets::FormDialog& dlg, std::string_view key, std::string_view value) {
    std::string w = dlg.input(key);
    std::string cls = tk::call("winfo", "class", w);
    if (cls == "Text") {
      tk::call(w, "delete", "1.0", "end");
      tk::call(w, "insert", "1.0", value);
    } else if (cls == "TCombobox") {
      tk::call(w, "set", value);
    } else {
      tk::call(w, "delete", 0, "end");
      tk::call(w, "insert", 0, value);
    }
  }
  static std::string input_text(const widgets::FormDialog& dlg, std::string_view key) {
    std::string w = dlg.input(key);
    if (tk::call("winfo", "class", w) == "Text") return tk::call(w, "get", "1.0", "end-1c");
    return tk::call(w, "get");
  }
  static std::string error_text(const widgets::FormDialog& dlg) {
    return tk::call(dlg.error_label(), "cget", "-text");
  }
  // The labels of a form (field labels, hints and the head) in order.
  static std::vector<std::string> dialog_labels(const widgets::FormDialog& dlg) {
    return label_texts(dlg.path());
  }

  // The texts of every label and button below `w`, depth first.
  static std::vector<std::string> label_texts(const std::string& w) {
    std::vector<std::string> out;
    for (const auto& c : tk::children(w)) {
      std::string cls = tk::call("winfo", "class", c);
      if (cls == "Label" || cls == "TButton" || cls == "TLabel") out.push_back(tk::call(c, "cget", "-text"));
      std::vector<std::string> below = label_texts(c);
      out.insert(out.end(), below.begin(), below.end());
    }
    return out;
  }
  static bool shows(const std::string& w, std::string_view text) {
    for (const auto& t : label_texts(w))
      if (t == text) return true;
    return false;
  }
  // The first widget below `w` of class `cls` whose -text is `text`; empty when none.
  static std::string find_widget(const std::string& w, std::string_view cls, std::string_view text) {
    for (const auto& c : tk::children(w)) {
      std::string k = tk::call("winfo", "class", c);
      if (k == cls && tk::call(c, "cget", "-text") == text) return c;
      std::string below = find_widget(c, cls, text);
      if (!below.empty()) return below;
    }
    return "";
  }
  static std::string find_button(const std::string& w, std::string_view text) {
    return find_widget(w, "TButton", text);
  }
  static std::string find_label(const std::string& w, std::string_view text) {
    return find_widget(w, "Label", text);
  }

  // The displayed cells of a table, row by row, in display order.
  static std::vector<std::vector<std::string>> cells(const widgets::DataTable* t) {
    std::vector<std::vector<std::string>> out;
    for (const auto& item : tk::call_list(t->tree(), "children", ""))
      out.push_back(tk::call_list(t->tree(), "item", item, "-values"));
    return out;
  }
  // Selects the row of record `iid` as a click would.
  static void select_iid(const widgets::DataTable* t, int64_t iid) {
    tk::call(t->tree(), "selection", "set", std::to_string(iid));
    tk::call(t->tree(), "focus", std::to_string(iid));
    tk::update();
  }
  // Double-clicks the row of record `iid` (the first click selects it).
  static void double_click(const widgets::DataTable* t, int64_t iid) {
    tk::update();
    std::vector<std::string> box = tk::call_list(t->tree(), "bbox", std::to_string(iid), "#1");
    ASSERT_EQ(box.size(), 4u);
    int x = std::stoi(box[0]) + 4, y = std::stoi(box[1]) + 4;
    tk::call("event", "generate", t->tree(), "<ButtonPress-1>", "-x", x, "-y", y);
    tk::call("event", "generate", t->tree(), "<ButtonRelease-1>", "-x", x, "-y", y);
    tk::update();
    tk::call("event", "generate", t->tree(), "<ButtonPress-1>", "-x", x, "-y", y);  // the second click
    tk::update();
  }
  static void press_delete(const widgets::DataTable* t) {
    tk::call("focus", "-force", t->tree());
    tk::update();
    tk::call("event", "generate", t->tree(), "<KeyPress-Delete>");
    tk::update();
  }

  TempDir dir_;
  std::unique_ptr<Database> db_;
  PageApp app;
  std::optional<std::string> question;  // the text of the last question answered
  bool dialog_seen = false;
};

}  // namespace velkor::testing
