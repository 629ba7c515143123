// The largest table a roster's text may make: no row wider than a worksheet,
// no more lines than a roster could hold, no more cells than a worksheet
// reader allows.  Each case builds a text of millions of cells, so the
// program stands apart from the other importer tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/error_of.hpp"
#include "velkor/core/importers.hpp"
#include "velkor/core/importers_internal.hpp"

namespace velkor::importers {
namespace {

using ::testing::HasSubstr;
using velkor::testing::error_of;

TEST(SplitLines, RefusesRowsAndTablesBeyondAWorksheet) {
  const std::string widest(MAX_ROW_CELLS - 1, ',');  // MAX_ROW_CELLS empty cells
  EXPECT_EQ(split_lines(widest).at(0).size(), MAX_ROW_CELLS);
  std::string words;
  for (size_t i = 0; i < MAX_ROW_CELLS; ++i) words += "a ";
  EXPECT_EQ(split_lines(words).at(0).size(), MAX_ROW_CELLS);

  std::string many_lines;
  for (size_t i = 0; i <= MAX_READ_ROWS; ++i) many_lines += "a\n";
  std::string many_cells;  // rows of empty cells
  for (size_t i = 0; i * (MAX_ROW_CELLS - 1) <= MAX_SHEET_CELLS; ++i) many_cells += widest + "\n";
  struct Case {
    std::string text;
    const char* message;
  };
  std::vector<Case> cases = {
      {widest + ",", "有一行超过 16384 列"},
      {"\"q\"\t" + std::string(MAX_ROW_CELLS, '\t'), "有一行超过 16384 列"},
      {words + "a", "有一行超过 16384 列"},
      {many_lines, "内容超过 20000 行（一个班级不会有这么多学生）"},
      {many_cells, "内容超过 4000000 个单元格"},
  };
  for (const Case& c : cases) EXPECT_THAT(error_of([&] { split_lines(c.text); }), HasSubstr(c.message));
  // Pasted text meets the same limits.
  EXPECT_THROW(parse_roster_text(words + "a"), std::runtime_error);
}

}  // namespace
}  // namespace velkor::importers
