// The subjects page: the subjects that the current class has enabled from the
// global subject library, each with the class's own teacher and full mark,
// and below them the library itself with each subject's state for the class.
//
// A class's full mark is always its link's; an empty link teacher shows the
// library's teacher instead.  Every full mark typed into one of the page's
// forms goes through parse_full_mark.  The page keeps no state but its
// widgets: every action rebuilds it from the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/ui/page_base.hpp"
#include "velkor/core/value.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

// A typed full mark read by the subject forms' rule: exactly one member is set.
struct ParsedFullMark {
  std::optional<double> value;
  std::optional<std::string> error;
  bool operator==(const ParsedFullMark&) const = default;
};

// The class table's full-mark cell: the class's full mark, followed by
// "（全局 N）" when the library's differs from it by 1e-9 or more.
std::string full_mark_cell(double class_full_mark, double global_full_mark);
// The class table's row of one list_subjects record at 1-based `index`.
widgets::TableRow class_subject_row(const Row& subject, int64_t index, int64_t exam_count, int64_t records,
                                    int64_t class_count);
// The library table's row of one all_subjects record at 1-based `index`;
// `enabled_here` says whether the current class has enabled it.
widgets::TableRow library_subject_row(const Row& subject, int64_t index, int64_t records, int64_t class_count,
                                      bool enabled_here);
// The question before a full mark is saved that leaves `above` stored scores
// of subject `name` above it: of the class, or (`library`) of the classes
// that the library's full mark judges.
std::string lowered_full_mark_question(std::string_view name, int64_t above, double full_mark, bool library);
// What the form says when the answer is no: nothing was saved.
std::string lowered_full_mark_kept(int64_t above, double full_mark);
// The hint under the enable form's full-mark input: "可选科目：" and one
// "  · name" line per offered name.
std::string offered_list_hint(std::string_view head, const std::vector<std::string>& names);

// The class table's rows of the subjects `enabled` in the class (its
// list_subjects records, in that order), with their figures read from `db`.
std::vector<widgets::TableRow> class_subject_rows(Database& db, int64_t class_id, const std::vector<Row>& enabled);
// The library table's rows, every library subject by name; `enabled` are the
// class's list_subjects records.
std::vector<widgets::TableRow> library_subject_rows(Database& db, const std::vector<Row>& enabled);

class SubjectsPage : public Page {
 public:
  using Page::Page;

  std::string title() const override { return "科目管理"; }
  std::string subtitle() const override { return "全局建立科目，班级按需启用；同一科目可跨班级横向对比成绩"; }

  void build() override;
  void on_show() override;
  // Discards everything in the page and draws it again from the database.
  void refresh();

  // The rule of every full-mark input: empty means 100; otherwise a number
  // above 0 and at most 1000.
  static ParsedFullMark parse_full_mark(std::optional<std::string_view> text);

  // The selected row of the class table and of the library table, or nothing
  // (also before the first refresh that found a current class).
  std::optional<widgets::TableRow> selected() const;
  std::optional<widgets::TableRow> selected_global() const;

  // The actions on the current class's subjects.
  void enable();
  void edit();
  void disable();
  // The actions on the library.
  void add_global();
  void edit_global();
  void delete_global();

  // The forms' submit handlers: an error text keeps the form open; nothing
  // means the change is written, the page rebuilt and the change reported.
  std::optional<std::string> submit_enable(const std::vector<std::string>& offered, const widgets::TextMap& values);
  std::optional<std::string> submit_edit(const Row& subject, const widgets::TextMap& values);
  std::optional<std::string> submit_add_global(const widgets::TextMap& values);
  std::optional<std::string> submit_edit_global(const Row& subject, const widgets::TextMap& values);

  // The two tables, or null while the page shows none.
  widgets::DataTable* table() const;
  widgets::DataTable* lib_table() const;
  const std::string& wrap() const { return wrap_; }
  const std::optional<widgets::FormDialog>& open_dialog() const { return dialog_; }

 private:
  // Shows the analysis page's cross-class comparison.
  void goto_compare();
  // Before a full mark of subject `name` is saved that leaves `above` stored
  // scores above it: asks whether to go on (nothing asked when there are
  // none).  Gives nothing to go on; on no, the text the form shows while it
  // stays open with what was typed, nothing saved.
  std::optional<std::string> confirm_full_mark(std::string_view name, int64_t above, double full_mark, bool library);

  std::string wrap_;
  widgets::DataTable* table_ = nullptr;
  widgets::DataTable* lib_table_ = nullptr;
  std::string table_path_, lib_table_path_;
  std::optional<widgets::FormDialog> dialog_;
};

}  // namespace velkor::pages
