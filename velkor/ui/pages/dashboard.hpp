// The overview page: four key figures, then either the welcome card (no class
// yet) or the class overview table, the quick actions and the latest score
// entries.  It only reads, and rebuilds all of its content every time it is
// shown.
//
// The texts and rows it shows are made by the free functions below, which
// need no window.
#pragma once

#include <string>
#include <vector>

#include "velkor/core/db.hpp"
#include "velkor/ui/page_base.hpp"
#include "velkor/core/value.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

// One key-figure tile of the stat strip.
struct StatSpec {
  std::string title, value, caption, accent;
};
// The four tiles, left to right, from the figures of the current term.
std::vector<StatSpec> dashboard_stats(const GlobalStats& stats);

// The columns of the class overview table.
std::vector<widgets::Column> class_overview_columns();
// One table row per class overview record, in the order given.
std::vector<widgets::TableRow> class_overview_rows(const std::vector<Row>& overview);
// Rows the class table asks room for: the row count held between 4 and 10.
int class_table_height(size_t rows);

// The two lines and the count of one recent entry.
struct RecentLines {
  std::string title;   // class · subject
  std::string detail;  // exam  |  minute of the last write
  std::string count;   // "37 条"
};
RecentLines recent_entry_lines(const Row& entry);

class DashboardPage : public Page {
 public:
  using Page::Page;
  std::string title() const override { return "概览"; }
  std::string subtitle() const override { return "班级规模、录入进度与快捷入口"; }
  void build() override;
  void on_show() override { refresh(); }
  // Rebuilds everything in body() from the database.
  void refresh();
  // The class table's double-click: makes the row's class current and shows
  // its analysis.  A row without a class id does nothing.
  void open_class(const widgets::TableRow& row);

  widgets::ScrollFrame* scroll() const { return scroll_; }
  const std::string& body() const { return body_; }
  // The class table of the last rebuild; null when it showed none.
  widgets::DataTable* class_table() const { return table_; }

 private:
  // The steps of refresh, top to bottom; the class card, the quick actions
  // and the recent entries only when a class exists.
  void build_stat_strip(const GlobalStats& stats);
  void build_welcome_card();
  // The class card in the left column of `main_area`.
  void build_class_card(const std::string& main_area);
  // The quick actions card at the top of the right `column`; keeps the
  // column of `main_area` wide enough for its buttons.
  void build_quick_actions(const std::string& main_area, const std::string& column);
  void build_recent_card(const std::string& column);
  void add_recent_entry(const std::string& parent, const RecentLines& lines);

  widgets::ScrollFrame* scroll_ = nullptr;
  std::string body_;
  widgets::DataTable* table_ = nullptr;
};

}  // namespace velkor::pages
