// The score page on a class of 60: what one keystroke costs (the statistics
// strip and the feedback of the rows that change), what Return costs (one
// upsert, the hint, the statistics and the move), and a full rebuild.  Needs
// a display (Xvfb).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/support/stub_app.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace {

using namespace velkor;

// One class of `n` students with scores for most of them, on a page.
struct Fixture {
  explicit Fixture(int n) {
    folder = std::filesystem::temp_directory_path() / ("velkor_scores_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    setenv("VELKOR_DATA", folder.c_str(), 1);
    db = std::make_unique<Database>((folder / "bench.db").string());
    app = std::make_unique<velkor::testing::PageApp>(*db);
    int64_t cls = db->create_class("一班");
    int64_t subject = db->add_subject(cls, "数学", "", 150.0);
    int64_t exam = db->add_exam(cls, "期中", "2025-04-20");
    for (int i = 0; i < n; ++i) {
      char no[16];
      std::snprintf(no, sizeof no, "2024%03d", i + 1);
      int64_t sid = db->add_student(cls, "学生" + std::to_string(i + 1), no);
      if (i % 10 != 9) db->set_score(exam, sid, subject, 60.0 + (i * 37) % 90);
    }
    app->set_class(cls);
    tk::init();
    static bool styled = false;
    if (!styled) {
      widgets::setup_styles(".");
      widgets::keep_fonts_loaded(".");
    }
    styled = true;
    page = make_page<pages::ScoresPage>(".", *app);
    tk::call("pack", page->path(), "-fill", "both", "-expand", 1);
    // The page as the program's window shows it at its usual size.
    tk::call("wm", "geometry", ".", "1260x806");
    page->on_show();
    tk::update();
  }
  ~Fixture() {
    tk::destroy(page->path());
    tk::update();
    app.reset();
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::filesystem::path folder;
  std::unique_ptr<Database> db;
  std::unique_ptr<velkor::testing::PageApp> app;
  pages::ScoresPage* page = nullptr;
};

// Keystrokes in the fourth row that leave `a` and `b` in its entry by turns.
void type_by_turns(benchmark::State& state, const char* a, const char* b) {
  Fixture f(static_cast<int>(state.range(0)));
  int64_t sid = f.page->_order[3];
  int i = 0;
  for (auto _ : state) {
    f.page->_entries.at(sid).var.set(i++ % 2 ? a : b);
    f.page->_on_typed(sid);
  }
  tk::update();
}

// The average moves with every keystroke: every gap label changes.
void BM_Keystroke(benchmark::State& state) { type_by_turns(state, "8", "88"); }
BENCHMARK(BM_Keystroke)->Arg(60)->Unit(benchmark::kMicrosecond);

// A text that is not a score yet leaves the average where it was: no row but
// the typed one can look different.
void BM_KeystrokeAverageStays(benchmark::State& state) { type_by_turns(state, "8x", "8y"); }
BENCHMARK(BM_KeystrokeAverageStays)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_ReturnSavesARow(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  int64_t sid = f.page->_order[3];
  int i = 0;
  for (auto _ : state) {
    f.page->_entries.at(sid).var.set(i++ % 2 ? "98.5" : "99");
    f.page->_on_enter(sid);
  }
  f.page->_cancel_hint();
  tk::update();
}
BENCHMARK(BM_ReturnSavesARow)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_Rebuild(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));

  for (auto _ : state) {
    f.page->refresh();
    tk::update_idletasks();
  }
  tk::update();
}
BENCHMARK(BM_Rebuild)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
