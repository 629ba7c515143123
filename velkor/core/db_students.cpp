// Classes and their students.
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include <sqlite3.h>

#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor {

namespace {

namespace fs = std::filesystem;


}  // namespace

bool is_bare_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// ---- classes -------------------------------------------------------------------

std::vector<Row> Database::list_classes() { return q("SELECT * FROM classes ORDER BY id"); }

std::optional<Row> Database::get_class(int64_t class_id) {
  return q1("SELECT * FROM classes WHERE id = ?", {class_id});
}

int64_t Database::create_class(std::string_view name, std::string_view grade, std::string_view head_teacher,
                               std::string_view note) {
  return ex("INSERT INTO classes (name, grade, head_teacher, note, created_at) VALUES (?,?,?,?,?)",
            {text::trim(name), text::trim(grade), text::trim(head_teacher), text::trim(note), now_text()});
}

void Database::update_class(int64_t class_id, std::string_view name, std::string_view grade,
                            std::string_view head_teacher, std::string_view note) {
  ex("UPDATE classes SET name=?, grade=?, head_teacher=?, note=? WHERE id=?",
     {text::trim(name), text::trim(grade), text::trim(head_teacher), text::trim(note), class_id});
}

void Database::delete_class(int64_t class_id) { ex("DELETE FROM classes WHERE id=?", {class_id}); }

std::vector<Row> Database::class_overview(const TermScope& scope) { return class_rows(scope, true); }

std::vector<Row> Database::class_summaries(const TermScope& scope) { return class_rows(scope, false); }

std::vector<Row> Database::class_rows(const TermScope& scope, bool with_score_count) {
  ReadScope read(*this);
  std::optional<int64_t> tid = resolve_term_id(scope);
  // The term id is an integer of ours, written into the text.
  std::string cond = tid ? " AND e.term_id=" + text::int_text(*tid) : std::string();
  // score_count starts from the class's students and, for each batch of the
  // scope, finds the student's records of it in idx_scores_exam_student,
  // which holds the score: no other class's record and no row of the table
  // is read.  Left to itself SQLite walks every record of every batch once
  // per class.  The join with exams stays without a term condition too: a
  // record of a batch that no longer exists counts nowhere.
  std::string score_count =
      with_score_count ? ", (SELECT COUNT(*) FROM students st CROSS JOIN exams e CROSS JOIN scores sc "
                         "WHERE st.class_id=c.id AND sc.student_id=st.id AND sc.exam_id=e.id AND sc.score IS NOT NULL" +
                             cond + ") AS score_count"
                       : std::string();
  // A class's links to the batches of the scope: the batch ids are few and
  // the class has one link per batch at most, so each is one lookup.
  std::string in_scope = " AND ce.exam_id IN (SELECT e.id FROM exams e WHERE 1" + cond + ")";
  // The latest batch: a dated link before an undated one, the later date
  // (compared as text) first, then the greater sort_order, then the greater
  // batch id.  exam_date has TEXT affinity, so it holds text, null or a blob,
  // and the undated values, '' and null, are its two least: ordered by the
  // date alone, descending, they already come after every dated link, as
  // the CASE of the statement this stands for puts them, and in the same
  // order among themselves.  So ordered, idx_class_exams_latest gives the
  // links in order and the first one of the scope ends the search.
  std::string latest = " FROM class_exams ce JOIN exams e ON e.id=ce.exam_id WHERE ce.class_id=c.id" + cond +
                       " ORDER BY ce.exam_date DESC, ce.sort_order DESC, ce.exam_id DESC LIMIT 1)";
  std::vector<Row> classes =
      q("SELECT c.*, "
        "(SELECT COUNT(*) FROM students s WHERE s.class_id=c.id) AS student_count, "
        "(SELECT COUNT(*) FROM class_subjects cs WHERE cs.class_id=c.id) AS subject_count, "
        "(SELECT COUNT(*) FROM class_exams ce WHERE ce.class_id=c.id" +
        in_scope + ") AS exam_count" + score_count + ", (SELECT e.name" + latest + " AS latest_exam, (SELECT ce.exam_date" +
        latest + " AS latest_exam_date FROM classes c ORDER BY c.id");
  // A batch always has a name: none means the class has no batch in scope,
  // shown as empty texts (a link's own date may be null).
  std::shared_ptr<const Columns> columns;
  for (Row& c : classes) {
    if (!c["latest_exam"].is_null()) continue;
    if (!columns) columns = std::make_shared<const Columns>(c.columns());
    std::vector<Value> values = c.values();
    values[values.size() - 2] = Value("");
    values.back() = Value("");
    c = Row(columns, std::move(values));
  }
  return classes;
}

