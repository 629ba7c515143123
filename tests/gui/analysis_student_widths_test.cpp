// The analysis page's student view at every width of the window, a few pixels
// apart: no width sets its layout going round for ever.
#include "velkor/ui/pages/analysis.hpp"

#include <gtest/gtest.h>

#include "tests/support/analysis_fixture.hpp"

using velkor::testing::AnalysisTest;

namespace {

TEST_F(AnalysisTest, EveryWidthOfTheWindowSettlesTheStudentView) { expect_every_width_settles("student"); }

}  // namespace
