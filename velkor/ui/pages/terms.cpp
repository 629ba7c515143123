/*
 * Lists the school terms from the database and lets the user create, edit, switch and delete them.
 * Free functions turn term records into text and table rows without touching the database; the
 * page's refresh() reads the data, feeds it through them and rebuilds all its widgets. An action
 * finds its term through the id stored in the selected row, except for creation, which needs no
 * selection. Form input passes validate() before it is written, and each successful change ends in
 * after_change(), which brings the header and the page up to date. Widgets are therefore
 * short-lived: a table pointer must not be kept across a refresh.
 */
#include "velkor/ui/pages/terms.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "velkor/core/db.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/core/text.hpp"

namespace velkor::pages {

using common::value_of;
using config::C;
using config::px;
using widgets::Column;
using widgets::FormField;
using widgets::TableRow;
using widgets::TextMap;

namespace {

// The first entry of each column is the key under which term_row() stores that cell, so a renamed
// or added column needs the same change there.
const std::vector<Column> kTermColumns = {
    {"index", "序号", 56, "center", false},  {"name", "学期名称", 240, "w", true},
    {"span", "起止日期", 200, "center", false}, {"exams", "考试批次", 90, "center", false},
    {"scores", "成绩条数", 90, "center", false}, {"state", "状态", 100, "center", false},
};

// The last tip states the rule that remove() enforces through term_exam_count(); keep the two in
// step.
const char* const kTips[] = {
    "考试批次归属某个学期；同一学期内批次名称唯一，不同学期可同名（如两学期的“期中考试”）。",
    "成绩录入、成绩分析、导出与班级横向对比默认只统计当前学期。",
    "查看历史学期成绩：在顶部“当前学期”下拉框切换即可，切回后数据原样保留。",
    "删除学期前需先删除或把该学期的考试批次移动到其他学期。",
};

// Any key other than "start_date" gets the end date's label, so call it with one of the two date
// keys only.
std::string date_label(std::string_view key) { return key == "start_date" ? "开始日期" : "结束日期"; }

}  // namespace

// ---- dates and pure builders -------------------------------------------------------

std::string today_text() { return now_text().substr(0, 10); }

// With a start of 2026-09-01 and no end the result is just "2026-09-01"; an end date alone looks
// the same, with nothing to mark it as the end.
std::string term_dates(const Row& term, std::string_view placeholder) {
  std::string start = term.text_or_empty("start_date");
  std::string end = term.text_or_empty("end_date");
  if (!start.empty() && !end.empty()) return start + " 至 " + end;
  if (!start.empty()) return start;
  if (!end.empty()) return end;
  return std::string(placeholder);
}

std::string term_summary_line(const Row& term, int64_t exam_count, int64_t score_count) {
  return term_dates(term, "未填写起止日期") + " · " + text::int_text(exam_count) + " 场考试 · " +
         text::int_text(score_count) + " 条成绩";
}

TableRow term_row(const Row& term, int64_t index, int64_t score_count, std::optional<int64_t> current_id) {
  TableRow row;
  // The row carries the database id as its iid; edit(), activate() and remove() read it back from
  // there, not from the displayed index.
  row.iid = term["id"];
  row["index"] = index;
  row["name"] = term["name"];
  row["span"] = TermsPage::span(term);
  row["exams"] = term["exam_count"];
  row["scores"] = score_count;
  // With no current term the first test fails, so each row reads "可切换".
  row["state"] = current_id && term.id() == *current_id ? "当前学期" : "可切换";
  return row;
}

std::vector<TableRow> term_rows(const std::vector<Row>& terms, const IdCounts& scores,
                                std::optional<int64_t> current_id) {
  std::vector<TableRow> rows;
  // The index is taken from the rows already collected, so numbering starts at 1 and follows the
  // order of `terms`.
  for (const Row& term : terms)
    rows.push_back(term_row(term, static_cast<int64_t>(rows.size()) + 1, scores(term.id()), current_id));
  return rows;
}

std::string TermsPage::span(const Row& term) { return term_dates(term, "未填写"); }

// ---- the page -----------------------------------------------------------------------

void TermsPage::build() { wrap_ = common::scroll_body(path()); }

// build() makes only the empty scroll body; the content is drawn here on each show, so changes
// made elsewhere appear when the user comes back.
void TermsPage::on_show() { refresh(); }

widgets::DataTable* TermsPage::table() const { return common::live_table(table_, table_path_); }

void TermsPage::refresh() {
  // Clearing destroys the old table's widgets, so the pointer and path are dropped at once. If a
  // query below throws, table_ is then null instead of pointing at the destroyed table.
  common::clear(wrap_);
  table_ = nullptr;
  table_path_.clear();
  Database& d = db();
  std::vector<Row> terms = d.list_terms();
  std::optional<Row> current = d.current_term();
  IdCounts scores = d.term_score_counts();

  // The current term and the four actions.
  auto* summary = widgets::Card::create(wrap_);
  tk::call("pack", summary->path(), "-fill", "x");
  std::string bar = tk::make("frame", summary->body(), {"-bg", C.CARD});
  tk::call("pack", bar, "-fill", "x");
  std::string left = tk::make("frame", bar, {"-bg", C.CARD});
  // Adds one line to the left column; `above` is the gap over it, with none below.
  auto label = [&](std::string_view text, const char* color, int size, bool bold, int above) {
    std::string l = tk::make("label", left, {"-text", text, "-bg", C.CARD, "-fg", color, "-font",
                                             config::font(size, bold), "-anchor", "w"});
    tk::call("pack", l, "-fill", "x", "-pady", tk::pad(above, 0));
  };
  label("当前学期", C.TEXT_3, 9, false, 0);
  label(current ? current->text("name") : "未设置学期", C.TEXT, 16, true, px(2));
  if (current) {
    int64_t id = current->id();
    label(term_summary_line(*current, d.term_exam_count(id), scores(id)), C.TEXT_3, 9, false, px(4));
  }
  // In a narrow window the buttons move below the term rather than out of sight.
  std::vector<std::string> actions = common::make_buttons(bar, {{"＋ 新建学期", "Primary.TButton", [this] { add(); }},
                                                                {"设为当前", "Secondary.TButton", [this] { activate(); }},
                                                                {"编辑", "Secondary.TButton", [this] { edit(); }},
                                                                {"删除", "Danger.TButton", [this] { remove(); }}});
  std::reverse(actions.begin(), actions.end());  // the last rightmost
  common::FlowBar::create(bar, left, std::move(actions));

  // The term list.
  auto* list = widgets::Card::create(wrap_);
  tk::call("pack", list->path(), "-fill", "both", "-expand", 1, "-pady", tk::pad(px(14), 0));
  common::card_header(list->body(), "学期列表", "双击可编辑；设为当前后各页面立即按新学期取数");
  std::optional<int64_t> current_id = current ? std::optional<int64_t>(current->id()) : std::nullopt;
  std::vector<TableRow> rows = term_rows(terms, scores, current_id);
  widgets::DataTableOptions options;
  // The height follows the number of terms within limits: none gives 4, 6 gives 6 and 30 gives 9.
  options.height = std::clamp(static_cast<int>(rows.size()), 4, 9);
  options.sortable = false;
  // The clicked row is ignored because edit() works on the selection, as the button does.
  options.on_double = [this](const TableRow&) { edit(); };
  table_ = widgets::DataTable::create(list->body(), kTermColumns, std::move(options));
  table_path_ = table_->path();
  tk::call("pack", table_path_, "-fill", "both", "-expand", 1, "-pady", tk::pad(px(12), 0));
  table_->set_rows(std::move(rows));
  // The binding belongs to the tree widget, so it is released with it and has to be made again on
  // each refresh.
  tk::bind(table_->tree(), "<Delete>", [this](const tk::Args&) { remove(); });
  // Tests `terms` because `rows` has been moved into the table by now.
  if (terms.empty())
    common::empty_state(list->body(), "还没有学期", "新建学期后即可用它归档考试批次与成绩", "新建学期",
                        [this] { add(); });

  // What a term means for the rest of the program.
  auto* tips = widgets::Card::create(wrap_);
  tk::call("pack", tips->path(), "-fill", "x", "-pady", tk::pad(px(14), 0));
  common::card_header(tips->body(), "学期与成绩范围", "切换学期只改变显示范围，不会删除任何历史数据");
  for (const char* tip : kTips) common::tip_line(tips->body(), tip, px(760));
}

std::optional<TableRow> TermsPage::selected() const { return common::selected_row(table()); }

std::optional<TableRow> TermsPage::require_selected() const {
  std::optional<TableRow> row = selected();
  if (!row || row->empty()) {
    toast("请先选择一个学期", "warn");
    return std::nullopt;
  }
  return row;
}

// ---- the form check and the actions -------------------------------------------------------

std::optional<std::string> TermsPage::validate(const TextMap& values, std::optional<int64_t> term_id) {
  std::string name = text::trim(value_of(values, "name"));
  if (name.empty()) return "学期名称不能为空";
  // When editing term 5, a match with id 5 is the term itself and passes. When creating, the
  // comparison is with 0, so a match with any other id is a duplicate; this relies on 0 not being
  // a real id.
  if (std::optional<Row> same = db().term_by_name(name); same && same->id() != term_id.value_or(0))
    return "已存在同名学期";
  // Dates compare by the value of their parts: 2026-10-1 is after 2026-9-30.
  std::optional<std::array<int, 3>> dates[2];
  const char* keys[2] = {"start_date", "end_date"};
  for (int i = 0; i < 2; ++i) {
    std::string date = text::trim(value_of(values, keys[i]));
    // A blank date is allowed and leaves its entry unset, which also switches off the order check
    // below.
    if (date.empty()) continue;
    dates[i] = text::parse_date(date);
    if (!dates[i]) return date_label(keys[i]) + "格式应为 YYYY-MM-DD，例如 2026-09-01";
  }
  // Arrays compare element by element, year first. Equal dates pass, so a term may last a single
  // day.
  if (dates[0] && dates[1] && *dates[0] > *dates[1]) return "开始日期不能晚于结束日期";
  return std::nullopt;
}

void TermsPage::add() {
  std::vector<FormField> fields = {
      {"name", "学期名称", "", true, Database::default_term_name(), {}, "例如：2026-2027学年第一学期"},
      {"start_date", "开始日期（可留空）", "", false, std::nullopt, {}, "格式：YYYY-MM-DD"},
      {"end_date", "结束日期（可留空）", "", false, std::nullopt, {}, "格式：YYYY-MM-DD"},
      {"make_current", "设为当前学期", "combo", false, "是", {"是", "否"}, ""},
  };
  widgets::FormOptions options;
  // The handler runs later, when the form is submitted, and goes through `this`; the page must
  // outlive the dialog.
  options.on_submit = common::saying_not_done(db(), "学期没有创建", [this](const TextMap& values) {
    return submit_add(values);
  });
  options.submit_text = "创建";
  common::run_form(dialog_, path(), "新建学期", fields, std::move(options));
}

std::optional<std::string> TermsPage::submit_add(const TextMap& values) {
  if (auto error = validate(values)) return error;
  // Must match the "是" choice offered in add(); if the two differ, no new term is made current.
  bool make_current = value_of(values, "make_current") == "是";
  db().add_term(value_of(values, "name"), value_of(values, "start_date"), value_of(values, "end_date"), make_current);
  after_change("已新建学期「" + text::trim(value_of(values, "name")) + "」", make_current);
  return std::nullopt;
}

void TermsPage::edit() {
  std::optional<TableRow> row = require_selected();
  if (!row) return;
  // The record is read afresh rather than taken from the table row, which holds only display text
  // for the dates. A term that has vanished since the last refresh ends the action silently.
  std::optional<Row> term = db().get_term(row->iid.int_or(0));
  if (!term) return;
  std::vector<FormField> fields = {
      {"name", "学期名称", "", true, std::nullopt, {}, ""},
      {"start_date", "开始日期", "", false, std::nullopt, {}, "格式：YYYY-MM-DD"},
      {"end_date", "结束日期", "", false, std::nullopt, {}, "格式：YYYY-MM-DD"},
  };
  widgets::FormOptions options;
  options.initial = {{"name", term->text("name")},
                     {"start_date", term->text("start_date")},
                     {"end_date", term->text("end_date")}};
  // The record is captured by value, so the handler does not depend on this function's local
  // variable.
  options.on_submit = common::saying_not_done(db(), "学期信息没有保存", [this, t = *term](const TextMap& values) {
    return submit_edit(t, values);
  });
  common::run_form(dialog_, path(), "编辑学期 · " + term->text("name"), fields, std::move(options));
}

std::optional<std::string> TermsPage::submit_edit(const Row& term, const TextMap& values) {
  // Passing the term's own id lets the user save with the name unchanged.
  if (auto error = validate(values, term.id())) return error;
  db().update_term(term.id(), value_of(values, "name"), value_of(values, "start_date"), value_of(values, "end_date"));
  after_change("学期信息已更新", false);
  return std::nullopt;
}

void TermsPage::activate() {
  std::optional<TableRow> row = require_selected();
  if (!row) return;
  int64_t id = row->iid.int_or(0);
  // Stops before the write, which also spares the reload that a switch sets off.
  if (db().current_term_id() == id) {
    toast("该学期已经是当前学期", "info");
    return;
  }
  db().set_current_term(id);
  after_change("已切换到「" + row->text("name") + "」", true);
}

void TermsPage::remove() {
  std::optional<TableRow> row = require_selected();
  if (!row) return;
  int64_t id = row->iid.int_or(0);
  std::optional<Row> term = db().get_term(id);
  if (!term) return;
  std::string name = term->text("name");
  // Checked before the question, so the user is not asked to confirm a deletion that would be
  // refused.
  if (int64_t exams = db().term_exam_count(id); exams != 0) {
    toast("「" + name + "」下还有 " + text::int_text(exams) + " 场考试，请先移动到其他学期或删除后再删学期", "warn");
    return;
  }
  if (!widgets::ask(path(), "删除学期", "确定删除学期「" + name + "」吗？")) return;
  // A refusal by the database is shown as a toast and the page stays as it was; other exceptions
  // pass on to the caller.
  try {
    db().delete_term(id);
  } catch (const InvalidArgument& e) {
    toast(e.what(), "error");
    return;
  }
  // Reported as a switch whichever term was deleted, without checking whether it was the current
  // one.
  after_change("学期已删除", true);
}

// `message` is a view, often of a temporary string built in the call, so it is valid only until
// this function returns. In the switched branch refresh() is not called here, because
// on_term_changed() already rebuilds the visible page.
void TermsPage::after_change(std::string_view message, bool switched) {
  if (switched) {
    app.on_term_changed();
  } else {
    // The header lists every term by name: a new or renamed one must show
    // there too, while the current term and this page stay as they are.
    app.refresh_terms();
    refresh();
  }
  toast(message);
}

}  // namespace velkor::pages
