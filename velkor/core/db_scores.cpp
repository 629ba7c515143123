// Score records and the overview figures.
//
// One record per batch, student and subject.  No record: not entered; a null
// score: absent; a number, 0 included: the score.  NaN never reaches SQLite,
// which would store it as NULL and so turn a score into an absence.
#include <algorithm>
#include <cmath>
#include <set>

#include <sqlite3.h>

#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor {

namespace {

// SQLite's order of two column values: null, then numbers by value, then
// texts by their bytes.
bool value_less(const Value& a, const Value& b) {
  auto kind = [](const Value& v) { return v.is_null() ? 0 : v.is_number() ? 1 : 2; };
  if (kind(a) != kind(b)) return kind(a) < kind(b);
  if (a.is_null()) return false;
  if (a.is_number()) {
    if (a.is_int() && b.is_int()) return a.as_int() < b.as_int();
    return a.as_double() < b.as_double();
  }
  return a.as_text() < b.as_text();
}

}  // namespace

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

// The reads of one batch for a class start from the class's students and
// find each one's records through idx_scores_exam_student, so they read that
// class's rows and no others.  The orders are the fixed statements' orders:
// record id order, in which idx_scores_subject and idx_scores_exam hold one
// subject's or one batch's records.

ScoreMap Database::subject_scores(int64_t exam_id, int64_t subject_id, std::optional<int64_t> class_id) {
  std::vector<Row> rows =
      class_id ? q("SELECT sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON sc.student_id=st.id "
                   "WHERE st.class_id=? AND sc.exam_id=? AND sc.subject_id=? AND sc.score IS NOT NULL ORDER BY sc.id",
                   {*class_id, exam_id, subject_id})
               : q("SELECT sc.student_id, sc.score FROM scores sc WHERE sc.exam_id=? AND sc.subject_id=? AND "
                   "sc.score IS NOT NULL ORDER BY sc.id",
                   {exam_id, subject_id});
  ScoreMap scores;
  for (const Row& r : rows) scores.insert(r[0].as_int(), r[1].as_double());
  return scores;
}

std::vector<Row> Database::exam_scores(int64_t exam_id, std::optional<int64_t> class_id) {
  if (!class_id) return q("SELECT * FROM scores WHERE exam_id=? AND score IS NOT NULL ORDER BY id", {exam_id});
  return q(
      "SELECT sc.* FROM students st CROSS JOIN scores sc ON sc.student_id=st.id WHERE st.class_id=? AND "
      "sc.exam_id=? AND sc.score IS NOT NULL ORDER BY sc.id",
      {*class_id, exam_id});
}

std::vector<ScoreEntry> Database::class_score_entries(int64_t class_id, const std::vector<int64_t>& exam_ids,
                                                      std::optional<int64_t> subject_id) {
  std::vector<ScoreEntry> entries;
  if (exam_ids.empty()) return entries;
  // idx_scores_exam_student holds every column read, the record id included; the
  // columns are read as numbers directly, the rows being many and narrow.
  std::string sql =
      "SELECT sc.id, sc.exam_id, sc.subject_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON "
      "sc.student_id=st.id WHERE st.class_id=? AND sc.exam_id IN (" +
      placeholders(exam_ids.size()) + ")" + (subject_id ? " AND sc.subject_id=?" : "") + " AND sc.score IS NOT NULL";
  std::vector<Value> params{class_id};
  for (int64_t id : exam_ids) params.emplace_back(id);
  if (subject_id) params.emplace_back(*subject_id);
  sqlite3_stmt* st = prepare(sql);
  Reset reset{this, st};
  for (size_t i = 0; i < params.size(); ++i)
    if (int rc = sqlite3_bind_int64(st, static_cast<int>(i) + 1, params[i].as_int()); rc != SQLITE_OK) fail(sql, rc);
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(sql, rc);
    ScoreEntry e{sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
                 sqlite3_column_int64(st, 3), 0.0};
    int type = sqlite3_column_type(st, 4);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      e.score = sqlite3_column_double(st, 4);
    } else {
      std::string stored(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)),
                         static_cast<size_t>(sqlite3_column_bytes(st, 4)));
      std::optional<double> parsed = text::parse_number(stored);
      if (!parsed) throw InvalidArgument("成绩不是数字：" + stored);
      e.score = *parsed;
    }
    entries.push_back(e);
  }
  return entries;
}

std::set<int64_t> Database::absent_students(int64_t exam_id, int64_t subject_id, std::optional<int64_t> class_id) {
  std::vector<Row> rows =
      class_id ? q("SELECT sc.student_id FROM students st CROSS JOIN scores sc ON sc.student_id=st.id "
                   "WHERE st.class_id=? AND sc.exam_id=? AND sc.subject_id=? AND sc.score IS NULL",
                   {*class_id, exam_id, subject_id})
               : q("SELECT sc.student_id FROM scores sc WHERE sc.exam_id=? AND sc.subject_id=? AND sc.score IS NULL",
                   {exam_id, subject_id});
  std::set<int64_t> ids;
  for (const Row& r : rows) ids.insert(r[0].as_int());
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
  ReadScope read(*this);
  GlobalStats s;
  s.classes = count("SELECT COUNT(*) FROM classes");
  s.students = count("SELECT COUNT(*) FROM students");
  s.subjects = count("SELECT COUNT(*) FROM subjects");
  s.terms = count("SELECT COUNT(*) FROM terms");
  if (auto tid = resolve_term_id(scope)) {
    s.exams = count("SELECT COUNT(*) FROM exams WHERE term_id=?", {*tid});
    s.scores = term_score_count(*tid);
  } else {
    s.exams = count("SELECT COUNT(*) FROM exams");
    s.scores = count("SELECT SUM(n) FROM score_tally");
  }
  return s;
}

