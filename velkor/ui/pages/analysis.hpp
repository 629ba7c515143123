// The analysis page: five views of the scores behind one view switcher, and
// the exports of the analysis data, of one student's record and of a class
// ranking.
//
// The page only reads.  It is rebuilt, never updated in place: refresh()
// empties the scroll body and lets the renderer of the current view build it
// again from the database.  Only the view key, each view's selections (State)
// and the export scope outlive a rebuild; every picker stores its choice in
// State and calls refresh().  A selection that is no longer among its view's
// choices (a deleted student, another class or term) is replaced by the view's
// default when the view renders, and stored back.
//
// The code is split by view: analysis.cpp (frame, hand-over, analysis
// export), analysis_student.cpp (student view, photo card, student record
// export), analysis_ranking.cpp (ranking view and export), analysis_trend.cpp,
// analysis_compare.cpp, analysis_cross.cpp; the texts and rows every view
// shows are made by the free functions of analysis_rows.cpp, which need no
// window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/core/analytics.hpp"
#include "velkor/ui/charts.hpp"
#include "velkor/ui/page_base.hpp"
#include "velkor/ui/pages/students.hpp"  // SaveFileDialog, tk_save_file
#include "velkor/ui/tk.hpp"
#include "velkor/core/value.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

namespace common {
class FlowBar;
}

// ---- texts and rows of the views, without a window -------------------------------

namespace analysis {

// The scope entry of the whole class in the export scope box.
inline constexpr const char* ALL_SUBJECTS = "全部科目";
// The subject entry of the ranking by total score.
inline constexpr const char* TOTAL = "总分";

// A table number in general format, six significant digits: 95.0 -> "95".
std::string g(double v);
// g, or "-" for nothing.
std::string g_or_dash(std::optional<double> v);
// Fixed decimals, or "-" for nothing; `suffix` only after a number.
std::string fixed_or_dash(std::optional<double> v, int decimals, std::string_view suffix = "");
// The rows a table asks room for: `n` held between `lo` and `hi`.
int table_height(size_t n, int lo, int hi);

// A student as the student picker lists it: the name, then "（number）" when
// the student has a number.
std::string student_label(const Row& student);

// ---- analysis data export

// `text` without the nine characters that file names refuse (\ / : * ? " < > |),
// trimmed; `fallback` when nothing is left.
std::string file_stem(std::string_view text, std::string_view fallback);
// "<class stem>[-<scope stem>]-分析数据.xlsx"; the scope part only when the
// scope named a subject of the class.
std::string analysis_file_name(std::string_view class_name, std::string_view scope, bool subject_found);
// The subtitle above every worksheet.  `cls` is the class record (grade and
// head_teacher are read when present).
std::string analysis_subtitle(std::string_view class_name, const Row& cls, std::string_view term_name,
                              std::string_view scope, size_t section_count);
// What the export toast says; `cut_cells` texts that were longer than a
// workbook cell holds and were cut are said as well.
std::string analysis_success_message(std::string_view scope, size_t section_count, size_t row_total,
                                     size_t cut_cells = 0);

// ---- student view

// One key-figure card of the student view.
struct Kpi {
  std::string title, value, caption, accent;
  std::string value_color;  // empty: the card's default
};
std::vector<Kpi> student_kpis(const analytics::StudentReport& report, size_t class_size);

// The trend chart of the student view.
struct LineData {
  std::vector<std::string> labels;
  std::vector<charts::Series> series;
  bool point_labels = false;
};
// With `subject` the subject's line and the class average, else one line per
// subject of `subjects`.
LineData student_chart(const analytics::StudentReport& report, const std::vector<Row>& subjects,
                       const std::optional<Row>& subject);

// The exam history table shows the first this many subjects.
inline constexpr size_t EXAM_TABLE_SUBJECTS = 8;
std::vector<widgets::Column> student_exam_columns(const std::vector<Row>& subjects);
std::vector<widgets::TableRow> student_exam_rows(const analytics::StudentReport& report,
                                                 const std::vector<Row>& subjects);
std::vector<widgets::Column> student_summary_columns();
std::vector<widgets::TableRow> student_summary_rows(const analytics::StudentReport& report);

// One CSV table: the header record and the rows.
struct CsvTable {
  std::vector<std::string> headers;
  std::vector<std::vector<Value>> rows;
};
// The student record file: exam, date, one column per subject of the
// report's class, total and total rank; one row per exam.
CsvTable student_record_csv(const analytics::StudentReport& report);

// How the photo card scales a photo of `height` pixels toward `target`.
struct PhotoScale {
  enum Kind { none, zoom, subsample };
  Kind kind = none;
  int factor = 1;
  bool operator==(const PhotoScale&) const = default;
};
PhotoScale photo_scale(int height, int target);

// ---- ranking view

std::vector<widgets::Column> ranking_columns();
std::vector<widgets::TableRow> ranking_rows(const analytics::RankingResult& result);
// "总分排名" or "<subject> 排名".
std::string ranking_title(const analytics::RankingResult& result);
// "<exam>　满分 <full mark>".
std::string ranking_subtitle(std::string_view exam_name, double full_mark);

// One line of the score overview.
struct KvLine {
  std::string key, value, color;  // empty colour: the default
  bool operator==(const KvLine&) const = default;
};
std::vector<KvLine> ranking_overview(const analytics::StatsRecord& stats, int64_t missing);

// The ranking file and its proposed name.
CsvTable ranking_csv(const analytics::RankingResult& result);
std::string ranking_file_name(const analytics::RankingResult& result);

// ---- trend view

std::vector<widgets::Column> trend_columns();
std::vector<widgets::TableRow> trend_rows(const std::vector<analytics::TrendRow>& rows);
// "任课教师 <teacher or 未填写>　满分 <full mark>".
std::string trend_caption(const Row& subject);

// ---- subject comparison view

std::vector<widgets::Column> compare_columns();
std::vector<widgets::TableRow> compare_rows(const std::vector<analytics::ComparisonRow>& rows);

// ---- cross-class comparison view

std::vector<widgets::Column> cross_columns();
std::vector<widgets::TableRow> cross_rows(const std::vector<analytics::CrossClassRow>& rows);
std::string cross_no_exam_message(std::string_view subject, int64_t class_count);
std::string cross_too_few_message(size_t rows, std::string_view exam_name, std::string_view subject);
std::string cross_info(size_t exam_names, std::string_view term_name);

}  // namespace analysis

