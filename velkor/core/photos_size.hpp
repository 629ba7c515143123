// The size of a picture and the size it becomes as a photo.  The program and
// the GraphicsMagick converter, a module that links nothing of the program,
// both use them: so they live in this header alone and each side compiles its
// own copy.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace velkor::photos {

// The pixels of a picture of width × height, or UINT64_MAX when there are
// more than that holds.
inline uint64_t _pixel_area(uint64_t width, uint64_t height) {
  return height != 0 && width > UINT64_MAX / height ? UINT64_MAX : width * height;
}

// A picture's width and height in pixels.
struct PictureSize {
  uint64_t width = 0, height = 0;
  uint64_t pixels() const { return _pixel_area(width, height); }
  bool operator==(const PictureSize&) const = default;
};

// Of two sizes, the one with more pixels (the first of two alike).
inline PictureSize _larger(const PictureSize& a, const PictureSize& b) { return b.pixels() > a.pixels() ? b : a; }

// The size a picture of width × height becomes at `max_height`: the height is
// max(1, max_height), the width max(1, width × max_height / height) rounded
// half to even.  Nothing for an empty picture or a width beyond int32.
inline std::optional<std::pair<int32_t, int32_t>> _target_size(uint64_t width, uint64_t height, int max_height) {
  if (width == 0 || height == 0) return std::nullopt;
  double ratio = static_cast<double>(max_height) / static_cast<double>(height);
  // nearbyint in the default rounding mode takes halves to the even neighbour.
  double w = std::max(1.0, std::nearbyint(static_cast<double>(width) * ratio));
  if (!(w <= static_cast<double>(std::numeric_limits<int32_t>::max()))) return std::nullopt;
  return std::pair<int32_t, int32_t>{static_cast<int32_t>(w), std::max(1, max_height)};
}

}  // namespace velkor::photos
