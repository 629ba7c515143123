// The converter module in a process that holds nothing of the program: this
// test links neither velkor_core nor velkor_ui, and loads the module with
// RTLD_NOW, so a single function that the module expects from the program
// fails the load.  Then the module converts a picture and cleans up after
// itself and after runs that ended before they could.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "velkor/magick/photos_magick_entry.hpp"

namespace {

namespace fs = std::filesystem;

std::string le(uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// A 24-bit BMP of w × h pixels, all one colour.
std::string bmp(uint32_t w, uint32_t h) {
  const uint32_t row = (w * 3 + 3) / 4 * 4;
  std::string pixels;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) pixels += "\xCC\x66\x33";
    pixels.append(row - w * 3, '\0');
  }
  return "BM" + le(54 + static_cast<uint32_t>(pixels.size()), 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(w, 4) +
         le(h, 4) + le(1, 2) + le(24, 2) + le(0, 4) + le(static_cast<uint32_t>(pixels.size()), 4) + le(2835, 4) +
         le(2835, 4) + le(0, 4) + le(0, 4) + pixels;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

TEST(MagickModule, LoadsIntoABareProcessConvertsAndCleansUp) {
  // The module's temporary folders go where TMPDIR says.
  std::string pattern = (fs::temp_directory_path() / "magick-module-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path tmp = pattern;
  ASSERT_EQ(::setenv("TMPDIR", tmp.c_str(), 1), 0);
  // Left by runs that ended mid-conversion: one whose process is gone, one
  // whose process still runs.
  const fs::path stale = tmp / "velkor-magick-999999999-AbC123";
  const fs::path alive = tmp / ("velkor-magick-" + std::to_string(::getppid()) + "-AbC123");
  fs::create_directories(stale / "inner");
  fs::create_directories(alive);
  std::ofstream(stale / "inner" / "gmcache") << "pixels";

  void* module = ::dlopen(VELKOR_MAGICK_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto convert = reinterpret_cast<velkor::magick::ConvertEntry>(::dlsym(module, velkor::magick::CONVERT_ENTRY));
  auto declared =
      reinterpret_cast<velkor::magick::DeclaredSizeEntry>(::dlsym(module, velkor::magick::DECLARED_SIZE_ENTRY));
  ASSERT_NE(convert, nullptr);
  ASSERT_NE(declared, nullptr);

  const fs::path src = tmp / "张三.bmp", dst = tmp / "out.png";
  std::ofstream(src, std::ios::binary) << bmp(4, 6);
  uint64_t width = 0, height = 0;
  EXPECT_EQ(declared(src.c_str(), &width, &height), 1);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(height, 6u);
  ASSERT_EQ(convert(src.c_str(), dst.c_str(), 240), velkor::magick::CONVERTED);
  std::string png = read_bytes(dst);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(be32(png, 16), 160u);
  EXPECT_EQ(be32(png, 20), 240u);

  // What is not a picture is refused, and says nothing of its size.
  std::ofstream(tmp / "text.bmp") << "no picture";
  EXPECT_EQ(declared((tmp / "text.bmp").c_str(), &width, &height), 0);
  EXPECT_EQ(convert((tmp / "text.bmp").c_str(), dst.c_str(), 240), velkor::magick::CONVERT_UNREADABLE);
  // A progressive JPEG of 8000 × 7500 whose coefficients would not fit the
  // memory a conversion may take says so from its header.
  std::ofstream(tmp / "large.jpg", std::ios::binary)
      << std::string("\xFF\xD8\xFF\xC2\x00\x11\x08\x1D\x4C\x1F\x40\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 21);
  EXPECT_EQ(declared((tmp / "large.jpg").c_str(), &width, &height), 1);
  EXPECT_EQ(width, 8000u);
  EXPECT_EQ(height, 7500u);
  EXPECT_EQ(convert((tmp / "large.jpg").c_str(), dst.c_str(), 240), velkor::magick::CONVERT_TOO_LARGE);
  // A photo that cannot be written says so.
  EXPECT_EQ(convert(src.c_str(), (tmp / "none" / "out.png").c_str(), 240), velkor::magick::CONVERT_NOT_WRITTEN);

  // The leftover of a finished run is gone, the folder of a running one
  // stays, and this run left none of its own.
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(alive));
  for (const auto& entry : fs::directory_iterator(tmp))
    EXPECT_NE(entry.path().filename().string().rfind("velkor-magick-" + std::to_string(::getpid()) + "-", 0), 0u)
        << entry.path();
  fs::remove_all(tmp);
}

}  // namespace
