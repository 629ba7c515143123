#include "velkor/core/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace velkor::text {

// ---- code points ----------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

char32_t next_code_point(std::string_view s, size_t& pos) {
  const size_t n = s.size();
  if (pos >= n) {
    pos = n;
    return kReplacement;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b0 = p[pos];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // The second byte's range depends on the lead byte: that is what rules out
  // overlong forms, surrogates and values past U+10FFFF.
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacement;
  }
  if (n - pos < len || p[pos + 1] < lo || p[pos + 1] > hi) {
    ++pos;
    return kReplacement;
  }
  cp = (cp << 6) | (p[pos + 1] & 0x3F);
  for (size_t i = 2; i < len; ++i) {
    if (!is_cont(p[pos + i])) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (p[pos + i] & 0x3F);
  }
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) out.push_back(next_code_point(s, pos));
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

bool valid_utf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t start = pos;
    // A real U+FFFD takes three bytes; a decoding error advances by one.
    if (next_code_point(s, pos) == kReplacement && pos - start != 3) return false;
  }
  return true;
}

size_t length(std::string_view s) {
  size_t count = 0;
  for (size_t pos = 0; pos < s.size(); ++count) {
    if (static_cast<unsigned char>(s[pos]) < 0x80)
      ++pos;
    else
      next_code_point(s, pos);
  }
  return count;
}

namespace {

// Byte offset of code point number `index` (or s.size() when there are fewer).
size_t byte_offset(std::string_view s, size_t index) {
  size_t pos = 0;
  for (; index > 0 && pos < s.size(); --index) {
    if (static_cast<unsigned char>(s[pos]) < 0x80)
      ++pos;
    else
      next_code_point(s, pos);
  }
  return pos;
}

}  // namespace

std::string slice(std::string_view s, size_t start, size_t count) {
  size_t b = byte_offset(s, start);
  std::string_view rest = s.substr(b);
  size_t e = count == std::string::npos ? rest.size() : byte_offset(rest, count);
  return std::string(rest.substr(0, e));
}

std::string first_chars(std::string_view s, size_t n) {
  return std::string(s.substr(0, byte_offset(s, n)));
}

// ---- white space and case -------------------------------------------------

bool is_space(char32_t cp) {
  if (cp <= 0x20) return (cp >= 0x09 && cp <= 0x0D) || cp >= 0x1C;
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

inline bool ascii_space(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20); }

// Every white space beyond ASCII starts with one of these bytes (U+0085 and
// U+00A0 with C2, U+1680 with E1, U+2000-205F with E2, U+3000 with E3): a
// character led by any other byte, such as every CJK ideograph, is none.
inline bool may_lead_space(unsigned char b) { return b == 0xC2 || (b >= 0xE1 && b <= 0xE3); }

// Offset of the first code point that is not white space.
size_t skip_space_left(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      if (!ascii_space(b)) break;
      ++pos;
      continue;
    }
    size_t next = pos;
    if (!may_lead_space(b) || !is_space(next_code_point(s, next))) break;
    pos = next;
  }
  return pos;
}

// Offset just past the last code point that is not white space.  Walks back
// over at most three continuation bytes to the start of the last code point,
// and counts it as white space only when a valid sequence ends exactly there,
// so the tail of a character such as 张 (E5 BC A0) is never mistaken for
// U+00A0 (C2 A0).
size_t skip_space_right(std::string_view s, size_t begin) {
  size_t end = s.size();
  while (end > begin) {
    unsigned char b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!ascii_space(b)) break;
      --end;
      continue;
    }
    size_t start = end - 1;
    while (start > begin && end - start < 4 && is_cont(static_cast<unsigned char>(s[start]))) --start;
    if (!may_lead_space(static_cast<unsigned char>(s[start]))) break;
    size_t pos = start;
    char32_t cp = next_code_point(s, pos);
    if (pos != end || !is_space(cp)) break;
    end = start;
  }
  return end;
}

}  // namespace

