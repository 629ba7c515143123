// The exams page's actions: on the class's batches (enable, set up, disable,
// clear scores) and on the batch library (create, create and enable, edit or
// move, delete).  Each reads the selection itself, writes inside its form's
// submit handler or after its question, rebuilds the page and reports.
#include <algorithm>

#include "velkor/core/db.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/ui/pages/exams.hpp"
#include "velkor/ui/pages/subjects.hpp"
#include "velkor/ui/pages/terms.hpp"
#include "velkor/core/text.hpp"

namespace velkor::pages {

using common::value_of;
using widgets::FormField;
using widgets::TextMap;

namespace {

// An exam date is left empty or has the date shape.
bool date_ok(const std::string& date) { return date.empty() || text::parse_date(date).has_value(); }

// Keeps "no term" apart from a term id: null gives nothing, an integer such as 3 gives 3, and a
// non-null value that holds no integer gives 0.
std::optional<int64_t> optional_id(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.int_or(0);
}

}  // namespace

// ---- the class's batches ---------------------------------------------------------------------------

void ExamsPage::enable() {
  std::optional<int64_t> cid = class_id();
  if (!cid) return;
  // The form offers just the batches this class has not enabled yet, so an empty list ends here
  // with a notice instead of opening a form with nothing to choose.
  std::vector<Row> available = db().available_exams(*cid);
  if (available.empty()) {
    toast("批次库中的考试都已在本班启用", "info");
    return;
  }
  std::vector<std::string> names = common::names_of(available);
  std::vector<FormField> fields = {
      {"exam", "选择考试批次（当前学期）", "combo", true, std::nullopt, names, ""},
      {"exam_date", "本班考试日期（可留空）", "", false, today_text(), {}, offered_list_hint("可选批次：", names)},
      {"note", "本班备注（可留空）", "", false, std::nullopt, {}, ""},
  };
  widgets::FormOptions options;
  // The handler holds its own copy of `names`, so the submitted name is checked against the very
  // list the form showed, whatever the library holds by then.
  options.on_submit = common::saying_not_done(db(), "考试批次没有启用", [this, names](const TextMap& values) {
    return submit_enable(names, values);
  });
  options.submit_text = "启用";
  common::run_form(dialog_, path(), "启用考试批次到本班", fields, std::move(options));
}

// Checks the choice, then the date, and writes only when both pass. Without a current class it
// returns nothing, which closes the form with no write and no report.
std::optional<std::string> ExamsPage::submit_enable(const std::vector<std::string>& offered, const TextMap& values) {
  std::optional<int64_t> cid = class_id();
  if (!cid) return std::nullopt;
  const std::string& name = value_of(values, "exam");
  if (std::find(offered.begin(), offered.end(), name) == offered.end()) return "请选择有效考试批次";
  // The form carries names, not ids, so the name is looked up again here. This also catches a
  // batch deleted or renamed while the form was open.
  std::optional<Row> exam = db().get_exam_by_name(name);
  if (!exam) return "考试批次不存在";
  std::string date = text::trim(value_of(values, "exam_date"));
  // The date was trimmed first, so " 2024-09-15 " passes and a field of blanks counts as empty,
  // which is allowed.
  if (!date_ok(date)) return "考试日期格式应为 YYYY-MM-DD，例如 2024-09-15";
  db().enable_exam(*cid, exam->id(), date, value_of(values, "note"));
  refresh();
  toast("本班已启用「" + name + "」");
  return std::nullopt;
}

// Changes only the class's own date and note for the selected batch; the name and the other
// library fields are edited through edit_global.
void ExamsPage::edit() {
  std::optional<widgets::TableRow> row = require(selected(), "请先选择一场考试");
  if (!row) return;
  std::optional<int64_t> cid = class_id();
  if (!cid) return;
  int64_t eid = row->iid.int_or(0);
  // Two records are needed: `exam` supplies the name for the form's title, `link` the class's
  // present date and note. If either is gone, no form opens.
  std::optional<Row> exam = db().get_exam(eid, *cid);
  std::optional<Row> link = db().class_exam(*cid, eid);
  if (!exam || !link) return;
  std::vector<FormField> fields = {
      {"exam_date", "本班考试日期", "", false, std::nullopt, {}, "格式：YYYY-MM-DD，可留空"},
      {"note", "本班备注", "", false, std::nullopt, {}, ""},
  };
  widgets::FormOptions options;
  // Both fields start from the stored values because submit_edit writes both back; a field that
  // started blank would erase its old value on saving.
  options.initial = {{"exam_date", link->text("exam_date")}, {"note", link->text("note")}};
  options.on_submit = common::saying_not_done(db(), "本班考试设置没有保存", [this, eid](const TextMap& values) {
    return submit_edit(eid, values);
  });
  common::run_form(dialog_, path(), "设置 " + exam->text("name") + "（本班）", fields, std::move(options));
}

// The batch is fixed by the id taken when the form opened, so a later change of selection does not
// redirect the write. The class, however, is the one current at submit time.
std::optional<std::string> ExamsPage::submit_edit(int64_t exam_id, const TextMap& values) {
  std::optional<int64_t> cid = class_id();
  if (!cid) return std::nullopt;
  std::string date = text::trim(value_of(values, "exam_date"));
  if (!date_ok(date)) return "考试日期格式应为 YYYY-MM-DD";
  db().update_class_exam(*cid, exam_id, date, value_of(values, "note"));
  refresh();
  toast("本班考试设置已更新");
  return std::nullopt;
}

// Stops the class from using the selected batch, after a question. The batch itself stays in the
// library and can be enabled again.
void ExamsPage::disable() {
  std::optional<widgets::TableRow> row = require(selected(), "请先选择一场考试");
  if (!row) return;
  std::optional<int64_t> cid = class_id();
  if (!cid) return;
  int64_t eid = row->iid.int_or(0);
  std::string name = row->text("name");
  // Counted for this class alone, unlike the count in delete_global, which covers all classes.
  // Above zero, the question warns that these scores are deleted too.
  int64_t used = db().exam_score_count(eid, *cid);
  std::string question = "确定在本班停用考试批次「" + name + "」吗？";
  if (used > 0)
    question += "\n\n本班该场已有 " + text::int_text(used) + " 条成绩记录，将一并删除。其他班级不受影响。";
  if (!widgets::ask(path(), "停用考试批次", question)) return;
  db().disable_exam(*cid, eid);
  refresh();
  toast("本班已停用「" + name + "」", "info");
}

// Deletes the class's scores in one batch but leaves the batch enabled, which is the difference
// from disable.
void ExamsPage::clear(const Row& exam) {
  std::optional<int64_t> cid = class_id();
  if (!cid) return;
  // Read before the deletion because three steps depend on it: the early exit at zero, the figure
  // in the question and the figure in the final report.
  int64_t count = db().exam_score_count(exam.id(), *cid);
  if (count == 0) {
    toast("本班该场考试还没有成绩记录", "info");
    return;
  }
  std::string question = "确定清空本班「" + exam.text("name") + "」的全部 " + text::int_text(count) +
                         " 条成绩吗？\n\n其他班级成绩不受影响，此操作不可恢复。";
  if (!widgets::ask(path(), "清空成绩", question)) return;
  db().clear_exam_scores(exam.id(), *cid);
  refresh();
  toast("已清空 " + text::int_text(count) + " 条成绩", "info");
}

// ---- the library ----------------------------------------------------------------------------------------

void ExamsPage::add_global() {
  std::vector<FormField> fields = {
      {"name", "考试名称", "", true, std::nullopt, {},
       "归入当前学期「" + db().current_term_name() + "」；同一学期内名称唯一，不同学期可同名"},
      {"batch", "批次（如 2026 秋）", "", false, std::nullopt, {}, ""},
      {"note", "备注", "textarea", false, std::nullopt, {}, ""},
  };
  widgets::FormOptions options;
  options.on_submit = common::saying_not_done(db(), "考试批次没有创建", [this](const TextMap& values) {
    return submit_add_global(values);
  });
  options.submit_text = "创建";
  common::run_form(dialog_, path(), "新建全局考试批次", fields, std::move(options));
}

std::optional<std::string> ExamsPage::submit_add_global(const TextMap& values) {
  std::string name = text::trim(value_of(values, "name"));
  if (name.empty()) return "考试名称不能为空";
  // create_exam reuses a batch of the same name in the current term, so without this check a
  // duplicate would be reported as created while the batch and note just typed were dropped.
  if (db().get_exam_by_name(name)) return "当前学期已存在同名考试，可换个名称或到“学期管理”切换学期";
  db().create_exam(name, value_of(values, "batch"), value_of(values, "note"));
  refresh();
  toast("已创建批次「" + name + "」，可在上方启用到本班");
  return std::nullopt;
}

// Creates a batch and enables it for the class in one form, where add_global leaves enabling as a
// separate step.
void ExamsPage::add() {
  std::vector<FormField> fields = {
      {"name", "考试名称", "", true, std::nullopt, {}, "例如：第一次月考；归入当前学期「" + db().current_term_name() + "」"},
      {"exam_date", "本班考试日期", "", false, today_text(), {}, "格式：YYYY-MM-DD"},
      {"batch", "批次（如 2026 秋）", "", false, std::nullopt, {}, ""},
      {"note", "备注", "textarea", false, std::nullopt, {}, ""},
  };
  widgets::FormOptions options;
  options.on_submit = common::saying_not_done(db(), "考试没有创建", [this](const TextMap& values) {
    return submit_add(values);
  });
  options.submit_text = "创建考试";
  common::run_form(dialog_, path(), "新增考试", fields, std::move(options));
}

// Unlike submit_add_global, a name already present in the current term is accepted: the existing
// batch is then simply enabled for this class.
std::optional<std::string> ExamsPage::submit_add(const TextMap& values) {
  std::optional<int64_t> cid = class_id();
  if (!cid) return std::nullopt;
  std::string name = text::trim(value_of(values, "name"));
  if (name.empty()) return "考试名称不能为空";
  std::string date = text::trim(value_of(values, "exam_date"));
  // All checks come before the first write, so a bad date cannot leave behind a new batch that the
  // class has not enabled.
  if (!date_ok(date)) return "考试日期格式应为 YYYY-MM-DD，例如 2024-09-15";
  // A batch of that name in the current term is reused as it is.
  int64_t eid = db().create_exam(name, value_of(values, "batch"), value_of(values, "note"));
  // The one note field serves twice, as the batch's note above and as the class's note here. When
  // the batch is reused, the typed note reaches only the class's record.
  db().enable_exam(*cid, eid, date, value_of(values, "note"));
  refresh();
  toast("已新增考试「" + name + "」");
  return std::nullopt;
}

void ExamsPage::edit_global() {
  std::optional<widgets::TableRow> row = require(selected_global(), "请先在批次库选择一场考试");
  if (!row) return;
  int64_t eid = row->iid.int_or(0);
  std::optional<Row> exam = db().get_exam_global(eid);
  if (!exam) return;
  // Both lists are filled in the same loop: `term_names` feeds the selector and `term_map` turns
  // the chosen name back into an id on submit.
  std::vector<std::pair<std::string, int64_t>> term_map;
  std::vector<std::string> term_names;
  for (const Row& t : db().list_terms()) {
    term_map.emplace_back(t.text("name"), t.id());
    term_names.push_back(t.text("name"));
  }
  std::optional<Row> present;
  if (std::optional<int64_t> tid = optional_id((*exam)["term_id"])) present = db().get_term(*tid);
  // Preselects the batch's own term; if it has none or the term is gone, the first listed term;
  // with no terms at all, an empty text.
  std::string initial_term = present ? present->text("name") : term_names.empty() ? "" : term_names.front();

  std::vector<FormField> fields = {
      {"name", "考试名称", "", true, std::nullopt, {}, ""},
      {"batch", "批次（如 2026 秋）", "", false, std::nullopt, {}, ""},
      {"term", "所属学期", "combo", false, std::nullopt, term_names, "移动学期后，成绩记录保持不变，但只在新学期中显示"},
      {"note", "备注", "textarea", false, std::nullopt, {}, ""},
  };
  widgets::FormOptions options;
  options.initial = {{"name", exam->text("name")},
                     {"batch", exam->text("batch")},
                     {"term", initial_term},
                     {"note", exam->text("note")}};
  // The record and the term map are captured by value, so the handler does not depend on this
  // function's locals. Its `e` keeps the term the batch had when the form opened.
  options.on_submit = common::saying_not_done(db(), "考试批次没有保存", [this, e = *exam, term_map](const TextMap& values) {
    return submit_edit_global(e, term_map, values);
  });
  common::run_form(dialog_, path(), "编辑全局考试批次", fields, std::move(options));
}

// Saves the library fields and, if another term was chosen, moves the batch in the same update.
std::optional<std::string> ExamsPage::submit_edit_global(const Row& exam,
                                                         const std::vector<std::pair<std::string, int64_t>>& term_map,
                                                         const TextMap& values) {
  std::string name = text::trim(value_of(values, "name"));
  if (name.empty()) return "考试名称不能为空";
  int64_t eid = exam.id();
  std::optional<int64_t> present = optional_id(exam["term_id"]);
  // Starts from the present term, so a chosen text that matches no offered name leaves the batch
  // where it is. If two terms share a name, the first listed wins.
  std::optional<int64_t> target = present;
  const std::string& chosen = value_of(values, "term");
  for (const auto& [term_name, term_id] : term_map)
    if (term_name == chosen) {
      target = term_id;
      break;
    }
  // The name must be unique in the term the batch ends up in, not in the current one: moving a
  // batch from term 3 to term 5 checks the names of term 5.
  TermScope scope;
  scope.term_id = target;
  // A match with the batch's own id is accepted; otherwise saving without changing the name would
  // be refused.
  if (std::optional<Row> same = db().get_exam_by_name(name, scope); same && same->id() != eid)
    return "该学期内已存在同名考试";
  db().update_exam(eid, name, value_of(values, "batch"), value_of(values, "note"), target);
  refresh();
  // Compares optional ids, so going from no term to some term also counts as a move. A rename made
  // together with a move is reported only as the move.
  toast(target != present ? "批次已移动到所选学期" : "考试批次已更新", "info");
  return std::nullopt;
}

void ExamsPage::delete_global() {
  std::optional<widgets::TableRow> row = require(selected_global(), "请先在批次库选择一场考试");
  if (!row) return;
  int64_t eid = row->iid.int_or(0);
  // Both figures span all classes, since the deletion does too. They are separate because a batch
  // may be enabled by 2 classes and still have 0 scores, which is enough for the warning below.
  int64_t classes = db().exam_class_count(eid);
  int64_t used = db().exam_score_count(eid);
  std::string question = "确定从全局批次库删除「" + row->text("name") + "」吗？";
  if (classes != 0 || used != 0)
    question += "\n\n该批次已被 " + text::int_text(classes) + " 个班级启用，累计 " + text::int_text(used) +
                " 条成绩，将全部删除，且不可恢复。";
  if (!widgets::ask(path(), "删除全局考试批次", question)) return;
  db().delete_exam(eid);
  refresh();
  toast("全局考试批次已删除", "info");
}

}  // namespace velkor::pages
