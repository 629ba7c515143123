// Grades, competition ranks, the statistics record, the class of an exam,
// total tables and band distributions.
#include "velkor/core/analytics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "tests/support/analytics_fixture.hpp"
#include "velkor/core/analytics_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor::analytics {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

std::vector<std::pair<int64_t, int64_t>> items(const RankMap& m) { return m.items(); }

TEST(GradeOf, BandsAndNothing) {
  struct Case {
    std::optional<double> score;
    std::optional<double> full;
    const char* grade;
  } cases[] = {
      {60, 100, "及格"},   {59.99, 100, "不及格"},         {105, 100, "优秀"},  {90, 100, "优秀"},
      {89.99, 100, "良好"}, {80, 100, "良好"},             {70, 100, "中等"},   {0, 100, "不及格"},
      {-5, 100, "不及格"},  {std::nullopt, 100, "-"},       {80, 0, "-"},        {80, std::nullopt, "-"},
      {135, 150, "优秀"},   {134.9, 150, "良好"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grade_of(c.score, c.full), c.grade) << c.score.value_or(-1) << "/" << c.full.value_or(-1);
  }
}

TEST(CompetitionRanks, TiesShareAndSkipInScoreThenIdOrder) {
  ScoreMap m;
  m.insert(7, 90);
  m.insert(3, 90);
  m.insert(5, 85);
  m.insert(9, 80);
  EXPECT_THAT(items(competition_ranks(m)), ElementsAre(Pair(3, 1), Pair(7, 1), Pair(5, 3), Pair(9, 4)));
  EXPECT_TRUE(competition_ranks(ScoreMap{}).empty());
}

TEST(CompetitionRanks, ComparesExactly) {
  ScoreMap m;
  m.insert(1, 0.3);
  m.insert(2, 0.1 + 0.2);  // 0.30000000000000004
  EXPECT_THAT(items(competition_ranks(m)), ElementsAre(Pair(2, 1), Pair(1, 2)));
}

TEST(Stats, EmptyGivesCountZeroAndNothingElse) {
  for (const StatsRecord& s : {stats(std::vector<double>{}), stats(std::vector<Value>{Value(), Value()}, 150.0)}) {
    EXPECT_EQ(s.count, 0);
    EXPECT_FALSE(s.avg || s.max || s.min || s.median || s.std || s.pass_rate || s.excellent_rate);
  }
  EXPECT_EQ(stats(std::vector<double>{}).full_mark, 100.0);
  EXPECT_EQ(stats(std::vector<Value>{Value()}, 150.0).full_mark, 150.0);
}

// The deviation takes a quick path when its rounding cannot be in doubt; it
// must give what rounding the exact deviation gives, also next to a boundary.
TEST(Stats, DeviationRoundsAsTheExactOne) {
  std::vector<std::vector<double>> lists = {{0, 0.01}, {100, 100.01}, {1e9, 1e9 + 0.01}, {5, 5, 5}, {0.1, 0.2, 0.3},
                                            {59.5, 60, 60.5}, {1e300, -1e300}, {1e-300, 0}};
  uint64_t state = 7;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (int i = 0; i < 2000; ++i) {
    std::vector<double> v(2 + next() % 60);
    for (double& x : v) x = static_cast<double>(next() % 3001) / (i % 2 ? 2.0 : 20.0);
    lists.push_back(std::move(v));
  }
  for (const std::vector<double>& v : lists)
    EXPECT_EQ(stats(v).std, text::round_to(detail::population_std(v), 2)) << ::testing::PrintToString(v);
}

struct StatsCase {
  std::vector<double> values;
  double full;
  double avg, max, min, median, std, pass, excellent;
};

