// The data layer's reads against the statements they stand for, row by row,
// on generated files: the statement runs on a copy without the program's
// indexes, the program's read on the file itself (tests/support/shapes_fixture).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/shapes_fixture.hpp"
#include "tests/support/sqlite_file.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"

namespace velkor {
namespace {

using testing::row_texts;
using testing::ShapesTest;

class DbShapes : public ShapesTest {
 protected:
  // The term scopes every term-aware read is compared under, with the term id
  // each resolves to (nothing for all terms).
  std::vector<std::pair<TermScope, std::optional<int64_t>>> scopes() {
    std::vector<std::pair<TermScope, std::optional<int64_t>>> out{{TermScope{}, db().current_term_id()},
                                                                  {TermScope::all(), std::nullopt}};
    for (int64_t t : ids("terms")) out.emplace_back(TermScope::term(t), t);
    return out;
  }
  static std::optional<int64_t> none() { return std::nullopt; }
};

std::vector<std::string> score_texts(const ScoreMap& scores) {
  std::vector<std::string> out;
  for (const auto& [id, score] : scores) out.push_back(std::to_string(id) + "=" + Value(score).str());
  return out;
}

std::vector<std::string> score_texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r[0].str() + "=" + Value(r[1].as_double()).str());
  return out;
}

TEST_P(DbShapes, TheReadsOfOneBatchKeepTheirRowsAndOrder) {
  std::vector<std::optional<int64_t>> classes{none()};
  for (int64_t c : ids("classes")) classes.emplace_back(c);
  for (int64_t e : ids("exams")) {
    for (const std::optional<int64_t>& c : classes) {
      SCOPED_TRACE("exam " + std::to_string(e) + " class " + (c ? std::to_string(*c) : "none"));
      std::vector<Row> given =
          c ? this->given("SELECT sc.* FROM scores sc JOIN students st ON st.id=sc.student_id WHERE sc.exam_id=? AND "
                          "st.class_id=? AND sc.score IS NOT NULL",
                          {e, *c})
            : this->given("SELECT * FROM scores WHERE exam_id=? AND score IS NOT NULL", {e});
      EXPECT_EQ(row_texts(db().exam_scores(e, c)), row_texts(given));

      for (int64_t s : ids("subjects")) {
        std::string where = " WHERE sc.exam_id=? AND sc.subject_id=? AND sc.score IS ";
        std::string join = c ? " JOIN students st ON st.id=sc.student_id" : "";
        std::string in_class = c ? " AND st.class_id=?" : "";
        std::vector<Value> params{e, s};
        if (c) params.emplace_back(*c);
        EXPECT_EQ(score_texts(db().subject_scores(e, s, c)),
                  score_texts(this->given("SELECT sc.student_id, sc.score FROM scores sc" + join + where + "NOT NULL" +
                                              in_class,
                                          params)));
        std::set<int64_t> absent;
        for (const Row& r : this->given("SELECT sc.student_id FROM scores sc" + join + where + "NULL" + in_class, params))
          absent.insert(r[0].as_int());
        EXPECT_EQ(db().absent_students(e, s, c), absent);
      }
    }
  }
}

// The roster reads its texts itself; an edited file may hold a null or a blob
// where a text belongs.
TEST_P(DbShapes, TheRosterIsListStudentsNarrowed) {
  db().ex("UPDATE students SET student_no=x'3031' WHERE id % 5 = 0");
  db().ex("UPDATE students SET student_no=NULL, gender=NULL WHERE id % 7 = 0");
  for (int64_t c : ids("classes")) {
    std::vector<std::string> expected, got;
    for (const Row& s : db().list_students(c))
      expected.push_back(s.text("id") + "|" + s.text("student_no") + "|" + s.text("name") + "|" + s.text("gender"));
    for (const RosterLine& s : db().roster(c))
      got.push_back(std::to_string(s.id) + "|" + s.student_no + "|" + s.name + "|" + s.gender);
    EXPECT_EQ(got, expected) << "class " << c;
  }
}