// ---- the page ---------------------------------------------------------------------

class AnalysisPage : public Page {
 public:
  using Page::Page;

  // The view keys, in the switcher's order.
  static constexpr const char* VIEWS[5][2] = {{"student", "学生分析"},
                                              {"ranking", "班级排名"},
                                              {"trend", "批次趋势"},
                                              {"compare", "科目对比"},
                                              {"compare_class", "班级横向对比"}};

  // What the page remembers between rebuilds: the view and each view's
  // selections (ids; the cross-class exam is a batch name).  Nothing means
  // the view's default.
  struct State {
    std::string mode = "student";
    std::optional<int64_t> student_id;       // student view
    std::optional<int64_t> student_subject;  // student view; nothing: all subjects
    std::optional<int64_t> rank_exam;        // ranking view
    std::optional<int64_t> rank_subject;     // ranking view; nothing: the total score
    std::optional<int64_t> trend_subject;    // trend view
    std::optional<int64_t> compare_exam;     // subject comparison view
    std::optional<int64_t> cross_subject;    // cross-class view, a library subject
    std::optional<std::string> cross_exam;   // cross-class view, an exam batch name
  };

  // What the last rebuild made, in build order; emptied by every refresh.
  struct Built {
    std::vector<std::string> boxes;    // the comboboxes of the selector bar
    std::vector<std::string> buttons;  // the buttons of the selector bar
    std::vector<widgets::StatCard*> stat_cards;
    std::vector<charts::Chart*> charts;
    std::vector<widgets::DataTable*> tables;
    std::string chart_row;   // student view: the frame of the chart and the photo card
    std::string photo_card;  // student view
  };

  std::string title() const override { return "成绩分析"; }
  std::string subtitle() const override { return "学生进退步、排名、趋势与科目对比"; }

  // The frame.
  void build() override;
  void on_show() override { open_view(); }
  void _on_seg(const std::string& mode);
  // The hand-over from other pages, called after App::show_page("analysis"):
  // shows view `mode`; an exam id (not 0) preselects the ranking and the
  // subject comparison, a subject id (not 0) the ranking's subject.
  void select(std::string_view mode, std::optional<int64_t> exam_id = std::nullopt,
              std::optional<int64_t> subject_id = std::nullopt) override;
  void refresh();
  // A selector bar at the end of `parent`; returns the frame to fill.
  std::string _control_bar(const std::string& parent);
  // A selector caption in `parent`, not placed.
  static std::string _label(const std::string& parent, std::string_view text);
  // The export button: the analysis data of the current class.
  void _export_analysis();

  // The cross-class view.
  void _render_cross_class();
  void _pick_cross_subject(const std::string& name, const std::vector<Row>& subjects);
  void _pick_cross_exam(const std::string& subject_name, const std::string& exam_name);

  // The student view.
  void _render_student();
  // The fixed-size card with `student`'s photo, or a drawn avatar; not placed.
  std::string _photo_card(const std::string& master, const std::optional<Row>& student);
  void _select_student(const std::string& label, const std::vector<Row>& students);
  void _select_student_subject(const std::string& label, const std::vector<Row>& subjects);
  void _export_student();

  // The exam views.
  void _render_ranking();
  void _pick_exam(const std::string& name, const std::vector<Row>& exams);
  void _pick_rank_subject(const std::string& name, const std::vector<Row>& subjects);
  void _export_ranking();
  void _render_trend();
  void _pick_trend_subject(const std::string& name, const std::vector<Row>& subjects);
  void _render_compare();
  void _pick_compare_exam(const std::string& name, const std::vector<Row>& exams);

