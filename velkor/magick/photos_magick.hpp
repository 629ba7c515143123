// The converter inside the module libvelkor_magick.so (the program reaches
// it through the entry points of photos_magick_entry.hpp): GraphicsMagick for
// JPEG, PNG, GIF, BMP and TIFF, libwebp for WebP.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "velkor/core/photos_size.hpp"

namespace velkor::magick {

// The most memory a conversion may take for pixels and decoder buffers.  It
// keeps the program under half a gigabyte with any picture the pixel cap
// lets through: GraphicsMagick moves pixels beyond it to its disk cache, and
// a decoder that would need more for itself fails (see photos_magick.cpp).
inline constexpr int64_t MEMORY_LIMIT = int64_t{320} << 20;

enum class Outcome {
  CONVERTED,
  UNREADABLE,   // not an accepted picture, or a damaged one
  TOO_LARGE,    // it would take more than MEMORY_LIMIT
  NOT_WRITTEN,  // the PNG could not be written
};

// Writes `src` as an RGB PNG `max_height` pixels high at `dst`.
Outcome convert(const std::filesystem::path& src, const std::filesystem::path& dst, int max_height);

// The size that the header of `src` declares (the first frame or the canvas
// it is drawn on, whichever has more pixels); nothing when `src` is not an
// accepted picture or its header cannot be read.
std::optional<photos::PictureSize> declared_size(const std::filesystem::path& src);

// ---- WebP (photos_magick_webp.cpp) -----------------------------------------------

struct WebpShape {
  uint32_t width = 0, height = 0;  // of the canvas
  // Whether it is an animation, of which the first frame is read.
  bool animation = false;
  // What is read to decode the picture: for a still picture the chunk of its
  // bitstream, its header included, from the alpha chunk before it when it
  // has one; for an animation the file from its start to the end of its
  // first frame.  Both 0 when it cannot be read.
  uint64_t chunk_offset = 0, chunk_bytes = 0;
  // Where a still picture's bitstream chunk starts in what is read.
  uint64_t bitstream_at = 0;
  // Bytes that reading the picture holds whatever the output size: what is
  // read, for a lossless picture (or first frame) all its pixels at 32 bits,
  // and for a lossy one with alpha its alpha plane, and 32 bits a pixel more
  // when the alpha is compressed.
  uint64_t decoder_bytes = 0;
};

// What the header of the WebP file `file` says; nothing when it cannot be read.
std::optional<WebpShape> webp_shape(std::FILE* file);

struct Rgb {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // rows of width × 3 bytes, top first
};

// Decodes the WebP file `file` of `shape` to 8-bit RGB at width × height,
// scaling down while it decodes when that is smaller than the picture;
// transparent parts are laid on white.  An animation gives its first frame
// placed on its canvas, which is white where the frame does not cover it.
// Nothing on any failure.
std::optional<Rgb> read_webp(std::FILE* file, const WebpShape& shape, int width, int height);

}  // namespace velkor::magick
