// The GDI+ converter and this platform's stand-in for loading it.
//
// GDI+ is a Windows library.  The converter is written against its flat API as
// a table of entry points looked up by name in a library loaded at run time,
// so that the same code serves whatever provides them; here nothing does, and
// the converter is constructed with ok() false so that the normalisation
// falls back to GraphicsMagick.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "velkor/core/photos.hpp"
#include "velkor/core/photos_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor::photos {

namespace fs = std::filesystem;

namespace {

std::unique_ptr<GdiPlus> g_gdi;

// A path as the null-terminated UTF-16 text the platform takes.
std::u16string utf16(const fs::path& p) {
  std::u16string out;
  for (char32_t cp : text::to_u32(p.string())) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

template <class Fn>
void bind(const SystemLibrary& library, const char* name, Fn& slot) {
  SystemLibrary::Proc proc = library.symbol(name);
  if (!proc) throw std::runtime_error(std::string("gdiplus has no entry point ") + name);
  slot = reinterpret_cast<Fn>(proc);
}

// Throws std::filesystem_error for anything but a missing file.
bool is_nonempty_file(const fs::path& p) {
  if (!fs::exists(p)) return false;
  return fs::is_regular_file(p) && fs::file_size(p) > 0;
}

}  // namespace

std::unique_ptr<SystemLibrary> load_system_library(std::string_view) { return nullptr; }

GdiPlus::GdiPlus(const LibraryLoader& load) {
  try {
    std::unique_ptr<SystemLibrary> library = load ? load("gdiplus") : nullptr;
    if (!library) return;
    SystemLibrary::Proc startup_proc = library->symbol("GdiplusStartup");
    if (!startup_proc) return;
    auto startup = reinterpret_cast<StartupFn>(startup_proc);
    uintptr_t token = 0;
    StartupInput input{1, nullptr, 0, 0};
    if (startup(&token, &input, nullptr) != 0) return;
    lib_ = std::make_unique<Lib>();
    lib_->library = std::move(library);
    token_ = token;
    _configure(*lib_);
    ok_ = true;
  } catch (...) {
    // The converter stays unusable; the normalisation falls back.
  }
}

void GdiPlus::_configure(Lib& lib) {
  const SystemLibrary& l = *lib.library;
  bind(l, "GdipCreateBitmapFromFile", lib.create_bitmap_from_file);
  bind(l, "GdipGetImageWidth", lib.get_image_width);
  bind(l, "GdipGetImageHeight", lib.get_image_height);
  bind(l, "GdipCreateBitmapFromScan0", lib.create_bitmap_from_scan0);
  bind(l, "GdipGetImageGraphicsContext", lib.get_image_graphics_context);
  bind(l, "GdipGraphicsClear", lib.graphics_clear);
  bind(l, "GdipSetInterpolationMode", lib.set_interpolation_mode);
  bind(l, "GdipDrawImageRectI", lib.draw_image_rect_i);
  bind(l, "GdipDeleteGraphics", lib.delete_graphics);
  bind(l, "GdipDisposeImage", lib.dispose_image);
  bind(l, "GdipGetImageEncodersSize", lib.get_image_encoders_size);
  bind(l, "GdipGetImageEncoders", lib.get_image_encoders);
  bind(l, "GdipSaveImageToFile", lib.save_image_to_file);
}

std::optional<Guid> GdiPlus::_png_encoder() {
  if (png_clsid_) return png_clsid_;
  if (!lib_) return std::nullopt;
  uint32_t count = 0, size = 0;
  if (lib_->get_image_encoders_size(&count, &size) != 0 || size == 0) return std::nullopt;
  // The records stand at the start of the buffer; the texts they point to
  // follow them inside it.
  std::unique_ptr<std::byte[]> buffer(new std::byte[size]());
  auto* records = reinterpret_cast<ImageCodecInfo*>(buffer.get());
  if (lib_->get_image_encoders(count, size, records) != 0) return std::nullopt;
  // Never read a record past the end of the buffer, whatever the count says.
  size_t n = std::min<size_t>(count, size / sizeof(ImageCodecInfo));
  for (size_t i = 0; i < n; ++i) {
    const char16_t* mime = records[i].MimeType;
    if (mime && std::u16string_view(mime) == u"image/png") {
      png_clsid_ = records[i].Clsid;
      return png_clsid_;
    }
  }
  return std::nullopt;
}

bool GdiPlus::convert(const fs::path& src, const fs::path& dst, int max_height) {
  if (!ok_ || !lib_) return false;
  const Lib& g = *lib_;

  Handle image = nullptr;
  {
    Handle out = nullptr;
    std::u16string name = utf16(src);
    if (g.create_bitmap_from_file(name.c_str(), &out) != 0 || !out) return false;
    image = out;
  }
  Handle bitmap = nullptr;
  // Released on every way out: the target bitmap, then the source image.
  struct Releases {
    const Lib& g;
    Handle& image;
    Handle& bitmap;
    ~Releases() {
      if (bitmap) g.dispose_image(bitmap);
      g.dispose_image(image);
    }
  } releases{g, image, bitmap};

  uint32_t width = 0, height = 0;
  if (g.get_image_width(image, &width) != 0) return false;
  if (g.get_image_height(image, &height) != 0) return false;
  std::optional<std::pair<int32_t, int32_t>> size = _target_size(width, height, max_height);
  if (!size) return false;
  auto [target_w, target_h] = *size;

  {
    Handle out = nullptr;
    if (g.create_bitmap_from_scan0(target_w, target_h, 0, PIXEL_FORMAT_32BPP_ARGB, nullptr, &out) != 0 || !out)
      return false;
    bitmap = out;
  }
  Handle graphics = nullptr;
  if (g.get_image_graphics_context(bitmap, &graphics) != 0 || !graphics) return false;
  // Opaque white first, so transparent parts of the source come out white.
  g.graphics_clear(graphics, OPAQUE_WHITE);
  g.set_interpolation_mode(graphics, INTERPOLATION_HIGH_QUALITY_BICUBIC);
  g.draw_image_rect_i(graphics, image, 0, 0, target_w, target_h);
  g.delete_graphics(graphics);

  std::optional<Guid> encoder = _png_encoder();
  if (!encoder) return false;
  std::u16string name = utf16(dst);
  if (g.save_image_to_file(bitmap, name.c_str(), &*encoder, nullptr) != 0) return false;
  return is_nonempty_file(dst);
}

GdiPlus& _gdi() {
  if (!g_gdi) g_gdi = std::make_unique<GdiPlus>();
  return *g_gdi;
}

std::unique_ptr<GdiPlus> _replace_gdi(std::unique_ptr<GdiPlus> converter) {
  std::swap(g_gdi, converter);
  return converter;
}

}  // namespace velkor::photos
