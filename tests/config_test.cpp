#include "velkor/core/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace velkor::config {
namespace {

namespace fs = std::filesystem;

// SCALE and FONT_FAMILY are process-wide; each test leaves them as it found them.
class ScaleGuard {
 public:
  explicit ScaleGuard(double scale) : saved_(SCALE()) { set_scale(scale); }
  ~ScaleGuard() { set_scale(saved_); }

 private:
  double saved_;
};

TEST(DataDir, RuleTable) {
  struct Case {
    const char* data_env;
    bool frozen;
    const char* localappdata;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      // VELKOR_DATA wins over everything, exactly as written (blanks count as set).
      {"/srv/velkor", false, "/la", "/home/t", "/srv/velkor"},
      {"/srv/velkor", true, "/la", "/home/t", "/srv/velkor"},
      {"  ", false, nullptr, "/home/t", "  "},
      {"rel/dir", true, nullptr, "/home/t", "rel/dir"},
      // Empty VELKOR_DATA is unset.
      {"", false, "/la", "/home/t", "/repo/data"},
      {nullptr, false, "/la", "/home/t", "/repo/data"},
      // Installed: LOCALAPPDATA, else the home folder's AppData/Local.
      {nullptr, true, "/la", "/home/t", "/la/Orvane/Velkor/data"},
      {"", true, "", "/home/t", "/home/t/AppData/Local/Orvane/Velkor/data"},
      {nullptr, true, nullptr, "/home/t", "/home/t/AppData/Local/Orvane/Velkor/data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(data_dir_for(c.data_env, c.frozen, c.localappdata, c.home, "/repo"), c.expected);
  }
}

TEST(Paths, FromTheBuildTreeTheProjectFolderIsTheRepository) {
  // Test programs run from the root of the build tree.
  EXPECT_FALSE(IS_FROZEN());
  EXPECT_EQ(BASE_DIR(), fs::canonical(VELKOR_SOURCE_DIR).string());
  EXPECT_EQ(resource_path("velkor/assets/qrcode.png"), BASE_DIR() + "/velkor/assets/qrcode.png");
  EXPECT_EQ(APP_ICON_ICO(), BASE_DIR() + "/velkor/assets/velkor.ico");
  EXPECT_EQ(APP_ICON_PNG(), BASE_DIR() + "/velkor/assets/app_icon.png");
  EXPECT_EQ(DB_PATH(), (fs::path(DATA_DIR()) / "velkor.db").string());
  const char* env = std::getenv("VELKOR_DATA");
  if (!env || !*env) {
    EXPECT_EQ(DATA_DIR(), BASE_DIR() + "/data");
  }
}

TEST(Paths, OnlyTheRootOfABuildTreeCountsAsOne) {
  fs::path root = fs::temp_directory_path() / ("velkor_cfg_" + std::to_string(::getpid()));
  fs::create_directories(root / "stage" / "lib" / "velkor");
  std::ofstream(root / "CMakeCache.txt") << "# cache\n";
  EXPECT_TRUE(is_build_tree(root.string()));
  // An installed copy staged inside a build tree is still the installed program.
  EXPECT_FALSE(is_build_tree((root / "stage" / "lib" / "velkor").string()));
  EXPECT_FALSE(is_build_tree(""));
  fs::remove_all(root);
}

TEST(Px, RoundsHalfToEven) {
  struct Case {
    double scale, value;
    int expected;
  };
  const Case cases[] = {
      {1.0, 2.5, 2},  {1.0, 3.5, 4},  {1.0, -2.5, -2}, {1.0, 0, 0}, {1.0, 7, 7},
      {1.25, 10, 12}, {1.25, 30, 38}, {1.25, 12, 15},  {1.5, 1, 2}, {2.0, 120, 240},
  };
  for (const Case& c : cases) {
    ScaleGuard guard(c.scale);
    EXPECT_EQ(px(c.value), c.expected) << "scale " << c.scale << " value " << c.value;
  }
}

TEST(Scale, HeldBetweenOneAndTwo) {
  struct Case {
    double ppi, scale;
  };
  const Case cases[] = {{96, 1.0}, {120, 1.25}, {144, 1.5}, {72, 1.0},
                        {90, 1.0}, {240, 2.0},  {300, 2.0}, {std::numeric_limits<double>::quiet_NaN(), 1.0}};
  for (const Case& c : cases) EXPECT_EQ(scale_for_ppi(c.ppi), c.scale) << c.ppi;
  ScaleGuard guard(1.0);
  set_scale(5.0);
  EXPECT_EQ(SCALE(), 2.0);
  set_scale(0.5);
  EXPECT_EQ(SCALE(), 1.0);
}

TEST(Fonts, FirstInstalledCandidateWins) {
  const std::string saved = FONT_FAMILY();
  // None installed: the family stays.
  EXPECT_EQ(choose_font_family({"DejaVu Sans", "microsoft yahei ui"}), saved);
  EXPECT_EQ(choose_font_family({}), saved);
  // Candidate order counts, not the order of the installed list.
  EXPECT_EQ(choose_font_family({"SimHei", "Segoe UI", "微软雅黑"}), "微软雅黑");
  EXPECT_EQ(FONT_FAMILY(), "微软雅黑");
  // A later call without any candidate keeps the earlier choice.
  EXPECT_EQ(choose_font_family({"Noto Sans CJK SC"}), "微软雅黑");
  EXPECT_EQ(choose_font_family({"Microsoft YaHei UI"}), "Microsoft YaHei UI");
}

TEST(Fonts, DescriptionFollowsTheFamily) {
  const std::string family = FONT_FAMILY();
  EXPECT_EQ(font(), (std::vector<std::string>{family, "10"}));
  EXPECT_EQ(font(12, true), (std::vector<std::string>{family, "12", "bold"}));
  EXPECT_EQ(font(9, false, true), (std::vector<std::string>{family, "9", "italic"}));
  EXPECT_EQ(font(12, true, true), (std::vector<std::string>{family, "12", "bold italic"}));
}

}  // namespace
}  // namespace velkor::config