// The counts over every class, which read the score tally, against their
// statements run on the file at `plain`; and the tally itself against the
// scores it counts.
void expect_counts_as_given(Database& db, const std::string& plain_path) {
  testing::PlainFile plain(plain_path);
  auto given_count = [&](const std::string& sql, const std::vector<Value>& params) -> int64_t {
    std::vector<Row> rows = plain.rows(sql, params);
    return rows.empty() || rows[0][0].is_null() ? 0 : rows[0][0].as_int();
  };
  auto ids = [&](const std::string& table) {
    std::vector<int64_t> out;
    for (const Row& r : plain.rows("SELECT id FROM " + table + " ORDER BY id")) out.push_back(r.id());
    return out;
  };
  EXPECT_EQ(row_texts(db.q("SELECT exam_id, subject_id, n FROM score_tally ORDER BY exam_id, subject_id")),
            row_texts(plain.rows("SELECT exam_id, subject_id, COUNT(*) AS n FROM scores WHERE score IS NOT "
                                 "NULL GROUP BY exam_id, subject_id ORDER BY exam_id, subject_id")));

  const std::vector<int64_t> exams = ids("exams");
  IdCounts by_exam = db.exam_score_counts(exams);
  for (int64_t e : exams) {
    int64_t scores = given_count("SELECT COUNT(*) AS c FROM scores WHERE exam_id=? AND score IS NOT NULL", {e});
    EXPECT_EQ(db.exam_score_count(e), scores) << "exam " << e;
    EXPECT_EQ(by_exam(e), scores) << "exam " << e;
  }
  IdCounts by_subject = db.subject_score_counts();
  for (int64_t s : ids("subjects")) {
    int64_t scores = given_count("SELECT COUNT(*) AS c FROM scores WHERE subject_id=? AND score IS NOT NULL", {s});
    EXPECT_EQ(db.subject_score_usage(s), scores) << "subject " << s;
    EXPECT_EQ(by_subject(s), scores) << "subject " << s;
  }
  IdCounts by_term = db.term_score_counts();
  for (int64_t t : ids("terms")) {
    int64_t scores = given_count(
        "SELECT COUNT(*) AS c FROM scores sc JOIN exams e ON e.id=sc.exam_id WHERE e.term_id=? AND sc.score IS NOT NULL",
        {t});
    EXPECT_EQ(db.term_score_count(t), scores) << "term " << t;
    EXPECT_EQ(by_term(t), scores) << "term " << t;
    EXPECT_EQ(db.global_stats(TermScope::term(t)).scores, scores) << "term " << t;
  }
  int64_t current = given_count(
      "SELECT COUNT(*) FROM scores sc JOIN exams e ON e.id=sc.exam_id WHERE e.term_id=? AND sc.score IS NOT NULL",
      {*db.current_term_id()});
  EXPECT_EQ(db.global_stats().scores, current);
  EXPECT_EQ(db.global_stats(TermScope::all()).scores,
            given_count("SELECT COUNT(*) FROM scores WHERE score IS NOT NULL", {}));
}

