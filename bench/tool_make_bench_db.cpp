// make_bench_db <path> [factor]: writes the benchmark database at <path>,
// `factor` times the usual size in classes (1 by default; 10 gives 300 classes).
// make_bench_db <path> <classes> <terms> <exams per term>: any other size.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bench/bench_db.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s <path> [factor | <classes> <terms> <exams per term>]\n", argv[0]);
    return 2;
  }
  velkor::bench::BenchSize size;
  if (argc == 3) size = velkor::bench::BenchSize::scaled(std::atoi(argv[2]));
  if (argc == 5) size = {std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])};
  if (size.classes < 1 || size.terms < 1 || size.exams_per_term < 1) {
    std::fprintf(stderr, "make_bench_db: every count must be at least 1\n");
    return 2;
  }
  try {
    velkor::bench::make_bench_db(argv[1], size);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_db: %s\n", e.what());
    return 1;
  }
  return 0;
}
