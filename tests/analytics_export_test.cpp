// The six sections of the analysis export: titles, headers, row order and
// cells (with their kinds: the workbook writer keeps numbers as numbers).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>

#include "tests/support/analytics_fixture.hpp"
#include "velkor/core/analytics.hpp"

namespace velkor {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, which is why it
// stands in velkor and not in the inner namespace. The suffix tells an integer from a double with
// the same digits, and the quotes tell text from a number.
void PrintTo(const Value& v, std::ostream* os) {
  if (v.is_null()) {
    *os << "null";
  } else if (v.is_text()) {
    *os << '"' << v.as_text() << '"';
  } else {
    *os << v.str() << (v.is_int() ? "i" : "d");
  }
}

namespace analytics {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Cells = std::vector<Value>;

const Value E("");  // an empty cell

// One class with two subjects, three students and three exams, small enough to work out by hand.
// In time order 甲, 乙, 丙 have 语文 80, 90, absent in 月考; 85, 88, 75 in 期中; 95.5, 60, nothing in 期末.
// In 数学 they have 70, 70, 60; then 90, absent, 65; then 50, 80, 100. The expected cells below
// follow from these figures, so a changed score changes several tests.
class ExportTest : public testing::AnalyticsDb {
 protected:
  void SetUp() override {
    AnalyticsDb::SetUp();
    cls = db().create_class("一班", "高一", "赵老师");
    chinese = add_subject(cls, "语文");
    math = add_subject(cls, "数学");
    ea = add_exam(cls, "月考", "2024-09-20");
    eu = add_exam(cls, "期末");  // undated: the latest
    // Created after 期末 but earlier in time, so creation order and time order differ.
    eb = add_exam(cls, "期中", "2024-11-05");
    jia = add_student(cls, "甲", "01");
    yi = add_student(cls, "乙", "02");
    bing = add_student(cls, "丙", "03");

    score(ea, jia, chinese, 80);
    score(ea, yi, chinese, 90);
    absent(ea, bing, chinese);
    score(ea, jia, math, 70);
    score(ea, yi, math, 70);
    score(ea, bing, math, 60);

    score(eb, jia, chinese, 85);
    score(eb, yi, chinese, 88);
    score(eb, bing, chinese, 75);
    score(eb, jia, math, 90);
    absent(eb, yi, math);
    score(eb, bing, math, 65);

    // 丙 gets no entry for 语文 here, while in 月考 the same student is marked absent. Both ways of
    // having no score are thus present.
    score(eu, jia, chinese, 95.5);
    score(eu, yi, chinese, 60);
    score(eu, jia, math, 50);
    score(eu, yi, math, 80);
    score(eu, bing, math, 100);
  }

  const ExportSection& section(const ExportResult& r, size_t i) { return r.sections.at(i); }
  // The rows of one section of the class's export (kept alive until the next call).
  const std::vector<Cells>& rows_of(size_t i) {
    last_ = analysis_export(db(), cls);
    return last_.sections.at(i).rows;
  }
  ExportResult last_;

