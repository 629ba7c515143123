// The second way to a photo: GraphicsMagick.
//
// GraphicsMagick never sees a file name.  It would read meaning into one
// ("png:x", "x[0]") and, left to guess from the content, it recognises far
// more than pictures: drawing scripts and documents that pull in other files
// or run helper programs.  So the file is opened here, and only content that
// starts like one of the accepted picture formats is handed over, as an open
// stream with its format named; the PNG comes back as a blob that is written
// here.
//
// A photo is a few hundred pixels high, but a picture at the program's pixel
// cap (100 million pixels) is 800 MB as GraphicsMagick holds pixels, and its
// decoders add buffers of their own.  So that any picture the cap lets through
// stays within MEMORY_LIMIT:
//  - a JPEG is decoded at the smallest DCT scale still as large as the
//    result, a WebP (through libwebp, photos_magick_webp.cpp) at twice the
//    result's height; a WebP whose file and what libwebp decodes at full size
//    whatever the scale (a lossless picture's pixels at 32 bits, a lossy
//    one's alpha) would not fit into the cap is refused from its header;
//  - GraphicsMagick's allocations are capped: pixels beyond the cap go to its
//    disk cache, read and written rather than mapped (mapped pages would count
//    as the process's memory again), in a folder of its own that is removed
//    after every conversion; a decoder that would need more than the cap for
//    itself fails;
//  - a progressive JPEG keeps every coefficient of the picture whatever the
//    scale it is decoded at, and libjpeg has no disk to put them on: one
//    whose coefficients do not fit the cap is refused from its header (4:4:4
//    beyond about 55 million pixels, 4:2:0 beyond the pixel cap);
//  - two worker threads, since each holds a band of rows while resizing; with
//    the pixels on disk more threads hardly go faster.
// A picture refused for any of these reasons is reported as too large, apart
// from one that cannot be read, so that the import can say what to do.
#include <Magick++.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "velkor/core/photos_size.hpp"
#include "velkor/magick/photos_magick.hpp"

