/*
 * Works out where the program and its data live and holds the display scale and font family. The
 * folders are computed together on first use by paths() and then stay fixed, so a later change of
 * the environment has no effect on them. Scale and font are plain globals without a lock; px() and
 * font() read them at each call, so sizes and fonts made before set_scale or choose_font_family
 * keep the old values.
 */
#include "velkor/core/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "velkor/core/text.hpp"

#ifndef VELKOR_SOURCE_ROOT
#define VELKOR_SOURCE_ROOT ""
#endif

namespace velkor::config {

namespace fs = std::filesystem;

namespace {

// The running executable, absolute with links resolved.
fs::path executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  // The empty path on failure makes exe_dir empty too, which is_build_tree rejects, so the program
  // then counts as installed.
  return ec ? fs::path() : p;
}

// The user's home folder: $HOME, else the password database.
std::string home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw;
  struct passwd* found = nullptr;
  // The strings in pw point into this buffer, so pw_dir has to be copied into the returned string
  // before the function ends.
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return {};
}

struct Paths {
  bool frozen = false;
  std::string exe_dir;
  std::string base_dir;
  std::string data_dir;
  std::string db_path;
  std::string icon_ico;
  std::string icon_png;
};

// Resolves links in the part of the path that exists; on an error the path is kept as it was
// given.
std::string canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.string() : c.string();
}

const Paths& paths() {
  // Initialised once, even when several threads arrive together. The order inside matters: frozen
  // decides base_dir, base_dir goes into data_dir, and db_path is built on data_dir.
  static const Paths p = [] {
    Paths r;
    fs::path exe_dir = executable_path().parent_path();
    r.exe_dir = exe_dir.string();
    std::string source_root = VELKOR_SOURCE_ROOT;
    r.frozen = source_root.empty() || !is_build_tree(r.exe_dir);
    r.base_dir = r.frozen ? canonical_or_same(exe_dir) : canonical_or_same(source_root);
    r.data_dir =
        data_dir_for(std::getenv("VELKOR_DATA"), r.frozen, std::getenv("LOCALAPPDATA"), home_dir().c_str(), r.base_dir);
    r.db_path = (fs::path(r.data_dir) / "velkor.db").string();
    return r;
  }();
  return p;
}

double g_scale = 1.0;
std::string g_font_family = DEFAULT_FONT_FAMILY;

}  // namespace

std::string data_dir_for(const char* data_env, bool frozen, const char* localappdata, const char* home,
                         const std::string& base_dir) {
  if (data_env && *data_env) return data_env;
  if (frozen) {
    fs::path local;
    if (localappdata && *localappdata) {
      local = localappdata;
    } else {
      local = fs::path(home ? home : "") / "AppData" / "Local";
    }
    return (local / PUBLISHER / APP_NAME / "data").string();
  }
  return (fs::path(base_dir) / "data").string();
}

// The error_code overload turns an unreadable folder into false instead of an exception.
bool is_build_tree(const std::string& exe_dir) {
  std::error_code ec;
  return !exe_dir.empty() && fs::is_regular_file(fs::path(exe_dir) / "CMakeCache.txt", ec);
}

const std::string& BASE_DIR() { return paths().base_dir; }
bool IS_FROZEN() { return paths().frozen; }
const std::string& DATA_DIR() { return paths().data_dir; }
const std::string& DB_PATH() { return paths().db_path; }

// An absolute argument would replace the base folder, as path joining does, so callers pass
// relative paths.
std::string resource_path(std::string_view relative) {
  const Paths& p = paths();
  fs::path base = p.frozen ? fs::path(p.exe_dir) : fs::path(p.base_dir);
  return (base / fs::path(std::string(relative))).string();
}

const std::string& APP_ICON_ICO() {
  static const std::string s = resource_path(std::string(ASSETS_DIR) + "/velkor.ico");
  return s;
}
const std::string& APP_ICON_PNG() {
  static const std::string s = resource_path(std::string(ASSETS_DIR) + "/app_icon.png");
  return s;
}

double SCALE() { return g_scale; }
void set_scale(double scale) { g_scale = std::max(1.0, std::min(2.0, scale)); }
double scale_for_ppi(double ppi) {
  // Without this test a NaN would come out of the clamp below as 2.0, because its comparison with
  // 2.0 is false. Otherwise 144 gives 1.5, while 72 is raised to 1.0.
  if (std::isnan(ppi)) return 1.0;
  return std::max(1.0, std::min(2.0, ppi / 96.0));
}

const std::string& FONT_FAMILY() { return g_font_family; }

// The order of FONT_CANDIDATES decides, not the order of the installed families, hence the
// candidates in the outer loop.
const std::string& choose_font_family(const std::vector<std::string>& families) {
  for (const char* candidate : FONT_CANDIDATES) {
    for (const auto& f : families) {
      if (f == candidate) {
        g_font_family = candidate;
        return g_font_family;
      }
    }
  }
  return g_font_family;
}

// At scale 1.5, px(3) is 4.5 and becomes 4, while px(5) is 7.5 and becomes 8.
int px(double value) { return static_cast<int>(text::round_half_even(value * g_scale)); }

std::vector<std::string> font(int size, bool bold, bool italic) {
  std::vector<std::string> f{g_font_family, std::to_string(size)};
  std::string style;
  if (bold) style = "bold";
  if (italic) style += style.empty() ? "italic" : " italic";
  if (!style.empty()) f.push_back(style);
  return f;
}

}  // namespace velkor::config
