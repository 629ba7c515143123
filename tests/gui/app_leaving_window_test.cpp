// Leaving the score page in the main window: no typed or pasted score is
// lost unasked, whichever of the window's ways (the sidebar, the header's
// selectors and button, closing) leaves or rebuilds it.
#include <gtest/gtest.h>

#include "tests/support/score_leaving_fixture.hpp"

using velkor::testing::ScoreLeavingTest;

namespace {

TEST_F(ScoreLeavingTest, NoTypedOrPastedScoreIsLostUnaskedByTheWindowsWays) {
  no_score_lost_unasked({"sidebar", "class selector", "term selector", "manage classes button", "window close"});
}

}  // namespace
