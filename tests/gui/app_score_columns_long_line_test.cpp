// The score grid in the main window: each score, grade and gap shows whole
// or not at all, at the sizes that matter with the longest data line, of
// about 40 characters, where the view cuts the most columns (the sizes:
// tests/support/score_columns_fixture.hpp).
#include <gtest/gtest.h>

#include "tests/support/score_columns_fixture.hpp"

using velkor::testing::ScoreColumnsTest;

namespace {

TEST_F(ScoreColumnsTest, EachScoreGradeAndGapShowsWholeOrNotAtAllBesideTheLongestDataLine) {
  sweep({{2, 540, {760, 764, 812, 816, 836, 840, 856, 860, 884, 888, 988, 992, 996}},
         {2, 600, {760, 764, 804, 808, 828, 832, 848, 852, 856, 860, 884, 888, 988, 992, 996}},
         {2, 620, {760, 764, 804, 808, 828, 832, 848, 852, 856, 860, 876, 880, 980, 984, 988}}},
        {"fits", "- -", "- L", "- LR", "R L", "R LR"});
}

}  // namespace
