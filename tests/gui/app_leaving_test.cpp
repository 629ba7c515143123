// Leaving the score page in the main window: no typed or pasted score is
// lost unasked, whichever of the page's own ways leaves or rebuilds it.
#include <gtest/gtest.h>

#include "tests/support/score_leaving_fixture.hpp"

using velkor::testing::ScoreLeavingTest;

namespace {

TEST_F(ScoreLeavingTest, NoTypedOrPastedScoreIsLostUnaskedByThePagesOwnWays) {
  no_score_lost_unasked({"exam selector", "subject selector", "hand-over", "clear subject", "ranking button"});
}

}  // namespace