// The groups are those of batch, subject and class (a class has at most one
// link per batch), ordered by their latest record.  A group's latest record is
// the first of its records met walking the batch's scores from the latest
// (idx_scores_exam_updated, newest first), so each batch yields its latest
// groups after a few records; the overall latest `limit` groups are among
// those of their own batches.  The batches are walked from the one with the
// latest record; a walk ends, and the batches after it are left out, once
// `limit` groups are known and the next record is older than all of them.
// Only the groups shown are then counted.  The cost follows the
// groups shown, not the number of records, batches or classes.
std::vector<Row> Database::recent_scores(int64_t limit, const TermScope& scope) {
  ReadScope read(*this);
  std::optional<int64_t> tid = resolve_term_id(scope);
  // LIMIT with a negative value means no limit.
  const size_t wanted = limit < 0 ? SIZE_MAX : static_cast<size_t>(limit);
  static const auto columns = std::make_shared<const Columns>(
      std::vector<std::string>{"exam_name", "exam_date", "subject_name", "class_name", "updated_at", "filled"});
  if (wanted == 0) return {};

  struct Batch {
    int64_t id;
    Value name, latest;
  };
  std::vector<Batch> batches;
  for (const Row& e : tid ? q("SELECT id, name FROM exams WHERE term_id=? ORDER BY id", {*tid})
                          : q("SELECT id, name FROM exams ORDER BY id")) {
    std::optional<Row> latest = q1(
        "SELECT updated_at FROM scores INDEXED BY idx_scores_exam_updated WHERE exam_id=? AND score IS NOT NULL "
        "ORDER BY updated_at DESC LIMIT 1",
        {e.id()});
    if (latest) batches.push_back({e.id(), e["name"], (*latest)[0]});
  }
  std::stable_sort(batches.begin(), batches.end(),
                   [](const Batch& a, const Batch& b) { return value_less(b.latest, a.latest); });

  struct Group {
    size_t batch;  // index into batches
    int64_t class_id, subject_id;
    Value updated_at, exam_date, subject_name, class_name;
  };
  std::vector<Group> groups;
  // Latest first; a group without a time last, as SQLite orders NULL.
  auto latest_first = [](const Group& a, const Group& b) { return value_less(b.updated_at, a.updated_at); };
  // The time every group shown has at least, once `wanted` groups are known.
  auto older_than_all = [&](const Value& time) {
    return groups.size() >= wanted && value_less(time, groups[wanted - 1].updated_at);
  };
  for (size_t i = 0; i < batches.size() && !older_than_all(batches[i].latest); ++i) {
    std::set<std::pair<int64_t, int64_t>> seen;
    std::vector<Group> found;
    // Records of a class that has not enabled the batch belong to no group.
    each_row(
        "SELECT st.class_id, sc.subject_id, sc.updated_at, ce.exam_date, s.name, c.name FROM scores sc INDEXED BY "
        "idx_scores_exam_updated JOIN students st ON st.id=sc.student_id JOIN class_exams ce ON "
        "ce.class_id=st.class_id AND ce.exam_id=sc.exam_id JOIN classes c ON c.id=st.class_id JOIN subjects s ON "
        "s.id=sc.subject_id WHERE sc.exam_id=? AND sc.score IS NOT NULL ORDER BY sc.updated_at DESC",
        {batches[i].id}, [&](Row r) {
          if (older_than_all(r[2])) return false;
          int64_t class_id = r[0].as_int();
          int64_t subject_id = r[1].as_int();
          if (!seen.emplace(class_id, subject_id).second) return true;
          found.push_back({i, class_id, subject_id, r[2], r[3], r[4], r[5]});
          return found.size() < wanted;
        });
    groups.insert(groups.end(), found.begin(), found.end());
    std::stable_sort(groups.begin(), groups.end(), latest_first);
    if (groups.size() > wanted) groups.resize(wanted);
  }

  std::vector<Row> out;
  out.reserve(groups.size());
  for (const Group& g : groups) {
    const Batch& b = batches[g.batch];
    int64_t filled = count(
        "SELECT COUNT(*) FROM students st CROSS JOIN scores sc ON sc.student_id=st.id WHERE st.class_id=? AND "
        "sc.exam_id=? AND sc.subject_id=? AND sc.score IS NOT NULL",
        {g.class_id, b.id, g.subject_id});
    out.emplace_back(columns,
                     std::vector<Value>{b.name, g.exam_date, g.subject_name, g.class_name, g.updated_at, Value(filled)});
  }
  return out;
}

}  // namespace velkor
