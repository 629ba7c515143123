// The classes page's view: the class table, the detail card and its buttons.
#include "velkor/ui/pages/classes.hpp"

#include <algorithm>

#include "velkor/core/db.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

using common::or_dash;
using config::C;
using config::px;

namespace {

// The four counts in one statement.  With a term the batch and score counts
// are limited to it; the term id is bound like every other value.  The score
// count walks the class's students, the batches and each student's records of
// a batch (idx_scores_exam_student), so it reads no other class's records.
const char* const COUNTS_SQL =
    "SELECT (SELECT COUNT(*) FROM students WHERE class_id = ?) AS students,"
    " (SELECT COUNT(*) FROM class_subjects WHERE class_id = ?) AS subjects,"
    " (SELECT COUNT(*) FROM class_exams ce JOIN exams e ON e.id = ce.exam_id WHERE ce.class_id = ?) AS exams,"
    " (SELECT COUNT(*) FROM students st CROSS JOIN exams e CROSS JOIN scores sc"
    " WHERE st.class_id = ? AND sc.student_id = st.id AND sc.exam_id = e.id AND sc.score IS NOT NULL) AS scores";
const char* const COUNTS_IN_TERM_SQL =
    "SELECT (SELECT COUNT(*) FROM students WHERE class_id = ?) AS students,"
    " (SELECT COUNT(*) FROM class_subjects WHERE class_id = ?) AS subjects,"
    " (SELECT COUNT(*) FROM class_exams ce JOIN exams e ON e.id = ce.exam_id WHERE ce.class_id = ?"
    " AND e.term_id = ?) AS exams,"
    " (SELECT COUNT(*) FROM students st CROSS JOIN exams e CROSS JOIN scores sc"
    " WHERE st.class_id = ? AND sc.student_id = st.id AND sc.exam_id = e.id AND sc.score IS NOT NULL"
    " AND e.term_id = ?) AS scores";

}  // namespace

std::string tk_choose_directory(const std::string& parent, std::string_view title) {
  return widgets::standard_dialog("tk_chooseDirectory", "-parent", parent, "-title", title);
}

// ---- builders ------------------------------------------------------------------------

std::vector<widgets::Column> class_columns() {
  return {
      {"name", "班级", 150, "w", true},          {"grade", "年级", 90, "w", false},
      {"head_teacher", "班主任", 100, "w", false}, {"students", "学生", 60, "center", false},
      {"subjects", "科目", 60, "center", false},   {"exams", "考试", 60, "center", false},
      {"created", "创建时间", 140, "w", false},
  };
}

widgets::TableRow class_row(const Row& overview) {
  widgets::TableRow row;
  row.iid = overview["id"];
  row["name"] = overview["name"];
  row["grade"] = or_dash(overview["grade"]);
  row["head_teacher"] = or_dash(overview["head_teacher"]);
  row["students"] = overview["student_count"];
  row["subjects"] = overview["subject_count"];
  row["exams"] = overview["exam_count"];
  row["created"] = text::first_chars(overview["created_at"].str(), 10);
  return row;
}

ClassCounts class_counts(Database& db, int64_t class_id, std::optional<int64_t> term_id) {
  std::optional<Row> r = term_id ? db.q1(COUNTS_IN_TERM_SQL, {class_id, class_id, class_id, *term_id, class_id, *term_id})
                                 : db.q1(COUNTS_SQL, {class_id, class_id, class_id, class_id});
  ClassCounts c;
  if (r) {
    c.students = (*r)["students"].int_or(0);
    c.subjects = (*r)["subjects"].int_or(0);
    c.exams = (*r)["exams"].int_or(0);
    c.scores = (*r)["scores"].int_or(0);
  }
  return c;
}

std::vector<std::pair<std::string, std::string>> class_detail_lines(const Row& cls, const ClassCounts& counts,
                                                                    int64_t photos) {
  std::string students = std::to_string(counts.students);
  return {
      {"班主任", or_dash(cls["head_teacher"])},
      {"学生人数", students + " 人"},
      {"学生寸照", std::to_string(photos) + " / " + students + " 人"},
      {"科目数量", std::to_string(counts.subjects) + " 个"},
      {"考试批次", std::to_string(counts.exams) + " 场"},
      {"成绩记录", std::to_string(counts.scores) + " 条"},
      {"创建时间", text::first_chars(cls["created_at"].str(), 16)},
  };
}

// ---- the page ----------------------------------------------------------------------------