TEST_P(DbShapes, CountsAndTheirGroupedFormsAgreeWithTheStatements) {
  expect_counts_as_given(db(), plain_path_);
  const std::vector<int64_t> exams = ids("exams");
  const std::vector<int64_t> subjects = ids("subjects");
  IdCounts exam_classes = db().exam_class_counts(exams);
  IdCounts subject_classes = db().subject_class_counts();
  for (int64_t e : exams) {
    SCOPED_TRACE("exam " + std::to_string(e));
    int64_t classes = given_count("SELECT COUNT(*) AS c FROM class_exams WHERE exam_id=?", {e});
    EXPECT_EQ(db().exam_class_count(e), classes);
    EXPECT_EQ(exam_classes(e), classes);
  }
  for (int64_t s : subjects) {
    SCOPED_TRACE("subject " + std::to_string(s));
    int64_t classes = given_count("SELECT COUNT(*) AS c FROM class_subjects WHERE subject_id=?", {s});
    EXPECT_EQ(db().subject_class_count(s), classes);
    EXPECT_EQ(subject_classes(s), classes);
    // And the library's, for the classes whose link has no full mark of its own.
    for (double mark : {0.0, 59.5, 90.0, 149.0}) {
      int64_t above = given_count(
          "SELECT COUNT(*) FROM scores sc JOIN students st ON st.id=sc.student_id JOIN class_subjects cs ON "
          "cs.class_id=st.class_id AND cs.subject_id=sc.subject_id WHERE sc.subject_id=? AND (cs.full_mark IS NULL "
          "OR cs.full_mark='' OR cs.full_mark=0) AND sc.score>?",
          {s, mark});
      EXPECT_EQ(db().scores_above(s, mark), above) << "above " << mark;
    }
  }

  for (int64_t c : ids("classes")) {
    SCOPED_TRACE("class " + std::to_string(c));
    std::unordered_map<int64_t, SubjectUsage> by_subject = db().class_subject_usage(c);
    for (int64_t s : subjects) {
      int64_t scores = given_count(
          "SELECT COUNT(*) AS c FROM scores sc JOIN students st ON st.id=sc.student_id WHERE sc.subject_id=? AND "
          "st.class_id=? AND sc.score IS NOT NULL",
          {s, c});
      // The subjects page's count of batches.
      int64_t batches = given_count(
          "SELECT COUNT(DISTINCT sc.exam_id) AS c FROM scores sc JOIN students st ON st.id=sc.student_id "
          "WHERE sc.subject_id=? AND st.class_id=? AND sc.score IS NOT NULL",
          {s, c});
      EXPECT_EQ(db().subject_score_usage(s, c), scores);
      SubjectUsage u = by_subject.count(s) ? by_subject[s] : SubjectUsage{};
      EXPECT_EQ(u.scores, scores) << "subject " << s;
      EXPECT_EQ(u.exams, batches) << "subject " << s;
      // What a full mark lowered to `mark` leaves above it: the class's
      // scores for its own full mark.
      for (double mark : {0.0, 59.5, 90.0, 149.0}) {
        int64_t above = given_count(
            "SELECT COUNT(*) FROM scores sc JOIN students st ON st.id=sc.student_id WHERE sc.subject_id=? AND "
            "st.class_id=? AND sc.score>?",
            {s, c, mark});
        EXPECT_EQ(db().scores_above(s, mark, c), above) << "subject " << s << " above " << mark;
      }
    }
    std::unordered_map<int64_t, ExamUsage> by_exam = db().class_exam_usage(c, exams);
    for (int64_t e : exams) {
      int64_t scores = given_count(
          "SELECT COUNT(*) AS c FROM scores sc JOIN students st ON st.id=sc.student_id WHERE sc.exam_id=? AND "
          "st.class_id=? AND sc.score IS NOT NULL",
          {e, c});
      // The exams page's count of filled subjects.
      int64_t filled = given_count(
          "SELECT COUNT(DISTINCT sc.subject_id) AS c FROM scores sc JOIN students st ON st.id=sc.student_id "
          "WHERE sc.exam_id=? AND st.class_id=? AND sc.score IS NOT NULL",
          {e, c});
      EXPECT_EQ(db().exam_score_count(e, c), scores);
      ExamUsage u = by_exam.count(e) ? by_exam[e] : ExamUsage{};
      EXPECT_EQ(u.scores, scores) << "exam " << e;
      EXPECT_EQ(u.subjects, filled) << "exam " << e;
      IdCounts per_subject = db().class_exam_subject_counts(c, e);
      for (int64_t s : subjects)
        EXPECT_EQ(per_subject(s), static_cast<int64_t>(db().subject_scores(e, s, c).size())) << e << "/" << s;
    }
  }
}

