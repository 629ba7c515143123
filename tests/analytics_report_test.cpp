// The student report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/analytics_fixture.hpp"
#include "velkor/core/analytics.hpp"

namespace velkor::analytics {
namespace {

using ::testing::IsEmpty;

// Checks student_report against one small class whose marks are worked out by hand. SetUp runs
// before each test and stores four students, three enabled subjects and three exams; the ids it
// keeps in the members are what the tests query and add to. The tests read the result from the
// outside in: the student, then one row per exam with its subject rows, then the per-subject
// summaries and the trend between the first and last exam taken. The last tests build further
// classes beside the first to reach the short and empty cases.
class StudentReportTest : public testing::AnalyticsDb {
 protected:
  void SetUp() override {
    // This override replaces the base SetUp, so it has to call it, and does so before the first
    // use of db().
    AnalyticsDb::SetUp();
    cls = add_class("一班");
    chinese = add_subject(cls, "语文", 100.0, "王老师");
    math = add_subject(cls, "数学");
    english = add_subject(cls, "英语");
    physics = db().create_subject("物理");  // not enabled in the class
    // Of the three exams only this one is passed a batch, and e3 gets no date either; the report
    // gives such gaps as empty strings.
    e1 = db().add_exam(cls, "月考", "2024-09-20", "第一批");
    e2 = add_exam(cls, "期中", "2024-11-05");
    e3 = add_exam(cls, "期末");  // undated: last
    a = add_student(cls, "甲", "01");
    b = add_student(cls, "乙", "02");
    c = add_student(cls, "丙", "03");
    d = add_student(cls, "丁", "04");

    // Totals to expect: e1 gives b 180, a 150, c 60; e2 gives c 95, b 85; e3 gives a 145, c 100, b
    // 70. Student d gets no record at all. Changing one mark shifts averages and ranks in several
    // tests.
    score(e1, a, math, 80);
    score(e1, a, chinese, 70);
    score(e1, b, math, 90);
    score(e1, b, chinese, 90);
    score(e1, c, math, 60);
    absent(e2, a, math);
    absent(e2, a, chinese);
    score(e2, b, math, 85);
    score(e2, c, math, 95);
    score(e3, a, math, 0);
    score(e3, a, chinese, 95);
    score(e3, a, physics, 50);
    score(e3, b, math, 70);
    score(e3, c, chinese, 100);
  }
  int64_t cls = 0, chinese = 0, math = 0, english = 0, physics = 0;
  int64_t e1 = 0, e2 = 0, e3 = 0, a = 0, b = 0, c = 0, d = 0;
};

TEST_F(StudentReportTest, UnknownStudentGivesNothing) { EXPECT_FALSE(student_report(db(), 999)); }

TEST_F(StudentReportTest, ExamRowsAndSubjectRows) {
  auto r = student_report(db(), a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->student["name"].str(), "甲");
  EXPECT_EQ(r->class_["name"].str(), "一班");
  // Sizes are asserted, not just expected, because the indexing below would run past the end of a
  // shorter list.
  ASSERT_EQ(r->subjects.size(), 3u);
  EXPECT_EQ(r->subject_map.at(math)["name"].str(), "数学");
  ASSERT_EQ(r->exams.size(), 3u);

  const ReportExamRow& x1 = r->exams[0];
  EXPECT_EQ(x1.exam_id, e1);
  EXPECT_EQ(x1.exam_name, "月考");
  EXPECT_EQ(x1.exam_date, "2024-09-20");
  EXPECT_EQ(x1.batch, "第一批");
  EXPECT_EQ(x1.total, 150.0);
  EXPECT_EQ(x1.total_rank, 2);
  EXPECT_EQ(x1.subject_count, 2);
  // Counts those with a score in this exam, so d is left out of the four students.
  EXPECT_EQ(x1.class_size, 3);
  ASSERT_EQ(x1.subject_rows.size(), 3u);
  // Subject rows come in the order the subjects were added to the class: 0 is 语文, 1 is 数学, 2 is
  // 英语. The summaries below use the same order.
  const ReportSubjectRow& yw = x1.subject_rows[0];
  EXPECT_EQ(yw.subject, "语文");
  EXPECT_EQ(yw.teacher, "王老师");
  EXPECT_EQ(yw.score, 70.0);
  EXPECT_EQ(yw.rank, 2);
  EXPECT_EQ(yw.class_count, 2);
  EXPECT_EQ(yw.class_avg, 80.0);
  EXPECT_EQ(yw.gap_avg, -10.0);
  EXPECT_EQ(yw.grade, "中等");
  const ReportSubjectRow& sx = x1.subject_rows[1];
  EXPECT_EQ(sx.class_avg, 76.67);  // 230 / 3
  EXPECT_EQ(sx.gap_avg, 3.33);     // from the rounded average
  EXPECT_EQ(sx.teacher, "");
  const ReportSubjectRow& yy = x1.subject_rows[2];  // nobody has a score
  EXPECT_EQ(yy.class_count, 0);
  EXPECT_FALSE(yy.class_avg || yy.gap_avg || yy.score || yy.rank);
  EXPECT_EQ(yy.grade, "-");

  const ReportExamRow& x2 = r->exams[1];  // absent in every subject
  EXPECT_FALSE(x2.total || x2.total_rank);
  EXPECT_EQ(x2.subject_count, 0);
  EXPECT_EQ(x2.class_size, 2);
  EXPECT_FALSE(x2.subject_rows[1].score || x2.subject_rows[1].rank);
  // (85 + 95) / 2. The absence is left out; counted as 0 it would pull the average down to 60.
  EXPECT_EQ(x2.subject_rows[1].class_avg, 90.0);

  const ReportExamRow& x3 = r->exams[2];
  EXPECT_EQ(x3.exam_date, "");
  EXPECT_EQ(x3.batch, "");
  EXPECT_EQ(x3.total, 145.0);  // the physics score counts, though not enabled
  EXPECT_EQ(x3.subject_count, 3);
  EXPECT_EQ(x3.total_rank, 1);
  const ReportSubjectRow& zero = x3.subject_rows[1];  // 0 is a score
  EXPECT_EQ(zero.score, 0.0);
  // Behind b's 70. c has no maths mark here, so the average is (0 + 70) / 2 = 35.
  EXPECT_EQ(zero.rank, 2);
  EXPECT_EQ(zero.class_avg, 35.0);
  EXPECT_EQ(zero.grade, "不及格");
}

TEST_F(StudentReportTest, SummariesAndTotalSeries) {
  auto r = student_report(db(), a);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->subject_summary.size(), 3u);
  const SubjectSummaryRow& yw = r->subject_summary[0];
  EXPECT_EQ(yw.subject, "语文");
  EXPECT_EQ(yw.teacher, "王老师");
  EXPECT_EQ(yw.full_mark, 100.0);
  EXPECT_EQ(yw.count, 2);
  // (70 + 95) / 2: the absence in e2 adds neither to the count nor to the average.
  EXPECT_EQ(yw.avg, 82.5);
  EXPECT_EQ(yw.best, 95.0);
  EXPECT_EQ(yw.first, 70.0);
  EXPECT_EQ(yw.latest, 95.0);
  EXPECT_EQ(yw.change, 25.0);
  EXPECT_EQ(yw.latest_rank, 2);
  EXPECT_EQ(yw.best_rank, 2);
  EXPECT_EQ(yw.rank_change, 0);
  const SubjectSummaryRow& sx = r->subject_summary[1];
  EXPECT_EQ(sx.latest, 0.0);
  EXPECT_EQ(sx.best, 80.0);
  // 0 - 80. The mark of 0 has to stand as the latest one; if it were taken for missing, latest
  // would fall back to 80.
  EXPECT_EQ(sx.change, -80.0);
  const SubjectSummaryRow& yy = r->subject_summary[2];
  EXPECT_EQ(yy.count, 0);
  EXPECT_FALSE(yy.avg || yy.best || yy.latest || yy.first || yy.change || yy.latest_rank || yy.best_rank ||
               yy.rank_change);

