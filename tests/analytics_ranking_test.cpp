// Class rankings by subject and total, rank progress and the two-exam total
// ranking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/analytics_fixture.hpp"
#include "tests/support/sqlite_file.hpp"
#include "velkor/core/analytics.hpp"

namespace velkor::analytics {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> names(const std::vector<RankingRow>& rows) {
  std::vector<std::string> out;
  for (const RankingRow& r : rows) out.push_back(r.name);
  return out;
}

// Gives the first row of that name, as a reference into the result, which must outlive it. A
// missing name throws and so fails the test at once.
const RankingRow& row_of(const RankingResult& r, const std::string& name) {
  for (const RankingRow& row : r.rows) {
    if (row.name == name) return row;
  }
  throw std::out_of_range(name);
}

class SubjectRankingTest : public testing::AnalyticsDb {
 protected:
  void SetUp() override {
    AnalyticsDb::SetUp();
    cls = add_class("一班");
    math = add_subject(cls, "数学");
  }
  int64_t cls = 0, math = 0;
};

// An unknown exam or subject gives a short result instead of an error. Without the exam nothing is
// filled in but zeroed statistics with a full mark of 100; with a known exam and an unknown
// subject the exam is still given.
TEST_F(SubjectRankingTest, ShortFormsLeaveTheirKeysOut) {
  RankingResult no_exam = subject_ranking(db(), 999, math, cls);
  EXPECT_TRUE(no_exam.is_short_form());
  EXPECT_TRUE(no_exam.rows.empty());
  EXPECT_FALSE(no_exam.exam || no_exam.subject || no_exam.prev_exam || no_exam.missing || no_exam.is_total);
  EXPECT_EQ(no_exam.stats.count, 0);
  EXPECT_EQ(no_exam.stats.full_mark, 100.0);

  int64_t exam = add_exam(cls, "期中");
  add_student(cls, "甲");
  RankingResult no_subject = subject_ranking(db(), exam, 999, cls);
  EXPECT_TRUE(no_subject.is_short_form());
  EXPECT_TRUE(no_subject.rows.empty());
  ASSERT_TRUE(no_subject.exam);
  EXPECT_EQ((*no_subject.exam)["name"].str(), "期中");
  EXPECT_FALSE(no_subject.subject || no_subject.missing || no_subject.is_total);
}

TEST_F(SubjectRankingTest, TiesStandByCodePointThenRoster) {
  int64_t exam = add_exam(cls, "期中");
  // Roster order follows the numbers: 甲, 李四, 张三, 王五 (twice).
  int64_t a = add_student(cls, "甲", "01");
  int64_t li = add_student(cls, "李四", "02");
  int64_t zhang = add_student(cls, "张三", "03");
  int64_t w1 = add_student(cls, "王五", "04");
  int64_t w2 = add_student(cls, "王五", "05");
  score(exam, a, math, 85);
  score(exam, li, math, 90);
  score(exam, zhang, math, 90);
  // The second namesake is scored before the first, so the order of entry cannot pass for the
  // roster order expected below.
  score(exam, w2, math, 70);
  score(exam, w1, math, 70);

  RankingResult r = subject_ranking(db(), exam, math, cls);
  // 张 (U+5F20) comes before 李 (U+674E), whatever the pinyin says.
  EXPECT_THAT(names(r.rows), ElementsAre("张三", "李四", "甲", "王五", "王五"));
  // Equal scores share a rank and the next rank skips the places taken: 90, 90, 85, 70, 70 give 1,
  // 1, 3, 4, 4.
  EXPECT_EQ(r.rows[0].rank, 1);
  EXPECT_EQ(r.rows[1].rank, 1);
  EXPECT_EQ(r.rows[2].rank, 3);
  EXPECT_EQ(r.rows[3].rank, 4);
  EXPECT_EQ(r.rows[4].rank, 4);
  EXPECT_EQ(r.rows[3].student_id, w1);  // equal rank and name: roster order
  EXPECT_EQ(r.rows[4].student_id, w2);
  EXPECT_EQ(r.rows[0].student_no, "03");
  EXPECT_EQ(r.missing, 0);
}

TEST_F(SubjectRankingTest, ChangesSinceThePreviousExam) {
  int64_t e1 = add_exam(cls, "月考", "2024-09-20");
  int64_t e2 = add_exam(cls, "期中", "2024-11-05");
  int64_t a = add_student(cls, "甲", "01");
  int64_t b = add_student(cls, "乙", "02");
  int64_t c = add_student(cls, "丙", "03");
  int64_t d = add_student(cls, "丁", "04");
  int64_t e = add_student(cls, "戊", "05");
  // Sets the gender that is read back from the ranking row near the end of this test.
  db().update_student(e, "戊", "05", "女", "");
  score(e1, a, math, 80.25);
  score(e1, b, math, 95);
  score(e1, c, math, 70);
  score(e1, d, math, 88);
  score(e2, a, math, 85.5);
  score(e2, b, math, 60);
  score(e2, c, math, 90);
  absent(e2, d, math);
  score(e2, e, math, 77);

  RankingResult r = subject_ranking(db(), e2, math, cls);
  // Scored students come first by rank. 丁 is absent and stands last, whatever the earlier result
  // was.
  EXPECT_THAT(names(r.rows), ElementsAre("丙", "甲", "戊", "乙", "丁"));
  ASSERT_TRUE(r.prev_exam);
  EXPECT_EQ((*r.prev_exam)["name"].str(), "月考");
  EXPECT_EQ(r.full_mark, 100.0);
  EXPECT_EQ(r.missing, 1);
  EXPECT_EQ(r.is_total, false);
  EXPECT_EQ((*r.subject)["name"].str(), "数学");
  // The half is rounded to the even digit, so 78.125 becomes 78.12 and not 78.13.
  EXPECT_EQ(r.stats.avg, 78.12);  // 312.5 / 4 = 78.125, a tie

  // Empty braces mean that no value is expected. In the first exam the ranks were 乙 1, 丁 2, 甲 3, 丙
  // 4, and 戊 had no score, hence no previous figures. The rank change is the previous rank less
  // the present one: 丙 has 4 - 1 = 3 and 乙 has 1 - 4 = -3. The gap is the distance from the
  // average, 90 - 78.125, shown as 11.88.
  struct Expect {
    const char* name;
    std::optional<double> score, gap, prev, delta;
    std::optional<int64_t> rank, prev_rank, delta_rank;
    const char* grade;
    int64_t count;
  } expected[] = {
      {"丙", 90, 11.88, 70, 20, 1, 4, 3, "优秀", 1},
      {"甲", 85.5, 7.38, 80.25, 5.25, 2, 3, 1, "良好", 1},
      {"戊", 77, -1.12, {}, {}, 3, {}, {}, "中等", 1},
      {"乙", 60, -18.12, 95, -35, 4, 1, -3, "及格", 1},
      // Absent now but scored before: the previous figures stay, no change.
      {"丁", {}, {}, 88, {}, {}, 2, {}, "-", 0},
  };
  for (const Expect& x : expected) {
    const RankingRow& row = row_of(r, x.name);
    SCOPED_TRACE(x.name);
    EXPECT_EQ(row.score, x.score);
    EXPECT_EQ(row.gap_avg, x.gap);
    EXPECT_EQ(row.prev_score, x.prev);
    EXPECT_EQ(row.delta_score, x.delta);
    EXPECT_EQ(row.rank, x.rank);
    EXPECT_EQ(row.prev_rank, x.prev_rank);
    EXPECT_EQ(row.delta_rank, x.delta_rank);
    EXPECT_EQ(row.grade, x.grade);
    EXPECT_EQ(row.subject_count, x.count);
  }
  EXPECT_EQ(row_of(r, "戊").gender, "女");
  EXPECT_EQ(row_of(r, "甲").gender, "");

  // The first exam has nothing to compare with.
  RankingResult first = subject_ranking(db(), e1, math, cls);
  EXPECT_FALSE(first.prev_exam);
  // Having no previous exam does not make a result short: the rows, ranks and statistics are
  // there, and just the comparison fields are unset.
  EXPECT_FALSE(first.is_short_form());
  for (const RankingRow& row : first.rows) {
    EXPECT_FALSE(row.prev_score || row.delta_score || row.prev_rank || row.delta_rank);
  }
}

// One student is marked absent and another has no entry at all. Both count as missing, come after
// the scored student in roster order and carry the same empty fields.
TEST_F(SubjectRankingTest, AbsentAndNotEnteredReadAlike) {
  int64_t exam = add_exam(cls, "期中");
  int64_t a = add_student(cls, "甲", "01");
  int64_t b = add_student(cls, "乙", "02");
  int64_t c = add_student(cls, "丙", "03");
  absent(exam, a, math);
  score(exam, c, math, 50);
  RankingResult r = subject_ranking(db(), exam, math, cls);
  EXPECT_THAT(names(r.rows), ElementsAre("丙", "甲", "乙"));
  EXPECT_EQ(r.missing, 2);
  for (size_t i : {1u, 2u}) {
    const RankingRow& row = r.rows[i];
    EXPECT_FALSE(row.score || row.rank || row.gap_avg || row.delta_score || row.delta_rank);
    EXPECT_EQ(row.grade, "-");
    EXPECT_EQ(row.subject_count, 0);
  }
  EXPECT_EQ(r.rows[1].student_id, a);
  EXPECT_EQ(r.rows[2].student_id, b);
}

// The previous exam is the one before in time, even when it has no score of this subject. It is
// still named in the result, and the rows simply have nothing to compare with.
TEST_F(SubjectRankingTest, PreviousExamWithoutScoresOfTheSubject) {
  int64_t chinese = add_subject(cls, "语文");
  int64_t e1 = add_exam(cls, "月考", "2024-09-20");
  int64_t e2 = add_exam(cls, "期中", "2024-11-05");
  int64_t a = add_student(cls, "甲");
  score(e1, a, chinese, 70);
  score(e2, a, math, 80);
  RankingResult r = subject_ranking(db(), e2, math, cls);
  ASSERT_TRUE(r.prev_exam);
  EXPECT_FALSE(r.rows[0].prev_score || r.rows[0].prev_rank);
}

TEST_F(SubjectRankingTest, ExamOfAnotherTermHasNoPrevious) {
  int64_t e1 = add_exam(cls, "月考", "2024-09-20");
  int64_t a = add_student(cls, "甲");
  score(e1, a, math, 70);
  int64_t other_term = db().add_term("下学期");
  // Later by date than the first exam but in another term. Comparison stays within a term, so the
  // score of 70 is not taken as the previous one.
  int64_t later = db().add_exam(cls, "期末", "2025-01-10", "", "", other_term);
  score(later, a, math, 90);
  RankingResult r = subject_ranking(db(), later, math, cls);
  EXPECT_FALSE(r.prev_exam);
  EXPECT_EQ(r.rows[0].score, 90.0);
  EXPECT_FALSE(r.rows[0].prev_score);
}

// Passing no subject ranks by the sum over subjects. The full marks add up to 100 + 150 + 150 =
// 400, and 甲 has 95 + 140 + 125 = 360, which is 90% of that.
TEST_F(SubjectRankingTest, TotalMode) {
  int64_t chinese = add_subject(cls, "语文", 150.0);
  int64_t english = add_subject(cls, "英语", 150.0);
  db().update_class_subject(cls, math, "", 100.0);
  int64_t e1 = add_exam(cls, "月考", "2024-09-20");
  int64_t e2 = add_exam(cls, "期中", "2024-11-05");
  int64_t a = add_student(cls, "甲", "01");
  int64_t b = add_student(cls, "乙", "02");
  int64_t c = add_student(cls, "丙", "03");
  score(e1, a, math, 50);
  score(e1, b, math, 90);
  score(e2, a, math, 95);
  score(e2, a, chinese, 140);
  score(e2, a, english, 125);  // 360 of 400: 优秀
  score(e2, b, math, 100);
  score(e2, b, chinese, 120);  // two subjects: 220
  // Absent in two subjects and without an entry in the third, 丙 has no total at all rather than a
  // total of 0.
  absent(e2, c, math);
  absent(e2, c, chinese);

  RankingResult r = subject_ranking(db(), e2, std::nullopt, cls);
  EXPECT_EQ(r.full_mark, 400.0);
  EXPECT_EQ(r.is_total, true);
  EXPECT_FALSE(r.subject);
  EXPECT_EQ(r.stats.full_mark, 400.0);
  // The average of 360 and 220. The student without a total is left out; counted as 0, it would
  // pull the average down to 193.33.
  EXPECT_EQ(r.stats.avg, 290.0);
  EXPECT_THAT(names(r.rows), ElementsAre("甲", "乙", "丙"));
  EXPECT_EQ(r.rows[0].score, 360.0);
  EXPECT_EQ(r.rows[0].grade, "优秀");
  EXPECT_EQ(r.rows[0].subject_count, 3);
  // The previous totals come from 数学 alone, the one subject scored in 月考: 50 for 甲 and 90 for 乙,
  // so 甲 moves from second to first.
  EXPECT_EQ(r.rows[0].prev_score, 50.0);
  EXPECT_EQ(r.rows[0].prev_rank, 2);
  EXPECT_EQ(r.rows[0].delta_rank, 1);
  EXPECT_EQ(r.rows[1].subject_count, 2);
  // A total is graded against the full marks of the whole class programme, not of the subjects the
  // student sat. 220 of 400 is 55%, while 220 of the 250 for two subjects would be 88%.
  EXPECT_EQ(r.rows[1].grade, "不及格");  // 220 / 400
  EXPECT_EQ(r.rows[1].delta_rank, -1);
  EXPECT_EQ(r.rows[2].subject_count, 0);
  EXPECT_FALSE(r.rows[2].score);
  EXPECT_EQ(r.missing, 1);

  // A class without subjects grades totals against 100.
  int64_t bare = add_class("二班");
  int64_t exam = add_exam(bare, "期中");
  int64_t s = add_student(bare, "丁");
  // The class has not enabled this subject, yet the score goes into the total, and 85 is graded
  // out of 100.
  score(exam, s, math, 85);
  RankingResult r2 = subject_ranking(db(), exam, std::nullopt, bare);
  EXPECT_EQ(r2.full_mark, 100.0);
  EXPECT_EQ(r2.rows[0].grade, "良好");
}

// No class is passed and none is linked to the exam, so there is no roster to build rows from or
// to count missing students on. The statistics still cover the scores of both classes, (80 + 90) /
// 2 = 85.
TEST_F(SubjectRankingTest, NoClassFoundGivesNoRowsButStatsOfEveryClass) {
  int64_t other = add_class("二班");
  int64_t exam = db().create_exam("联考");  // no class enabled it
  score(exam, add_student(cls, "甲"), math, 80);
  score(exam, add_student(other, "乙"), math, 90);
  RankingResult r = subject_ranking(db(), exam, math);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.missing, 0);
  EXPECT_EQ(r.stats.count, 2);
  EXPECT_EQ(r.stats.avg, 85.0);
  EXPECT_FALSE(r.prev_exam);
  ASSERT_TRUE(r.exam);
  EXPECT_FALSE(r.exam->has("class_id"));
}

