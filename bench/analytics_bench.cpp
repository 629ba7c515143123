// Timings of the analytics on the large benchmark database, each beside its
// floor: one query that only reads the score rows the function works on.  The
// floors start from the students (CROSS JOIN) and look each record up in the
// scores table's unique (exam, student, subject) index, so that they read
// those rows and no others; left to itself the planner walks the whole batch
// or the whole subject through idx_scores_exam or idx_scores_subject.
//
// The database is taken from $VELKOR_BENCH_DB, or written to
// /tmp/velkor_bench.db when that file does not exist yet (see bench_db.hpp).
// The target is a class in the middle of the list, its latest exam batch of
// the current term (which has a previous batch), its first subject and its
// first student.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_db.hpp"
#include "velkor/analytics.hpp"
#include "velkor/db.hpp"

namespace {

namespace an = velkor::analytics;
using velkor::Database;
using velkor::placeholders;
using velkor::Row;
using velkor::Value;
using velkor::bench::bench_path;
using velkor::bench::shared_db;


struct Target {
  int64_t class_id, exam_id, prev_exam_id, subject_id, student_id;
  std::string exam_name;
  std::vector<Value> exam_ids;  // the class's batches of the current term
};

const Target& target() {
  static const Target t = [] {
    Database& db = shared_db();
    Target x;
    x.class_id = db.list_classes()[velkor::bench::kClasses / 2].id();
    std::vector<Row> exams = db.list_exams(x.class_id);
    x.exam_id = exams.back().id();
    x.prev_exam_id = exams[exams.size() - 2].id();
    x.exam_name = exams.back().text("name");
    for (const Row& e : exams) x.exam_ids.emplace_back(e.id());
    x.subject_id = db.list_subjects(x.class_id).front().id();
    x.student_id = db.list_students(x.class_id).front().id();
    return x;
  }();
  return t;
}

// ---- subject_ranking, one subject: the subject's class scores in the exam
// and in the previous one.

void BM_SubjectRanking_Subject(benchmark::State& state) {
  Database& db = shared_db();
  const Target& t = target();
  for (auto _ : state) benchmark::DoNotOptimize(an::subject_ranking(db, t.exam_id, t.subject_id, t.class_id));
}
BENCHMARK(BM_SubjectRanking_Subject)->Unit(benchmark::kMicrosecond);

void BM_SubjectRanking_Subject_Floor(benchmark::State& state) {
  Database& db = shared_db();
  const Target& t = target();
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.q(
        "SELECT sc.exam_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON sc.student_id=st.id "
        "WHERE sc.exam_id IN (?,?) AND sc.subject_id=? AND st.class_id=? AND sc.score IS NOT NULL",
        {t.exam_id, t.prev_exam_id, t.subject_id, t.class_id}));
  }
}
BENCHMARK(BM_SubjectRanking_Subject_Floor)->Unit(benchmark::kMicrosecond);

// ---- subject_ranking, total: every class score of the exam and the previous one.

void BM_SubjectRanking_Total(benchmark::State& state) {
  Database& db = shared_db();
  const Target& t = target();
  for (auto _ : state) benchmark::DoNotOptimize(an::subject_ranking(db, t.exam_id, std::nullopt, t.class_id));
}
BENCHMARK(BM_SubjectRanking_Total)->Unit(benchmark::kMicrosecond);

void BM_SubjectRanking_Total_Floor(benchmark::State& state) {
  Database& db = shared_db();
  const Target& t = target();
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.q(
        "SELECT sc.exam_id, sc.subject_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON "
        "sc.student_id=st.id WHERE sc.exam_id IN (?,?) AND st.class_id=? AND sc.score IS NOT NULL",
        {t.exam_id, t.prev_exam_id, t.class_id}));
  }
}
BENCHMARK(BM_SubjectRanking_Total_Floor)->Unit(benchmark::kMicrosecond);

// ---- student_report and analysis_export: every class score of the class's
// batches of the current term.

void BM_StudentReport(benchmark::State& state) {
  Database& db = shared_db();
  const Target& t = target();
  for (auto _ : state) benchmark::DoNotOptimize(an::student_report(db, t.student_id));
}
BENCHMARK(BM_StudentReport)->Unit(benchmark::kMicrosecond);

void BM_AnalysisExport(benchmark::State& state) {
  Database& db = shared_db();
  const Target& t = target();
  for (auto _ : state) benchmark::DoNotOptimize(an::analysis_export(db, t.class_id));
}
BENCHMARK(BM_AnalysisExport)->Unit(benchmark::kMicrosecond);

void BM_ClassScores_Floor(benchmark::State& state) {
  Database& db = shared_db();
  const Target& t = target();
  std::vector<Value> params{t.class_id};
  params.insert(params.end(), t.exam_ids.begin(), t.exam_ids.end());
  const std::string sql =
      "SELECT sc.exam_id, sc.subject_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON "
      "sc.student_id=st.id WHERE st.class_id=? AND sc.score IS NOT NULL AND sc.exam_id IN (" +
      placeholders(t.exam_ids.size()) + ")";
  for (auto _ : state) benchmark::DoNotOptimize(db.q(sql, params));
}
BENCHMARK(BM_ClassScores_Floor)->Unit(benchmark::kMicrosecond);

// ---- class_subject_trend: the subject's class scores in every batch.

void BM_ClassSubjectTrend(benchmark::State& state) {
  Database& db = shared_db();
  const Target& t = target();
  for (auto _ : state) benchmark::DoNotOptimize(an::class_subject_trend(db, t.class_id, t.subject_id));
}
BENCHMARK(BM_ClassSubjectTrend)->Unit(benchmark::kMicrosecond);

void BM_ClassSubjectTrend_Floor(benchmark::State& state) {
  Database& db = shared_db();
  const Target& t = target();
  std::vector<Value> params{t.class_id, t.subject_id};
  params.insert(params.end(), t.exam_ids.begin(), t.exam_ids.end());
  const std::string sql =
      "SELECT sc.exam_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON sc.student_id=st.id "
      "WHERE st.class_id=? AND sc.subject_id=? AND sc.score IS NOT NULL AND sc.exam_id IN (" +
      placeholders(t.exam_ids.size()) + ")";
  for (auto _ : state) benchmark::DoNotOptimize(db.q(sql, params));
}
BENCHMARK(BM_ClassSubjectTrend_Floor)->Unit(benchmark::kMicrosecond);

// ---- cross_class_comparison: the subject's scores in the batch of that name,
// in every class.

void BM_CrossClassComparison(benchmark::State& state) {
  Database& db = shared_db();
  const Target& t = target();
  for (auto _ : state) benchmark::DoNotOptimize(an::cross_class_comparison(db, t.subject_id, t.exam_name));
}
BENCHMARK(BM_CrossClassComparison)->Unit(benchmark::kMicrosecond);

void BM_CrossClassComparison_Floor(benchmark::State& state) {
  Database& db = shared_db();
  const Target& t = target();
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.q(
        "SELECT st.class_id, sc.student_id, sc.score FROM students st CROSS JOIN scores sc ON sc.student_id=st.id "
        "WHERE sc.exam_id=? AND sc.subject_id=? AND sc.score IS NOT NULL",
        {t.exam_id, t.subject_id}));
  }
}
BENCHMARK(BM_CrossClassComparison_Floor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
