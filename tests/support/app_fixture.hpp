// The real main window in-process, on a data folder of its own.
//
// VELKOR_DATA points at a folder that does not exist yet, set before the
// configuration is first read; every test starts on a fresh database file
// (seeded through seed() before open(), if it likes) and the window is taken
// down after it, so the next test builds a new one on the same Tk root.
// Header-only: the support library does not link the interface.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/gui_drive.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor::testing {

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static TempDir* root = new TempDir;  // kept for the whole run
    data_dir() = (root->path() / "data" / "nested").string();
    setenv("VELKOR_DATA", data_dir().c_str(), 1);
    ASSERT_EQ(config::DATA_DIR(), data_dir()) << "the configuration was read before VELKOR_DATA was set";
    tk::init();
    test_hooks::hold_toasts(true);  // a test reads the toast its action showed
  }

  void TearDown() override {
    window_.reset();
    seeded_.reset();
    tk::update();
    std::error_code ec;
    std::filesystem::remove_all(data_dir(), ec);
  }

  static std::string& data_dir() {
    static std::string dir;
    return dir;
  }

  // A Database on the window's file, for filling it before open(); closed
  // when the window opens.
  Database& seed() {
    if (!seeded_) seeded_ = std::make_unique<Database>(config::DB_PATH());
    return *seeded_;
  }

  // A window that is open already is taken down first: two at once would
  // share the root, and the old one's end would undo what the new one set.
  MainWindow& open() {
    seeded_.reset();
    window_.reset();
    window_ = std::make_unique<MainWindow>();
    tk::update();
    return *window_;
  }
  MainWindow& window() { return *window_; }

  static std::string cget(const std::string& widget, const char* option) {
    return tk::call(widget, "cget", option);
  }
  // The texts of every label below `widget` that shows one, depth first.
  static std::vector<std::string> label_texts(const std::string& widget) {
    return widget_texts(widget, {"Label"}, true);
  }

 private:
  std::unique_ptr<Database> seeded_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace velkor::testing
