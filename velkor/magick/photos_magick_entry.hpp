// What the program and the converter module libvelkor_magick.so know of each
// other.  The module is loaded at run time (core/photos_library.cpp) and
// links nothing of the program, so that it loads into any process: these two
// plain C entry points over paths and integers are the whole contract.
#pragma once

#include <cstdint>

namespace velkor::magick {

// The module's file, beside the executable.
inline constexpr const char* MODULE_FILE = "libvelkor_magick.so";

// Writes the picture `src` as an RGB PNG `max_height` pixels high at `dst`.
// 1 when it was written, 0 on any failure (`dst` may then hold part of a
// file, which the caller discards).
inline constexpr const char* CONVERT_ENTRY = "velkor_magick_convert";
using ConvertEntry = int (*)(const char* src, const char* dst, int max_height);

// The number of pixels that the header of `src` declares, read without
// decoding the picture: 1 with the count in `*pixels`, or 0 when the file is
// not an accepted picture or its header cannot be read.
inline constexpr const char* DECLARED_PIXELS_ENTRY = "velkor_magick_declared_pixels";
using DeclaredPixelsEntry = int (*)(const char* src, uint64_t* pixels);

}  // namespace velkor::magick
