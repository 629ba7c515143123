// Score records and the overview figures.
//
// One record per batch, student and subject.  No record: not entered; a null
// score: absent; a number, 0 included: the score.  NaN never reaches SQLite,
// which would store it as NULL and so turn a score into an absence.
#include <cmath>

#include "velkor/db.hpp"
#include "velkor/text.hpp"

namespace velkor {

void Database::set_score(int64_t exam_id, int64_t student_id, int64_t subject_id, const Value& score) {
  if (score.is_null()) {
    ex("DELETE FROM scores WHERE exam_id=? AND student_id=? AND subject_id=?", {exam_id, student_id, subject_id});
    return;
  }
  double value = number_arg(score, "成绩");
  if (!std::isfinite(value)) throw InvalidArgument("成绩必须是有限的数字：" + score.str());
  // The upsert keeps the record's id and needs no read before it.
  ex("INSERT INTO scores (exam_id, student_id, subject_id, score, updated_at) VALUES (?,?,?,?,?) "
     "ON CONFLICT(exam_id, student_id, subject_id) DO UPDATE SET score=excluded.score, updated_at=excluded.updated_at",
     {exam_id, student_id, subject_id, value, now_text()});
}

void Database::set_absent(int64_t exam_id, int64_t student_id, int64_t subject_id, bool absent) {
  if (!absent) {
    ex("DELETE FROM scores WHERE exam_id=? AND student_id=? AND subject_id=?", {exam_id, student_id, subject_id});
    return;
  }
  ex("INSERT INTO scores (exam_id, student_id, subject_id, score, updated_at) VALUES (?,?,?,NULL,?) "
     "ON CONFLICT(exam_id, student_id, subject_id) DO UPDATE SET score=NULL, updated_at=excluded.updated_at",
     {exam_id, student_id, subject_id, now_text()});
}

ScoreMap Database::subject_scores(int64_t exam_id, int64_t subject_id, std::optional<int64_t> class_id) {
  std::string sql = "SELECT sc.student_id, sc.score FROM scores sc";
  if (class_id) sql += " JOIN students st ON st.id=sc.student_id";
  sql += " WHERE sc.exam_id=? AND sc.subject_id=? AND sc.score IS NOT NULL";
  std::vector<Value> params{exam_id, subject_id};
  if (class_id) {
    sql += " AND st.class_id=?";
    params.emplace_back(*class_id);
  }
  ScoreMap scores;
  for (const Row& r : q(sql, params)) scores.insert(r["student_id"].as_int(), r["score"].as_double());
  return scores;
}

std::vector<Row> Database::exam_scores(int64_t exam_id, std::optional<int64_t> class_id) {
  if (!class_id) return q("SELECT * FROM scores WHERE exam_id=? AND score IS NOT NULL", {exam_id});
  return q(
      "SELECT sc.* FROM scores sc JOIN students st ON st.id=sc.student_id WHERE sc.exam_id=? AND st.class_id=? AND "
      "sc.score IS NOT NULL",
      {exam_id, *class_id});
}

std::set<int64_t> Database::absent_students(int64_t exam_id, int64_t subject_id, std::optional<int64_t> class_id) {
  std::string sql = "SELECT sc.student_id FROM scores sc";
  if (class_id) sql += " JOIN students st ON st.id=sc.student_id";
  sql += " WHERE sc.exam_id=? AND sc.subject_id=? AND sc.score IS NULL";
  std::vector<Value> params{exam_id, subject_id};
  if (class_id) {
    sql += " AND st.class_id=?";
    params.emplace_back(*class_id);
  }
  std::set<int64_t> ids;
  for (const Row& r : q(sql, params)) ids.insert(r["student_id"].as_int());
  return ids;
}

int64_t Database::clear_subject_scores(int64_t exam_id, int64_t subject_id, std::optional<int64_t> class_id) {
  return write_op([&] {
    int64_t n = class_id ? run("DELETE FROM scores WHERE exam_id=? AND subject_id=? AND student_id IN "
                               "(SELECT id FROM students WHERE class_id=?)",
                               {exam_id, subject_id, *class_id})
                         : run("DELETE FROM scores WHERE exam_id=? AND subject_id=?", {exam_id, subject_id});
    commit();
    return n;
  });
}

int64_t Database::clear_exam_scores(int64_t exam_id, std::optional<int64_t> class_id) {
  return write_op([&] {
    int64_t n = class_id ? run("DELETE FROM scores WHERE exam_id=? AND student_id IN "
                               "(SELECT id FROM students WHERE class_id=?)",
                               {exam_id, *class_id})
                         : run("DELETE FROM scores WHERE exam_id=?", {exam_id});
    commit();
    return n;
  });
}

GlobalStats Database::global_stats(const TermScope& scope) {
  GlobalStats s;
  s.classes = count("SELECT COUNT(*) FROM classes");
  s.students = count("SELECT COUNT(*) FROM students");
  s.subjects = count("SELECT COUNT(*) FROM subjects");
  s.terms = count("SELECT COUNT(*) FROM terms");
  if (auto tid = resolve_term_id(scope)) {
    s.exams = count("SELECT COUNT(*) FROM exams WHERE term_id=?", {*tid});
    s.scores = count(
        "SELECT COUNT(*) FROM scores sc JOIN exams e ON e.id=sc.exam_id WHERE e.term_id=? AND sc.score IS NOT NULL",
        {*tid});
  } else {
    s.exams = count("SELECT COUNT(*) FROM exams");
    s.scores = count("SELECT COUNT(*) FROM scores WHERE score IS NOT NULL");
  }
  return s;
}

std::vector<Row> Database::recent_scores(int64_t limit, const TermScope& scope) {
  std::vector<std::string> conditions{"sc.score IS NOT NULL"};
  std::vector<Value> params;
  add_term_condition(scope, conditions, params);
  params.emplace_back(limit);
  // The records are counted per batch, class and subject first and the names
  // joined to the groups after, which is several times faster than joining
  // every record.  A class has at most one link per batch, so the groups are
  // those of batch, class date, subject and class; records whose class has not
  // enabled the batch have no link and drop out.
  return q(
      "SELECT e.name AS exam_name, ce.exam_date AS exam_date, s.name AS subject_name, c.name AS class_name, "
      "g.updated_at AS updated_at, g.filled AS filled FROM "
      "(SELECT sc.exam_id AS exam_id, st.class_id AS class_id, sc.subject_id AS subject_id, "
      "MAX(sc.updated_at) AS updated_at, COUNT(*) AS filled "
      "FROM exams e JOIN scores sc ON sc.exam_id=e.id JOIN students st ON st.id=sc.student_id WHERE " +
          text::join(conditions, " AND ") +
          " GROUP BY sc.exam_id, st.class_id, sc.subject_id) g "
          "JOIN exams e ON e.id=g.exam_id JOIN classes c ON c.id=g.class_id "
          "JOIN class_exams ce ON ce.exam_id=g.exam_id AND ce.class_id=g.class_id "
          "JOIN subjects s ON s.id=g.subject_id ORDER BY g.updated_at DESC LIMIT ?",
      params);
}

}  // namespace velkor
