// The main window as the pages see it.
//
// Pages hold the main window as `app` and reach the database, the current
// class and each other through this interface; they never see the window's
// layout.  The real main window implements it, and tests of pages and widgets
// can implement it with a window-less stand-in.
//
// Ownership: the main window owns the Database and every page for the whole
// run.  Only the Tk event thread calls these operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velkor/value.hpp"

namespace velkor {

class Database;
class Page;

class App {
 public:
  virtual ~App() = default;

  // The Tk path of the main window: toasts show on it and modal windows are
  // placed over it.
  virtual std::string window() const { return "."; }

  // The one Database of the run, opened before any page is built.
  virtual Database& db() = 0;

  // The current class, or nothing when there is no class.
  virtual std::optional<int64_t> class_id() const = 0;
  // The classes row of the current class, read anew from the database on
  // every call; nothing when no class is current or it no longer exists.
  virtual std::optional<Row> current_class() = 0;

  // Shows the page registered under `key` ("dashboard", "terms", "classes",
  // "students", "subjects", "exams", "scores", "analysis"), sets the header
  // and calls the page's on_show; an unknown key is ignored.
  virtual void show_page(std::string_view key) = 0;
  // The page registered under `key`, or null.  A hand-over calls show_page
  // first and then the target page's own selection call.
  virtual Page* page(std::string_view key) const = 0;
  template <class P>
  P* page_as(std::string_view key) const {
    return dynamic_cast<P*>(page(key));
  }

  // Makes `class_id` current (the class of lowest id when it names none) and
  // tells the visible page.
  virtual void set_class(int64_t class_id) = 0;
  // Reloads the class selector; keeps the current class while it exists.
  // The visible page is told even when the class stays the same.
  virtual void refresh_classes(std::optional<int64_t> select_id = std::nullopt) = 0;
  // Reloads the term selector; shows `select_id` or the current term.
  virtual void refresh_terms(std::optional<int64_t> select_id = std::nullopt) = 0;
  // Called after the current term changed in the database: reloads the term
  // selector and rebuilds the visible page.
  virtual void on_term_changed() = 0;

  // Shows `message` as a toast of `kind` ("success", "info", "warn",
  // "error") on the main window for the default duration.
  void toast(std::string_view message, std::string_view kind = "success");
};

}  // namespace velkor