TEST(Stats, Figures) {
  std::vector<double> eighty_seven(7, 80.0);
  eighty_seven.push_back(81.0);
  std::vector<double> pass_23_of_80(80, 10.0);
  std::fill_n(pass_23_of_80.begin(), 23, 60.0);
  std::vector<double> one_of_16(16, 0.0);
  one_of_16[5] = 100.0;
  const StatsCase cases[] = {
      {{75}, 100, 75, 75, 75, 75, 0, 100, 0},
      {{60, 70, 80}, 100, 70, 80, 60, 70, 8.16, 100, 0},
      {{1, 2}, 100, 1.5, 2, 1, 1.5, 0.5, 0, 0},
      // 80.125 lies exactly between two hundredths: the tie goes to even.
      {eighty_seven, 100, 80.12, 81, 80, 80, 0.33, 100, 0},
      {pass_23_of_80, 100, 24.38, 60, 10, 10, 22.63, 28.8, 0},
      {one_of_16, 100, 6.25, 100, 0, 0, 24.21, 6.2, 6.2},
      {{60, 0, 0}, 100, 20, 60, 0, 0, 28.28, 33.3, 0},
      {{60, 90, 0}, 100, 50, 90, 0, 60, 37.42, 66.7, 33.3},
      // 2.675 is stored just below 2.675.
      {{2.675}, 100, 2.67, 2.675, 2.675, 2.67, 0, 0, 0},
      // With full mark 150 the lines are 90 and 135.
      {{90, 135, 89.99, 134.99}, 150, 112.5, 135, 89.99, 112.5, 22.5, 75, 25},
  };
  for (const StatsCase& c : cases) {
    StatsRecord s = stats(c.values, c.full);
    SCOPED_TRACE(::testing::PrintToString(c.values));
    EXPECT_EQ(s.count, static_cast<int64_t>(c.values.size()));
    EXPECT_EQ(s.avg, c.avg);
    EXPECT_EQ(s.max, c.max);
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.median, c.median);
    EXPECT_EQ(s.std, c.std);
    EXPECT_EQ(s.pass_rate, c.pass);
    EXPECT_EQ(s.excellent_rate, c.excellent);
    EXPECT_EQ(s.full_mark, c.full);
  }
}

TEST(Stats, DeviationIsTheNearestDoubleOfTheExactValue) {
  // Summing squared deviations of the rounded mean in floating point gives
  // 13.025 and 23.145000000000003 here, which would round up; the exact
  // deviations lie just below 13.025 and at 23.145 (stored below it).
  EXPECT_EQ(stats(std::vector<double>{60.2, 86.25}).std, 13.02);
  EXPECT_EQ(stats(std::vector<double>{51.96, 98.25}).std, 23.14);
  EXPECT_EQ(stats(std::vector<double>{52.9, 99.81}).std, 23.46);
  // Equal numbers have no spread at all.
  EXPECT_EQ(stats(std::vector<double>{0.1, 0.1, 0.1}).std, 0.0);
}

TEST(Stats, ReadsTextsAndSkipsNothing) {
  StatsRecord s = stats(std::vector<Value>{Value("88"), Value(92), Value()});
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.avg, 90.0);
  EXPECT_THROW(stats(std::vector<Value>{Value("八十")}), InvalidArgument);
}

class ExamClassIdTest : public testing::AnalyticsDb {};

TEST_F(ExamClassIdTest, GivenClassWinsUnchecked) {
  int64_t a = add_class("一班");
  int64_t b = add_class("二班");
  int64_t exam = add_exam(a, "期中");
  EXPECT_EQ(exam_class_id(db(), exam, b), b);
}

TEST_F(ExamClassIdTest, TheOnlyScoredClassElseTheFirstLink) {
  int64_t a = add_class("一班");
  int64_t b = add_class("二班");
  int64_t c = add_class("三班");
  int64_t exam = db().create_exam("期中");
  EXPECT_EQ(exam_class_id(db(), exam), std::nullopt);

  // Links: c first by sort order, then a; scores only in b.
  db().enable_exam(c, exam, "", "", 1);
  db().enable_exam(a, exam, "", "", 2);
  int64_t math = add_subject(b, "数学");
  int64_t sb = add_student(b, "乙");
  score(exam, sb, math, 70);
  EXPECT_EQ(exam_class_id(db(), exam), b);

  // Scores in two classes: the first link decides, though c has no score.
  int64_t sa = add_student(a, "甲");
  score(exam, sa, math, 80);
  EXPECT_EQ(exam_class_id(db(), exam), c);

  // An absence is no score.
  db().set_score(exam, sa, math, Value());
  absent(exam, sa, math);
  EXPECT_EQ(exam_class_id(db(), exam), b);
}

class TotalTableTest : public testing::AnalyticsDb {};

TEST_F(TotalTableTest, SumsInRecordOrderAndRanksUnroundedSums) {
  int64_t cls = add_class("一班");
  int64_t s1 = add_subject(cls, "语文");
  int64_t s2 = add_subject(cls, "数学");
  int64_t s3 = add_subject(cls, "英语");
  int64_t a = add_student(cls, "甲", "01");
  int64_t b = add_student(cls, "乙", "02");
  int64_t c = add_student(cls, "丙", "03");
  int64_t exam = add_exam(cls, "期中");
  // 60 + 61.4 + 64.2 == 185.60000000000002; 64.2 + 61.4 + 60 == 185.6.
  score(exam, a, s1, 60);
  score(exam, a, s2, 61.4);
  score(exam, a, s3, 64.2);
  score(exam, b, s1, 64.2);
  score(exam, b, s2, 61.4);
  score(exam, b, s3, 60);
  absent(exam, c, s1);
  absent(exam, c, s2);

  TotalTable t = total_table(db(), exam, cls);
  ASSERT_EQ(t.size(), 2u);  // c has only absences
  EXPECT_EQ(t.items()[0].first, a);
  EXPECT_EQ(t.at(a).total, 185.6);
  EXPECT_EQ(t.at(b).total, 185.6);
  EXPECT_EQ(t.at(a).rank, 1);
  EXPECT_EQ(t.at(b).rank, 2);
  EXPECT_EQ(t.at(a).count, 3);
  EXPECT_FALSE(t.contains(c));
}

