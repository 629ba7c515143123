// Subjects: one global library, enabled per class through class_subjects.
//
// A subject of one name is one record in every class, which is what makes
// classes comparable subject by subject.  The link carries the class's own
// teacher (empty: the library's applies) and full mark (always set: a copy of
// the library's when the class enabled the subject without one).
#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor {

std::vector<Row> Database::all_subjects() { return q("SELECT * FROM subjects ORDER BY name, id"); }

std::optional<Row> Database::get_subject(int64_t subject_id, std::optional<int64_t> class_id) {
  auto record = q1("SELECT * FROM subjects WHERE id=?", {subject_id});
  if (!record || !class_id) return record;
  auto link = class_subject(*class_id, subject_id);
  if (!link) return record;
  std::vector<std::pair<std::string_view, Value>> changes;
  if (!(*link)["teacher"].is_null_or_empty()) changes.emplace_back("teacher", (*link)["teacher"]);
  if (!(*link)["full_mark"].is_null()) changes.emplace_back("full_mark", (*link)["full_mark"]);
  return with_values(*record, changes);
}

std::optional<Row> Database::get_subject_by_name(std::string_view name) {
  return q1("SELECT * FROM subjects WHERE name=?", {text::trim(name)});
}

int64_t Database::create_subject(std::string_view name, std::string_view teacher, const Value& full_mark) {
  // An existing subject is returned whatever full mark was given: it is not used.
  std::string trimmed = text::trim(name);
  if (auto existing = get_subject_by_name(trimmed)) return existing->id();
  double mark = number_arg(full_mark, "满分");
  int64_t highest = count("SELECT COALESCE(MAX(sort_order), 0) AS m FROM subjects");
  return ex("INSERT INTO subjects (name, teacher, full_mark, sort_order, created_at) VALUES (?,?,?,?,?)",
            {trimmed, text::trim(teacher), mark, highest + 1, now_text()});
}

int64_t Database::add_subject(int64_t class_id, std::string_view name, std::string_view teacher,
                              const Value& full_mark) {
  int64_t id = create_subject(name, teacher, full_mark);
  enable_subject(class_id, id, teacher, full_mark);
  return id;
}

void Database::update_subject(int64_t subject_id, std::string_view name, std::string_view teacher,
                              const Value& full_mark) {
  double mark = number_arg(full_mark, "满分");
  ex("UPDATE subjects SET name=?, teacher=?, full_mark=? WHERE id=?",
     {text::trim(name), text::trim(teacher), mark, subject_id});
}

void Database::delete_subject(int64_t subject_id) { ex("DELETE FROM subjects WHERE id=?", {subject_id}); }

// Without a class the count is the subject's tally over every batch.  With
// one it walks the batches the tally knows for the subject and, in each, the
// class's students (idx_scores_exam_student).  The batches come from the
// tally, not from exams: a file from before global batches can hold scores of
// a batch that no longer exists, and they count (deleting the subject takes
// them too).
int64_t Database::subject_score_usage(int64_t subject_id, std::optional<int64_t> class_id) {
  if (!class_id) return count("SELECT SUM(n) AS c FROM score_tally WHERE subject_id=?", {subject_id});
  return count(
      "SELECT COUNT(*) AS c FROM score_tally t CROSS JOIN students st CROSS JOIN scores sc WHERE t.subject_id=? AND "
      "st.class_id=? AND sc.exam_id=t.exam_id AND sc.student_id=st.id AND sc.subject_id=t.subject_id AND "
      "sc.score IS NOT NULL",
      {subject_id, *class_id});
}

