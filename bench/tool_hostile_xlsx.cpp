// hostile_xlsx <kind> <path> [count]: writes a workbook that is small on disk
// and describes what would be costly to read (see bench/bench_workbooks.hpp):
//   collide, collide-strings    999 prefixes in one bucket of a std::hash map,
//                               the last used in `count` elements (6,200,000)
//                               of the sheet or of the shared strings;
//   prefixes, prefixes-strings  the same with 999 ordinary prefixes;
//   cycle                       999 ordinary prefixes used in turn in the sheet;
//   long-row                    one row of `count` cells (4,470,000);
//   many-names                  `count` rows (2,200,000), each a different
//                               name of five letters;
//   far-cell                    one cell at the column `count` (from 0;
//                               3,999,989, column HSOCT).
// hostile_xlsx read <path>: reads a workbook as the roster import does and
// prints what came of it and how long it took (run it under /usr/bin/time -v
// for the peak memory).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/bench_workbooks.hpp"
#include "velkor/core/importers.hpp"

namespace {

int read(const char* path) {
  auto start = std::chrono::steady_clock::now();
  try {
    velkor::RosterResult r = velkor::importers::parse_roster_file(path);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%zu students, %zu warnings, %.2f s\n", r.students.size(), r.warnings.size(), took.count());
  } catch (const std::exception& e) {
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("refused: %s, %.2f s\n", e.what(), took.count());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s collide|collide-strings|prefixes|prefixes-strings|cycle|long-row|many-names|far-cell <path> [count]\n"
                         "       %s read <path>\n", argv[0], argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  if (kind == "read") return read(argv[2]);
  const velkor::bench::FloodShape shape{kind.starts_with("collide"), kind == "cycle", kind.ends_with("-strings")};
  const size_t count = argc == 4                ? std::strtoull(argv[3], nullptr, 10)
                       : kind == "long-row"      ? 4'470'000
                       : kind == "many-names"    ? 2'200'000
                       : kind == "far-cell"      ? 3'999'989
                                                 : 6'200'000;
  try {
    if (kind == "long-row") velkor::bench::write_package(argv[2], velkor::bench::long_row(count));
    else if (kind == "many-names") velkor::bench::write_package(argv[2], velkor::bench::many_names(count));
    else if (kind == "far-cell") velkor::bench::write_package(argv[2], velkor::bench::far_cell(count));
    else if (shape.colliding || shape.cycling || kind.starts_with("prefixes"))
      velkor::bench::write_package(argv[2], velkor::bench::prefix_flood(999, count, shape));
    else throw std::runtime_error("unknown kind " + kind);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hostile_xlsx: %s\n", e.what());
    return 1;
  }
  return 0;
}