// ---- rank progress ----------------------------------------------------------

RankingRow mover(const std::string& name, std::optional<int64_t> delta, std::optional<int64_t> rank = 1) {
  // Each row gets its own student id, so rows of equal name remain different students.
  static int64_t next_id = 1;
  RankingRow r;
  r.student_id = next_id++;
  r.name = name;
  r.rank = rank;
  r.delta_rank = delta;
  // Keeps the row consistent with the sign rule that a rise is positive: rank 8 after a rise of 5
  // means a previous rank of 13. Without a present rank the previous one stays unset.
  if (delta && rank) r.prev_rank = *rank + *delta;
  return r;
}

std::vector<std::string> item_names(const std::vector<ProgressItem>& items) {
  std::vector<std::string> out;
  for (const ProgressItem& i : items) out.push_back(i.name);
  return out;
}

// An empty list and a list of rows without a rank change must give the same result: zero counts
// and empty lists.
TEST(RankProgress, NothingToCompare) {
  for (const auto& rows : {std::vector<RankingRow>{}, std::vector<RankingRow>{mover("甲", {}), mover("乙", {})}}) {
    ProgressSummary p = rank_progress(rows);
    EXPECT_EQ(p.compared, 0);
    EXPECT_EQ(p.improved + p.declined + p.unchanged, 0);
    EXPECT_TRUE(p.top_improved.empty());
    EXPECT_TRUE(p.top_declined.empty());
  }
}

