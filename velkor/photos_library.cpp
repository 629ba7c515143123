// The second way to a photo, as the program reaches it: GraphicsMagick and
// the dozens of libraries it pulls in live in a module of their own
// (libvelkor_magick.so beside the executable, built from photos_magick.cpp),
// loaded on the first conversion.  Linked into the program, they cost every
// start a fifth of the time that bare Tk needs to show a window, for a
// converter that most runs never use.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "velkor/photos.hpp"

namespace velkor::photos {

namespace {

using ConvertFn = int (*)(const char*, const char*, int);

// The module's converter, or null when the module cannot be loaded (said
// once on standard error; every conversion then fails as a failed picture).
ConvertFn module_converter() {
  static std::once_flag once;
  static ConvertFn fn = nullptr;
  std::call_once(once, [] {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path module = exe.parent_path() / "libvelkor_magick.so";
    void* handle = ec ? nullptr : dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) fn = reinterpret_cast<ConvertFn>(dlsym(handle, "velkor_magick_convert"));
    if (!fn) {
      const char* why = dlerror();
      std::fprintf(stderr, "velkor: cannot load the photo converter %s: %s\n", module.c_str(),
                   why ? why : "no such file");
      std::fflush(stderr);
    }
  });
  return fn;
}

}  // namespace

bool _library_convert(const std::filesystem::path& src, const std::filesystem::path& dst, int max_height) {
  ConvertFn convert = module_converter();
  return convert && convert(src.c_str(), dst.c_str(), max_height) == 1;
}

}  // namespace velkor::photos
