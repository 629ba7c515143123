// The second way to a photo: GraphicsMagick.
//
// GraphicsMagick never sees a file name.  It would read meaning into one
// ("png:x", "x[0]") and, given the content alone, it recognises far more than
// pictures: drawing scripts and documents that pull in other files or run
// helper programs.  So the file is read here, only content that starts like
// one of the accepted picture formats is handed over as a blob, and the PNG
// comes back as a blob that is written here.
#include <Magick++.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "velkor/core/photos.hpp"
#include "velkor/core/text.hpp"

namespace velkor::photos {

namespace fs = std::filesystem;

namespace {

// GraphicsMagick is started on the first conversion, not at program start,
// and without the signal handlers it would otherwise install for the whole
// process.
bool magick_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    MagickLib::ExceptionInfo exception;
    MagickLib::GetExceptionInfo(&exception);
    ready = MagickLib::InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &exception) == MagickPass;
    MagickLib::DestroyExceptionInfo(&exception);
  });
  return ready;
}

// True when `data` begins like a JPEG, PNG, GIF, BMP, TIFF or WebP file.
bool is_accepted_picture(std::string_view data) {
  using namespace std::string_view_literals;
  using text::starts_with;
  return starts_with(data, "\xFF\xD8\xFF"sv) || starts_with(data, "\x89PNG\r\n\x1A\n"sv) ||
         starts_with(data, "GIF87a"sv) || starts_with(data, "GIF89a"sv) || starts_with(data, "BM"sv) ||
         starts_with(data, "II*\0"sv) || starts_with(data, "MM\0*"sv) || starts_with(data, "II+\0"sv) ||
         starts_with(data, "MM\0+"sv) ||
         (data.size() >= 12 && starts_with(data, "RIFF"sv) && data.substr(8, 4) == "WEBP"sv);
}

// Runs a read.  GraphicsMagick reports a picture it could read only in part
// as a warning after the fact: a JPEG that ends early (a copy cut short) is
// damaged and refused, while other warnings, such as an odd colour profile,
// do not stop a usable picture.
template <class F>
bool read_tolerating_warnings(F&& read) {
  try {
    read();
  } catch (const Magick::WarningCorruptImage& w) {
    if (text::lower(w.what()).find("premature end") != std::string::npos) return false;
  } catch (const Magick::Warning&) {
  }
  return true;
}

bool read_file(const fs::path& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const fs::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return static_cast<bool>(out);
}

// The first frame of `data`, its header read without decoding the pixels.
// False when that fails.
bool ping_first_frame(const Magick::Blob& blob, Magick::Image& image) {
  image.subImage(0);  // the first frame of an animation or the first page of a TIFF
  image.subRange(1);
  return read_tolerating_warnings([&] { image.ping(blob); });
}

uint64_t area(uint64_t w, uint64_t h) { return h != 0 && w > UINT64_MAX / h ? UINT64_MAX : w * h; }

// The size a PNG or GIF header gives, read from its fixed place: these two
// are stored as they are when no converter takes them, so their size counts
// even where the decoder refuses the header (libpng takes no side beyond a
// million pixels).
std::optional<uint64_t> png_gif_header_pixels(std::string_view data) {
  auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(data[i])); };
  if (data.size() >= 24 && data.starts_with("\x89PNG\r\n\x1A\n") && data.substr(12, 4) == "IHDR")
    return area(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19),
                byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23));
  if (data.size() >= 10 && (data.starts_with("GIF87a") || data.starts_with("GIF89a")))
    return area(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8);
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> _declared_pixels(const fs::path& src) {
  std::string data;
  try {
    if (!read_file(src, data) || !is_accepted_picture(data)) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  std::optional<uint64_t> pixels = png_gif_header_pixels(data);
  if (!magick_ready()) return pixels;
  try {
    Magick::Image image;
    if (ping_first_frame(Magick::Blob(data.data(), data.size()), image)) {
      // A GIF frame is drawn on a canvas that its header sizes on its own,
      // and a reader of the stored copy allocates the whole canvas.
      Magick::Geometry page = image.page();
      pixels = std::max({pixels.value_or(0), area(image.columns(), image.rows()), area(page.width(), page.height())});
    }
  } catch (...) {
    // The decoder refuses the header: what the file says is all there is.
  }
  return pixels;
}

bool _library_convert(const fs::path& src, const fs::path& dst, int max_height) {
  if (!magick_ready()) return false;
  try {
    std::string data;
    if (!read_file(src, data) || !is_accepted_picture(data)) return false;

    Magick::Blob blob(data.data(), data.size());
    std::string().swap(data);
    Magick::Image image;
    // The size is known from the header alone.  A JPEG, which is what
    // cameras write, is then decoded at the smallest scale that is still at
    // least as large as the result: many times faster for a phone picture.
    // The result's size is that of the full picture, whatever was decoded.
    if (!ping_first_frame(blob, image)) return false;
    std::optional<std::pair<int32_t, int32_t>> size = _target_size(image.columns(), image.rows(), max_height);
    if (!size) return false;
    if (image.magick() == "JPEG") image.size(Magick::Geometry(size->first, size->second));
    if (!read_tolerating_warnings([&] { image.read(blob); })) return false;
    if (image.columns() == 0 || image.rows() == 0) return false;
    // RGB without alpha: the colours stored under transparent pixels show,
    // nothing is laid beneath them.
    image.matte(false);
    image.type(Magick::TrueColorType);
    Magick::Geometry geometry(static_cast<unsigned>(size->first), static_cast<unsigned>(size->second));
    geometry.aspect(true);
    image.resize(geometry, Magick::LanczosFilter);
    image.strip();
    image.depth(8);
    image.quality(95);  // zlib level 9, adaptive filtering

    Magick::Blob png;
    image.write(&png, "PNG24");
    if (png.length() == 0 || !write_file(dst, png.data(), png.length())) return false;
    std::error_code ec;
    return fs::is_regular_file(dst, ec) && fs::file_size(dst, ec) > 0 && !ec;
  } catch (...) {
    return false;
  }
}

}  // namespace velkor::photos