std::string_view trim_view_full(std::string_view s) {
  size_t b = skip_space_left(s);
  size_t e = skip_space_right(s, b);
  return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

std::string trim_left(std::string_view s) { return std::string(s.substr(skip_space_left(s))); }

std::string trim_right(std::string_view s) { return std::string(s.substr(0, skip_space_right(s, 0))); }

std::vector<std::string> split_ws(std::string_view s, size_t max_pieces) {
  std::vector<std::string> out;
  size_t pos = 0, piece = std::string::npos;
  while (pos < s.size() && out.size() < max_pieces) {
    size_t start = pos;
    unsigned char b = static_cast<unsigned char>(s[pos]);
    bool space;
    if (b < 0x80) {
      space = ascii_space(b);
      ++pos;
    } else {
      space = is_space(next_code_point(s, pos));
    }
    if (space) {
      if (piece != std::string::npos) out.emplace_back(s.substr(piece, start - piece));
      piece = std::string::npos;
    } else if (piece == std::string::npos) {
      piece = start;
    }
  }
  if (piece != std::string::npos && out.size() < max_pieces) out.emplace_back(s.substr(piece, pos - piece));
  return out;
}

std::string without_controls(std::string_view s) {
  return kept_chars(s, [](char32_t cp, std::string_view) { return cp >= 0x20 && (cp < 0x7F || cp > 0x9F); });
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  if (sep.empty()) throw std::invalid_argument("split: empty separator");
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& pieces, std::string_view sep, size_t limit) {
  std::string out;
  for (size_t i = 0; i < pieces.size() && i < limit; ++i) {
    if (i) out += sep;
    out += pieces[i];
  }
  return out;
}

namespace {
inline char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  return true;
}

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// The root locale's mapping: no Turkish or Lithuanian special cases.  A
// UCaseMap is only read while mapping, so one instance serves every thread.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    if (U_FAILURE(err)) throw std::runtime_error(std::string("ICU case map: ") + u_errorName(err));
    return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
  }();
  return map.get();
}

}  // namespace

std::string lower(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return ascii_lower(s);
  if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2))
    throw std::length_error("lower: text too long");

  // Lower-casing can lengthen a text (U+0130 becomes two code points); ICU
  // reports the needed size when the first guess is short.
  std::string out(s.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                     static_cast<int32_t>(s.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) throw std::runtime_error(std::string("lower: ") + u_errorName(err));
    out.resize(static_cast<size_t>(n));
    return out;
  }
  throw std::runtime_error("lower: ICU size mismatch");
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// ---- reading numbers --------------------------------------------------------

namespace {

// A cursor over a user's number text.  Digits are any Unicode decimal digit
// (general category Nd), read by value.
class NumberReader {
 public:
  explicit NumberReader(std::string_view s) : s_(s) {}

  bool at_end() const { return pos_ >= s_.size(); }

  // Consumes `c` when it is the next byte.
  bool take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Consumes an optional sign; true when it was '-'.
  bool take_minus() {
    if (take('-')) return true;
    take('+');
    return false;
  }

  bool take_either(char a, char b) { return take(a) || take(b); }

  // Consumes the ASCII word `w` in any letter case.
  bool take_word(std::string_view w) {
    if (s_.size() - pos_ < w.size() || !iequals_ascii(s_.substr(pos_, w.size()), w)) return false;
    pos_ += w.size();
    return true;
  }

  // Value of the digit at the cursor, consuming it; -1 (nothing consumed)
  // when the next code point is not a decimal digit.
  int take_digit() {
    if (pos_ >= s_.size()) return -1;
    unsigned char b = static_cast<unsigned char>(s_[pos_]);
    if (b < 0x80) {
      if (b < '0' || b > '9') return -1;
      ++pos_;
      return b - '0';
    }
    size_t next = pos_;
    char32_t cp = next_code_point(s_, next);
    int d = decimal_digit(cp);
    if (d < 0) return -1;
    pos_ = next;
    return d;
  }

