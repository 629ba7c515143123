// The most students a roster may have, in workbooks: the students about the
// limit (what follows them: importers_limit_xlsx_rows_test).
#include <gtest/gtest.h>

#include "tests/support/roster_limit.hpp"

namespace velkor::importers {
namespace {

TEST(RosterLimit, CountsStudentsNotTheirHeaderInWorkbooks) {
  velkor::testing::expect_roster_limit("xlsx", velkor::testing::LimitCases::COUNTS);
}

}  // namespace
}  // namespace velkor::importers
