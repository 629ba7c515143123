// The one entry point of the GraphicsMagick module (libvelkor_magick.so),
// which holds photos_magick.cpp and is loaded by photos_library.cpp on the
// first conversion.  Everything else in the module is hidden.
#include "velkor/photos.hpp"

extern "C" __attribute__((visibility("default"))) int velkor_magick_convert(const char* src, const char* dst,
                                                                            int max_height) {
  return velkor::photos::_library_convert(src, dst, max_height) ? 1 : 0;
}