  // Reads digits with single '_' between digits, passing each digit's value
  // to `on_digit`.  Returns the number of digits (0 when none are here), or
  // -1 when an '_' is not followed by a digit.
  template <typename F>
  int64_t digits(F&& on_digit) {
    int64_t count = 0;
    bool after_underscore = false;
    for (;;) {
      int d = take_digit();
      if (d < 0) return after_underscore ? -1 : count;
      on_digit(d);
      ++count;
      after_underscore = take('_');
    }
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Significant digits kept for conversion.  A correctly rounded double never
// needs more than 768 of them; beyond that, one sticky nonzero digit stands
// for whatever was dropped.
constexpr int kMaxDigits = 800;

}  // namespace

int decimal_digit(char32_t cp) {
  if (!u_isdigit(static_cast<UChar32>(cp))) return -1;
  int32_t d = u_charDigitValue(static_cast<UChar32>(cp));
  return d >= 0 && d <= 9 ? d : -1;
}

std::optional<double> parse_number(std::string_view s) {
  NumberReader in(trim_view(s));
  bool negative = in.take_minus();

  if (in.take_word("infinity") || in.take_word("inf")) {
    if (!in.at_end()) return std::nullopt;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (in.take_word("nan")) {
    if (!in.at_end()) return std::nullopt;
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }

  // The value is 0.D x 10^point, D the significant digits without leading zeros.
  char buf[kMaxDigits + 32];
  buf[0] = '0';
  buf[1] = '.';
  char* const digits = buf + 2;
  int ndigits = 0;       // digits stored
  int nonzero_end = 0;   // ndigits just after the last nonzero digit stored
  bool sticky = false;   // a nonzero digit was dropped
  int64_t point = 0;
  bool fraction = false;

  auto on_digit = [&](int d) {
    if (ndigits == 0 && d == 0) {
      if (fraction) --point;
      return;
    }
    if (!fraction) ++point;
    if (ndigits < kMaxDigits) {
      digits[ndigits++] = static_cast<char>('0' + d);
      if (d != 0) nonzero_end = ndigits;
    } else if (d != 0) {
      sticky = true;
    }
  };

  int64_t n_int = in.digits(on_digit);
  if (n_int < 0) return std::nullopt;
  int64_t n_frac = 0;
  if (in.take('.')) {
    fraction = true;
    n_frac = in.digits(on_digit);
    if (n_frac < 0) return std::nullopt;
  }
  if (n_int + n_frac == 0) return std::nullopt;

  int64_t exponent = 0;
  if (in.take_either('e', 'E')) {
    bool exp_negative = in.take_minus();
    // Any exponent beyond this bound already means overflow or underflow.
    constexpr int64_t kExpCap = 1'000'000'000;
    int64_t n_exp = in.digits([&](int d) {
      if (exponent < kExpCap) exponent = exponent * 10 + d;
    });
    if (n_exp <= 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (!in.at_end()) return std::nullopt;

  const double zero = negative ? -0.0 : 0.0;
  const double inf = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (ndigits == 0) return zero;
  point += exponent;
  // 0.D x 10^311 is above DBL_MAX; 0.D x 10^-330 is below half the least subnormal.
  if (point > 310) return inf;
  if (point < -330) return zero;

  char* end;
  if (sticky) {
    end = digits + ndigits;
    *end++ = '1';
  } else {
    end = digits + nonzero_end;
  }
  *end++ = 'e';
  end = std::to_chars(end, buf + sizeof buf, point).ptr;

  double value = 0;
  auto [ptr, ec] = std::from_chars(buf, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return point > 0 ? inf : zero;
  if (ec != std::errc() || ptr != end) return std::nullopt;  // cannot happen: we wrote the text
  return negative ? -value : value;
}

std::optional<int64_t> parse_int(std::string_view s) {
  NumberReader in(trim_view(s));
  bool negative = in.take_minus();
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  bool overflow = false;
  int64_t n = in.digits([&](int d) {
    if (overflow) return;
    if (magnitude > (limit - static_cast<uint64_t>(d)) / 10)
      overflow = true;
    else
      magnitude = magnitude * 10 + static_cast<uint64_t>(d);
  });
  if (n <= 0 || !in.at_end() || overflow) return std::nullopt;
  if (negative) return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                        : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// ---- dates typed by a user -------------------------------------------------

namespace {

// The fewest and the most digits of the year, the month and the day.
constexpr size_t kDateDigits[3][2] = {{4, 4}, {1, 2}, {1, 2}};

}  // namespace

std::optional<std::array<int, 3>> parse_date(std::string_view s) {
  std::array<int, 3> parts{};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= s.size() || s[pos] != '-') return std::nullopt;
      ++pos;
    }
    size_t count = 0;
    while (count < kDateDigits[i][1] && pos < s.size()) {
      size_t next = pos;
      int digit = decimal_digit(next_code_point(s, next));
      if (digit < 0) break;
      parts[i] = parts[i] * 10 + digit;
      pos = next;
      ++count;
    }
    if (count < kDateDigits[i][0]) return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return parts;
}

std::string normalize_date(std::string_view s) {
  std::string_view trimmed = trim_view(s);
  auto parts = parse_date(trimmed);
  if (!parts) return std::string(trimmed);
  // No part has more digits than its width, so zero-filling is all it takes.
  std::string out;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) out += '-';
    int div = 1;
    for (size_t d = 1; d < kDateDigits[i][1]; ++d) div *= 10;
    for (; div > 0; div /= 10) out += static_cast<char>('0' + (*parts)[i] / div % 10);
  }
  return out;
}

// ---- writing numbers --------------------------------------------------------

namespace {

// A stack buffer for the common sizes, the heap for the rest.
class CharBuffer {
 public:
  explicit CharBuffer(size_t size) : size_(size) {
    if (size > sizeof small_) {
      big_ = std::make_unique<char[]>(size);
      data_ = big_.get();
    }
  }
  char* begin() { return data_; }
  char* end() { return data_ + size_; }

 private:
  char small_[400];
  std::unique_ptr<char[]> big_;
  char* data_ = small_;
  size_t size_;
};

// Every NaN reads "nan", whatever its sign bit.
std::string finish(const char* b, const char* e, double v) {
  if (std::isnan(v)) return "nan";
  return std::string(b, e);
}

// Fixed text of `v` with `decimals` decimals into `buf`; returns the end.
// The longest is a sign, 309 integer digits, the point and the decimals.
char* write_fixed(CharBuffer& buf, double v, int decimals) {
  auto r = std::to_chars(buf.begin(), buf.end(), v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) throw std::logic_error("fixed: buffer too small");
  return r.ptr;
}

inline size_t fixed_size(int decimals) { return 320 + static_cast<size_t>(decimals); }

}  // namespace

std::string format_g(double v, int precision) {
  if (precision < 0) precision = 6;
  if (precision == 0) precision = 1;
  // Fixed layout is used only for exponents from -4 to precision - 1, so the
  // text is at most "-0.000" followed by `precision` digits, or an exponent form.
  CharBuffer buf(static_cast<size_t>(precision) + 16);
  auto r = std::to_chars(buf.begin(), buf.end(), v, std::chars_format::general, precision);
  if (r.ec != std::errc()) throw std::logic_error("format_g: buffer too small");
  return finish(buf.begin(), r.ptr, v);
}

std::string fixed(double v, int decimals) {
  if (decimals < 0) decimals = 0;
  CharBuffer buf(fixed_size(decimals));
  char* end = write_fixed(buf, v, decimals);
  return finish(buf.begin(), end, v);
}

namespace {

// round_to without printing, for the usual case: a few decimals of a value
// well inside the range of doubles.  v * 10^d is held exactly as p + e (the
// fma gives the rounding error of the product), so the integer n nearest to
// it, ties to even, is found exactly; n / 10^d, one correctly rounded
// division, is then the double nearest to the decimal n * 10^-d, which is what
// reading back the printed text gives.  Nothing when the case does not apply.
std::optional<double> round_to_fast(double v, int decimals) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (decimals > 15) return std::nullopt;
  const double scale = kPow10[decimals];
  const double a = std::fabs(v);
  const double p = a * scale;
  // Below 2^52 every integer and every half is a multiple of p's last place;
  // above 2^-900 the product's error term cannot underflow.
  if (!(p < 0x1p52) || (a != 0.0 && a < 0x1p-900)) return std::nullopt;
  const double e = std::fma(a, scale, -p);
  double n = std::floor(p);
  const double d = p - n;  // exact
  // The exact fraction is d + e with |e| at most half of p's last place, so
  // only at d == 0.5 can e decide.
  if (d > 0.5 || (d == 0.5 && (e > 0.0 || (e == 0.0 && std::fmod(n, 2.0) != 0.0)))) n += 1.0;
  return std::copysign(n / scale, v);
}

}  // namespace

double round_to(double v, int decimals) {
  if (!std::isfinite(v)) return v;
  if (decimals < 0) decimals = 0;
  if (std::optional<double> fast = round_to_fast(v, decimals)) return *fast;
  // A double has at most 1074 binary, hence decimal, places: nothing to round.
  if (decimals >= 1074) return v;
  CharBuffer buf(fixed_size(decimals));
  char* end = write_fixed(buf, v, decimals);
  double out = v;
  auto r = std::from_chars(buf.begin(), end, out);
  // Rounding a finite double never leaves the range of doubles, except that
  // DBL_MAX stays DBL_MAX; anything else would be our own fault.
  if (r.ec != std::errc()) throw std::logic_error("round_to: cannot read back " + std::string(buf.begin(), end));
  return out;
}

std::string shortest(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+03", laid
  // out again below.
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  int nd = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[nd++] = *p;
  int exp10 = 0;
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp10);

