// The score page in the main window opens, and is laid out anew, at its top
// with its selectors in view, beside a data line of about 20 characters.
#include <gtest/gtest.h>

#include "tests/support/score_opening_fixture.hpp"

using velkor::testing::data_lines;
using velkor::testing::ScoreOpeningTest;

namespace {

TEST_F(ScoreOpeningTest, TheScorePageOpensAndRebuildsWithItsSelectorsInViewBesideADataLineOfTwentyCharacters) {
  opens_and_rebuilds({data_lines().at(1)});
}

}  // namespace
