// Timings of the data store on the benchmark databases, at 1x and 10x (see
// bench_copy.hpp): the data reads of each page, as the page makes them, and
// the single reads they are made of.
//
// A page read is everything the page asks of the database when it is shown
// for the target class, rows included, and nothing of Tk.  A page costs what
// it shows: its line at 10x should stay near its line at 1x.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_copy.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/pages/classes.hpp"
#include "velkor/ui/pages/dashboard.hpp"
#include "velkor/ui/pages/exams.hpp"
#include "velkor/ui/pages/subjects.hpp"
#include "velkor/ui/pages/terms.hpp"

namespace {

namespace fs = std::filesystem;
namespace pages = velkor::pages;
using velkor::Database;
using velkor::Row;
using velkor::bench::copy_db;
using velkor::bench::copy_path;
using velkor::bench::Target;
using velkor::bench::target;

int factor(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// Both sizes, in milliseconds.
#define SIZES(b) BENCHMARK(b)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)

void BM_Open(benchmark::State& state) {
  const std::string path = copy_path(factor(state));
  copy_db(factor(state));  // the first open creates what is missing
  for (auto _ : state) {
    Database db(path);
    benchmark::DoNotOptimize(db.is_open());
  }
}
SIZES(BM_Open);

// ---- the pages -----------------------------------------------------------------------

// The overview: its figures, whether a class exists, the class table and the
// five latest entries.
void BM_Page_Overview(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.global_stats());
    benchmark::DoNotOptimize(db.list_classes());
    benchmark::DoNotOptimize(pages::class_overview_rows(db.class_summaries()));
    benchmark::DoNotOptimize(db.recent_scores(5));
  }
}
SIZES(BM_Page_Overview);

// The terms page: the list, the current term's summary and the rows.
void BM_Page_Terms(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  for (auto _ : state) {
    std::vector<Row> terms = db.list_terms();
    std::optional<Row> current = db.current_term();
    velkor::IdCounts scores = db.term_score_counts();
    int64_t id = current->id();
    benchmark::DoNotOptimize(db.term_exam_count(id));
    benchmark::DoNotOptimize(pages::term_rows(terms, scores, id));
  }
}
SIZES(BM_Page_Terms);

// The classes page: the class table, then the detail card of its first row.
void BM_Page_Classes(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  for (auto _ : state) {
    std::vector<velkor::widgets::TableRow> rows;
    for (const Row& r : db.class_summaries()) rows.push_back(pages::class_row(r));
    int64_t first = rows.front().iid.as_int();
    benchmark::DoNotOptimize(db.get_class(first));
    benchmark::DoNotOptimize(pages::class_counts(db, first, db.current_term_id()));
    benchmark::DoNotOptimize(db.photo_count(first));
  }
}
SIZES(BM_Page_Classes);

// The subjects page of the target class: both tables.
void BM_Page_Subjects(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  const Target& t = target(factor(state));
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.get_class(t.class_id));
    std::vector<Row> enabled = db.list_subjects(t.class_id);
    benchmark::DoNotOptimize(pages::class_subject_rows(db, t.class_id, enabled));
    benchmark::DoNotOptimize(pages::library_subject_rows(db, enabled));
  }
}
SIZES(BM_Page_Subjects);

// The exams page of the target class: both tables and the detail panel of the
// first enabled batch, which the page selects.
void BM_Page_Exams(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  const Target& t = target(factor(state));
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.get_class(t.class_id));
    benchmark::DoNotOptimize(db.current_term_name());
    std::vector<Row> enabled = db.list_exams(t.class_id);
    auto subject_count = static_cast<int64_t>(db.list_subjects(t.class_id).size());
    benchmark::DoNotOptimize(pages::enabled_exam_rows(db, t.class_id, enabled, subject_count));
    benchmark::DoNotOptimize(pages::exam_detail(db, enabled.front().id(), t.class_id));
    benchmark::DoNotOptimize(pages::library_exam_rows(db, db.all_exams(), enabled));
  }
}
SIZES(BM_Page_Exams);

// The score page of the target class, batch and subject: the selectors, the
// roster and the grid's scores and absences.
void BM_Page_Scores(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  const Target& t = target(factor(state));
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.list_subjects(t.class_id));
    benchmark::DoNotOptimize(db.list_exams(t.class_id));
    benchmark::DoNotOptimize(db.list_students(t.class_id));
    benchmark::DoNotOptimize(db.get_exam(t.exam_id, t.class_id));
    benchmark::DoNotOptimize(db.get_subject(t.subject_id, t.class_id));
    benchmark::DoNotOptimize(db.current_term_name());
    benchmark::DoNotOptimize(db.subject_scores(t.exam_id, t.subject_id, t.class_id));
    benchmark::DoNotOptimize(db.absent_students(t.exam_id, t.subject_id, t.class_id));
  }
}
SIZES(BM_Page_Scores);

// ---- single reads ----------------------------------------------------------------------

// With score_count, which reads every score of the current term: no page
// asks for it.  The pages' rows come without it.
void BM_ClassOverview(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  for (auto _ : state) benchmark::DoNotOptimize(db.class_overview());
}
SIZES(BM_ClassOverview);

void BM_ClassSummaries(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  for (auto _ : state) benchmark::DoNotOptimize(db.class_summaries());
}
SIZES(BM_ClassSummaries);

void BM_RecentScores(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  for (auto _ : state) benchmark::DoNotOptimize(db.recent_scores(5));
}
SIZES(BM_RecentScores);