// ---- students --------------------------------------------------------------------

namespace {

// Students with a number first, by number as text, then by id.
constexpr const char* kRosterOrder =
    " ORDER BY (CASE WHEN student_no IS NULL OR student_no='' THEN 1 ELSE 0 END), student_no, id";

}  // namespace

std::vector<Row> Database::list_students(int64_t class_id) {
  return q(std::string("SELECT * FROM students WHERE class_id=?") + kRosterOrder, {class_id});
}

// Read straight into lines: a ranking reads the roster every time, and
// building a Row of Values per student cost more than the read itself.
std::vector<RosterLine> Database::roster(int64_t class_id) {
  const std::string sql = std::string("SELECT id, student_no, name, gender FROM students WHERE class_id=?") + kRosterOrder;
  sqlite3_stmt* st = prepare(sql);
  Reset reset{this, st};
  if (int rc = sqlite3_bind_int64(st, 1, class_id); rc != SQLITE_OK) fail(sql, rc);
  std::vector<RosterLine> lines;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(sql, rc);
    lines.push_back({column_value(st, 0).as_int(), column_value(st, 1).str(), column_value(st, 2).str(),
                     column_value(st, 3).str()});
  }
  return lines;
}

std::optional<Row> Database::get_student(int64_t student_id) {
  return q1("SELECT * FROM students WHERE id=?", {student_id});
}

int64_t Database::add_student(int64_t class_id, std::string_view name, std::string_view student_no,
                              std::string_view gender, std::string_view note) {
  return ex("INSERT INTO students (class_id, student_no, name, gender, note, created_at) VALUES (?,?,?,?,?,?)",
            {class_id, text::trim(student_no), text::trim(name), text::trim(gender), text::trim(note), now_text()});
}

void Database::update_student(int64_t student_id, std::string_view name, std::string_view student_no,
                              std::string_view gender, std::string_view note) {
  ex("UPDATE students SET name=?, student_no=?, gender=?, note=? WHERE id=?",
     {text::trim(name), text::trim(student_no), text::trim(gender), text::trim(note), student_id});
}

void Database::set_student_photo(int64_t student_id, std::string_view filename) {
  ex("UPDATE students SET photo=? WHERE id=?", {text::trim(filename), student_id});
}

int64_t Database::photo_count(int64_t class_id) {
  return count("SELECT COUNT(*) AS c FROM students WHERE class_id=? AND photo IS NOT NULL AND photo<>''", {class_id});
}

void Database::delete_student(int64_t student_id) {
  auto row = q1("SELECT photo FROM students WHERE id=?", {student_id});
  ex("DELETE FROM students WHERE id=?", {student_id});
  // The file goes only after the deletion is committed; one that cannot be
  // removed stays behind and the deletion stands.
  std::string photo = row ? (*row)["photo"].str() : std::string();
  if (!is_bare_file_name(photo)) return;
  std::error_code ec;
  fs::path file = fs::path(config::DATA_DIR()) / "photos" / photo;
  fs::file_status status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return;
  fs::remove(file, ec);
}

BulkAddResult Database::bulk_add_students(int64_t class_id, const std::vector<RosterEntry>& rows,
                                          BulkAddResult* progress) {
  BulkAddResult local;
  BulkAddResult& result = progress ? *progress : local;
  result = {};
  std::unordered_set<std::string> taken;
  for (const Row& s : list_students(class_id)) taken.insert(s["name"].str());
  for (const RosterEntry& r : rows) {
    std::string name = text::trim(r.name);
    if (name.empty()) continue;
    if (taken.count(name)) {
      ++result.skipped;
      result.notes.push_back(name + "（已存在）");
      continue;
    }
    add_student(class_id, name, r.student_no, r.gender, r.note);
    taken.insert(std::move(name));
    ++result.added;
  }
  return result;
}

BulkAddResult Database::bulk_add_students(int64_t class_id, const std::vector<Row>& rows) {
  std::vector<RosterEntry> entries;
  entries.reserve(rows.size());
  for (const Row& r : rows)
    entries.push_back(
        {r.text_or_empty("student_no"), r.text_or_empty("name"), r.text_or_empty("gender"), r.text_or_empty("note")});
  return bulk_add_students(class_id, entries);
}

}  // namespace velkor
