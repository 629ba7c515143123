// The exams page's view: layout, the two tables, the detail panel and the
// hand-over to score entry.  The actions are in exams_actions.cpp.
#include "velkor/ui/pages/exams.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "velkor/core/db.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/core/text.hpp"

namespace velkor::pages {

using common::button;
using common::or_dash;
using config::C;
using config::px;
using widgets::Column;
using widgets::TableRow;

namespace {

// The first string of each column names the cell that enabled_exam_row fills. Changing a key on
// one side only would part the column from its value.
const std::vector<Column> kEnabledColumns = {
    {"index", "序号", 56, "center", false},     {"name", "考试名称", 160, "w", true},
    {"exam_date", "本班日期", 100, "center", false}, {"batch", "批次", 110, "w", true},
    {"progress", "科目进度", 86, "center", false}, {"records", "成绩条数", 86, "center", false},
    {"classes", "启用班级", 86, "center", false},  {"note", "备注", 140, "w", true},
};

// Pairs with library_exam_row in the same way. It has no date or progress column, as those belong
// to one class, and shows instead whether the current class has the batch enabled.
const std::vector<Column> kLibraryColumns = {
    {"index", "序号", 56, "center", false},     {"name", "考试名称", 170, "w", true},
    {"batch", "批次", 120, "w", true},          {"classes", "启用班级", 96, "center", false},
    {"records", "成绩条数", 96, "center", false}, {"state", "本班状态", 100, "center", false},
    {"note", "备注", 150, "w", true},
};

// Creates a left-aligned label on the card background and returns its path without placing it; the
// caller has to pack it.
std::string label(const std::string& parent, std::string_view text, const char* color, int size, bool bold = false) {
  return tk::make("label", parent,
                  {"-text", text, "-bg", C.CARD, "-fg", color, "-font", config::font(size, bold), "-anchor", "w",
                   "-justify", "left"});
}

}  // namespace

const char* const EXAM_TIPS[3] = {
    "考试批次独立建立，班级按需启用；同名批次全局只建一次。",
    "同一批次启用到多个班级后，可在“成绩分析 → 班级横向对比”按科目比较各班。",
    "考试日期与备注可按班单独设置，趋势图仍按本班日期排序。",
};

// ---- pure builders -------------------------------------------------------------------------

TableRow enabled_exam_row(const Row& exam, int64_t index, int64_t filled_subjects, int64_t subject_count,
                          int64_t records, int64_t class_count) {
  // Works only on its arguments, so it needs neither database nor window. The batch id goes into
  // the row identifier, where show_detail finds it again when the row is selected.
  TableRow row;
  row.iid = exam["id"];
  row["index"] = index;
  row["name"] = exam["name"];
  row["exam_date"] = or_dash(exam["exam_date"]);
  row["batch"] = or_dash(exam["batch"]);
  // Subjects with entries over all subjects of the class: 3 of 6 reads "3/6".
  row["progress"] = text::int_text(filled_subjects) + "/" + text::int_text(subject_count);
  row["records"] = records;
  row["classes"] = common::classes_text(class_count);
  row["note"] = exam["note"].str();
  return row;
}

// Here the class count and the score count cover the whole library entry, while only the state
// cell speaks of the current class.
TableRow library_exam_row(const Row& exam, int64_t index, int64_t class_count, int64_t records, bool enabled_here) {
  TableRow row;
  row.iid = exam["id"];
  row["index"] = index;
  row["name"] = exam["name"];
  row["batch"] = or_dash(exam["batch"]);
  row["classes"] = common::classes_text(class_count);
  row["records"] = records;
  row["state"] = enabled_here ? "本班已启用" : "可启用";
  row["note"] = exam["note"].str();
  return row;
}

// Gives the colour, the ratio and the bar width in pixels. With 30 of 40 students and a track of
// 70, the ratio is 0.75, the width 52.5 cut down to 52, and the colour the warning one. The
// success colour needs every student, and nothing entered gives the grey one.
SubjectProgress subject_progress(int64_t filled, int64_t total, int track) {
  SubjectProgress p;
  if (total > 0 && filled >= total) p.color = C.SUCCESS;
  else if (filled > 0) p.color = C.WARNING;
  else p.color = C.TEXT_3;
  // A class without students would divide by zero, so its ratio, and with it the bar width, is 0.
  p.ratio = total > 0 ? static_cast<double>(filled) / static_cast<double>(total) : 0.0;
  p.fill_width = static_cast<int>(track * p.ratio);
  return p;
}

// ---- the page -----------------------------------------------------------------------------------

void ExamsPage::build() { wrap_ = common::scroll_body(path()); }

// Each showing rebuilds the page from the database, so changes made on other pages appear.
void ExamsPage::on_show() { refresh(); }

// The stored pointers are not reset when refresh returns early for want of a class. Other code
// should therefore go through these accessors, which pass the pointer together with its saved
// widget path to live_table, instead of using the members directly.
widgets::DataTable* ExamsPage::table() const { return common::live_table(table_, table_path_); }
widgets::DataTable* ExamsPage::lib_table() const { return common::live_table(lib_table_, lib_table_path_); }
// Gives an empty string before the panel is first built and after its widget has been destroyed.
// Both show_detail and render_tips test for that before drawing.
std::string ExamsPage::detail_body() const {
  return !detail_body_.empty() && tk::exists(detail_body_) ? detail_body_ : "";
}

std::optional<TableRow> ExamsPage::selected() const { return common::selected_row(table()); }
std::optional<TableRow> ExamsPage::selected_global() const { return common::selected_row(lib_table()); }

void ExamsPage::refresh() {
  // Cleared before the class is looked up, so the tables of a former class disappear even when no
  // class is chosen now.
  common::clear(wrap_);
  std::optional<int64_t> cid = class_id();
  if (!cid) {
    common::empty_card(wrap_, "尚未选择班级", "班级启用考试批次前，请先创建或选择班级", "前往班级管理",
                       [this] { app.show_page("classes"); });
    return;
  }
  Database& d = db();
  std::optional<Row> klass = current_class();
  std::string term_name = d.current_term_name();

  std::string top = tk::make("frame", wrap_, {"-bg", C.BG});
  tk::call("pack", top, "-fill", "x");
  // Exactly 3 : 2, so that neither side moves when the other's content
  // changes; the detail panel keeps what its rows need (show_detail).
  common::split_columns(top);
  auto* card = widgets::Card::create(top);
  card_path_ = card->path();
  tk::call("grid", card->path(), "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::pad(0, px(14)));
  auto* detail = widgets::Card::create(top);
  // Must be set before any row is selected, because the selection callback below draws into this
  // path.
  detail_body_ = detail->body();
  tk::call("grid", detail->path(), "-row", 0, "-column", 1, "-sticky", "nsew");

  common::title_bar(card->body(), (klass ? klass->text("name") : "") + " · 已启用批次", "",
                    {{"停用", "Danger.TButton", [this] { disable(); }},
                     {"设置本班", "Secondary.TButton", [this] { edit(); }},
                     {"从批次库启用", "Secondary.TButton", [this] { enable(); }},
                     {"＋ 新建并启用", "Primary.TButton", [this] { add(); }}});

  // This one list serves three purposes: the rows of the upper table, the test for an empty class,
  // and the state column of the library below.
  std::vector<Row> enabled = d.list_exams(*cid);
  // Counted once and used as the denominator of the progress cell in every row.
  int64_t subject_count = static_cast<int64_t>(d.list_subjects(*cid).size());
  std::vector<TableRow> rows = enabled_exam_rows(d, *cid, enabled, subject_count);
  widgets::DataTableOptions options;
  options.height = 7;
  options.sortable = false;
  options.fit = true;  // every column in view, the note included
  options.on_double = [this](const TableRow&) { edit(); };
  options.on_select = [this](const TableRow& row) { show_detail(row); };
  table_ = widgets::DataTable::create(card->body(), kEnabledColumns, std::move(options));
  // Saved beside the pointer, so table() can check by path.
  table_path_ = table_->path();
  tk::call("pack", table_path_, "-fill", "both", "-expand", 1, "-pady", tk::pad(px(10), 0));
  table_->set_rows(std::move(rows));
  // Bound to the inner tree widget, so the key acts only while the table has the keyboard focus,
  // not while another widget has it.
  tk::bind(table_->tree(), "<Delete>", [this](const tk::Args&) { disable(); });

  // Three cases. Without an enabled batch the right panel explains the idea and a hint names the
  // term. With batches but no subjects a warning appears and the panel stays blank until a row is
  // picked. Otherwise the first row is selected so that the panel has something to show.
  if (enabled.empty()) {
    common::card_header(detail->body(), "说明");
    render_tips();
    std::string hint = label(card->body(),
                             "当前学期（" + term_name + "）本班还没有启用考试批次，可从下方批次库启用，或新建并启用。",
                             C.TEXT_3, 9);
    tk::call("pack", hint, "-fill", "x", "-pady", tk::pad(px(8), 0));
    common::wrap_to_width(hint);  // the card is 3/5 of the width: the line may not fit it
  } else if (subject_count == 0) {
    std::string hint =
        label(card->body(), "提示：该班还没有科目，录入成绩前请先在“科目管理”中建立科目。", C.WARNING, 9);
    tk::call("pack", hint, "-fill", "x", "-pady", tk::pad(px(8), 0));
    common::wrap_to_width(hint);
  } else {
    table_->select_first();
  }

  // The library of the current term.
  auto* lib = widgets::Card::create(wrap_);
  tk::call("pack", lib->path(), "-fill", "x", "-pady", tk::pad(px(14), 0));
  common::title_bar(lib->body(), "全局考试批次库", "仅显示当前学期；批次一次建立，所有班级共享",
                    {{"＋ 新建全局批次", "Secondary.TButton", [this] { add_global(); }},
                     {"编辑", "Secondary.TButton", [this] { edit_global(); }},
                     {"删除", "Danger.TButton", [this] { delete_global(); }}});

  // Uses the enabled list read above, so both tables agree on which batches the class has enabled.
  std::vector<TableRow> lib_rows = library_exam_rows(d, d.all_exams(), enabled);
  widgets::DataTableOptions lib_options;
  lib_options.height = 6;
  lib_options.sortable = false;
  lib_options.fit = true;
  lib_options.on_double = [this](const TableRow&) { edit_global(); };
  lib_table_ = widgets::DataTable::create(lib->body(), kLibraryColumns, std::move(lib_options));
  lib_table_path_ = lib_table_->path();
  tk::call("pack", lib_table_path_, "-fill", "both", "-expand", 1, "-pady", tk::pad(px(10), 0));
  lib_table_->set_rows(std::move(lib_rows));
}

namespace {

// Keeps the order of the records and returns one id per record.
std::vector<int64_t> ids_of(const std::vector<Row>& rows) {
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const Row& r : rows) ids.push_back(r.id());
  return ids;
}

}  // namespace

// The class's figures of all its batches come from one read of its students'
// scores in them: per batch, the filled subjects and exam_score_count.
std::vector<TableRow> enabled_exam_rows(Database& db, int64_t class_id, const std::vector<Row>& enabled,
                                        int64_t subject_count) {
  // Declared ahead of the first query and held until the function returns, so it spans both reads
  // that feed the rows.
  Database::ReadScope read(db);
  std::vector<int64_t> ids = ids_of(enabled);
  std::unordered_map<int64_t, ExamUsage> usage = db.class_exam_usage(class_id, ids);
  IdCounts classes = db.exam_class_counts(ids);
  std::vector<TableRow> rows;
  for (const Row& e : enabled) {
    int64_t eid = e.id();
    auto u = usage.find(eid);
    // A batch missing from the usage map still gets its row, with a value-initialised ExamUsage as
    // its figures.
    ExamUsage figures = u == usage.end() ? ExamUsage{} : u->second;
    // The number is taken before the row is added: with one row already present, the next is
    // numbered 2. Numbering thus starts at 1 and follows the order of the list.
    rows.push_back(enabled_exam_row(e, static_cast<int64_t>(rows.size()) + 1, figures.subjects, subject_count,
                                    figures.scores, classes(eid)));
  }
  return rows;
}

// The library's score counts cover every class: they come from the score
// tally, as exam_score_count without a class.
std::vector<TableRow> library_exam_rows(Database& db, const std::vector<Row>& library, const std::vector<Row>& enabled) {
  Database::ReadScope read(db);
  // Collected once as a set, so each library entry needs only a lookup and not a search through
  // the enabled list.
  std::set<int64_t> enabled_ids;
  for (const Row& e : enabled) enabled_ids.insert(e.id());
  std::vector<int64_t> ids = ids_of(library);
  IdCounts classes = db.exam_class_counts(ids);
  IdCounts records = db.exam_score_counts(ids);
  std::vector<TableRow> rows;
  for (const Row& e : library) {
    int64_t eid = e.id();
    rows.push_back(library_exam_row(e, static_cast<int64_t>(rows.size()) + 1, classes(eid), records(eid),
                                    enabled_ids.count(eid) > 0));
  }
  return rows;
}

// Collects everything the panel shows before any widget is made. The result is empty when get_exam
// finds no record for this batch and class, and then none of the further reads takes place.
std::optional<ExamDetail> exam_detail(Database& db, int64_t exam_id, int64_t class_id) {
  Database::ReadScope read(db);
  std::optional<Row> exam = db.get_exam(exam_id, class_id);
  if (!exam) return std::nullopt;
  ExamDetail d;
  d.exam = *exam;
  d.class_count = db.exam_class_count(exam->id());
  d.score_count = db.exam_score_count(exam->id(), class_id);
  d.subjects = db.list_subjects(class_id);
  d.students = static_cast<int64_t>(db.list_students(class_id).size());
  // The sizes of subject_scores of every subject, in one read.
  IdCounts filled = db.class_exam_subject_counts(class_id, exam->id());
  // One figure is pushed for each subject in list order, so filled[i] belongs to subjects[i].
  // show_detail indexes both with the same i, so neither list may be sorted or filtered alone.
  for (const Row& s : d.subjects) d.filled.push_back(filled(s.id()));
  return d;
}

// ---- the detail panel ----------------------------------------------------------------------------

void ExamsPage::show_detail(const TableRow& row) {
  std::string body = detail_body();
  std::optional<int64_t> cid = class_id();
  if (body.empty() || !cid) return;
  // The old content goes before the lookup, so a row whose batch can no longer be found leaves an
  // empty panel and not the details of another batch.
  common::clear(body);
  std::optional<ExamDetail> detail = exam_detail(db(), row.iid.int_or(0), *cid);
  if (!detail) return;
  // Points into the local detail, so it is valid only during this call; the button callbacks below
  // take copies.
  const Row* exam = &detail->exam;
  int64_t eid = exam->id();

  std::string batch = exam->text("batch");
  common::card_header(body, exam->text("name"), batch.empty() ? "未填写批次" : batch);
  common::spaced_divider(body, px(12));
  // The widest line of the panel: a key and its value, or a subject's name,
  // its px(70) track and its count.
  int need = 0;
  // Keeps the largest width seen. It has to be called once a line's children are packed, which is
  // why the subject loop calls it last.
  auto line = [&need](const std::string& widgets, int gap) { need = std::max(need, common::packed_width(widgets, gap)); };
  line(common::kv_row(body, "本班日期", or_dash(exam->text_or_empty("exam_date"))), px(12));
  line(common::kv_row(body, "启用班级", text::int_text(detail->class_count) + " 个"), px(12));
  line(common::kv_row(body, "本班成绩", text::int_text(detail->score_count) + " 条"), px(12));
  common::spaced_divider(body, px(12));

  std::string heading = tk::make("label", body, {"-text", "各科录入进度", "-bg", C.CARD, "-fg", C.TEXT_2, "-font",
                                                 config::font(10, true), "-anchor", "w"});
  tk::call("pack", heading, "-fill", "x", "-pady", tk::pad(0, px(6)));
  const std::vector<Row>& subjects = detail->subjects;
  int64_t total = detail->students;
  if (subjects.empty()) {
    std::string none = label(body, "该班尚未启用科目", C.TEXT_3, 9);
    tk::call("pack", none, "-anchor", "w", "-pady", px(8));
  }
  for (size_t i = 0; i < subjects.size(); ++i) {
    const Row& s = subjects[i];
    int64_t filled = detail->filled[i];
    std::string row_box = tk::make("frame", body, {"-bg", C.CARD});
    tk::call("pack", row_box, "-fill", "x", "-pady", px(4));
    tk::call("pack", label(row_box, s.text("name"), C.TEXT, 9), "-side", "left");
    SubjectProgress p = subject_progress(filled, total, px(70));
    std::string count = label(row_box, text::int_text(filled) + "/" + text::int_text(total), p.color, 9, true);
    // Packed to the right before the track, so the count sits at the card's edge and the track
    // just left of it.
    tk::call("pack", count, "-side", "right");
    std::string track = tk::make("frame", row_box, {"-bg", C.BORDER, "-height", px(4), "-width", px(70)});
    tk::call("pack", track, "-side", "right", "-padx", px(8));
    // Without this the track would shrink to the coloured bar inside it and no longer show the
    // full px(70) as its background.
    tk::call("pack", "propagate", track, 0);
    std::string fill = tk::make("frame", track, {"-bg", p.color, "-height", px(4), "-width", p.fill_width});
    tk::call("pack", fill, "-side", "left");
    line(row_box, 0);
  }
  // The card (its ring and margins) never narrower than that.
  std::string card = tk::call("winfo", "parent", body);
  // With a widest line of 200 and px(16) equal to 16, the column keeps 200 + 32 + 2 = 234 pixels.
  common::keep_column_width(tk::call("winfo", "parent", card), 1, need + 2 * px(16) + 2);

  common::spaced_divider(body, px(14));
  tk::call("pack", button(body, "录入成绩", "Primary.TButton", [this, eid] { goto_scores(eid); }), "-fill", "x");
  // The callback holds its own copy of the exam record, since the button outlives detail.
  tk::call("pack", button(body, "清空本班成绩", "Danger.TButton", [this, e = *exam] { clear(e); }), "-fill", "x",
           "-pady", tk::pad(px(8), 0));
}

// Fills the panel when the class has no enabled batch; refresh has already put the header there.
void ExamsPage::render_tips() {
  std::string body = detail_body();
  if (body.empty()) return;
  // Wrapped at the card's real width, which the 3 : 2 split decides.
  for (const char* tip : EXAM_TIPS) common::wrap_to_width(common::tip_line(body, tip, px(300)));
}

// Changes the page first and then picks the batch on the page object. If app.page returns null,
// only the page change takes place.
void ExamsPage::goto_scores(int64_t exam_id) {
  app.show_page("scores");
  if (Page* scores = app.page("scores")) scores->select_exam(exam_id);
}

}  // namespace velkor::pages
