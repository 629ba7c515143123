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
  bool converted = velkor::magick::convert(src, dst, max_height);
  // A large picture leaves tens of megabytes free but kept in the heaps of
  // the worker threads, which the next one does not reuse: the program would
  // grow by that much with every picture.
  ::malloc_trim(0);
  return converted ? 1 : 0;
}

VELKOR_MAGICK_ENTRY int velkor_magick_declared_pixels(const char* src, uint64_t* pixels) {
  std::optional<uint64_t> declared = velkor::magick::declared_pixels(src);
  if (declared) *pixels = *declared;
  return declared ? 1 : 0;
}

static_assert(std::is_same_v<decltype(&velkor_magick_convert), velkor::magick::ConvertEntry>);
static_assert(std::is_same_v<decltype(&velkor_magick_declared_pixels), velkor::magick::DeclaredPixelsEntry>);
