// The photo store: look-ups in a real data folder, the GDI+ converter driven
// through a recording stand-in of the platform library, GraphicsMagick on
// pictures written by GraphicsMagick itself, the fallback order, matching, and
// the bulk import into a real database.  No window is needed.
#include "velkor/core/photos.hpp"

#include <Magick++.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/db_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/files.hpp"
#include "velkor/core/photos_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor::photos {

// A refusal as a failed expectation shows it.
void PrintTo(const Refusal& why, std::ostream* out) {
  *out << "{kind " << why.kind << ", " << why.size.width << " x " << why.size.height << "}";
}

namespace {

namespace fs = std::filesystem;
using velkor::testing::TempDir;
using Strings = std::vector<std::string>;

// The data folder of this test program.
class DataFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("VELKOR_DATA", dir_.path().c_str(), 1);
    // The fixtures use GraphicsMagick too; start it the way the program does.
    EXPECT_FALSE(_library_convert(dir_.path() / "none.png", dir_.path() / "out.png", 1));
  }
  static TempDir dir_;
};
TempDir DataFolder::dir_;
[[maybe_unused]] auto* const data_folder = ::testing::AddGlobalTestEnvironment(new DataFolder);

fs::path data_dir() { return fs::path(config::DATA_DIR()); }
fs::path photos() { return data_dir() / "photos"; }

// ---- files -----------------------------------------------------------------------

void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << p;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A picture of `w` × `h` written by GraphicsMagick in `format`, filled with
// `color`; `frames` more frames of the given sizes make an animation.
void write_image(const fs::path& p, unsigned w, unsigned h, const std::string& format,
                 const std::string& color = "#3366CC", std::vector<std::pair<unsigned, unsigned>> frames = {}) {
  std::vector<Magick::Image> images;
  images.emplace_back(Magick::Geometry(w, h), Magick::Color(color));
  for (auto [fw, fh] : frames) images.emplace_back(Magick::Geometry(fw, fh), Magick::Color("white"));
  for (Magick::Image& image : images) {
    image.magick(format);
    // libwebp's fastest effort: the tests need a WebP's size, not its bytes.
    if (format == "WEBP") image.defineValue("webp", "method", "0");
  }
  Magick::Blob blob;
  Magick::writeImages(images.begin(), images.end(), &blob, true);
  write_bytes(p, std::string(static_cast<const char*>(blob.data()), blob.length()));
}

struct Picture {
  std::string format;
  unsigned width = 0, height = 0;
  int bit_depth = 0, color_type = -1;  // from a PNG's header
  Magick::ColorRGB center;
  Magick::Image image;
  Magick::ColorRGB at(unsigned x, unsigned y) const { return image.pixelColor(x, y); }
};

Picture inspect(const fs::path& p) {
  std::string bytes = read_bytes(p);
  Magick::Image image;
  image.read(Magick::Blob(bytes.data(), bytes.size()));
  Picture pic{image.magick(), static_cast<unsigned>(image.columns()), static_cast<unsigned>(image.rows())};
  pic.center = image.pixelColor(image.columns() / 2, image.rows() / 2);
  pic.image = image;
  if (pic.format == "PNG" && bytes.size() > 25) {
    pic.bit_depth = static_cast<unsigned char>(bytes[24]);
    pic.color_type = static_cast<unsigned char>(bytes[25]);
  }
  return pic;
}

// Files of a folder, by name.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test starts without a photo folder and with an empty work folder.
class PhotosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(config::DATA_DIR(), DataFolder::dir_.path().string());
    fs::remove_all(photos());
  }
  void TearDown() override { fs::remove_all(photos()); }
  fs::path in(const std::string& name) const { return work_.path() / name; }
  TempDir work_;
};

// ---- the store ------------------------------------------------------------------------

TEST_F(PhotosTest, LookupsResolveTrimmedNamesOfExistingFiles) {
  write_bytes(photos() / "12.png", "x");
  std::string want = (photos() / "12.png").string();
  EXPECT_EQ(photo_path("12.png"), want);
  EXPECT_EQ(photo_path(" \t12.png\u3000"), want);
  EXPECT_EQ(student_photo(Row{{"id", 12}, {"photo", " 12.png "}}), want);

  Database db((work_.path() / "velkor.db").string());
  int64_t cid = db.create_class("一班");
  int64_t sid = db.add_student(cid, "张三");
  EXPECT_EQ(student_photo(db.get_student(sid)), std::nullopt);
  db.set_student_photo(sid, "12.png");
  EXPECT_EQ(student_photo(db.get_student(sid)), want);
  EXPECT_EQ(student_photo(db.list_students(cid).at(0)), want);

  // The field outlives its file: a removed file is no photo, the field stays.
  fs::remove(photos() / "12.png");
  EXPECT_EQ(student_photo(db.get_student(sid)), std::nullopt);
  EXPECT_EQ(db.get_student(sid)->text("photo"), "12.png");
}

TEST_F(PhotosTest, BlankMissingAndUnsafeNamesAreNoPhoto) {
  // Blank names and records without the field never touch the folder.
  for (const Row& r : {Row{}, Row{{"name", "张三"}}, Row{{"photo", nullptr}}, Row{{"photo", "  "}}})
    EXPECT_EQ(student_photo(r), std::nullopt);
  EXPECT_EQ(student_photo(std::optional<Row>()), std::nullopt);
  EXPECT_EQ(photo_path(""), std::nullopt);
  EXPECT_FALSE(fs::exists(photos()));

  // Names that would leave the photo folder are refused before any join.
  write_bytes(data_dir() / "outside.png", "x");
  write_bytes(photos() / "sub" / "inner.png", "x");
  for (std::string name :
       {std::string("../outside.png"), (data_dir() / "outside.png").string(), std::string("sub/inner.png"),
        std::string("sub\\inner.png"), std::string(".."), std::string("."), std::string("12.png\0x", 8)})
    EXPECT_EQ(photo_path(name), std::nullopt) << name;
  EXPECT_EQ(student_photo(Row{{"photo", "../outside.png"}}), std::nullopt);
  fs::remove_all(photos());

  // A missing file gives nothing, after the folder was made.
  EXPECT_EQ(photo_path("13.png"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(photos()));
}

TEST_F(PhotosTest, PhotoFolderThatCannotBeMadeIsAnError) {
  write_bytes(photos(), "a file in the way");
  EXPECT_THROW(photo_dir(), fs::filesystem_error);
  EXPECT_THROW(photo_path("1.png"), fs::filesystem_error);
  // The student look-up only feeds a picture: no folder means no photo.
  EXPECT_EQ(student_photo(Row{{"photo", "1.png"}}), std::nullopt);
  EXPECT_EQ(student_photo(std::optional<Row>(Row{{"photo", "1.png"}})), std::nullopt);
  EXPECT_EQ(photo_path(" "), std::nullopt);
  fs::remove(photos());
  EXPECT_EQ(photo_dir(), photos().string());
  EXPECT_EQ(photo_dir(), photos().string());  // an existing folder is fine
}

// PNG chunks, for pictures made byte by byte.
std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
std::string png_chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}
// 8-bit RGB unless told otherwise.
std::string png_ihdr(uint32_t w, uint32_t h, char depth = 8, char interlace = 0) {
  return std::string("\x89PNG\r\n\x1A\n", 8) +
         png_chunk("IHDR", be32(w) + be32(h) + std::string{depth, '\x02', '\0', '\0', interlace});
}

// A PNG of a few bytes whose header declares `w` × `h` pixels; its pixel
// data is cut short, so it only decodes as far as its header.
std::string png_header_only(uint32_t w, uint32_t h, char depth = 8, char interlace = 0) {
  return png_ihdr(w, h, depth, interlace) + png_chunk("IDAT", std::string("\x78\x9C\x63\0\0", 5)) +
         png_chunk("IEND", "");
}

// A well-formed PNG header with no pixel data at all: no decoder takes it.
std::string png_without_pixels(uint32_t w, uint32_t h) { return png_ihdr(w, h) + png_chunk("IEND", ""); }

// A GIF whose canvas is `cw` × `ch` and whose first frame, a single colour,
// is `fw` × `fh`, after a global colour table and a comment.
std::string gif(uint16_t cw, uint16_t ch, uint16_t fw = 1, uint16_t fh = 1) {
  auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  return "GIF89a" + le16(cw) + le16(ch) + std::string("\x80\0\0\0\0\0\xFF\xFF\xFF", 9) +
         std::string("\x21\xFE\x03" "abc" "\x02" "de" "\0", 10) + "\x2C" + le16(0) + le16(0) + le16(fw) + le16(fh) +
         std::string("\0\x02\x02\x44\x01\0\x3B", 7);
}

// WebP containers, for pictures put together chunk by chunk.
std::string le(uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}
std::string riff_chunk(const std::string& name, const std::string& data) {
  return name + le(static_cast<uint32_t>(data.size()), 4) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}
std::string riff(const std::string& chunks) {
  return "RIFF" + le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WEBP" + chunks;
}
// The extended header: its flags, then the canvas size.
std::string vp8x(uint8_t flags, uint32_t w, uint32_t h) {
  return riff_chunk("VP8X", std::string(1, static_cast<char>(flags)) + std::string(3, '\0') + le(w - 1, 3) +
                                le(h - 1, 3));
}

// An animation on a `w` × `h` canvas, and one of its frames at (x, y).
// `flags` of the extended header: the animation's (0x02), and alpha's
// (0x10) when its frames carry alpha.
std::string webp_animation(uint32_t w, uint32_t h, const std::string& frames, uint8_t flags = 0x02) {
  return riff(vp8x(flags, w, h) + riff_chunk("ANIM", std::string(6, '\0')) + frames);
}
std::string webp_frame(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::string& chunks) {
  return riff_chunk("ANMF", le(x / 2, 3) + le(y / 2, 3) + le(w - 1, 3) + le(h - 1, 3) + le(100, 3) +
                                std::string(1, '\0') + chunks);
}

// The start of a JPEG up to its frame header: `w` × `h`, each component
// with its sampling factors (0x11 for 1 × 1), progressive or baseline.
std::string jpeg_header(uint16_t w, uint16_t h, const std::string& sampling, bool progressive) {
  std::string frame = std::string("\x08") + static_cast<char>(h >> 8) + static_cast<char>(h) +
                      static_cast<char>(w >> 8) + static_cast<char>(w) + static_cast<char>(sampling.size());
  for (size_t i = 0; i < sampling.size(); ++i) frame += std::string{static_cast<char>(i + 1), sampling[i], '\0'};
  const size_t length = frame.size() + 2;
  return std::string("\xFF\xD8\xFF", 3) + (progressive ? '\xC2' : '\xC0') + static_cast<char>(length >> 8) +
         static_cast<char>(length) + frame + "\xFF\xD9";
}

