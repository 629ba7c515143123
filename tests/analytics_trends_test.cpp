// Trends, the subject comparison of one exam and the cross-class comparison.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/analytics_fixture.hpp"
#include "velkor/core/analytics.hpp"

namespace velkor::analytics {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writes hand-picked scores into a test database and checks what the analytics functions read
// back, so the expected figures can be worked out on paper. The three fixtures share the helpers
// of AnalyticsDb: classes, subjects, exams and students are created first, and the ids they return
// tie each score to its place. The analytics call comes after the writes and its result is checked
// row by row, so row order is tested along with the values. Recurring themes are full mark and
// teacher fallbacks, absences, term scope, and unknown ids, which give empty results.
class TrendTest : public testing::AnalyticsDb {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because the helpers called below belong to it.
    AnalyticsDb::SetUp();
    cls = add_class("一班");
    math = add_subject(cls, "数学", 150.0);
    a = add_student(cls, "甲");
    b = add_student(cls, "乙");
  }
  int64_t cls = 0, math = 0, a = 0, b = 0;
};

TEST_F(TrendTest, OneRowPerExamWithScoresInClassOrder) {
  // Created first but without a date, so sorting by id would put it at the top; the test expects
  // it after the dated exam.
  int64_t undated = add_exam(cls, "期末");
  int64_t e1 = add_exam(cls, "月考", "2024-09-20");
  int64_t e2 = add_exam(cls, "期中", "2024-11-05");
  // The trend is asked for without a term, so the expectations rely on this added term not being
  // the current one.
  int64_t other_term = db().add_term("下学期");
  int64_t later = db().add_exam(cls, "开学考", "2025-02-20", "", "", other_term);
  score(e1, a, math, 120);
  score(e1, b, math, 90);
  absent(e2, a, math);  // every student absent: no row
  score(undated, a, math, 140);
  score(later, a, math, 100);  // another term: never shown

  TrendResult t = class_subject_trend(db(), cls, math);
  ASSERT_TRUE(t.subject);
  EXPECT_EQ((*t.subject)["full_mark"].as_double(), 150.0);
  // Four exams exist, but e2 has only an absence and the later one lies in another term, which
  // leaves e1 and the undated exam.
  ASSERT_EQ(t.rows.size(), 2u);
  const TrendRow& first = t.rows[0];
  EXPECT_EQ(first.exam_id, e1);
  EXPECT_EQ(first.exam_name, "月考");
  EXPECT_EQ(first.exam_date, "2024-09-20");
  EXPECT_EQ(first.count, 2);
  EXPECT_EQ(first.avg, 105.0);
  EXPECT_EQ(first.max, 120.0);
  EXPECT_EQ(first.min, 90.0);
  // With an even count the median is the mean of the middle two: (90 + 120) / 2 = 105.
  EXPECT_EQ(first.median, 105.0);
  // Population deviation: both scores lie 15 from the mean, so sqrt((225 + 225) / 2) = 15.
  // Dividing by n - 1 would give about 21.2.
  EXPECT_EQ(first.std, 15.0);
  EXPECT_EQ(first.pass_rate, 100.0);      // 90 is 60 % of 150
  EXPECT_EQ(first.excellent_rate, 0.0);   // 135 is the excellent line
  EXPECT_EQ(first.full_mark, 150.0);
  EXPECT_EQ(t.rows[1].exam_id, undated);
  EXPECT_EQ(t.rows[1].exam_date, "");
  EXPECT_EQ(t.rows[1].excellent_rate, 100.0);

  TrendSeries s = exam_average_curve(db(), cls, math);
  // The series are parallel: one index means the same exam in each vector, in the order of the
  // rows above.
  EXPECT_THAT(s.labels, ElementsAre("月考", "期末"));
  EXPECT_THAT(s.avg, ElementsAre(105.0, 140.0));
  EXPECT_THAT(s.max, ElementsAre(120.0, 140.0));
  EXPECT_THAT(s.min, ElementsAre(90.0, 140.0));
  EXPECT_THAT(s.pass_rate, ElementsAre(100.0, 100.0));
  EXPECT_THAT(s.excellent_rate, ElementsAre(0.0, 100.0));
}

TEST_F(TrendTest, SubjectNotEnabledOrUnknown) {
  int64_t e1 = add_exam(cls, "月考", "2024-09-20");
  int64_t physics = db().create_subject("物理", "", 120.0);  // library only
  score(e1, a, physics, 108);
  TrendResult t = class_subject_trend(db(), cls, physics);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0].full_mark, 120.0);
  // The line is inclusive: 108 is exactly 90 % of the library's 120.
  EXPECT_EQ(t.rows[0].excellent_rate, 100.0);

  TrendResult none = class_subject_trend(db(), cls, 999);
  EXPECT_FALSE(none.subject);
  EXPECT_THAT(none.rows, IsEmpty());
  TrendSeries empty = exam_average_curve(db(), cls, 999);
  EXPECT_TRUE(empty.labels.empty() && empty.avg.empty() && empty.max.empty() && empty.min.empty() &&
              empty.pass_rate.empty() && empty.excellent_rate.empty());
}

