// Opening files written under earlier layouts.  Each old file is built with
// SQL here, then opened through Database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/sqlite_file.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor {
namespace {

using testing::dump_file;
using testing::exec_file;
using testing::query_file;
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

// The same without AUTOINCREMENT, as a file made by hand or by another tool
// may have them: ids of 0 and below can be found there.
const char* const kPerClassTablesWithoutSequence = R"sql(
CREATE TABLE subjects (id INTEGER PRIMARY KEY, class_id INTEGER NOT NULL, name TEXT NOT NULL, teacher TEXT DEFAULT '',
    full_mark REAL DEFAULT 100, sort_order INTEGER DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE exams (id INTEGER PRIMARY KEY, class_id INTEGER NOT NULL, name TEXT NOT NULL, exam_date TEXT DEFAULT '',
    batch TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
)sql";

// Subjects merged by an earlier build, with their backup not yet linked,
// and exams still per class: where that build stopped when the exams failed.
const char* const kHalfUpgradedTables = R"sql(
CREATE TABLE subjects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, teacher TEXT DEFAULT '',
    full_mark REAL NOT NULL DEFAULT 100, sort_order INTEGER DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE _legacy_subjects (old_id INTEGER PRIMARY KEY, class_id INTEGER, name TEXT, teacher TEXT,
    full_mark REAL, sort_order INTEGER, created_at TEXT);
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

// Two old exams (or subjects) of one class named alike, with a score of one
// student in both in the same subject (or exam): they cannot merge.  The
// open fails, saying in Chinese which class, batch or subject and student
// clash, and the file stays as it was, the subjects that were merged before
// included, so the program that wrote it still opens it; the next open fails
// the same way.
TEST(Upgrade, MergeConflictLeavesTheFileAsItWas) {
  struct Case {
    std::string sql;
    std::string technical;
    std::string advice;
    std::string tables = kPerClassTables;  // after kOldBase, before sql
  };
  std::vector<Case> cases = {
      {R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x'), (2, 2, '语文', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '月考', 'x'), (2, 1, '月考', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (2, 1, 1, 80);
)sql",
       "moving the scores of exam 2 to the merged exam 1",
       "数据文件无法升级：班级“一班”的学生“张三”在两个同名考试“月考”中都有“语文”的成绩，两个考试合并后成绩会重复。"
       "数据文件保持原样，未作任何改动。请先用原来版本的程序删去其中一个成绩（或给其中一个考试改名），然后重新启动。"},
      {R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x'), (2, 2, '数学', 'x'),
    (3, 2, ' 语文', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 2, '期中', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 3, 1, 90), (1, 3, 3, 80), (1, 3, 2, 70);
)sql",
       "moving the scores of subject 3 to the merged subject 1",
       "数据文件无法升级：班级“二班”的学生“王五”在考试“期中”中有两门同名科目“语文”的成绩，两门科目合并后成绩会重复。"
       "数据文件保持原样，未作任何改动。请先用原来版本的程序删去其中一个成绩（或给其中一个科目改名），然后重新启动。"},
  };
  // A name of 1,200 characters shows its first 39 and "…": the advice stays
  // a few lines long, its start in view.
  std::string long_name;
  for (int i = 0; i < 1200; ++i) long_name += "长";
  cases.push_back({"INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 2, '" + long_name +
                       "', 'x'), (2, 2, '" + long_name + " ', 'x');\n"
                       "INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 2, '期中', 'x');\n"
                       "INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 3, 1, 90), "
                       "(1, 3, 2, 80);",
                   "moving the scores of subject 2 to the merged subject 1",
                   "数据文件无法升级：班级“二班”的学生“王五”在考试“期中”中有两门同名科目“" +
                       text::first_chars(long_name, 39) +
                       "…”的成绩，两门科目合并后成绩会重复。数据文件保持原样，未作任何改动。"
                       "请先用原来版本的程序删去其中一个成绩（或给其中一个科目改名），然后重新启动。"});
  // A subject without a name that an earlier build merged, before it
  // stopped at the exams: its old row, which the backup keeps, tells it.
  cases.push_back({R"sql(
INSERT INTO subjects (id, name, created_at) VALUES (1, '未命名科目 5', 'x');
INSERT INTO _legacy_subjects VALUES (5, 1, ' ', '王', 120, 1, 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '月考', 'x'), (2, 1, ' 月考', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (2, 1, 1, 80);
)sql",
                   "moving the scores of exam 2 to the merged exam 1",
                   "数据文件无法升级：班级“一班”的学生“张三”在两个同名考试“月考”中都有名称为空的科目（任课教师“王”，满分："
                   "120）的成绩，两个考试合并后成绩会重复。数据文件保持原样，未作任何改动。"
                   "请先用原来版本的程序删去其中一个成绩（或给其中一个考试改名），然后重新启动。",
                   kHalfUpgradedTables});
  // The exam or subject beside the clash as the older program showed it:
  // without the blanks around its name, or, without a name, by what else
  // its row shows (an exam's date, label and note; a subject's teacher and
  // full mark).  Each clash below leaves that row's values open (an exam's
  // from its name to its note, a subject's from its name to its full mark),
  // and the words that show it.
  struct OpenClash {
    const char* sql_before;
    const char* sql_after;
    const char* technical;
    const char* said_before;
    const char* said_after;
  };
  const OpenClash two_subjects = {
      R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 2, '语文', 'x'), (2, 2, '语文 ', 'x');
INSERT INTO exams (id, class_id, name, exam_date, batch, note, created_at) VALUES (1, 2, )sql",
      R"sql(, 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 3, 1, 90), (1, 3, 2, 80);
)sql",
      "moving the scores of subject 2 to the merged subject 1", "数据文件无法升级：班级“二班”的学生“王五”在",
      "中有两门同名科目“语文”的成绩，两门科目合并后成绩会重复。数据文件保持原样，未作任何改动。"
      "请先用原来版本的程序删去其中一个成绩（或给其中一个科目改名），然后重新启动。"};
  const OpenClash two_exams = {
      R"sql(
INSERT INTO subjects (id, class_id, name, teacher, full_mark, created_at) VALUES (8, 1, )sql",
      R"sql(, 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '月考', 'x'), (2, 1, ' 月考', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 8, 90), (2, 1, 8, 80);
)sql",
      "moving the scores of exam 2 to the merged exam 1",
      "数据文件无法升级：班级“一班”的学生“张三”在两个同名考试“月考”中都有",
      "的成绩，两个考试合并后成绩会重复。数据文件保持原样，未作任何改动。"
      "请先用原来版本的程序删去其中一个成绩（或给其中一个考试改名），然后重新启动。"};
  const struct {
    const OpenClash& clash;
    const char* values;
    const char* shown;
  } besides[] = {
      {two_subjects, "'', '2023-11-01', NULL, NULL", "名称为空的考试（日期：2023-11-01）"},
      {two_subjects, "'  ', '', '第一批', '补考'", "名称为空的考试（批次“第一批”，备注“补考”）"},
      {two_subjects, "' ', NULL, '', NULL", "名称为空的考试"},
      {two_subjects, "' 期中 ', '2023-11-01', '', ''", "考试“期中”"},
      {two_exams, "'', '王', 120", "名称为空的科目（任课教师“王”，满分：120）"},
      {two_exams, "' ', NULL, NULL", "名称为空的科目（满分：100）"},
      {two_exams, "'未命名科目 8', '王', 120", "“未命名科目 8”"},  // its own name, though it reads like a merge key
  };
  for (const auto& b : besides)
    cases.push_back({std::string(b.clash.sql_before) + b.values + b.clash.sql_after, b.clash.technical,
                     std::string(b.clash.said_before) + b.shown + b.clash.said_after});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TempDir dir;
    std::string path = dir.file("velkor.db");
    exec_file(path, std::string(kOldBase) + c.tables + c.sql);
    std::string before = dump_file(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        Database db(path);
        ADD_FAILURE() << "the open succeeded";
      } catch (const UpgradeConflict& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find(path), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.technical), std::string::npos) << msg;
        EXPECT_TRUE(e.is_unique_violation()) << msg;
        EXPECT_EQ(e.advice(), c.advice);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not an UpgradeConflict: " << e.what();
      }
      EXPECT_EQ(dump_file(path), before);
    }
  }
}