  // Exams 1 and 3 were taken: rank 2, then 1.
  EXPECT_EQ(r->exam_count, 2);
  // 145 - 150. The total falls while the rank rises, so the two changes need separate checks.
  EXPECT_EQ(r->total_change, -5.0);
  // First rank minus latest, 2 - 1, so a positive number means moving up.
  EXPECT_EQ(r->rank_change, 1);
  EXPECT_EQ(r->latest_total, 145.0);
  EXPECT_EQ(r->latest_rank, 1);
  EXPECT_EQ(r->trend_note, "名次上升 1 位");

  auto fell = student_report(db(), b);  // ranks 1, 2, 3
  EXPECT_EQ(fell->rank_change, -2);
  // 70 - 180. The note below gives the places lost without the minus sign.
  EXPECT_EQ(fell->total_change, -110.0);
  EXPECT_EQ(fell->trend_note, "名次下降 2 位");
}

TEST_F(StudentReportTest, StudentWithoutAnyScore) {
  auto r = student_report(db(), d);
  ASSERT_TRUE(r);
  for (const ReportExamRow& x : r->exams) {
    EXPECT_FALSE(x.total || x.total_rank);
    EXPECT_EQ(x.subject_count, 0);
    for (const ReportSubjectRow& s : x.subject_rows) {
      EXPECT_FALSE(s.score || s.rank || s.gap_avg);
      EXPECT_EQ(s.grade, "-");
    }
  }
  // The class figures come from the other students and stay filled in for one who has no score.
  EXPECT_EQ(r->exams[0].class_size, 3);
  EXPECT_EQ(r->exams[0].subject_rows[1].class_count, 3);
  for (const SubjectSummaryRow& s : r->subject_summary) EXPECT_EQ(s.count, 0);
  EXPECT_FALSE(r->total_change || r->rank_change || r->latest_total || r->latest_rank);
  EXPECT_EQ(r->exam_count, 0);
  EXPECT_EQ(r->trend_note, "数据不足");
}

TEST_F(StudentReportTest, OneExamTakenIsNotEnoughForATrend) {
  int64_t other = add_class("二班");
  add_subject(other, "数学");
  db().enable_exam(other, e2, "2024-11-05");
  int64_t s = add_student(other, "戊");
  // Uses the maths id from the first class. The summary check at the end holds only if add_subject
  // gave the second class that same subject.
  score(e2, s, math, 77);
  auto r = student_report(db(), s);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->exams.size(), 1u);
  EXPECT_EQ(r->exams[0].class_size, 1);  // only its own class
  EXPECT_EQ(r->exam_count, 1);
  EXPECT_EQ(r->latest_total, 77.0);
  EXPECT_EQ(r->latest_rank, 1);
  EXPECT_FALSE(r->total_change || r->rank_change);
  EXPECT_EQ(r->trend_note, "数据不足");
  // With a single score, first and latest are both 77, so the score change is 0, while the trend
  // note still reports too little data.
  EXPECT_EQ(r->subject_summary[0].change, 0.0);
  EXPECT_FALSE(r->subject_summary[0].rank_change);
}

