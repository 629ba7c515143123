// Reading rosters as teachers bring them, at three sizes so that growth
// shows: a title, a header, then 1,000, 3,000, 9,998 or 10,000 students
// (the most a roster may have) with a date of birth and a note, every tenth
// note holding a header word ("学号待补"), as a CSV file, as pasted text and
// as a workbook whose dates are date cells.  Rosters of 10,000 students of
// 1, 10 and 200 columns (names alone; number, name, gender, date of birth,
// note and scores), as a CSV file and as a workbook, so that the cost shows
// as rows grow wide (a workbook of 200 such columns is past the size a
// sheet may unpack to).  And the whole roster corpus (tests/rosters), every
// case in every form.
//
// bench/roster_compare.py runs the wide rosters of two builds side by side.
#include <benchmark/benchmark.h>

#include <exception>
#include <string>
#include <vector>

#include "tests/support/roster_corpus.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_fixture.hpp"
#include "velkor/core/importers.hpp"

namespace {

using velkor::testing::TempDir;

std::string roster_text(size_t students) {
  static const char* const FAMILY[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
  static const char* const GIVEN[] = {"伟", "芳", "娜", "敏", "静", "磊", "强", "洋", "艳", "勇", "军", "杰"};
  std::string text = "高一(1)班学生名单,,,,,\n序号,学号,姓名,性别,出生日期,备注\n";
  for (size_t i = 0; i < students; ++i) {
    const std::string name = std::string(FAMILY[i % 10]) + GIVEN[(i / 10) % 12] + GIVEN[(i / 120) % 12] +
                             (i >= 1440 ? std::to_string(i / 1440) : "");
    const int day = static_cast<int>(i % 28) + 1;
    text += std::to_string(i + 1) + ",2024" + std::to_string(10000 + i) + "," + name + "," + (i % 2 ? "女" : "男") +
            ",date:2008-03-" + (day < 10 ? "0" : "") + std::to_string(day) + "," + (i % 10 == 0 ? "学号待补" : "") +
            "\n";
  }
  return text;
}

// A title, a header and `students` rows of `columns` columns: the names
// alone, or number, name, gender, date of birth, note, then scores.
std::string wide_roster_text(size_t students, size_t columns) {
  static const char* const FAMILY[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
  static const char* const GIVEN[] = {"伟", "芳", "娜", "敏", "静", "磊", "强", "洋", "艳", "勇", "军", "杰"};
  static const char* const LABELS[] = {"学号", "姓名", "性别", "出生日期", "备注"};
  std::string text = "高一(1)班学生名单\n";
  if (columns == 1) {
    text += "姓名\n";
  } else {
    for (size_t c = 0; c < columns; ++c)
      text += (c ? "," : "") + (c < std::size(LABELS) ? std::string(LABELS[c]) : "科目" + std::to_string(c - 4));
    text += "\n";
  }
  for (size_t i = 0; i < students; ++i) {
    const std::string name = std::string(FAMILY[i % 10]) + GIVEN[(i / 10) % 12] + GIVEN[(i / 120) % 12] +
                             (i >= 1440 ? std::to_string(i / 1440) : "");
    if (columns == 1) {
      text += name + "\n";
      continue;
    }
    const int day = static_cast<int>(i % 28) + 1;
    const std::string cells[] = {"2024" + std::to_string(10000 + i), name, i % 2 ? "女" : "男",
                                 std::string("date:2008-03-") + (day < 10 ? "0" : "") + std::to_string(day),
                                 i % 10 == 0 ? "学号待补" : ""};
    for (size_t c = 0; c < columns; ++c)
      text += (c ? "," : "") + (c < std::size(cells) ? cells[c] : std::to_string(50 + (i * 7 + c) % 50));
    text += "\n";
  }
  return text;
}

void read_text(benchmark::State& state, const std::string& text, const char* form, size_t students) {
  TempDir dir;
  const velkor::testing::RosterInput in = velkor::testing::write_roster_as(text, form, dir.path());
  for (auto _ : state) {
    try {
      velkor::RosterResult r = in.file.empty() ? velkor::importers::parse_roster_text(in.pasted)
                                               : velkor::importers::parse_roster_file(in.file);
      if (r.students.size() != students) state.SkipWithError("wrong roster");
    } catch (const std::exception&) {
      state.counters["refused"] = 1;
    }
  }
}

void read_roster(benchmark::State& state, const char* form) {
  const size_t students = static_cast<size_t>(state.range(0));
  read_text(state, roster_text(students), form, students);
}
void BM_read_roster_csv(benchmark::State& state) { read_roster(state, "csv"); }
void BM_read_roster_paste(benchmark::State& state) { read_roster(state, "paste"); }
void BM_read_roster_xlsx(benchmark::State& state) { read_roster(state, "xlsx"); }
BENCHMARK(BM_read_roster_csv)->Arg(1'000)->Arg(3'000)->Arg(9'998)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_roster_paste)->Arg(1'000)->Arg(3'000)->Arg(9'998)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_roster_xlsx)->Arg(1'000)->Arg(3'000)->Arg(9'998)->Arg(10'000)->Unit(benchmark::kMillisecond);

constexpr size_t WIDE_STUDENTS = 10'000;
void BM_read_wide_csv(benchmark::State& state) {
  read_text(state, wide_roster_text(WIDE_STUDENTS, static_cast<size_t>(state.range(0))), "csv", WIDE_STUDENTS);
}
void BM_read_wide_xlsx(benchmark::State& state) {
  read_text(state, wide_roster_text(WIDE_STUDENTS, static_cast<size_t>(state.range(0))), "xlsx", WIDE_STUDENTS);
}
BENCHMARK(BM_read_wide_csv)->Arg(1)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);
// 200 columns of 10,000 rows are past what a workbook's sheet may unpack to.
BENCHMARK(BM_read_wide_xlsx)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_read_corpus(benchmark::State& state) {
  const auto cases = velkor::testing::read_roster_corpus(std::string(VELKOR_SOURCE_DIR) + "/tests/rosters");
  TempDir dir;
  for (auto _ : state)
    for (const auto& c : cases)
      for (const std::string& form : c.forms)
        benchmark::DoNotOptimize(velkor::testing::read_roster_as(c.text, form, dir.path()));
}
BENCHMARK(BM_read_corpus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
