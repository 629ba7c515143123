// WebP through libwebp itself.  GraphicsMagick's reader decodes a WebP at
// full size, into a buffer of its own beside its pixels (1.1 GB for a picture
// at the pixel cap); libwebp scales a lossy picture down while it decodes,
// row by row.
//
// The decoder is handed the picture's own chunk ("VP8 " or "VP8L"), with
// the alpha chunk that stands before a lossy one, read in one piece: the
// time is that of the bytes.  (Fed in small pieces, libwebp's incremental
// decoder copies all it holds with every piece, and a lossless one starts
// again from a checkpoint: the time grew with the square of the file.)
// Transparent parts are laid on white.  libwebp decodes a lossy picture's
// alpha at full size whatever the colour is decoded at, and as 32-bit
// pixels when the encoder compressed it without a palette alone (which only
// decoding it tells): the memory that a picture's header lets it claim
// counts both.
//
// An animation is read as far as the end of its first frame; libwebp's
// demuxer finds the frame in that, and the frame is decoded as a still
// picture is, into its place on the canvas at the canvas's reduced scale.
// The canvas is white where the frame does not cover it: a viewer shows
// it transparent.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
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
constexpr long RIFF_HEADER = 12;       // "RIFF", its size, "WEBP"
constexpr long CHUNK_HEADER = 8;       // the chunk's name, its size
constexpr long FRAME_HEADER = 16;      // of an animation frame: offsets, size, duration, flags

uint32_t le24(const unsigned char* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }
uint32_t le32(const unsigned char* p) { return le24(p) | uint32_t{p[3]} << 24; }

// Chunks are padded to an even length.
uint64_t padded(uint64_t size) { return size + (size & 1); }

// The name and size of the chunk that starts at the file's position.
bool read_chunk_header(std::FILE* file, std::string_view& name, uint64_t& size, unsigned char (&header)[CHUNK_HEADER]) {
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return false;
  name = std::string_view(reinterpret_cast<const char*>(header), 4);
  size = le32(header + 4);
  return true;
}

// What libwebp holds, beyond the bytes it reads, to decode a lossy picture
// of `pixels` pixels whose alpha chunk starts with `header`: the alpha
// plane, and for an alpha compressed losslessly, 32 bits a pixel more.
uint64_t alpha_bytes(unsigned char header, uint64_t pixels) { return pixels * ((header & 3) == 1 ? 5 : 1); }