TEST(RankProgress, OrderOfMovers) {
  std::vector<RankingRow> rows = {
      mover("a2", 2, 4),  mover("a5", 5, 8),  mover("b5", 5, 3), mover("a1", 1, 9),
      mover("乙", -4, 6), mover("丙", -4, 6), mover("c1", -1, 2), mover("c6", -6, 12),
      mover("c3", -3, 7), mover("z0", 0, 5),  mover("n", {}, 1), mover("x5", 5, std::nullopt),
  };
  // Of the twelve rows, the one without a change is not compared, which leaves 11: five rises,
  // five falls and one unchanged. The row without a present rank does count, because its change is
  // known.
  ProgressSummary p = rank_progress(rows);
  EXPECT_EQ(p.compared, 11);
  EXPECT_EQ(p.improved, 5);
  EXPECT_EQ(p.declined, 5);
  EXPECT_EQ(p.unchanged, 1);
  // Equal rises by rank, a row without rank last among them.
  EXPECT_THAT(item_names(p.top_improved), ElementsAre("b5", "a5", "x5", "a2", "a1"));
  EXPECT_EQ(p.top_improved[2].rank, std::nullopt);
  // Equal falls with a shared rank by code point: 丙 (U+4E19) before 乙 (U+4E59).
  EXPECT_THAT(item_names(p.top_declined), ElementsAre("c6", "丙", "乙", "c3", "c1"));
  // The change keeps its sign in the list. Rank 12 after a fall of 6 gives the previous rank 12 -
  // 6 = 6.
  EXPECT_EQ(p.top_declined[0].delta, -6);
  EXPECT_EQ(p.top_declined[0].prev_rank, 6);
  EXPECT_EQ(p.top_declined[0].rank, 12);
}

