// The size of a picture, what a JPEG's header says of it, and the size it
// becomes as a photo.  The program and the GraphicsMagick converter, a module
// that links nothing of the program, both use them: so they live in this
// header alone and each side compiles its own copy.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

// What the frame header of a JPEG says, read without decoding the picture
// (GraphicsMagick starts libjpeg's decompression even to report a JPEG's
// size, and for a progressive JPEG that sets up every coefficient of the
// picture).
struct JpegShape {
  uint32_t width = 0, height = 0;
  bool progressive = false;
  // What libjpeg holds for the coefficients of the whole picture when it
  // must keep them all, as for a progressive JPEG, at whatever scale it decodes.
  uint64_t coefficient_bytes = 0;
};

// The frame header of the JPEG file `file`, read from its start; nothing when
// the file is no JPEG or has no frame header before its picture data.
inline std::optional<JpegShape> _jpeg_shape(std::FILE* file) {
  auto next_byte = [file] { return std::fgetc(file); };
  auto read_u16 = [&next_byte] {
    int hi = next_byte(), lo = next_byte();
    return hi < 0 || lo < 0 ? -1 : hi << 8 | lo;
  };
  auto ceil_div = [](uint64_t a, uint64_t b) { return (a + b - 1) / b; };
  // The next marker's code, found as libjpeg finds it, so that the size read
  // here is the one the decoder reads: a marker is 0xFF, any number of fill
  // bytes 0xFF, then its code; bytes before it that are no 0xFF (padding
  // that some writers leave after a segment) are passed over, as libjpeg
  // passes them with a warning, and so is 0xFF 0x00, which is no marker.
  auto next_marker = [&next_byte] {
    for (;;) {
      int c = next_byte();
      while (c >= 0 && c != 0xFF) c = next_byte();
      while (c == 0xFF) c = next_byte();
      if (c != 0) return c;  // a code, or -1 at the end of the file
    }
  };
  std::rewind(file);
  if (next_byte() != 0xFF || next_byte() != 0xD8) return std::nullopt;
  for (;;) {
    const int code = next_marker();
    if (code < 0 || code == 0xD9 || code == 0xDA) return std::nullopt;  // the end, or pixels before any frame
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;       // markers without a segment
    int length = read_u16();
    if (length < 2) return std::nullopt;
    const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (!frame) {
      if (std::fseek(file, length - 2, SEEK_CUR) != 0) return std::nullopt;
      continue;
    }
    // Start of frame: precision, height, width, and each component's
    // sampling factors.
    next_byte();
    int height = read_u16(), width = read_u16(), components = next_byte();
    if (height <= 0 || width <= 0 || components <= 0) return std::nullopt;
    int h[4] = {}, v[4] = {};
    int h_max = 1, v_max = 1;
    const int counted = std::min(components, 4);
    for (int i = 0; i < components; ++i) {
      next_byte();
      int factors = next_byte();
      if (next_byte() < 0 || factors <= 0) return std::nullopt;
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

}  // namespace velkor::photos
