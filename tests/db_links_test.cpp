// Subjects and exam batches with their class links, and the score records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/db_fixture.hpp"
#include "tests/support/sqlite_file.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/typed_dates.hpp"
#include "velkor/core/db.hpp"

namespace velkor {
namespace {

using testing::DbTest;
using testing::names_of;

// Reads the first column of the first row, so the statement must yield a row. An aggregate such as
// COUNT(*) without GROUP BY gives exactly one, even on an empty table.
int64_t count(Database& db, const std::string& sql, const std::vector<Value>& params = {}) {
  return db.q1(sql, params)->values()[0].as_int();
}

// ---- subjects -------------------------------------------------------------------

TEST_F(DbTest, CreateSubjectIsGetOrCreateByTrimmedName) {
  int64_t math = db().create_subject("数学", "李", 150);
  int64_t chinese = db().create_subject("语文");
  // A new subject takes the next place in the library: 数学 was created first and gets 1, 语文 gets 2.
  // Leaving out the mark gives 100.
  EXPECT_EQ(db().get_subject(math)->at("sort_order"), Value(1));
  EXPECT_EQ(db().get_subject(chinese)->at("sort_order"), Value(2));
  EXPECT_EQ(db().get_subject(chinese)->at("full_mark"), Value(100.0));
  // The trim covers the ideographic space U+3000 as well as the plain one, so this finds the
  // existing 数学. Its teacher and mark arguments are dropped: the row read below still holds 李 and
  // 150.
  EXPECT_EQ(db().create_subject(" 数学\u3000", "王", 120), math);
  // The full mark of an existing subject is not used, so it need not be a number.
  EXPECT_EQ(db().create_subject("数学", "", "abc"), math);
  EXPECT_EQ(db().create_subject("数学", "", Value()), math);
  Row m = *db().get_subject(math);
  EXPECT_EQ(m["teacher"], Value("李"));
  EXPECT_EQ(m["full_mark"], Value(150.0));
  EXPECT_EQ(db().get_subject_by_name("  数学 ")->id(), math);
  // 数 is U+6570 and 语 is U+8BED, hence 数学 first.
  EXPECT_EQ(names_of(db().all_subjects()), (std::vector<std::string>{"数学", "语文"}));  // code-point order
}

TEST_F(DbTest, FullMarksMustBeNumbers) {
  int64_t cls = db().create_class("一班");
  // Text that reads as a number is accepted and stored as one: "120" comes back as 120.0.
  EXPECT_EQ(db().get_subject(db().create_subject("英语", "", "120"))->at("full_mark"), Value(120.0));
  EXPECT_THROW(db().create_subject("物理", "", "满分"), InvalidArgument);
  EXPECT_THROW(db().create_subject("化学", "", Value()), InvalidArgument);
  // add_subject would create both a library subject and a link. The refusal must leave neither
  // half behind, which is why the library still has one subject, 英语, on the next line.
  EXPECT_THROW(db().add_subject(cls, "生物", "", "abc"), InvalidArgument);
  EXPECT_EQ(db().all_subjects().size(), 1u);
  int64_t en = db().get_subject_by_name("英语")->id();
  EXPECT_THROW(db().update_subject(en, "英语", "", "x"), InvalidArgument);
  EXPECT_THROW(db().enable_subject(cls, en, "", "x"), InvalidArgument);
  // The refused mark came with a valid class and a valid subject, so a link here would mean that
  // enable_subject wrote before it checked.
  EXPECT_FALSE(db().class_subject(cls, en));
}

TEST_F(DbTest, AddSubjectGivesTheLinkItsOwnArguments) {
  int64_t cls = db().create_class("一班");
  int64_t math = db().create_subject("数学", "李", 150);
  // The library already has 数学, so its id comes back and just the link is new. With no teacher or
  // mark given, the link gets add_subject's own defaults, "" and 100, and not the library's 李 and
  // 150. enable_subject differs here: without a mark it copies the library's.
  EXPECT_EQ(db().add_subject(cls, "数学"), math);
  Row link = *db().class_subject(cls, math);
  EXPECT_EQ(link["full_mark"], Value(100.0));
  EXPECT_EQ(link["teacher"], Value(""));
  EXPECT_EQ(db().get_subject(math)->at("full_mark"), Value(150.0));
}

TEST_F(DbTest, EnableSubjectUpdatesOrInserts) {
  int64_t cls = db().create_class("一班");
  int64_t a = db().create_subject("语文");
  int64_t b = db().create_subject("数学", "", 150);
  int64_t link_a = db().enable_subject(cls, a);
  int64_t link_b = db().enable_subject(cls, b);
  // Without an order the link goes to the end of the class's list: 1 for the first subject
  // enabled, 2 for the second.
  EXPECT_EQ(db().class_subject(cls, a)->at("sort_order"), Value(1));
  EXPECT_EQ(db().class_subject(cls, b)->at("sort_order"), Value(2));
  EXPECT_EQ(db().class_subject(cls, b)->at("full_mark"), Value(150.0));  // a copy of the library's

  db().enable_subject(cls, a, "王", 120, 3);
  // The defaults do not all mean the same on an existing link: the missing teacher overwrites 王
  // with an empty text, while the missing mark and order leave 120 and 3 as the call before set
  // them. The link id stays the same, so the row is updated and not replaced.
  EXPECT_EQ(db().enable_subject(cls, a), link_a);  // teacher cleared, mark and order kept
  Row link = *db().class_subject(cls, a);
  EXPECT_EQ(link["teacher"], Value(""));
  EXPECT_EQ(link["full_mark"], Value(120.0));
  EXPECT_EQ(link["sort_order"], Value(3));
  // A later library change leaves the link alone.
  db().update_subject(b, "数学", "", 200);
  EXPECT_EQ(db().class_subject(cls, b)->at("full_mark"), Value(150.0));
  EXPECT_NE(link_a, link_b);
  // No class has the id 999, and the failed insert surfaces as DbError, not as InvalidArgument.
  EXPECT_THROW(db().enable_subject(999, a), DbError);
}

TEST_F(DbTest, SubjectAsAClassSeesIt) {
  int64_t cls = db().create_class("一班");
  int64_t other = db().create_class("二班");
  int64_t s = db().create_subject("语文", "库老师", 100);
  // The link has an empty teacher but a mark of its own, so the two fields of the merged view come
  // from different places: 库老师 from the library and 120 from the link.
  db().enable_subject(cls, s, "", 120);
  Row seen = *db().get_subject(s, cls);
  // Passing a class changes values but not the columns, so callers can treat both forms of the row
  // alike.
  EXPECT_EQ(seen.columns(), db().get_subject(s)->columns());
  EXPECT_EQ(seen["teacher"], Value("库老师"));
  EXPECT_EQ(seen["full_mark"], Value(120.0));
  db().update_class_subject(cls, s, " 班老师 ", 110);
  EXPECT_EQ(db().get_subject(s, cls)->at("teacher"), Value("班老师"));
  // 二班 has no link to the subject and so sees the library's mark, untouched by the 110 just given
  // to 一班.
  EXPECT_EQ(db().get_subject(s, other)->at("full_mark"), Value(100.0));
  // A class cannot make up for a missing subject: the result is empty, not a row of defaults.
  EXPECT_FALSE(db().get_subject(999, cls));
  db().update_class_subject(other, s, "x", 90);  // no link: nothing happens
  EXPECT_FALSE(db().class_subject(other, s));
}

TEST_F(DbTest, ListSubjectsInLinkOrder) {
  int64_t cls = db().create_class("一班");
  int64_t a = db().create_subject("语文", "甲", 100);
  int64_t b = db().create_subject("数学", "乙", 150);
  // The link orders run against the library's: 语文 is 1 in the library and 2 in the class, 数学 the
  // reverse. A list sorted by the library's order would therefore come out the wrong way round.
  // The null mark asks for the library's.
  db().enable_subject(cls, a, "", Value(), 2);
  int64_t link_b = db().enable_subject(cls, b, "丙", Value(), 1);
  auto rows = db().list_subjects(cls);
  // Must be an ASSERT, since the lines below index into rows and would read past its end if the
  // list were shorter.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].columns(),
            (std::vector<std::string>{"id", "name", "teacher", "full_mark", "sort_order", "created_at", "link_id",
                                      "class_teacher", "class_full_mark", "global_teacher", "global_full_mark"}));
  EXPECT_EQ(rows[0]["id"], Value(b));
  EXPECT_EQ(rows[0]["sort_order"], Value(2));  // the library's order
  EXPECT_EQ(rows[0]["link_id"], Value(link_b));
  EXPECT_EQ(rows[0]["teacher"], Value("丙"));
  EXPECT_EQ(rows[1]["teacher"], Value("甲"));  // an empty link teacher falls back
  EXPECT_EQ(rows[1]["class_teacher"], Value(""));
  EXPECT_EQ(rows[1]["global_full_mark"], Value(100.0));
  EXPECT_TRUE(db().available_subjects(cls).empty());
  // The new class has no links, so the whole library is on offer, in name order and not in order
  // of creation.
  EXPECT_EQ(names_of(db().available_subjects(db().create_class("二班"))), (std::vector<std::string>{"数学", "语文"}));
  EXPECT_EQ(db().subject_class_count(a), 1);
  EXPECT_EQ(names_of(db().subject_classes(a)), (std::vector<std::string>{"一班"}));
}

// A score belongs to a class through its student, and a batch or a subject through a link.
// Disabling a subject for a class removes records where both hold: the student is in the class and
// the class has enabled the batch. The data below has one record outside each condition.
TEST_F(DbTest, DisableSubjectRemovesTheClassRecordsInItsBatches) {
  int64_t one = db().create_class("一班");
  int64_t two = db().create_class("二班");
  int64_t a = db().add_student(one, "甲");
  int64_t b = db().add_student(one, "乙");
  int64_t c = db().add_student(two, "丙");
  int64_t sub = db().add_subject(one, "语文");
  db().enable_subject(two, sub);
  int64_t ex = db().add_exam(one, "期中");
  db().enable_exam(two, ex);
  int64_t not_enabled = db().create_exam("未启用");
  db().set_score(ex, a, sub, 90);
  db().set_absent(ex, b, sub);
  db().set_score(ex, c, sub, 70);
  // Scores can be set in a batch that the student's class has not enabled. This one is the record
  // that must outlive disable_subject.
  db().set_score(not_enabled, a, sub, 60);
  // Usage counts real scores in any batch: 90, 70 and 60 make 3, and the absence is left out. For
  // 一班 alone it is the 90 and the 60, so 2. The 60 is counted here but not by
  // subject_disable_count below.
  EXPECT_EQ(db().subject_score_usage(sub), 3);
  EXPECT_EQ(db().subject_score_usage(sub, one), 2);
  EXPECT_EQ(db().subject_disable_count(one, sub), 1);  // the 90; the absence goes unnamed, the 60 stays

  db().disable_subject(one, sub);
  EXPECT_FALSE(db().class_subject(one, sub));
  EXPECT_TRUE(db().absent_students(ex, sub).empty());
  // 丙 is in the other class, so the 70 stays although it is in the same batch and subject.
  EXPECT_EQ(db().subject_scores(ex, sub).items(), (std::vector<ScoreMap::value_type>{{c, 70.0}}));
  EXPECT_EQ(db().subject_scores(not_enabled, sub).size(), 1u);  // a batch the class has not enabled

  int64_t three = db().create_class("三班");
  db().enable_subject(three, sub);
  EXPECT_EQ(db().subject_disable_count(three, sub), 0);
  db().disable_subject(three, sub);  // no batches: only the link goes
  EXPECT_FALSE(db().class_subject(three, sub));
  // Unlike disabling, deleting takes everything with it: the 70 of 二班, the 60 in the batch not
  // enabled, and the link that 二班 still had.
  db().delete_subject(sub);
  EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM scores"), 0);
  EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM class_subjects"), 0);
}

TEST_F(DbTest, CommonExamNamesNeedScoresFromEnoughClasses) {
  int64_t one = db().create_class("一班");
  int64_t two = db().create_class("二班");
  int64_t a = db().add_student(one, "甲");
  int64_t b = db().add_student(two, "乙");
  int64_t sub = db().add_subject(one, "语文");
  db().enable_subject(two, sub);
  int64_t mid = db().add_exam(one, "期中");
  db().enable_exam(two, mid);
  int64_t fin = db().add_exam(one, "期末");
  db().enable_exam(two, fin);
  db().set_score(mid, a, sub, 80);
  // Zero is a score like any other, so 二班 counts for 期中.
  db().set_score(mid, b, sub, 0);
  db().set_score(fin, a, sub, 80);
  db().set_absent(fin, b, sub);  // an absence does not make a class count
  // The default minimum is two classes. 期中 has scores from both; 期末 has a score from 一班 and a mere
  // absence from 二班, so it counts one class and appears once the minimum is lowered to 1.
  EXPECT_EQ(db().common_exam_names(sub), (std::vector<std::string>{"期中"}));
  EXPECT_EQ(db().common_exam_names(sub, 1), (std::vector<std::string>{"期中", "期末"}));

  // Batches of one name in two terms form one group over all terms.
  int64_t t2 = db().add_term("第二学期");
  int64_t month_1 = db().create_exam("月考");
  int64_t month_2 = db().create_exam("月考", "", "", t2);
  db().enable_exam(one, month_1);
  db().enable_exam(two, month_2);
  db().set_score(month_1, a, sub, 70);
  db().set_score(month_2, b, sub, 70);
  // Within the current term 月考 has just the batch of 一班, one class and too few. Over all terms the
  // two batches of that name are counted together and reach two. 月 (U+6708) sorts before 期
  // (U+671F).
  EXPECT_EQ(db().common_exam_names(sub), (std::vector<std::string>{"期中"}));
  EXPECT_EQ(db().common_exam_names(sub, 2, TermScope::all()), (std::vector<std::string>{"月考", "期中"}));
  // A score in a batch the class has not enabled does not count.
  int64_t loose = db().create_exam("抽测");
  db().enable_exam(one, loose);
  db().set_score(loose, a, sub, 1);
  // 乙 is in 二班, which has no link to this batch, so 抽测 stays at one class despite its two scores.
  db().set_score(loose, b, sub, 1);
  EXPECT_EQ(db().common_exam_names(sub), (std::vector<std::string>{"期中"}));
}

// ---- exam batches -------------------------------------------------------------------

TEST_F(DbTest, ClassExamOrderAndPreviousExam) {
  int64_t cls = db().create_class("一班");
  int64_t march = db().create_exam("三月");
  int64_t jan = db().create_exam("一月");
  int64_t empty = db().create_exam("空日期");
  int64_t null_date = db().create_exam("无日期");
  // 三月 is linked first and created first, so both link order and id would put it before 一月. Only
  // the dates give the expected order.
  db().enable_exam(cls, march, "2025-03-01");
  db().enable_exam(cls, jan, "2025-01-15");
  db().enable_exam(cls, empty, "", "", 2);
  db().enable_exam(cls, null_date, "", "", 9);
  // enable_exam stores a missing date as an empty text, so a NULL date has to be written by hand.
  db().ex("UPDATE class_exams SET exam_date=NULL WHERE exam_id=?", {null_date});
  std::vector<int64_t> order;
  for (const Row& r : db().list_exams(cls)) order.push_back(r.id());
  // Undated last; among them the statement's order puts a NULL date before an empty one.
  EXPECT_EQ(order, (std::vector<int64_t>{jan, march, null_date, empty}));
  EXPECT_EQ(db().list_exams(cls)[0].columns(),
            (std::vector<std::string>{"id", "name", "batch", "term_id", "term_name", "note", "exam_date", "class_id",
                                      "link_id", "class_note", "global_note", "sort_order", "created_at"}));

  EXPECT_FALSE(db().prev_exam(cls, jan));
  EXPECT_EQ(db().prev_exam(cls, march)->id(), jan);
  // prev_exam has to walk the same order as list_exams, undated batches included: the one before
  // the empty date is the one with the NULL date.
  EXPECT_EQ(db().prev_exam(cls, empty)->id(), null_date);
  int64_t other_term = db().add_term("下学期");
  int64_t elsewhere = db().create_exam("别学期", "", "", other_term);
  db().enable_exam(cls, elsewhere, "2025-02-01");
  // Its date lies between January and March, yet it has no predecessor, because prev_exam stays
  // within the batch's own term and it is alone there.
  EXPECT_FALSE(db().prev_exam(cls, elsewhere));
  // Without a scope the lists cover the current term, which leaves out 别学期; all terms together
  // give five.
  EXPECT_EQ(db().list_exams(cls).size(), 4u);
  EXPECT_EQ(db().list_exams(cls, TermScope::all()).size(), 5u);
  EXPECT_EQ(db().list_exams(cls, TermScope::term(other_term)).size(), 1u);
  EXPECT_EQ(db().exams_for_class(cls).size(), 4u);
}

TEST_F(DbTest, SameDateOrdersByLinkOrderThenId) {
  int64_t cls = db().create_class("一班");
  int64_t a = db().create_exam("甲");
  int64_t b = db().create_exam("乙");
  int64_t c = db().create_exam("丙");
  db().enable_exam(cls, a, "2025-05-05", "", 2);
  db().enable_exam(cls, b, "2025-05-05", "", 1);
  db().enable_exam(cls, c, "2025-05-05", "", 2);
  std::vector<int64_t> order;
  for (const Row& r : db().list_exams(cls)) order.push_back(r.id());
  // 乙 has the lowest link order and comes first. 甲 and 丙 share both date and order, so the smaller
  // id decides.
  EXPECT_EQ(order, (std::vector<int64_t>{b, a, c}));
}

// Takes each typed form through the ways a date can enter: add_exam, enable_exam,
// update_class_exam, add_term and update_term. Each must store the same normal form, since the
// lists sort dates as text.
TEST_F(DbTest, TypedDatesAreStoredAsYearMonthDay) {
  int64_t cls = db().create_class("一班");
  int64_t term_id = term();
  std::vector<int64_t> exams;
  // Created in the reverse of their dates, so that link order and ids do not
  // give the time order by themselves.
  for (size_t i = std::size(testing::TYPED_DATES); i-- > 0;) {
    const testing::TypedDate& d = testing::TYPED_DATES[i];
    SCOPED_TRACE(d.typed);
    int64_t added = db().add_exam(cls, "新增" + std::to_string(i), d.typed);
    EXPECT_EQ(db().class_exam(cls, added)->text("exam_date"), d.stored);
    int64_t enabled = db().create_exam("启用" + std::to_string(i));
    db().enable_exam(cls, enabled, std::string(" ") + d.typed + " ");
    EXPECT_EQ(db().class_exam(cls, enabled)->text("exam_date"), d.stored);
    // Puts another date in between. Without it the next update would pass even if it wrote
    // nothing, because the link already holds the expected date.
    db().update_class_exam(cls, enabled, "2000-1-1", "");
    db().update_class_exam(cls, enabled, d.typed, "");
    EXPECT_EQ(db().class_exam(cls, enabled)->text("exam_date"), d.stored);
    exams.push_back(added);

    int64_t made = db().add_term("学期" + std::to_string(i), d.typed, d.typed);
    EXPECT_EQ(db().get_term(made)->text("start_date"), d.stored);
    EXPECT_EQ(db().get_term(made)->text("end_date"), d.stored);
    // The end date is typed in full-width digits and must come out in ASCII ones.
    db().update_term(term_id, "本学期", d.typed, "２０２７-１-２０");
    EXPECT_EQ(db().get_term(term_id)->text("start_date"), d.stored);
    EXPECT_EQ(db().get_term(term_id)->text("end_date"), "2027-01-20");
  }
  // By date, then by link order (the loop went from the last date back).
  EXPECT_EQ(names_of(db().list_exams(cls)),
            (std::vector<std::string>{"新增2", "启用2", "新增1", "启用1", "新增0", "启用0", "新增3", "启用3", "新增4",
                                      "启用4", "新增5", "启用5"}));
  // exams was filled from the last index back, so exams[1] is 新增4 and exams[2] is 新增3.
  EXPECT_EQ(db().prev_exam(cls, exams[1])->text("name"), "启用3");  // before 2026-12-1: 2026-10-1
  EXPECT_EQ(db().prev_exam(cls, exams[2])->text("name"), "启用0");  // before 2026-10-1: 2026-9-5
}

// A file written by an older program, or by hand, may hold dates as typed:
// the open rewrites those of the forms' shape and keeps any other text.
TEST_F(DbTest, AFileHoldingTypedDatesOpensWithThemInTimeOrder) {
  int64_t cls = db().create_class("一班");
  std::vector<testing::TypedDate> held(std::begin(testing::TYPED_DATES), std::end(testing::TYPED_DATES));
  // These cover the edges of the rewrite: words and slashes are not of the shape and stay as they
  // are, blanks alone stay too, and a date with blanks around it is trimmed and padded.
  held.insert(held.end(), {{"九月下旬", "九月下旬"}, {"  ", "  "}, {" 2026-9-6\t", "2026-09-06"}, {"2026/9/5", "2026/9/5"}});
  std::string sql = "UPDATE terms SET start_date='2026-9-1', end_date='２０２７-１-２０';";
  std::vector<int64_t> exams;
  for (size_t i = held.size(); i-- > 0;) {
    // Inserting at the front undoes the reversed loop, so exams[i] belongs to held[i]. It also
    // makes exams.front() the batch just added, which the statement below relies on.
    exams.insert(exams.begin(), db().add_exam(cls, "考试" + std::to_string(i)));
    sql += "UPDATE class_exams SET exam_date='" + std::string(held[i].typed) +
           "' WHERE exam_id=" + std::to_string(exams.front()) + ";";
  }
  // Another program wrote them, into a file with the index of odd dates
  // that this program keeps, or into one without it.
  for (const char* index : {"", "DROP INDEX idx_class_exams_odd_date;"}) {
    SCOPED_TRACE(index);
    // The program's own connection is closed before the file is changed from outside, and reopen()
    // then runs the opening steps on what was written. The second round writes the typed dates
    // again, as the first open has already rewritten them.
    db_.reset();
    testing::exec_file(db_path(), index + sql);
    reopen();
    for (size_t i = 0; i < held.size(); ++i) {
      SCOPED_TRACE(held[i].typed);
      EXPECT_EQ(db().class_exam(cls, exams[i])->text("exam_date"), held[i].stored);
    }
    EXPECT_EQ(db().get_term(term())->text("start_date"), "2026-09-01");
    EXPECT_EQ(db().get_term(term())->text("end_date"), "2027-01-20");
  }
  // Blanks are no date but are not empty either: they keep their place first.
  EXPECT_EQ(names_of(db().list_exams(cls), "exam_date"),
            (std::vector<std::string>{"  ", "2026-09-05", "2026-09-05", "2026-09-05", "2026-09-06", "2026-10-01",
                                      "2026-12-01", "2026/9/5", "九月下旬", ""}));
  EXPECT_EQ(db().prev_exam(cls, exams[3])->id(), exams[8]);  // 2026-10-1 follows 2026-9-6

  // Once written, the dates are left alone: the next open writes one
  // transaction less, and nothing changes.
  int64_t writes = db().committed_writes();
  db_.reset();
  std::string before = testing::dump_file(db_path());
  reopen();
  EXPECT_EQ(db().committed_writes(), writes - 1);
  // Closed again before the dump, so that both dumps are taken from a file the program no longer
  // has open.
  db_.reset();
  EXPECT_EQ(testing::dump_file(db_path()), before);
}

// The older program kept exams per class, with the date as typed: the
// upgrade hands each class its date, written as YYYY-MM-DD.
TEST(DatesOfTheOlderProgram, AreWrittenAsYearMonthDayByTheUpgrade) {
  testing::TempDir dir;
  std::string path = dir.file("velkor.db");
  // The tables must exist before the Database opens the file, so this test builds its own and does
  // without the fixture. Here exams and subjects carry a class_id, and there are neither terms nor
  // link tables.
  testing::exec_file(path, R"sql(
CREATE TABLE classes (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, grade TEXT DEFAULT '',
    head_teacher TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE students (id INTEGER PRIMARY KEY AUTOINCREMENT, class_id INTEGER NOT NULL REFERENCES classes(id),
    student_no TEXT DEFAULT '', name TEXT NOT NULL, gender TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE subjects (id INTEGER PRIMARY KEY AUTOINCREMENT, class_id INTEGER NOT NULL REFERENCES classes(id),
    name TEXT NOT NULL, teacher TEXT DEFAULT '', full_mark REAL DEFAULT 100, sort_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL);
CREATE TABLE exams (id INTEGER PRIMARY KEY AUTOINCREMENT, class_id INTEGER NOT NULL REFERENCES classes(id),
    name TEXT NOT NULL, exam_date TEXT DEFAULT '', batch TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE scores (id INTEGER PRIMARY KEY AUTOINCREMENT, exam_id INTEGER NOT NULL REFERENCES exams(id),
    student_id INTEGER NOT NULL REFERENCES students(id), subject_id INTEGER NOT NULL REFERENCES subjects(id),
    score REAL, updated_at TEXT, UNIQUE (exam_id, student_id, subject_id));
INSERT INTO classes (id, name, created_at) VALUES (1, '一班', 'x');
INSERT INTO exams (id, class_id, name, exam_date, created_at) VALUES
    (1, 1, '期中', '2023-11-1', 'x'), (2, 1, '九月月考', '２０２３-９-２０', 'x'), (3, 1, '随堂', '九月底', 'x');
)sql");
  Database db(path);
  // As typed, the full-width ２０２３-９-２０ would sort after 2023-11-1, because full-width digits come
  // after ASCII ones. Once rewritten, September comes first. 九月底 is no date and keeps its text.
  // The default scope finds all three, so the upgrade puts them in the current term.
  EXPECT_EQ(names_of(db.list_exams(1)), (std::vector<std::string>{"九月月考", "期中", "随堂"}));
  EXPECT_EQ(names_of(db.list_exams(1), "exam_date"), (std::vector<std::string>{"2023-09-20", "2023-11-01", "九月底"}));
}

TEST_F(DbTest, GetExamFollowsTheNoteRule) {
  int64_t one = db().create_class("一班");
  int64_t two = db().create_class("二班");
  int64_t ex = db().create_exam("期中", "第一批", "全年级");
  EXPECT_EQ(db().get_exam(ex)->columns(),
            (std::vector<std::string>{"id", "name", "term_id", "batch", "note", "created_at"}));
  // 二班 is linked first but with the higher order, so that the read without a class, further down,
  // can tell the lowest order from the oldest link.
  db().enable_exam(two, ex, "2025-04-02", "二班说明", 5);
  db().enable_exam(one, ex, "", "", 2);

  Row d = *db().get_exam(ex, one);
  EXPECT_EQ(d.columns(), (std::vector<std::string>{"id", "name", "term_id", "batch", "note", "created_at", "class_id",
                                                   "exam_date", "link_id", "class_note", "global_note", "sort_order"}));
  // The class's own note wins when it has text. 一班 left it empty, so the batch's 全年级 shows
  // through; 二班 gets 二班说明.
  EXPECT_EQ(d["note"], Value("全年级"));
  EXPECT_EQ(d["class_note"], Value(""));
  EXPECT_EQ(d["global_note"], Value("全年级"));
  EXPECT_EQ(d["exam_date"], Value(""));
  EXPECT_EQ(db().get_exam(ex, two)->at("note"), Value("二班说明"));
  // Without a class: the link of the lowest order.
  EXPECT_EQ(db().get_exam(ex)->at("class_id"), Value(one));
  // A class without a link gets the batch alone.
  EXPECT_EQ(db().get_exam(ex, db().create_class("三班"))->size(), 6u);
  EXPECT_FALSE(db().get_exam(999));
  db().ex("UPDATE exams SET note=NULL WHERE id=?", {ex});
  // With both notes without text the columns differ: global_note turns the NULL into an empty
  // text, while note passes it on as NULL. Readers of note must be ready for that.
  EXPECT_EQ(db().get_exam(ex, one)->at("global_note"), Value(""));
  EXPECT_TRUE(db().get_exam(ex, one)->at("note").is_null());
}

TEST_F(DbTest, CreateExamIsGetOrCreateWithinATerm) {
  int64_t cur = term();
  int64_t other = db().add_term("旧学期");
  // Created first, so it has the lower id; the lookup over all terms below returns it in
  // preference to the batch of the current term.
  int64_t old = db().create_exam("期中", "", "", other);
  // A batch is known by name and term together: 旧学期 already has a 期中, but the current term does
  // not, so a new one is made. The next call finds it and drops its own batch and note.
  int64_t mid = db().create_exam(" 期中 ", "甲", "乙");
  EXPECT_NE(mid, old);
  EXPECT_EQ(db().get_exam_global(mid)->at("term_id"), Value(cur));
  EXPECT_EQ(db().create_exam("期中", "丙", "丁"), mid);
  EXPECT_EQ(db().get_exam_global(mid)->at("batch"), Value("甲"));
  EXPECT_EQ(db().get_exam_by_name("期中")->id(), mid);
  EXPECT_EQ(db().get_exam_by_name("期中", TermScope::all())->id(), old);
  EXPECT_FALSE(db().get_exam_by_name("期末"));

  int64_t cls = db().create_class("一班");
  // add_exam reuses the batch and puts the date and note on the class's link. The batch's own note
  // must stay 乙, as other classes may share it.
  EXPECT_EQ(db().add_exam(cls, "期中", " 2025-04-01 ", "批", "班级说明"), mid);
  Row link = *db().class_exam(cls, mid);
  EXPECT_EQ(link["exam_date"], Value("2025-04-01"));
  EXPECT_EQ(link["note"], Value("班级说明"));
  EXPECT_EQ(db().get_exam_global(mid)->at("note"), Value("乙"));
}

TEST_F(DbTest, EnableExamUpdatesOrInserts) {
  int64_t cls = db().create_class("一班");
  int64_t a = db().create_exam("甲");
  int64_t b = db().create_exam("乙");
  int64_t link = db().enable_exam(cls, a, "2025-01-01", "说明");
  db().enable_exam(cls, b);
  EXPECT_EQ(db().class_exam(cls, b)->at("sort_order"), Value(2));
  // Enabling again clears the date and the note, because the defaults are written over them, but
  // keeps the link id and its order.
  EXPECT_EQ(db().enable_exam(cls, a), link);
  Row l = *db().class_exam(cls, a);
  EXPECT_EQ(l["exam_date"], Value(""));
  EXPECT_EQ(l["note"], Value(""));
  EXPECT_EQ(l["sort_order"], Value(1));
  db().update_class_exam(cls, a, " 2025-02-02 ", " 新 ");
  EXPECT_EQ(db().class_exam(cls, a)->at("exam_date"), Value("2025-02-02"));
  // update_class_exam takes no order and must not reset the one the link has.
  EXPECT_EQ(db().class_exam(cls, a)->at("sort_order"), Value(1));
  EXPECT_EQ(db().exam_class_count(a), 1);
  EXPECT_EQ(names_of(db().exam_classes(a)), (std::vector<std::string>{"一班"}));
  EXPECT_THROW(db().enable_exam(cls, 999), DbError);
}

TEST_F(DbTest, UpdateExamMovesItToAnotherTerm) {
  int64_t cur = term();
  int64_t next = db().add_term("下学期");
  int64_t cls = db().create_class("一班");
  int64_t st = db().add_student(cls, "甲");
  int64_t sub = db().add_subject(cls, "语文");
  int64_t ex = db().add_exam(cls, "期中");
  db().set_score(ex, st, sub, 90);
  db().update_exam(ex, " 期中考试 ", "", "", next);
  // The default scope is the current term, so the moved batch vanishes from both lists and
  // reappears under its new term. The link and the score hang on the batch id and move along
  // without being rewritten.
  EXPECT_TRUE(db().all_exams().empty());
  EXPECT_TRUE(db().list_exams(cls).empty());
  EXPECT_EQ(names_of(db().all_exams({.term_id = next})), (std::vector<std::string>{"期中考试"}));
  EXPECT_EQ(db().list_exams(cls, {.term_id = next}).size(), 1u);
  EXPECT_EQ(db().exam_score_count(ex, cls), 1);
  // A name taken in the target term is refused.
  int64_t other = db().create_exam("期末", "", "", cur);
  db().create_exam("期末", "", "", next);
  // The name is unchanged and free in its own term; the clash arises from the move alone. The term
  // read afterwards shows that the refused update left the batch where it was.
  EXPECT_THROW(db().update_exam(other, "期末", "", "", next), DbError);
  EXPECT_EQ(db().get_exam_global(other)->at("term_id"), Value(cur));
}

TEST_F(DbTest, AllAndAvailableExams) {
  int64_t other = db().add_term("旧学期");
  int64_t a = db().create_exam("期中");
  int64_t b = db().create_exam("期中", "", "", other);
  int64_t c = db().create_exam("A卷");
  auto all = db().all_exams(TermScope::all());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id(), c);  // "A" before the hanzi
  EXPECT_EQ(all[1].id(), a);  // same name: by id
  EXPECT_EQ(all[2].id(), b);
  EXPECT_EQ(all[2]["term_name"], Value("旧学期"));
  int64_t cls = db().create_class("一班");
  db().enable_exam(cls, a);
  // 甲's counterpart here is a batch already enabled, so within the current term A卷 alone is left.
  // Over all terms the 期中 of 旧学期 is on offer too, since links go by batch and not by name.
  auto available = db().available_exams(cls);
  ASSERT_EQ(available.size(), 1u);
  EXPECT_EQ(available[0].id(), c);
  EXPECT_EQ(db().available_exams(cls, TermScope::all()).size(), 2u);
}

TEST_F(DbTest, DisableExamRemovesOneClassOnly) {
  int64_t one = db().create_class("一班");
  int64_t two = db().create_class("二班");
  int64_t a = db().add_student(one, "甲");
  int64_t b = db().add_student(two, "乙");
  int64_t sub = db().add_subject(one, "语文");
  int64_t ex = db().add_exam(one, "期中");
  db().enable_exam(two, ex);
  db().set_absent(ex, a, sub);
  db().set_score(ex, b, sub, 60);
  db().disable_exam(one, ex);
  EXPECT_FALSE(db().class_exam(one, ex));
  EXPECT_TRUE(db().class_exam(two, ex));
  // The absence of 甲 was a stored record as well and must go with the link.
  EXPECT_TRUE(db().absent_students(ex, sub).empty());
  EXPECT_EQ(db().exam_score_count(ex), 1);
  // Deleting the batch clears what disabling for one class had left: the score of 乙 and the link
  // of 二班.
  db().delete_exam(ex);
  EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM scores"), 0);
  EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM class_exams"), 0);
}

// ---- scores ------------------------------------------------------------------------

class ScoreTest : public DbTest {
 protected:
  ScoreTest() {
    cls = db().create_class("一班");
    other_cls = db().create_class("二班");
    a = db().add_student(cls, "甲");
    b = db().add_student(cls, "乙");
    c = db().add_student(cls, "丙");
    d = db().add_student(other_cls, "丁");
    sub = db().add_subject(cls, "语文");
    sub2 = db().add_subject(cls, "数学");
    ex = db().add_exam(cls, "期中");
    db().enable_exam(other_cls, ex);
  }
  // Reads the raw record in the batch ex. An empty result means no record, and a row with a NULL
  // score means an absence, a difference that subject_scores cannot show.
  std::optional<Row> record(int64_t student, int64_t subject) {
    return db().q1("SELECT * FROM scores WHERE exam_id=? AND student_id=? AND subject_id=?", {ex, student, subject});
  }
  int64_t cls, other_cls, a, b, c, d, sub, sub2, ex;
};

// A student has no record, a record with a score, or a record whose score is NULL, which stands
// for absent. The steps below move students between these states.
TEST_F(ScoreTest, ThreeStates) {
  db().set_score(ex, a, sub, 0);
  db().set_score(ex, b, sub, "88.5");
  db().set_absent(ex, c, sub);
  EXPECT_EQ(db().subject_scores(ex, sub).items(), (std::vector<ScoreMap::value_type>{{a, 0.0}, {b, 88.5}}));
  EXPECT_EQ(db().absent_students(ex, sub), (std::set<int64_t>{c}));
  EXPECT_EQ(db().global_stats().scores, 2);

  // A score on an absent student keeps the record and its id.
  int64_t id = record(c, sub)->id();
  db().set_score(ex, c, sub, 88);
  EXPECT_EQ(record(c, sub)->id(), id);
  EXPECT_EQ(record(c, sub)->at("score"), Value(88.0));
  // An absence replaces a score.
  db().set_absent(ex, a, sub);
  EXPECT_FALSE(db().subject_scores(ex, sub).contains(a));
  EXPECT_EQ(db().absent_students(ex, sub), (std::set<int64_t>{a}));
  // Nothing deletes the record, whatever it held.
  db().set_score(ex, a, sub, Value());
  EXPECT_FALSE(record(a, sub));
  // Taking back an absence deletes the record even where it held a score: 乙 had 88.5 and ends with
  // nothing.
  db().set_absent(ex, b, sub, false);
  EXPECT_FALSE(record(b, sub));
  EXPECT_NO_THROW(db().set_score(ex, b, sub, Value()));
}

TEST_F(ScoreTest, OnlyFiniteNumbersAreStored) {
  db().set_score(ex, a, sub, 75);
  const Value bad[] = {Value(std::numeric_limits<double>::quiet_NaN()),
                       Value(std::numeric_limits<double>::infinity()),
                       Value("nan"),
                       Value("-inf"),
                       Value("八十"),
                       Value("")};
  // 甲 already has a score and 乙 has none, so each bad value is tried both as an update and as a
  // first insert. An empty text is refused, unlike a null, which deletes the record.
  for (const Value& v : bad) {
    EXPECT_THROW(db().set_score(ex, a, sub, v), InvalidArgument) << v.str();
    EXPECT_THROW(db().set_score(ex, b, sub, v), InvalidArgument) << v.str();
  }
  EXPECT_EQ(record(a, sub)->at("score"), Value(75.0));
  EXPECT_FALSE(record(b, sub));
  // The number is fine here and the student or batch is unknown, so the error comes from the
  // database and not from the check of the argument.
  EXPECT_THROW(db().set_score(ex, 999, sub, 80), DbError);
  EXPECT_THROW(db().set_absent(999, a, sub), DbError);
}

TEST_F(ScoreTest, ClassFiltersAndClears) {
  db().set_score(ex, a, sub, 90);
  db().set_score(ex, b, sub, 80);
  db().set_score(ex, c, sub, 70);
  db().set_absent(ex, c, sub2);
  db().set_score(ex, a, sub2, 60);
  db().set_score(ex, d, sub, 50);
  EXPECT_EQ(db().subject_scores(ex, sub, other_cls).items(), (std::vector<ScoreMap::value_type>{{d, 50.0}}));
  EXPECT_EQ(db().subject_scores(ex, sub).size(), 4u);
  // 一班 has three scores in 语文 and one in 数学, so 4; the 50 of 丁 makes 5 for the whole batch. The
  // absence of 丙 is in neither count.
  EXPECT_EQ(db().exam_scores(ex, cls).size(), 4u);
  EXPECT_EQ(db().exam_scores(ex).size(), 5u);
  EXPECT_EQ(db().exam_scores(ex)[0].columns(),
            (std::vector<std::string>{"id", "exam_id", "student_id", "subject_id", "score", "updated_at"}));
  EXPECT_EQ(db().absent_students(ex, sub2, other_cls), std::set<int64_t>{});

  db().set_absent(ex, b, sub2);
  // The three are the 60 of 甲 and the absences of 乙 and 丙. A second clear finds nothing and
  // returns 0.
  EXPECT_EQ(db().clear_subject_scores(ex, sub2, cls), 3);  // absences count too
  EXPECT_EQ(db().clear_subject_scores(ex, sub2, cls), 0);
  EXPECT_EQ(db().clear_exam_scores(ex, other_cls), 1);
  EXPECT_EQ(db().subject_scores(ex, sub).size(), 3u);
  EXPECT_EQ(db().clear_exam_scores(ex), 3);
  EXPECT_EQ(db().exam_score_count(ex), 0);
}

TEST_F(ScoreTest, GlobalStatsFollowTheScope) {
  int64_t old_term = db().add_term("旧学期");
  int64_t old_ex = db().create_exam("旧考", "", "", old_term);
  db().set_score(ex, a, sub, 90);
  db().set_absent(ex, b, sub);
  db().set_score(old_ex, a, sub, 80);
  // The scope narrows batches and scores: one batch, and one score because the absence is not
  // counted. The terms themselves are still counted in full, so 2.
  GlobalStats s = db().global_stats();
  EXPECT_EQ(s.classes, 2);
  EXPECT_EQ(s.students, 4);
  EXPECT_EQ(s.subjects, 2);
  EXPECT_EQ(s.terms, 2);
  EXPECT_EQ(s.exams, 1);
  EXPECT_EQ(s.scores, 1);
  GlobalStats all = db().global_stats(TermScope::all());
  EXPECT_EQ(all.exams, 2);
  EXPECT_EQ(all.scores, 2);
  EXPECT_EQ(db().global_stats({.term_id = old_term}).scores, 1);
}

TEST_F(ScoreTest, RecentScoresGroupByBatchSubjectAndClass) {
  db().update_class_exam(cls, ex, "2025-04-01", "");
  db().set_score(ex, a, sub, 90);
  db().set_score(ex, b, sub, 80);
  db().set_absent(ex, c, sub);
  db().set_score(ex, d, sub, 70);
  // The times are set by hand, since scores written one right after the other could carry the same
  // time and leave the order of the groups open.
  db().ex("UPDATE scores SET updated_at='2025-04-01 08:00:00' WHERE student_id<>?", {d});
  db().ex("UPDATE scores SET updated_at='2025-04-01 09:00:00' WHERE student_id=?", {d});
  auto rows = db().recent_scores();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].columns(),
            (std::vector<std::string>{"exam_name", "exam_date", "subject_name", "class_name", "updated_at", "filled"}));
  EXPECT_EQ(rows[0]["class_name"], Value("二班"));
  EXPECT_EQ(rows[1]["class_name"], Value("一班"));
  // 90 and 80 are counted; the absence of 丙 is not.
  EXPECT_EQ(rows[1]["filled"], Value(2));
  EXPECT_EQ(rows[1]["exam_date"], Value("2025-04-01"));

  db().set_score(ex, a, sub2, 60);
  db().ex("UPDATE scores SET updated_at='2025-04-01 10:00:00' WHERE subject_id=?", {sub2});
  rows = db().recent_scores(5);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["subject_name"], Value("数学"));
  EXPECT_EQ(db().recent_scores(1).size(), 1u);
  // Marking someone absent later does not make the entry recent.
  db().set_absent(ex, b, sub);
  // The absence turned the 80 of 乙 into NULL, so its new time no longer takes part in the group's
  // latest time, and 语文 stays behind 数学.
  EXPECT_EQ(db().recent_scores()[0]["subject_name"], Value("数学"));

  // Scores of a class that has not enabled the batch are left out.
  int64_t three = db().create_class("三班");
  int64_t e = db().add_student(three, "戊");
  db().set_score(ex, e, sub, 99);
  EXPECT_EQ(db().recent_scores(10).size(), 3u);
}

}  // namespace
}  // namespace velkor
