// The roster page: the students of the current class with four counts, the
// record actions (add, edit, delete), the roster import from a file or pasted
// text with a preview of what is skipped, and the roster export as CSV.
//
// The page keeps no data of its own: every refresh reads the roster again and
// rebuilds the whole content.  Student names are unique within a class; the
// database does not enforce that, so the forms and the import check it.
//
// The text and row builders are free functions so that they can be checked
// without a window.  Tk's file dialogs wait for a user, so the page opens them
// through replaceable members (`open_file`, `save_file`).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/core/importers.hpp"
#include "velkor/ui/page_base.hpp"
#include "velkor/core/value.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

// One entry of a file dialog's type list: a description and its patterns,
// separated by blanks ("*.xlsx *.xlsm").
using FileTypes = std::vector<std::pair<std::string, std::string>>;

// Opens a file dialog over `parent` and returns the chosen path, or the empty
// text when the user cancelled.
using OpenFileDialog = std::function<std::string(const std::string& parent, std::string_view title,
                                                 const FileTypes& types)>;
using SaveFileDialog =
    std::function<std::string(const std::string& parent, std::string_view title, std::string_view default_ext,
                              std::string_view initial_file, const FileTypes& types)>;

// Tk's own dialogs (tk_getOpenFile, tk_getSaveFile).
std::string tk_open_file(const std::string& parent, std::string_view title, const FileTypes& types);
std::string tk_save_file(const std::string& parent, std::string_view title, std::string_view default_ext,
                         std::string_view initial_file, const FileTypes& types);

// ---- what the page shows, as plain data ----------------------------------------

// The four figures above the roster.  A gender other than "男" or "女" counts
// only in `total`; a number counts when it is neither null nor empty.
struct RosterCounts {
  int64_t total = 0, boys = 0, girls = 0, numbered = 0;
  bool operator==(const RosterCounts&) const = default;
};
RosterCounts roster_counts(const std::vector<Row>& roster);

// "{count} 人".
std::string people_text(int64_t count);

std::vector<widgets::Column> roster_columns();
// One table row per student in roster order: the record id, the position
// from 1, and student_no, name, gender and note (null shown as empty).
std::vector<widgets::TableRow> roster_rows(const std::vector<Row>& roster);

// The student form; only the default gender differs ("男" when adding).
std::vector<widgets::FormField> student_form(bool adding);
// The edit form's starting values: the stored texts (null as empty); an
// empty gender stays empty.
widgets::TextMap student_form_initial(const Row& student);

// The delete question: the first line, and the score-record line when
// `score_records` is present and not zero.
std::string delete_student_question(std::string_view name, std::optional<int64_t> score_records);

// The file types of the roster open dialog, in the order offered.
const FileTypes& roster_file_types();
// The names of `students` that `existing` holds, in roster order.
std::vector<std::string> duplicate_names(const std::vector<RosterStudent>& students,
                                         const std::set<std::string>& existing);
// The preview question of an import: the count of `students` from
// `source`, up to five of the duplicate names, the first ten names it adds
// and how many more, where a header was found its row and the columns that
// give the names and the student numbers, up to four warnings, and the
// closing question.
std::string import_question(std::string_view source, const std::vector<RosterStudent>& students,
                            const std::vector<std::string>& duplicates, const std::vector<std::string>& warnings,
                            const std::optional<RosterHeader>& header = std::nullopt);
// "导入完成：新增 {added} 人", with "，跳过 {skipped} 人" when any were skipped.
std::string import_done_text(int64_t added, int64_t skipped);
// An import stopped by an error after `added` students, with the reason
// (failure_reason).
std::string import_stopped_text(int64_t added, std::string_view reason);

// The roster CSV: its header row and one row per student in roster order.
const std::vector<std::string>& roster_csv_headers();
std::vector<std::vector<Value>> roster_csv_rows(const std::vector<Row>& roster);
// The proposed export file name: the class name followed by "-学生名单.csv".
std::string roster_export_name(std::string_view class_name);

// ---- the page --------------------------------------------------------------------

class StudentsPage : public Page {
 public:
  using Page::Page;

  std::string title() const override { return "学生名单"; }
  std::string subtitle() const override { return "支持导入 Excel / CSV / 文本，或直接手动录入"; }

  // Makes the empty content frame; reads nothing.
  void build() override;
  void on_show() override { refresh(); }
  // Rebuilds the whole content from the database: the no-class state, or the
  // counts, the toolbar and the roster table of the current class.
  void refresh();
  // The selected table row, or nothing (also while there is no table).
  std::optional<widgets::TableRow> _selected() const;

  // The record actions, as the toolbar, a double-click and the Delete key
  // start them.
  void _add();
  void _edit();
  void _delete();
  // What the add and edit forms do on submit: an error text keeps the form
  // open; nothing means the change was written and the page rebuilt.
  std::optional<std::string> _submit_add(const widgets::TextMap& values);
  std::optional<std::string> _submit_edit(const Row& student, const widgets::TextMap& values);

  // Roster import and export.
  void _import_file();
  void _import_text();
  // Shows the preview and, after yes, adds the new students.  The roster's
  // students are never empty.
  void _apply_import(const RosterResult& roster, std::string_view source);
  void _export();

  // The file dialogs this page opens; tests put stand-ins here.
  OpenFileDialog open_file = tk_open_file;
  SaveFileDialog save_file = tk_save_file;

  // The content frame, emptied and refilled by every refresh.
  std::string wrap;
  // The roster table of the last refresh that found a class; null otherwise.
  widgets::DataTable* table = nullptr;
};

}  // namespace velkor::pages