// Where the picture stands in the file: for a still picture its bitstream
// chunk, the first "VP8 " or "VP8L" chunk after the RIFF header, its header
// included, from the alpha chunk before it when a lossy one has one; for an
// animation the file up to the end of its first frame ("ANMF").  `held` gets
// what libwebp holds beyond that whatever the output size: for a lossless
// bitstream all its pixels at 32 bits, for a lossy one its alpha (see
// alpha_bytes).  False for a file that ends before the picture does: what
// its header claims is no measure of the memory it needs.
bool find_picture(std::FILE* file, WebpShape& shape, uint64_t& held) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long file_bytes = std::ftell(file);
  if (file_bytes < 0 || std::fseek(file, RIFF_HEADER, SEEK_SET) != 0) return false;
  // The alpha chunk met before the bitstream: where it starts, and its first
  // byte, which says how it is compressed.
  std::optional<uint64_t> alpha_offset;
  unsigned char alpha_header = 0;
  // Reads the first byte of the alpha chunk whose data starts at the file's
  // position, and leaves the position there.
  auto read_alpha_header = [file, &alpha_header](uint64_t size) {
    if (size < 1 || std::fread(&alpha_header, 1, 1, file) != 1) return false;
    return std::fseek(file, -1, SEEK_CUR) == 0;
  };
  for (;;) {
    unsigned char header[CHUNK_HEADER];
    std::string_view name;
    uint64_t size = 0;
    if (!read_chunk_header(file, name, size, header)) return false;
    const uint64_t offset = static_cast<uint64_t>(std::ftell(file)) - CHUNK_HEADER;
    const uint64_t end = offset + CHUNK_HEADER + size;
    // An animation's pictures are its frames; a still picture has none.
    if ((name == "VP8 " || name == "VP8L" || name == "ANMF") &&
        (end > static_cast<uint64_t>(file_bytes) || shape.animation != (name == "ANMF")))
      return false;
    if (name == "VP8 " || name == "VP8L") {
      const uint64_t pixels = uint64_t{shape.width} * shape.height;
      shape.chunk_offset = name == "VP8 " && alpha_offset ? *alpha_offset : offset;
      shape.chunk_bytes = end - shape.chunk_offset;
      shape.bitstream_at = offset - shape.chunk_offset;
      held = name == "VP8L" ? 4 * pixels : alpha_offset ? alpha_bytes(alpha_header, pixels) : 0;
      return true;
    }
    if (name == "ALPH" && !shape.animation && !alpha_offset) {
      if (!read_alpha_header(size)) return false;
      alpha_offset = offset;
    }
    if (name == "ANMF") {
      // The frame's header, then its chunks: an alpha chunk, the bitstream,
      // and any others.
      unsigned char frame[FRAME_HEADER];
      if (size < FRAME_HEADER || std::fread(frame, 1, sizeof frame, file) != sizeof frame) return false;
      const uint64_t frame_pixels = (uint64_t{le24(frame + 6)} + 1) * (uint64_t{le24(frame + 9)} + 1);
      bool frame_alpha = false;
      while (static_cast<uint64_t>(std::ftell(file)) + CHUNK_HEADER <= end) {
        if (!read_chunk_header(file, name, size, header)) return false;
        if (name == "VP8 " || name == "VP8L") {
          shape.chunk_offset = 0;
          shape.chunk_bytes = end;
          held = name == "VP8L" ? 4 * frame_pixels : frame_alpha ? alpha_bytes(alpha_header, frame_pixels) : 0;
          return true;
        }
        if (name == "ALPH" && !frame_alpha) {
          if (!read_alpha_header(size)) return false;
          frame_alpha = true;
        }
        if (std::fseek(file, static_cast<long>(padded(size)), SEEK_CUR) != 0) return false;
      }
      return false;
    }
    if (std::fseek(file, static_cast<long>(padded(size)), SEEK_CUR) != 0) return false;
  }
}

// Decodes `data`, a bitstream chunk ("VP8 " or "VP8L") that starts at
// `bitstream_at`, after the alpha chunk of a lossy one, of a picture of
// width × height into the w × h rectangle of `rgb` whose top left corner is
// (x, y), scaling down while it decodes, its transparent parts laid on white.
bool decode_into(const uint8_t* data, size_t size, size_t bitstream_at, uint32_t width, uint32_t height, Rgb& rgb,
                 int x, int y, int w, int h) {
  // The bitstream must be the picture the header describes, as libwebp
  // holds a whole file to.
  int chunk_width = 0, chunk_height = 0;
  if (bitstream_at >= size || !WebPGetInfo(data + bitstream_at, size - bitstream_at, &chunk_width, &chunk_height) ||
      static_cast<uint32_t>(chunk_width) != width || static_cast<uint32_t>(chunk_height) != height)
    return false;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  if (static_cast<uint32_t>(w) < width || static_cast<uint32_t>(h) < height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = w;
    config.options.scaled_height = h;
  }
  // Premultiplied by alpha, each colour is what the pixel adds to black: on
  // white it gains what the pixel lets through.
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * 4 * static_cast<size_t>(h));
  config.output.colorspace = MODE_rgbA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rgba.data();
  config.output.u.RGBA.stride = w * 4;
  config.output.u.RGBA.size = rgba.size();
  VP8StatusCode status = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK || config.output.width != w || config.output.height != h) return false;
  for (int row = 0; row < h; ++row) {
    const uint8_t* from = rgba.data() + static_cast<size_t>(row) * static_cast<size_t>(w) * 4;
    uint8_t* to = rgb.pixels.data() +
                  (static_cast<size_t>(y + row) * static_cast<size_t>(rgb.width) + static_cast<size_t>(x)) * 3;
    for (int col = 0; col < w; ++col, from += 4, to += 3) {
      const int through = 255 - from[3];
      for (int c = 0; c < 3; ++c) to[c] = static_cast<uint8_t>(std::min(255, from[c] + through));
    }
  }
  return true;
}