  const State& state() const { return state_; }
  const Built& built() const { return built_; }
  widgets::SegmentedControl* seg() const { return seg_; }
  const tk::Var& export_scope() const { return export_scope_; }
  const std::string& export_scope_box() const { return export_scope_box_; }
  const std::string& export_btn() const { return export_btn_; }
  widgets::ScrollFrame* scroll() const { return scroll_; }
  const std::string& body() const { return body_; }
  // The Tk photo image that the last photo card showing a photo displayed;
  // empty when none has.
  std::string student_photo_ref() const;

  // Every export asks for its file name through this; tests put their own.
  void set_save_dialog(SaveFileDialog dialog) { save_dialog_ = std::move(dialog); }

 private:
  class PhotoImage;

  // A Card packed into the body below what is there; returns its body frame.
  std::string add_card(std::string_view fill, bool expand, int pad_above, int pad_below);
  // An empty state in `parent` whose button (when `button` is not empty)
  // shows the page `page_key`.
  void empty_in(const std::string& parent, std::string_view title, std::string_view message,
                std::string_view button = "", std::string_view page_key = "");
  // The frame's and the views' empty state: a card across the body with
  // px(64) above and below.
  void empty_card(std::string_view title, std::string_view message, std::string_view button,
                  std::string_view page_key);
  // How an exam view opens: the current class, its exam batches and the one
  // the view shows.
  struct ExamChoice {
    int64_t class_id = 0;
    std::vector<Row> exams;
    size_t index = 0;
    const Row& exam() const { return exams[index]; }
  };
  // The exam batches of the current class and the one an exam view shows:
  // `remembered` when it is one of them, else the last batch, stored back
  // into `remembered`.  Nothing without a current class, and nothing
  // without a batch, after showing the views' empty state that leads to the
  // exams page.
  std::optional<ExamChoice> choose_exam(std::optional<int64_t>& remembered);
  // A read-only combobox of `values` on `var` in a selector bar, packed at the
  // left with `pad_left` and `pad_right`; a pick calls `on_pick` with the
  // box's text.
  std::string picker(const std::string& bar, const std::vector<std::string>& values, int width, const tk::Var& var,
                     int pad_left, int pad_right, std::function<void(const std::string&)> on_pick);
  // A chart `height` design pixels high, packed in `card` below its header
  // and listed in built_.
  charts::Chart* add_chart(const std::string& card, int height);
  // A table of `rows` that does not sort, as high as analysis::table_height
  // gives for `min_rows` and `max_rows`, packed in `card` below its header
  // and listed in built_.
  widgets::DataTable* add_table(const std::string& card, std::vector<widgets::Column> columns,
                                std::vector<widgets::TableRow> rows, int min_rows, int max_rows);
  // The ranking view's parts: the selector bar of the batch and the subject
  // (or the total), the card of the ranking table in the left column of
  // `content`, and the distribution card at the end of the right column.
  void ranking_bar(const std::vector<Row>& exams, const Row& exam, const std::vector<Row>& subjects,
                   const Row* subject);
  void ranking_table_card(const std::string& content, const analytics::RankingResult& data,
                          const std::string& exam_name, double full_mark);
  void distribution_card(const std::string& column, double full_mark, int64_t cid);
  // A "Secondary.TButton" packed at the right end of a selector bar.
  std::string bar_button(const std::string& bar, std::string_view text, std::function<void()> command);
  // A grey note of `text` after the selectors of `bar`, shortened with "…"
  // to the room they leave it; on a line of its own below them when they
  // leave it no room for a character and "…".
  std::string bar_note(const std::string& bar, const std::string& text);
  // Rebuilds the body for the current view and shows its top, where the
  // view's selectors are: how a view opens (the page shown, a switch, a
  // hand-over), as against a rebuild after a pick, which stays in place.
  void open_view();
  std::string ask_save(std::string_view title, std::string_view default_ext, std::string_view initial_file,
                       const FileTypes& types) const;
  // A CSV export: asks under `title` for the file (offering `initial_file`),
  // writes `table` to it under the busy cursor and toasts `done`.  Nothing
  // after a cancel; a failure is an error toast, the target as it was.
  void export_csv(std::string_view title, std::string_view initial_file, const analysis::CsvTable& table,
                  std::string_view done);

  State state_;
  Built built_;
  widgets::SegmentedControl* seg_ = nullptr;
  common::FlowBar* top_flow_ = nullptr;  // the top row: the switcher, then the export controls
  tk::Var export_scope_;
  std::string top_, export_scope_box_, export_btn_;
  widgets::ScrollFrame* scroll_ = nullptr;
  std::string body_;
  SaveFileDialog save_dialog_ = tk_save_file;

  // The text variables of the current view's comboboxes; replaced by each build.
  tk::Var student_var_, student_subject_var_, rank_exam_var_, rank_subject_var_, trend_var_, compare_var_,
      cross_subject_var_, cross_exam_var_;
  std::shared_ptr<PhotoImage> student_photo_ref_;
};

}  // namespace velkor::pages
