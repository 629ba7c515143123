// The terms page: the global list of school terms, which of them is current,
// and the actions that create, edit, switch and delete terms.
//
// The current term lives in the database.  A change of it (switching,
// creating a term as current, deleting one) is reported to the main window
// with App::on_term_changed, which reloads the header's term selector and
// rebuilds the visible page; any other change (a new term that is not made
// current, a rename) reloads the header's term list and rebuilds this page.
//
// The forms check a date's shape with text::parse_date, as the exams page
// does; the data store keeps it as YYYY-MM-DD (text::normalize_date).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velkor/core/db.hpp"
#include "velkor/ui/page_base.hpp"
#include "velkor/core/value.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

// Today's local date as "%Y-%m-%d", zero-filled.
std::string today_text();

// The start and end dates of a term record that are not empty, joined by
// " 至 "; `placeholder` when both are empty.  Dates are shown as stored.
std::string term_dates(const Row& term, std::string_view placeholder);
// The summary card's line under the current term's name:
// "2026-09-01 至 2027-01-20 · 3 场考试 · 120 条成绩".
std::string term_summary_line(const Row& term, int64_t exam_count, int64_t score_count);
// The term table's row of `term` (a list_terms record) at 1-based `index`.
widgets::TableRow term_row(const Row& term, int64_t index, int64_t score_count, std::optional<int64_t> current_id);
// The table rows of `terms` (list_terms, in that order) with their score
// counts (term_score_counts).
std::vector<widgets::TableRow> term_rows(const std::vector<Row>& terms, const IdCounts& scores,
                                         std::optional<int64_t> current_id);

class TermsPage : public Page {
 public:
  using Page::Page;

  std::string title() const override { return "学期管理"; }
  std::string subtitle() const override { return "按学期归档成绩，默认只看当前学期"; }

  void build() override;
  void on_show() override;
  // Discards everything in the page and draws it again from the database.
  void refresh();

  // The term table's date column: both dates joined by " 至 ", the one that
  // is filled in, or "未填写".
  static std::string span(const Row& term);

  // The selected term table row, or nothing (also before the first refresh).
  std::optional<widgets::TableRow> selected() const;
  // selected(), warning "请先选择一个学期" when there is none.
  std::optional<widgets::TableRow> require_selected() const;

  // Checks the term form: the first failing check's message, or nothing.
  // `term_id` is the term being edited, nothing when creating one.
  std::optional<std::string> validate(const widgets::TextMap& values,
                                      std::optional<int64_t> term_id = std::nullopt);

  // The actions of the buttons, the double-click and the Delete key.  Each
  // works on the selected row and reports its outcome itself.
  void add();
  void edit();
  void activate();
  void remove();

  // The submit handlers of the create and edit forms: an error text keeps
  // the form open; nothing means the change is written and reported.
  std::optional<std::string> submit_add(const widgets::TextMap& values);
  std::optional<std::string> submit_edit(const Row& term, const widgets::TextMap& values);

  // Closes a successful change: tells the main window when the current term
  // changed (which rebuilds this page), else reloads the header's term list
  // and rebuilds the page itself; then shows `message`.
  void after_change(std::string_view message, bool switched = false);

  // The term table, or null before the first refresh and after a refresh
  // that failed before making it.
  widgets::DataTable* table() const;
  const std::string& wrap() const { return wrap_; }
  // The form dialog while one of the actions has it open.
  const std::optional<widgets::FormDialog>& open_dialog() const { return dialog_; }

 private:
  std::string wrap_;
  widgets::DataTable* table_ = nullptr;
  std::string table_path_;
  std::optional<widgets::FormDialog> dialog_;
};

}  // namespace velkor::pages
