// Unicode text and number text: the one place where the program's text and
// number rules live.  Every other module calls these; none re-implements them.
//
// Texts are UTF-8 std::strings.  Lengths, slices and "first N characters" count
// code points.  Text order is code point order, which for valid UTF-8 is plain
// byte order (std::string's operator< compares bytes as unsigned).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::text {

// ---- code points ----------------------------------------------------------

// Decodes the code point at byte offset `pos` and advances `pos` past it.  An
// invalid or truncated sequence yields U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view s, size_t& pos);
void append_utf8(std::string& out, char32_t cp);
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view s);

// Number of code points.
size_t length(std::string_view s);
// Code points [start, start + count) of `s`; clamps like Python slicing.
std::string slice(std::string_view s, size_t start, size_t count = std::string::npos);
// The first `n` code points.
std::string first_chars(std::string_view s, size_t n);

// ---- white space and case -------------------------------------------------

// The white space of the trim rule: U+0009-000D, U+001C-0020, U+0085, U+00A0,
// U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t cp);
std::string trim(std::string_view s);
// trim_view's walk over the code points at both ends of `s`.
std::string_view trim_view_full(std::string_view s);
// The same as trim, as a view into `s`, for callers that need no copy.
inline std::string_view trim_view(std::string_view s) {
  // A text whose first and last characters are visible ASCII or led by a byte
  // from E4 to EF (every CJK ideograph) has nothing to trim, as white space
  // beyond ASCII is led by C2 or E1 to E3: the numbers, names and genders of
  // a roster, read by the thousand.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto visible = [](unsigned char b) { return b > 0x20 && b < 0x7F; };
  auto wide_lead = [](unsigned char b) { return b >= 0xE4 && b <= 0xEF; };
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  const size_t n = s.size();
  if (n > 0 && (visible(byte(0)) || wide_lead(byte(0))) &&
      (visible(byte(n - 1)) || (n >= 3 && wide_lead(byte(n - 3)) && cont(byte(n - 2)) && cont(byte(n - 1)))))
    return s;
  return trim_view_full(s);
}
std::string trim_left(std::string_view s);
std::string trim_right(std::string_view s);
// Splits on runs of white space (as above), dropping empty pieces.  Stops
// once it holds `max_pieces` pieces (the rest of `s` is not looked at).
std::vector<std::string> split_ws(std::string_view s, size_t max_pieces = std::string::npos);
// The characters of `s` for which keep(code point, its bytes) is true, in
// order; an invalid byte comes as U+FFFD with that one byte.
template <class Keep>
std::string kept_chars(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t cp = next_code_point(s, pos);
    std::string_view bytes = s.substr(start, pos - start);
    if (keep(cp, bytes)) out.append(bytes);
  }
  return out;
}
// `s` without its control characters (U+0000-001F and U+007F-009F), white
// space among them; an invalid byte stays as it is.
std::string without_controls(std::string_view s);
// Splits on every occurrence of `sep` (which must not be empty), keeping empty pieces.
std::vector<std::string> split(std::string_view s, std::string_view sep);
// The first `limit` pieces (all of them by default) with `sep` between them.
std::string join(const std::vector<std::string>& pieces, std::string_view sep, size_t limit = std::string::npos);

// ASCII-only case mapping and comparison (column names, file extensions).
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// Full Unicode lower case (ICU), for case-insensitive matching of user text.
std::string lower(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);

// ---- reading numbers --------------------------------------------------------

// The value of a Unicode decimal digit ("7", "٧", "７"), or -1 when `cp` is
// not one.
int decimal_digit(char32_t cp);

// Reads a number typed by a user.  Grammar: optional white space, optional sign,
// then "inf", "infinity" or "nan" in any case, or digits with single '_'
// between digits, an optional '.' with more such digits (at least one digit in
// all), an optional exponent 'e'/'E' with optional sign and digits; optional
// white space.  Any Unicode decimal digit counts by its value.  Overflow gives
// +-inf, underflow 0.  No hex, no thousands separators, no locale.
std::optional<double> parse_number(std::string_view s);
// The same grammar without point, exponent, inf and nan: an integer.  Values
// outside the 64-bit range give nothing.
std::optional<int64_t> parse_int(std::string_view s);

// ---- dates typed by a user -------------------------------------------------

// The (year, month, day) of a date typed as four digits, "-", one or two
// digits, "-", one or two digits, the whole text and nothing else around it,
// by digit value: any Unicode decimal digit counts, so "２０２６-９-１" reads
// as (2026, 9, 1).  Months and days are not range-checked ("2024-13-45"
// passes).  Nothing for any other text.
std::optional<std::array<int, 3>> parse_date(std::string_view s);
// How a typed date is stored: trimmed, and written as YYYY-MM-DD in ASCII
// digits when it has the shape above ("2026-9-5" and "２０２６-９-５" give
// "2026-09-05"), so that stored dates compare in time order as text.  Any
// other text is kept as it is, trimmed.
std::string normalize_date(std::string_view s);

// ---- writing numbers --------------------------------------------------------

// General format, `precision` significant digits (printf's %g in the C locale):
// 95.0 -> "95", 1234567 -> "1.23457e+06".  As with %g, precision 0 counts as 1
// and a negative one as 6.  Every NaN reads "nan".
std::string format_g(double v, int precision = 6);
// Fixed `decimals` decimals, correctly rounded from the exact double (ties to
// even): 85.25 -> "85.2".  Negative `decimals` count as 0.
std::string fixed(double v, int decimals);
// The value of fixed(v, decimals) read back: 2.675 -> 2.67.  inf and NaN are
// returned as they are.
double round_to(double v, int decimals);
// Shortest text that reads back as the same double; a whole value keeps ".0";
// exponent form below 1e-4 and from 1e16 ("1e-05", "1e+16"); "inf", "-inf", "nan".
std::string shortest(double v);
// Integer rounding, half to even: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2.
double round_half_even(double v);
// Decimal text of an integer.
std::string int_text(int64_t v);

// ---- sums and means -----------------------------------------------------------

// Exactly rounded sum of the values (Shewchuk's partials).
double fsum(const std::vector<double>& values);
// fsum(values) / count; 0.0 for an empty list.
double mean(const std::vector<double>& values);
// 100.0 * count / n, in that order; 0.0 when n is 0.
double rate(int64_t count, int64_t n);

}  // namespace velkor::text
