// Hooks of the photo store that only its tests use: a converter module and a
// GDI+ converter of their choosing in place of the run's.  Not part of the
// interface; nothing but the photo store's own sources and its tests
// includes this.
#pragma once

#include <filesystem>
#include <memory>

#include "velkor/core/photos.hpp"

namespace velkor::photos {

// Puts `converter` in place of the converter of the run and returns the old
// one (nothing when none was made yet).
std::unique_ptr<GdiPlus> _replace_gdi(std::unique_ptr<GdiPlus> converter);

// Loads the module `file` in place of the one of the run, or none when it
// cannot be loaded; true when it could.
bool _use_library(const std::filesystem::path& file);

}  // namespace velkor::photos
