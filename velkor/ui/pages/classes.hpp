// The classes page: every class with its counts in a table on the left, the
// selected class in a detail card on the right (make it current, hand it to
// score entry or analysis, import its students' photos), and the create,
// edit and delete actions.
//
// The page keeps no data of its own: every refresh reloads the table, selects
// its first row and lets the detail card follow the selection; the card reads
// everything it shows from the database each time it is drawn.  Class names
// are unique; the forms check them before writing, so the database's own
// uniqueness rule is never the one that refuses.
//
// The text and row builders are free functions so that they can be checked
// without a window.  Tk's folder chooser waits for a user, so the page opens
// it through a replaceable member (`choose_directory`).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/ui/page_base.hpp"
#include "velkor/core/photos.hpp"
#include "velkor/core/value.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

// Opens a folder chooser over `parent`; the chosen folder, or the empty text
// when the user cancelled.
using ChooseDirectoryDialog = std::function<std::string(const std::string& parent, std::string_view title)>;
// Tk's own chooser (tk_chooseDirectory).
std::string tk_choose_directory(const std::string& parent, std::string_view title);

// ---- what the page shows, as plain data ----------------------------------------

std::vector<widgets::Column> class_columns();
// The table row of one class_overview record: "-" for an empty grade or head
// teacher, the three counts as numbers, the creation date alone.
widgets::TableRow class_row(const Row& overview);

// The four figures of the detail card.  The exam batches and scores count only
// those of `term_id` when one is given, else those of every batch; absences
// are not scores.
struct ClassCounts {
  int64_t students = 0, subjects = 0, exams = 0, scores = 0;
  bool operator==(const ClassCounts&) const = default;
};
ClassCounts class_counts(Database& db, int64_t class_id, std::optional<int64_t> term_id);

// The key-value lines of the detail card, in order.
std::vector<std::pair<std::string, std::string>> class_detail_lines(const Row& cls, const ClassCounts& counts,
                                                                    int64_t photos);

// The class form; only the create form's name field has a hint.
std::vector<widgets::FormField> class_form(bool creating);

std::string delete_class_question(std::string_view name, int64_t students, int64_t subjects, int64_t exams);

// The message of the photo import's summary box.
std::string photo_import_summary(const photos::ImportResult& result);
// The note a long photo import shows while it runs: "正在导入学生寸照：3 / 8".
std::string photo_import_progress(int64_t done, int64_t all);
// A photo import stopped by an error after `imported` photos, with the
// reason (failure_reason).
std::string photo_import_stopped_text(int64_t imported, std::string_view reason);

// ---- the page --------------------------------------------------------------------

class ClassesPage : public Page {
 public:
  using Page::Page;

  std::string title() const override { return "班级管理"; }
  std::string subtitle() const override { return "创建班级并维护年级、班主任等信息"; }

  // Builds the two cards and the empty table; reads nothing.
  void build() override;
  void on_show() override { refresh(); }
  // Reloads the table and selects its first row (the detail card follows);
  // with no class at all the card shows its no-selection state.
  void refresh();
  // The class id of the selected table row, or nothing.
  std::optional<int64_t> _selected_id() const;

  // Draws the detail card for `row` (a table row), or its no-selection state
  // for null or an empty row.
  void _render_detail(const widgets::TableRow* row);
  void _show_detail(const widgets::TableRow& row) { _render_detail(&row); }
  // The card's buttons: make the class current (and keep showing it), or
  // make it current and open another page.
  void _switch(int64_t class_id);
  void _goto(int64_t class_id, std::string_view page_key);

  void _create();
  void _edit();
  void _import_photos();
  void _delete();
  // What the create and edit forms do on submit: an error text keeps the form
  // open; nothing means the change was written and the page rebuilt.
  std::optional<std::string> _submit_create(const widgets::TextMap& values);
  std::optional<std::string> _submit_edit(int64_t class_id, const widgets::TextMap& values);

  // The folder chooser of the photo import; tests put a stand-in here.
  ChooseDirectoryDialog choose_directory = tk_choose_directory;

  widgets::DataTable* table = nullptr;
  widgets::Card* detail = nullptr;
  // The scrolling area of the detail card; its inner frame holds the card's
  // content.
  widgets::ScrollFrame* detail_scroll = nullptr;
  const std::string& detail_body() const { return detail_scroll->inner(); }

 private:
  // Selects the row of `class_id` when the table has one and makes it the
  // focus item; the selection handler then draws its card.
  void select_class(int64_t class_id);
};

}  // namespace velkor::pages
