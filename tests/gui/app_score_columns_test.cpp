// The score grid in the main window: each score, grade and gap shows whole
// or not at all, at the sizes that matter with data lines of about 11 and
// 20 characters (the sizes: tests/support/score_columns_fixture.hpp).
#include <gtest/gtest.h>

#include "tests/support/score_columns_fixture.hpp"

using velkor::testing::ScoreColumnsTest;

namespace {

// An edge of the score columns' view that cuts through a column's texts or
// score boxes lays a blank over that column; nothing is laid over a view
// that cuts nothing.
TEST_F(ScoreColumnsTest, EachScoreGradeAndGapShowsWholeOrNotAtAllBesideShortDataLines) {
  sweep({{0, 540, {832, 836, 840, 844}},
         {0, 600, {832, 836, 840, 844}},
         {0, 620, {824, 828, 832, 836}},
         {1, 540, {836, 840, 844, 848}},
         {1, 600, {836, 840, 844, 848}},
         {1, 620, {828, 832, 836, 840}}},
        {"fits", "- -", "- L"});
}

}  // namespace
