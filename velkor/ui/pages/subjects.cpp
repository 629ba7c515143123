/*
 * Shows a class's enabled subjects above the shared library and carries out the changes to both.
 * build() must run first, since it sets the container that refresh() empties and fills. The row
 * builders put the subject's id in each row's iid, and the actions take it from the selected row
 * to find the record again. A form action opens a dialog whose submit handler checks the input,
 * may ask about scores above the new full mark, then writes, refreshes and reports. Disabling and
 * deleting ask first and follow the same last three steps.
 */
#include "velkor/ui/pages/subjects.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "velkor/core/db.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/core/text.hpp"

namespace velkor::pages {

using common::classes_text;
using common::or_dash;
using common::value_of;
using config::C;
using config::px;
using widgets::Column;
using widgets::FormField;
using widgets::TableRow;
using widgets::TextMap;

namespace {

// The first item of each entry is the key under which class_subject_row stores its value; a key
// changed in one place must be changed in the other.
const std::vector<Column> kClassColumns = {
    {"index", "序号", 56, "center", false},         {"name", "科目名称", 130, "w", true},
    {"teacher", "任课教师", 110, "w", true},        {"full_mark", "满分", 130, "w", false},
    {"pass_line", "及格线", 76, "center", false},   {"excellent_line", "优秀线", 76, "center", false},
    {"exams", "已录考试", 84, "center", false},     {"records", "成绩条数", 84, "center", false},
    {"classes", "使用班级", 90, "center", false},
};

// These keys are filled by library_subject_row. Pass and excellent lines are left to the class
// table, where they follow the class's own full mark.
const std::vector<Column> kLibraryColumns = {
    {"index", "序号", 56, "center", false},      {"name", "科目名称", 150, "w", true},
    {"teacher", "默认教师", 120, "w", true},     {"full_mark", "默认满分", 96, "center", false},
    {"classes", "使用班级", 96, "center", false}, {"records", "成绩条数", 96, "center", false},
    {"state", "本班状态", 110, "center", false},
};

}  // namespace

// ---- pure builders ---------------------------------------------------------------------

std::string full_mark_cell(double class_full_mark, double global_full_mark) {
  std::string cell = text::format_g(class_full_mark);
  // Compares with a tolerance, so rounding noise does not count as a difference. 120 against 100
  // gives "120（全局 100）"; 100 against 100 gives "100". The negated test also treats NaN as
  // different.
  if (!(std::fabs(class_full_mark - global_full_mark) < 1e-9))
    cell += "（全局 " + text::format_g(global_full_mark) + "）";
  return cell;
}

// Expects a record that carries both the class's full mark and the library's, as `full_mark` and
// `global_full_mark`. The counts are passed in, so the function needs no database.
TableRow class_subject_row(const Row& subject, int64_t index, int64_t exam_count, int64_t records,
                           int64_t class_count) {
  double full = subject["full_mark"].double_or(0);
  double global = subject["global_full_mark"].double_or(0);
  TableRow row;
  row.iid = subject["id"];
  row["index"] = index;
  row["name"] = subject["name"];
  row["teacher"] = or_dash(subject["teacher"]);
  row["full_mark"] = full_mark_cell(full, global);
  // Both lines are worked out from the class's full mark and not stored: 120 gives a pass line of
  // 72 and an excellent line of 108.
  row["pass_line"] = text::format_g(full * 0.6);
  row["excellent_line"] = text::format_g(full * 0.9);
  row["exams"] = exam_count;
  row["records"] = records;
  row["classes"] = classes_text(class_count);
  return row;
}

// Here `full_mark` is the library's own value, and `records` and `class_count` cover all classes,
// so only the state column depends on the current class.
TableRow library_subject_row(const Row& subject, int64_t index, int64_t records, int64_t class_count,
                             bool enabled_here) {
  TableRow row;
  row.iid = subject["id"];
  row["index"] = index;
  row["name"] = subject["name"];
  row["teacher"] = or_dash(subject["teacher"]);
  row["full_mark"] = text::format_g(subject["full_mark"].double_or(0));
  row["classes"] = classes_text(class_count);
  row["records"] = records;
  // The order of the tests matters: the current class comes first, since a subject enabled here
  // also has a class count above 0. "可启用" is left for subjects that only other classes use, "未启用"
  // for those that none uses.
  row["state"] = enabled_here ? "本班已启用" : class_count > 0 ? "可启用" : "未启用";
  return row;
}

// `library` changes only the opening words, which say whose scores were counted; it must agree
// with how the caller obtained `above`.
std::string lowered_full_mark_question(std::string_view name, int64_t above, double full_mark, bool library) {
  std::string where = library ? "按全局满分计分的班级中，「" + std::string(name) + "」"
                              : "本班「" + std::string(name) + "」";
  return where + "已录入的成绩有 " + text::int_text(above) + " 个高于新满分 " + text::format_g(full_mark) +
         "，保存后它们将超出满分（得分率会超过 100%）。\n\n确定保存吗？";
}

std::string lowered_full_mark_kept(int64_t above, double full_mark) {
  return "未保存：有 " + text::int_text(above) + " 个成绩高于满分 " + text::format_g(full_mark);
}

// A line break goes before each name but the first, so the hint has no trailing break after a
// name. Without names it is the head and one line break.
std::string offered_list_hint(std::string_view head, const std::vector<std::string>& names) {
  std::string hint(head);
  hint += "\n";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) hint += "\n";
    hint += "  · " + names[i];
  }
  return hint;
}