  int64_t cls = 0, chinese = 0, math = 0, ea = 0, eb = 0, eu = 0, jia = 0, yi = 0, bing = 0;
};

TEST_F(ExportTest, TitlesAndHeaders) {
  ExportResult r = analysis_export(db(), cls);
  // An assertion rather than an expectation, because the lines below index all six sections.
  ASSERT_EQ(r.sections.size(), 6u);
  EXPECT_EQ(r.sections[0].title, "班级概况");
  EXPECT_THAT(r.sections[0].headers, ElementsAre("项目", "内容"));
  EXPECT_EQ(r.sections[1].title, "班级排名明细");
  EXPECT_THAT(r.sections[1].headers, ElementsAre("考试", "科目", "名次", "学号", "姓名", "分数", "等级", "与均分差",
                                                 "上次分数", "分数变化", "名次变化", "状态"));
  EXPECT_EQ(r.sections[2].title, "批次趋势统计");
  EXPECT_THAT(r.sections[2].headers, ElementsAre("科目", "考试", "日期", "参考人数", "平均分", "最高分", "最低分",
                                                 "中位数", "标准差", "及格率(%)", "优秀率(%)"));
  EXPECT_EQ(r.sections[3].title, "学生进退步汇总");
  EXPECT_THAT(r.sections[3].headers, ElementsAre("学号", "姓名", "科目", "首场分数", "最近分数", "分数变化",
                                                 "首场名次", "最近名次", "名次变化", "进退步"));
  EXPECT_EQ(r.sections[4].title, "分数段分布");
  EXPECT_THAT(r.sections[4].headers,
              ElementsAre("考试", "科目", "满分", "不及格", "及格", "中等", "良好", "优秀", "合计"));
  EXPECT_EQ(r.sections[5].title, "排名进步情况");
  EXPECT_THAT(r.sections[5].headers, ElementsAre("科目", "考试", "对比场次", "可比人数", "进步人数", "持平人数",
                                                 "退步人数", "进步之星(前3)", "退步较多(前3)"));
  // A row with a cell too few or too many would put values under the wrong header, so each row is
  // measured against its own section.
  for (const ExportSection& s : r.sections) {
    for (const auto& row : s.rows) EXPECT_EQ(row.size(), s.headers.size()) << s.title;
  }
}

TEST_F(ExportTest, Overview) {
  ExportResult r = analysis_export(db(), cls);
  EXPECT_EQ(r.class_["name"].str(), "一班");
  // SetUp names no term, so the expected name is read from the database instead of being written
  // out here.
  const std::string term = db().current_term()->text("name");
  EXPECT_EQ(r.term["name"].str(), term);
  EXPECT_EQ(r.term_name, term);
  const auto& rows = section(r, 0).rows;
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0], (Cells{"班级", "一班"}));
  EXPECT_EQ(rows[1], (Cells{"学期", term}));
  EXPECT_EQ(rows[2], (Cells{"年级", "高一"}));
  EXPECT_EQ(rows[3], (Cells{"班主任", "赵老师"}));
  EXPECT_EQ(rows[4], (Cells{"学生人数", 3}));
  EXPECT_EQ(rows[5], (Cells{"班级科目数", 2}));
  EXPECT_EQ(rows[6], (Cells{"导出范围", "全部科目（2 科）"}));
  EXPECT_EQ(rows[7], (Cells{"考试场次", 3}));
  EXPECT_EQ(rows[8][0], Value("导出时间"));
  // The time of export differs from run to run, so its form is checked and not its value.
  EXPECT_TRUE(std::regex_match(rows[8][1].as_text(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST_F(ExportTest, RankingDetailLatestExamFirst) {
  const auto& rows = rows_of(1);
  // 3 exams × 2 subjects × 3 students make 18 rows, since a student without a score keeps a row.
  // Each exam takes six: rows 0 to 5 are 期末, 6 to 11 期中 and 12 to 17 月考, with 语文 before 数学 in
  // each. In 期末 语文 the average is (95.5 + 60) / 2 = 77.75, so 甲 stands 17.75 above it. 甲 was
  // second in 期中 and is first now: 2 - 1 = 1.
  ASSERT_EQ(rows.size(), 18u);
  // 期末 (undated, latest), 语文: compared with 期中.
  EXPECT_EQ(rows[0], (Cells{"期末", "语文", 1, "01", "甲", 95.5, "优秀", 17.75, 85.0, 10.5, 1, "正常"}));
  // The rank change is the previous rank less the present one, so a fall is negative: 乙 goes from
  // 1 to 2, which gives -1.
  EXPECT_EQ(rows[1], (Cells{"期末", "语文", 2, "02", "乙", 60.0, "及格", -17.75, 88.0, -28.0, -1, "正常"}));
  // Missing now, scored before: the previous score stays, no change.
  EXPECT_EQ(rows[2], (Cells{"期末", "语文", E, "03", "丙", E, "-", E, 75.0, E, E, "缺考"}));
  // 数学: 乙 was absent in 期中, so nothing to compare.
  EXPECT_EQ(rows[3], (Cells{"期末", "数学", 1, "03", "丙", 100.0, "优秀", 23.33, 65.0, 35.0, 1, "正常"}));
  // The average of 50, 80 and 100 is 76.67, so 80 lies 3.33 above it.
  EXPECT_EQ(rows[4], (Cells{"期末", "数学", 2, "02", "乙", 80.0, "良好", 3.33, E, E, E, "正常"}));
  EXPECT_EQ(rows[5], (Cells{"期末", "数学", 3, "01", "甲", 50.0, "不及格", -26.67, 90.0, -40.0, -2, "正常"}));
  for (size_t i = 6; i < 12; ++i) EXPECT_EQ(rows[i][0], Value("期中"));
  // 月考 is the first exam: "首场无对比", except for the missing row.
  EXPECT_EQ(rows[12], (Cells{"月考", "语文", 1, "02", "乙", 90.0, "优秀", 5.0, "首场无对比", "首场无对比",
                             "首场无对比", "正常"}));
  // The absent student of the first exam has empty comparison cells, not the text that the scored
  // rows carry.
  EXPECT_EQ(rows[14], (Cells{"月考", "语文", E, "03", "丙", E, "-", E, E, E, E, "缺考"}));
  // A shared rank: by name in code point order (乙 U+4E59 before 甲 U+7532).
  EXPECT_EQ(rows[15][4], Value("乙"));
  EXPECT_EQ(rows[16][4], Value("甲"));
  EXPECT_EQ(rows[15][2], Value(1));
  EXPECT_EQ(rows[16][2], Value(1));
  // Two students share rank 1, so the next rank is 3 and not 2.
  EXPECT_EQ(rows[17][2], Value(3));
}

// Rows go by subject and then from the oldest exam to the latest, the reverse of the exam order in
// the ranking detail.
TEST_F(ExportTest, TrendStatistics) {
  const auto& rows = rows_of(2);
  ASSERT_EQ(rows.size(), 6u);
  // The deviation is taken over the whole group: 80 and 90 each lie 5 from 85, which gives 5.0,
  // where the sample formula would give 7.07. One score of the two is excellent, hence 50.0.
  EXPECT_EQ(rows[0], (Cells{"语文", "月考", "2024-09-20", 2, 85.0, 90.0, 80.0, 85.0, 5.0, 100.0, 50.0}));
  EXPECT_EQ(rows[1][1], Value("期中"));
  // The undated exam has an empty date cell and still comes last. The score of exactly 60 counts
  // as a pass, so the pass rate is 100.
  EXPECT_EQ(rows[2], (Cells{"语文", "期末", "", 2, 77.75, 95.5, 60.0, 77.75, 17.75, 100.0, 50.0}));
  // For 70, 70 and 60 the squared distances from the mean add up to 66.67; a third of that is
  // 22.22, and its root is 4.71. The median stays 70.
  EXPECT_EQ(rows[3], (Cells{"数学", "月考", "2024-09-20", 3, 66.67, 70.0, 60.0, 70.0, 4.71, 100.0, 0.0}));
}

// Compares 月考 with 期末 and passes over 期中. There is one row for each subject and student, 2 × 3 =
// 6.
TEST_F(ExportTest, ProgressSummaryFirstAgainstLatest) {
  const auto& rows = rows_of(3);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (Cells{"01", "甲", "语文", 80.0, 95.5, 15.5, 2, 1, 1, "进步"}));
  EXPECT_EQ(rows[1], (Cells{"02", "乙", "语文", 90.0, 60.0, -30.0, 1, 2, -1, "退步"}));
  // 丙 was absent in the first exam and has no entry in the latest, so both sides and the changes
  // are empty.
  EXPECT_EQ(rows[2], (Cells{"03", "丙", "语文", E, E, E, E, E, E, "缺考"}));
  EXPECT_EQ(rows[3], (Cells{"01", "甲", "数学", 70.0, 50.0, -20.0, 1, 3, -2, "退步"}));
  // The score rose but the rank fell: the rank decides.
  EXPECT_EQ(rows[4], (Cells{"02", "乙", "数学", 70.0, 80.0, 10.0, 1, 2, -1, "退步"}));
  // From rank 3 to rank 1 gives 3 - 1 = 2.
  EXPECT_EQ(rows[5], (Cells{"03", "丙", "数学", 60.0, 100.0, 40.0, 3, 1, 2, "进步"}));
}

TEST_F(ExportTest, ScoreBandsLatestExamFirst) {
  const auto& rows = rows_of(4);
  ASSERT_EQ(rows.size(), 6u);
  // After the full mark come the five bands from lowest to highest and then the total. 60 falls in
  // the second band and 95.5 in the fifth; 丙 has no score and is not in the total of 2.
  EXPECT_EQ(rows[0], (Cells{"期末", "语文", 100.0, 0, 1, 0, 0, 1, 2}));
  EXPECT_EQ(rows[1], (Cells{"期末", "数学", 100.0, 1, 0, 0, 1, 1, 3}));
  EXPECT_EQ(rows[2][0], Value("期中"));
  EXPECT_EQ(rows[5], (Cells{"月考", "数学", 100.0, 0, 1, 2, 0, 0, 3}));  // 70 is 中等
}

// Students count as comparable when they have a rank in both exams. 乙 missed 数学 in 期中, so both 数学
// comparisons rest on 甲 and 丙 alone.
TEST_F(ExportTest, RankProgressAgainstThePreviousExam) {
  const auto& rows = rows_of(5);
  ASSERT_EQ(rows.size(), 4u);  // the first exam has no row
  EXPECT_EQ(rows[0], (Cells{"语文", "期末", "期中", 2, 1, 0, 1, "甲 ↑1", "乙 ↓1"}));
  // 甲 stays second and 乙 stays first. The third place of 丙 has nothing before it, so nobody moves
  // and both name cells are empty.
  EXPECT_EQ(rows[1], (Cells{"语文", "期中", "月考", 2, 0, 2, 0, "", ""}));
  // 丙 goes from 2 to 1 and 甲 from 1 to 3. The arrows carry the size of the move without a sign.
  EXPECT_EQ(rows[2], (Cells{"数学", "期末", "期中", 2, 1, 0, 1, "丙 ↑1", "甲 ↓2"}));
  EXPECT_EQ(rows[3], (Cells{"数学", "期中", "月考", 2, 1, 1, 0, "丙 ↑1", ""}));
}

TEST_F(ExportTest, MoversTextKeepsThreeJoinedByAnIdeographicComma) {
  int64_t sub = add_subject(cls, "英语");
  std::vector<int64_t> s;
  for (const char* n : {"子", "丑", "寅", "卯", "辰", "巳"}) s.push_back(add_student(cls, n));
  // 期中: ranks 1 to 6 in this order.  期末: 子 drops to the end, the five
  // others rise by one place each.
  for (size_t i = 0; i < s.size(); ++i) {
    // The scores run from 90 down to 85, which gives ranks 1 to 6. In 期末 the first student gets 50
    // and goes from rank 1 to 6, shown as ↓5.
    score(eb, s[i], sub, 90.0 - static_cast<double>(i));
    score(eu, s[i], sub, i == 0 ? 50.0 : 90.0 - static_cast<double>(i));
  }
  ExportResult r = analysis_export(db(), cls, sub);
  const auto& rows = section(r, 5).rows;
  // Three exams give two comparisons, and the chosen subject is the one subject exported. In the
  // first of them five students rise, but the cell names three.
  ASSERT_EQ(rows.size(), 2u);
  // Equal rises stand by current rank.
  EXPECT_EQ(rows[0], (Cells{"英语", "期末", "期中", 6, 5, 0, 1, "丑 ↑1、寅 ↑1、卯 ↑1", "子 ↓5"}));
  // Nobody had a score of the subject in 月考: a row of zeros.
  EXPECT_EQ(rows[1], (Cells{"英语", "期中", "月考", 0, 0, 0, 0, "", ""}));
  EXPECT_EQ(section(r, 0).rows[6], (Cells{"导出范围", "英语"}));
  // Choosing a subject narrows the export, not the count of subjects the class has.
  EXPECT_EQ(section(r, 0).rows[5], (Cells{"班级科目数", 3}));
  // The chosen subject alone: 9 students in 3 exams.
  EXPECT_EQ(section(r, 1).rows.size(), 27u);
}

// With a single exam, the first and the latest are the same one. A scored student is compared with
// themselves and comes out unchanged, while the section that needs a previous exam has no rows.
TEST_F(ExportTest, OneExamComparesWithItself) {
  int64_t other = db().create_class("二班");
  int64_t sub = add_subject(other, "数学");
  int64_t exam = add_exam(other, "期中");
  int64_t a = add_student(other, "甲", "01");
  add_student(other, "乙", "02");
  score(exam, a, sub, 88);
  ExportResult r = analysis_export(db(), other);
  EXPECT_EQ(section(r, 3).rows[0], (Cells{"01", "甲", "数学", 88.0, 88.0, 0.0, 1, 1, 0, "持平"}));
  EXPECT_EQ(section(r, 3).rows[1], (Cells{"02", "乙", "数学", E, E, E, E, E, E, "缺考"}));
  EXPECT_THAT(section(r, 5).rows, IsEmpty());
  // A subject nobody has a score in still has its band row.
  add_subject(other, "语文");
  // The temporary result lives until the comparison is done, which is as long as the reference
  // returned by section is used.
  EXPECT_EQ(section(analysis_export(db(), other), 4).rows[1], (Cells{"期中", "语文", 100.0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ExportTest, EmptyScopes) {
  // Sections 1 to 5 must be empty. The overview is left out because it has rows in each of these
  // cases.
  auto only_overview = [](const ExportResult& r) {
    for (size_t i = 1; i < 6; ++i) EXPECT_THAT(r.sections[i].rows, IsEmpty()) << r.sections[i].title;
  };
  // A subject the class has not enabled.
  int64_t physics = db().create_subject("物理");
  // The subject exists but is not enabled for the class, so the scope cell holds a general text in
  // place of its name.
  ExportResult not_enabled = analysis_export(db(), cls, physics);
  EXPECT_EQ(not_enabled.sections[0].rows[6], (Cells{"导出范围", "指定科目"}));
  only_overview(not_enabled);

  // An unknown class.
  ExportResult unknown = analysis_export(db(), 999);
  EXPECT_EQ(unknown.class_.size(), 0u);
  const auto& rows = unknown.sections[0].rows;
  EXPECT_EQ(rows[0], (Cells{"班级", ""}));
  EXPECT_EQ(rows[2], (Cells{"年级", ""}));
  EXPECT_EQ(rows[3], (Cells{"班主任", ""}));
  EXPECT_EQ(rows[4], (Cells{"学生人数", 0}));
  EXPECT_EQ(rows[6], (Cells{"导出范围", "全部科目（0 科）"}));
  only_overview(unknown);

  // A class with subjects but no exams, and no term at all.
  int64_t fresh = db().create_class("二班");
  add_subject(fresh, "数学");
  add_student(fresh, "甲");
  // Removing the terms makes the current term absent, so the fallback text has to appear in both
  // term_name and the overview.
  db().ex("DELETE FROM terms");
  ExportResult no_term = analysis_export(db(), fresh);
  EXPECT_EQ(no_term.term.size(), 0u);
  EXPECT_EQ(no_term.term_name, "未设置学期");
  EXPECT_EQ(no_term.sections[0].rows[1], (Cells{"学期", "未设置学期"}));
  EXPECT_EQ(no_term.sections[0].rows[7], (Cells{"考试场次", 0}));
  only_overview(no_term);
}


// The export builds its rankings, trends and band counts from one read of the
// class's scores; they must be what the functions themselves give.
TEST_F(ExportTest, SectionsAgreeWithTheFunctionsTheyStandFor) {
  // The second class shares 期中 and 英语 with the first but enables the subject with 120 instead of
  // 150. Its scores and settings must not reach the export of the first class.
  int64_t other = db().create_class("二班");
  int64_t english = add_subject(cls, "英语", 150.0);
  db().enable_subject(other, english, "", 120.0);
  db().enable_exam(other, eb);
  // This exam belongs to another term. It gets scores like the others, yet the exam list checked
  // below has three entries, so it must not show up in the export.
  int64_t later = db().add_exam(cls, "补考", "2025-03-01", "", "", db().add_term("下学期"));
  std::vector<int64_t> roster{jia, yi, bing};
  // Four of the twelve added students share one name, so rows with equal rank and name also have
  // to come out in the same order on both sides.
  for (int i = 0; i < 12; ++i) roster.push_back(add_student(cls, i % 3 == 0 ? "同名" : "生" + std::to_string(i)));
  for (int i = 0; i < 6; ++i) score(eb, add_student(other, "外" + std::to_string(i)), english, 100.0 + i);
  uint32_t seed = 12345;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same data on each
  // run. The result lies between 0 and 999.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
  for (int64_t exam : {ea, eb, eu, later}) {
    for (int64_t sub : {chinese, math, english}) {
      for (int64_t st : roster) {
        uint32_t r = next();
        // Below 100 nothing is written, so for the three students of SetUp an earlier entry stays.
        // Values from 100 to 179 mean absent and the rest a score.
        if (r < 100) continue;  // not entered
        if (r < 180) {
          absent(exam, st, sub);
        } else {
          // The score is one of 31 steps of 2.5, from 0 to 75, with 0.1 added when r divides by 7.
          // For r = 210 the remainder by 31 is 24, which gives 60, and then 60.1.
          score(exam, st, sub, static_cast<double>(r % 31) * 2.5 + (r % 7 == 0 ? 0.1 : 0.0));  // many ties
        }
      }
    }
  }

  ExportResult r = analysis_export(db(), cls);
  std::vector<Row> exams = db().list_exams(cls);
  std::vector<Row> subjects = db().list_subjects(cls);
  ASSERT_EQ(exams.size(), 3u);

  // k walks through the rows of one section. at() throws when the export has too few rows, and
  // comparing k with the size at the end finds rows too many.
  size_t k = 0;
  // Counting down with the test before the decrement visits 2, 1, 0 and stops without wrapping the
  // unsigned index.
  for (size_t i = exams.size(); i-- > 0;) {
    for (const Row& sub : subjects) {
      RankingResult rk = subject_ranking(db(), exams[i].id(), sub.id(), cls);
      for (const RankingRow& row : rk.rows) {
        const Cells& c = r.sections[1].rows.at(k++);
        SCOPED_TRACE(exams[i].text("name") + " " + sub.text("name") + " " + row.name);
        EXPECT_EQ(c[4], Value(row.name));
        EXPECT_EQ(c[2], row.rank ? Value(*row.rank) : E);
        EXPECT_EQ(c[5], row.score ? Value(*row.score) : E);
        EXPECT_EQ(c[6], Value(row.grade));
        EXPECT_EQ(c[7], row.gap_avg ? Value(*row.gap_avg) : E);
        // Rows of the first exam hold a text in these columns, so they are compared when there is
        // a previous exam.
        if (rk.prev_exam) {
          EXPECT_EQ(c[8], row.prev_score ? Value(*row.prev_score) : E);
          EXPECT_EQ(c[10], row.delta_rank ? Value(*row.delta_rank) : E);
        }
      }
    }
  }
  EXPECT_EQ(k, r.sections[1].rows.size());

  k = 0;
  for (const Row& sub : subjects) {
    // The optional figures are read without a test, so each trend row must have at least one score
    // behind it. Keep that in mind when thinning out the data above.
    for (const TrendRow& t : class_subject_trend(db(), cls, sub.id()).rows) {
      const Cells& c = r.sections[2].rows.at(k++);
      EXPECT_EQ(c, (Cells{sub.text("name"), t.exam_name, t.exam_date, t.count, *t.avg, *t.max, *t.min, *t.median,
                          *t.std, *t.pass_rate, *t.excellent_rate}));
    }
  }
  EXPECT_EQ(k, r.sections[2].rows.size());

  k = 0;
  std::vector<Row> students = db().list_students(cls);
  for (const Row& sub : subjects) {
    // The exam list is in time order, so front is the first exam and back the latest.
    RankingResult first = subject_ranking(db(), exams.front().id(), sub.id(), cls);
    RankingResult latest = subject_ranking(db(), exams.back().id(), sub.id(), cls);
    // Returns a copy, so nothing points into the ranking. The search result is used unchecked,
    // which relies on the ranking having a row for each student of the class, scored or not.
    auto row_of = [](const RankingResult& rk, int64_t id) {
      return *std::find_if(rk.rows.begin(), rk.rows.end(), [&](const RankingRow& row) { return row.student_id == id; });
    };
    for (const Row& st : students) {
      RankingRow f = row_of(first, st.id()), l = row_of(latest, st.id());
      const Cells& c = r.sections[3].rows.at(k++);
      SCOPED_TRACE(sub.text("name") + " " + st.text("name"));
      EXPECT_EQ(c[1], Value(st.text("name")));
      EXPECT_EQ(c[3], f.score ? Value(*f.score) : E);
      EXPECT_EQ(c[4], l.score ? Value(*l.score) : E);
      EXPECT_EQ(c[6], f.rank ? Value(*f.rank) : E);
      EXPECT_EQ(c[7], l.rank ? Value(*l.rank) : E);
    }
  }
  EXPECT_EQ(k, r.sections[3].rows.size());

  k = 0;
  for (size_t i = exams.size(); i-- > 0;) {
    for (const Row& sub : subjects) {
      // The full mark comes from the subject row of this class, so 英语 is graded against 150 and
      // not the 120 of the other class.
      DistributionResult d = distribution(db(), exams[i].id(), sub.id(), sub["full_mark"].as_double(), cls);
      const Cells& c = r.sections[4].rows.at(k++);
      for (size_t b = 0; b < 5; ++b) EXPECT_EQ(c[3 + b], Value(d.counts[b]));
      EXPECT_EQ(c[8], Value(d.total));
    }
  }

  k = 0;
  for (const Row& sub : subjects) {
    // Stops before index 0, because the first exam has nothing before it.
    for (size_t i = exams.size(); i-- > 1;) {
      ProgressSummary p = rank_progress(subject_ranking(db(), exams[i].id(), sub.id(), cls).rows);
      const Cells& c = r.sections[5].rows.at(k++);
      EXPECT_EQ(c[3], Value(p.compared));
      EXPECT_EQ(c[4], Value(p.improved));
      EXPECT_EQ(c[5], Value(p.unchanged));
      EXPECT_EQ(c[6], Value(p.declined));
    }
  }
  EXPECT_EQ(k, r.sections[5].rows.size());
}

}  // namespace
}  // namespace analytics
}  // namespace velkor