TEST_P(DbShapes, ClassOverviewAsItsStatementGivesIt) {
  for (const auto& [scope, tid] : scopes()) {
    std::string cond = tid ? " AND e.term_id=" + std::to_string(*tid) : "";
    std::vector<Row> counts = given(
        "SELECT c.*, (SELECT COUNT(*) FROM students WHERE students.class_id=c.id) AS student_count, "
        "(SELECT COUNT(*) FROM class_subjects WHERE class_subjects.class_id=c.id) AS subject_count, "
        "(SELECT COUNT(*) FROM class_exams JOIN exams e ON e.id=class_exams.exam_id WHERE class_exams.class_id=c.id" +
        cond +
        ") AS exam_count, (SELECT COUNT(*) FROM scores JOIN students ON students.id=scores.student_id JOIN exams e "
        "ON e.id=scores.exam_id WHERE students.class_id=c.id AND scores.score IS NOT NULL" +
        cond + ") AS score_count FROM classes c ORDER BY c.id");
    std::vector<std::string> expected;
    std::vector<std::string> expected_summaries;
    for (const Row& c : counts) {
      std::vector<Row> latest = given(
          "SELECT e.name, ce.exam_date FROM class_exams ce JOIN exams e ON e.id=ce.exam_id WHERE ce.class_id=?" + cond +
              " ORDER BY (CASE WHEN ce.exam_date IS NULL OR ce.exam_date='' THEN 1 ELSE 0 END), ce.exam_date DESC, "
              "ce.sort_order DESC, e.id DESC LIMIT 1",
          {c["id"]});
      std::string tail = latest.empty() ? "|latest_exam=|latest_exam_date=" : "|latest_exam=" + latest[0].text("name") +
                                                                                 "|latest_exam_date=" +
                                                                                 (latest[0][1].is_null() ? "NULL"
                                                                                                         : latest[0].text("exam_date"));
      std::string line = row_texts({c})[0];
      expected.push_back(line + tail);
      expected_summaries.push_back(line.substr(0, line.find("|score_count=")) + tail);
    }
    EXPECT_EQ(row_texts(db().class_overview(scope)), expected);
    EXPECT_EQ(row_texts(db().class_summaries(scope)), expected_summaries);
  }
}

// The warning before a subject is disabled in a class counts the scores that
// the disable then deletes (its absences go unnamed): the statement of the
// delete, with the class's batches read first, against the count; then each
// disable takes exactly the records of that statement.
TEST_P(DbShapes, TheDisableWarningCountsWhatTheDisableDeletes) {
  std::vector<std::pair<std::pair<int64_t, int64_t>, int64_t>> counts;
  for (int64_t c : ids("classes")) {
    std::vector<Value> batches;
    for (const Row& r : given("SELECT exam_id FROM class_exams WHERE class_id=?", {c})) batches.push_back(r[0]);
    for (int64_t s : ids("subjects")) {
      int64_t doomed = 0, scored = 0;
      if (!batches.empty()) {
        std::vector<Value> params{s};
        params.insert(params.end(), batches.begin(), batches.end());
        params.emplace_back(c);
        std::string doomed_sql = "SELECT COUNT(*) FROM scores WHERE subject_id=? AND exam_id IN (" +
                                 placeholders(batches.size()) +
                                 ") AND student_id IN (SELECT id FROM students WHERE class_id=?)";
        doomed = given_count(doomed_sql, params);
        scored = given_count(doomed_sql + " AND score IS NOT NULL", params);
      }
      EXPECT_EQ(db().subject_disable_count(c, s), scored) << "class " << c << " subject " << s;
      counts.push_back({{c, s}, doomed});
    }
  }
  auto records = [&] { return db().q1("SELECT COUNT(*) AS c FROM scores")->at("c").as_int(); };
  for (const auto& [pair, doomed] : counts) {
    int64_t before = records();
    db().disable_subject(pair.first, pair.second);
    EXPECT_EQ(before - records(), doomed) << "class " << pair.first << " subject " << pair.second;
  }
}