// Upgrading a file with many scores may take a while: the open says when it
// begins, and then keeps saying it, so that the window can show it.  A file
// with few scores, or one that needs no upgrade, is opened without a word.
TEST(Upgrade, ALongUpgradeIsAnnounced) {
  struct Case {
    const char* name;
    std::string sql;
    bool announced;
  };
  const std::string subjects = "INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x');";
  const Case cases[] = {
      {"older layout, 100000 scores", std::string(kPerClassTables) + subjects +
           "INSERT INTO scores (id, exam_id, student_id, subject_id, score) VALUES (100000, 1, 1, 1, 90);", true},
      {"older layout, few scores", std::string(kPerClassTables) + subjects +
           "INSERT INTO scores (id, exam_id, student_id, subject_id, score) VALUES (99999, 1, 1, 1, 90);", false},
      {"current layout, 100000 scores", std::string(SCHEMA) +
           "INSERT INTO scores (id, exam_id, student_id, subject_id, score) VALUES (100000, 1, 1, 1, 90);", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("velkor.db");
    exec_file(path, std::string(kOldBase) + c.sql);
    int calls = 0;
    Database db(path, [&calls] { ++calls; });
    EXPECT_EQ(calls > 0, c.announced);
  }
}

// Where every score of the file belongs: batch, subject and student by name,
// "-" for a batch or subject that is gone.  The same text before and after an
// upgrade means that no score changed hands.
std::string placed_scores(const std::string& path) {
  return query_file(path,
                    "SELECT COALESCE(e.name, '-'), COALESCE(s.name, '-'), st.name, sc.score FROM scores sc "
                    "LEFT JOIN exams e ON e.id=sc.exam_id LEFT JOIN subjects s ON s.id=sc.subject_id "
                    "JOIN students st ON st.id=sc.student_id ORDER BY 1, 2, 3, 4");
}

// Exams and subjects as an earlier upgrade left them: merged into global
// tables (exams still without terms) whose ids began again at 1, and the
// backups it had not yet turned into class links.
const char* const kMergedTables = R"sql(
CREATE TABLE subjects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, teacher TEXT DEFAULT '',
    full_mark REAL NOT NULL DEFAULT 100, sort_order INTEGER DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE _legacy_subjects (old_id INTEGER PRIMARY KEY, class_id INTEGER, name TEXT, teacher TEXT,
    full_mark REAL, sort_order INTEGER, created_at TEXT);
CREATE TABLE exams (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, batch TEXT DEFAULT '',
    note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE _legacy_exams (old_id INTEGER PRIMARY KEY, class_id INTEGER, name TEXT, exam_date TEXT, batch TEXT,
    note TEXT, created_at TEXT);
INSERT INTO subjects (id, name, created_at) VALUES (1, '语文', 'x'), (2, '数学', 'x');
INSERT INTO _legacy_subjects VALUES (1, 1, '语文', '', 100, 1, 'x'), (2, 1, '数学', '', 100, 2, 'x'),
    (4, 2, '语文', '', 100, 1, 'x');
INSERT INTO exams (id, name, created_at) VALUES (1, '期中', 'x'), (2, '期末', 'x');
INSERT INTO _legacy_exams VALUES (1, 1, '期中', '', '', '', 'x'), (2, 1, '期末', '', '', '', 'x'),
    (5, 2, '期中', '', '', '', 'x');
)sql";

// An older program deleted subjects and exams with foreign keys off, so their
// scores stayed under ids that no row holds.  Merging renumbers the rows that
// are left; a merged row must never take such an id, nor a row made later,
// in whatever layout the file is.  Nor may any score change batch or subject
// as the rows are renumbered (old ids of 0 and below included).
TEST(Upgrade, ScoresOfDeletedExamsAndSubjectsStayApart) {
  struct Case {
    const char* name;
    std::string sql;  // after kOldBase
  };
  const std::string per_class = kPerClassTables;
  const Case cases[] = {
      {"exam gone between", per_class + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '期中', 'x'), (2, 1, '月考', 'x'), (3, 1, '期末', 'x');
DELETE FROM exams WHERE id=2;
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (2, 2, 1, 82), (3, 1, 1, 88);
)sql"},
      {"exam gone between, same student in the batch that takes its id", per_class + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '期中', 'x'), (2, 1, '月考', 'x'), (3, 1, '期末', 'x');
DELETE FROM exams WHERE id=2;
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 2, 1, 90), (2, 2, 1, 82), (3, 2, 1, 75),
    (2, 1, 1, NULL);
)sql"},
      {"exam gone below merged ones", per_class + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x'), (2, 2, '语文', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '作废', 'x'), (2, 1, '期中', 'x'), (3, 2, '期中', 'x'),
    (4, 1, '期末', 'x');
DELETE FROM exams WHERE id=1;
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 60), (1, 3, 2, 61), (2, 1, 1, 90),
    (3, 3, 2, 70), (4, 1, 1, 80);
)sql"},
      {"exam gone above merged ones", per_class + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '期中', 'x'), (2, 2, '期中', 'x'), (3, 1, '作废', 'x');
