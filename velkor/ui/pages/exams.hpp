// The exams page: the exam batches that the current class has enabled in the
// current term, with their entry progress and a detail panel, and below them
// the batch library of the current term.
//
// A batch is created once per term and enabled by each class that sits it,
// with the class's own date and note.  Everything the page shows is of the
// current term.  The page keeps no state but its widgets: every action
// rebuilds it from the database, and the rebuilt page selects its first
// enabled batch (when the class has subjects) whichever batch was changed.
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

// The enabled table's row of one list_exams record at 1-based `index`.
widgets::TableRow enabled_exam_row(const Row& exam, int64_t index, int64_t filled_subjects, int64_t subject_count,
                                   int64_t records, int64_t class_count);
// The library table's row of one all_exams record at 1-based `index`.
widgets::TableRow library_exam_row(const Row& exam, int64_t index, int64_t class_count, int64_t records,
                                   bool enabled_here);

// The enabled table's rows of the class's batches `enabled` (its list_exams
// records, in that order) and the library table's rows of `library` (all_exams),
// with their figures read from `db`.
std::vector<widgets::TableRow> enabled_exam_rows(Database& db, int64_t class_id, const std::vector<Row>& enabled,
                                                 int64_t subject_count);
std::vector<widgets::TableRow> library_exam_rows(Database& db, const std::vector<Row>& library,
                                                 const std::vector<Row>& enabled);

// What the detail panel shows of one enabled batch of a class.
struct ExamDetail {
  Row exam;                     // get_exam for the class
  int64_t class_count = 0;      // classes that enabled the batch
  int64_t score_count = 0;      // the class's scores in the batch
  std::vector<Row> subjects;    // the class's subjects, in class order
  std::vector<int64_t> filled;  // per subject: the class's students with a score
  int64_t students = 0;         // the class's students
};
// Nothing when the batch no longer exists.
std::optional<ExamDetail> exam_detail(Database& db, int64_t exam_id, int64_t class_id);

// The entry progress of one subject: `filled` of `total` students have a score.
struct SubjectProgress {
  const char* color;  // done, begun, or not begun
  double ratio;       // 0 when the class has no student
  int fill_width;     // pixels of a bar `track` pixels wide, truncated
};
SubjectProgress subject_progress(int64_t filled, int64_t total, int track);

// The detail panel's tips, shown while the class has enabled no batch.
extern const char* const EXAM_TIPS[3];

class ExamsPage : public Page {
 public:
  using Page::Page;

  std::string title() const override { return "考试批次"; }
  std::string subtitle() const override { return "全局建立批次，班级按需启用，可跨班对比"; }

  void build() override;
  void on_show() override;
  // Discards everything in the page and draws it again from the database.
  void refresh();

  // The selected row of the enabled table and of the library table, or
  // nothing (also before the first refresh that found a current class).
  std::optional<widgets::TableRow> selected() const;
  std::optional<widgets::TableRow> selected_global() const;

  // The detail panel of the batch of an enabled row; the tips.
  void show_detail(const widgets::TableRow& row);
  void render_tips();
  // Shows the score entry page with `exam_id` chosen.
  void goto_scores(int64_t exam_id);

  // The actions on the class's batches.  `clear` takes the batch record
  // that the detail panel shows.
  void enable();
  void edit();
  void disable();
  void clear(const Row& exam);
  // The actions on the library.
  void add();
  void add_global();
  void edit_global();
  void delete_global();

  // The forms' submit handlers: an error text keeps the form open; nothing
  // means the change is written, the page rebuilt and the change reported.
  std::optional<std::string> submit_enable(const std::vector<std::string>& offered, const widgets::TextMap& values);
  std::optional<std::string> submit_edit(int64_t exam_id, const widgets::TextMap& values);
  std::optional<std::string> submit_add(const widgets::TextMap& values);
  std::optional<std::string> submit_add_global(const widgets::TextMap& values);
  // `exam` is the batch as read when the form opened; `term_map` the term
  // names offered, with their ids.
  std::optional<std::string> submit_edit_global(const Row& exam,
                                                const std::vector<std::pair<std::string, int64_t>>& term_map,
                                                const widgets::TextMap& values);

  // The widgets that refresh makes, or null/empty while the page shows none.
  widgets::DataTable* table() const;
  widgets::DataTable* lib_table() const;
  // The body of the detail card.
  std::string detail_body() const;
  const std::string& wrap() const { return wrap_; }
  const std::optional<widgets::FormDialog>& open_dialog() const { return dialog_; }

 private:

  std::string wrap_;
  std::string card_path_, detail_body_;
  widgets::DataTable* table_ = nullptr;
  widgets::DataTable* lib_table_ = nullptr;
  std::string table_path_, lib_table_path_;
  std::optional<widgets::FormDialog> dialog_;
};

}  // namespace velkor::pages