TEST_P(DbShapes, CommonExamNamesAsTheStatementGivesThem) {
  for (const auto& [scope, tid] : scopes()) {
    for (int64_t s : ids("subjects")) {
      for (int64_t min_classes : {0, 1, 2, 3}) {
        std::string sql =
            "SELECT e.name AS exam_name, COUNT(DISTINCT st.class_id) AS class_count FROM scores sc JOIN exams e ON "
            "e.id=sc.exam_id JOIN students st ON st.id=sc.student_id JOIN class_exams ce ON ce.exam_id=e.id AND "
            "ce.class_id=st.class_id WHERE sc.subject_id=? AND sc.score IS NOT NULL";
        std::vector<Value> params{s};
        if (tid) {
          sql += " AND e.term_id=?";
          params.emplace_back(*tid);
        }
        sql += " GROUP BY e.name HAVING class_count >= ? ORDER BY e.name";
        params.emplace_back(min_classes);
        std::vector<std::string> names;
        for (const Row& r : given(sql, params)) names.push_back(r.text("exam_name"));
        EXPECT_EQ(db().common_exam_names(s, min_classes, scope), names) << "subject " << s << " min " << min_classes;
      }
    }
  }
}

// Groups with the same latest time come in no defined order, and a limit may
// cut such a run anywhere: the program's list must have the statement's times
// in the statement's order, and each of its rows must be one the statement
// gives with that time, as often as the statement gives it.
TEST_P(DbShapes, RecentScoresAsTheStatementGivesThem) {
  for (const auto& [scope, tid] : scopes()) {
    std::vector<Value> params;
    std::string sql =
        "SELECT e.name AS exam_name, ce.exam_date, s.name AS subject_name, c.name AS class_name, "
        "MAX(sc.updated_at) AS updated_at, COUNT(*) AS filled FROM scores sc JOIN exams e ON e.id=sc.exam_id "
        "JOIN students st ON st.id=sc.student_id JOIN classes c ON c.id=st.class_id JOIN class_exams ce ON "
        "ce.exam_id=sc.exam_id AND ce.class_id=st.class_id JOIN subjects s ON s.id=sc.subject_id WHERE "
        "sc.score IS NOT NULL";
    if (tid) {
      sql += " AND e.term_id=?";
      params.emplace_back(*tid);
    }
    sql += " GROUP BY sc.exam_id, ce.exam_date, sc.subject_id, st.class_id ORDER BY updated_at DESC";
    std::vector<std::string> all = row_texts(given(sql, params));
    // Writes may leave a term without scores (its batches moved or deleted).
    if (!GetParam().written || !tid) {
      ASSERT_FALSE(all.empty());
    }
    auto time_of = [](const std::string& line) {
      size_t at = line.find("|updated_at=");
      return line.substr(at, line.find('|', at + 1) - at);
    };
    for (int64_t limit : {0, 1, 3, 5, 8, 1000, -1}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + (tid ? " term " + std::to_string(*tid) : " all terms"));
      std::vector<std::string> got = row_texts(db().recent_scores(limit, scope));
      size_t n = limit < 0 ? all.size() : std::min(all.size(), static_cast<size_t>(limit));
      ASSERT_EQ(got.size(), n);
      std::vector<std::string> pool = all;
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(time_of(got[i]), time_of(all[i])) << i;
        auto same = std::find(pool.begin(), pool.end(), got[i]);
        ASSERT_NE(same, pool.end()) << got[i];
        pool.erase(same);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DbShapes, ::testing::ValuesIn(testing::shapes_cases()));

TEST(DbIndexes, AnOlderFileGainsTheIndexesAtItsNextOpenAndLosesTheRetiredOne) {
  testing::TempDir dir;
  std::string path = dir.file("velkor.db");
  { Database db(path); }
  testing::exec_file(path,
                     "DROP INDEX idx_scores_exam_student; DROP INDEX idx_scores_exam_updated; "
                     "DROP INDEX idx_class_exams_latest; "
                     "CREATE INDEX idx_scores_subject_scored ON scores(subject_id) WHERE score IS NOT NULL;");
  Database db(path);
  std::vector<std::string> names;
  for (const Row& r : db.q("SELECT name FROM sqlite_master WHERE type='index' AND (name LIKE 'idx_scores%' OR name "
                           "LIKE 'idx_class_exams%') ORDER BY name"))
    names.push_back(r.text("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"idx_class_exams_class", "idx_class_exams_exam", "idx_class_exams_latest",
                                             "idx_class_exams_odd_date", "idx_scores_exam", "idx_scores_exam_student", "idx_scores_exam_updated",
                                             "idx_scores_subject"}));
}