// Where `at` of `full` falls at `scaled`, to the nearest whole pixel.
int scale(int at, uint32_t full, int scaled) {
  return static_cast<int>((uint64_t(at) * static_cast<uint64_t>(scaled) + full / 2) / full);
}

// Decodes the first frame of the animation whose start, up to the end of that
// frame, is `head`, into its place on `rgb`, the canvas at its reduced scale.
bool decode_first_frame(const std::vector<uint8_t>& head, const WebpShape& shape, Rgb& rgb) {
  WebPData data{head.data(), head.size()};
  std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemuxPartial(&data, nullptr),
                                                                    &WebPDemuxDelete);
  if (!demux || WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH) != shape.width ||
      WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT) != shape.height)
    return false;
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return false;
  std::unique_ptr<WebPIterator, decltype(&WebPDemuxReleaseIterator)> release(&frame, &WebPDemuxReleaseIterator);
  if (!frame.complete || frame.width <= 0 || frame.height <= 0) return false;
  // The frame's bitstream, after its alpha chunk when it has one.
  const uint8_t* bits = frame.fragment.bytes;
  const size_t size = frame.fragment.size;
  uint64_t bitstream_at = 0;
  if (size >= CHUNK_HEADER && std::memcmp(bits, "ALPH", 4) == 0) {
    bitstream_at = CHUNK_HEADER + padded(le32(bits + 4));
    if (bitstream_at >= size) return false;
  }
  const int x0 = scale(frame.x_offset, shape.width, rgb.width);
  const int y0 = scale(frame.y_offset, shape.height, rgb.height);
  const int x1 = scale(frame.x_offset + frame.width, shape.width, rgb.width);
  const int y1 = scale(frame.y_offset + frame.height, shape.height, rgb.height);
  // A frame too thin to show at this scale leaves the canvas as it is.
  if (x1 <= x0 || y1 <= y0) return true;
  return decode_into(bits, size, static_cast<size_t>(bitstream_at), static_cast<uint32_t>(frame.width),
                     static_cast<uint32_t>(frame.height), rgb, x0, y0, x1 - x0, y1 - y0);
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
  shape.animation = features.has_animation != 0;
  uint64_t held = 0;
  if (!find_picture(file, shape, held)) return shape;
  // What is read is held whole while it is decoded, and beside it what
  // libwebp decodes at full size whatever the size it is scaled to.
  shape.decoder_bytes = shape.chunk_bytes + held;
  return shape;
}

std::optional<Rgb> read_webp(std::FILE* file, const WebpShape& shape, int width, int height) {
  if (shape.chunk_bytes == 0 || width <= 0 || height <= 0) return std::nullopt;
  std::vector<uint8_t> chunk(shape.chunk_bytes);
  if (std::fseek(file, static_cast<long>(shape.chunk_offset), SEEK_SET) != 0 ||
      std::fread(chunk.data(), 1, chunk.size(), file) != chunk.size())
    return std::nullopt;
  Rgb rgb;
  rgb.width = width;
  rgb.height = height;
  rgb.pixels.assign(static_cast<size_t>(width) * 3 * static_cast<size_t>(height), 255);
  const bool decoded = shape.animation ? decode_first_frame(chunk, shape, rgb)
                                       : decode_into(chunk.data(), chunk.size(), shape.bitstream_at, shape.width,
                                                     shape.height, rgb, 0, 0, width, height);
  if (!decoded) return std::nullopt;
  return rgb;
}

}  // namespace velkor::magick