// The class's figures come from one read of its students' scores: per
// subject, what subject_score_usage and the exam count query give.
std::vector<TableRow> class_subject_rows(Database& db, int64_t class_id, const std::vector<Row>& enabled) {
  // The scope lasts until the function returns, so both count queries run inside it.
  Database::ReadScope read(db);
  std::unordered_map<int64_t, SubjectUsage> usage = db.class_subject_usage(class_id);
  IdCounts classes = db.subject_class_counts();
  std::vector<TableRow> rows;
  for (const Row& s : enabled) {
    int64_t sid = s.id();
    // A subject without an entry in the usage map gets a default SubjectUsage, so it still has its
    // row.
    auto u = usage.find(sid);
    SubjectUsage figures = u == usage.end() ? SubjectUsage{} : u->second;
    // The row number comes from the rows already collected: the first subject sees size 0 and gets
    // 1.
    rows.push_back(class_subject_row(s, static_cast<int64_t>(rows.size()) + 1, figures.exams, figures.scores,
                                     classes(sid)));
  }
  return rows;
}

// The library's score counts cover every class: they come from the score
// tally, as subject_score_usage without a class.
std::vector<TableRow> library_subject_rows(Database& db, const std::vector<Row>& enabled) {
  // Spans the two count queries and the reading of the library itself.
  Database::ReadScope read(db);
  // Built from the list that the caller also gives to the class table, so a state shown here
  // agrees with the rows above. The set makes the test cheap for each library subject.
  std::set<int64_t> enabled_ids;
  for (const Row& s : enabled) enabled_ids.insert(s.id());
  IdCounts records = db.subject_score_counts();
  IdCounts classes = db.subject_class_counts();
  std::vector<TableRow> rows;
  for (const Row& s : db.all_subjects()) {
    int64_t sid = s.id();
    rows.push_back(library_subject_row(s, static_cast<int64_t>(rows.size()) + 1, records(sid), classes(sid),
                                       enabled_ids.count(sid) > 0));
  }
  return rows;
}

// The checks run in order and the first that fails supplies the error. Callers may read `value`
// only after finding `error` unset.
ParsedFullMark SubjectsPage::parse_full_mark(std::optional<std::string_view> typed) {
  // No value and a text of spaces are both treated as empty.
  std::string t = text::trim(typed.value_or(""));
  if (t.empty()) return {100.0, std::nullopt};
  std::optional<double> v = text::parse_number(t);
  // NaN has to be refused here, because it compares false in both range checks below and would
  // pass them.
  if (!v || std::isnan(*v)) return {std::nullopt, "满分必须是数字"};
  if (*v <= 0) return {std::nullopt, "满分必须大于 0"};
  // 1000 itself is accepted and 1000.5 is not; positive infinity is also stopped here.
  if (*v > 1000) return {std::nullopt, "满分不能超过 1000"};
  return {*v, std::nullopt};
}

// ---- the page ------------------------------------------------------------------------------

void SubjectsPage::build() { wrap_ = common::scroll_body(path()); }

// Redrawing at each showing picks up changes made on other pages, such as a new current class or
// new scores.
void SubjectsPage::on_show() { refresh(); }

// The stored pointer is not used directly, because clearing the page destroys the widget without
// resetting the member. Pointer and path go to live_table together.
widgets::DataTable* SubjectsPage::table() const { return common::live_table(table_, table_path_); }
widgets::DataTable* SubjectsPage::lib_table() const { return common::live_table(lib_table_, lib_table_path_); }

