// The most students a roster may have, in workbooks: rows of empty cells and
// footers after the students count for nothing (the students about the
// limit: importers_limit_xlsx_test).
#include <gtest/gtest.h>

#include "tests/support/roster_limit.hpp"

namespace velkor::importers {
namespace {

TEST(RosterLimit, CountsNeitherEmptyRowsNorFootersInWorkbooks) {
  velkor::testing::expect_roster_limit("xlsx", velkor::testing::LimitCases::FOLLOWING);
}

}  // namespace
}  // namespace velkor::importers
