// The data layer's reads against the statements they stand for, row by row,
// on generated files: the statement runs on a copy without the program's
// indexes, the program's read on the file itself (tests/support/shapes_fixture).
// The counts are db_counts_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/shapes_fixture.hpp"
#include "velkor/core/db.hpp"

namespace velkor {
namespace {

using testing::row_texts;
using testing::ShapesTest;

// Runs each test once per generated file. given() supplies the rows of the plain statement and
// db() those of the program.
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
  // Gives the empty class a type, so that it can stand in a braced list of optional ids.
  static std::optional<int64_t> none() { return std::nullopt; }
};

// Writes each entry as "id=score" in the map's own order, so comparing two such lists checks the
// order as well as the scores.
std::vector<std::string> score_texts(const ScoreMap& scores) {
  std::vector<std::string> out;
  for (const auto& [id, score] : scores) out.push_back(std::to_string(id) + "=" + Value(score).str());
  return out;
}

// The same text from statement rows, which must have the student id in column 0 and the score in
// column 1. Going through as_double() makes a score held as an integer print like the double in a
// ScoreMap.
std::vector<std::string> score_texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r[0].str() + "=" + Value(r[1].as_double()).str());
  return out;
}

TEST_P(DbShapes, TheReadsOfOneBatchKeepTheirRowsAndOrder) {
  // Starts with no class, so the unfiltered form of each read is compared too.
  std::vector<std::optional<int64_t>> classes{none()};
  for (int64_t c : ids("classes")) classes.emplace_back(c);
  for (int64_t e : ids("exams")) {
    for (const std::optional<int64_t>& c : classes) {
      SCOPED_TRACE("exam " + std::to_string(e) + " class " + (c ? std::to_string(*c) : "none"));
      // The local name hides the member function, hence this->given. The statement has no ORDER
      // BY, yet the lists are compared in sequence, so exam_scores must also keep the order in
      // which the statement gives its rows.
      std::vector<Row> given =
          c ? this->given("SELECT sc.* FROM scores sc JOIN students st ON st.id=sc.student_id WHERE sc.exam_id=? AND "
                          "st.class_id=? AND sc.score IS NOT NULL",
                          {e, *c})
            : this->given("SELECT * FROM scores WHERE exam_id=? AND score IS NOT NULL", {e});
      EXPECT_EQ(row_texts(db().exam_scores(e, c)), row_texts(given));

      for (int64_t s : ids("subjects")) {
        // Ends in "IS " so that the two statements below can share it: one adds NOT NULL for
        // scores, the other NULL for absences. The class condition follows, so its parameter has
        // to be the last.
        std::string where = " WHERE sc.exam_id=? AND sc.subject_id=? AND sc.score IS ";
        std::string join = c ? " JOIN students st ON st.id=sc.student_id" : "";
        std::string in_class = c ? " AND st.class_id=?" : "";
        std::vector<Value> params{e, s};
        if (c) params.emplace_back(*c);
        EXPECT_EQ(score_texts(db().subject_scores(e, s, c)),
                  score_texts(this->given("SELECT sc.student_id, sc.score FROM scores sc" + join + where + "NOT NULL" +
                                              in_class,
                                          params)));
        // absent_students returns a set, so the order of rows does not matter here, unlike for the
        // scores.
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
  // Runs after the blob update, so a student whose id divides by both 5 and 7, such as 35, ends
  // with NULL. Names are left as they are.
  db().ex("UPDATE students SET student_no=NULL, gender=NULL WHERE id % 7 = 0");
  for (int64_t c : ids("classes")) {
    std::vector<std::string> expected, got;
    // list_students on the same file is the measure here. Its text() decides how a null or a blob
    // reads, and the roster must come to the same result.
    for (const Row& s : db().list_students(c))
      expected.push_back(s.text("id") + "|" + s.text("student_no") + "|" + s.text("name") + "|" + s.text("gender"));
    for (const RosterLine& s : db().roster(c))
      got.push_back(std::to_string(s.id) + "|" + s.student_no + "|" + s.name + "|" + s.gender);
    EXPECT_EQ(got, expected) << "class " << c;
  }
}

TEST_P(DbShapes, ClassOverviewAsItsStatementGivesIt) {
  for (const auto& [scope, tid] : scopes()) {
    // The condition goes into the text and not into a parameter because it is used in two
    // subqueries and again in the statement for the latest batch. It is empty for all terms.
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
      // Dated batches come first, then the latest date, the highest link order and the highest id.
      // An undated batch is therefore chosen only when the class has no dated one in the scope.
      std::vector<Row> latest = given(
          "SELECT e.name, ce.exam_date FROM class_exams ce JOIN exams e ON e.id=ce.exam_id WHERE ce.class_id=?" + cond +
              " ORDER BY (CASE WHEN ce.exam_date IS NULL OR ce.exam_date='' THEN 1 ELSE 0 END), ce.exam_date DESC, "
              "ce.sort_order DESC, e.id DESC LIMIT 1",
          {c["id"]});
      // A class without batches gets two empty fields. A batch with a NULL date must show as NULL,
      // which keeps it apart from one with an empty date.
      std::string tail = latest.empty() ? "|latest_exam=|latest_exam_date=" : "|latest_exam=" + latest[0].text("name") +
                                                                                 "|latest_exam_date=" +
                                                                                 (latest[0][1].is_null() ? "NULL"
                                                                                                         : latest[0].text("exam_date"));
      std::string line = row_texts({c})[0];
      expected.push_back(line + tail);
      // score_count is the last column of the statement, so cutting there drops that field alone:
      // "...|exam_count=2|score_count=40" becomes "...|exam_count=2" before the tail is added.
      expected_summaries.push_back(line.substr(0, line.find("|score_count=")) + tail);
    }
    EXPECT_EQ(row_texts(db().class_overview(scope)), expected);
    EXPECT_EQ(row_texts(db().class_summaries(scope)), expected_summaries);
  }
}

TEST_P(DbShapes, CommonExamNamesAsTheStatementGivesThem) {
  for (const auto& [scope, tid] : scopes()) {
    for (int64_t s : ids("subjects")) {
      // 0 and 1 must give the same names, because a group exists only if at least one class has a
      // score in it.
      for (int64_t min_classes : {0, 1, 2, 3}) {
        std::string sql =
            "SELECT e.name AS exam_name, COUNT(DISTINCT st.class_id) AS class_count FROM scores sc JOIN exams e ON "
            "e.id=sc.exam_id JOIN students st ON st.id=sc.student_id JOIN class_exams ce ON ce.exam_id=e.id AND "
            "ce.class_id=st.class_id WHERE sc.subject_id=? AND sc.score IS NOT NULL";
        std::vector<Value> params{s};
        // The term has to be added before the minimum, as its placeholder stands in WHERE and the
        // other in HAVING.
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
    // Cuts out the field from its leading bar up to the next one, for example
    // "|updated_at=2025-04-01 09:00:00". The search starts at at + 1 so as not to find the leading
    // bar again.
    auto time_of = [](const std::string& line) {
      size_t at = line.find("|updated_at=");
      return line.substr(at, line.find('|', at + 1) - at);
    };
    // 0 must give nothing, 1000 may exceed the number of groups, and -1 means no limit, as in
    // SQLite's LIMIT.
    for (int64_t limit : {0, 1, 3, 5, 8, 1000, -1}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + (tid ? " term " + std::to_string(*tid) : " all terms"));
      std::vector<std::string> got = row_texts(db().recent_scores(limit, scope));
      size_t n = limit < 0 ? all.size() : std::min(all.size(), static_cast<size_t>(limit));
      // Stops here on a wrong length, since the loop below indexes both lists up to n.
      ASSERT_EQ(got.size(), n);
      // A fresh copy for each limit, because matched rows are taken out of it. A row that the
      // program gives twice thus needs two equal rows in the statement's result.
      std::vector<std::string> pool = all;
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(time_of(got[i]), time_of(all[i])) << i;
        auto same = std::find(pool.begin(), pool.end(), got[i]);
        // Must be an ASSERT: erasing the end iterator below would be undefined.
        ASSERT_NE(same, pool.end()) << got[i];
        pool.erase(same);
      }
    }
  }
}

// The name Seeds becomes the prefix of each test's name, and the cases come from the shared
// fixture code, which also supplies the written flag read above.
INSTANTIATE_TEST_SUITE_P(Seeds, DbShapes, ::testing::ValuesIn(testing::shapes_cases()));

}  // namespace
}  // namespace velkor
