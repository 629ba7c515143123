// Opening files written under earlier layouts.  Each old file is built with
// SQL here, then opened through Database.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/sqlite_file.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/core/db.hpp"

namespace velkor {
namespace {

using testing::dump_file;
using testing::exec_file;
using testing::TempDir;

// Classes, students and scores as every layout had them; students without photo.
const char* const kOldBase = R"sql(
CREATE TABLE classes (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, grade TEXT DEFAULT '',
    head_teacher TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE students (id INTEGER PRIMARY KEY AUTOINCREMENT,
    class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE, student_no TEXT DEFAULT '',
    name TEXT NOT NULL, gender TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE scores (id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES exams(id) ON DELETE CASCADE,
    student_id INTEGER NOT NULL REFERENCES students(id) ON DELETE CASCADE,
    subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
    score REAL, updated_at TEXT, UNIQUE (exam_id, student_id, subject_id));
INSERT INTO classes (id, name, created_at) VALUES (1, '一班', '2023-09-01 08:00:00'), (2, '二班', '2023-09-01 08:00:00');
INSERT INTO students (id, class_id, student_no, name, created_at) VALUES
    (1, 1, '01', '张三', '2023-09-01 08:00:00'), (2, 1, '02', '李四', '2023-09-01 08:00:00'),
    (3, 2, '01', '王五', '2023-09-01 08:00:00');
)sql";

// Per-class subjects and exams.
const char* const kPerClassTables = R"sql(
CREATE TABLE subjects (id INTEGER PRIMARY KEY AUTOINCREMENT,
    class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE, name TEXT NOT NULL, teacher TEXT DEFAULT '',
    full_mark REAL DEFAULT 100, sort_order INTEGER DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE exams (id INTEGER PRIMARY KEY AUTOINCREMENT,
    class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE, name TEXT NOT NULL, exam_date TEXT DEFAULT '',
    batch TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
)sql";

std::vector<std::string> rows_text(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  for (const Row& r : db.q(sql)) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) line += (i ? "|" : "") + r[i].str();
    out.push_back(line);
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(Upgrade, PerClassSubjectsMergeByTrimmedName) {
  TempDir dir;
  std::string path = dir.file("velkor.db");
  exec_file(path, std::string(kOldBase) + kPerClassTables + R"sql(
INSERT INTO subjects (id, class_id, name, teacher, full_mark, sort_order, created_at) VALUES
    (1, 1, '语文', '王', 120, 1, '2023-09-01 08:00:00'),
    (2, 1, '数学', '李', 150, 2, '2023-09-01 08:00:00'),
    (3, 2, ' 语文 ', '赵', 100, 1, '2023-09-02 08:00:00'),
    (4, 2, '', NULL, NULL, NULL, '2023-09-02 08:00:00'),
    (9, 2, '作废', '', 100, 3, '2023-09-02 08:00:00');
DELETE FROM subjects WHERE id=9;
INSERT INTO exams (id, class_id, name, exam_date, created_at) VALUES (1, 1, '期中', '2023-11-01', '2023-09-01 08:00:00');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (1, 1, 2, 140), (1, 3, 3, 85),
    (1, 3, 4, NULL);
)sql");
  Database db(path);
  EXPECT_EQ(rows_text(db, "SELECT id, name, teacher, full_mark FROM subjects ORDER BY id"),
            (Lines{"1|语文|王|120.0", "2|数学|李|150.0", "3|未命名科目 4||100.0"}));
  EXPECT_EQ(rows_text(db, "SELECT student_id, subject_id, score FROM scores ORDER BY student_id, subject_id"),
            (Lines{"1|1|90.0", "1|2|140.0", "3|1|85.0", "3|3|"}));
  EXPECT_EQ(rows_text(db,
                      "SELECT class_id, subject_id, teacher, full_mark, sort_order FROM class_subjects "
                      "ORDER BY class_id, subject_id"),
            (Lines{"1|1|王|120.0|1", "1|2|李|150.0|2", "2|1|赵|100.0|1", "2|3||100.0|0"}));
  EXPECT_FALSE(db.q1("SELECT 1 FROM sqlite_master WHERE name IN ('_legacy_subjects', '_legacy_exams')"));
  // Ids up to 9 were handed out once; the next subject gets a new one.
  EXPECT_GT(db.create_subject("英语"), 9);
}

TEST(Upgrade, PerClassExamsBecomeOneBatchWithClassLinks) {
  TempDir dir;
  std::string path = dir.file("velkor.db");
  exec_file(path, std::string(kOldBase) + kPerClassTables + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x'), (2, 2, '语文', 'x');
INSERT INTO exams (id, class_id, name, exam_date, batch, note, created_at) VALUES
    (1, 1, '期中', '2023-11-01', '第一批', '一班说明', '2023-09-01 08:00:00'),
    (2, 2, '期中', '2023-11-03', NULL, '二班说明', '2023-09-02 08:00:00'),
    (3, 1, '月考', '2023-10-01', '', '', ''),
    (4, 1, '月考', '2023-10-08', '', '第二次', '2023-09-03 08:00:00'),
    (5, 7, '孤儿', '', '', '', '2023-09-03 08:00:00');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (2, 3, 2, 80), (3, 1, 1, 70),
    (4, 2, 1, 60);
)sql");
  Database db(path);
  int64_t term = *db.current_term_id();
  EXPECT_EQ(rows_text(db, "SELECT id, name, batch, note FROM exams ORDER BY id"),
            (Lines{"1|期中|第一批|一班说明", "2|月考||", "3|孤儿||"}));
  EXPECT_EQ(db.q1("SELECT COUNT(*) FROM exams WHERE term_id=?", {term})->values()[0], Value(3));
  EXPECT_EQ(rows_text(db, "SELECT exam_id, student_id, subject_id FROM scores ORDER BY exam_id, student_id"),
            (Lines{"1|1|1", "1|3|1", "2|1|1", "2|2|1"}));
  // Each class keeps its own date and note; the order is the old exam id.
  EXPECT_EQ(rows_text(db,
                      "SELECT class_id, exam_id, exam_date, note, sort_order FROM class_exams "
                      "ORDER BY class_id, exam_id"),
            (Lines{"1|1|2023-11-01|一班说明|1", "1|2|2023-10-01||3", "2|1|2023-11-03|二班说明|2"}));
  EXPECT_NE(db.get_exam_global(2)->text("created_at"), "");  // an empty stamp became the open time
  // The batch is now a term's: the same name may exist in another term.
  int64_t next = db.add_term("下学期");
  EXPECT_NO_THROW(db.create_exam("期中", "", "", next));
  EXPECT_EQ(db.list_exams(1).size(), 2u);
}

TEST(Upgrade, ExamsWithoutTermsKeepIdsAndSequence) {
  TempDir dir;
  std::string path = dir.file("velkor.db");
  exec_file(path, std::string(kOldBase) + R"sql(
CREATE TABLE subjects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, teacher TEXT DEFAULT '',
    full_mark REAL NOT NULL DEFAULT 100, sort_order INTEGER DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE exams (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, batch TEXT DEFAULT '',
    note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE class_exams (id INTEGER PRIMARY KEY AUTOINCREMENT,
    class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE,
    exam_id INTEGER NOT NULL REFERENCES exams(id) ON DELETE CASCADE, exam_date TEXT DEFAULT '', note TEXT DEFAULT '',
    sort_order INTEGER DEFAULT 0, created_at TEXT NOT NULL, UNIQUE (class_id, exam_id));
INSERT INTO subjects (id, name, created_at) VALUES (1, '语文', 'x');
INSERT INTO exams (id, name, batch, note, created_at) VALUES (1, '期中', 'b1', NULL, 't1'), (2, '期末', '', 'n2', 't2'),
    (7, '月考', '', '', 't7'), (9, '作废', '', '', 't9');
DELETE FROM exams WHERE id=9;
INSERT INTO class_exams (class_id, exam_id, exam_date, created_at) VALUES (1, 1, '2024-01-01', 'x'), (1, 7, '', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (7, 2, 1, NULL);
)sql");
  {
    Database db(path);
    int64_t term = *db.current_term_id();
    EXPECT_EQ(rows_text(db, "SELECT id, name, term_id, batch, note, created_at FROM exams ORDER BY id"),
              (Lines{"1|期中|" + std::to_string(term) + "|b1||t1", "2|期末|" + std::to_string(term) + "||n2|t2",
                     "7|月考|" + std::to_string(term) + "|||t7"}));
    EXPECT_TRUE(db.get_exam_global(1)->at("note").is_null());  // copied as it was
    EXPECT_EQ(rows_text(db, "SELECT class_id, exam_id FROM class_exams ORDER BY id"), (Lines{"1|1", "1|7"}));
    EXPECT_EQ(rows_text(db, "SELECT exam_id, student_id, score FROM scores ORDER BY id"), (Lines{"1|1|90.0", "7|2|"}));
    EXPECT_GT(db.create_exam("新考试"), 9);
    EXPECT_TRUE(db.q1("SELECT 1 FROM sqlite_master WHERE type='index' AND name='idx_exams_term'"));
    EXPECT_FALSE(db.q1("SELECT 1 FROM sqlite_master WHERE name='exams_new'"));
    EXPECT_EQ(db.get_student(1)->at("photo"), Value(""));
    // Deleting a batch still cascades after the rebuild.
    db.delete_exam(1);
    EXPECT_EQ(db.exam_score_count(1), 0);
    EXPECT_FALSE(db.class_exam(1, 1));
  }
  std::string after_first = dump_file(path);
  { Database again(path); }
  EXPECT_EQ(dump_file(path), after_first);
}

TEST(Upgrade, TermRepairAtOpen) {
  struct Case {
    const char* name;
    const char* terms;
    int64_t chosen;
    Lines marks;
  };
  const Case cases[] = {
      // Two marked: the lower id wins and both marks stay.
      {"two marked", "(3,'A',1,1,'x'),(5,'B',1,2,'x')", 3, {"3|1", "5|1"}},
      // None marked: the highest sort_order, ties to the higher id, gets the mark.
      {"none marked", "(1,'A',0,1,'x'),(2,'B',0,2,'x'),(3,'C',0,2,'x')", 3, {"1|0", "2|0", "3|1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("velkor.db");
    {
      Database db(path);
      db.ex("DELETE FROM terms");
      db.ex(std::string("INSERT INTO terms (id, name, is_current, sort_order, created_at) VALUES ") + c.terms);
      db.ex("INSERT INTO exams (name, term_id, created_at) VALUES ('无学期', NULL, 'x')");
    }
    Database db(path);
    EXPECT_EQ(db.current_term_id(), c.chosen);
    EXPECT_EQ(rows_text(db, "SELECT id, is_current FROM terms ORDER BY id"), c.marks);
    EXPECT_EQ(db.get_exam_by_name("无学期", TermScope::all())->at("term_id"), Value(c.chosen));
  }
}

TEST(Upgrade, EmptyTermsWithExamsGetTheDefaultTerm) {
  TempDir dir;
  std::string path = dir.file("velkor.db");
  {
    Database db(path);
    db.ex("INSERT INTO exams (name, term_id, created_at) VALUES ('期中', 1, 'x')");
    db.ex("INSERT INTO exams (name, term_id, created_at) VALUES ('期末', 1, 'x')");
    db.q("PRAGMA foreign_keys = OFF");
    db.ex("DELETE FROM terms");
    db.ex("UPDATE exams SET term_id=NULL");
  }
  Database db(path);
  auto terms = db.list_terms();
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].text("name"), Database::default_term_name());
  EXPECT_EQ(terms[0]["exam_count"], Value(2));
  EXPECT_GT(terms[0].id(), 1);  // the deleted term's id is not given again
}

TEST(Upgrade, UnlinkedAndEmptyLegacyRows) {
  TempDir dir;
  std::string path = dir.file("velkor.db");
  exec_file(path, std::string(kOldBase) + kPerClassTables + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 2, '美术', 'x');
DELETE FROM classes WHERE id=2;
)sql");
  Database db(path);
  EXPECT_EQ(db.all_subjects().size(), 1u);
  EXPECT_EQ(db.subject_class_count(1), 0);  // its class is gone: no link
  EXPECT_TRUE(db.all_exams(TermScope::all()).empty());
  EXPECT_FALSE(db.q1("SELECT 1 FROM sqlite_master WHERE name LIKE '\\_legacy%' ESCAPE '\\'"));
  EXPECT_EQ(db.list_terms().size(), 1u);
}

// The old program deleted without foreign keys, so a file may hold scores of
// an exam that is gone; they stay after the upgrade.  Both counts of the
// subjects page see them, as the delete that takes them along does.
TEST(Upgrade, ScoresOfAnExamThatIsGoneCountLikeTheOthers) {
  TempDir dir;
  std::string path = dir.file("velkor.db");
  exec_file(path, std::string(kOldBase) + kPerClassTables + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '期中', 'x'), (9, 1, '作废', 'x');
DELETE FROM exams WHERE id=9;
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (9, 1, 1, 80), (9, 2, 1, NULL),
    (9, 3, 1, 70);
)sql");
  Database db(path);
  ASSERT_EQ(db.all_exams(TermScope::all()).size(), 1u);
  EXPECT_EQ(db.subject_score_usage(1), 3);
  EXPECT_EQ(db.subject_score_usage(1, 1), 2);
  EXPECT_EQ(db.subject_score_usage(1, 2), 1);
  SubjectUsage usage = db.class_subject_usage(1)[1];
  EXPECT_EQ(usage.scores, 2);
  EXPECT_EQ(usage.exams, 2);
  db.delete_subject(1);
  EXPECT_EQ(db.q1("SELECT COUNT(*) FROM scores")->values()[0], Value(0));
}

// Two old exams of one class named alike, with a score of one student in
// both: they cannot merge.  The open fails, saying why, and the file keeps
// its old tables; the next open fails the same way.
TEST(Upgrade, MergeConflictLeavesTheFileAsItWas) {
  TempDir dir;
  std::string path = dir.file("velkor.db");
  exec_file(path, std::string(kOldBase) + kPerClassTables + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '月考', 'x'), (2, 1, '月考', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (2, 1, 1, 80);
)sql");
  std::string subjects_done;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      Database db(path);
      FAIL() << "the open succeeded";
    } catch (const DbError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(path), std::string::npos) << msg;
      EXPECT_NE(msg.find("exam 2"), std::string::npos) << msg;
      EXPECT_TRUE(e.is_unique_violation()) << msg;
    }
    // The subjects step before it is committed and stays; the exams are untouched.
    std::string now = dump_file(path);
    if (attempt == 0) subjects_done = now;
    EXPECT_EQ(now, subjects_done);
  }
  std::string dump = dump_file(path);
  EXPECT_NE(dump.find("CREATE TABLE exams (id INTEGER PRIMARY KEY AUTOINCREMENT,\n    class_id"), std::string::npos);
  EXPECT_NE(dump.find("== scores\n1|1|1|1|r:90.0|NULL\n2|2|1|1|r:80.0|NULL\n"), std::string::npos) << dump;
}

TEST(Upgrade, BadFullMarkFailsTheOpenWithoutChanges) {
  TempDir dir;
  std::string path = dir.file("velkor.db");
  exec_file(path, std::string(kOldBase) + kPerClassTables + R"sql(
INSERT INTO subjects (id, class_id, name, full_mark, created_at) VALUES (1, 1, '语文', '满分', 'x');
)sql");
  std::string before = dump_file(path);
  try {
    Database db(path);
    FAIL() << "the open succeeded";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("满分"), std::string::npos) << e.what();
  }
  EXPECT_EQ(dump_file(path), before);
}

}  // namespace
}  // namespace velkor