// Rebuilds the page in a fixed order: clear, class table, library table. Rows and selections from
// before the call are gone afterwards, so actions read what they need from the selected row first.
void SubjectsPage::refresh() {
  // Comes before the check for a class, so that the tables of the previous class do not stay
  // beside the empty card.
  common::clear(wrap_);
  std::optional<int64_t> cid = class_id();
  if (!cid) {
    // Without a class the library is not drawn either; the card's button leads to the class page.
    common::empty_card(wrap_, "尚未选择班级", "班级启用科目前，请先创建或选择班级", "前往班级管理",
                       [this] { app.show_page("classes"); });
    return;
  }
  Database& d = db();
  std::optional<Row> klass = current_class();

  // The subjects of the class.
  auto* card = widgets::Card::create(wrap_);
  tk::call("pack", card->path(), "-fill", "both", "-expand", 1);
  common::title_bar(card->body(), (klass ? klass->text("name") : "") + " · 已启用科目", "",
                    {{"停用", "Danger.TButton", [this] { disable(); }},
                     {"设置", "Secondary.TButton", [this] { edit(); }},
                     {"从科目库启用", "Primary.TButton", [this] { enable(); }}});

  // Read once and used for both tables: as the rows of the first and as the enabled state in the
  // second.
  std::vector<Row> enabled = d.list_subjects(*cid);
  std::vector<TableRow> rows = class_subject_rows(d, *cid, enabled);
  widgets::DataTableOptions options;
  options.height = 6;
  // The first column numbers the rows in the order given, and that numbering would be broken up by
  // sorting.
  options.sortable = false;
  options.on_double = [this](const TableRow&) { edit(); };
  table_ = widgets::DataTable::create(card->body(), kClassColumns, std::move(options));
  // Kept beside the pointer for table(), which needs both.
  table_path_ = table_->path();
  tk::call("pack", table_path_, "-fill", "both", "-expand", 1, "-pady", tk::pad(px(10), 0));
  table_->set_rows(std::move(rows));
  // The Delete key takes the same route as the button, question included. The binding belongs to
  // the new tree widget and so is made again at each refresh.
  tk::bind(table_->tree(), "<Delete>", [this](const tk::Args&) { disable(); });

  std::string footer = tk::make("frame", card->body(), {"-bg", C.CARD});
  tk::call("pack", footer, "-fill", "x", "-pady", tk::pad(px(10), 0));
  std::string to_scores = common::button(footer, "前往成绩录入", "Secondary.TButton", [this] { app.show_page("scores"); });
  tk::call("pack", to_scores, "-side", "left");
  std::string to_compare = common::button(footer, "前往班级横向对比", "Secondary.TButton", [this] { goto_compare(); });
  tk::call("pack", to_compare, "-side", "left", "-padx", tk::pad(px(8), 0));
  std::string note = tk::make("label", footer,
                              {"-text", "及格线 = 满分的 60%，优秀线 = 90%；班级满分可与全局不同。", "-bg", C.CARD,
                               "-fg", C.TEXT_3, "-font", config::font(9), "-anchor", "w"});
  tk::call("pack", note, "-side", "right");
  widgets::elide_label(note);

  // The library.
  auto* lib = widgets::Card::create(wrap_);
  tk::call("pack", lib->path(), "-fill", "x", "-pady", tk::pad(px(14), 0));
  common::title_bar(lib->body(), "全局科目库", "科目一次建立，所有班级共享；修改会影响全部班级",
                    {{"＋ 新建全局科目", "Secondary.TButton", [this] { add_global(); }},
                     {"编辑", "Secondary.TButton", [this] { edit_global(); }},
                     {"删除", "Danger.TButton", [this] { delete_global(); }}});

  // Takes the `enabled` list read above, not a second query, so the two tables cannot disagree
  // about it.
  std::vector<TableRow> lib_rows = library_subject_rows(d, enabled);
  widgets::DataTableOptions lib_options;
  lib_options.height = 6;
  lib_options.sortable = false;
  lib_options.on_double = [this](const TableRow&) { edit_global(); };
  lib_table_ = widgets::DataTable::create(lib->body(), kLibraryColumns, std::move(lib_options));
  // The library table has its own pointer and path, so the selections of the two tables are read
  // separately.
  lib_table_path_ = lib_table_->path();
  tk::call("pack", lib_table_path_, "-fill", "both", "-expand", 1, "-pady", tk::pad(px(10), 0));
  lib_table_->set_rows(std::move(lib_rows));
}

