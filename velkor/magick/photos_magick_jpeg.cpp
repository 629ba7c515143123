// The header of a JPEG, read here: GraphicsMagick starts libjpeg's
// decompression even to report a JPEG's size, and for a progressive JPEG that
// sets up every coefficient of the picture.
#include <algorithm>
#include <cstdint>

#include "velkor/magick/photos_magick.hpp"

namespace velkor::magick {

namespace {

int next_byte(std::FILE* file) { return std::fgetc(file); }

int read_u16(std::FILE* file) {
  int hi = next_byte(file), lo = next_byte(file);
  return hi < 0 || lo < 0 ? -1 : hi << 8 | lo;
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

std::optional<JpegShape> jpeg_shape(std::FILE* file) {
  std::rewind(file);
  if (next_byte(file) != 0xFF || next_byte(file) != 0xD8) return std::nullopt;
  for (;;) {
    // A marker: 0xFF, any number of fill bytes 0xFF, then its code.
    if (next_byte(file) != 0xFF) return std::nullopt;
    int code = next_byte(file);
    while (code == 0xFF) code = next_byte(file);
    if (code < 0 || code == 0xD9 || code == 0xDA) return std::nullopt;  // the end, or pixels before any frame
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;       // markers without a segment
    int length = read_u16(file);
    if (length < 2) return std::nullopt;
    const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (!frame) {
      if (std::fseek(file, length - 2, SEEK_CUR) != 0) return std::nullopt;
      continue;
    }
    // Start of frame: precision, height, width, and each component's
    // sampling factors.
    next_byte(file);
    int height = read_u16(file), width = read_u16(file), components = next_byte(file);
    if (height <= 0 || width <= 0 || components <= 0) return std::nullopt;
    int h[4] = {}, v[4] = {};
    int h_max = 1, v_max = 1;
    const int counted = std::min(components, 4);
    for (int i = 0; i < components; ++i) {
      next_byte(file);
      int factors = next_byte(file);
      if (next_byte(file) < 0 || factors <= 0) return std::nullopt;
      if (i >= counted) continue;
      h[i] = std::max(1, factors >> 4);
      v[i] = std::max(1, factors & 15);
      h_max = std::max(h_max, h[i]);
      v_max = std::max(v_max, v[i]);
    }
    JpegShape shape;
    shape.width = static_cast<uint32_t>(width);
    shape.height = static_cast<uint32_t>(height);
    shape.progressive = (code & 3) == 2;  // 0xC2, 0xC6, 0xCA, 0xCE
    // Two bytes for every coefficient, 64 of them for each 8 × 8 block of a
    // component at its own resolution.
    for (int i = 0; i < counted; ++i) {
      uint64_t cw = ceil_div(uint64_t{shape.width} * static_cast<uint64_t>(h[i]), static_cast<uint64_t>(h_max));
      uint64_t ch = ceil_div(uint64_t{shape.height} * static_cast<uint64_t>(v[i]), static_cast<uint64_t>(v_max));
      shape.coefficient_bytes += ceil_div(cw, 8) * ceil_div(ch, 8) * 128;
    }
    return shape;
  }
}

}  // namespace velkor::magick
