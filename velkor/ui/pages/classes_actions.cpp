// The classes page's actions: creating, editing and deleting a class, and
// the bulk photo import.
#include <exception>
#include <filesystem>

#include "velkor/core/db.hpp"
#include "velkor/ui/pages/classes.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/core/text.hpp"

namespace velkor::pages {

using common::value_of;

// ---- builders ------------------------------------------------------------------------

std::vector<widgets::FormField> class_form(bool creating) {
  widgets::FormField name{"name", "班级名称", "", true};
  if (creating) name.hint = "例如：高一（3）班";
  // The keys tie three places together: the submit handlers read them through value_of, and the
  // edit form is filled from a class record under its column names. Renaming a key here alone
  // would make value_of return the empty text for that field, and the edit would write it over the
  // stored value.
  return {
      name,
      {"grade", "年级 / 学段"},
      {"head_teacher", "班主任"},
      {"note", "备注", "textarea"},
  };
}

std::string delete_class_question(std::string_view name, int64_t students, int64_t subjects, int64_t exams) {
  return "确定删除班级「" + std::string(name) + "」吗？\n\n该班现有 " + std::to_string(students) + " 名学生、" +
         std::to_string(subjects) + " 个科目、" + std::to_string(exams) + " 场考试，相关成绩将一并删除，且无法恢复。";
}

std::string photo_import_summary(const photos::ImportResult& result) {
  std::vector<std::string> lines;
  lines.push_back("共发现 " + std::to_string(result.total) + " 张图片，成功导入 " + std::to_string(result.imported) +
                  " 张。");
  // The first eight names of a list, and how many there are when it holds more.
  auto sample = [](const std::vector<std::string>& names) {
    // The number is that of the whole list, not of the names left out: 11 names give eight names
    // and then " 等 11 张", while exactly eight give no tail.
    std::string tail = names.size() > 8 ? " 等 " + std::to_string(names.size()) + " 张" : "";
    return text::join(names, "、", 8) + tail;
  };
  if (!result.unmatched.empty()) lines.push_back("\n未匹配到学生：" + sample(result.unmatched));
  // Each picture whose student took another one, with the picture it took.
  if (!result.served.empty()) {
    // Each picture becomes one finished text before sampling, so the limit of eight counts
    // pictures and not the names inside the brackets.
    std::vector<std::string> served;
    for (const photos::ServedFile& file : result.served)
      served.push_back(file.file + "（已用 " + text::join(file.photos_from, "、") + "）");
    lines.push_back("\n同一学生已导入其他图片：" + sample(served));
  }
  // Each failed picture with the reason it failed for.
  for (const std::string& failures : photos::failure_texts(result, 8)) lines.push_back("\n" + failures);
  lines.push_back("\n提示：文件名需为「姓名」或「学号」，例如 张三.jpg、2024001.jpg。");
  return text::join(lines, "\n");
}

std::string photo_import_progress(int64_t done, int64_t all) {
  return "正在导入学生寸照：" + std::to_string(done) + " / " + std::to_string(all);
}

std::string photo_import_stopped_text(int64_t imported, std::string_view reason) {
  if (imported == 0) return "导入失败，没有导入学生寸照：" + std::string(reason);
  return "导入中断，已导入 " + std::to_string(imported) + " 张学生寸照，其余没有导入：" + std::string(reason);
}

// ---- creating, editing, deleting -------------------------------------------------------------

void ClassesPage::_create() {
  widgets::FormOptions options;
  // A text returned by _submit_create, such as the one for an empty name, passes through the
  // wrapper unchanged; only an exception gets the "班级没有创建" wording.
  options.on_submit = common::saying_not_done(db(), "班级没有创建", [this](const widgets::TextMap& values) {
    return _submit_create(values);
  });
  options.submit_text = "创建班级";
  widgets::FormDialog(path(), "新建班级", class_form(true), std::move(options)).show();
}

std::optional<std::string> ClassesPage::_submit_create(const widgets::TextMap& values) {
  // The name is trimmed before both checks and the write, so a name with blanks around it is
  // compared and stored without them. The other three fields are handed on as submitted.
  std::string name = text::trim(value_of(values, "name"));
  if (name.empty()) return "班级名称不能为空";
  if (db().q1("SELECT id FROM classes WHERE name = ?", {name})) return "该班级名称已存在";
  int64_t id =
      db().create_class(name, value_of(values, "grade"), value_of(values, "head_teacher"), value_of(values, "note"));
  // The table is reloaded after the write, so that it already holds the new class.
  app.refresh_classes(id);
  refresh();
  toast("班级「" + name + "」创建成功");
  return std::nullopt;
}

void ClassesPage::_edit() {
  std::optional<int64_t> id = require(_selected_id(), "请先选择一个班级");
  if (!id) return;
  // The table row may be older than the database, so the record is read again; when it is gone the
  // action ends without a form.
  std::optional<Row> cls = db().get_class(*id);
  if (!cls) return;
  widgets::FormOptions options;
  for (size_t i = 0; i < cls->size(); ++i) options.initial.set(cls->columns()[i], (*cls)[i].str());
  // The id is copied into the handler, so the submit writes to the class the form was opened for
  // and does not look at the selection again.
  options.on_submit = common::saying_not_done(db(), "班级信息没有保存", [this, cid = *id](const widgets::TextMap& values) {
    return _submit_edit(cid, values);
  });
  widgets::FormDialog(path(), "编辑班级", class_form(false), std::move(options)).show();
}

std::optional<std::string> ClassesPage::_submit_edit(int64_t class_id, const widgets::TextMap& values) {
  std::string name = text::trim(value_of(values, "name"));
  if (name.empty()) return "班级名称不能为空";
  // The class's own row is left out of the check; otherwise saving a new head teacher under an
  // unchanged name would be refused as a duplicate.
  if (db().q1("SELECT id FROM classes WHERE name = ? AND id <> ?", {name, class_id})) return "该班级名称已存在";
  db().update_class(class_id, name, value_of(values, "grade"), value_of(values, "head_teacher"),
                    value_of(values, "note"));
  app.refresh_classes(class_id);
  refresh();
  toast("班级信息已更新");
  return std::nullopt;
}

void ClassesPage::_delete() {
  std::optional<int64_t> id = require(_selected_id(), "请先选择一个班级");
  if (!id) return;
  std::optional<Row> cls = db().get_class(*id);
  if (!cls) return;
  // Three separate subqueries keep the counts independent: 40 students and 9 subjects give 40 and
  // 9, where a join of the tables would count 360 pairs. Each has its own placeholder, hence the
  // id three times.
  std::optional<Row> n = db().q1(
      "SELECT (SELECT COUNT(*) FROM students WHERE class_id = ?) AS s,"
      " (SELECT COUNT(*) FROM class_subjects WHERE class_id = ?) AS j,"
      " (SELECT COUNT(*) FROM class_exams WHERE class_id = ?) AS e",
      {*id, *id, *id});
  int64_t s = n ? (*n)["s"].int_or(0) : 0, j = n ? (*n)["j"].int_or(0) : 0, e = n ? (*n)["e"].int_or(0) : 0;
  if (!widgets::ask(path(), "删除班级", delete_class_question(cls->text("name"), s, j, e))) return;
  {
    // The inner block ends the busy state before the toast, but keeps it through the delete and
    // both refreshes.
    widgets::Busy busy(path());  // the class's scores go with it
    db().delete_class(*id);
    // No id is passed here, unlike after a create or an edit, because the class this action was
    // about no longer exists.
    app.refresh_classes();
    refresh();
  }
  toast("班级已删除", "info");
}

// ---- photo import ------------------------------------------------------------------------------

void ClassesPage::_import_photos() {
  std::optional<int64_t> id = require(_selected_id(), "请先选择一个班级");
  if (!id) return;
  // Checked before the folder chooser opens, so nobody picks a folder for a class that has no
  // student to match.
  if (db().list_students(*id).empty()) {
    toast("该班还没有学生，请先导入学生名单", "warn");
    return;
  }
  std::string folder = choose_directory(path(), "选择学生寸照文件夹");
  if (folder.empty()) return;
  // The card returns to the class whose photos were imported, so that its
  // new photo count is what the user sees.
  auto show_class = [this, cid = *id] {
    // The order matters: refresh selects the first row, so the class has to be selected again
    // afterwards. The card is then drawn directly; if the class has left the table, _render_detail
    // draws whatever is selected, or its no-selection state for null.
    refresh();
    select_class(cid);
    _render_detail(table->selected());
  };
  // Declared outside the try block and filled through a pointer, so that the handler below can
  // still read how many photos were imported before an exception. The busy state lives inside the
  // block and has ended by the time the handler runs.
  photos::ImportResult result;
  try {
    widgets::Busy busy(path());
    photos::import_photos(db(), *id, std::filesystem::path(folder), &result, [&busy](int64_t done, int64_t all) {
      busy.note(photo_import_progress(done, all));
    });
  } catch (...) {
    // The photos imported before the failure stay: the card counts them.
    fail_part_way(result.imported, show_class, photo_import_stopped_text);
  }
  // Without a picture nothing was written, so the card needs no redraw.
  if (result.total == 0) {
    toast("该文件夹里没有可识别的图片", "warn");
    return;
  }
  // The summary also appears when no picture matched a student, since it lists the reasons; only
  // the closing toast depends on an imported photo.
  widgets::ask(path(), "批量导入学生寸照", photo_import_summary(result), "ok");
  show_class();
  if (result.imported > 0) toast("已导入 " + std::to_string(result.imported) + " 张学生寸照");
}

}  // namespace velkor::pages
