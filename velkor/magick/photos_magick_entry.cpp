// The entry points of the GraphicsMagick module (libvelkor_magick.so), which
// holds photos_magick.cpp and is loaded by core/photos_library.cpp on first use.
// Everything else in the module is hidden.
#include <cstdint>
#include <optional>

#include "velkor/core/photos.hpp"

#define VELKOR_MAGICK_ENTRY extern "C" __attribute__((visibility("default")))

VELKOR_MAGICK_ENTRY int velkor_magick_convert(const char* src, const char* dst, int max_height) {
  return velkor::photos::_library_convert(src, dst, max_height) ? 1 : 0;
}

// 1 with the count in `pixels`, or 0 when the header tells nothing.
VELKOR_MAGICK_ENTRY int velkor_magick_declared_pixels(const char* src, uint64_t* pixels) {
  std::optional<uint64_t> declared = velkor::photos::_declared_pixels(src);
  if (declared) *pixels = *declared;
  return declared ? 1 : 0;
}