void BM_GlobalStats(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  for (auto _ : state) benchmark::DoNotOptimize(db.global_stats());
}
SIZES(BM_GlobalStats);

void BM_SubjectScores(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  const Target& t = target(factor(state));
  for (auto _ : state) benchmark::DoNotOptimize(db.subject_scores(t.exam_id, t.subject_id, t.class_id));
}
SIZES(BM_SubjectScores);

void BM_AbsentStudents(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  const Target& t = target(factor(state));
  for (auto _ : state) benchmark::DoNotOptimize(db.absent_students(t.exam_id, t.subject_id, t.class_id));
}
SIZES(BM_AbsentStudents);

void BM_ExamScoreCount_Class(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  const Target& t = target(factor(state));
  for (auto _ : state) benchmark::DoNotOptimize(db.exam_score_count(t.exam_id, t.class_id));
}
SIZES(BM_ExamScoreCount_Class);

void BM_SubjectScoreUsage_Class(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  const Target& t = target(factor(state));
  for (auto _ : state) benchmark::DoNotOptimize(db.subject_score_usage(t.subject_id, t.class_id));
}
SIZES(BM_SubjectScoreUsage_Class);

// What a full mark lowered to 60 leaves above it: in one class, beside the
// class's count of the subject's scores above (same rows), and in every
// class that takes the library's full mark.
void BM_ScoresAbove_Class(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  const Target& t = target(factor(state));
  for (auto _ : state) benchmark::DoNotOptimize(db.scores_above(t.subject_id, 60.0, t.class_id));
}
SIZES(BM_ScoresAbove_Class);

void BM_ScoresAbove_Library(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  const Target& t = target(factor(state));
  for (auto _ : state) benchmark::DoNotOptimize(db.scores_above(t.subject_id, 60.0));
}
SIZES(BM_ScoresAbove_Library);

void BM_CommonExamNames(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  const Target& t = target(factor(state));
  for (auto _ : state) benchmark::DoNotOptimize(db.common_exam_names(t.subject_id));
}
SIZES(BM_CommonExamNames);

// The floor of every class-scoped read: the class's score rows of one batch,
// found from its students through the unique (exam, student, subject) index.
void BM_ClassBatchRows_Floor(benchmark::State& state) {
  Database& db = copy_db(factor(state));
  const Target& t = target(factor(state));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        db.q("SELECT sc.student_id, sc.subject_id, sc.score FROM students st CROSS JOIN scores sc ON "
             "sc.exam_id=? AND sc.student_id=st.id WHERE st.class_id=?",
             {t.exam_id, t.class_id}));
  }
}
SIZES(BM_ClassBatchRows_Floor);

// ---- writing ---------------------------------------------------------------------------

// A working copy of copy_path(factor) of the benchmark's own, removed when it goes.
class ScratchCopy {
 public:
  explicit ScratchCopy(int factor)
      : path_((fs::temp_directory_path() / ("velkor_bench_scratch_" + std::to_string(factor) + "x.db")).string()) {
    copy_db(factor);  // the program's indexes and tally are in the copy
    fs::remove(path_ + "-journal");
    fs::copy_file(copy_path(factor), path_, fs::copy_options::overwrite_existing);
  }
  ~ScratchCopy() {
    fs::remove(path_);
    fs::remove(path_ + "-journal");
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// 1,000 single-score writes, each its own commit, as the score page makes
// them: scores entered and changed, students marked absent and cleared again,
// so that every kind of write (insert, update, delete) is among them.
void BM_SetScore1000(benchmark::State& state) {
  ScratchCopy copy(factor(state));
  Database db(copy.path());
  const Target t = velkor::bench::target_of(db);
  std::vector<int64_t> students;
  for (const Row& r : db.list_students(t.class_id)) students.push_back(r.id());
  std::vector<int64_t> subjects;
  for (const Row& r : db.list_subjects(t.class_id)) subjects.push_back(r.id());
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      int64_t st = students[static_cast<size_t>(i) % students.size()];
      int64_t sub = subjects[static_cast<size_t>(i) / students.size() % subjects.size()];
      switch ((i + round) % 4) {
        case 0:
        case 2:
          db.set_score(t.exam_id, st, sub, 60.0 + (i + round) % 40);
          break;
        case 1:
          db.set_absent(t.exam_id, st, sub, true);
          break;
        default:
          db.set_score(t.exam_id, st, sub, velkor::Value());
      }
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
SIZES(BM_SetScore1000)->Iterations(4);

// The first open of a file whose score tally is missing (one written before
// it): the open counts every score once.  BM_Open is the same open with the
// tally in place.
void BM_OpenWithoutTally(benchmark::State& state) {
  ScratchCopy copy(factor(state));
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(copy_path(factor(state)), copy.path(), fs::copy_options::overwrite_existing);
    sqlite3* raw = nullptr;
    sqlite3_open(copy.path().c_str(), &raw);
    sqlite3_exec(raw,
                 "DROP TABLE IF EXISTS score_tally; DROP TRIGGER IF EXISTS score_tally_insert; "
                 "DROP TRIGGER IF EXISTS score_tally_delete; DROP TRIGGER IF EXISTS score_tally_update;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    state.ResumeTiming();
    Database db(copy.path());
    benchmark::DoNotOptimize(db.is_open());
  }
}
SIZES(BM_OpenWithoutTally)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
