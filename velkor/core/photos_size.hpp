// The size a picture becomes as a photo.  Both converters use it, the GDI+
// one in the program and the GraphicsMagick one in its own module, which links
// nothing of the program: so the rule lives in this header alone and each side
// compiles its own copy.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace velkor::photos {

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