class SubjectComparisonTest : public testing::AnalyticsDb {};

TEST_F(SubjectComparisonTest, EveryEnabledSubjectWithTheStudentsScore) {
  int64_t cls = add_class("一班");
  int64_t chinese = db().create_subject("语文", "王老师", 100.0);
  // The link's 120 differs from the library's 100 and its teacher is left empty, so the row shows
  // that the two fields fall back independently.
  db().enable_subject(cls, chinese, "", 120.0);
  int64_t math = add_subject(cls, "数学", 100.0, "李老师");
  int64_t english = add_subject(cls, "英语");
  int64_t exam = add_exam(cls, "期中");
  int64_t a = add_student(cls, "甲");
  int64_t b = add_student(cls, "乙");
  score(exam, a, math, 90);
  score(exam, b, math, 70);
  absent(exam, a, chinese);
  score(exam, b, chinese, 108);

  // No class is passed here; the call still has to arrive at the class's subjects.
  ComparisonResult r = subject_comparison(db(), exam, a);
  ASSERT_TRUE(r.exam);
  EXPECT_EQ((*r.exam)["name"].str(), "期中");
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0].subject_id, chinese);
  EXPECT_EQ(r.rows[0].teacher, "王老师");  // the link's is empty
  EXPECT_EQ(r.rows[0].full_mark, 120.0);
  EXPECT_FALSE(r.rows[0].student_score);  // absent
  // The absence stays out of the rate: the one score, 108, is exactly 90 % of 120.
  EXPECT_EQ(r.rows[0].excellent_rate, 100.0);
  EXPECT_EQ(r.rows[1].subject, "数学");
  EXPECT_EQ(r.rows[1].teacher, "李老师");
  EXPECT_EQ(r.rows[1].student_score, 90.0);
  EXPECT_EQ(r.rows[1].avg, 80.0);
  EXPECT_EQ(r.rows[2].subject_id, english);
  EXPECT_EQ(r.rows[2].teacher, "");
  EXPECT_EQ(r.rows[2].count, 0);  // no score at all, still a row
  EXPECT_FALSE(r.rows[2].avg || r.rows[2].max || r.rows[2].std || r.rows[2].pass_rate);

  // An absent id and 0 both mean that no student is chosen, so the rows carry class figures only.
  for (std::optional<int64_t> nobody : {std::optional<int64_t>(), std::optional<int64_t>(0)}) {
    for (const ComparisonRow& row : subject_comparison(db(), exam, nobody, cls).rows) {
      EXPECT_FALSE(row.student_score);
    }
  }
}

TEST_F(SubjectComparisonTest, NoExamOrNoClass) {
  ComparisonResult none = subject_comparison(db(), 999);
  EXPECT_FALSE(none.exam);
  EXPECT_THAT(none.rows, IsEmpty());
  // Created without being linked to a class, so the exam is found but there are no subjects to
  // list.
  int64_t lonely = db().create_exam("联考");
  ComparisonResult unlinked = subject_comparison(db(), lonely);
  EXPECT_TRUE(unlinked.exam);
  EXPECT_THAT(unlinked.rows, IsEmpty());
}

class CrossClassTest : public testing::AnalyticsDb {
 protected:
  void SetUp() override {
    AnalyticsDb::SetUp();
    math = db().create_subject("数学", "王老师", 100.0);
    for (const char* name : {"一班", "二班", "三班", "四班", "五班"}) classes.push_back(add_class(name));
    db().update_class(classes[0], "一班", "高一", "", "");
    db().enable_subject(classes[0], math, "李老师", 100.0);
    db().enable_subject(classes[1], math, "", 100.0);
    db().enable_subject(classes[2], math, "", 0.0);  // falls back to the library's 100
    db().enable_subject(classes[3], math, "", 100.0);
    // 五班 takes the exam but never enabled the subject.
    exam = add_exam(classes[0], "期中", "2024-11-05");
    // The date belongs to the link between class and exam; just the first class gets one, and the
    // others must report an empty date.
    for (int64_t c : classes) db().enable_exam(c, exam, c == classes[0] ? "2024-11-05" : "");
    // The averages are chosen for the order: 78 and 79 give 78.5, which ties with 三班, while 82
    // leads. The 99 of 五班 would come first if its missing subject link were ignored.
    scores(classes[0], {78, 79});
    scores(classes[1], {82});
    scores(classes[2], {78.5});
    scores(classes[4], {99});
  }
  void scores(int64_t cls, const std::vector<double>& values) {
    // Each value gets a new student, and the counter runs on across calls, so names never repeat
    // between classes.
    for (double v : values) score(exam, add_student(cls, "生" + std::to_string(next++)), math, v);
  }
  int64_t math = 0, exam = 0;
  std::vector<int64_t> classes;
  int next = 0;
};