// All seven students rise. The lists stop at five unless told otherwise, and a length of 0 empties
// them, but the counts cover the seven rows either way.
TEST(RankProgress, ListLength) {
  std::vector<RankingRow> rows;
  for (int i = 0; i < 7; ++i) rows.push_back(mover("s" + std::to_string(i), i + 1, i + 1));
  ProgressSummary p = rank_progress(rows);
  EXPECT_EQ(p.improved, 7);
  EXPECT_EQ(p.top_improved.size(), 5u);
  ProgressSummary none = rank_progress(rows, 0);
  EXPECT_EQ(none.improved, 7);
  EXPECT_TRUE(none.top_improved.empty());
}

// ---- two-exam total ranking ----------------------------------------------------

class StudentListRankingsTest : public testing::AnalyticsDb {
 protected:
  void SetUp() override {
    AnalyticsDb::SetUp();
    cls = add_class("一班");
    math = add_subject(cls, "数学");
    chinese = add_subject(cls, "语文");
  }
  int64_t cls = 0, math = 0, chinese = 0;
};

// The latest exam decides. Without exams the list is empty, and it is empty again once a newer
// exam without scores follows the one that has them.
TEST_F(StudentListRankingsTest, NoExamOrNoScoreInTheLatest) {
  EXPECT_TRUE(student_list_rankings(db(), cls).empty());
  int64_t e1 = add_exam(cls, "月考", "2024-09-20");
  int64_t a = add_student(cls, "甲");
  score(e1, a, math, 80);
  add_exam(cls, "期中", "2024-11-05");
  EXPECT_TRUE(student_list_rankings(db(), cls).empty());
}