TEST_F(StudentReportTest, ClassWithoutSubjectsStillHasTotals) {
  int64_t bare = add_class("三班");
  db().enable_exam(bare, e1, "2024-09-20");
  db().enable_exam(bare, e3);
  int64_t s = add_student(bare, "己");
  // Maths is not enabled in this class, so the marks make no subject row, yet they still count in
  // the totals: 70 - 60 = 10. As the only student, s ranks first both times.
  score(e1, s, math, 60);
  score(e3, s, math, 70);
  auto r = student_report(db(), s);
  ASSERT_TRUE(r);
  EXPECT_THAT(r->subjects, IsEmpty());
  EXPECT_THAT(r->subject_summary, IsEmpty());
  ASSERT_EQ(r->exams.size(), 2u);
  EXPECT_THAT(r->exams[0].subject_rows, IsEmpty());
  EXPECT_EQ(r->exams[0].total, 60.0);
  EXPECT_EQ(r->total_change, 10.0);
  EXPECT_EQ(r->rank_change, 0);
  EXPECT_EQ(r->trend_note, "名次持平");

  int64_t empty = add_class("四班");
  auto none = student_report(db(), add_student(empty, "庚"));
  // A known student in a class with no exams still gets a report, unlike an unknown id.
  ASSERT_TRUE(none);
  EXPECT_THAT(none->exams, IsEmpty());
  EXPECT_EQ(none->trend_note, "数据不足");
}

}  // namespace
}  // namespace velkor::analytics
