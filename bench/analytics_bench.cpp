// Timings of the analytics on the benchmark databases at 1x and 10x (see
// bench_copy.hpp), each beside its floor: one query that only reads the score
// rows the function works on.  The floors start from the students (CROSS
// JOIN) and look each record up in the scores table's unique (exam, student,
// subject) index, so that they read those rows and no others.  An analysis
// should stay within 2x of its floor measured in the same run
// (analysis_export within 2.5x).
//
// The target is a class in the middle of the list, its latest exam batch of
// the current term (which has a previous batch), its first subject and its
// first student.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_copy.hpp"
#include "velkor/core/analytics.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"

namespace {

namespace an = velkor::analytics;
using velkor::Database;
using velkor::placeholders;
using velkor::Value;
using velkor::bench::copy_db;
using velkor::bench::Target;

int factor(const benchmark::State& state) { return static_cast<int>(state.range(0)); }
const Target& target(const benchmark::State& state) { return velkor::bench::target(factor(state)); }
Database& db_of(const benchmark::State& state) { return copy_db(factor(state)); }

std::vector<Value> values(const std::vector<int64_t>& ids) { return {ids.begin(), ids.end()}; }

// Both sizes, in microseconds.
#define SIZES(b) BENCHMARK(b)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond)

// ---- subject_ranking, one subject: the subject's class scores in the exam
// and in the previous one.

void BM_SubjectRanking_Subject(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) benchmark::DoNotOptimize(an::subject_ranking(db, t.exam_id, t.subject_id, t.class_id));
}
SIZES(BM_SubjectRanking_Subject);

void BM_SubjectRanking_Subject_Floor(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.q(
        "SELECT sc.exam_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON sc.student_id=st.id "
        "WHERE sc.exam_id IN (?,?) AND sc.subject_id=? AND st.class_id=? AND sc.score IS NOT NULL",
        {t.exam_id, t.prev_exam_id, t.subject_id, t.class_id}));
  }
}
SIZES(BM_SubjectRanking_Subject_Floor);

// ---- subject_ranking, total: every class score of the exam and the previous one.

void BM_SubjectRanking_Total(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) benchmark::DoNotOptimize(an::subject_ranking(db, t.exam_id, std::nullopt, t.class_id));
}
SIZES(BM_SubjectRanking_Total);

void BM_SubjectRanking_Total_Floor(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.q(
        "SELECT sc.exam_id, sc.subject_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON "
        "sc.student_id=st.id WHERE sc.exam_id IN (?,?) AND st.class_id=? AND sc.score IS NOT NULL",
        {t.exam_id, t.prev_exam_id, t.class_id}));
  }
}
SIZES(BM_SubjectRanking_Total_Floor);

// ---- student_report and analysis_export: every class score of the class's
// batches of the current term.

void BM_StudentReport(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) benchmark::DoNotOptimize(an::student_report(db, t.student_id));
}
SIZES(BM_StudentReport);

void BM_AnalysisExport(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) benchmark::DoNotOptimize(an::analysis_export(db, t.class_id));
}
SIZES(BM_AnalysisExport);

void BM_ClassScores_Floor(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  std::vector<Value> params{t.class_id};
  for (const Value& v : values(t.exam_ids)) params.push_back(v);
  const std::string sql =
      "SELECT sc.exam_id, sc.subject_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON "
      "sc.student_id=st.id WHERE st.class_id=? AND sc.score IS NOT NULL AND sc.exam_id IN (" +
      placeholders(t.exam_ids.size()) + ")";
  for (auto _ : state) benchmark::DoNotOptimize(db.q(sql, params));
}
SIZES(BM_ClassScores_Floor);

// ---- class_subject_trend: the subject's class scores in every batch.

void BM_ClassSubjectTrend(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) benchmark::DoNotOptimize(an::class_subject_trend(db, t.class_id, t.subject_id));
}
SIZES(BM_ClassSubjectTrend);

void BM_ClassSubjectTrend_Floor(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  std::vector<Value> params{t.class_id, t.subject_id};
  for (const Value& v : values(t.exam_ids)) params.push_back(v);
  const std::string sql =
      "SELECT sc.exam_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON sc.student_id=st.id "
      "WHERE st.class_id=? AND sc.subject_id=? AND sc.score IS NOT NULL AND sc.exam_id IN (" +
      placeholders(t.exam_ids.size()) + ")";
  for (auto _ : state) benchmark::DoNotOptimize(db.q(sql, params));
}
SIZES(BM_ClassSubjectTrend_Floor);

// ---- subject_comparison: every class score of the exam.

void BM_SubjectComparison(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) benchmark::DoNotOptimize(an::subject_comparison(db, t.exam_id, t.student_id, t.class_id));
}
SIZES(BM_SubjectComparison);

void BM_SubjectComparison_Floor(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.q(
        "SELECT sc.subject_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON sc.student_id=st.id "
        "WHERE sc.exam_id=? AND st.class_id=? AND sc.score IS NOT NULL",
        {t.exam_id, t.class_id}));
  }
}
SIZES(BM_SubjectComparison_Floor);

// ---- distribution of one subject: the subject's class scores in the exam.

void BM_Distribution(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) benchmark::DoNotOptimize(an::distribution(db, t.exam_id, t.subject_id, 100.0, t.class_id));
}
SIZES(BM_Distribution);

void BM_Distribution_Floor(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.q(
        "SELECT sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON sc.student_id=st.id "
        "WHERE sc.exam_id=? AND sc.subject_id=? AND st.class_id=? AND sc.score IS NOT NULL",
        {t.exam_id, t.subject_id, t.class_id}));
  }
}
SIZES(BM_Distribution_Floor);

// ---- cross_class_comparison: the subject's scores in the batch of that name,
// in every class.

void BM_CrossClassComparison(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) benchmark::DoNotOptimize(an::cross_class_comparison(db, t.subject_id, t.exam_name));
}
SIZES(BM_CrossClassComparison);

void BM_CrossClassComparison_Floor(benchmark::State& state) {
  Database& db = db_of(state);
  const Target& t = target(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.q(
        "SELECT st.class_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON sc.student_id=st.id "
        "WHERE sc.exam_id=? AND sc.subject_id=? AND sc.score IS NOT NULL",
        {t.exam_id, t.subject_id}));
  }
}
SIZES(BM_CrossClassComparison_Floor);

}  // namespace

BENCHMARK_MAIN();
