// The most students a roster may have, in workbooks (files and pasted text:
// importers_limit_test).
#include <gtest/gtest.h>

#include "tests/support/roster_limit.hpp"

namespace velkor::importers {
namespace {

TEST(RosterLimit, CountsStudentsNotTheirHeaderNorEmptyRowsNorFootersInWorkbooks) {
  velkor::testing::expect_roster_limit("xlsx");
}

}  // namespace
}  // namespace velkor::importers