// `jpeg`, whose markers follow one another without a byte between them, with
// `bytes` put before each marker whose code `codes` holds, up to its picture
// data.
std::string with_bytes_before(const std::string& jpeg, std::string_view codes, const std::string& bytes) {
  std::string out = jpeg.substr(0, 2);
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    const char code = jpeg[i + 1];
    if (codes.find(code) != std::string_view::npos) out += bytes;
    if (code == '\xDA' || code == '\xD9') return out + jpeg.substr(i);
    const size_t length = static_cast<size_t>(static_cast<unsigned char>(jpeg[i + 2]) << 8 |
                                              static_cast<unsigned char>(jpeg[i + 3]));
    out += jpeg.substr(i, 2 + length);
    i += 2 + length;
  }
  return out;
}

// A lossless WebP that goes no further than its header.
std::string webp_lossless_header(uint32_t w, uint32_t h) {
  return riff(riff_chunk("VP8L", "\x2F" + le((w - 1) | (h - 1) << 14, 4)));
}

// A lossy WebP with an alpha chunk, both going no further than their
// headers: the alpha's first byte says how it is compressed (1: losslessly).
std::string webp_lossy_alpha_header(uint32_t w, uint32_t h, char alpha_compression) {
  return riff(vp8x(0x10, w, h) + riff_chunk("ALPH", std::string(1, alpha_compression)) +
              riff_chunk("VP8 ", std::string("\x10\0\0\x9D\x01\x2A", 6) + le(w, 2) + le(h, 2)));
}

// ---- the GDI+ converter ----------------------------------------------------------------
//
// A recording stand-in of the platform library.  It "decodes" a file holding
// "IMG <width> <height>" and "saves" a file holding "FAKEPNG <width>
// <height>"; every call is logged with the arguments that matter.

struct FakeGdi {
  std::vector<std::string> calls;
  std::map<std::string, int32_t> fail;  // entry point -> status it returns
  std::set<std::string> missing;        // entry points the library lacks
  int32_t startup_status = 0;
  bool png_encoder = true;
  bool save_empty = false;
  unsigned src_w = 0, src_h = 0;
  int32_t dst_w = 0, dst_h = 0;
};
FakeGdi* fake = nullptr;
char handles[3];
void* const IMAGE = &handles[0];
void* const BITMAP = &handles[1];
void* const GRAPHICS = &handles[2];

std::string utf8(const char16_t* s) {
  std::string out;
  for (; *s; ++s) {
    char32_t cp = *s;
    if (cp >= 0xD800 && cp < 0xDC00) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    }
    text::append_utf8(out, cp);
  }
  return out;
}
std::string name_of(void* h) {
  return h == IMAGE ? "image" : h == BITMAP ? "bitmap" : h == GRAPHICS ? "graphics" : "?";
}
int32_t status(const std::string& op) { return fake->fail.count(op) ? fake->fail[op] : 0; }

int32_t Startup(uintptr_t* token, const StartupInput* in, void* out) {
  fake->calls.push_back("Startup " + std::to_string(in->GdiplusVersion) + " " +
                        (in->DebugEventCallback ? "cb" : "null") + " " + std::to_string(in->SuppressBackgroundThread) +
                        " " + std::to_string(in->SuppressExternalCodecs) + " " + (out ? "out" : "null"));
  *token = 77;
  return fake->startup_status;
}
int32_t CreateBitmapFromFile(const char16_t* name, void** image) {
  fake->calls.push_back("CreateBitmapFromFile " + fs::path(utf8(name)).filename().string());
  if (int32_t s = status("CreateBitmapFromFile")) return s;
  if (std::sscanf(read_bytes(utf8(name)).c_str(), "IMG %u %u", &fake->src_w, &fake->src_h) != 2) return 2;
  *image = IMAGE;
  return 0;
}
int32_t GetImageWidth(void* image, uint32_t* w) {
  fake->calls.push_back("GetImageWidth " + name_of(image));
  *w = fake->src_w;
  return status("GetImageWidth");
}
int32_t GetImageHeight(void* image, uint32_t* h) {
  fake->calls.push_back("GetImageHeight " + name_of(image));
  *h = fake->src_h;
  return status("GetImageHeight");
}
int32_t CreateBitmapFromScan0(int32_t w, int32_t h, int32_t stride, int32_t format, uint8_t* scan0, void** bitmap) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "CreateBitmapFromScan0 %d %d %d %#x %s", w, h, stride, static_cast<unsigned>(format),
                scan0 ? "buffer" : "null");
  fake->calls.push_back(buf);
  if (int32_t s = status("CreateBitmapFromScan0")) return s;
  fake->dst_w = w;
  fake->dst_h = h;
  *bitmap = BITMAP;
  return 0;
}
int32_t GetImageGraphicsContext(void* image, void** graphics) {
  fake->calls.push_back("GetImageGraphicsContext " + name_of(image));
  if (int32_t s = status("GetImageGraphicsContext")) return s;
  *graphics = GRAPHICS;
  return 0;
}
int32_t GraphicsClear(void* g, uint32_t color) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "GraphicsClear %s %#x", name_of(g).c_str(), color);
  fake->calls.push_back(buf);
  return 1;  // ignored
}
int32_t SetInterpolationMode(void* g, int32_t mode) {
  fake->calls.push_back("SetInterpolationMode " + name_of(g) + " " + std::to_string(mode));
  return 1;  // ignored
}
int32_t DrawImageRectI(void* g, void* image, int32_t x, int32_t y, int32_t w, int32_t h) {
  fake->calls.push_back("DrawImageRectI " + name_of(g) + " " + name_of(image) + " " + std::to_string(x) + " " +
                        std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));
  return 1;  // ignored
}
int32_t DeleteGraphics(void* g) {
  fake->calls.push_back("DeleteGraphics " + name_of(g));
  return 1;  // ignored
}
int32_t DisposeImage(void* image) {
  fake->calls.push_back("DisposeImage " + name_of(image));
  return 0;
}

// The list the platform writes: the records first, their texts behind them.
const std::u16string kMimes[] = {u"image/bmp", u"image/jpeg", u"image/png"};
uint32_t encoder_count() { return fake->png_encoder ? 3 : 2; }
uint32_t encoder_bytes() { return encoder_count() * (sizeof(ImageCodecInfo) + 16 * sizeof(char16_t)); }
int32_t GetImageEncodersSize(uint32_t* count, uint32_t* size) {
  fake->calls.push_back("GetImageEncodersSize");
  *count = encoder_count();
  *size = encoder_bytes();
  return 0;
}
int32_t GetImageEncoders(uint32_t count, uint32_t size, ImageCodecInfo* list) {
  fake->calls.push_back("GetImageEncoders " + std::to_string(count) + " " + std::to_string(size));
  if (count != encoder_count() || size != encoder_bytes()) return 2;
  auto* texts = reinterpret_cast<char16_t*>(list + count);
  for (uint32_t i = 0; i < count; ++i) {
    ImageCodecInfo info{};
    info.Clsid.Data1 = 0x557CF400 + i;
    info.MimeType = i == 0 ? nullptr : texts;  // a record without a type never matches
    std::char_traits<char16_t>::copy(texts, kMimes[i].c_str(), kMimes[i].size() + 1);
    texts += 16;
    list[i] = info;
  }
  return 0;
}
int32_t SaveImageToFile(void* image, const char16_t* name, const Guid* clsid, const void* params) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " %#x %s", clsid->Data1, params ? "params" : "null");
  fake->calls.push_back("SaveImageToFile " + name_of(image) + " " + fs::path(utf8(name)).filename().string() + buf);
  if (int32_t s = status("SaveImageToFile")) return s;
  std::ofstream out(utf8(name), std::ios::binary | std::ios::trunc);
  if (!out) return 7;
  if (!fake->save_empty) out << "FAKEPNG " << fake->dst_w << " " << fake->dst_h;
  return 0;
}

class FakeLibrary : public SystemLibrary {
 public:
  Proc symbol(const char* name) const override {
    static const std::map<std::string, Proc> procs = {
        {"GdiplusStartup", reinterpret_cast<Proc>(&Startup)},
        {"GdipCreateBitmapFromFile", reinterpret_cast<Proc>(&CreateBitmapFromFile)},
        {"GdipGetImageWidth", reinterpret_cast<Proc>(&GetImageWidth)},
        {"GdipGetImageHeight", reinterpret_cast<Proc>(&GetImageHeight)},
        {"GdipCreateBitmapFromScan0", reinterpret_cast<Proc>(&CreateBitmapFromScan0)},
        {"GdipGetImageGraphicsContext", reinterpret_cast<Proc>(&GetImageGraphicsContext)},
        {"GdipGraphicsClear", reinterpret_cast<Proc>(&GraphicsClear)},
        {"GdipSetInterpolationMode", reinterpret_cast<Proc>(&SetInterpolationMode)},
        {"GdipDrawImageRectI", reinterpret_cast<Proc>(&DrawImageRectI)},
        {"GdipDeleteGraphics", reinterpret_cast<Proc>(&DeleteGraphics)},
        {"GdipDisposeImage", reinterpret_cast<Proc>(&DisposeImage)},
        {"GdipGetImageEncodersSize", reinterpret_cast<Proc>(&GetImageEncodersSize)},
        {"GdipGetImageEncoders", reinterpret_cast<Proc>(&GetImageEncoders)},
        {"GdipSaveImageToFile", reinterpret_cast<Proc>(&SaveImageToFile)},
    };
    if (fake->missing.count(name)) return nullptr;
    auto it = procs.find(name);
    return it == procs.end() ? nullptr : it->second;
  }
};

