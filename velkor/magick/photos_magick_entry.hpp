// What the program and the converter module libvelkor_magick.so know of each
// other.  The module is loaded at run time (core/photos_library.cpp) and
// links nothing of the program, so that it loads into any process: these two
// plain C entry points over paths and integers are the whole contract.  A
// module of an older build lacks the size entry and is not loaded.
#pragma once

#include <cstdint>

namespace velkor::magick {

// The module's file, beside the executable.
inline constexpr const char* MODULE_FILE = "libvelkor_magick.so";

// Writes the picture `src` as an RGB PNG `max_height` pixels high at `dst`,
// and says how that went: one of the CONVERT_ results below.  On any but
// CONVERTED, `dst` may hold part of a file, which the caller discards.
inline constexpr const char* CONVERT_ENTRY = "velkor_magick_convert";
using ConvertEntry = int (*)(const char* src, const char* dst, int max_height);
inline constexpr int CONVERT_UNREADABLE = 0;  // no picture the module reads, or a damaged one
inline constexpr int CONVERTED = 1;
inline constexpr int CONVERT_TOO_LARGE = 2;    // it would take more memory than a conversion may
inline constexpr int CONVERT_NOT_WRITTEN = 3;  // `dst` could not be written

// The size that the header of `src` declares, read without decoding the
// picture: the first frame or the canvas it is drawn on, whichever has more
// pixels.  1 with the size in `*width` and `*height`, or 0 when the file is
// not an accepted picture or its header cannot be read.
inline constexpr const char* DECLARED_SIZE_ENTRY = "velkor_magick_declared_size";
using DeclaredSizeEntry = int (*)(const char* src, uint64_t* width, uint64_t* height);

}  // namespace velkor::magick