TEST_F(CrossClassTest, RowsByAverageThenClass) {
  CrossClassResult r = cross_class_comparison(db(), math, "期中");
  ASSERT_TRUE(r.subject);
  EXPECT_EQ(r.exam_name, "期中");
  ASSERT_EQ(r.rows.size(), 3u);  // 四班 has no score, 五班 no subject
  EXPECT_EQ(r.rows[0].class_name, "二班");
  // 一班 and 三班 both average 78.5; the tie is settled by class order.
  EXPECT_EQ(r.rows[1].class_name, "一班");
  EXPECT_EQ(r.rows[2].class_name, "三班");

  const CrossClassRow& one = r.rows[1];
  EXPECT_EQ(one.class_id, classes[0]);
  EXPECT_EQ(one.grade, "高一");
  EXPECT_EQ(one.teacher, "李老师");
  EXPECT_EQ(one.exam_id, exam);
  EXPECT_EQ(one.exam_date, "2024-11-05");
  EXPECT_EQ(one.count, 2);
  EXPECT_EQ(one.avg, 78.5);
  // Average as a percentage of the full mark, equal to the average here because the full mark is
  // 100.
  EXPECT_EQ(one.avg_rate, 78.5);
  EXPECT_THAT(one.distribution, ElementsAre(0, 0, 2, 0, 0));

  const CrossClassRow& three = r.rows[2];
  EXPECT_EQ(three.grade, "");
  EXPECT_EQ(three.teacher, "王老师");
  EXPECT_EQ(three.exam_date, "");
  EXPECT_EQ(three.full_mark, 100.0);
  EXPECT_EQ(three.pass_rate, 100.0);
  // The bands use the same full mark as the statistics.
  EXPECT_THAT(three.distribution, ElementsAre(0, 0, 1, 0, 0));

  EXPECT_THAT(r.exam_names, ElementsAre("期中"));
}

TEST_F(CrossClassTest, ScoreRateAndLastTeacherFallback) {
  int64_t physics = db().create_subject("物理", "", 150.0);
  db().enable_subject(classes[0], physics);
  db().enable_subject(classes[1], physics);
  score(exam, add_student(classes[0], "甲"), physics, 120);
  score(exam, add_student(classes[1], "乙"), physics, 100);
  CrossClassResult r = cross_class_comparison(db(), physics, "期中");
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].full_mark, 150.0);
  EXPECT_EQ(r.rows[0].avg_rate, 80.0);
  // Compared exactly, so the order of arithmetic matters: 100 / 150 * 100 gives this double,
  // whereas 100 * 100 / 150 ends in 67.
  EXPECT_EQ(r.rows[1].avg_rate, 66.66666666666666);
  // Neither link nor library names a teacher, so a dash stands in; the subject comparison leaves
  // the text empty instead.
  EXPECT_EQ(r.rows[0].teacher, "-");
}

TEST_F(CrossClassTest, TermScopeAndComparableNames) {
  int64_t term2 = db().add_term("下学期");
  // Same name as the exam of the set-up but in another term, so only the term scope can tell the
  // two apart.
  int64_t again = db().create_exam("期中", "", "", term2);
  db().enable_exam(classes[0], again, "2025-04-20");
  db().enable_exam(classes[1], again, "2025-04-21");
  score(again, add_student(classes[0], "甲"), math, 60);
  score(again, add_student(classes[1], "乙"), math, 61);
  // Scores in one class only: not comparable.
  int64_t quiz = add_exam(classes[0], "月考");
  score(quiz, add_student(classes[0], "丙"), math, 61);

  EXPECT_EQ(cross_class_comparison(db(), math, "期中").rows.size(), 3u);
  CrossClassResult all = cross_class_comparison(db(), math, "期中", TermScope::all());
  // Rows stand for pairs of exam and class: three from the first exam and two from the second, so
  // 一班 and 二班 appear twice.
  ASSERT_EQ(all.rows.size(), 5u);
  EXPECT_EQ(all.rows[3].exam_id, again);  // 61 (二班), then 60 (一班)
  EXPECT_EQ(all.rows[3].class_id, classes[1]);
  EXPECT_EQ(all.rows[4].class_id, classes[0]);
  CrossClassResult other = cross_class_comparison(db(), math, "期中", TermScope::term(term2));
  ASSERT_EQ(other.rows.size(), 2u);
  // The comparable names always follow the current term.
  EXPECT_THAT(other.exam_names, ElementsAre("期中"));
  // An exam missing from the comparable names can still be asked for by name and gives its single
  // row.
  EXPECT_EQ(cross_class_comparison(db(), math, "月考").rows.size(), 1u);
}

TEST_F(CrossClassTest, UnknownSubject) {
  CrossClassResult r = cross_class_comparison(db(), 999, "期中");
  EXPECT_FALSE(r.subject);
  // The requested name is handed back even when the subject is unknown.
  EXPECT_EQ(r.exam_name, "期中");
  EXPECT_THAT(r.rows, IsEmpty());
  EXPECT_THAT(r.exam_names, IsEmpty());
}

}  // namespace
}  // namespace velkor::analytics
