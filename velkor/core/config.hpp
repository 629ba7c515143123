// Configuration: every value that more than one module reads.
//
// There is no settings file.  Everything here is a constant of the program
// except the data folder (the environment variable VELKOR_DATA moves it, read
// once on first use), SCALE and FONT_FAMILY (set once at start-up by
// init_scale and init_fonts, see config_tk.hpp).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::config {

inline constexpr const char* APP_NAME = "Velkor";
inline constexpr const char* APP_SUBTITLE = "班级 · 成绩 · 分析";
inline constexpr const char* APP_VERSION = "1.0.0";
inline constexpr const char* PUBLISHER = "Orvane";
inline constexpr const char* PUBLISHER_EN = "ORVANE";
inline constexpr const char* ASSETS_DIR = "velkor/assets";

// The project folder: the repository root when run from the build tree, the
// executable's folder when installed.  Absolute, links resolved.
const std::string& BASE_DIR();
// True when running as the installed program (not from a build tree).
bool IS_FROZEN();
// True when `exe_dir` is the root of a CMake build tree, where every program
// of the project is built; an installed program's folder never is.
bool is_build_tree(const std::string& exe_dir);
// The data folder and the database file in it.  Not created here.
const std::string& DATA_DIR();
const std::string& DB_PATH();
const std::string& APP_ICON_ICO();
const std::string& APP_ICON_PNG();

// The data folder rule, for given inputs (`data_env`, `localappdata` and
// `home` are null when unset): VELKOR_DATA when set and not empty, exactly
// as written; else, installed, LOCALAPPDATA (or home/AppData/Local when it
// is unset or empty) joined with Orvane/Velkor/data; else base_dir/data.
std::string data_dir_for(const char* data_env, bool frozen, const char* localappdata, const char* home,
                         const std::string& base_dir);

// An absolute path of `relative` below the executable's folder (installed) or
// below BASE_DIR (build tree).  Nothing is checked for existence.
std::string resource_path(std::string_view relative);

// ---- display ----------------------------------------------------------------

inline constexpr const char* DEFAULT_FONT_FAMILY = "Microsoft YaHei UI";
inline constexpr std::array<const char*, 5> FONT_CANDIDATES = {"Microsoft YaHei UI", "Microsoft YaHei", "微软雅黑",
                                                               "Segoe UI", "SimHei"};
double SCALE();
void set_scale(double scale);  // clamps to [1.0, 2.0]
// Scale for a screen of `pixels_per_inch`: ppi / 96, held between 1.0 and 2.0.
double scale_for_ppi(double pixels_per_inch);
const std::string& FONT_FAMILY();
// Picks the first candidate present in `families` (exact names); keeps the
// current family when none is.  Returns the family after the call.
const std::string& choose_font_family(const std::vector<std::string>& families);

// A size in design pixels times SCALE, rounded half to even.
int px(double value);
// A Tk font description: {family size} or {family size "bold italic"}.
std::vector<std::string> font(int size = 10, bool bold = false, bool italic = false);

// ---- palette ----------------------------------------------------------------

struct Palette {
  const char* BG = "#F4F6FA";
  const char* CARD = "#FFFFFF";
  const char* CARD_ALT = "#F8FAFC";
  const char* BORDER = "#E4E9F0";
  const char* BORDER_STRONG = "#CBD5E1";
  const char* TEXT = "#101828";
  const char* TEXT_2 = "#475467";
  const char* TEXT_3 = "#98A2B3";
  const char* TEXT_INVERSE = "#FFFFFF";
  const char* PRIMARY = "#2563EB";
  const char* PRIMARY_DARK = "#1D4ED8";
  const char* PRIMARY_SOFT = "#EDF3FF";
  const char* SIDEBAR = "#111C2E";
  const char* SIDEBAR_HOVER = "#1B2A42";
  const char* SIDEBAR_ACTIVE = "#22344F";
  const char* SIDEBAR_TEXT = "#AEBBCE";
  const char* SIDEBAR_TEXT_ACTIVE = "#FFFFFF";
  const char* SUCCESS = "#0F9D6E";
  const char* SUCCESS_SOFT = "#E8F7F1";
  const char* WARNING = "#D97706";
  const char* WARNING_SOFT = "#FDF3E3";
  const char* DANGER = "#DC2626";
  const char* DANGER_SOFT = "#FDECEC";
  const char* UP = "#DC2626";
  const char* DOWN = "#0F9D6E";
  const char* FLAT = "#98A2B3";
  std::array<const char*, 12> CHART_COLORS = {"#2563EB", "#0F9D6E", "#D97706", "#DC2626", "#7C3AED", "#0891B2",
                                              "#DB2777", "#65A30D", "#EA580C", "#4F46E5", "#475467", "#BE123C"};
  const char* CHART_GRID = "#EDF1F7";
  const char* CHART_AXIS = "#D5DDE8";
};
inline constexpr Palette C{};

// ---- grades and navigation --------------------------------------------------

struct GradeBand {
  double threshold;  // share of the full mark
  const char* label;
};
inline constexpr std::array<GradeBand, 5> GRADE_BANDS = {
    {{0.9, "优秀"}, {0.8, "良好"}, {0.7, "中等"}, {0.6, "及格"}, {0.0, "不及格"}}};

struct NavItem {
  const char* key;
  const char* title;
  const char* hint;
};
inline constexpr std::array<NavItem, 8> NAV_ITEMS = {{
    {"dashboard", "概览", "总览与快捷入口"},
    {"terms", "学期管理", "切换当前学期"},
    {"classes", "班级管理", "创建 / 维护班级"},
    {"students", "学生名单", "导入 / 录入名单"},
    {"subjects", "科目管理", "科目与任课教师"},
    {"exams", "考试批次", "建立考试批次"},
    {"scores", "成绩录入", "按班级逐科录入"},
    {"analysis", "成绩分析", "趋势 / 排名 / 对比"},
}};

}  // namespace velkor::config