TEST_F(TotalTableTest, ClassFilterAndEveryClass) {
  int64_t a = add_class("一班");
  int64_t b = add_class("二班");
  int64_t math = add_subject(a, "数学");
  add_subject(b, "数学");
  int64_t exam = add_exam(a, "期中");
  db().enable_exam(b, exam);
  int64_t sa = add_student(a, "甲");
  int64_t sb = add_student(b, "乙");
  score(exam, sa, math, 70);
  score(exam, sb, math, 90);
  EXPECT_EQ(total_table(db(), exam, a).size(), 1u);
  TotalTable all = total_table(db(), exam);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at(sb).rank, 1);
  EXPECT_EQ(all.at(sa).rank, 2);
}

TEST_F(TotalTableTest, SumsFollowTheRecordOrderOfExamScores) {
  int64_t cls = add_class("一班");
  int64_t s1 = add_subject(cls, "语文");
  int64_t s2 = add_subject(cls, "数学");
  int64_t s3 = add_subject(cls, "英语");
  int64_t p = add_student(cls, "甲");
  int64_t q = add_student(cls, "乙");
  int64_t exam = add_exam(cls, "期中");
  // Entered neither by student nor by subject.  In entry order both sums are
  // 0.6000000000000001; by subject, 乙's would be 0.6 and rank second.
  score(exam, q, s3, 0.1);
  score(exam, p, s3, 0.3);
  score(exam, q, s1, 0.2);
  score(exam, p, s1, 0.1);
  score(exam, q, s2, 0.3);
  score(exam, p, s2, 0.2);
  score(exam, q, s3, 0.1);  // a rewrite keeps the record's place

  IdMap<double> sums;
  for (const Row& r : db().exam_scores(exam, cls)) {
    const double* s = sums.find(r.id("student_id"));
    sums.insert(r.id("student_id"), (s ? *s : 0.0) + r["score"].as_double());
  }
  TotalTable t = total_table(db(), exam, cls);
  ASSERT_EQ(t.size(), sums.size());
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t.items()[i].first, sums.items()[i].first);
  EXPECT_EQ(sums.at(p), sums.at(q));
  EXPECT_EQ(t.at(p).rank, 1);
  EXPECT_EQ(t.at(q).rank, 1);
  EXPECT_EQ(t.items()[0].first, q);
}

// The analytics read a class's scores with a query of their own; it must give
// what subject_scores and exam_scores give, and exam_scores' record order.
TEST_F(TotalTableTest, ClassReadMatchesTheDatabaseReads) {
  int64_t a = add_class("一班");
  int64_t b = add_class("二班");
  std::vector<int64_t> subjects{add_subject(a, "语文"), add_subject(a, "数学"), add_subject(a, "英语")};
  std::vector<int64_t> exams{add_exam(a, "月考"), add_exam(a, "期中"), add_exam(a, "期末")};
  for (int64_t e : exams) db().enable_exam(b, e);
  std::vector<int64_t> students;
  for (int i = 0; i < 8; ++i) students.push_back(add_student(i % 2 ? a : b, "生" + std::to_string(i)));
  uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u, (seed >> 10) % 100; };
  // Records entered in a scrambled order, some rewritten, some absent.
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < exams.size() * subjects.size() * students.size(); ++k) {
      size_t pick = (k * 37 + static_cast<size_t>(round) * 11) % (exams.size() * subjects.size() * students.size());
      int64_t e = exams[pick % exams.size()];
      int64_t sub = subjects[pick / exams.size() % subjects.size()];
      int64_t st = students[pick / exams.size() / subjects.size()];
      uint32_t r = next();
      if (r < 15) continue;
      if (r < 25) {
        absent(e, st, sub);
      } else {
        score(e, st, sub, static_cast<double>(r) + 0.1 * round);
      }
    }
  }
  using detail::ClassScores;
  ClassScores all(db(), a, exams);
  for (int64_t e : exams) {
    std::vector<detail::ScoreRecord> expected = detail::records_of(db().exam_scores(e, a));
    const std::vector<detail::ScoreRecord>& got = all.records(e);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].student_id, expected[i].student_id);
      EXPECT_EQ(got[i].subject_id, expected[i].subject_id);
      EXPECT_EQ(got[i].score, expected[i].score);
    }
    for (int64_t sub : subjects) {
      auto sorted = [](const ScoreMap& m) {
        auto items = m.items();
        std::sort(items.begin(), items.end());
        return items;
      };
      ScoreMap want = db().subject_scores(e, sub, a);
      EXPECT_EQ(sorted(all.scores(e, sub)), sorted(want));
      EXPECT_EQ(sorted(ClassScores(db(), a, {e}, {sub}).scores(e, sub)), sorted(want));
      EXPECT_EQ(sorted(ClassScores(db(), a, {e}, {sub, subjects[0]}).scores(e, sub)), sorted(want));
    }
  }
}

