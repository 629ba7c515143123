// The analysis page's views at every width of the window, a few pixels
// apart: no width sets their layout going round for ever.
#include "velkor/ui/pages/analysis.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/analysis_fixture.hpp"
#include "tests/support/gui_drive.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
using velkor::testing::AnalysisTest;
using velkor::testing::seed_large_class;

namespace {

// No width of the window sets the views' layout going round for ever: the
// key-figure tiles, their captions wrapped, and the figure rows settle.
TEST_F(AnalysisTest, EveryWidthOfTheWindowSettles) {
  seed_large_class(db(), app);
  for (const char* view : {"student", "ranking"}) {
    SCOPED_TRACE(view);
    open(view);
    velkor::testing::ConfigureWatch watch(20000, [&] { tk::destroy_children(page->body()); });
    for (int width = 1100; width >= 440; width -= 3) {
      watch.reset();
      tk::call("wm", "geometry", ".", std::to_string(width) + "x600");
      tk::update();
      ASSERT_FALSE(watch.runaway()) << width;
    }
  }
}

}  // namespace
