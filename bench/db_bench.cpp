// Timings of the data store on the large benchmark database.
//
// The database is taken from $VELKOR_BENCH_DB, or written to
// /tmp/velkor_bench.db when that file does not exist yet (see
// make_bench_db).  The writing benchmark works on a copy of it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_db.hpp"
#include "velkor/db.hpp"

namespace {

namespace fs = std::filesystem;
using velkor::Database;
using velkor::bench::bench_path;
using velkor::bench::shared_db;

// The ids a page of a class in the middle of the list works with.
struct Target {
  int64_t class_id, exam_id, subject_id;
};

Target target(Database& db) {
  int64_t cls = db.list_classes()[velkor::bench::kClasses / 2].id();
  return {cls, db.list_exams(cls).back().id(), db.list_subjects(cls).front().id()};
}

void BM_Open(benchmark::State& state) {
  const std::string& path = bench_path();
  for (auto _ : state) {
    Database db(path);
    benchmark::DoNotOptimize(db.is_open());
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_ClassOverview(benchmark::State& state) {
  Database& db = shared_db();
  for (auto _ : state) benchmark::DoNotOptimize(db.class_overview());
}
BENCHMARK(BM_ClassOverview)->Unit(benchmark::kMillisecond);

void BM_ListStudents(benchmark::State& state) {
  Database& db = shared_db();
  Target t = target(db);
  for (auto _ : state) benchmark::DoNotOptimize(db.list_students(t.class_id));
}
BENCHMARK(BM_ListStudents)->Unit(benchmark::kMicrosecond);

void BM_ListExams(benchmark::State& state) {
  Database& db = shared_db();
  Target t = target(db);
  for (auto _ : state) benchmark::DoNotOptimize(db.list_exams(t.class_id));
}
BENCHMARK(BM_ListExams)->Unit(benchmark::kMicrosecond);

void BM_SubjectScores(benchmark::State& state) {
  Database& db = shared_db();
  Target t = target(db);
  for (auto _ : state) benchmark::DoNotOptimize(db.subject_scores(t.exam_id, t.subject_id, t.class_id));
}
BENCHMARK(BM_SubjectScores)->Unit(benchmark::kMicrosecond);

void BM_RecentScores(benchmark::State& state) {
  Database& db = shared_db();
  for (auto _ : state) benchmark::DoNotOptimize(db.recent_scores(5));
}
BENCHMARK(BM_RecentScores)->Unit(benchmark::kMillisecond);

// 1,000 single-score writes, each its own commit, as the score page makes them.
void BM_SetScore1000(benchmark::State& state) {
  std::string copy = (fs::temp_directory_path() / "velkor_bench_write.db").string();
  fs::copy_file(bench_path(), copy, fs::copy_options::overwrite_existing);
  auto db = std::make_unique<Database>(copy);
  Target t = target(*db);
  std::vector<int64_t> students;
  for (const velkor::Row& r : db->list_students(t.class_id)) students.push_back(r.id());
  std::vector<int64_t> subjects;
  for (const velkor::Row& r : db->list_subjects(t.class_id)) subjects.push_back(r.id());
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      int64_t st = students[static_cast<size_t>(i) % students.size()];
      int64_t sub = subjects[static_cast<size_t>(i / students.size()) % subjects.size()];
      db->set_score(t.exam_id, st, sub, 60.0 + (i + round) % 40);
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  db.reset();
  fs::remove(copy);
}
BENCHMARK(BM_SetScore1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