void ClassesPage::build() {
  std::string wrap = tk::make("frame", path(), {"-bg", C.BG});
  tk::call("pack", wrap, "-fill", "both", "-expand", 1, "-padx", px(24), "-pady", px(18));
  // Exactly 3 : 2, so that neither card moves when the other's content
  // changes; the detail card keeps what its lines need (_render_detail).
  common::split_columns(wrap);

  widgets::Card* left = widgets::Card::create(wrap);
  tk::call("grid", left->path(), "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::pad(0, px(14)));
  common::title_bar(left->body(), "全部班级", "",
                    {{"删除", "Danger.TButton", [this] { _delete(); }},
                     {"编辑", "Secondary.TButton", [this] { _edit(); }},
                     {"＋ 新建班级", "Primary.TButton", [this] { _create(); }}});

  widgets::DataTableOptions options;
  options.height = 14;
  options.on_double = [this](const widgets::TableRow&) { _edit(); };
  options.on_select = [this](const widgets::TableRow& row) { _show_detail(row); };
  options.sortable = false;
  options.fit = true;  // every column in view in the card's 3/5
  table = widgets::DataTable::create(left->body(), class_columns(), std::move(options));
  tk::call("pack", table->path(), "-fill", "both", "-expand", 1, "-pady", tk::pad(px(12), 0));
  tk::bind(table->tree(), "<Delete>", [this](const tk::Args&) { _delete(); });

  detail = widgets::Card::create(wrap);
  tk::call("grid", detail->path(), "-row", 0, "-column", 1, "-sticky", "nsew");
  // A short window leaves the card lower than its lines and buttons: it
  // scrolls then, and shows its scrollbar only while it does.  The view asks
  // for no room of its own: the grid row gives the card its height, and the
  // column its width (_render_detail keeps that wide enough).
  detail_scroll = widgets::ScrollFrame::create(detail->body(), C.CARD);
  tk::call(detail_scroll->canvas(), "configure", "-width", 0, "-height", 0);
  detail_scroll->scrollbar_when_needed();
  tk::call("pack", detail_scroll->path(), "-fill", "both", "-expand", 1);
}

void ClassesPage::refresh() {
  std::vector<widgets::TableRow> rows;
  // The table shows no score count (the detail card counts its one class's),
  // so it takes the rows without it and reads no score.
  for (const Row& r : db().class_summaries()) rows.push_back(class_row(r));
  table->set_rows(std::move(rows));
  if (!table->rows().empty()) {
    table->select_first();
  } else {
    _render_detail(nullptr);
  }
}

std::optional<int64_t> ClassesPage::_selected_id() const {
  const widgets::TableRow* row = table->selected();
  if (!row) return std::nullopt;
  return row->iid.as_int();
}

void ClassesPage::select_class(int64_t class_id) {
  std::string item = std::to_string(class_id);
  if (!tk::call_int(table->tree(), "exists", item)) return;
  tk::call(table->tree(), "selection", "set", item);
  tk::call(table->tree(), "focus", item);
  tk::call(table->tree(), "see", item);
}

void ClassesPage::_render_detail(const widgets::TableRow* row) {
  const std::string& body = detail_body();
  common::clear(body);
  if (!row || row->empty()) {
    common::card_header(body, "班级信息");
    common::empty_state(body, "未选择班级", "在左侧列表中选择一个班级查看详情");
    return;
  }

  int64_t cid = row->iid.as_int();
  std::optional<Row> cls = db().get_class(cid);
  if (!cls) return;
  std::string grade = cls->text("grade");
  common::card_header(body, cls->text("name"), grade.empty() ? "未填写年级" : grade);
  common::spaced_divider(body, px(12));

  ClassCounts counts = class_counts(db(), cid, db().current_term_id());
  int need = 0;
  for (const auto& [key, value] : class_detail_lines(*cls, counts, db().photo_count(cid)))
    need = std::max(need, common::packed_width(common::kv_row(body, key, value), px(12)));
  // The card (its ring and margins, and room for its scrollbar) never
  // narrower than its widest line.
  int bar = tk::winfo("reqwidth", detail_scroll->vsb());
  common::keep_column_width(tk::call("winfo", "parent", detail->path()), 1, need + 2 * px(16) + 2 + bar);

  std::string note = cls->text("note");
  if (!note.empty()) {
    common::spaced_divider(body, px(12));
    std::string label = tk::make(
        "label", body, {"-text", "备注", "-bg", C.CARD, "-fg", C.TEXT_3, "-font", config::font(9), "-anchor", "w"});
    tk::call("pack", label, "-fill", "x");
    std::string text = tk::make("label", body, {"-text", note, "-bg", C.CARD, "-fg", C.TEXT_2, "-font", config::font(9),
                                                "-anchor", "w", "-wraplength", px(240), "-justify", "left"});
    tk::call("pack", text, "-fill", "x", "-pady", tk::pad(px(4), 0));
  }

  common::spaced_divider(body, px(14));
  if (class_id() == cid) {
    std::string mark = tk::make("label", body, {"-text", "✓ 当前正在使用该班级", "-bg", C.CARD, "-fg", C.SUCCESS,
                                                "-font", config::font(9, true)});
    tk::call("pack", mark, "-anchor", "w");
  } else {
    std::string sw = common::button(body, "切换为当前班级", "Secondary.TButton", [this, cid] { _switch(cid); });
    tk::call("pack", sw, "-fill", "x");
  }
  const struct {
    const char* text;
    const char* style;
    std::function<void()> command;
  } buttons[] = {
      {"录入该班成绩", "Primary.TButton", [this, cid] { _goto(cid, "scores"); }},
      {"查看该班分析", "Secondary.TButton", [this, cid] { _goto(cid, "analysis"); }},
      {"批量导入学生寸照", "Secondary.TButton", [this] { _import_photos(); }},
  };
  for (const auto& b : buttons) {
    std::string btn = common::button(body, b.text, b.style, b.command);
    tk::call("pack", btn, "-fill", "x", "-pady", tk::pad(px(8), 0));
  }
}

void ClassesPage::_switch(int64_t class_id) {
  app.set_class(class_id);
  toast("已切换当前班级");
  // The class change refreshed this page, which selected the first row; the
  // card stays on the class that was just made current.
  select_class(class_id);
  _render_detail(table->selected());
}

void ClassesPage::_goto(int64_t class_id, std::string_view page_key) {
  app.set_class(class_id);
  app.show_page(page_key);
}

}  // namespace velkor::pages