class GdiPlusTest : public PhotosTest {
 protected:
  void SetUp() override {
    PhotosTest::SetUp();
    fake = &state_;
  }
  void TearDown() override {
    fake = nullptr;
    PhotosTest::TearDown();
  }
  // A converter over the stand-in; records the names it loads.
  std::unique_ptr<GdiPlus> make() {
    return std::make_unique<GdiPlus>([this](std::string_view name) -> std::unique_ptr<SystemLibrary> {
      loaded_.emplace_back(name);
      return std::make_unique<FakeLibrary>();
    });
  }
  fs::path source(unsigned w, unsigned h, const std::string& name = "src.jpg") {
    write_bytes(in(name), "IMG " + std::to_string(w) + " " + std::to_string(h));
    return in(name);
  }
  size_t count(const std::string& prefix) const {
    return std::count_if(state_.calls.begin(), state_.calls.end(),
                         [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }
  FakeGdi state_;
  std::vector<std::string> loaded_;
};

TEST_F(GdiPlusTest, UnusableOnThisPlatform) {
  GdiPlus& gdi = _gdi();
  EXPECT_FALSE(gdi.ok());
  EXPECT_FALSE(gdi.started());
  EXPECT_EQ(&_gdi(), &gdi);
  write_image(in("a.png"), 4, 4, "PNG");
  EXPECT_FALSE(gdi.convert(in("a.png"), in("out.png")));
  EXPECT_FALSE(fs::exists(in("out.png")));
}

TEST_F(GdiPlusTest, ConstructionFailuresLeaveItUnusable) {
  auto gdi = make();
  EXPECT_TRUE(gdi->ok());
  EXPECT_EQ(loaded_, std::vector<std::string>{"gdiplus"});
  EXPECT_EQ(state_.calls, std::vector<std::string>{"Startup 1 null 0 0 null"});

  state_ = {};
  state_.startup_status = 18;  // GdiplusNotInitialized
  gdi = make();
  EXPECT_FALSE(gdi->ok());
  EXPECT_FALSE(gdi->started());

  state_ = {};
  state_.missing = {"GdiplusStartup"};
  gdi = make();
  EXPECT_FALSE(gdi->ok());
  EXPECT_FALSE(gdi->started());

  // Started, but a conversion operation is missing: refused all the same.
  state_ = {};
  state_.missing = {"GdipSaveImageToFile"};
  gdi = make();
  EXPECT_FALSE(gdi->ok());
  EXPECT_TRUE(gdi->started());
  state_.calls.clear();
  EXPECT_FALSE(gdi->convert(source(100, 100), in("out.png")));
  EXPECT_TRUE(state_.calls.empty());

  // A loader that finds nothing or throws.
  EXPECT_FALSE(GdiPlus([](std::string_view) { return nullptr; }).ok());
  EXPECT_FALSE(GdiPlus([](std::string_view) -> std::unique_ptr<SystemLibrary> { throw std::runtime_error("x"); }).ok());
  EXPECT_FALSE(GdiPlus(LibraryLoader()).ok());
}

TEST_F(GdiPlusTest, ConvertsInTheOrderThePlatformExpects) {
  auto gdi = make();
  state_.calls.clear();
  fs::path src = source(480, 640, "张三𠮷.jpg");
  ASSERT_TRUE(gdi->convert(src, in("李四.png")));
  EXPECT_EQ(read_bytes(in("李四.png")), "FAKEPNG 180 240");
  EXPECT_EQ(state_.calls, (std::vector<std::string>{
                              "CreateBitmapFromFile 张三𠮷.jpg",
                              "GetImageWidth image",
                              "GetImageHeight image",
                              "CreateBitmapFromScan0 180 240 0 0x26200a null",
                              "GetImageGraphicsContext bitmap",
                              "GraphicsClear graphics 0xffffffff",
                              "SetInterpolationMode graphics 7",
                              "DrawImageRectI graphics image 0 0 180 240",
                              "DeleteGraphics graphics",
                              "GetImageEncodersSize",
                              "GetImageEncoders 3 " + std::to_string(encoder_bytes()),
                              "SaveImageToFile bitmap 李四.png 0x557cf402 null",
                              "DisposeImage bitmap",
                              "DisposeImage image",
                          }));
}

TEST_F(GdiPlusTest, TargetSizeKeepsProportionsAndRoundsHalvesToEven) {
  auto gdi = make();
  struct Case {
    unsigned w, h;
    int max_height;
    int32_t want_w, want_h;
  };
  for (Case c : {Case{480, 640, 240, 180, 240}, Case{640, 480, 240, 320, 240}, Case{100, 120, 240, 200, 240},
                 Case{5, 480, 240, 2, 240}, Case{7, 480, 240, 4, 240}, Case{1, 1000, 240, 1, 240},
                 Case{300, 400, 120, 90, 120}, Case{300, 400, 0, 1, 1}, Case{300, 400, -5, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " @" + std::to_string(c.max_height));
    ASSERT_TRUE(gdi->convert(source(c.w, c.h), in("out.png"), c.max_height));
    EXPECT_EQ(read_bytes(in("out.png")), "FAKEPNG " + std::to_string(c.want_w) + " " + std::to_string(c.want_h));
  }
  // A width that no bitmap can have is refused, not wrapped.
  EXPECT_FALSE(gdi->convert(source(4000000000u, 1), in("wide.png")));
  EXPECT_FALSE(fs::exists(in("wide.png")));
}

TEST_F(GdiPlusTest, EveryFailureReleasesWhatWasMade) {
  struct Case {
    const char* what;
    std::function<void(FakeGdi&)> arrange;
    std::vector<std::string> releases;  // the calls after the failing one
  };
  std::vector<Case> cases = {
      {"not decodable", [](FakeGdi& f) { f.fail["CreateBitmapFromFile"] = 2; }, {}},
      {"no width", [](FakeGdi& f) { f.fail["GetImageWidth"] = 2; }, {"DisposeImage image"}},
      {"no height", [](FakeGdi& f) { f.fail["GetImageHeight"] = 2; }, {"DisposeImage image"}},
      {"no bitmap", [](FakeGdi& f) { f.fail["CreateBitmapFromScan0"] = 3; }, {"DisposeImage image"}},
      {"no surface",
       [](FakeGdi& f) { f.fail["GetImageGraphicsContext"] = 2; },
       {"DisposeImage bitmap", "DisposeImage image"}},
      {"no png encoder", [](FakeGdi& f) { f.png_encoder = false; }, {"DisposeImage bitmap", "DisposeImage image"}},
      {"save fails", [](FakeGdi& f) { f.fail["SaveImageToFile"] = 7; }, {"DisposeImage bitmap", "DisposeImage image"}},
      {"empty file", [](FakeGdi& f) { f.save_empty = true; }, {"DisposeImage bitmap", "DisposeImage image"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_ = {};
    auto gdi = make();
    c.arrange(state_);
    state_.calls.clear();
    fs::remove(in("out.png"));
    EXPECT_FALSE(gdi->convert(source(40, 30), in("out.png")));
    ASSERT_GE(state_.calls.size(), c.releases.size());
    std::vector<std::string> tail(state_.calls.end() - static_cast<long>(c.releases.size()), state_.calls.end());
    EXPECT_EQ(tail, c.releases);
    EXPECT_EQ(count("DisposeImage"), c.releases.size());
    EXPECT_EQ(count("DeleteGraphics"), count("GraphicsClear"));
  }
  // A picture with no pixels.
  state_ = {};
  auto gdi = make();
  state_.calls.clear();
  EXPECT_FALSE(gdi->convert(source(0, 10), in("out.png")));
  EXPECT_EQ(state_.calls.back(), "DisposeImage image");
  EXPECT_EQ(count("CreateBitmapFromScan0"), 0u);
}

TEST_F(GdiPlusTest, EncoderListIsAskedUntilPngIsFound) {
  state_.png_encoder = false;
  auto gdi = make();
  EXPECT_FALSE(gdi->convert(source(10, 10), in("a.png")));
  EXPECT_FALSE(gdi->convert(source(10, 10), in("a.png")));
  EXPECT_EQ(count("GetImageEncoders "), 2u);
  EXPECT_FALSE(fs::exists(in("a.png")));

  state_.png_encoder = true;
  EXPECT_TRUE(gdi->convert(source(10, 10), in("a.png")));
  EXPECT_TRUE(gdi->convert(source(10, 10), in("b.png")));
  EXPECT_EQ(count("GetImageEncoders "), 3u);
  EXPECT_EQ(gdi->_png_encoder()->Data1, 0x557CF402u);
}

// ---- GraphicsMagick -----------------------------------------------------------------

TEST_F(PhotosTest, LibraryConvertsEveryAcceptedFormatToAnRgbPng) {
  for (std::string format : {"JPEG", "PNG", "GIF", "BMP", "TIFF", "WEBP"}) {
    SCOPED_TRACE(format);
    // The suffix says nothing: the content decides.
    write_image(in("src.png"), 300, 400, format);
    ASSERT_TRUE(_library_convert(in("src.png"), in("out.png"), 240));
    Picture pic = inspect(in("out.png"));
    EXPECT_EQ(pic.format, "PNG");
    EXPECT_EQ(pic.width, 180u);
    EXPECT_EQ(pic.height, 240u);
    EXPECT_EQ(pic.bit_depth, 8);
    EXPECT_EQ(pic.color_type, 2);  // RGB, no alpha
    EXPECT_NEAR(pic.center.red(), 0x33 / 255.0, 0.03);
    EXPECT_NEAR(pic.center.green(), 0x66 / 255.0, 0.03);
    EXPECT_NEAR(pic.center.blue(), 0xCC / 255.0, 0.03);
  }
}

TEST_F(PhotosTest, LibraryResizesToTheExactHeight) {
  struct Case {
    unsigned w, h;
    unsigned want_w;
    const char* format = "PNG";
  };
  // JPEG and WebP sources are decoded at a reduced scale first; the result is exact all the same.
  for (Case c :
       {Case{300, 400, 180}, Case{100, 50, 480}, Case{5, 480, 2}, Case{3, 480, 2}, Case{1, 480, 1}, Case{240, 240, 240},
        Case{1600, 2400, 160, "JPEG"}, Case{5, 480, 2, "JPEG"}, Case{100, 50, 480, "JPEG"},
        Case{1600, 2400, 160, "WEBP"}, Case{2000, 1000, 480, "WEBP"}, Case{5, 2000, 1, "WEBP"},
        Case{1000, 2001, 120, "WEBP"}, Case{481, 481, 240, "WEBP"}, Case{100, 50, 480, "WEBP"}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.format);
    write_image(in("src.png"), c.w, c.h, c.format);
    ASSERT_TRUE(_library_convert(in("src.png"), in("out.png"), 240));
    Picture pic = inspect(in("out.png"));
    EXPECT_EQ(pic.width, c.want_w);
    EXPECT_EQ(pic.height, 240u);
  }
  // Only the first frame of an animation counts.
  write_image(in("anim.gif"), 10, 20, "GIF", "red", {{20, 10}});
  ASSERT_TRUE(_library_convert(in("anim.gif"), in("out.png"), 240));
  EXPECT_EQ(inspect(in("out.png")).width, 120u);
}

// Bytes before a JPEG's markers: any number of fill bytes 0xFF, as the
// standard allows, and padding that some writers leave after a segment,
// which libjpeg passes over with a warning (GraphicsMagick takes a few such
// warnings).  The size is read as libjpeg reads it, and the picture
// converts.
TEST_F(PhotosTest, LibraryReadsAJpegWithBytesBeforeItsMarkers) {
  write_image(in("plain.jpg"), 300, 400, "JPEG");
  const std::string plain = read_bytes(in("plain.jpg"));
  const std::string_view every = "\xE0\xDB\xC0\xC4\xDA";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"fill before the frame header", with_bytes_before(plain, "\xC0", "\xFF\xFF\xFF")},
      {"fill before every marker", with_bytes_before(plain, every, "\xFF")},
      {"much fill", with_bytes_before(plain, every, std::string(5000, '\xFF'))},
      {"padding before the frame header", with_bytes_before(plain, "\xC0", std::string(3, '\0'))},
      {"padding and fill before the tables and the picture data",
       with_bytes_before(plain, "\xDB\xDA", std::string("\0\xFF\0 \xFF\xFF", 6))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.bytes, plain);
    write_bytes(in("src.jpg"), c.bytes);
    EXPECT_EQ(_declared_size(in("src.jpg")), (PictureSize{300, 400}));
    fs::remove(in("out.png"));
    EXPECT_TRUE(_library_convert(in("src.jpg"), in("out.png"), 240));
    if (!fs::exists(in("out.png"))) continue;
    Picture pic = inspect(in("out.png"));
    EXPECT_EQ(pic.width, 180u);
    EXPECT_EQ(pic.height, 240u);
    EXPECT_NEAR(pic.center.blue(), 0xCC / 255.0, 0.03);
  }
}

void expect_colour(const Magick::ColorRGB& got, const std::string& want, double within = 0.03) {
  Magick::ColorRGB expected = Magick::Color(want);
  EXPECT_NEAR(got.red(), expected.red(), within) << want;
  EXPECT_NEAR(got.green(), expected.green(), within) << want;
  EXPECT_NEAR(got.blue(), expected.blue(), within) << want;
}

// `jpeg` with an Exif segment right after its start whose first directory
// gives `orientation`, in Intel's byte order or Motorola's.
std::string with_orientation(const std::string& jpeg, uint16_t orientation, bool intel) {
  auto u16 = [intel](uint32_t v) { return intel ? le(v, 2) : be32(v).substr(2); };
  auto u32 = [intel](uint32_t v) { return intel ? le(v, 4) : be32(v); };
  // The TIFF header, then a directory of two entries: the camera's maker (a
  // text stored beyond the directory) and the orientation (a SHORT).
  const std::string tiff = (intel ? "II" : "MM") + u16(42) + u32(8) + u16(2) + u16(0x010F) + u16(2) + u32(6) +
                           u32(38) + u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0) + u32(0) +
                           std::string("Maker", 6);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  return jpeg.substr(0, 2) + "\xFF\xE1" + be32(static_cast<uint32_t>(body.size() + 2)).substr(2) + body +
         jpeg.substr(2);
}

// A phone stores its pictures as the sensor reads them and says in their
// Exif data how they stand; a TIFF says so in a tag of its own.  The photo
// stands as a picture viewer shows the picture, still 240 pixels high.
TEST_F(PhotosTest, LibraryTurnsAPictureAsItsOrientationSays) {
  // Stored 80 × 60: the top left quarter red, the top right green, the
  // lower half blue.
  Magick::Image stored(Magick::Geometry(80, 60), Magick::Color("blue"));
  for (unsigned x = 0; x < 80; ++x)
    for (unsigned y = 0; y < 30; ++y) stored.pixelColor(x, y, Magick::Color(x < 40 ? "red" : "lime"));
  Magick::Blob blob;
  stored.quality(95);
  stored.write(&blob, "JPEG");
  const std::string jpeg(static_cast<const char*>(blob.data()), blob.length());
  // A JPEG large enough to be decoded at a reduced scale.
  Magick::Image large = stored;
  large.sample(Magick::Geometry(800, 600));
  large.write(&blob, "JPEG");
  const std::string large_jpeg(static_cast<const char*>(blob.data()), blob.length());
  stored.orientation(Magick::RightTopOrientation);
  stored.write(&blob, "TIFF");
  write_bytes(in("turned.tif"), std::string(static_cast<const char*>(blob.data()), blob.length()));

  enum Corner { TL, TR, BL, BR };
  const struct {
    std::string name;
    std::string bytes;
    unsigned width;
    Corner red, green;  // where the stored top left and top right quarters are shown
  } cases[] = {
      {"no orientation", jpeg, 320, TL, TR},
      {"1", with_orientation(jpeg, 1, true), 320, TL, TR},
      {"2, mirrored", with_orientation(jpeg, 2, false), 320, TR, TL},
      {"3, upside down", with_orientation(jpeg, 3, true), 320, BR, BL},
      {"4, mirrored upside down", with_orientation(jpeg, 4, false), 320, BL, BR},
      {"5, mirrored and turned", with_orientation(jpeg, 5, true), 180, TL, BL},
      {"6, turned right", with_orientation(jpeg, 6, false), 180, TR, BR},
      {"6, in Intel's order", with_orientation(jpeg, 6, true), 180, TR, BR},
      {"7, mirrored and turned", with_orientation(jpeg, 7, false), 180, BR, TR},
      {"8, turned left", with_orientation(jpeg, 8, true), 180, BL, TL},
      {"8, decoded at a reduced scale", with_orientation(large_jpeg, 8, false), 180, BL, TL},
      {"3, decoded at a reduced scale", with_orientation(large_jpeg, 3, true), 320, BR, BL},
      {"0, no such orientation", with_orientation(jpeg, 0, true), 320, TL, TR},
      {"9, no such orientation", with_orientation(jpeg, 9, false), 320, TL, TR},
      {"TIFF turned right", read_bytes(in("turned.tif")), 180, TR, BR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(in("src.jpg"), c.bytes);
    ASSERT_TRUE(_library_convert(in("src.jpg"), in("out.png"), 240));
    Picture pic = inspect(in("out.png"));
    EXPECT_EQ(pic.width, c.width);
    EXPECT_EQ(pic.height, 240u);
    for (Corner corner : {TL, TR, BL, BR}) {
      const unsigned x = corner == TL || corner == BL ? pic.width / 4 : pic.width * 3 / 4;
      const unsigned y = corner == TL || corner == TR ? 60 : 180;
      expect_colour(pic.at(x, y), corner == c.red ? "red" : corner == c.green ? "lime" : "blue", 0.1);
    }
  }
}

// Transparent parts come out white, as a viewer shows them on a white page,
// whatever colours are stored beneath them; a half transparent part is half
// white.
TEST_F(PhotosTest, LibraryLaysTransparencyOnWhite) {
  // 60 × 20: opaque blue on the left, blue half transparent in the middle,
  // transparent red on the right.
  Magick::Image image(Magick::Geometry(60, 20), Magick::Color(0, 0, MaxRGB, 0));
  image.matte(true);
  for (unsigned x = 20; x < 60; ++x)
    for (unsigned y = 0; y < 20; ++y)
      image.pixelColor(x, y, x < 40 ? Magick::Color(0, 0, MaxRGB, MaxRGB / 2) : Magick::Color(MaxRGB, 0, 0, MaxRGB));
  auto written = [&image](const char* format) {
    Magick::Image copy = image;
    Magick::Blob blob;
    copy.write(&blob, format);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
  };
  // The same as a palette PNG, its transparency in a tRNS chunk: blue, blue
  // at 128 of 255, and red at 0.
  std::string rows;
  for (unsigned y = 0; y < 20; ++y) {
    rows += '\0';
    for (unsigned x = 0; x < 60; ++x) rows += static_cast<char>(x / 20);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                     static_cast<uLong>(rows.size())),
            Z_OK);
  packed.resize(packed_size);
  const std::string palette_png =
      std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", be32(60) + be32(20) + std::string("\x08\x03\0\0\0", 5)) +
      png_chunk("PLTE", std::string("\0\0\xFF\0\0\xFF\xFF\0\0", 9)) + png_chunk("tRNS", std::string("\xFF\x80\0", 3)) +
      png_chunk("IDAT", packed) + png_chunk("IEND", "");
  const struct {
    const char* name;
    std::string bytes;
    const char* middle;  // a GIF has no half transparency
  } cases[] = {{"PNG", written("PNG32"), "#8080FF"},
               {"palette PNG", palette_png, "#8080FF"},
               {"GIF", written("GIF"), nullptr},
               {"TIFF", written("TIFF"), "#8080FF"},
               {"WebP", written("WEBP"), "#8080FF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(in("alpha.png"), c.bytes);
    ASSERT_TRUE(_library_convert(in("alpha.png"), in("out.png"), 240));
    Picture pic = inspect(in("out.png"));
    EXPECT_EQ(pic.width, 720u);
    EXPECT_EQ(pic.color_type, 2);  // RGB, no alpha
    expect_colour(pic.at(100, 120), "blue");
    if (c.middle) expect_colour(pic.at(360, 120), c.middle, 0.05);
    expect_colour(pic.at(620, 120), "white");
  }
  // A lossless WebP keeps the colours beneath transparent pixels as they
  // were given: they do not show either.
  Magick::Image copy = image;
  copy.defineValue("webp", "lossless", "true");
  copy.defineValue("webp", "exact", "true");
  Magick::Blob blob;
  copy.write(&blob, "WEBP");
  write_bytes(in("alpha.webp"), std::string(static_cast<const char*>(blob.data()), blob.length()));
  ASSERT_TRUE(_library_convert(in("alpha.webp"), in("out.png"), 240));
  Picture pic = inspect(in("out.png"));
  expect_colour(pic.at(100, 120), "blue");
  expect_colour(pic.at(620, 120), "white");
}

TEST_F(PhotosTest, LibraryRefusesWhatIsNotAnAcceptedPicture) {
  write_bytes(in("text.jpg"), "just some text, named like a picture");
  write_bytes(in("empty.png"), "");
  write_bytes(in("cut.jpg"), "\xFF\xD8\xFF\xE0 cut short");
  {
    // A real photo cut off part-way through its picture data.
    Magick::Image photo;
    photo.read(Magick::Geometry(200, 300), "gradient:red-blue");
    Magick::Blob blob;
    photo.write(&blob, "JPEG");
    write_bytes(in("half.jpg"), std::string(static_cast<const char*>(blob.data()), blob.length() * 7 / 10));
  }
  // Content GraphicsMagick recognises but a photo folder has no business
  // holding: a drawing that can pull in other files, a document that it
  // hands to an outside program, and a plain pixel map.
  write_bytes(in("draw.png"),
              "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
              "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>");
  write_bytes(in("doc.jpg"), "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n");
  write_image(in("pixmap.jpg"), 10, 10, "PPM");
  write_image(in("ok.jpg"), 10, 10, "JPEG");
  for (const char* name :
       {"text.jpg", "empty.png", "cut.jpg", "half.jpg", "draw.png", "doc.jpg", "pixmap.jpg", "missing.jpg"}) {
    EXPECT_FALSE(_library_convert(in(name), in("out.png"), 240)) << name;
    EXPECT_FALSE(fs::exists(in("out.png"))) << name;
  }
  // A destination whose folder does not exist is not written.
  EXPECT_FALSE(_library_convert(in("ok.jpg"), in("nowhere") / "out.png", 240));
}

// A WebP is read from the chunk of its picture, whatever stands around it: an
// alpha channel (laid on white) or a colour profile.  An animation gives its
// first frame, placed on its canvas, which is white where the frame is not.
TEST_F(PhotosTest, LibraryReadsAWebpFromThePictureChunk) {
  // The bitstream chunk of a WebP that GraphicsMagick writes.
  auto bitstream = [this](unsigned w, unsigned h, const std::string& color) {
    write_image(in("made.webp"), w, h, "WEBP", color);
    const std::string made = read_bytes(in("made.webp"));
    EXPECT_EQ(made.substr(12, 4), "VP8 ");
    return made.substr(12);
  };
  const std::string vp8 = bitstream(40, 30, "#3366CC"), red = bitstream(40, 30, "red");
  const std::string plain = riff(vp8);
  const uint8_t ICC = 0x20, ALPHA = 0x10;
  // Uncompressed, and transparent everywhere: the colours beneath do not show.
  const std::string alpha = riff_chunk("ALPH", std::string(1 + 40 * 30, '\0'));
  std::string lossless;
  {
    Magick::Image image(Magick::Geometry(40, 30), Magick::Color("#3366CC"));
    image.matte(true);
    image.pixelColor(0, 0, Magick::Color(0, 0, 0, MaxRGB));
    image.defineValue("webp", "lossless", "true");
    Magick::Blob blob;
    image.write(&blob, "WEBP");
    lossless = std::string(static_cast<const char*>(blob.data()), blob.length());
  }
  const std::string vp8l = lossless.substr(lossless.find("VP8L"));
  // The alpha and bitstream chunks of a lossy picture with alpha, as the
  // encoder writes them (the alpha compressed and filtered): half
  // transparent everywhere.
  auto with_alpha = [](const std::string& color) {
    Magick::Image image(Magick::Geometry(40, 30), Magick::Color(color));
    image.matte(true);
    image.opacity(MaxRGB / 2);
    Magick::Blob blob;
    image.write(&blob, "WEBP");
    const std::string made(static_cast<const char*>(blob.data()), blob.length());
    EXPECT_NE(made.find("ALPH"), std::string::npos);
    EXPECT_NE(made.find("VP8 "), std::string::npos);
    return made.substr(made.find("ALPH"));
  };
  const std::string blue_alpha = with_alpha("#3366CC"), red_alpha = with_alpha("red");
  auto animation = [](uint32_t w, uint32_t h, const std::string& frames, uint8_t flags = 0x02) {
    return webp_animation(w, h, frames, flags);
  };
  const auto frame = webp_frame;
  const std::string blue_then_red = animation(40, 30, frame(0, 0, 40, 30, vp8) + frame(0, 0, 40, 30, red));
  const struct {
    const char* name;
    std::string bytes;
    unsigned width;                 // 0: refused
    const char* left = "#3366CC";   // the colour a quarter of the way across
    const char* right = "#3366CC";  // and three quarters
  } cases[] = {
      {"alpha", riff(vp8x(ALPHA, 40, 30) + alpha + vp8), 320, "#FFFFFF", "#FFFFFF"},
      {"profile", riff(vp8x(ICC, 40, 30) + riff_chunk("ICCP", "odd") + vp8), 320},
      {"lossless", lossless, 320},
      {"canvas of another size", riff(vp8x(0, 41, 30) + vp8), 0},
      {"cut short", plain.substr(0, plain.size() - 10), 0},
      {"lossless cut short", lossless.substr(0, lossless.size() - 10), 0},
      {"animation", blue_then_red, 320},
      {"animation whose later frames are damaged", blue_then_red.substr(0, blue_then_red.size() - 10), 320},
      {"first frame on the right half", animation(80, 30, frame(40, 0, 40, 30, vp8) + frame(0, 0, 40, 30, red)), 640,
       "#FFFFFF"},
      {"first frame with alpha", animation(40, 30, frame(0, 0, 40, 30, alpha + vp8)), 320, "#FFFFFF", "#FFFFFF"},
      // Frames with alpha as encoders write them: half white.
      {"frames with encoded alpha",
       animation(40, 30, frame(0, 0, 40, 30, blue_alpha) + frame(0, 0, 40, 30, red_alpha), 0x02 | ALPHA), 320,
       "#99B3E6", "#99B3E6"},
      {"first frame with encoded alpha on the right half",
       animation(80, 30, frame(40, 0, 40, 30, blue_alpha) + frame(0, 0, 40, 30, red_alpha), 0x02 | ALPHA), 640,
       "#FFFFFF", "#99B3E6"},
      {"lossless first frame", animation(40, 30, frame(0, 0, 40, 30, vp8l)), 320},
      {"large animation, decoded small", animation(2000, 1000, frame(0, 0, 2000, 1000, bitstream(2000, 1000, "#3366CC"))),
       480},
      {"first frame beyond the canvas", animation(40, 30, frame(2, 0, 40, 30, vp8)), 0},
      {"first frame cut short", blue_then_red.substr(0, blue_then_red.find("ANMF", 60) - 10), 0},
      {"animation without frames", animation(40, 30, ""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(in("src.webp"), c.bytes);
    fs::remove(in("out.png"));
    ASSERT_EQ(_library_convert(in("src.webp"), in("out.png"), 240), c.width != 0);
    if (c.width == 0) continue;
    Picture pic = inspect(in("out.png"));
    EXPECT_EQ(pic.width, c.width);
    EXPECT_EQ(pic.height, 240u);
    EXPECT_EQ(pic.color_type, 2);
    std::string bytes = read_bytes(in("out.png"));
    Magick::Image out;
    out.read(Magick::Blob(bytes.data(), bytes.size()));
    for (auto [x, want] : {std::pair{c.width / 4, c.left}, std::pair{c.width * 3 / 4, c.right}}) {
      Magick::ColorRGB got = out.pixelColor(x, 120), expected = Magick::Color(want);
      EXPECT_NEAR(got.red(), expected.red(), 0.03) << x;
      EXPECT_NEAR(got.green(), expected.green(), 0.03) << x;
      EXPECT_NEAR(got.blue(), expected.blue(), 0.03) << x;
    }
  }
}

// ---- normalisation ------------------------------------------------------------------

TEST_F(GdiPlusTest, NormalisationTriesGdiPlusThenTheLibraryAndNeverCopies) {
  auto previous = _replace_gdi(make());
  fs::path dst = photos() / "5.png";

  // GDI+ decodes this one: the library is not asked.
  ASSERT_TRUE(normalize_photo(source(300, 400, "a.jpg"), dst));
  EXPECT_EQ(read_bytes(dst), "FAKEPNG 180 240");

  // GDI+ cannot, the library can.
  write_image(in("b.jpg"), 100, 50, "JPEG");
  ASSERT_TRUE(normalize_photo(in("b.jpg"), dst));
  EXPECT_EQ(inspect(dst).width, 480u);

  // Neither can: with the converters there, a PNG or GIF they cannot read is
  // no photo either; it is not copied.
  write_bytes(in("c.png"), png_without_pixels(30, 40));
  write_bytes(in("c.GIF"), std::string("GIF89a\x01\0\x01\0", 10) + "not decodable");
  write_bytes(in("text.png"), "just some text, named like a picture");
  for (const char* name : {"c.png", "c.GIF", "text.png"}) {
    EXPECT_FALSE(normalize_photo(in(name), dst)) << name;
    EXPECT_EQ(inspect(dst).width, 480u) << name;
  }
  // GDI+ alone is a converter too: without the module nothing is copied.
  EXPECT_FALSE(_use_library(work_.path() / "none" / "libvelkor_magick.so"));
  EXPECT_TRUE(converter_available());
  EXPECT_FALSE(normalize_photo(in("c.png"), dst));
  EXPECT_TRUE(_use_library(_library_file()));
  _replace_gdi(std::move(previous));
}

TEST_F(PhotosTest, FailedNormalisationKeepsTheOlderPhoto) {
  fs::path dst = photos() / "7.png";
  write_bytes(dst, "older photo");
  for (const char* name : {"bad.JPG", "bad.webp", "bad.txt", "missing.png"}) {
    if (std::string(name) != "missing.png") write_bytes(in(name), "not a picture");
    EXPECT_FALSE(normalize_photo(in(name), dst)) << name;
    EXPECT_EQ(read_bytes(dst), "older photo");
  }
  EXPECT_EQ(listing(photos()), std::vector<std::string>{"7.png"});  // no temporary file left

  write_image(in("good.jpg"), 30, 40, "JPEG");
  ASSERT_TRUE(normalize_photo(in("good.jpg"), dst));
  EXPECT_EQ(inspect(dst).height, 240u);
  EXPECT_EQ(listing(photos()), std::vector<std::string>{"7.png"});
}

TEST_F(PhotosTest, NormalisationMakesTheDestinationFolder) {
  write_image(in("a.png"), 6, 8, "PNG");
  ASSERT_TRUE(normalize_photo(in("a.png"), in("x") / "y" / "1.png", 24));
  EXPECT_EQ(inspect(in("x") / "y" / "1.png").height, 24u);

  write_bytes(in("file"), "in the way");
  EXPECT_THROW(normalize_photo(in("a.png"), in("file") / "1.png"), fs::filesystem_error);
}

TEST(CopyReady, CopiesOnlyPngAndGifSources) {
  TempDir dir;
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "abc";
  write_bytes(dir.path() / "a.Png", png);
  write_bytes(dir.path() / "a.jpg", png);
  write_bytes(dir.path() / "b.gif", "GIF87a");
  write_bytes(dir.path() / "out.png", "older and longer than the copy");
  EXPECT_TRUE(_copy_ready(dir.path() / "a.Png", dir.path() / "out.png"));
  EXPECT_EQ(read_bytes(dir.path() / "out.png"), png);
  EXPECT_TRUE(_copy_ready(dir.path() / "b.gif", dir.path() / "out.png"));
  EXPECT_EQ(read_bytes(dir.path() / "out.png"), "GIF87a");
  EXPECT_FALSE(_copy_ready(dir.path() / "a.jpg", dir.path() / "out2.png"));
  EXPECT_FALSE(_copy_ready(dir.path() / "none.gif", dir.path() / "out2.png"));
  EXPECT_FALSE(_copy_ready(dir.path() / "a.Png", dir.path() / "no" / "out2.png"));
  // A .png or .gif name over other content: text, an HTML page, a JPEG, a
  // signature cut short, an empty file.
  const std::vector<std::pair<const char*, std::string>> others = {
      {"t.png", "just text"}, {"h.gif", "<html>"},  {"j.png", "\xFF\xD8\xFF\xE0"},
      {"s.png", "\x89PNG"},   {"g.gif", "GIF8"},    {"e.png", ""}};
  for (const auto& [name, bytes] : others) {
    write_bytes(dir.path() / name, bytes);
    EXPECT_FALSE(_copy_ready(dir.path() / name, dir.path() / "out2.png")) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out2.png"));
}

// A picture that only says it is huge is refused before anything decodes it;
// copied, it would have frozen every later view of the photo.
TEST_F(PhotosTest, PicturesDeclaringTooManyPixelsAreRefusedUndecoded) {
  write_image(in("small.jpg"), 30, 40, "JPEG");
  EXPECT_EQ(_declared_size(in("small.jpg")), (PictureSize{30, 40}));
  write_bytes(in("edge.png"), png_header_only(10'000, 10'000));
  EXPECT_EQ(_declared_size(in("edge.png")), (PictureSize{10'000, 10'000}));
  EXPECT_EQ(_declared_size(in("missing.png")), std::nullopt);

  fs::path dst = photos() / "3.png";
  write_bytes(dst, "older photo");
  const struct {
    const char* name;
    std::string bytes;
    PictureSize size;
  } cases[] = {
      {"wide.png", png_header_only(10'001, 10'000), {10'001, 10'000}},
      {"huge.png", png_header_only(0x7FFFFFFF, 0x7FFFFFFF), {0x7FFFFFFF, 0x7FFFFFFF}},
      {"canvas.gif", gif(20'000, 20'000), {20'000, 20'000}},
      {"frame.gif", gif(1, 1, 20'000, 20'000), {20'000, 20'000}},
      {"fill.jpg", with_bytes_before(jpeg_header(12'000, 9000, "\x22\x11\x11", false), "\xC0", "\xFF\xFF"),
       {12'000, 9000}},
      {"padded.jpg", with_bytes_before(jpeg_header(12'000, 9000, "\x22\x11\x11", true), "\xC2", std::string(2, '\0')),
       {12'000, 9000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(in(c.name), c.bytes);
    EXPECT_EQ(_declared_size(in(c.name)), c.size);
    Refusal why;
    EXPECT_FALSE(normalize_photo(in(c.name), dst, TARGET_HEIGHT, &why));
    EXPECT_EQ(why, (Refusal{Refusal::OVER_CAP, c.size}));
    EXPECT_EQ(read_bytes(dst), "older photo");
  }
  // At the limit the ways are tried as before; this one no converter reads.
  EXPECT_FALSE(normalize_photo(in("edge.png"), dst));
  EXPECT_EQ(read_bytes(dst), "older photo");
}

// Every refusal says why.  Under the pixel cap, some pictures need more
// memory than a conversion may take, whatever size they are decoded at; the
// converter tells them from their headers, or from the decoder's own
// refusal, before it holds any of that memory.
TEST_F(PhotosTest, EachRefusalSaysWhy) {
  const fs::path dst = photos() / "4.png";
  // A 40 × 30 WebP whose picture chunk, and the file around it, claim
  // `bytes` bytes.
  write_image(in("plain.webp"), 40, 30, "WEBP");
  auto webp_claiming = [plain = read_bytes(in("plain.webp"))](uint32_t bytes) {
    return "RIFF" + le(bytes + 12, 4) + plain.substr(8, 8) + le(bytes, 4) + plain.substr(20);
  };
  const struct {
    const char* name;
    std::string bytes;
    Refusal why;
  } cases[] = {
      // Their coefficients do not fit: 6, 4 and 8 bytes a pixel.
      {"progressive.jpg", jpeg_header(8000, 7500, "\x11\x11\x11", true), {Refusal::TOO_LARGE, {8000, 7500}}},
      {"progressive-422.jpg", jpeg_header(10'000, 9000, "\x21\x11\x11", true), {Refusal::TOO_LARGE, {10'000, 9000}}},
      {"progressive-cmyk.jpg", jpeg_header(7000, 7000, std::string(4, '\x11'), true), {Refusal::TOO_LARGE, {7000, 7000}}},
      // A baseline JPEG is read row by row: this one only fails because its
      // pixels are missing.
      {"baseline.jpg", jpeg_header(8000, 7500, "\x11\x11\x11", false), {Refusal::UNREADABLE, {8000, 7500}}},
      {"deep-interlaced.png", png_header_only(8000, 7000, 16, 1), {Refusal::TOO_LARGE, {8000, 7000}}},
      {"lossless.webp", webp_lossless_header(10'000, 9000), {Refusal::TOO_LARGE, {10'000, 9000}}},
      // libwebp decodes a lossy picture's alpha whole: a byte a pixel, and
      // four more when it is compressed.
      {"compressed-alpha.webp", webp_lossy_alpha_header(9000, 8000, 1), {Refusal::TOO_LARGE, {9000, 8000}}},
      {"raw-alpha.webp", webp_lossy_alpha_header(9000, 8000, 0), {Refusal::UNREADABLE, {9000, 8000}}},
      {"lossless-frame.webp",
       webp_animation(10'000, 9000, webp_frame(0, 0, 10'000, 9000, webp_lossless_header(10'000, 9000).substr(12))),
       {Refusal::TOO_LARGE, {10'000, 9000}}},
      {"wide.png", png_header_only(10'001, 10'000), {Refusal::OVER_CAP, {10'001, 10'000}}},
      {"text.jpg", "just some text, named like a picture", {Refusal::UNREADABLE}},
      // A chunk that claims more than the file holds is damaged, not large.
      {"claims-more.webp", webp_claiming(0xFFFFFFE0), {Refusal::UNREADABLE, {40, 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(in(c.name), c.bytes);
    Refusal why;
    EXPECT_FALSE(normalize_photo(in(c.name), dst, TARGET_HEIGHT, &why));
    EXPECT_EQ(why, c.why);
  }
  // A photo that converts but cannot take its place: a folder stands there.
  write_image(in("good.jpg"), 30, 40, "JPEG");
  write_bytes(dst / "inside", "x");
  Refusal why;
  EXPECT_FALSE(normalize_photo(in("good.jpg"), dst, TARGET_HEIGHT, &why));
  EXPECT_EQ(why, (Refusal{Refusal::NOT_SAVED, {30, 40}}));
  EXPECT_EQ(listing(photos()), Strings{"4.png"});
}

// The summary's lines on failed pictures: the first eight, grouped by their
// reason, a too-large one with its size; past them, the first picture of each
// reason not yet said.
TEST(FailureTexts, GroupEachPictureUnderItsReason) {
  ImportResult r;
  r.failed = {"a.jpg", "b.png", "c.jpg", "d.bmp", "e.png", "f.jpg", "g.jpg", "h.webp", "i.png"};
  r.refusals = {{Refusal::TOO_LARGE, {8000, 7500}},
                {Refusal::UNREADABLE},
                {Refusal::NO_CONVERTER},
                {Refusal::TOO_LARGE, {10'000, 9000}},
                {Refusal::OVER_CAP, {10'001, 10'000}},
                {Refusal::NO_CONVERTER},
                {Refusal::NOT_SAVED, {30, 40}},
                {Refusal::TOO_LARGE},
                {Refusal::OVER_CAP, {20'000, 20'000}}};
  EXPECT_EQ(failure_texts(r, 8),
            (Strings{"图片读取失败：a.jpg（8000 × 7500 像素）、d.bmp（10000 × 9000 像素）、h.webp"
                     "\n原因：图片太大，无法转换；请缩小后再导入，或另存为普通 JPEG 图片。",
                     "图片读取失败：b.png\n原因：不是能导入的图片，或文件已损坏。",
                     "图片读取失败：c.jpg、f.jpg\n原因：图片转换组件（libvelkor_magick.so）无法加载，"
                     "\n只有 PNG 和 GIF 图片能原样导入；重新安装本程序即可恢复。",
                     "图片读取失败：e.png（10001 × 10000 像素）\n原因：图片太大（超过 1 亿像素），无法转换；请缩小后再导入。",
                     "图片读取失败：g.jpg\n原因：照片无法写入数据文件夹（磁盘已满，或没有写入权限）。"}));
  EXPECT_EQ(failure_texts(r, 1),
            (Strings{"图片读取失败：a.jpg（8000 × 7500 像素）\n原因：图片太大，无法转换；请缩小后再导入，或另存为普通 JPEG 图片。",
                     "图片读取失败：b.png\n原因：不是能导入的图片，或文件已损坏。",
                     "图片读取失败：c.jpg\n原因：图片转换组件（libvelkor_magick.so）无法加载，"
                     "\n只有 PNG 和 GIF 图片能原样导入；重新安装本程序即可恢复。",
                     "图片读取失败：e.png（10001 × 10000 像素）\n原因：图片太大（超过 1 亿像素），无法转换；请缩小后再导入。",
                     "图片读取失败：g.jpg\n原因：照片无法写入数据文件夹（磁盘已满，或没有写入权限）。"}));
  EXPECT_TRUE(failure_texts(ImportResult{}, 8).empty());
}

// ---- matching ------------------------------------------------------------------------

struct Student {
  std::string no, name;
};

// Files matched to students, shown as "file→name" and "file→-" for unmatched,
// in file order.
std::vector<std::string> match(const std::vector<Student>& students, const std::vector<std::string>& files) {
  std::vector<Row> rows;
  for (const Student& s : students) rows.push_back(Row{{"student_no", s.no}, {"name", s.name}});
  std::vector<fs::path> paths;
  for (const std::string& f : files) paths.push_back(fs::path("/in") / f);
  MatchResult r = match_students(paths, rows);
  std::map<std::string, std::string> to;
  for (const auto& [file, pos] : r.matches) to[file.filename().string()] = students.at(pos).name;
  for (const fs::path& file : r.unmatched) to[file.filename().string()] = "-";
  EXPECT_EQ(r.matches.size() + r.unmatched.size(), files.size());
  std::vector<std::string> out;
  for (const std::string& f : files) out.push_back(f + "→" + to[f]);
  return out;
}


TEST(MatchStudents, NumberThenNameThenContainment) {
  std::vector<Student> cls = {{"2024001", "张三"}, {"2024002", "李四"}, {" 2024003 ", "王五"}, {"", "2024001"}};
  EXPECT_EQ(match(cls, {"2024001.jpg", "李四.png", "2024003.jpg", "王五_1寸.jpg", "abc张三.jpg"}),
            (Strings{"2024001.jpg→张三", "李四.png→李四", "2024003.jpg→王五", "王五_1寸.jpg→-", "abc张三.jpg→-"}));
  // The stem is trimmed; case counts; the suffix is only the part after a
  // dot that is neither first nor last.
  EXPECT_EQ(match(cls, {" 李四 .jpg", "张三.tar.gz"}), (Strings{" 李四 .jpg→李四", "张三.tar.gz→张三"}));
  EXPECT_EQ(match({{"", "Ann"}}, {"ann.jpg", "Ann..png"}), (Strings{"ann.jpg→-", "Ann..png→Ann"}));
  EXPECT_EQ(match({{"", "Ann"}}, {".Ann"}), (Strings{".Ann→Ann"}));
}

TEST(MatchStudents, SharedNamesAndNumbersAndServedStudents) {
  std::vector<Student> two = {{"", "张三"}, {"", "张三丰"}};
  EXPECT_EQ(match(two, {"张三丰.jpg", "张三丰_1寸.jpg"}), (Strings{"张三丰.jpg→张三丰", "张三丰_1寸.jpg→张三"}));
  EXPECT_EQ(match(two, {"张三丰_1寸.jpg"}), (Strings{"张三丰_1寸.jpg→-"}));
  EXPECT_EQ(match(two, {"张三.jpg", "张三丰_1寸.jpg"}), (Strings{"张三.jpg→张三", "张三丰_1寸.jpg→张三丰"}));

  // A name held twice never matches by name; once one holder is served by
  // number, containment finds the other.
  std::vector<Student> twins = {{"01", "张三"}, {"02", "张三"}};
  EXPECT_EQ(match(twins, {"张三.jpg"}), (Strings{"张三.jpg→-"}));
  std::vector<std::string> got = match(twins, {"01.jpg", "张三.jpg"});
  EXPECT_EQ(got, (Strings{"01.jpg→张三", "张三.jpg→张三"}));

  // A number held twice is tried by name and containment.
  EXPECT_EQ(match({{"2024001", "甲"}, {"2024001", "乙"}}, {"2024001.jpg", "2024001乙.jpg"}),
            (Strings{"2024001.jpg→-", "2024001乙.jpg→乙"}));

  // A later file for a served student: unmatched by number and by name.
  EXPECT_EQ(match({{"7", "李四"}}, {"7.jpg", "李四.png", "李四_2.png"}),
            (Strings{"7.jpg→李四", "李四.png→-", "李四_2.png→-"}));

  // Missing and blank fields give no entry; no students, no matches.
  EXPECT_EQ(match({{"", ""}, {" ", "  "}}, {".jpg", " .jpg"}), (Strings{".jpg→-", " .jpg→-"}));
  EXPECT_EQ(match({}, {"张三.jpg"}), (Strings{"张三.jpg→-"}));
  MatchResult r = match_students({"/in/张三.jpg"}, {Row{{"id", 1}}, Row{{"name", "张三"}}});
  ASSERT_EQ(r.matches.size(), 1u);
  EXPECT_EQ(r.matches[0].second, 1u);
}

TEST(MatchStudents, TwinsAreToldApartByPosition) {
  std::vector<Row> rows = {Row{{"student_no", "01"}, {"name", "张三"}}, Row{{"student_no", "02"}, {"name", "张三"}}};
  MatchResult r = match_students({"/in/01.jpg", "/in/张三.jpg"}, rows);
  ASSERT_EQ(r.matches.size(), 2u);
  EXPECT_EQ(r.matches[0].second, 0u);
  EXPECT_EQ(r.matches[1].second, 1u);
}

// ---- bulk import -----------------------------------------------------------------------

class ImportTest : public PhotosTest {
 protected:
  ImportTest() : db_((work_.path() / "velkor.db").string()) { cid_ = db_.create_class("一班"); }
  int64_t add(const std::string& name, const std::string& no = "") { return db_.add_student(cid_, name, no); }
  std::string photo_of(int64_t sid) { return db_.get_student(sid)->text("photo"); }
  fs::path folder() const { return work_.path() / "相片"; }
  Database db_;
  int64_t cid_ = 0;
};

TEST_F(ImportTest, MatchesConvertsAndRecordsEachPhoto) {
  int64_t zhang = add("张三"), li = add("李四"), wang = add("王五", "2024003"), zhao = add("赵六");
  int64_t sun = add("孙七"), qian = add("钱八");
  db_.set_student_photo(sun, "older.png");

  write_image(folder() / "张三.JPG", 300, 400, "JPEG");
  write_image(folder() / "张三.png", 300, 400, "PNG");  // sorts after 张三.JPG, whose photo 张三 takes
  write_image(folder() / "李四.png", 64, 32, "PNG");
  write_image(folder() / "2024003.bmp", 20, 20, "BMP");
  write_image(folder() / "赵六_1寸.webp", 30, 40, "WEBP");
  write_bytes(folder() / "孙七.jpg", "not a picture");                         // matched, fails
  write_bytes(folder() / "钱八.gif", std::string("GIF89a\x01\0\x01\0", 10) + "and bytes that no decoder takes");  // fails
  int64_t zhou = add("周九");
  write_bytes(folder() / "周九.png", "a text file named like a picture");  // matched, fails
  write_image(folder() / "Zed.png", 5, 5, "PNG");
  write_image(folder() / "abc.png", 5, 5, "PNG");
  // Not image files: other suffixes, no suffix, a sub-folder and its files.
  for (const char* name : {"李四.jfif", "李四.heic", "notes.txt", "王五", ".png"}) write_bytes(folder() / name, "x");
  write_image(folder() / "sub" / "赵六.jpg", 5, 5, "JPEG");
  fs::create_directories(folder() / "folder.jpg");

  std::vector<std::pair<int64_t, int64_t>> progress;
  ImportResult r =
      import_photos(db_, cid_, folder(), nullptr, [&](int64_t done, int64_t all) { progress.emplace_back(done, all); });
  // One report after each matched picture, failed ones included.
  const int64_t handled = r.imported + static_cast<int64_t>(r.failed.size());
  ASSERT_EQ(progress.size(), static_cast<size_t>(handled));
  for (int64_t i = 0; i < handled; ++i) EXPECT_EQ(progress[i], std::make_pair(i + 1, handled));
  EXPECT_EQ(r.imported, 4);
  EXPECT_EQ(r.unmatched, (Strings{"Zed.png", "abc.png"}));
  EXPECT_EQ(r.served, (std::vector<ServedFile>{{"张三.png", {"张三.JPG"}}}));
  EXPECT_EQ(r.failed, (Strings{"周九.png", "孙七.jpg", "钱八.gif"}));
  EXPECT_EQ(r.total, 10);
  EXPECT_EQ(r.refusals, (std::vector<Refusal>{{Refusal::UNREADABLE}, {Refusal::UNREADABLE},
                                              {Refusal::UNREADABLE, PictureSize{1, 1}}}));
  EXPECT_EQ(photo_of(zhou), "");
  EXPECT_EQ(photo_of(qian), "");

  for (auto [sid, width] :
       std::vector<std::pair<int64_t, unsigned>>{{zhang, 180u}, {li, 480u}, {wang, 240u}, {zhao, 180u}}) {
    std::string name = text::int_text(sid) + ".png";
    EXPECT_EQ(photo_of(sid), name);
    Picture pic = inspect(photos() / name);
    EXPECT_EQ(pic.format, "PNG");
    EXPECT_EQ(pic.width, width) << name;
    EXPECT_EQ(pic.height, 240u) << name;
    EXPECT_EQ(student_photo(db_.get_student(sid)), (photos() / name).string());
  }
  EXPECT_EQ(photo_of(sun), "older.png");
  EXPECT_FALSE(fs::exists(photos() / (text::int_text(qian) + ".png")));
  EXPECT_EQ(db_.photo_count(cid_), 5);

  // Deleting a student takes its file with it.
  db_.delete_student(zhang);
  EXPECT_FALSE(fs::exists(photos() / (text::int_text(zhang) + ".png")));
}

// Each picture not imported says why: it names no student, its student has
// its photo from another picture, or it is no picture that can be read,
// whatever its name.  A student whose picture cannot be converted takes the
// next one that names it.
TEST_F(ImportTest, EachPictureNotImportedSaysWhy) {
  int64_t zhang = add("张三"), feng = add("张三丰"), li = add("李四", "7"), wang = add("王五");
  write_bytes(folder() / "张三.jpg", "damaged");         // fails; 张三 is not served
  write_image(folder() / "张三.png", 30, 40, "PNG");     // so this one is imported
  write_image(folder() / "张三丰.jpg", 30, 40, "JPEG");
  write_image(folder() / "张三丰_1寸.jpg", 30, 40, "JPEG");  // names both, each served
  write_image(folder() / "7.jpg", 30, 40, "JPEG");
  write_image(folder() / "李四.png", 30, 40, "PNG");       // by name, served by 7.jpg
  write_image(folder() / "李四_2.webp", 30, 40, "WEBP");   // by containment, served by 7.jpg
  write_bytes(folder() / "李四_3.png", "no picture");       // served, but no picture either
  write_image(folder() / "路人.png", 30, 40, "PNG");       // names nobody
  write_bytes(folder() / "路人.gif", "");                   // nobody, and empty
  write_bytes(folder() / "王五.jpg", "\xFF\xD8\xFF\xE0 cut short");
  write_image(folder() / "王五_1寸.bmp", 30, 40, "BMP");
  std::vector<std::pair<int64_t, int64_t>> progress;
  ImportResult r =
      import_photos(db_, cid_, folder(), nullptr, [&](int64_t done, int64_t all) { progress.emplace_back(done, all); });
  EXPECT_EQ(r.imported, 4);
  EXPECT_EQ(r.unmatched, Strings{"路人.png"});
  EXPECT_EQ(r.served, (std::vector<ServedFile>{{"张三丰_1寸.jpg", {"张三.png", "张三丰.jpg"}},
                                               {"李四.png", {"7.jpg"}},
                                               {"李四_2.webp", {"7.jpg"}}}));
  EXPECT_EQ(r.failed, (Strings{"张三.jpg", "李四_3.png", "王五.jpg", "路人.gif"}));
  EXPECT_EQ(r.refusals, std::vector<Refusal>(4, Refusal{Refusal::UNREADABLE}));
  EXPECT_EQ(r.total, 12);
  for (int64_t sid : {zhang, feng, li, wang}) EXPECT_EQ(photo_of(sid), text::int_text(sid) + ".png");
  // Counted as they are converted: a picture that fails leaves its student
  // to a later one, which is then counted too.
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 4}, {2, 5}, {3, 5}, {4, 5}, {5, 6}, {6, 6}}));
}

TEST_F(ImportTest, NewPhotoReplacesTheOldOneAndAFailureKeepsIt) {
  int64_t sid = add("张三", "01");
  std::string name = text::int_text(sid) + ".png";
  write_image(folder() / "01.png", 10, 10, "PNG");
  ASSERT_EQ(import_photos(db_, cid_, folder()).imported, 1);
  EXPECT_EQ(inspect(photos() / name).width, 240u);

  fs::remove(folder() / "01.png");
  write_image(folder() / "张三.jpg", 20, 10, "JPEG");
  ASSERT_EQ(import_photos(db_, cid_, folder()).imported, 1);
  EXPECT_EQ(inspect(photos() / name).width, 480u);
  EXPECT_EQ(photo_of(sid), name);

  write_bytes(folder() / "张三.jpg", "damaged");
  ImportResult r = import_photos(db_, cid_, folder());
  EXPECT_EQ(r.failed, Strings{"张三.jpg"});
  EXPECT_EQ(inspect(photos() / name).width, 480u);
  EXPECT_EQ(listing(photos()), Strings{name});
}

TEST_F(ImportTest, RemovesOnlyItsOwnStaleTemporaries) {
  const long gone = 999'999'999;  // beyond any process id
  const long alive = static_cast<long>(::getppid());
  const Strings stale = {files::temp_name("photo", gone, 0), ".12.png." + std::to_string(gone) + "-3.tmp"};
  const Strings kept = {files::temp_name("photo", alive, 0),  // a run still at work
                        ".12.png." + std::to_string(alive) + "-0.tmp",
                        files::temp_name("export", gone, 0),
                        "12.png",
                        ".12.png.tmp",
                        ".velkor-photo-x-0.tmp",
                        "a" + files::temp_name("photo", gone, 0),
                        files::temp_name("photo", gone, 0) + ".bak"};
  for (const Strings* names : {&stale, &kept})
    for (const std::string& name : *names) write_bytes(photos() / name, "x");
  fs::create_directories(photos() / files::temp_name("photo", gone, 1));  // a folder is never removed

  add("张三");
  write_image(folder() / "张三.png", 4, 4, "PNG");
  ASSERT_EQ(import_photos(db_, cid_, folder()).imported, 1);
  Strings expected = kept;
  expected.push_back(files::temp_name("photo", gone, 1));
  expected.push_back(photo_of(db_.list_students(cid_).at(0).id()));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(photos()), expected);
}

TEST_F(ImportTest, APhotoWhoseRecordCannotBeWrittenIsNotLeftBehind) {
  int64_t zhang = add("张三", "01"), li = add("李四", "02"), wang = add("王五", "03");
  std::string li_file = text::int_text(li) + ".png";
  write_image(folder() / "02.png", 10, 10, "PNG");
  ASSERT_EQ(import_photos(db_, cid_, folder()).imported, 1);
  ASSERT_EQ(inspect(photos() / li_file).width, 240u);

  db_.q("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF photo ON students WHEN NEW.id <> " + text::int_text(zhang) +
        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  write_image(folder() / "01.png", 10, 10, "PNG");
  write_image(folder() / "02.png", 20, 10, "PNG");
  write_image(folder() / "03.png", 10, 10, "PNG");
  ImportResult done;
  EXPECT_THROW(import_photos(db_, cid_, folder(), &done), DbError);
  EXPECT_EQ(done.imported, 1);
  // 李四's record already names the new file: it stays, as the photo the record shows.
  EXPECT_EQ(inspect(photos() / li_file).width, 480u);
  EXPECT_EQ(photo_of(li), li_file);

  // 王五 had none: the file that no record names is removed again.
  fs::remove(folder() / "01.png");
  fs::remove(folder() / "02.png");
  EXPECT_THROW(import_photos(db_, cid_, folder(), &done), DbError);
  EXPECT_EQ(done.imported, 0);
  EXPECT_EQ(photo_of(wang), "");
  EXPECT_EQ(listing(photos()), (Strings{text::int_text(zhang) + ".png", li_file}));
}

TEST_F(ImportTest, EmptyFoldersClassesAndMissingFolders) {
  fs::create_directories(folder());
  write_bytes(folder() / "readme.txt", "x");
  ImportResult r = import_photos(db_, cid_, folder());
  EXPECT_EQ(r.imported, 0);
  EXPECT_TRUE(r.unmatched.empty());
  EXPECT_TRUE(r.failed.empty());
  EXPECT_EQ(r.total, 0);
  EXPECT_TRUE(fs::is_directory(photos()));

  // A class without students: everything is unmatched.
  write_image(folder() / "张三.png", 4, 4, "PNG");
  r = import_photos(db_, cid_, folder());
  EXPECT_EQ(r.unmatched, Strings{"张三.png"});
  EXPECT_EQ(r.total, 1);

  EXPECT_THROW(import_photos(db_, cid_, work_.path() / "missing"), fs::filesystem_error);
}

// ---- without the converter module --------------------------------------------------

// The module missing, a file in its place that is no library, or a module
// of an older build: the loader says why it was not loaded, PNG and GIF
// pictures are stored as they are, checked against the pixel cap by the size
// their headers give, everything else fails, and the import says why.
class WithoutModuleTest : public ImportTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(_use_library(_library_file()));
    ImportTest::TearDown();
  }
};

TEST_F(WithoutModuleTest, PngAndGifAreCopiedWithinTheCapAndTheRestFail) {
  write_bytes(work_.path() / "junk" / "libvelkor_magick.so", "not a library");
  write_image(in("real.png"), 30, 40, "PNG");
  write_image(in("real.gif"), 10, 20, "GIF");
  write_image(in("photo.jpg"), 30, 40, "JPEG");
  write_bytes(in("edge.png"), png_header_only(10'000, 10'000));
  write_bytes(in("nopixels.PNG"), png_without_pixels(30, 40));
  write_bytes(in("big-frame.gif"), gif(1, 1, 20'000, 20'000));
  write_bytes(in("wide.png"), png_header_only(10'001, 10'000));
  write_bytes(in("cut.png"), std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16));
  write_bytes(in("cut.gif"), "GIF89a");
  write_bytes(in("text.png"), "just some text, named like a picture");
  write_bytes(in("huge.jpg"), jpeg_header(12'000, 9000, "\x22\x11\x11", false));
  write_bytes(in("jpeg.png"), read_bytes(in("photo.jpg")));
  write_bytes(in("fill.jpg"), with_bytes_before(read_bytes(in("photo.jpg")), "\xDB\xC0", "\xFF\xFF"));
  write_bytes(in("huge-fill.jpg"), with_bytes_before(read_bytes(in("huge.jpg")), "\xC0", "\xFF\xFF\xFF"));
  write_bytes(in("huge-padded.jpg"), with_bytes_before(read_bytes(in("huge.jpg")), "\xC0", std::string("\0\xFF\0", 3)));
  // Each refused picture with its own reason: only the JPEG within the cap
  // fails for want of the converter.
  const struct {
    const char* name;
    std::optional<PictureSize> size;
    std::optional<Refusal::Kind> refused;  // nothing: copied
  } cases[] = {
      {"real.png", PictureSize{30, 40}, std::nullopt},
      {"real.gif", PictureSize{10, 20}, std::nullopt},
      {"edge.png", PictureSize{10'000, 10'000}, std::nullopt},
      {"nopixels.PNG", PictureSize{30, 40}, std::nullopt},
      {"photo.jpg", PictureSize{30, 40}, Refusal::NO_CONVERTER},
      {"huge.jpg", PictureSize{12'000, 9000}, Refusal::OVER_CAP},
      {"fill.jpg", PictureSize{30, 40}, Refusal::NO_CONVERTER},
      {"huge-fill.jpg", PictureSize{12'000, 9000}, Refusal::OVER_CAP},
      {"huge-padded.jpg", PictureSize{12'000, 9000}, Refusal::OVER_CAP},
      {"jpeg.png", PictureSize{30, 40}, Refusal::UNREADABLE},
      {"big-frame.gif", PictureSize{20'000, 20'000}, Refusal::OVER_CAP},
      {"wide.png", PictureSize{10'001, 10'000}, Refusal::OVER_CAP},
      {"cut.png", std::nullopt, Refusal::UNREADABLE},
      {"cut.gif", std::nullopt, Refusal::UNREADABLE},
      {"text.png", std::nullopt, Refusal::UNREADABLE},
  };
  // A picture is no library either, and too long to be refused for its length.
  write_bytes(work_.path() / "picture" / "libvelkor_magick.so", read_bytes(in("real.png")));
  // Each module that is not loaded, and what the loader said of it.
  const std::pair<fs::path, std::string> modules[] = {
      {work_.path() / "missing" / "libvelkor_magick.so", "cannot open shared object file: No such file or directory"},
      {work_.path() / "junk" / "libvelkor_magick.so", "file too short"},
      {work_.path() / "picture" / "libvelkor_magick.so", "invalid ELF header"},
      {VELKOR_OLDER_MAGICK_MODULE, "undefined symbol: velkor_magick_declared_size"},
      {VELKOR_BARE_MAGICK_MODULE, "undefined symbol: velkor_magick_convert"},  // the first entry missed
  };
  for (const auto& [module, said] : modules) {
    SCOPED_TRACE(module.string());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(_use_library(module));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "velkor: cannot load the photo converter " + module.string() +
                                                            ": " + module.string() + ": " + said + "\n");
    EXPECT_FALSE(converter_available());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(_declared_size(in(c.name)), c.size);
      fs::path dst = photos() / "9.png";
      fs::remove(dst);
      Refusal why;
      EXPECT_EQ(normalize_photo(in(c.name), dst, TARGET_HEIGHT, &why), !c.refused);
      if (!c.refused) {
        EXPECT_EQ(read_bytes(dst), read_bytes(in(c.name)));
      } else {
        EXPECT_EQ(why, (Refusal{*c.refused, c.size.value_or(PictureSize{})}));
        EXPECT_FALSE(fs::exists(dst));
      }
    }
  }

  int64_t zhang = add("张三"), li = add("李四");
  write_image(folder() / "张三.png", 30, 40, "PNG");
  write_image(folder() / "李四.jpg", 30, 40, "JPEG");
  // A picture of a kind that only the module reads, naming nobody: nothing
  // tells that it cannot be read.
  write_image(folder() / "路人.bmp", 30, 40, "BMP");
  ImportResult r = import_photos(db_, cid_, folder());
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.unmatched, Strings{"路人.bmp"});
  EXPECT_EQ(r.failed, Strings{"李四.jpg"});
  EXPECT_EQ(r.refusals, (std::vector<Refusal>{{Refusal::NO_CONVERTER, {30, 40}}}));
  EXPECT_EQ(read_bytes(photos() / photo_of(zhang)), read_bytes(folder() / "张三.png"));
  EXPECT_EQ(photo_of(li), "");

  // With the module back, both are converted and nothing is said.
  ASSERT_TRUE(_use_library(_library_file()));
  r = import_photos(db_, cid_, folder());
  EXPECT_EQ(r.imported, 2);
  EXPECT_TRUE(r.refusals.empty());
  EXPECT_EQ(inspect(photos() / photo_of(zhang)).height, 240u);
  EXPECT_EQ(inspect(photos() / photo_of(li)).height, 240u);
}

}  // namespace
}  // namespace velkor::photos
