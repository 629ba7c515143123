// A converter module as an older build made it: it has the conversion entry
// but not the entry that reads a picture's declared size, so the program
// must refuse to load it and say why.
#include "velkor/magick/photos_magick_entry.hpp"

extern "C" __attribute__((visibility("default"))) int velkor_magick_convert(const char*, const char*, int) {
  return velkor::magick::CONVERT_UNREADABLE;
}
