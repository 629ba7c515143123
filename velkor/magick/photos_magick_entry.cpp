// The entry points of the converter module libvelkor_magick.so
// (photos_magick_entry.hpp).  Everything else in the module is hidden.
#include <malloc.h>

#include <cstdint>
#include <optional>
#include <type_traits>

#include "velkor/magick/photos_magick.hpp"
#include "velkor/magick/photos_magick_entry.hpp"

#define VELKOR_MAGICK_ENTRY extern "C" __attribute__((visibility("default")))

VELKOR_MAGICK_ENTRY int velkor_magick_convert(const char* src, const char* dst, int max_height) {
  using velkor::magick::Outcome;
  Outcome outcome = velkor::magick::convert(src, dst, max_height);
  // A large picture leaves tens of megabytes free but kept in the heaps of
  // the worker threads, which the next one does not reuse: the program would
  // grow by that much with every picture.
  ::malloc_trim(0);
  switch (outcome) {
    case Outcome::CONVERTED: return velkor::magick::CONVERTED;
    case Outcome::TOO_LARGE: return velkor::magick::CONVERT_TOO_LARGE;
    case Outcome::NOT_WRITTEN: return velkor::magick::CONVERT_NOT_WRITTEN;
    case Outcome::UNREADABLE: break;
  }
  return velkor::magick::CONVERT_UNREADABLE;
}

VELKOR_MAGICK_ENTRY int velkor_magick_declared_size(const char* src, uint64_t* width, uint64_t* height) {
  std::optional<velkor::photos::PictureSize> size = velkor::magick::declared_size(src);
  if (!size) return 0;
  *width = size->width;
  *height = size->height;
  return 1;
}

static_assert(std::is_same_v<decltype(&velkor_magick_convert), velkor::magick::ConvertEntry>);
static_assert(std::is_same_v<decltype(&velkor_magick_declared_size), velkor::magick::DeclaredSizeEntry>);