  std::string out;
  out.reserve(32);
  if (negative) out.push_back('-');
  if (exp10 >= -4 && exp10 < 16) {
    if (exp10 >= 0) {
      int whole = exp10 + 1;
      for (int i = 0; i < whole; ++i) out.push_back(i < nd ? digits[i] : '0');
      out.push_back('.');
      if (nd > whole)
        out.append(digits + whole, digits + nd);
      else
        out.push_back('0');
    } else {
      out.append("0.");
      out.append(static_cast<size_t>(-exp10 - 1), '0');
      out.append(digits, digits + nd);
    }
  } else {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, digits + nd);
    }
    out.push_back('e');
    out.push_back(exp10 < 0 ? '-' : '+');
    int a = exp10 < 0 ? -exp10 : exp10;
    if (a < 10) out.push_back('0');
    char e[8];
    out.append(e, std::to_chars(e, e + sizeof e, a).ptr);
  }
  return out;
}

double round_half_even(double v) { return std::nearbyint(v); }

std::string int_text(int64_t v) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// ---- sums and means -----------------------------------------------------------

namespace {

// Shewchuk's nonoverlapping partials, smallest first, as in his "Adaptive
// precision floating-point arithmetic" (msum).  They fit the inline array
// except in contrived cases.
class Partials {
 public:
  // Adds a finite value; false when an intermediate sum overflowed, which
  // leaves the partials unusable.
  bool add(double x) {
    double* p = data();
    size_t i = 0;
    for (size_t j = 0; j < n_; ++j) {
      double y = p[j];
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      double hi = x + y;
      double lo = y - (hi - x);
      if (lo != 0.0) p[i++] = lo;
      x = hi;
    }
    if (!std::isfinite(x)) return false;
    n_ = i;
    if (x != 0.0) push(x);
    return true;
  }

