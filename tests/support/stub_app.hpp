// The main window as the pages see it, without a window: the current class,
// the page switch and the change notices of the real one over a Database
// that the caller owns, and nothing else.  Header only: it needs Tk, which
// the support library does not link; it needs no test framework, so
// benchmarks build pages on it too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/ui/app.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/page_base.hpp"

namespace velkor::testing {

// Pages are registered in `pages` by key; show_page records every key and
// shows a registered page unless the visible one may not be left.  The class rules are the main window's: the
// current class stays an existing class (the first one when the chosen one
// is gone), and a change of class tells the visible page.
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
    Page* previous = page(visible);
    if (previous && !previous->may_leave()) return;
    if (previous && previous != p) previous->on_hide();
    visible = std::string(key);
    p->on_show();
  }
  Page* page(std::string_view key) override {
    auto it = pages.find(std::string(key));
    return it == pages.end() ? nullptr : it->second;
  }
  void set_class(int64_t id) override { refresh_classes(id); }
  void refresh_classes(std::optional<int64_t> select_id) override {
    std::vector<Row> classes = db_.list_classes();
    std::optional<int64_t> target = select_id ? select_id : class_id_;
    class_id_.reset();
    for (const Row& c : classes)
      if (target && c.id() == *target) class_id_ = target;
    if (!class_id_ && !classes.empty()) class_id_ = classes.front().id();
    if (Page* p = page(visible)) p->on_class_changed();
  }
  void refresh_terms(std::optional<int64_t>) override { ++term_list_reloads; }
  void on_term_changed() override {
    ++term_changes;
    if (Page* p = page(visible)) p->on_term_changed();
  }

  std::optional<int64_t> class_id_;
  std::map<std::string, Page*> pages;
  std::string visible;
  std::vector<std::string> shown;  // every key passed to show_page
  int term_changes = 0;
  int term_list_reloads = 0;  // refresh_terms calls, on_term_changed's own left out

 private:
  Database& db_;
};

}  // namespace velkor::testing