// As subject_score_usage with a class: the subject's batches from the
// tally, and in each the class's students, whose scores the index on (exam,
// student, subject, score) holds in order.  Without a class the same walk
// starts from the links that take the library's full mark, which a sound
// file has none of.
int64_t Database::scores_above(int64_t subject_id, double full_mark, std::optional<int64_t> class_id) {
  if (class_id)
    return count(
        "SELECT COUNT(*) FROM score_tally t CROSS JOIN students st CROSS JOIN scores sc WHERE t.subject_id=? AND "
        "st.class_id=? AND sc.exam_id=t.exam_id AND sc.student_id=st.id AND sc.subject_id=t.subject_id AND "
        "sc.score>?",
        {subject_id, *class_id, full_mark});
  return count(
      "SELECT COUNT(*) FROM class_subjects cs CROSS JOIN score_tally t CROSS JOIN students st CROSS JOIN scores sc "
      "WHERE cs.subject_id=? AND (cs.full_mark IS NULL OR cs.full_mark='' OR cs.full_mark=0) AND "
      "t.subject_id=cs.subject_id AND st.class_id=cs.class_id AND sc.exam_id=t.exam_id AND sc.student_id=st.id AND "
      "sc.subject_id=t.subject_id AND sc.score>?",
      {subject_id, full_mark});
}

int64_t Database::subject_class_count(int64_t subject_id) {
  return count("SELECT COUNT(*) AS c FROM class_subjects WHERE subject_id=?", {subject_id});
}

std::unordered_map<int64_t, SubjectUsage> Database::class_subject_usage(int64_t class_id) {
  std::unordered_map<int64_t, SubjectUsage> usage;
  // As subject_score_usage with a class: every batch with scores, the lost
  // ones included, and in each the class's students.
  for (const Row& r : q("SELECT sc.subject_id, COUNT(*), COUNT(DISTINCT sc.exam_id) FROM (SELECT DISTINCT exam_id "
                        "FROM score_tally) t CROSS JOIN students st CROSS JOIN scores sc WHERE st.class_id=? AND "
                        "sc.exam_id=t.exam_id AND sc.student_id=st.id AND sc.score IS NOT NULL "
                        "GROUP BY sc.subject_id",
                        {class_id}))
    usage[r[0].as_int()] = {r[1].as_int(), r[2].as_int()};
  return usage;
}

IdCounts Database::subject_score_counts() {
  IdCounts counts;
  for (const Row& r : q("SELECT subject_id, SUM(n) FROM score_tally GROUP BY subject_id"))
    counts.set(r[0].as_int(), r[1].as_int());
  return counts;
}

IdCounts Database::subject_class_counts() {
  IdCounts counts;
  for (const Row& r : q("SELECT subject_id, COUNT(*) FROM class_subjects GROUP BY subject_id"))
    counts.set(r[0].as_int(), r[1].as_int());
  return counts;
}

std::vector<Row> Database::subject_classes(int64_t subject_id) {
  return q(
      "SELECT c.id, c.name FROM class_subjects cs JOIN classes c ON c.id=cs.class_id WHERE cs.subject_id=? "
      "ORDER BY c.id",
      {subject_id});
}

std::vector<Row> Database::list_subjects(int64_t class_id) {
  return q(
      "SELECT s.id, s.name, COALESCE(NULLIF(cs.teacher, ''), s.teacher) AS teacher, "
      "COALESCE(cs.full_mark, s.full_mark) AS full_mark, s.sort_order, s.created_at, cs.id AS link_id, "
      "cs.teacher AS class_teacher, cs.full_mark AS class_full_mark, s.teacher AS global_teacher, "
      "s.full_mark AS global_full_mark "
      "FROM class_subjects cs JOIN subjects s ON s.id=cs.subject_id WHERE cs.class_id=? "
      "ORDER BY cs.sort_order, s.sort_order, s.id",
      {class_id});
}

std::vector<Row> Database::available_subjects(int64_t class_id) {
  return q(
      "SELECT * FROM subjects WHERE id NOT IN (SELECT subject_id FROM class_subjects WHERE class_id=?) "
      "ORDER BY name, id",
      {class_id});
}

std::optional<Row> Database::class_subject(int64_t class_id, int64_t subject_id) {
  return q1("SELECT * FROM class_subjects WHERE class_id=? AND subject_id=?", {class_id, subject_id});
}

