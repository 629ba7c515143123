// WebP through libwebp itself.  GraphicsMagick's reader decodes a WebP at
// full size, into a buffer of its own beside its pixels (1.1 GB for a picture
// at the pixel cap); libwebp can scale a lossy picture down while it decodes,
// row by row, and takes the file in pieces.
#include <webp/decode.h>

#include <cstring>
#include <memory>

#include "velkor/magick/photos_magick.hpp"

namespace velkor::magick {

namespace {

constexpr size_t PIECE = size_t{1} << 16;
// The header, with the chunks that may stand before the bitstream (a colour
// profile, metadata), is looked for in this much of the file at most.
constexpr size_t HEADER_LIMIT = size_t{4} << 20;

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
  uint64_t pixels = uint64_t{shape.width} * shape.height;
  if (features.format == 2)
    shape.decoder_bytes = 4 * pixels;  // a lossless picture is decoded whole, as 32-bit pixels
  else if (features.has_alpha)
    shape.decoder_bytes = pixels;  // a lossy one keeps its alpha plane whole
  return shape;
}

std::optional<Rgb> read_webp(std::FILE* file, const WebpShape& shape, int width, int height) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::nullopt;
  config.output.colorspace = MODE_RGB;
  if (static_cast<uint32_t>(width) < shape.width || static_cast<uint32_t>(height) < shape.height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
  }
  auto release = [](WebPDecoderConfig* c) { WebPFreeDecBuffer(&c->output); };
  std::unique_ptr<WebPDecoderConfig, decltype(release)> output(&config, release);
  std::unique_ptr<WebPIDecoder, decltype(&WebPIDelete)> decoder(WebPIDecode(nullptr, 0, &config), &WebPIDelete);
  if (!decoder) return std::nullopt;

  std::rewind(file);
  std::vector<uint8_t> piece(PIECE);
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  while (status == VP8_STATUS_SUSPENDED) {
    size_t n = std::fread(piece.data(), 1, piece.size(), file);
    if (n == 0) break;  // a file cut short stays suspended
    status = WebPIAppend(decoder.get(), piece.data(), n);
  }
  decoder.reset();
  const WebPRGBABuffer& buffer = config.output.u.RGBA;
  if (status != VP8_STATUS_OK || !buffer.rgba || config.output.width <= 0 || config.output.height <= 0)
    return std::nullopt;

  Rgb rgb;
  rgb.width = config.output.width;
  rgb.height = config.output.height;
  const size_t row = static_cast<size_t>(rgb.width) * 3;
  rgb.pixels.resize(row * static_cast<size_t>(rgb.height));
  for (int y = 0; y < rgb.height; ++y)
    std::memcpy(rgb.pixels.data() + row * static_cast<size_t>(y),
                buffer.rgba + static_cast<size_t>(buffer.stride) * static_cast<size_t>(y), row);
  return rgb;
}

}  // namespace velkor::magick