TEST_F(StudentListRankingsTest, RosterOrderWithRankChanges) {
  int64_t e1 = add_exam(cls, "月考", "2024-09-20");
  int64_t undated = add_exam(cls, "期末");  // undated: the latest
  add_exam(cls, "期中", "2024-11-05");      // no score at all, but not the latest
  int64_t a = add_student(cls, "甲", "01");
  int64_t b = add_student(cls, "乙", "02");
  int64_t c = add_student(cls, "丙");
  int64_t d = add_student(cls, "丁", "03");
  score(e1, a, math, 60);
  score(e1, b, math, 90);
  score(undated, a, math, 95);
  score(undated, a, chinese, 90);
  score(undated, b, math, 80);
  score(undated, c, math, 80);
  // An absent student has no total and is left out of the list, so four students give three rows.
  absent(undated, d, math);
  // The previous exam of the undated one is 期中, where nobody has a score.
  std::vector<TotalRankChangeRow> rows = student_list_rankings(db(), cls);
  // The rows follow the roster, not the totals. 甲 has 95 + 90 = 185, while 乙 and 丙 both have 80
  // and share rank 2.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "甲");
  EXPECT_EQ(rows[0].total, 185.0);
  EXPECT_EQ(rows[0].rank, 1);
  EXPECT_EQ(rows[1].rank, 2);
  EXPECT_EQ(rows[2].name, "丙");
  EXPECT_EQ(rows[2].student_no, "");
  EXPECT_EQ(rows[2].rank, 2);
  for (const auto& r : rows) EXPECT_FALSE(r.delta_rank);

  // With scores in the exam before: ranks 2 -> 1 and 1 -> 2.
  int64_t mid = db().get_exam_by_name("期中")->id();
  score(mid, a, math, 60);
  score(mid, b, math, 90);
  // 丙 still has no change, having no score in 期中.
  rows = student_list_rankings(db(), cls);
  EXPECT_EQ(rows[0].delta_rank, 1);
  EXPECT_EQ(rows[1].delta_rank, -1);
  // A student without a total in the previous exam has no rank change, even when others in the
  // list do.
  EXPECT_FALSE(rows[2].delta_rank);
}