// A file whose tally an older program could not keep: it lacks the table and
// the triggers (a file from before them), the triggers alone, or one trigger;
// or an older program rebuilt scores, which took the triggers with it.  Each
// time scores changed without them; the next open counts again.
TEST(DbTally, IsRebuiltAtOpenWheneverAnyPartOfItWasMissing) {
  const std::string older_writes =
      "DELETE FROM scores WHERE id % 5 = 0; UPDATE scores SET score=NULL WHERE id % 7 = 0; "
      "UPDATE scores SET score=75 WHERE score IS NULL AND id % 3 = 0; "
      "UPDATE scores SET subject_id=(SELECT MIN(id) FROM subjects) WHERE id % 11 = 0 AND NOT EXISTS (SELECT 1 FROM "
      "scores o WHERE o.exam_id=scores.exam_id AND o.student_id=scores.student_id AND o.subject_id=(SELECT MIN(id) "
      "FROM subjects));";
  const std::string triggers =
      "DROP TRIGGER score_tally_insert; DROP TRIGGER score_tally_delete; DROP TRIGGER score_tally_update;";
  const std::string rebuild_scores =
      "CREATE TABLE scores_new (id INTEGER PRIMARY KEY AUTOINCREMENT, exam_id INTEGER NOT NULL REFERENCES exams(id) "
      "ON DELETE CASCADE, student_id INTEGER NOT NULL REFERENCES students(id) ON DELETE CASCADE, subject_id INTEGER "
      "NOT NULL REFERENCES subjects(id) ON DELETE CASCADE, score REAL, updated_at TEXT, UNIQUE (exam_id, student_id, "
      "subject_id)); INSERT INTO scores_new SELECT * FROM scores WHERE id % 4 <> 0; DROP TABLE scores; "
      "ALTER TABLE scores_new RENAME TO scores;";
  const struct {
    const char* what;
    std::string before, after;  // run on the closed file before and after the older program's writes
  } cases[] = {
      {"no tally at all", "DROP TABLE score_tally; " + triggers, ""},
      {"the triggers dropped", triggers, ""},
      {"one trigger dropped", "DROP TRIGGER score_tally_update;", ""},
      {"scores rebuilt", "", rebuild_scores},
  };
  testing::TempDir dir;
  const std::string generated = dir.file("generated.db");
  {
    Database db(generated);
    testing::fill_generated(db, 5);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file(std::string(c.what) + ".db");
    std::filesystem::copy_file(generated, path);
    testing::exec_file(path, c.before + older_writes + c.after);
    Database db(path);
    expect_counts_as_given(db, path);
    // And the triggers keep it from then on.
    testing::write_randomly(db, 5);
    expect_counts_as_given(db, path);
  }
}

}  // namespace
}  // namespace velkor
