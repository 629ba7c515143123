// Internals of the photo store that its own sources share with its tests and
// benchmarks: how the program reads a picture's size, the GraphicsMagick
// module as the program sees it, and a converter module and a GDI+ converter
// of the tests' choosing in place of the run's.  Not part of the interface;
// nothing but the photo store's own sources, its tests and its benchmarks
// includes this.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "velkor/core/photos.hpp"

namespace velkor::photos {

// The size that the header of the picture `src` declares, read without
// decoding it: of what the program reads itself from the header of a PNG
// (its size), a GIF (its canvas and first frame) or a JPEG (its frame), and
// what the GraphicsMagick module reads (the first frame and the canvas it is
// drawn on), the one with the most pixels.  Nothing when neither tells.
std::optional<PictureSize> _declared_size(const std::filesystem::path& src);

// ---- the GraphicsMagick module, as the program sees it ------------------------------

// libvelkor_magick.so beside the executable (empty when the executable's
// path cannot be read).
std::filesystem::path _library_file();

// Whether the module is loaded; the first call loads it (the reason why it
// could not be goes to standard error, once).
bool _library_loaded();

// What the module reads from the header of `src` (see _declared_size);
// nothing without the module.
std::optional<PictureSize> _library_size(const std::filesystem::path& src);

// ---- hooks for the tests ------------------------------------------------------------

// Puts `converter` in place of the converter of the run and returns the old
// one (nothing when none was made yet).
std::unique_ptr<GdiPlus> _replace_gdi(std::unique_ptr<GdiPlus> converter);

// Loads the module `file` in place of the one of the run, or none when it
// cannot be loaded; true when it could.
bool _use_library(const std::filesystem::path& file);

}  // namespace velkor::photos
