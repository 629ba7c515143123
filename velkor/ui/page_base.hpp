// Page: the base of every page that the main window shows in its content area.
//
// A page is a classic frame on the page background.  The main window creates
// each page once, with make_page, and keeps it for the whole run; the page's
// build runs exactly once, after `app` is set: in make_page, or, for a page
// made unbuilt, in build_once when the page is first reached.  The page object
// belongs to its frame and is freed after the frame is destroyed.
//
// Hooks, all called by the main window only, after every page exists:
//   on_show           each time the page is shown; pages rebuild here
//   on_class_changed  on the visible page after the current class changed
//   on_term_changed   on the visible page after the current term changed
// The last two call on_show unless a page overrides them (none does).
//   may_leave         on the visible page before anything throws its content
//                     away: another page shown or this one shown again, a
//                     change of class or term, the window closing.  False
//                     keeps the page and all it shows as they are.
//   on_hide           on the visible page when another page takes its place
//
// Pages take no constructor of their own: they declare `using Page::Page;`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velkor/ui/app.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/core/value.hpp"

namespace velkor {

class Page {
 public:
  // Creates the page's frame as a child of `master` on the page background.
  // Does not place it and does not build it (make_page does).
  Page(const std::string& master, App& app);
  virtual ~Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The Tk path of the page's frame.
  const std::string& path() const { return path_; }

  // The header's title and subtitle; fixed per page class.
  virtual std::string title() const { return ""; }
  virtual std::string subtitle() const { return ""; }

  // Creates the page's widgets; runs once per page and run.
  virtual void build() = 0;
  // Runs build unless it has run.  A build that fails leaves the frame empty
  // and is tried again on the next call.
  void build_once();
  bool built() const { return built_; }
  virtual void on_show() {}
  virtual void on_class_changed() { on_show(); }
  virtual void on_term_changed() { on_show(); }
  // A page that holds nothing the user could lose lets it go without asking.
  virtual bool may_leave() { return true; }
  // may_leave for a choice already made on screen (a selector's text): when
  // the page stays, or asking fails, `keep` first puts the old choice back.
  bool may_leave_else(const std::function<void()>& keep);
  virtual void on_hide() {}

  // Hand-over calls, made by another page right after App::show_page(key).
  // The score entry page takes an exam to preselect; the analysis page a view
  // key ("student", "ranking", "trend", "compare", "compare_class") with an
  // optional exam and subject.  Every other page ignores them.
  virtual void select_exam(int64_t /*exam_id*/) {}
  virtual void select(std::string_view /*view*/, std::optional<int64_t> /*exam_id*/ = std::nullopt,
                      std::optional<int64_t> /*subject_id*/ = std::nullopt) {}

  // The main window's current class id and record, asked anew on every call.
  std::optional<int64_t> class_id() const { return app.class_id(); }
  std::optional<Row> current_class() const { return app.current_class(); }
  // The main window's Database.
  Database& db() const { return app.db(); }

  // Shows a toast on the main window, whether or not this page is visible.
  void toast(std::string_view message, std::string_view kind = "success") const;
  // Gives `value` back; when it is empty, first shows `warning` as a "warn"
  // toast.  For an action that needs a selection: require(selected(), "...").
  template <class T>
  std::optional<T> require(std::optional<T> value, std::string_view warning) const {
    if (!value) toast(warning, "warn");
    return value;
  }

  App& app;

 private:
  std::string path_;
  bool built_ = false;
};

// Creates a page of class P in `master`, ties it to its frame and, unless
// `build` is false, runs its build.  When build fails, the frame is destroyed
// and the error propagates.
template <class P>
P* make_page(const std::string& master, App& app, bool build = true) {
  auto owned = std::make_unique<P>(master, app);
  P* page = owned.get();
  std::string path = page->path();
  tk::adopt(path, std::move(owned));
  if (!build) return page;
  try {
    static_cast<Page*>(page)->build_once();
  } catch (...) {
    tk::destroy(path);
    throw;
  }
  return page;
}

}  // namespace velkor