namespace velkor::magick {

namespace fs = std::filesystem;
namespace gm = MagickLib;

namespace {

constexpr int64_t THREADS = 2;
constexpr std::string_view SCRATCH_PREFIX = "velkor-magick-";

fs::path temp_root() {
  std::error_code ec;
  fs::path root = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : root;
}

// Removes the cache folders that runs which ended mid-conversion left behind:
// "velkor-magick-<pid>-XXXXXX" of ours whose process is gone.
void remove_stale_scratch() {
  std::error_code ec;
  for (fs::directory_iterator it(temp_root(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(SCRATCH_PREFIX)) continue;
    char* rest = nullptr;
    long pid = std::strtol(name.c_str() + SCRATCH_PREFIX.size(), &rest, 10);
    struct stat st;
    if (pid <= 0 || *rest != '-' || pid == ::getpid() || ::lstat(it->path().c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code rm_ec;
    fs::remove_all(it->path(), rm_ec);
  }
}

// A folder of its own for GraphicsMagick's disk cache during one conversion,
// removed with whatever is left in it when the conversion ends.
class Scratch {
 public:
  Scratch() {
    std::string pattern =
        (temp_root() / (std::string(SCRATCH_PREFIX) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
    // Without a folder of its own a picture that needs the disk cache fails.
    ::setenv("MAGICK_TMPDIR", path_.empty() ? "/nonexistent" : path_.c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  fs::path path_;
};

// GraphicsMagick is started on the first conversion, not at program start,
// and without the signal handlers it would otherwise install for the whole
// process.
bool magick_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    gm::ExceptionInfo exception;
    gm::GetExceptionInfo(&exception);
    ready = gm::InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &exception) == MagickPass;
    gm::DestroyExceptionInfo(&exception);
    if (!ready) return;
    gm::SetMagickResourceLimit(gm::MemoryResource, MEMORY_LIMIT);
    gm::SetMagickResourceLimit(gm::MapResource, 0);
    gm::SetMagickResourceLimit(gm::ThreadsResource, THREADS);
    remove_stale_scratch();
  });
  return ready;
}

enum class Format { JPEG, PNG, GIF, BMP, TIFF, WEBP };

const char* magick_name(Format f) {
  switch (f) {
    case Format::JPEG: return "JPEG";
    case Format::PNG: return "PNG";
    case Format::GIF: return "GIF";
    case Format::BMP: return "BMP";
    case Format::TIFF: return "TIFF";
    case Format::WEBP: return "WEBP";
  }
  return "";
}

// The accepted format that `head`, the start of a file, begins like.
std::optional<Format> format_of(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.starts_with("\xFF\xD8\xFF"sv)) return Format::JPEG;
  if (head.starts_with("\x89PNG\r\n\x1A\n"sv)) return Format::PNG;
  if (head.starts_with("GIF87a"sv) || head.starts_with("GIF89a"sv)) return Format::GIF;
  if (head.starts_with("BM"sv)) return Format::BMP;
  if (head.starts_with("II*\0"sv) || head.starts_with("MM\0*"sv) || head.starts_with("II+\0"sv) ||
      head.starts_with("MM\0+"sv))
    return Format::TIFF;
  if (head.size() >= 12 && head.starts_with("RIFF"sv) && head.substr(8, 4) == "WEBP"sv) return Format::WEBP;
  return std::nullopt;
}

// An accepted picture, open for reading.
class Picture {
 public:
  explicit Picture(const fs::path& path) : file_(std::fopen(path.c_str(), "rbe")) {
    if (!file_) return;
    char head[12];
    size_t n = std::fread(head, 1, sizeof head, file_);
    format_ = format_of(std::string_view(head, n));
  }
  ~Picture() {
    if (file_) std::fclose(file_);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  explicit operator bool() const { return file_ && format_; }
  Format format() const { return *format_; }
  std::FILE* file() const { return file_; }

 private:
  std::FILE* file_;
  std::optional<Format> format_;
};

// Whether `text`, in any letter case, holds `what` (in lower case).
bool mentions(const char* text, std::string_view what) {
  if (!text) return false;
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find(what) != std::string::npos;
}

bool mentions(const gm::ExceptionInfo& exception, std::string_view what) {
  return mentions(exception.reason, what) || mentions(exception.description, what);
}

// Whether GraphicsMagick failed for want of memory under the cap.  Most of
// its parts say so by the kind of the error; the PNG decoder only in its
// words.
bool short_of_memory(const gm::ExceptionInfo& exception) {
  return exception.severity == gm::ResourceLimitError || exception.severity == gm::ResourceLimitFatalError ||
         mentions(exception, "exceeds memoryresource");
}

// The first frame of `picture` (an animation's first, a TIFF's first page),
// only its header when `ping`; a JPEG is decoded at the smallest scale still
// at least `size_hint` ("WxH") when one is given.  Null when GraphicsMagick
// fails.  A picture it could read only in part is reported as a warning after
// the fact: a JPEG that ends early (a copy cut short) is damaged and refused,
// while other warnings, such as an odd colour profile, do not stop a usable
// picture.  A decoder that fails for want of memory under the cap (a 32-bit
// BMP or a 16-bit interlaced PNG holds all its pixels at once) sets
// `too_large`.
gm::Image* read_first_frame(const Picture& picture, bool ping, const std::string& size_hint = {},
                            bool* too_large = nullptr) {
  std::rewind(picture.file());
  gm::ImageInfo* info = gm::CloneImageInfo(nullptr);
  info->file = picture.file();
  info->subimage = 0;
  info->subrange = 1;
  std::snprintf(info->filename, MaxTextExtent, "%s:picture", magick_name(picture.format()));
  if (!size_hint.empty()) gm::CloneString(&info->size, size_hint.c_str());
  gm::ExceptionInfo exception;
  gm::GetExceptionInfo(&exception);
  gm::Image* frames = ping ? gm::PingImage(info, &exception) : gm::ReadImage(info, &exception);
  bool refused = exception.severity >= gm::ErrorException ||
                 (exception.severity == gm::CorruptImageWarning && mentions(exception, "premature end"));
  if (refused && too_large) *too_large = short_of_memory(exception);
  gm::DestroyExceptionInfo(&exception);
  info->file = nullptr;  // closed by its owner
  gm::DestroyImageInfo(info);
  if (refused) {
    if (frames) gm::DestroyImageList(frames);
    return nullptr;
  }
  gm::Image* first = frames ? gm::RemoveFirstImageFromList(&frames) : nullptr;
  if (frames) gm::DestroyImageList(frames);
  return first;
}

// Raises GraphicsMagick's memory cap while it lives.
class MemoryCap {
 public:
  explicit MemoryCap(int64_t limit) { gm::SetMagickResourceLimit(gm::MemoryResource, limit); }
  ~MemoryCap() { gm::SetMagickResourceLimit(gm::MemoryResource, MEMORY_LIMIT); }
  MemoryCap(const MemoryCap&) = delete;
  MemoryCap& operator=(const MemoryCap&) = delete;
};

// The first frame of `picture` decoded for a photo of `max_height`, at a
// reduced size where the format allows; its full size goes to `full`.
// Nothing when it cannot be decoded, and then `too_large` says whether that
// is for want of memory.
std::optional<Magick::Image> decode(const Picture& picture, int max_height, photos::PictureSize& full,
                                    bool& too_large) {
  if (picture.format() == Format::WEBP) {
    std::optional<WebpShape> shape = webp_shape(picture.file());
    if (!shape) return std::nullopt;
    too_large = shape->decoder_bytes > static_cast<uint64_t>(MEMORY_LIMIT);
    if (too_large) return std::nullopt;
    full = {shape->width, shape->height};
    // Decoded at twice the photo's height, the Lanczos filter still has the
    // detail to work on.
    std::optional<std::pair<int32_t, int32_t>> size = photos::_target_size(full.width, full.height, 2 * max_height);
    if (!size) return std::nullopt;
    int w = static_cast<int>(std::min<uint64_t>(full.width, static_cast<uint64_t>(size->first)));
    int h = static_cast<int>(std::min<uint64_t>(full.height, static_cast<uint64_t>(size->second)));
    std::optional<Rgb> rgb = read_webp(picture.file(), *shape, w, h);
    if (!rgb) return std::nullopt;
    return Magick::Image(static_cast<unsigned>(rgb->width), static_cast<unsigned>(rgb->height), "RGB",
                         Magick::CharPixel, rgb->pixels.data());
  }
  if (picture.format() == Format::JPEG) {
    std::optional<photos::JpegShape> shape = photos::_jpeg_shape(picture.file());
    if (!shape) return std::nullopt;
    too_large = shape->progressive && shape->coefficient_bytes > static_cast<uint64_t>(MEMORY_LIMIT);
    if (too_large) return std::nullopt;
    full = {shape->width, shape->height};
    // The orientation that its Exif data may give is only known once it is
    // read: the scale leaves room for the photo either way it may stand.
    std::optional<std::pair<int32_t, int32_t>> size = photos::_target_size(full.width, full.height, max_height);
    std::optional<std::pair<int32_t, int32_t>> turned = photos::_target_size(full.height, full.width, max_height);
    if (!size || !turned) return std::nullopt;
    const int32_t hint_width = std::max(size->first, turned->second), hint_height = std::max(size->second, turned->first);
    // GraphicsMagick lends libjpeg a fifth of its own cap.  A JPEG read at a
    // reduced scale holds few pixels of GraphicsMagick's, so for the time of
    // the read libjpeg gets the whole cap (checked above for a progressive
    // JPEG; libjpeg holds any other to it).
    MemoryCap cap(5 * MEMORY_LIMIT);
    gm::Image* frame = read_first_frame(picture, false, std::to_string(hint_width) + "x" + std::to_string(hint_height),
                                        &too_large);
    if (!frame) return std::nullopt;
    return Magick::Image(frame);
  }
  gm::Image* header = read_first_frame(picture, true);
  if (!header) return std::nullopt;
  full = {header->columns, header->rows};
  gm::DestroyImage(header);
  if (!photos::_target_size(full.width, full.height, max_height)) return std::nullopt;
  gm::Image* frame = read_first_frame(picture, false, {}, &too_large);
  if (!frame) return std::nullopt;
  return Magick::Image(frame);
}

// Whether a picture of `orientation` is shown with its rows as columns.
bool turns_sideways(Magick::OrientationType orientation) {
  return orientation == Magick::LeftTopOrientation || orientation == Magick::RightTopOrientation ||
         orientation == Magick::RightBottomOrientation || orientation == Magick::LeftBottomOrientation;
}

bool write_file(const fs::path& path, const void* data, size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wbe");
  if (!out) return false;
  bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

}  // namespace

std::optional<photos::PictureSize> declared_size(const fs::path& src) {
  try {
    Picture picture(src);
    if (!picture) return std::nullopt;
    if (picture.format() == Format::WEBP) {
      std::optional<WebpShape> shape = webp_shape(picture.file());
      if (!shape) return std::nullopt;
      return photos::PictureSize{shape->width, shape->height};
    }
    if (picture.format() == Format::JPEG) {
      std::optional<photos::JpegShape> shape = photos::_jpeg_shape(picture.file());
      if (!shape) return std::nullopt;
      return photos::PictureSize{shape->width, shape->height};
    }
    if (!magick_ready()) return std::nullopt;
    gm::Image* header = read_first_frame(picture, true);
    if (!header) return std::nullopt;
    // A GIF frame is drawn on a canvas that its header sizes on its own, and
    // a reader of the stored copy allocates the whole canvas.
    photos::PictureSize size =
        photos::_larger({header->columns, header->rows}, {header->page.width, header->page.height});
    gm::DestroyImage(header);
    return size;
  } catch (...) {
    return std::nullopt;
  }
}

Outcome convert(const fs::path& src, const fs::path& dst, int max_height) {
  if (!magick_ready()) return Outcome::UNREADABLE;
  try {
    Picture picture(src);
    if (!picture) return Outcome::UNREADABLE;
    Scratch scratch;  // outlives every picture of GraphicsMagick below
    photos::PictureSize full;
    bool too_large = false;
    std::optional<Magick::Image> decoded = decode(picture, max_height, full, too_large);
    if (too_large) return Outcome::TOO_LARGE;
    if (!decoded || decoded->columns() == 0 || decoded->rows() == 0) return Outcome::UNREADABLE;
    Magick::Image& image = *decoded;
    // The photo stands as a picture viewer shows the picture: turned as its
    // orientation (a phone's Exif data, a TIFF's tag) says.  Its size is that
    // of the full picture so turned, whatever was decoded; it is resized
    // first, as it is stored, and turned when it is small.
    const bool transposed = turns_sideways(image.orientation());
    std::optional<std::pair<int32_t, int32_t>> size =
        transposed ? photos::_target_size(full.height, full.width, max_height)
                   : photos::_target_size(full.width, full.height, max_height);
    if (!size) return Outcome::UNREADABLE;
    if (transposed) std::swap(size->first, size->second);
    // Transparent parts come out white, as a viewer shows them on a white
    // page; the colours stored beneath them never show.
    if (image.matte()) {
      image.modifyImage();
      gm::ExceptionInfo exception;
      gm::GetExceptionInfo(&exception);
      gm::PixelPacket white{};
      white.red = white.green = white.blue = MaxRGB;
      white.opacity = OpaqueOpacity;
      const bool laid = gm::MagickCompositeImageUnderColor(image.image(), &white, &exception) == MagickPass;
      const bool for_memory = short_of_memory(exception);
      gm::DestroyExceptionInfo(&exception);
      if (!laid) return for_memory ? Outcome::TOO_LARGE : Outcome::UNREADABLE;
      image.matte(false);
    }
    image.type(Magick::TrueColorType);
    Magick::Geometry geometry(static_cast<unsigned>(size->first), static_cast<unsigned>(size->second));
    geometry.aspect(true);
    image.resize(geometry, Magick::LanczosFilter);
    image.autoOrient();
    image.strip();
    image.depth(8);
    image.quality(95);  // zlib level 9, adaptive filtering

    Magick::Blob png;
    image.write(&png, "PNG24");
    if (png.length() == 0) return Outcome::UNREADABLE;
    if (!write_file(dst, png.data(), png.length())) return Outcome::NOT_WRITTEN;
    std::error_code ec;
    bool written = fs::is_regular_file(dst, ec) && fs::file_size(dst, ec) > 0 && !ec;
    return written ? Outcome::CONVERTED : Outcome::NOT_WRITTEN;
  } catch (const Magick::ErrorResourceLimit&) {
    return Outcome::TOO_LARGE;  // the resize or the PNG wanted more than the cap
  } catch (...) {
    return Outcome::UNREADABLE;
  }
}

}  // namespace velkor::magick