// A September test dated 2026-9-25 comes before a midterm dated 2026-11-10,
// however the dates were typed and whether they were typed in this program
// or the file came with them: every view that compares with the previous
// exam, or the first with the latest, compares in time order.
class TypedDatesTest : public testing::AnalyticsDb {
 protected:
  // The midterm is created first, so that neither link order nor id puts the
  // September test first.
  void fill(const std::string& midterm_date, const std::string& september_date) {
    cls = add_class("一班");
    math = add_subject(cls, "数学");
    midterm = add_exam(cls, "期中考试", midterm_date);
    september = add_exam(cls, "九月月考", september_date);
    const char* const names[] = {"甲", "乙", "丙", "丁", "戊"};
    const double before[] = {95, 90, 85, 80, 70};  // 丙 third
    const double after[] = {95, 90, 84, 88, 60};   // 丙 fourth, the average down by 0.6
    // Between the two exams 丁 goes from 80 to 88 and passes 丙, who goes from 85 to 84; the other
    // three keep their places. The averages are 420 / 5 = 84 and 417 / 5 = 83.4. With the exams in
    // the wrong order each change would have the opposite sign, which is what check looks for.
    for (int i = 0; i < 5; ++i) {
      int64_t st = add_student(cls, names[i]);
      score(september, st, math, before[i]);
      score(midterm, st, math, after[i]);
    }
  }
  // Shared by both tests, after fill. A failed assertion leaves this function, so the lines after
  // it can rely on what was asserted.
  void check() {
    EXPECT_EQ(testing::names_of(db().list_exams(cls)), (std::vector<std::string>{"九月月考", "期中考试"}));

    // No class is passed here; the rows come from the class linked to the exam.
    RankingResult ranking = subject_ranking(db(), midterm, math);
    ASSERT_TRUE(ranking.prev_exam);
    EXPECT_EQ(ranking.prev_exam->id(), september);
    // Refers into ranking, which has to stay alive until the student report below has used the id.
    const RankingRow& fell = row_of(ranking, "丙");
    EXPECT_EQ(fell.prev_rank, 3);
    EXPECT_EQ(fell.delta_rank, -1);
    ProgressSummary progress = rank_progress(ranking.rows);
    // 丁 is the one student who rises, from 4 to 3, and 丙 the one who falls, from 3 to 4.
    EXPECT_EQ(progress.improved, 1);
    ASSERT_EQ(progress.top_declined.size(), 1u);
    EXPECT_EQ(progress.top_declined[0].name, "丙");

    TrendResult trend = class_subject_trend(db(), cls, math);
    ASSERT_EQ(trend.rows.size(), 2u);
    EXPECT_EQ(trend.rows[0].exam_name, "九月月考");
    EXPECT_EQ(trend.rows[0].avg, 84.0);
    EXPECT_EQ(trend.rows[1].avg, 83.4);  // down since the September test

    std::optional<StudentReport> report = student_report(db(), fell.student_id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->rank_change, -1);
    EXPECT_EQ(report->trend_note, "名次下降 1 位");

    // The export's progress section: first the September test, latest the midterm.
    ExportResult exported = analysis_export(db(), cls);
    const ExportSection& sec = exported.sections[3];
    ASSERT_EQ(sec.title, "学生进退步汇总");
    auto row = std::find_if(sec.rows.begin(), sec.rows.end(), [](const auto& r) { return r[1] == Value("丙"); });
    // The iterator is used in the lines below, so the test must stop here when the student has no
    // row.
    ASSERT_NE(row, sec.rows.end());
    // Columns 3 and 4 are the first and latest scores, 8 the rank change and 9 the verdict.
    EXPECT_EQ((*row)[3], Value(85.0));
    EXPECT_EQ((*row)[4], Value(84.0));
    EXPECT_EQ((*row)[8], Value(-1));
    EXPECT_EQ((*row)[9], Value("退步"));
  }
  int64_t cls = 0, math = 0, midterm = 0, september = 0;
};

TEST_F(TypedDatesTest, DatesTypedInTheForms) {
  // The September date has full-width digits and a month of one digit. Compared as plain text,
  // even 2026-9-25 would come after 2026-11-10, because 9 is greater than 1.
  fill("2026-11-10", "２０２６-９-２５");
  check();
}

TEST_F(TypedDatesTest, DatesAsTheFileHoldsThem) {
  // The exams are created without dates, so the dates written below reach the file without passing
  // through add_exam.
  fill("", "");
  // The database object is released before the file is changed directly, and opened again
  // afterwards, so that check sees the dates as a newly opened file gives them.
  db_.reset();
  // The dates are set on the links between class and exam. The September one keeps its month of
  // one digit, the form that text order gets wrong.
  testing::exec_file(db_path(), "UPDATE class_exams SET exam_date='2026-11-10' WHERE exam_id=" +
                                    std::to_string(midterm) + "; UPDATE class_exams SET exam_date='2026-9-25' "
                                    "WHERE exam_id=" + std::to_string(september) + ";");
  reopen();
  check();
}

}  // namespace
}  // namespace velkor::analytics
