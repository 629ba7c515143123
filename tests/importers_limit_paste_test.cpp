// The most students a roster may have, in pasted text.
#include <gtest/gtest.h>

#include "tests/support/roster_limit.hpp"

namespace velkor::importers {
namespace {

TEST(RosterLimit, CountsStudentsNotTheirHeaderNorEmptyRowsNorFootersInPastedText) {
  velkor::testing::expect_roster_limit("paste");
}

}  // namespace
}  // namespace velkor::importers