DELETE FROM exams WHERE id=3;
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (2, 3, 1, 70), (3, 1, 1, 50);
)sql"},
      {"subject gone between", per_class + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x'), (2, 1, '英语', 'x'), (3, 1, '数学', 'x');
DELETE FROM subjects WHERE id=2;
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '期中', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (1, 1, 2, 82), (1, 2, 3, 77);
)sql"},
      {"subject gone between, same student in the subject that takes its id", per_class + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x'), (2, 1, '英语', 'x'), (3, 1, '数学', 'x');
DELETE FROM subjects WHERE id=2;
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '期中', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 2, 1, 90), (1, 2, 2, 82), (1, 2, 3, 77);
)sql"},
      {"subject gone below merged ones", per_class + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '美术', 'x'), (2, 1, '语文', 'x'), (3, 2, '语文', 'x');
DELETE FROM subjects WHERE id=1;
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '期中', 'x'), (2, 2, '期中', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 95), (1, 1, 2, 90), (2, 3, 3, 70);
)sql"},
      {"subject gone above merged ones", per_class + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x'), (2, 2, '语文', 'x'), (3, 1, '美术', 'x');
DELETE FROM subjects WHERE id=3;
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '期中', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (1, 1, 3, 95), (1, 3, 2, 70);
)sql"},
      {"both gone, on one record", per_class + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x'), (2, 1, '英语', 'x'), (3, 1, '数学', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '期中', 'x'), (2, 1, '月考', 'x'), (3, 1, '期末', 'x');
DELETE FROM subjects WHERE id=2;
DELETE FROM exams WHERE id=2;
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (2, 2, 2, 82), (3, 2, 3, 75), (2, 2, 3, 66),
    (3, 2, 2, 55);
)sql"},
      {"exams merged by an older upgrade, a deleted batch's scores above them", std::string(kMergedTables) + R"sql(
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (3, 1, 1, 61), (3, 2, 1, 62);
)sql"},
      {"subjects merged by an older upgrade, a deleted subject's scores above them", std::string(kMergedTables) +
                                                                                        R"sql(
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (1, 1, 3, 61), (1, 2, 3, 62);
)sql"},
      {"current layout, scores of a deleted batch and subject above every id", std::string(SCHEMA) + R"sql(
INSERT INTO terms (id, name, is_current, sort_order, created_at) VALUES (1, '学期', 1, 1, 'x');
INSERT INTO subjects (id, name, created_at) VALUES (1, '语文', 'x');
INSERT INTO exams (id, name, term_id, created_at) VALUES (1, '期中', 1, 'x'), (2, '期末', 1, 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (3, 1, 1, 61), (3, 2, 1, 62),
    (1, 2, 2, 70);
)sql"},
      {"old ids of 0 and below", std::string(kPerClassTablesWithoutSequence) + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (-1, 1, '语文', 'x'), (0, 1, '数学', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (0, 1, '期中', 'x'), (1, 1, '期末', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (0, 1, -1, 90), (1, 2, -1, 80), (1, 2, 0, 85),
    (0, 2, 0, 75);
)sql"},
      {"batches that trade ids, one score of a student under both", std::string(kPerClassTablesWithoutSequence) + R"sql(
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (-5, 1, '期中', 'x'), (1, 1, '期末', 'x'), (2, 2, '期中', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (-5, 1, 1, 90), (1, 1, 1, 80), (2, 3, 1, 70);
)sql"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("velkor.db");
    exec_file(path, std::string(kOldBase) + c.sql);
    std::string before = placed_scores(path);
    EXPECT_NO_THROW({
      Database db(path);
      // Rows made after the upgrade take none of the ids either.
      db.create_exam("新考试");
      db.create_subject("新科目");
    });
    EXPECT_EQ(placed_scores(path), before);
    EXPECT_EQ(query_file(path, "SELECT exam_id, subject_id, n FROM score_tally ORDER BY 1, 2"),
              query_file(path,
                         "SELECT exam_id, subject_id, COUNT(*) FROM scores WHERE score IS NOT NULL "
                         "GROUP BY 1, 2 ORDER BY 1, 2"));
  }
}

// A generated older file: four classes, each with its own subjects and
// batches, their ids interleaved class by class as classes added them (and
// starting below 1 where the table allows it), a batch and a subject
// deleted with their scores left behind.  Every score stays where it was,
// row by row.
TEST(Upgrade, AGeneratedOlderFileKeepsEveryScoreWhereItWas) {
  const int classes = 4, students = 5, subjects = 3, exams = 6;
  const char* const names[] = {"语文", "数学", "英语"};
  for (int first_id : {1, -7}) {
    SCOPED_TRACE(first_id);
    std::string sql = std::string(kOldBase) + (first_id > 0 ? kPerClassTables : kPerClassTablesWithoutSequence);
    auto id = [first_id](int n) { return std::to_string(first_id + n); };
    for (int c = 3; c <= classes; ++c)
      sql += "INSERT INTO classes (id, name, created_at) VALUES (" + std::to_string(c) + ", '" + std::to_string(c) +
             "班', 'x');\n";
    for (int st = 4; st <= classes * students; ++st)
      sql += "INSERT INTO students (id, class_id, name, created_at) VALUES (" + std::to_string(st) + ", " +
             std::to_string((st - 1) % classes + 1) + ", '学生" + std::to_string(st) + "', 'x');\n";
    for (int c = 0; c < classes; ++c)
      for (int j = 0; j < subjects; ++j)
        sql += "INSERT INTO subjects (id, class_id, name, created_at) VALUES (" + id(c * subjects + j) + ", " +
               std::to_string(c + 1) + ", '" + names[j] + "', 'x');\n";
    for (int k = 0; k < exams; ++k)
      for (int c = 0; c < classes; ++c)
        sql += "INSERT INTO exams (id, class_id, name, created_at) VALUES (" + id(k * classes + c) + ", " +
               std::to_string(c + 1) + ", '第" + std::to_string(k + 1) + "次', 'x');\n";
    for (int k = 0; k < exams; ++k)
      for (int st = 1; st <= classes * students; ++st) {
        int c = (st - 1) % classes;
        if (st <= 3) c = st == 3 ? 1 : 0;  // the base's students: 张三 and 李四 in class 1, 王五 in class 2
        for (int j = 0; j < subjects; ++j)
          sql += "INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (" + id(k * classes + c) + ", " +
                 std::to_string(st) + ", " + id(c * subjects + j) + ", " + std::to_string((st * 7 + j * 13 + k) % 101) +
                 ");\n";
      }
    sql += "DELETE FROM exams WHERE id=" + id(classes + 1) + "; DELETE FROM subjects WHERE id=" + id(subjects + 1) +
           ";\n";
    TempDir dir;
    std::string path = dir.file("velkor.db");
    exec_file(path, sql);
    std::string before = placed_scores(path);
    EXPECT_NO_THROW(Database db(path));
    EXPECT_EQ(placed_scores(path), before);
    EXPECT_EQ(query_file(path, "SELECT COUNT(*) FROM scores"),
              std::to_string(classes * students * subjects * exams) + "\n");
  }
}

// Merges, and scores under a deleted exam and a deleted subject whose ids
// merged rows take, some of them of a student who also has a score there.
const char* const kMergesOverDeletedIds = R"sql(
INSERT INTO subjects (id, class_id, name, teacher, full_mark, created_at) VALUES (1, 1, '语文', '王', 120, 'x'),
    (2, 1, '英语', '', 100, 'x'), (3, 1, '数学', '李', 150, 'x'), (4, 2, '语文', '赵', 100, 'x');
INSERT INTO exams (id, class_id, name, exam_date, created_at) VALUES (1, 1, '期中', '2023-11-01', 'x'),
    (2, 1, '月考', '2023-10-01', 'x'), (3, 1, '期末', '2024-01-10', 'x'), (4, 2, '期中', '2023-11-03', 'x');
DELETE FROM subjects WHERE id=2;
DELETE FROM exams WHERE id=2;
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (1, 2, 3, 140), (2, 2, 1, 82),
    (2, 2, 2, 70), (3, 2, 1, 75), (3, 2, 3, 130), (3, 1, 2, 66), (4, 3, 4, 85), (4, 3, 2, NULL);
)sql";

std::vector<std::string> g_steps;
std::string g_stop_at;

// A file's content with the open's own time stamps left out.
std::string without_stamps(const std::string& path) {
  exec_file(path, "UPDATE terms SET created_at=''");
  return dump_file(path);
}

// The program may end anywhere in an upgrade (a power cut, a kill): at each
// step the file is still the old one, and the next open upgrades it in full.
TEST(Upgrade, AnUpgradeCutShortAtAnyStepLeavesTheOldFile) {
  namespace fs = std::filesystem;
  TempDir dir;
  std::string old_file = dir.file("old.db");
  exec_file(old_file, std::string(kOldBase) + kPerClassTables + kMergesOverDeletedIds);
  std::string before = dump_file(old_file);
  std::string placed = placed_scores(old_file);

  std::string whole = dir.file("whole.db");
  fs::copy_file(old_file, whole);
  g_steps.clear();
  DatabaseHooks::open_step = [](std::string_view step) { g_steps.emplace_back(step); };
  EXPECT_NO_THROW({ Database db(whole); });
  DatabaseHooks::open_step = nullptr;
  ASSERT_FALSE(g_steps.empty());
  EXPECT_EQ(placed_scores(whole), placed);
  std::string upgraded = without_stamps(whole);

  for (size_t i = 0; i < g_steps.size(); ++i) {
    SCOPED_TRACE(g_steps[i]);
    std::string path = dir.file("cut" + std::to_string(i) + ".db");
    fs::copy_file(old_file, path);
    g_stop_at = g_steps[i];
    EXPECT_EXIT(
        {
          DatabaseHooks::open_step = [](std::string_view step) {
            if (step == g_stop_at) std::_Exit(0);
          };
          Database db(path);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(dump_file(path), before);
    EXPECT_NO_THROW({ Database db(path); });
    EXPECT_EQ(placed_scores(path), placed);
    EXPECT_EQ(without_stamps(path), upgraded);
  }
}

// An earlier build committed the subjects' merge on its own and then stopped
// at the exams, on a deleted exam's id, at every start.  Such a file opens.
TEST(Upgrade, AFileLeftHalfUpgradedOpens) {
  TempDir dir;
  std::string path = dir.file("velkor.db");
  exec_file(path, std::string(kOldBase) + kHalfUpgradedTables + R"sql(
INSERT INTO subjects (id, name, teacher, full_mark, created_at) VALUES (1, '语文', '王', 120, 'x');
INSERT INTO _legacy_subjects VALUES (1, 1, '语文', '王', 120, 1, 'x'), (2, 2, '语文', '赵', 100, 1, 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '期中', 'x'), (2, 1, '月考', 'x'), (3, 1, '期末', 'x');
DELETE FROM exams WHERE id=2;
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 2, 1, 90), (2, 2, 1, 82), (3, 2, 1, 75);
)sql");
  std::string placed = placed_scores(path);
  {
    Database db(path);
    EXPECT_EQ(rows_text(db, "SELECT class_id, subject_id, teacher FROM class_subjects ORDER BY class_id"),
              (Lines{"1|1|王", "2|1|赵"}));
    EXPECT_EQ(rows_text(db, "SELECT class_id, exam_id FROM class_exams ORDER BY exam_id"), (Lines{"1|1", "1|2"}));
  }
  EXPECT_EQ(placed_scores(path), placed);
}

// A full mark that is no number stops the open wherever it is met: in the
// merge (the first row of a name) or only when the links are made (a later
// row of it).  Either way the file stays as it was.
TEST(Upgrade, BadFullMarkFailsTheOpenWithoutChanges) {
  const char* const cases[] = {
      "INSERT INTO subjects (id, class_id, name, full_mark, created_at) VALUES (1, 1, '语文', '满分', 'x');",
      "INSERT INTO subjects (id, class_id, name, full_mark, created_at) VALUES (1, 1, '语文', 120, 'x'), "
      "(2, 2, '语文', '满分', 'x');",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    TempDir dir;
    std::string path = dir.file("velkor.db");
    exec_file(path, std::string(kOldBase) + kPerClassTables + sql);
    std::string before = dump_file(path);
    try {
      Database db(path);
      FAIL() << "the open succeeded";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("满分"), std::string::npos) << e.what();
    }
    EXPECT_EQ(dump_file(path), before);
  }
}

}  // namespace
}  // namespace velkor
