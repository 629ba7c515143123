// The GraphicsMagick side of the photo store, as the program reaches it:
// GraphicsMagick and the dozens of libraries it pulls in live in a module of
// their own (libvelkor_magick.so beside the executable, built from
// magick/photos_magick.cpp), loaded on first use.  Linked into the program, they
// cost every start a fifth of the time that bare Tk needs to show a window,
// for a converter that most runs never use.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "velkor/core/photos.hpp"

namespace velkor::photos {

namespace {

struct Module {
  int (*convert)(const char*, const char*, int) = nullptr;
  int (*declared_pixels)(const char*, uint64_t*) = nullptr;
};

// The module's entry points, or none when it cannot be loaded (said once on
// standard error).
const Module& module() {
  static std::once_flag once;
  static Module m;
  std::call_once(once, [] {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path file = exe.parent_path() / "libvelkor_magick.so";
    void* handle = ec ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    Module found;
    if (handle) {
      found.convert = reinterpret_cast<decltype(found.convert)>(dlsym(handle, "velkor_magick_convert"));
      found.declared_pixels =
          reinterpret_cast<decltype(found.declared_pixels)>(dlsym(handle, "velkor_magick_declared_pixels"));
    }
    if (found.convert && found.declared_pixels) {
      m = found;
      return;
    }
    const char* why = dlerror();
    std::fprintf(stderr, "velkor: cannot load the photo converter %s: %s\n", file.c_str(), why ? why : "no such file");
    std::fflush(stderr);
  });
  return m;
}

}  // namespace

bool _library_convert(const std::filesystem::path& src, const std::filesystem::path& dst, int max_height) {
  const Module& m = module();
  return m.convert && m.convert(src.c_str(), dst.c_str(), max_height) == 1;
}

std::optional<uint64_t> _declared_pixels(const std::filesystem::path& src) {
  const Module& m = module();
  // Without the module no header can be read: the picture counts as too
  // large, so that nothing unchecked is stored.
  if (!m.declared_pixels) return MAX_PIXELS + 1;
  uint64_t pixels = 0;
  if (m.declared_pixels(src.c_str(), &pixels) != 1) return std::nullopt;
  return pixels;
}

}  // namespace velkor::photos
