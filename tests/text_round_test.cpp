// round_to against its definition: the value printed with %.*f (the exact
// double, ties to even) and read back, over values of every size, values on
// and near decimal ties, both signs and many decimal counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velkor/core/text.hpp"

namespace velkor::text {
namespace {

double by_definition(double v, int decimals) {
  static char buf[2048];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return std::strtod(buf, nullptr);
}

uint64_t next(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void expect_same(double v, int decimals) {
  double got = round_to(v, decimals);
  double want = by_definition(v, decimals);
  // Bit for bit, so that -0.0 and 0.0 differ.
  ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << v << " to " << decimals << ": " << got << " vs " << want;
}

TEST(RoundTo, AgreesWithPrintingAndReadingBack) {
  for (double v : {2.675, 6.25, 0.125, 0.375, 85.25, 1.005, -2.5, -0.001, -0.0, 0.0, 4503599627370495.5, 1e15 + 0.5,
                   0.5, 1.5, 2.5, 1e-310, -1e-300, 1e300, 185.60000000000002}) {
    for (int d = 0; d <= 6; ++d) expect_same(v, d);
  }
  uint64_t state = 20261217;
  for (int i = 0; i < 100000; ++i) {
    uint64_t r = next(state);
    double v;
    switch (r % 4) {
      case 0:  // any finite double of a moderate exponent
        v = std::ldexp(static_cast<double>(next(state) >> 11) * 0x1p-53, static_cast<int>(r >> 8) % 120 - 40);
        break;
      case 1:  // a short decimal, as scores and averages are
        v = static_cast<double>(static_cast<int64_t>(next(state) % 2000001)) / 1000.0;
        break;
      case 2:  // on a tie of 1 to 4 decimals, or one step beside it
        v = (static_cast<double>(next(state) % 200000) + 0.5) / std::pow(10.0, static_cast<double>((r >> 8) % 4 + 1));
        v = r & 16 ? std::nextafter(v, 1e300) : r & 32 ? std::nextafter(v, -1e300) : v;
        break;
      default:  // the difference of two scores, as a change is
        v = static_cast<double>(next(state) % 30001) / 100.0 - static_cast<double>(next(state) % 30001) / 100.0;
    }
    if (r & 64) v = -v;
    expect_same(v, static_cast<int>((r >> 20) % 8));
  }
}

}  // namespace
}  // namespace velkor::text