int64_t Database::enable_subject(int64_t class_id, int64_t subject_id, std::string_view teacher, const Value& full_mark,
                                 std::optional<int64_t> sort_order) {
  std::optional<double> mark;
  if (!full_mark.is_null()) mark = number_arg(full_mark, "满分");
  if (auto link = class_subject(class_id, subject_id)) {
    // Enabling an enabled subject sets its teacher, even to nothing.
    double fm = mark ? *mark : number_arg((*link)["full_mark"], "满分");
    Value order = sort_order ? Value(*sort_order) : (*link)["sort_order"];
    ex("UPDATE class_subjects SET teacher=?, full_mark=?, sort_order=? WHERE id=?",
       {text::trim(teacher), fm, order, (*link)["id"]});
    return link->id();
  }
  auto record = get_subject(subject_id);
  Value order =
      sort_order
          ? Value(*sort_order)
          : Value(count("SELECT COALESCE(MAX(sort_order), 0) AS m FROM class_subjects WHERE class_id=?", {class_id}) +
                  1);
  double fm = mark ? *mark : record ? number_arg((*record)["full_mark"], "满分") : 100.0;
  return ex(
      "INSERT INTO class_subjects (class_id, subject_id, teacher, full_mark, sort_order, created_at) "
      "VALUES (?,?,?,?,?,?)",
      {class_id, subject_id, text::trim(teacher), fm, order, now_text()});
}

void Database::update_class_subject(int64_t class_id, int64_t subject_id, std::string_view teacher,
                                    const Value& full_mark) {
  double mark = number_arg(full_mark, "满分");
  ex("UPDATE class_subjects SET teacher=?, full_mark=? WHERE class_id=? AND subject_id=?",
     {text::trim(teacher), mark, class_id, subject_id});
}

namespace {

// The records disable_subject takes: the subject's records, absences
// included, of the class's students in the batches the class has enabled, in
// every term.  The class's records in a batch it no longer has stay.  The
// delete and the count that warns of it share this text, so the warning names
// exactly the scores that go.  Bound to the subject id, then the class id
// twice.
constexpr const char* kDisabledSubjectRecords =
    " WHERE subject_id=? AND exam_id IN (SELECT exam_id FROM class_exams WHERE class_id=?) "
    "AND student_id IN (SELECT id FROM students WHERE class_id=?)";

}  // namespace

int64_t Database::subject_disable_count(int64_t class_id, int64_t subject_id) {
  return count(std::string("SELECT COUNT(*) FROM scores") + kDisabledSubjectRecords + " AND score IS NOT NULL",
               {subject_id, class_id, class_id});
}

void Database::disable_subject(int64_t class_id, int64_t subject_id) {
  write_op([&] {
    run(std::string("DELETE FROM scores") + kDisabledSubjectRecords, {subject_id, class_id, class_id});
    run("DELETE FROM class_subjects WHERE class_id=? AND subject_id=?", {class_id, subject_id});
    commit();
  });
}

// For each link of a batch of the scope, whether one student of the class has
// a score of the subject in it: the class's exams and an EXISTS over its
// students, in place of a walk over the subject's scores of every class.  A
// class counts for a name when one of its links qualifies, as a class counts
// in the statement given for it when one of its scores joins a link.
std::vector<std::string> Database::common_exam_names(int64_t subject_id, int64_t min_classes, const TermScope& scope) {
  std::vector<std::string> conditions;
  std::vector<Value> params;
  add_term_condition(scope, conditions, params);
  conditions.emplace_back(
      "EXISTS (SELECT 1 FROM students st CROSS JOIN scores sc ON sc.student_id=st.id WHERE st.class_id=ce.class_id "
      "AND sc.exam_id=e.id AND sc.subject_id=? AND sc.score IS NOT NULL)");
  params.emplace_back(subject_id);
  params.emplace_back(min_classes);
  std::vector<std::string> names;
  for (const Row& r : q("SELECT e.name AS exam_name, COUNT(DISTINCT ce.class_id) AS class_count FROM exams e "
                        "JOIN class_exams ce ON ce.exam_id=e.id WHERE " +
                            text::join(conditions, " AND ") + " GROUP BY e.name HAVING class_count >= ? ORDER BY e.name",
                        params))
    names.push_back(r.text("exam_name"));
  return names;
}

}  // namespace velkor
