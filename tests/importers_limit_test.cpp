// The most students a roster may have, in CSV files (pasted text:
// importers_limit_paste_test; workbooks: importers_limit_xlsx_test and
// importers_limit_xlsx_rows_test).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/roster_limit.hpp"
#include "velkor/core/importers.hpp"

namespace velkor::importers {
namespace {

TEST(RosterLimit, CountsStudentsNotTheirHeaderNorEmptyRowsNorFooters) {
  velkor::testing::expect_roster_limit("csv");
}

// Pasted text is refused in words that fit a paste.
TEST(RosterLimit, PastedTextIsRefusedInWordsThatFitAPaste) {
  std::string lines;
  for (size_t i = 0; i <= 10'000; ++i) lines += "学生" + std::to_string(i) + "\n";
  try {
    parse_roster_text(lines);
    ADD_FAILURE() << "not refused";
  } catch (const RosterTooLarge& e) {
    EXPECT_EQ(e.paste_text(), "粘贴的内容超过 10000 名学生（一个班级不会有这么多学生），已拒绝读取");
  }
}

}  // namespace
}  // namespace velkor::importers
