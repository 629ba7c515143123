/*
 * Ranks student rows against a typed query and derives the pinyin initials that the weakest kind
 * of match relies on. search_students tries the name, then the number, and only then builds
 * initials, which calls char_initial for each character that is not an ASCII letter or digit. That
 * step converts the character to its GB2312 code and looks the code up in a sorted boundary table.
 * The one shared state is a converter kept per thread.
 */
#include "velkor/core/pinyin.hpp"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <utility>

#include "velkor/core/text.hpp"

namespace velkor::pinyin {

namespace {

// (first GB2312 code, initial): a code belongs to the last pair whose start is
// at or below it.  Pinyin has no syllable starting with i, u or v.
constexpr std::array<std::pair<int, char>, 23> BOUNDARIES = {{
    {0xB0A1, 'a'}, {0xB0C5, 'b'}, {0xB2C1, 'c'}, {0xB4EE, 'd'}, {0xB6EA, 'e'}, {0xB7A2, 'f'},
    {0xB8C1, 'g'}, {0xB9FE, 'h'}, {0xBBF7, 'j'}, {0xBFA6, 'k'}, {0xC0AC, 'l'}, {0xC2E8, 'm'},
    {0xC4C3, 'n'}, {0xC5B6, 'o'}, {0xC5BE, 'p'}, {0xC6DA, 'q'}, {0xC8BB, 'r'}, {0xC8F6, 's'},
    {0xCBFA, 't'}, {0xCDDA, 'w'}, {0xCEF4, 'x'}, {0xD1B9, 'y'}, {0xD4D1, 'z'},
}};
constexpr int LEVEL1_FIRST = 0xB0A1;
constexpr int LEVEL1_LAST = 0xD7F9;

// Converter to strict GB2312 (EUC-CN): a character GB2312 lacks is an error,
// never replaced or skipped.  One per thread, reset before each use.
class Gb2312 {
 public:
  Gb2312() : cd_(iconv_open("GB2312", "UTF-8")) {}
  ~Gb2312() {
    if (ok()) iconv_close(cd_);
  }
  // Copying is disabled because two owners of one descriptor would both close it.
  Gb2312(const Gb2312&) = delete;
  Gb2312& operator=(const Gb2312&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The two-byte code of one character, or -1.
  int code(std::string_view utf8) {
    if (!ok()) return -1;
    // Returns the descriptor to its initial state, so an earlier failed conversion cannot affect
    // this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // iconv wants a pointer to non-const input, hence the private copy.
    std::string in(utf8);
    char* src = in.data();
    size_t src_left = in.size();
    char out[8];
    char* dst = out;
    size_t dst_left = sizeof out;
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0) return -1;
    // ASCII converts to a single byte, so it is rejected here.
    if (dst - out != 2) return -1;
    return (static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]);
  }

 private:
  iconv_t cd_;
};

int gb2312_code(std::string_view utf8) {
  thread_local Gb2312 converter;
  return converter.code(utf8);
}

// Position in code points of the first `needle` in `hay`, or -1.
long find_chars(const std::string& hay, const std::string& needle) {
  size_t at = hay.find(needle);
  if (at == std::string::npos) return -1;
  // Counting code points rather than bytes puts 三 in 张三 at 1, not 3.
  return static_cast<long>(text::length(std::string_view(hay).substr(0, at)));
}

}  // namespace

std::string char_initial(std::string_view ch) {
  size_t pos = 0;
  if (ch.empty()) return {};
  char32_t cp = text::next_code_point(ch, pos);
  // Leftover bytes mean more than one character was passed.
  if (pos != ch.size()) return {};
  if (cp < 0x4E00 || cp > 0x9FFF) return {};
  int code = gb2312_code(ch);
  if (code < LEVEL1_FIRST || code > LEVEL1_LAST) return {};
  // Finds the first boundary above the code; the entry before it holds the initial. For 0xB0C4 lo
  // ends at 1, giving 'a'; for 0xB0C5 it ends at 2, giving 'b'.
  size_t lo = 0, hi = BOUNDARIES.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (BOUNDARIES[mid].first <= code)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return {};
  return std::string(1, BOUNDARIES[lo - 1].second);
}

std::string initials(std::string_view s) {
  std::string lowered = text::lower(s);
  std::string out;
  size_t pos = 0;
  while (pos < lowered.size()) {
    size_t start = pos;
    char32_t cp = text::next_code_point(lowered, pos);
    // Malformed bytes decode to U+FFFD, which char_initial turns into an empty string.
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9'))
      out.push_back(static_cast<char>(cp));
    else
      out += char_initial(std::string_view(lowered).substr(start, pos - start));
  }
  return out;
}

std::vector<size_t> search_students(const std::vector<Row>& students, std::string_view query) {
  std::string key = text::lower(text::trim(query));
  // An empty key would otherwise be found at position 0 of every name.
  if (key.empty()) return {};
  std::vector<std::pair<long, size_t>> hits;
  for (size_t index = 0; index < students.size(); ++index) {
    const Row& s = students[index];
    std::string name = s.text_or_empty("name");
    std::string number = s.text_or_empty("student_no");
    long score = 0;
    if (long p = find_chars(text::lower(name), key); p >= 0) {
      score = 100 - p;
    } else if (text::contains(text::lower(number), key)) {
      // Reached only when the name did not match, so a row gets one score, not a sum.
      score = 80;
    } else if (std::string py = initials(name); !py.empty()) {
      if (long q = find_chars(py, key); q >= 0) score = 60 - 2 * q;
    }
    if (score != 0) hits.emplace_back(score, index);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<size_t> out;
  out.reserve(hits.size());
  for (const auto& h : hits) out.push_back(h.second);
  return out;
}

}  // namespace velkor::pinyin
