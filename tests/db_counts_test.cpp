// The data layer's counts against the statements they stand for, on the
// generated files of tests/support/shapes_fixture: the counts over every
// class (read from the score tally) and their grouped forms, the warnings
// before a subject is disabled or a full mark lowered, and the tally and
// the indexes that an older file gains at its next open.  A program of its
// own beside db_shapes_test, the reads, so that neither takes long.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/shapes_fixture.hpp"
#include "tests/support/sqlite_file.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"

namespace velkor {
namespace {

using testing::row_texts;

class DbCounts : public testing::ShapesTest {};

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

TEST_P(DbCounts, CountsAndTheirGroupedFormsAgreeWithTheStatements) {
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

// The warning before a subject is disabled in a class counts the scores that
// the disable then deletes (its absences go unnamed): the statement of the
// delete, with the class's batches read first, against the count; then each
// disable takes exactly the records of that statement.
TEST_P(DbCounts, TheDisableWarningCountsWhatTheDisableDeletes) {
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

INSTANTIATE_TEST_SUITE_P(Seeds, DbCounts, ::testing::ValuesIn(testing::shapes_cases()));

}  // namespace
}  // namespace velkor
