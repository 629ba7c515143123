/*
 * Converts UTF-8 text to a named encoding with a single iconv call.
 */
#include "tests/support/text_encoding.hpp"

#include <iconv.h>

#include <stdexcept>

namespace velkor::testing {

std::string encoded(std::string_view utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(to);
  // Four bytes per input byte plus 8: "ab" gets 16, and as UTF-16LE leaves 12 unused, so the
  // result is cut to 4.
  std::string out(utf8.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size(), out_left = out.size();
  char* dst = out.data();
  size_t rc = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error(std::string("cannot encode in ") + to);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace velkor::testing
