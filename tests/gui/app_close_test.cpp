// Closing the main window ends the program with status 0.  In a file of its
// own: once "." is destroyed, Tk is gone for the rest of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;

namespace {

TEST(Program, TheCloseRequestClosesTheDatabaseAndEndsTheLoopWithStatusZero) {
  velkor::testing::TempDir dir;
  setenv("VELKOR_DATA", dir.file("data").c_str(), 1);
  ASSERT_EQ(velkor::config::DATA_DIR(), dir.file("data"));
  tk::init();
  // What the window manager does when the user closes the window, once the
  // event loop runs.
  bool asked = false;
  tk::after("", 50, [&] {
    asked = true;
    tk::eval("eval [wm protocol . WM_DELETE_WINDOW]");
  });
  EXPECT_EQ(velkor::run_program(nullptr), 0);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(tk::app_alive());
  // The file was closed cleanly: no journal is left behind and it opens again.
  EXPECT_FALSE(std::filesystem::exists(dir.file("data/velkor.db-journal")));
  velkor::Database again(dir.file("data/velkor.db"));
  EXPECT_TRUE(again.current_term_id().has_value());
}

}  // namespace