std::optional<TableRow> SubjectsPage::selected() const { return common::selected_row(table()); }
std::optional<TableRow> SubjectsPage::selected_global() const { return common::selected_row(lib_table()); }

// The page is shown before its section is selected, and the selection is skipped when no such page
// object is returned.
void SubjectsPage::goto_compare() {
  app.show_page("analysis");
  if (Page* analysis = app.page("analysis")) analysis->select("compare_class");
}

// The submit handlers call this before they write. No value means that the caller goes on; a text
// is returned by the caller as the form's error, which skips the write.
std::optional<std::string> SubjectsPage::confirm_full_mark(std::string_view name, int64_t above, double full_mark,
                                                           bool library) {
  if (above <= 0) return std::nullopt;
  // Over the form, which stays open with what was typed when the answer is no.
  std::string over = dialog_ && tk::exists(dialog_->path()) ? dialog_->path() : path();
  // Asks over the open form if it still exists, otherwise over the page.
  if (widgets::ask(over, "满分低于已录成绩", lowered_full_mark_question(name, above, full_mark, library)))
    return std::nullopt;
  return lowered_full_mark_kept(above, full_mark);
}

// ---- the class's subjects ---------------------------------------------------------------------

void SubjectsPage::enable() {
  std::optional<int64_t> cid = class_id();
  if (!cid) return;
  // Lists what the class could still enable; with nothing to offer, the action ends in a message
  // and no form is opened.
  std::vector<Row> available = db().available_subjects(*cid);
  if (available.empty()) {
    toast("科目库中的科目都已在本班启用", "info");
    return;
  }
  // One list serves as the combo's options, as the hint under the full mark and as the submit
  // check.
  std::vector<std::string> names = common::names_of(available);
  std::vector<FormField> fields = {
      {"subject", "选择科目", "combo", true, std::nullopt, names, ""},
      {"teacher", "本班任课教师（可留空用默认）", "", false, std::nullopt, {}, ""},
      {"full_mark", "本班满分（可留空用默认）", "", false, std::nullopt, {}, offered_list_hint("可选科目：", names)},
  };
  widgets::FormOptions options;
  // `names` is captured by value, so the handler checks the choice against the list that this form
  // showed.
  options.on_submit = common::saying_not_done(db(), "科目没有启用", [this, names](const TextMap& values) {
    return submit_enable(names, values);
  });
  options.submit_text = "启用";
  common::run_form(dialog_, path(), "启用科目到本班", fields, std::move(options));
}

std::optional<std::string> SubjectsPage::submit_enable(const std::vector<std::string>& offered,
                                                       const TextMap& values) {
  std::optional<int64_t> cid = class_id();
  if (!cid) return std::nullopt;
  const std::string& name = value_of(values, "subject");
  // The chosen text is checked against the offered names before any lookup, so a library subject
  // that was not offered is refused even though it exists.
  if (std::find(offered.begin(), offered.end(), name) == offered.end()) return "请选择有效科目";
  // The form gives only a name, so the record is looked up now; one removed or renamed since the
  // form opened ends in an error.
  std::optional<Row> subject = db().get_subject_by_name(name);
  if (!subject) return "科目不存在";
  const std::string& typed_mark = value_of(values, "full_mark");
  // Parsing comes first so that a wrong number is refused. Its result for an empty input, 100, is
  // not used: with a library mark of 150 the next step takes 150.
  ParsedFullMark mark = parse_full_mark(typed_mark);
  if (mark.error) return mark.error;
  // Left empty, the class takes the library's values as they are now.
  double full_mark = typed_mark.empty() ? (*subject)["full_mark"].double_or(100.0) : *mark.value;
  std::string teacher = value_of(values, "teacher");
  // The library's teacher is copied into the class's link, so a later change in the library does
  // not alter this value.
  if (teacher.empty()) teacher = subject->text("teacher");
  // Scores the class kept from an earlier time with the subject (in batches
  // it no longer has) are judged by the new full mark.
  if (auto kept = confirm_full_mark(name, db().scores_above(subject->id(), full_mark, *cid), full_mark, false))
    return kept;
  // Reached only when nothing refused the input and any question about higher scores was answered
  // with yes.
  db().enable_subject(*cid, subject->id(), teacher, full_mark);
  refresh();
  toast("本班已启用「" + name + "」");
  return std::nullopt;
}

