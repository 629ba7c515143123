// The number grammar of typed and pasted numbers (text::parse_number,
// text::parse_int and the score paste's reader) against a reference reader
// written here from the rule alone: white space trimmed, a sign, "inf",
// "infinity" or "nan" in any case, or digits of any script with single "_"
// between digits, an optional point and an optional exponent; overflow is
// infinity, underflow zero.  The reference turns the text into plain ASCII
// and lets the C library's strtod (which rounds correctly) and strtoll give
// the value.
#include <unicode/uchar.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "fuzz/fuzz.hpp"
#include "velkor/core/text.hpp"

namespace {

// Code points of well-formed UTF-8; nothing for any other byte string.
std::optional<std::u32string> utf8(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
    if (extra < 0 || i + extra >= s.size()) return std::nullopt;
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (c & 0x3F);
    }
    static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out += cp;
    i += extra + 1;
  }
  return out;
}

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct Parsed {
  bool negative = false;
  std::string special;  // "inf" or "nan", else empty
  std::string ascii;    // the number with every digit in ASCII and "_" kept
};

// The text trimmed, its sign taken and its digits made ASCII; nothing when a
// character can play no part in a number.
std::optional<Parsed> prepare(std::string_view s) {
  std::optional<std::u32string> cps = utf8(s);
  if (!cps) return std::nullopt;
  std::u32string t = *cps;
  while (!t.empty() && white(t.back())) t.pop_back();
  size_t b = 0;
  while (b < t.size() && white(t[b])) ++b;
  t.erase(0, b);
  Parsed p;
  if (!t.empty() && (t[0] == U'+' || t[0] == U'-')) {
    p.negative = t[0] == U'-';
    t.erase(0, 1);
  }
  std::string lower;
  for (char32_t c : t) lower += c < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '?';
  if (lower == "inf" || lower == "infinity") p.special = "inf";
  if (lower == "nan") p.special = "nan";
  if (!p.special.empty()) return p;
  for (char32_t c : t) {
    int d = u_digit(static_cast<UChar32>(c), 10);
    if (d >= 0) p.ascii += static_cast<char>('0' + d);
    else if (c == U'_' || c == U'.' || c == U'e' || c == U'E' || c == U'+' || c == U'-') p.ascii += static_cast<char>(c);
    else return std::nullopt;
  }
  return p;
}

// Reads digits with single "_" between them from s[i]; the count of digits,
// or -1 for a misplaced "_".
int digits(const std::string& s, size_t& i) {
  int n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    ++n, ++i;
    if (i + 1 < s.size() && s[i] == '_' && s[i + 1] >= '0' && s[i + 1] <= '9') ++i;
    else if (i < s.size() && s[i] == '_') return -1;
  }
  return n;
}

std::optional<double> reference_number(std::string_view s) {
  std::optional<Parsed> p = prepare(s);
  if (!p) return std::nullopt;
  double sign = p->negative ? -1.0 : 1.0;
  if (p->special == "inf") return sign * std::numeric_limits<double>::infinity();
  if (p->special == "nan") return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  const std::string& a = p->ascii;
  size_t i = 0;
  int whole = digits(a, i), fraction = 0;
  if (whole < 0) return std::nullopt;
  if (i < a.size() && a[i] == '.') {
    ++i;
    fraction = digits(a, i);
    if (fraction < 0) return std::nullopt;
  }
  if (whole + fraction == 0) return std::nullopt;
  if (i < a.size() && (a[i] == 'e' || a[i] == 'E')) {
    ++i;
    if (i < a.size() && (a[i] == '+' || a[i] == '-')) ++i;
    if (digits(a, i) <= 0) return std::nullopt;
  }
  if (i != a.size()) return std::nullopt;
  std::string plain = (p->negative ? "-" : "") + a;
  std::erase(plain, '_');
  errno = 0;
  return std::strtod(plain.c_str(), nullptr);  // the C locale: the program never sets another
}

std::optional<int64_t> reference_int(std::string_view s) {
  std::optional<Parsed> p = prepare(s);
  if (!p || !p->special.empty()) return std::nullopt;
  size_t i = 0;
  if (digits(p->ascii, i) <= 0 || i != p->ascii.size()) return std::nullopt;
  std::string plain = (p->negative ? "-" : "") + p->ascii;
  std::erase(plain, '_');
  errno = 0;
  long long v = std::strtoll(plain.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(v);
}

bool same(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return !a && !b;
  if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b) && std::signbit(*a) == std::signbit(*b);
  return std::memcmp(&*a, &*b, sizeof(double)) == 0;  // -0.0 is not 0.0
}

}  // namespace

VELKOR_FUZZ_TARGET(number) {
  using namespace velkor;
  std::string_view s(reinterpret_cast<const char*>(data), size);
  std::optional<double> value = text::parse_number(s);
  FUZZ_CHECK(same(value, reference_number(s)));
  FUZZ_CHECK(same(importers::to_score(s), value));
  FUZZ_CHECK(text::parse_int(s) == reference_int(s));
  return 0;
}
