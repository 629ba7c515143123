// make_bench_db <path>: writes the large benchmark database at <path>.
#include <cstdio>
#include <exception>

#include "bench/bench_db.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <path>\n", argv[0]);
    return 2;
  }
  try {
    velkor::bench::make_bench_db(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_db: %s\n", e.what());
    return 1;
  }
  return 0;
}