// Changes the link between class and subject, not the library. Both the subject and its link are
// read again, and if either is gone the action ends without a form.
void SubjectsPage::edit() {
  std::optional<TableRow> row = require(selected(), "请先选择一个科目");
  if (!row) return;
  std::optional<int64_t> cid = class_id();
  if (!cid) return;
  std::optional<Row> subject = db().get_subject(row->iid.int_or(0));
  if (!subject) return;
  std::optional<Row> link = db().class_subject(*cid, subject->id());
  if (!link) return;
  std::vector<FormField> fields = {
      {"teacher", "本班任课教师", "", false, std::nullopt, {}, ""},
      {"full_mark", "本班满分", "", false, std::nullopt, {}, ""},
  };
  widgets::FormOptions options;
  // The form starts from the link's values. A missing full mark is shown as 100, the same value
  // that an empty input gives.
  options.initial = {{"teacher", link->text("teacher")},
                     {"full_mark", text::format_g((*link)["full_mark"].double_or(100.0))}};
  options.on_submit = common::saying_not_done(db(), "本班科目设置没有保存", [this, s = *subject](const TextMap& values) {
    return submit_edit(s, values);
  });
  common::run_form(dialog_, path(), "设置 " + subject->text("name") + "（本班）", fields, std::move(options));
}

std::optional<std::string> SubjectsPage::submit_edit(const Row& subject, const TextMap& values) {
  std::optional<int64_t> cid = class_id();
  if (!cid) return std::nullopt;
  // An empty input means 100 here, unlike in submit_enable, where it takes the library's value.
  ParsedFullMark mark = parse_full_mark(value_of(values, "full_mark"));
  if (mark.error) return mark.error;
  // Read at submit time, so the comparison uses the mark stored now and not the one the form
  // opened with.
  std::optional<Row> link = db().class_subject(*cid, subject.id());
  // Only a lowered mark can bring new scores above it: going from 100 to 120 asks nothing, going
  // from 120 to 100 counts the scores above 100. A missing link is checked as well, since there is
  // no old mark to compare.
  if (!link || *mark.value < (*link)["full_mark"].double_or(0.0)) {
    // Passing the class id limits the count to this class, which matches the `false` for the
    // wording of the question.
    if (auto kept = confirm_full_mark(subject.text("name"), db().scores_above(subject.id(), *mark.value, *cid),
                                      *mark.value, false))
      return kept;
  }
  db().update_class_subject(*cid, subject.id(), value_of(values, "teacher"), *mark.value);
  refresh();
  toast("本班科目设置已更新");
  return std::nullopt;
}

void SubjectsPage::disable() {
  std::optional<TableRow> row = require(selected(), "请先选择一个科目");
  if (!row) return;
  std::optional<int64_t> cid = class_id();
  if (!cid) return;
  // Id and name are taken from the row before the write, since the refresh afterwards replaces the
  // table they came from.
  int64_t sid = row->iid.int_or(0);
  std::string name = row->text("name");
  // The scores the disable deletes: the class's scores of the subject in its
  // own batches, not those in batches it has dropped.  Its absences there go
  // too, unnamed.
  int64_t used = db().subject_disable_count(*cid, sid);
  std::string question = "确定在本班停用科目「" + name + "」吗？";
  // The loss of scores is mentioned only when there is any; with no scores the plain question is
  // asked.
  if (used != 0)
    question += "\n\n本班该科已有 " + text::int_text(used) + " 条成绩记录，将一并删除。其他班级不受影响。";
  if (!widgets::ask(path(), "停用科目", question)) return;
  db().disable_subject(*cid, sid);
  refresh();
  toast("本班已停用「" + name + "」", "info");
}

// ---- the library ----------------------------------------------------------------------------------

void SubjectsPage::add_global() {
  std::vector<FormField> fields = {
      {"name", "科目名称", "", true, std::nullopt, {}, "例如：语文、数学、英语、物理；同名科目全局只建一次"},
      {"teacher", "默认任课教师", "", false, std::nullopt, {}, ""},
      {"full_mark", "默认满分", "", false, "100", {}, ""},
  };
  widgets::FormOptions options;
  options.on_submit = common::saying_not_done(db(), "科目没有创建", [this](const TextMap& values) {
    return submit_add_global(values);
  });
  options.submit_text = "创建";
  common::run_form(dialog_, path(), "新建全局科目", fields, std::move(options));
}

