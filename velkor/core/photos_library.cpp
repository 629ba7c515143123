// The program's side of the GraphicsMagick converter.  GraphicsMagick and the
// dozens of libraries it pulls in live in a module of their own
// (libvelkor_magick.so beside the executable, built from velkor/magick/),
// loaded on first use: linked into the program, they cost every start a fifth
// of the time that bare Tk needs to show a window, for a converter that most
// runs never use.  The module links nothing of the program; the two C entry
// points of magick/photos_magick_entry.hpp are all that the two sides share.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "velkor/core/photos.hpp"
#include "velkor/core/photos_internal.hpp"
#include "velkor/magick/photos_magick_entry.hpp"

namespace velkor::photos {

namespace fs = std::filesystem;

namespace {

struct Library {
  magick::ConvertEntry convert = nullptr;
  magick::DeclaredSizeEntry declared_size = nullptr;
};

// The entry points of the module `file`, or none when it cannot be loaded
// (said on standard error: the import summary only says that it could not).
Library load(const fs::path& file) {
  Library lib;
  // dlerror's text lives in memory that the next dl call (dlclose among
  // them) frees: the first is copied at once.
  std::string why;
  auto take_error = [&why] {
    const char* error = dlerror();
    if (error && why.empty()) why = error;
  };
  if (!file.empty()) {
    dlerror();
    if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      lib.convert = reinterpret_cast<magick::ConvertEntry>(dlsym(handle, magick::CONVERT_ENTRY));
      if (!lib.convert) take_error();
      lib.declared_size = reinterpret_cast<magick::DeclaredSizeEntry>(dlsym(handle, magick::DECLARED_SIZE_ENTRY));
      if (!lib.declared_size) take_error();
      if (lib.convert && lib.declared_size) return lib;
      dlclose(handle);
      lib = {};
    } else {
      take_error();
    }
  }
  std::fprintf(stderr, "velkor: cannot load the photo converter %s: %s\n", file.c_str(),
               why.empty() ? "no such file" : why.c_str());
  std::fflush(stderr);
  return lib;
}

std::optional<Library>& current() {
  static std::optional<Library> lib;
  return lib;
}

const Library& library() {
  if (!current()) current() = load(_library_file());
  return *current();
}

}  // namespace

fs::path _library_file() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path() / magick::MODULE_FILE;
}

bool _library_loaded() { return library().convert != nullptr; }

bool _use_library(const fs::path& file) {
  current() = load(file);
  return _library_loaded();
}

bool _library_convert(const fs::path& src, const fs::path& dst, int max_height, Refusal::Kind* why) {
  const Library& lib = library();
  const int result = lib.convert ? lib.convert(src.c_str(), dst.c_str(), max_height) : magick::CONVERT_UNREADABLE;
  if (result == magick::CONVERTED) return true;
  if (why)
    *why = result == magick::CONVERT_TOO_LARGE     ? Refusal::TOO_LARGE
           : result == magick::CONVERT_NOT_WRITTEN ? Refusal::NOT_SAVED
                                                   : Refusal::UNREADABLE;
  return false;
}

std::optional<PictureSize> _library_size(const fs::path& src) {
  const Library& lib = library();
  PictureSize size;
  if (!lib.declared_size || lib.declared_size(src.c_str(), &size.width, &size.height) != 1) return std::nullopt;
  return size;
}

}  // namespace velkor::photos
