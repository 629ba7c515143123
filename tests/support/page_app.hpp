// A fixture for page tests: a window-less main window (PageApp) over a real
// database in a temporary folder, and the helpers that read what a page
// shows and drive its modal forms and questions.  Header only: it needs Tk,
// which the support library does not link.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/gui_drive.hpp"
#include "tests/support/stub_app.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"
#include "velkor/ui/page_base.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::testing {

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
    setenv("VELKOR_DATA", data_dir().path().c_str(), 1);
    tk::init();
    widgets::setup_styles(".");
    tk::call("wm", "geometry", ".", "1280x860+0+0");
    test_hooks::hold_toasts(true);  // a test reads the toast its action showed
  }

  PageTest() : db_(std::make_unique<Database>(dir_.file("velkor.db"))), app(*db_) {}

  void TearDown() override {
    tk::set_error_reporter(nullptr);
    tk::destroy_children(".");
    tk::update();
  }

  Database& db() { return *db_; }
  // From here to the end of the test an error that ends a handler is shown
  // as the main window shows it, and so is a wait for a locked file, which
  // is waited for only briefly (the program waits 5 s).
  void show_handler_errors() {
    tk::set_error_reporter([this](std::exception_ptr e) { app.report_error(e); });
    show_waits(db());
    velkor::DatabaseHooks::set_busy_timeout(db(), 50);
  }
  // The data folder of the whole suite (VELKOR_DATA): photos go below it.
  static const TempDir& data_dir() {
    static TempDir data;
    return data;
  }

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
    std::vector<ShownToast> shown = toasts();
    if (shown.empty()) return {};
    const ShownToast& t = shown.back();
    std::string kind = t.color == config::C.PRIMARY   ? "info"
                       : t.color == config::C.WARNING ? "warn"
                       : t.color == config::C.DANGER  ? "error"
                                                      : "success";
    return {t.text, kind};
  }
  static size_t toast_count() { return toasts().size(); }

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

  // The texts of every label and button below `w`, depth first.
  static std::vector<std::string> label_texts(const std::string& w) {
    return widget_texts(w, {"Label", "TButton", "TLabel"});
  }
  static bool shows(const std::string& w, std::string_view text) {
    for (const auto& t : label_texts(w))
      if (t == text) return true;
    return false;
  }
  static std::string find_button(const std::string& w, std::string_view text) {
    return find_widget(w, "TButton", text);
  }

  // The displayed cells of a table, row by row, in display order.
  static std::vector<std::vector<std::string>> cells(const widgets::DataTable* t) {
    std::vector<std::vector<std::string>> out;
    for (const auto& item : tk::call_list(t->tree(), "children", ""))
      out.push_back(tk::call_list(t->tree(), "item", item, "-values"));
    return out;
  }
  // The displayed rows of a table, each as its cells joined by "|".
  static std::vector<std::string> row_texts(const widgets::DataTable* t) {
    std::vector<std::string> out;
    for (const auto& row : cells(t)) out.push_back(text::join(row, "|"));
    return out;
  }
  // Selects the row displayed at `position` as a click would.
  static void select_row(const widgets::DataTable* t, size_t position) {
    std::string item = tk::call_list(t->tree(), "children", "").at(position);
    tk::call(t->tree(), "selection", "set", item);
    tk::update();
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