// Creates the subject in the library only. No class is linked to it, which is why the message
// points to enabling it above.
std::optional<std::string> SubjectsPage::submit_add_global(const TextMap& values) {
  std::string name = text::trim(value_of(values, "name"));
  if (name.empty()) return "科目名称不能为空";
  // The name is checked before the full mark, so with both wrong the form reports the name first.
  // The comparison uses the trimmed name.
  if (db().get_subject_by_name(name)) return "全局科目库中已存在同名科目";
  // The form is prefilled with 100, and clearing the input gives 100 too. No score question
  // follows, as a new subject has no scores.
  ParsedFullMark mark = parse_full_mark(value_of(values, "full_mark"));
  if (mark.error) return mark.error;
  db().create_subject(name, value_of(values, "teacher"), *mark.value);
  refresh();
  toast("已创建全局科目「" + name + "」，可在上方启用到本班");
  return std::nullopt;
}

void SubjectsPage::edit_global() {
  std::optional<TableRow> row = require(selected_global(), "请先在科目库选择一个科目");
  if (!row) return;
  // Read again by id, so the form shows the library's own values and not the formatted cells of
  // the table.
  std::optional<Row> subject = db().get_subject(row->iid.int_or(0));
  if (!subject) return;
  std::vector<FormField> fields = {
      {"name", "科目名称", "", true, std::nullopt, {}, ""},
      {"teacher", "默认任课教师", "", false, std::nullopt, {}, ""},
      {"full_mark", "默认满分", "", false, std::nullopt, {}, ""},
  };
  widgets::FormOptions options;
  options.initial = {{"name", subject->text("name")},
                     {"teacher", subject->text("teacher")},
                     {"full_mark", text::format_g((*subject)["full_mark"].double_or(100.0))}};
  // The copied record supplies the id and the former name to the handler; the values to compare
  // with are read again there.
  options.on_submit = common::saying_not_done(db(), "科目没有保存", [this, s = *subject](const TextMap& values) {
    return submit_edit_global(s, values);
  });
  common::run_form(dialog_, path(), "编辑全局科目", fields, std::move(options));
}

std::optional<std::string> SubjectsPage::submit_edit_global(const Row& subject, const TextMap& values) {
  std::string name = text::trim(value_of(values, "name"));
  if (name.empty()) return "科目名称不能为空";
  // A match with the subject itself is allowed, so the form can be saved without renaming. Names
  // are unique in the whole library, not within a class.
  if (std::optional<Row> same = db().get_subject_by_name(name); same && same->id() != subject.id())
    return "全局科目库中已存在同名科目";
  ParsedFullMark mark = parse_full_mark(value_of(values, "full_mark"));
  if (mark.error) return mark.error;
  // The library's full mark reaches only the classes without one of their own.
  std::optional<Row> now = db().get_subject(subject.id());
  // As with a class's mark, the count is made only for a lowered mark or when the record can no
  // longer be read.
  if (!now || *mark.value < (*now)["full_mark"].double_or(0.0)) {
    // No class id is given, so the count is not limited to one class, and `true` selects the
    // matching wording. The question names the subject as it was when the form opened, not by a
    // newly typed name.
    if (auto kept = confirm_full_mark(subject.text("name"), db().scores_above(subject.id(), *mark.value),
                                      *mark.value, true))
      return kept;
  }
  db().update_subject(subject.id(), name, value_of(values, "teacher"), *mark.value);
  refresh();
  toast("全局科目已更新", "info");
  return std::nullopt;
}

void SubjectsPage::delete_global() {
  std::optional<TableRow> row = require(selected_global(), "请先在科目库选择一个科目");
  if (!row) return;
  int64_t sid = row->iid.int_or(0);
  // Called without a class, so the scores of all classes are counted, as deleting affects more
  // than the current class.
  int64_t used = db().subject_score_usage(sid);
  int64_t classes = db().subject_class_count(sid);
  std::string question = "确定从全局科目库删除「" + row->text("name") + "」吗？";
  // Either figure alone is enough for the warning: 0 classes with 12 scores still says what will
  // be lost.
  if (classes != 0 || used != 0)
    question += "\n\n该科目已被 " + text::int_text(classes) + " 个班级启用，累计 " + text::int_text(used) +
                " 条成绩，将全部删除，且不可恢复。";
  if (!widgets::ask(path(), "删除全局科目", question)) return;
  // The id was taken from the row before the question, and the refresh that follows redraws both
  // tables, since the subject may have been in the class table too.
  db().delete_subject(sid);
  refresh();
  toast("全局科目已删除", "info");
}

}  // namespace velkor::pages
