// WebP through libwebp itself.  GraphicsMagick's reader decodes a WebP at
// full size, into a buffer of its own beside its pixels (1.1 GB for a picture
// at the pixel cap); libwebp scales a lossy picture down while it decodes,
// row by row.
//
// The decoder is handed the picture's own chunk ("VP8 " or "VP8L"), read in
// one piece: the time is that of the bytes.  (Fed in small pieces, libwebp's
// incremental decoder copies all it holds with every piece, and a lossless
// one starts again from a checkpoint: the time grew with the square of the
// file.)  The alpha chunk of a lossy picture is left out: the photo drops
// alpha without blending anyway, and libwebp would decode it at full size,
// as a 32-bit picture when the encoder chose so, whatever the colour is
// decoded at.
#include <webp/decode.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "velkor/magick/photos_magick.hpp"

namespace velkor::magick {

namespace {

constexpr size_t PIECE = size_t{1} << 16;
// The header, with the chunks that may stand before the bitstream (a colour
// profile, metadata), is looked for in this much of the file at most.
constexpr size_t HEADER_LIMIT = size_t{4} << 20;
constexpr long RIFF_HEADER = 12;  // "RIFF", its size, "WEBP"
constexpr long CHUNK_HEADER = 8;  // the chunk's name, its size

uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Where the bitstream chunk of a still picture stands in the file, its header
// included: the first "VP8 " or "VP8L" chunk after the RIFF header.  Nothing
// for an animation (its frames come first) or a file that ends before the
// chunk does: what its header claims is no measure of the memory it needs.
bool find_picture_chunk(std::FILE* file, WebpShape& shape) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long file_bytes = std::ftell(file);
  if (file_bytes < 0 || std::fseek(file, RIFF_HEADER, SEEK_SET) != 0) return false;
  for (;;) {
    unsigned char header[CHUNK_HEADER];
    if (std::fread(header, 1, sizeof header, file) != sizeof header) return false;
    const std::string_view name(reinterpret_cast<const char*>(header), 4);
    const uint64_t size = le32(header + 4);
    if (name == "ANMF") return false;
    if (name == "VP8 " || name == "VP8L") {
      const uint64_t offset = static_cast<uint64_t>(std::ftell(file)) - CHUNK_HEADER;
      if (offset + CHUNK_HEADER + size > static_cast<uint64_t>(file_bytes)) return false;
      shape.chunk_offset = offset;
      shape.chunk_bytes = CHUNK_HEADER + size;
      return true;
    }
    // Chunks are padded to an even length.
    if (std::fseek(file, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) return false;
  }
}

}  // namespace

std::optional<WebpShape> webp_shape(std::FILE* file) {
  std::rewind(file);
  std::vector<uint8_t> head;
  WebPBitstreamFeatures features;
  for (;;) {
    size_t have = head.size();
    head.resize(have + PIECE);
    size_t n = std::fread(head.data() + have, 1, PIECE, file);
    head.resize(have + n);
    VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &features);
    if (status == VP8_STATUS_OK) break;
    if (status != VP8_STATUS_NOT_ENOUGH_DATA || n == 0 || head.size() >= HEADER_LIMIT) return std::nullopt;
  }
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  WebpShape shape;
  shape.width = static_cast<uint32_t>(features.width);
  shape.height = static_cast<uint32_t>(features.height);
  if (features.has_animation || !find_picture_chunk(file, shape)) return shape;
  // The chunk is held whole while it is decoded; a lossless picture is
  // decoded whole too, as 32-bit pixels, whatever the size it is scaled to.
  shape.decoder_bytes = shape.chunk_bytes;
  if (features.format == 2) shape.decoder_bytes += 4 * uint64_t{shape.width} * shape.height;
  return shape;
}

std::optional<Rgb> read_webp(std::FILE* file, const WebpShape& shape, int width, int height) {
  if (shape.chunk_bytes == 0 || width <= 0 || height <= 0) return std::nullopt;
  std::vector<uint8_t> chunk(shape.chunk_bytes);
  if (std::fseek(file, static_cast<long>(shape.chunk_offset), SEEK_SET) != 0 ||
      std::fread(chunk.data(), 1, chunk.size(), file) != chunk.size())
    return std::nullopt;
  // The bitstream must be the picture the header describes, as libwebp
  // holds a whole file to.
  int chunk_width = 0, chunk_height = 0;
  if (!WebPGetInfo(chunk.data(), chunk.size(), &chunk_width, &chunk_height) ||
      static_cast<uint32_t>(chunk_width) != shape.width || static_cast<uint32_t>(chunk_height) != shape.height)
    return std::nullopt;

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::nullopt;
  if (static_cast<uint32_t>(width) < shape.width || static_cast<uint32_t>(height) < shape.height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
  }
  // Decoded straight into the rows of the result.
  Rgb rgb;
  rgb.width = width;
  rgb.height = height;
  rgb.pixels.resize(static_cast<size_t>(width) * 3 * static_cast<size_t>(height));
  config.output.colorspace = MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rgb.pixels.data();
  config.output.u.RGBA.stride = width * 3;
  config.output.u.RGBA.size = rgb.pixels.size();
  VP8StatusCode status = WebPDecode(chunk.data(), chunk.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK || config.output.width != width || config.output.height != height)
    return std::nullopt;
  return rgb;
}

}  // namespace velkor::magick