  // The sum of the partials, correctly rounded.
  double result() const {
    const double* p = data();
    size_t n = n_;
    if (n == 0) return 0.0;
    double hi = p[--n];
    double lo = 0.0;
    // Add from the top while the sum stays exact.
    while (n > 0) {
      double x = hi;
      double y = p[--n];
      hi = x + y;
      double yr = hi - x;
      lo = y - yr;
      if (lo != 0.0) break;
    }
    // hi + lo is exact and lo is at most half an ulp of hi.  When lo is
    // exactly half an ulp, the remaining partials decide which way the tie
    // goes, so round-half-even on hi + lo alone can be wrong.
    if (n > 0 && ((lo < 0.0 && p[n - 1] < 0.0) || (lo > 0.0 && p[n - 1] > 0.0))) {
      double y = lo * 2.0;
      double x = hi + y;
      double yr = x - hi;
      if (y == yr) hi = x;
    }
    return hi;
  }

 private:
  double* data() { return big_.empty() ? small_ : big_.data(); }
  const double* data() const { return big_.empty() ? small_ : big_.data(); }

  void push(double x) {
    if (big_.empty() && n_ < kSmall) {
      small_[n_++] = x;
      return;
    }
    if (big_.empty()) big_.assign(small_, small_ + n_);
    big_.resize(n_);
    big_.push_back(x);
    ++n_;
  }

  static constexpr size_t kSmall = 48;
  double small_[kSmall];
  std::vector<double> big_;
  size_t n_ = 0;
};

}  // namespace

double fsum(const std::vector<double>& values) {
  Partials partials;
  bool overflow = false;
  bool special = false;
  double special_sum = 0.0;  // NaN when a NaN or infinities of both signs were seen
  for (double x : values) {
    if (!std::isfinite(x)) {
      special = true;
      special_sum += x;
    } else if (!overflow && !partials.add(x)) {
      overflow = true;
    }
  }
  if (special) return special_sum;
  if (!overflow) return partials.result();

  // A running sum passed DBL_MAX although every value is finite; the total
  // may still be finite ([1e308, 1e308, -1e308]).  Sum again at 2^-64 scale,
  // which is exact for every value above 2^-958 and cannot overflow, and scale
  // the rounded result back (exact unless it overflows, which is then right).
  Partials scaled;
  for (double x : values) scaled.add(std::ldexp(x, -64));
  return std::ldexp(scaled.result(), 64);
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  return fsum(values) / static_cast<double>(values.size());
}

double rate(int64_t count, int64_t n) {
  if (n == 0) return 0.0;
  return 100.0 * static_cast<double>(count) / static_cast<double>(n);
}

}  // namespace velkor::text
