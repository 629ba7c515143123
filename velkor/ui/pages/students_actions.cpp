// The roster page's actions: adding, editing and deleting a student, and the
// roster import and export.
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "velkor/core/db.hpp"
#include "velkor/core/exporter.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/ui/pages/students.hpp"
#include "velkor/core/text.hpp"

namespace velkor::pages {

using common::value_of;

// ---- builders ------------------------------------------------------------------------

std::vector<widgets::FormField> student_form(bool adding) {
  // The gender field is built on its own because its default depends on the mode; the other fields
  // are the same in both forms. The key of each field must match the keys that
  // student_form_initial fills and that the submit handlers read through value_of.
  widgets::FormField gender{"gender", "性别", "combo"};
  // Only the add form preselects a gender. The edit form gets no default, so an empty stored
  // gender is not replaced by one.
  if (adding) gender.default_value = "男";
  gender.options = {"男", "女"};
  return {
      {"name", "姓名", "", true},
      {"student_no", "学号"},
      gender,
      {"note", "备注", "textarea"},
  };
}

// The stored gender as it is: an empty one stays empty, so that saving a
// form in which only the note changed does not make the student a boy.
widgets::TextMap student_form_initial(const Row& student) {
  return {
      {"name", student["name"].str()},
      {"student_no", student["student_no"].str()},
      {"gender", student["gender"].str()},
      {"note", student["note"].str()},
  };
}

// An unknown count (no value) and a count of zero give the same short question. With 3 records, a
// second paragraph says that those 3 go with the student.
std::string delete_student_question(std::string_view name, std::optional<int64_t> score_records) {
  std::string q = "确定删除学生「" + std::string(name) + "」吗？";
  if (score_records && *score_records != 0)
    q += "\n\n该生已有 " + std::to_string(*score_records) + " 条成绩记录，将一并删除。";
  return q;
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The first entry combines the roster extensions that the next three offer separately.
const FileTypes& roster_file_types() {
  static const FileTypes types = {
      {"名单文件", "*.xlsx *.xlsm *.csv *.txt"},
      {"Excel 工作簿", "*.xlsx *.xlsm"},
      {"CSV 文件", "*.csv"},
      {"文本文件", "*.txt"},
      {"全部文件", "*.*"},
  };
  return types;
}

// Keeps the roster's order and its repeats: students A, B, A against an existing A give A, A. A
// name repeated within the roster but absent from `existing` is not reported here.
std::vector<std::string> duplicate_names(const std::vector<RosterStudent>& students,
                                         const std::set<std::string>& existing) {
  std::vector<std::string> dups;
  for (const RosterStudent& s : students)
    if (existing.count(s.name)) dups.push_back(s.name);
  return dups;
}

// Only builds text and writes nothing. `duplicates` must come from the same `students`, since the
// names to add are worked out as the students whose names are not in it.
std::string import_question(std::string_view source, const std::vector<RosterStudent>& students,
                            const std::vector<std::string>& duplicates, const std::vector<std::string>& warnings,
                            const std::optional<RosterHeader>& header) {
  std::string q = "从" + std::string(source) + "解析到 " + std::to_string(students.size()) + " 名学生。";
  if (!duplicates.empty()) {
    // The count is the full one while the join shows at most five names, so the next line closes
    // the bracket differently for longer lists: 7 duplicates give "7", five names and "等".
    q += "\n其中 " + std::to_string(duplicates.size()) + " 名与现有名单重名（" + text::join(duplicates, ", ", 5);
    q += duplicates.size() > 5 ? "等），将被跳过。" : "），将被跳过。";
  }
  // Whom the import adds, and by which header: a reading that takes parents,
  // dates or footers for students shows before anything is written.
  const std::set<std::string> skipped(duplicates.begin(), duplicates.end());
  std::vector<std::string> added;
  for (const RosterStudent& s : students)
    if (!skipped.count(s.name)) added.push_back(s.name);
  if (added.empty()) {
    q += "\n没有要添加的新学生。";
  } else {
    q += "\n将添加：" + text::join(added, "、", 10);
    // Ten names at most are listed and the rest are only counted: 13 new students give ten names
    // and "另有 3 人".
    if (added.size() > 10) q += "，另有 " + std::to_string(added.size() - 10) + " 人";
  }
  if (header) {
    // Names a column by its header label, or by position when the label is empty. `col` counts
    // from 0 and the text from 1, so column index 2 without a label reads "第 3 列".
    auto column = [](std::string_view label, size_t col) {
      return label.empty() ? "第 " + std::to_string(col + 1) + " 列" : "“" + std::string(label) + "”列";
    };
    // The row number is printed as it stands, unlike the column index, which the lambda raises by
    // one.
    q += "\n表头：第 " + std::to_string(header->row) + " 行；姓名取自" + column(header->name_label, header->name_column);
    // Tests whether the optional is set, not its value: 0 is a valid index and means that the
    // student number is in the first column.
    if (header->number_column) q += "，学号取自" + column(header->number_label, *header->number_column);
  }
  if (!warnings.empty()) q += "\n\n提示：\n" + text::join(warnings, "\n", 4);
  // Only four show; the teacher still learns that rows were left out.
  if (warnings.size() > 4) q += "\n（另有 " + std::to_string(warnings.size() - 4) + " 条提示未列出）";
  q += "\n\n是否继续导入？";
  return q;
}

// The skipped part appears only when someone was skipped, so a plain import ends after the number
// added.
std::string import_done_text(int64_t added, int64_t skipped) {
  std::string t = "导入完成：新增 " + std::to_string(added) + " 人";
  if (skipped != 0) t += "，跳过 " + std::to_string(skipped) + " 人";
  return t;
}

// Tells a failure that added nobody from one that came part way, because in the second case
// students are already stored and a repeated import would meet their names again.
std::string import_stopped_text(int64_t added, std::string_view reason) {
  if (added == 0) return "导入失败，没有新增学生：" + std::string(reason);
  return "导入中断，已新增 " + std::to_string(added) + " 人，其余学生没有导入：" + std::string(reason);
}

// The order here must match the order of the values in each row of roster_csv_rows; nothing else
// ties a heading to its column.
const std::vector<std::string>& roster_csv_headers() {
  static const std::vector<std::string> headers = {"序号", "学号", "姓名", "性别", "备注"};
  return headers;
}

// The first column is a running number from 1 in the order of `roster`, not the student's id. An
// empty roster gives no rows, and the export then holds the headings alone.
std::vector<std::vector<Value>> roster_csv_rows(const std::vector<Row>& roster) {
  std::vector<std::vector<Value>> rows;
  rows.reserve(roster.size());
  int64_t index = 0;
  for (const Row& s : roster) rows.push_back({++index, s["student_no"], s["name"], s["gender"], s["note"]});
  return rows;
}

std::string roster_export_name(std::string_view class_name) { return std::string(class_name) + "-学生名单.csv"; }

// ---- adding, editing, deleting -----------------------------------------------------------

void StudentsPage::_add() {
  if (!class_id()) return;
  widgets::FormOptions options;
  // The submit handler runs from inside the dialog, so it reads the class again and does not rely
  // on the check above.
  options.on_submit = common::saying_not_done(db(), "学生没有添加", [this](const widgets::TextMap& values) {
    return _submit_add(values);
  });
  options.submit_text = "添加";
  widgets::FormDialog(path(), "添加学生", student_form(true), std::move(options)).show();
}

// A returned text is the reason for refusing the input; no value means that the form is finished
// with.
std::optional<std::string> StudentsPage::_submit_add(const widgets::TextMap& values) {
  std::string name = text::trim(value_of(values, "name"));
  // Trimming comes before both checks, so a name of spaces counts as empty and " 张三 " is compared
  // and stored as "张三".
  if (name.empty()) return "姓名不能为空";
  std::optional<int64_t> cid = class_id();
  if (!cid) return std::nullopt;
  // Names are unique within one class only; the same name in another class does not stop the
  // insert.
  if (db().q1("SELECT id FROM students WHERE class_id = ? AND name = ?", {*cid, name})) return "该班级已存在同名学生";
  db().add_student(*cid, name, value_of(values, "student_no"), value_of(values, "gender"), value_of(values, "note"));
  refresh();
  toast("已添加学生「" + name + "」");
  return std::nullopt;
}

// The table row supplies only the id. The form is filled from a fresh database read, and if the
// student is gone by then the action ends quietly.
void StudentsPage::_edit() {
  std::optional<widgets::TableRow> row = require(_selected(), "请先选择一名学生");
  if (!row) return;
  std::optional<Row> student = db().get_student(row->iid.as_int());
  if (!student) return;
  widgets::FormOptions options;
  options.initial = student_form_initial(*student);
  // The handler holds its own copy of the record, so it does not depend on the local `student`.
  options.on_submit =
      common::saying_not_done(db(), "学生信息没有保存", [this, record = *student](const widgets::TextMap& values) {
        return _submit_edit(record, values);
      });
  widgets::FormDialog(path(), "编辑学生", student_form(false), std::move(options)).show();
}

std::optional<std::string> StudentsPage::_submit_edit(const Row& student, const widgets::TextMap& values) {
  std::string name = text::trim(value_of(values, "name"));
  if (name.empty()) return "姓名不能为空";
  int64_t id = student.id();
  // The current class of submit time; the dialog is modal, so it is the one
  // the student was picked from.
  std::optional<int64_t> cid = class_id();
  // Leaving out the student's own id lets the form be saved with the name unchanged; without that
  // condition each such save would find the student as a duplicate.
  if (cid && db().q1("SELECT id FROM students WHERE class_id = ? AND name = ? AND id <> ?", {*cid, name, id}))
    return "该班级已存在同名学生";
  db().update_student(id, name, value_of(values, "student_no"), value_of(values, "gender"), value_of(values, "note"));
  refresh();
  toast("学生信息已更新");
  return std::nullopt;
}

void StudentsPage::_delete() {
  std::optional<widgets::TableRow> row = require(_selected(), "请先选择一名学生");
  if (!row) return;
  int64_t id = row->iid.as_int();
  std::optional<Row> count = db().q1("SELECT COUNT(*) AS c FROM scores WHERE student_id = ?", {id});
  // Stays unset when the query gives no row or a null count; the question then leaves the score
  // records out.
  std::optional<int64_t> records;
  if (count && !(*count)["c"].is_null()) records = (*count)["c"].as_int();
  if (!widgets::ask(path(), "删除学生", delete_student_question(row->text("name"), records))) return;
  // Reached only after a yes. The count in the question was read before it, and is not read again.
  db().delete_student(id);
  refresh();
  toast("学生已删除", "info");
}

// ---- import and export ---------------------------------------------------------------------

void StudentsPage::_import_file() {
  if (!class_id()) {
    toast("请先选择班级", "warn");
    return;
  }
  std::string file = open_file(path(), "选择学生名单文件", roster_file_types());
  if (file.empty()) return;
  RosterResult result;
  try {
    // Covers the parsing only. On success or failure it is destroyed before a message or the
    // import question appears, because its scope is the try block.
    widgets::Busy busy(path());
    result = importers::parse_roster_file(std::filesystem::path(file));
  } catch (const std::exception& e) {
    toast(std::string("文件解析失败：") + e.what(), "error");
    return;
  }
  if (result.students.empty()) {
    // An empty result is reported with the first parser warning when there is one, as it says more
    // than the general text.
    toast(result.warnings.empty() ? "未解析到学生数据" : result.warnings.front(), "error");
    return;
  }
  _apply_import(result, "文件");
}

void StudentsPage::_import_text() {
  if (!class_id()) {
    toast("请先选择班级", "warn");
    return;
  }
  std::optional<std::string> pasted = widgets::ask_text(
      path(), "粘贴导入名单", "每行一名学生，支持“学号 姓名 性别”或“姓名”等格式，\n首行可带表头（学号/姓名/性别）。");
  // Both a cancelled dialog and an empty text end the action without a message.
  if (!pasted || pasted->empty()) return;
  RosterResult result;
  // Only an oversized roster is turned into a message here; other exceptions leave this method.
  try {
    widgets::Busy busy(path());
    result = importers::parse_roster_text(*pasted);
  } catch (const importers::RosterTooLarge& e) {
    toast(e.paste_text(), "error");
    return;
  }
  if (result.students.empty()) {
    toast(result.warnings.empty() ? "未解析到学生数据" : result.warnings.front(), "error");
    return;
  }
  _apply_import(result, "粘贴内容");
}

// The common end of both imports: compare with the class, ask, write, report. `source` only words
// the question.
void StudentsPage::_apply_import(const RosterResult& roster, std::string_view source) {
  const std::vector<RosterStudent>& students = roster.students;
  std::optional<int64_t> cid = class_id();
  if (!cid) return;
  // These names serve the question alone. What is really added or skipped is counted by
  // bulk_add_students in `added`.
  std::set<std::string> existing;
  for (const Row& s : db().list_students(*cid)) existing.insert(s["name"].str());
  std::string question =
      import_question(source, students, duplicate_names(students, existing), roster.warnings, roster.header);
  if (!widgets::ask(path(), "确认导入", question, "yesno")) return;
  // Declared outside the try block and passed by pointer, so that the counts reached before an
  // exception can still be read in the handler.
  BulkAddResult added;
  widgets::Busy busy(path());
  try {
    db().bulk_add_students(*cid, students, &added);
  } catch (...) {
    // The students added before the failure stay (each was committed): the
    // list shows them and the message counts them.
    fail_part_way(added.added, [this] { refresh(); }, import_stopped_text);
  }
  refresh();
  toast(import_done_text(added.added, added.skipped));
}

void StudentsPage::_export() {
  std::optional<int64_t> cid = class_id();
  if (!cid) return;
  std::optional<Row> cls = current_class();
  std::string proposed = roster_export_name(cls ? cls->text("name") : std::string());
  std::string file = save_file(path(), "导出学生名单", ".csv", proposed, {{"CSV 文件", "*.csv"}});
  // A cancelled dialog gives an empty path and, by short circuit, may_write_export is then not
  // called.
  if (file.empty() || !common::may_write_export(path(), file, ".csv")) return;
  // Read after the dialogs, so the file holds the roster as it is at the time of writing; the same
  // vector supplies the count in the message.
  std::vector<Row> roster = db().list_students(*cid);
  std::filesystem::path written;
  try {
    widgets::Busy busy(path());
    written = exporter::write_csv(file, roster_csv_headers(), roster_csv_rows(roster));
  } catch (const std::runtime_error& e) {  // the folder, the file; the target stays as it was
    toast(common::export_failure_text(e), "error");
    return;
  }
  toast("已导出 " + std::to_string(roster.size()) + " 名学生名单" + common::saved_as_text(file, written));
}

}  // namespace velkor::pages