class DistributionTest : public testing::AnalyticsDb {
 protected:
  void SetUp() override {
    AnalyticsDb::SetUp();
    cls = add_class("一班");
    math = add_subject(cls, "数学");
    exam = add_exam(cls, "期中");
  }
  void scores(const std::vector<double>& values) {
    for (double v : values) score(exam, add_student(cls, "生" + std::to_string(next++)), math, v);
  }
  int64_t cls = 0, math = 0, exam = 0;
  int next = 0;
};

TEST_F(DistributionTest, EmptyExamHasCompleteLabels) {
  DistributionResult d = distribution(db(), exam, math, 100.0, cls);
  EXPECT_THAT(d.labels, ElementsAre("不及格", "及格\n60%+", "中等\n70%+", "良好\n80%+", "优秀\n90%+"));
  EXPECT_THAT(d.short_labels, ElementsAre("不及格", "及格", "中等", "良好", "优秀"));
  EXPECT_THAT(d.counts, ElementsAre(0, 0, 0, 0, 0));
  EXPECT_EQ(d.total, 0);
}

TEST_F(DistributionTest, BoundsAndValuesOutsideEveryBand) {
  scores({59.99, 60, 69.99, 70, 80, 90, 100, 101, -5});
  DistributionResult d = distribution(db(), exam, math, 100.0, cls);
  EXPECT_THAT(d.counts, ElementsAre(1, 2, 1, 1, 2));
  EXPECT_EQ(d.total, 9);  // 101 and -5 fall in no band but count here
}

TEST_F(DistributionTest, SubjectFullMarkOfTheClass) {
  scores({120, 90});
  // The class's full mark of the subject divides, not the one passed.
  db().update_class_subject(cls, math, "", 150.0);
  EXPECT_THAT(distribution(db(), exam, math, 100.0, cls).counts, ElementsAre(0, 1, 0, 1, 0));
  // Without a class given, the class is found from the scores.
  EXPECT_THAT(distribution(db(), exam, math).counts, ElementsAre(0, 1, 0, 1, 0));
  // An unknown subject uses the full mark passed (and finds no scores).
  EXPECT_EQ(distribution(db(), exam, 999, 100.0, cls).total, 0);
}

// A class's full mark of 0 gives way to the library's wherever bands are
// counted, so the ranking view's chart, the cross-class comparison and the
// export's band section agree.
TEST_F(DistributionTest, AClassFullMarkOfZeroGivesWayToTheLibrarys) {
  scores({135, 100, 40});
  db().update_subject(math, "数学", "", 150.0);
  db().update_class_subject(cls, math, "", 0.0);
  std::array<int64_t, 5> against_150{1, 1, 0, 0, 1};
  EXPECT_EQ(distribution(db(), exam, math, 100.0, cls).counts, against_150);
  CrossClassResult cross = cross_class_comparison(db(), math, "期中");
  ASSERT_EQ(cross.rows.size(), 1u);
  EXPECT_EQ(cross.rows[0].full_mark, 150.0);
  EXPECT_EQ(cross.rows[0].distribution, against_150);
  const ExportSection bands = analysis_export(db(), cls).sections[4];
  ASSERT_EQ(bands.rows.size(), 1u);
  EXPECT_EQ(bands.rows[0], (std::vector<Value>{"期中", "数学", 150.0, 1, 1, 0, 0, 1, 3}));
}

TEST_F(DistributionTest, TotalsAgainstThePassedFullMark) {
  int64_t chinese = add_subject(cls, "语文");
  int64_t a = add_student(cls, "甲");
  int64_t b = add_student(cls, "乙");
  score(exam, a, math, 90);
  score(exam, a, chinese, 85);  // 175
  score(exam, b, math, 100);
  score(exam, b, chinese, 350);  // 450
  EXPECT_THAT(distribution(db(), exam, std::nullopt, 200.0, cls).counts, ElementsAre(0, 0, 0, 1, 0));
  DistributionResult by_100 = distribution(db(), exam, std::nullopt, 100.0, cls);
  EXPECT_THAT(by_100.counts, ElementsAre(0, 0, 0, 0, 0));
  EXPECT_EQ(by_100.total, 2);
}

}  // namespace
}  // namespace velkor::analytics
