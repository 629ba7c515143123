// Decoding a roster file's bytes: which of the encodings in use the bytes
// were written in.
//
// Every Big5 text is also valid GB18030 (and much GBK text valid Big5), and
// short GBK text is now and then valid UTF-8 as well, so a strict decoding
// alone cannot tell them apart: the decoding a reader would recognise is the
// one meant.  A roster tells it by its header words and, without a header,
// by its names: read right, nearly every character is one that names use
// often, while the same bytes read in the wrong encoding fall on whatever
// characters they happen to, the rarer ones far more often than not.
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/core/importers.hpp"
#include "velkor/core/importers_internal.hpp"
#include "velkor/core/importers_names.hpp"
#include "velkor/core/text.hpp"

namespace velkor::importers {

namespace {

// Converters to UTF-8, opened once for each thread and encoding and kept:
// opening one loads the encoding's conversion module afresh, which costs many
// times what the bytes of a roster cost to convert.
class Converters {
 public:
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() {
    for (const Open& o : open_) iconv_close(o.cd);
  }

  // The converter from `from`, in its initial state; (iconv_t)-1 when the
  // system has none.
  iconv_t get(const char* from) {
    for (const Open& o : open_) {
      if (o.from != from) continue;
      iconv(o.cd, nullptr, nullptr, nullptr, nullptr);
      return o.cd;
    }
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd != reinterpret_cast<iconv_t>(-1)) open_.push_back({from, cd});
    return cd;
  }

 private:
  struct Open {
    std::string from;
    iconv_t cd;
  };
  std::vector<Open> open_;
};

// Strict conversion to UTF-8: nothing when any byte sequence is invalid or
// cut short in the source encoding.
std::optional<std::string> iconv_strict(std::string_view data, const char* from) {
  thread_local Converters converters;
  iconv_t cd = converters.get(from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(data.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(data.data());
  size_t in_left = data.size();
  size_t done = 0;
  while (in_left > 0) {
    char* dst = out.data() + done;
    size_t out_left = out.size() - done;
    size_t rc = iconv(cd, &in, &in_left, &dst, &out_left);
    done = out.size() - out_left;
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: not this encoding
    out.resize(out.size() * 2);
  }
  out.resize(done);
  return out;
}

// UTF-8 with every byte that is not part of a valid sequence dropped.  A
// continuation byte never starts a valid sequence, so dropping one byte at a
// time drops exactly the invalid ones.
std::string utf8_dropping_invalid(std::string_view data) {
  return text::kept_chars(data, [](char32_t cp, std::string_view bytes) {
    return cp != 0xFFFD || bytes == "\xEF\xBF\xBD";  // a real U+FFFD stays
  });
}

// A CJK ideograph of the basic plane: the unified ideographs, extension A
// and the compatibility ideographs.
bool is_basic_ideograph(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0xF900 && cp <= 0xFAFF);
}

// A CJK ideograph: those of the basic plane and the extensions beyond it.
bool is_ideograph(char32_t cp) { return is_basic_ideograph(cp) || (cp >= 0x20000 && cp <= 0x3FFFF); }

// ---- how much a reading looks like names -------------------------------------------

// Where a two-byte code stands in its encoding: on the level of the hanzi in
// most frequent use (GB2312's first 3,755 and Big5's first 5,401, which
// between them write nearly all text), on the second level, or anywhere else
// (GBK's extension, Big5's additions and Hong Kong's, GB18030's four-byte
// codes, the symbol rows).
enum Level { FIRST_LEVEL, SECOND_LEVEL, ELSEWHERE };

Level gb_level(unsigned code) {
  unsigned trail = code & 0xFF;
  if (trail < 0xA1 || trail > 0xFE) return ELSEWHERE;
  if (code >= 0xB0A1 && code <= 0xD7F9) return FIRST_LEVEL;
  if (code >= 0xD8A1 && code <= 0xF7FE) return SECOND_LEVEL;
  return ELSEWHERE;
}

Level big5_level(unsigned code) {
  unsigned trail = code & 0xFF;
  if (trail < 0x40 || (trail > 0x7E && trail < 0xA1) || trail > 0xFE) return ELSEWHERE;
  if (code >= 0xA440 && code <= 0xC67E) return FIRST_LEVEL;
  if (code >= 0xC940 && code <= 0xF9D5) return SECOND_LEVEL;
  return ELSEWHERE;
}

// The chance of an ideograph that no list of name characters holds, by the
// level of its code: as the family name of a name and as any other
// character.  Fewer than one in a hundred names use such a character, and
// nearly all of those take it from the first level.
constexpr float UNLISTED_FAMILY[] = {1e-5f, 2e-6f, 2e-7f};
constexpr float UNLISTED_GIVEN[] = {3e-5f, 3e-6f, 3e-7f};
// The chance of a character beyond ASCII that is no ideograph: white space,
// the punctuation that rosters use between and within their cells and the
// full-width digits, and the rest (letters of other scripts, symbols, box
// drawing, the vertical forms of punctuation), which rosters do not use.
constexpr std::u32string_view ROSTER_PUNCTUATION = U"，、。；：（）·・．－—–“”‘’《》「」【】！？…～／";
constexpr float PUNCTUATION = 1e-3f;
constexpr float NOT_IN_ROSTERS = 1e-7f;

bool roster_punctuation(char32_t cp) {
  return text::is_space(cp) || (cp >= U'０' && cp <= U'９') ||
         ROSTER_PUNCTUATION.find(cp) != std::u32string_view::npos;
}

// How much a text looks like a roster of names: the sum of the logarithms of
// each character's chance at its place.  A run of two to four ideographs is a
// name: a family name (of one character or two) and a given name.  An
// ideograph that stands alone is a word such as a gender; a longer run is
// other text, whose characters count as those of given names.
class NameScore {
 public:
  // A character beyond ASCII and the level of its code.
  void add(char32_t cp, Level level) {
    if (!is_ideograph(cp)) {
      end_run();
      bool punctuation = roster_punctuation(cp);
      sum_ += std::log(punctuation ? PUNCTUATION : NOT_IN_ROSTERS);
      strays_ += !punctuation;
      return;
    }
    const Char c{name_share(cp), level, cp};
    strays_ += level == ELSEWHERE && c.share.family == 0 && c.share.given == 0 && c.share.word == 0;
    if (size_ == std::size(run_)) {  // longer than any name: other text
      for (const Char& r : run_) sum_ += given(r);
      size_ = 0;
      long_run_ = true;
    }
    if (long_run_) sum_ += given(c);
    else run_[size_++] = c;
  }
  // An ASCII character: it ends a run.
  void separate() { end_run(); }
  double total() {
    end_run();
    return sum_;
  }
  // The characters that are neither punctuation nor hanzi of the first two
  // levels nor listed name characters.
  size_t strays() const { return strays_; }

 private:
  struct Char {
    NameShare share;
    Level level;
    char32_t cp;
  };

  static double family(const Char& c) {
    return std::log(c.share.family > 0 ? c.share.family : UNLISTED_FAMILY[c.level]);
  }
  static double given(const Char& c) { return std::log(c.share.given > 0 ? c.share.given : UNLISTED_GIVEN[c.level]); }
  static double word(const Char& c) { return c.share.word > 0 ? std::log(c.share.word) : given(c); }

  void end_run() {
    if (size_ == 1) {
      sum_ += word(run_[0]);
    } else if (size_ >= 2) {
      size_t given_from = 1;
      float compound = size_ >= 3 ? compound_family_share(run_[0].cp, run_[1].cp) : 0;
      if (compound > 0) {
        sum_ += std::log(compound);
        given_from = 2;
      } else {
        sum_ += family(run_[0]);
      }
      for (size_t i = given_from; i < size_; ++i) sum_ += given(run_[i]);
    }
    size_ = 0;
    long_run_ = false;
  }

  Char run_[5];
  size_t size_ = 0;
  bool long_run_ = false;
  double sum_ = 0;
  size_t strays_ = 0;
};

// What is weighed of a long text: its first 64 KB of text beyond ASCII,
// however far into the file that text starts (an English list may come
// first).  That much tells any roster's encoding, and the bytes of GBK or
// Big5 text are valid UTF-8 throughout only by a chance that falls with
// every character.  ASCII reads the same in every encoding here and weighs
// nothing either way, so lines of ASCII alone before that text are passed
// over, and quickly, eight bytes at a time.
constexpr size_t WEIGHED = 64 * 1024;

struct Span {
  size_t begin, end;
};

// The weighed part of `data`: from the start of the line that holds its
// first byte beyond ASCII to just past its WEIGHED-th one, or to its end.
// A line feed is never part of a character in the encodings read here.
Span weighed(std::string_view data) {
  size_t i = 0;
  for (uint64_t word = 0; i + sizeof word <= data.size(); i += sizeof word) {
    std::memcpy(&word, data.data() + i, sizeof word);
    if (word & 0x8080808080808080u) break;
  }
  while (i < data.size() && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  if (i == data.size()) return {i, i};
  const size_t line = data.rfind('\n', i);
  Span span{line == std::string_view::npos ? 0 : line + 1, data.size()};
  for (size_t beyond = 0; i < data.size(); ++i) {
    if (static_cast<unsigned char>(data[i]) >= 0x80 && ++beyond == WEIGHED) {
      span.end = i + 1;
      break;
    }
  }
  return span;
}

// The whole lines of `data` up to the end of its weighed part, or all of it
// when it is no longer or the line where that part ends is its first
// weighed one.
std::string_view first_lines(std::string_view data) {
  const Span span = weighed(data);
  if (span.end == data.size()) return data;
  const size_t end = data.rfind('\n', span.end - 1);
  return end == std::string_view::npos || end < span.begin ? data : data.substr(0, end + 1);
}

// The name score of `text`, the reading of `data` in GB (GBK or GB18030) or
// in Big5 (or Big5-HKSCS), which decoded strictly: each code of `data` is one
// character of `text`, but for GB18030's four-byte codes and the four
// Big5-HKSCS codes that stand for a letter and its mark.
NameScore name_score(std::string_view data, std::string_view text, bool big5) {
  NameScore score;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  // The lines passed over are ASCII, one character a byte in both.
  const Span span = weighed(data);
  size_t pos = span.begin;
  for (size_t i = span.begin; i < span.end && pos < text.size();) {
    if (p[i] < 0x80 || i + 1 == data.size()) {
      score.separate();
      ++i;
      ++pos;
      continue;
    }
    unsigned code = p[i] << 8 | p[i + 1];
    char32_t cp = text::next_code_point(text, pos);
    if (!big5 && p[i + 1] >= 0x30 && p[i + 1] <= 0x39) {
      score.add(cp, ELSEWHERE);
      i += 4;
      continue;
    }
    if (big5 && (code == 0x8862 || code == 0x8864 || code == 0x88A3 || code == 0x88A5)) {
      text::next_code_point(text, pos);  // the mark
    }
    score.add(cp, big5 ? big5_level(code) : gb_level(code));
    i += 2;
  }
  return score;
}

// ---- telling Big5 from GBK --------------------------------------------------------

// Header words of a roster in simplified and traditional characters.
const std::string_view ROSTER_HEADER_WORDS[] = {"学号", "姓名", "性别", "學號", "性別"};

// Whether the first line that holds more than white space holds a header word.
bool header_words_in_first_line(std::string_view text) {
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (!text::trim_view(line).empty()) {
      std::string n = norm(line);
      return std::any_of(std::begin(ROSTER_HEADER_WORDS), std::end(ROSTER_HEADER_WORDS),
                         [&](std::string_view w) { return text::contains(n, w); });
    }
    start = end + 1;
  }
  return false;
}

// How many times likelier the Big5 reading must be than the GB one to be
// taken: below that, the sign is not clear and GB, tried first, stays.
constexpr double CLEAR_SIGN = 30;

// Whether bytes that decode both ways are Big5: by the roster's header
// words, then by how much each reading looks like names.
bool big5_is_meant(std::string_view data, const std::string& gb, const std::string& big5) {
  bool header_gb = header_words_in_first_line(gb), header_big5 = header_words_in_first_line(big5);
  if (header_gb != header_big5) return header_big5;
  return name_score(data, big5, true).total() - name_score(data, gb, false).total() > std::log(CLEAR_SIGN);
}

// The bytes as GBK (GB18030 where GBK fails) or as Big5 (Big5-HKSCS where
// Big5 fails: one Hong Kong character such as 邨 is enough), whichever
// accepts every byte, the one meant when both do; nothing when neither does.
struct ChineseText {
  std::string text;
  bool big5;
};
std::optional<ChineseText> chinese_decoding(std::string_view data) {
  std::optional<std::string> gb = iconv_strict(data, "GBK");
  if (!gb) gb = iconv_strict(data, "GB18030");
  std::optional<std::string> big5 = iconv_strict(data, "BIG5");
  if (!big5) big5 = iconv_strict(data, "BIG5-HKSCS");
  if (gb && big5 && big5_is_meant(data, *gb, *big5)) gb.reset();
  if (gb) return ChineseText{std::move(*gb), false};
  if (big5) return ChineseText{std::move(*big5), true};
  return std::nullopt;
}

// Whether every character beyond ASCII is a hanzi of the encoding's two
// levels in common use.
bool only_common_hanzi(std::string_view data, bool big5) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t i = 0; i < data.size(); ++i) {
    if (p[i] < 0x80) continue;
    if (i + 1 == data.size()) return false;
    unsigned code = p[i] << 8 | p[i + 1];
    ++i;
    if ((big5 ? big5_level(code) : gb_level(code)) == ELSEWHERE) return false;
  }
  return true;
}

// The alphabet of a letter among those whose words a UTF-8 roster without
// ideographs is written in, or 0: Latin beyond ASCII (with pinyin's tone
// marks and Vietnamese), basic Greek, Cyrillic with the letters that
// Kazakh, Kyrgyz, Mongolian, Tatar, Uzbek and Ukrainian add (not the
// historic ones), Armenian, Hebrew, Arabic (Uyghur and Kazakh in China),
// Thai, kana and Hangul syllables.
int alphabet_of(char32_t cp) {
  struct Range {
    char32_t first, last;
    int alphabet;
  };
  static constexpr Range ALPHABETS[] = {
      {0x00C0, 0x00D6, 1}, {0x00D8, 0x00F6, 1}, {0x00F8, 0x024F, 1}, {0x1E00, 0x1EFF, 1}, {0x0386, 0x03CE, 2},
      {0x0400, 0x045F, 3}, {0x0531, 0x0556, 4}, {0x0561, 0x0587, 4}, {0x05D0, 0x05EA, 5}, {0x0600, 0x06FF, 6},
      {0x0E01, 0x0E4E, 7}, {0x3041, 0x30FF, 8}, {0xAC00, 0xD7A3, 9},
  };
  static constexpr std::u32string_view MORE_CYRILLIC = U"ҐґҒғҖҗҚқҢңҮүҰұҲҳҺһӘәӨө";
  for (const Range& r : ALPHABETS)
    if (cp >= r.first && cp <= r.last) return r.alphabet;
  return MORE_CYRILLIC.find(cp) != std::u32string_view::npos ? 3 : 0;
}

// Whether valid UTF-8 may still be GBK or Big5 that happens to be valid
// UTF-8 too ("001,薛伟" in GBK reads as "001,Ѧΰ"): it holds not one
// ideograph (a UTF-8 roster of Chinese names always holds them) and a word
// that is no word of any one alphabet, as Ѧΰ, a letter of old Cyrillic and
// one of Greek, or ½һ.  A word here is a run of characters beyond ASCII
// other than white space and punctuation.
bool may_be_chinese_in_disguise(std::string_view utf8) {
  bool odd_word = false;
  int word_alphabet = -1;  // -1: no word open
  for (size_t pos = 0; pos < utf8.size();) {
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
      ++pos;
      word_alphabet = -1;
      continue;
    }
    char32_t cp = text::next_code_point(utf8, pos);
    if (is_ideograph(cp)) return false;
    if (text::is_space(cp) || u_ispunct(static_cast<UChar32>(cp))) {
      word_alphabet = -1;
      continue;
    }
    int alphabet = u_isalpha(static_cast<UChar32>(cp)) ? alphabet_of(cp) : 0;
    if (alphabet == 0 || (word_alphabet >= 0 && alphabet != word_alphabet)) odd_word = true;
    word_alphabet = alphabet;
  }
  return odd_word;
}

// The names of a text: its runs of two or three ideographs, the length of
// nearly every Chinese name, counted by whether they begin with one of the
// family names that most people bear.
struct NameSign {
  size_t family = 0, other = 0;
};
NameSign name_sign(std::string_view text) {
  NameSign sign;
  size_t run = 0;
  bool family = false;
  auto end_run = [&] {
    if (run == 2 || run == 3) ++(family ? sign.family : sign.other);
    run = 0;
  };
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      end_run();
      continue;
    }
    char32_t cp = text::next_code_point(text, pos);
    if (!is_ideograph(cp)) end_run();
    else if (run++ == 0) family = is_common_family_name(cp);
  }
  end_run();
  return sign;
}

// Marks that no name holds in any script: the cantillation and verse marks
// of Hebrew scripture and the annotation marks of the Quran.
bool scripture_mark(char32_t cp) {
  return (cp >= 0x0591 && cp <= 0x05AF) || cp == 0x05C0 || cp == 0x05C3 || cp == 0x05C6 ||
         (cp >= 0x0610 && cp <= 0x061A) || (cp >= 0x06D6 && cp <= 0x06ED);
}

// The scripts that one word may mix: a Chinese, Japanese or Korean name, in
// Latin letters too.
bool mixes_in_names(UScriptCode script) {
  return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
         script == USCRIPT_HANGUL || script == USCRIPT_BOPOMOFO || script == USCRIPT_LATIN;
}

// What the words of a UTF-8 text tell of a character beyond ASCII.
struct CharLook {
  UScriptCode script = USCRIPT_COMMON;  // Common also for Inherited and Unknown
  bool breaks = false;  // white space or a delimiter of cells: ends a word
  bool letter = false, mark = false;
  bool sign = false;       // a sign of Latin-1 (¶, ½, §, °...)
  bool no_name = false;    // a mark that no name holds
  bool no_text = false;    // a control character, unassigned, a noncharacter
};

CharLook look_up(char32_t cp) {
  CharLook c;
  c.breaks = text::is_space(cp) || cp == U'，' || cp == U'、' || cp == U'；';
  const auto u = static_cast<UChar32>(cp);
  int8_t type = u_charType(u);
  c.letter = u_isalpha(u);
  c.mark = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
  c.sign = cp >= 0xA1 && cp <= 0xBF && cp != U'ª' && cp != U'«' && cp != U'µ' && cp != U'·' && cp != U'º' &&
           cp != U'»';
  c.no_name = scripture_mark(cp);
  c.no_text = !c.breaks && (cp <= 0x9F || type == U_UNASSIGNED || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
                            (cp & 0xFFFE) == 0xFFFE);
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(u, &err);
  if (U_SUCCESS(err) && script != USCRIPT_INHERITED && script != USCRIPT_UNKNOWN) c.script = script;
  return c;
}

// look_up, from a table for the characters of two bytes in UTF-8 (Latin-1,
// Greek, Cyrillic, Hebrew, Arabic: where GBK bytes read as UTF-8 land) and
// at once for the ideographs of the basic plane, so that a long text in
// these scripts costs little more than its bytes.
CharLook char_look(char32_t cp) {
  static const std::vector<CharLook> two_bytes = [] {
    std::vector<CharLook> table;
    for (char32_t c = 0x80; c < 0x800; ++c) table.push_back(look_up(c));
    return table;
  }();
  if (cp < 0x800) return two_bytes[cp - 0x80];
  if (is_basic_ideograph(cp)) {
    CharLook han;
    han.script = USCRIPT_HAN;
    han.letter = true;
    return han;
  }
  return look_up(cp);
}

// A word of a UTF-8 text, character by character: what makes it no name.
// ASCII letters play no part: a name typed with a Latin letter for a
// look-alike Cyrillic one is still a name.
class WordLook {
 public:
  enum Verdict { NAME_OR_WORD, MIXED_SCRIPTS, ODD_SIGNS };

  Verdict add(const CharLook& c) {
    bool first = empty_;
    empty_ = false;
    if (c.no_name || (c.mark && first)) return ODD_SIGNS;
    symbol_ = symbol_ || c.sign;
    letter_ = letter_ || c.letter;
    if (c.script != USCRIPT_COMMON) {
      if (script_ == USCRIPT_INVALID_CODE) script_ = c.script;
      else if (c.script != script_) mixed_ = true;
      outside_ = outside_ || !mixes_in_names(c.script);
    }
    if (mixed_ && outside_) return MIXED_SCRIPTS;
    return letter_ && symbol_ ? ODD_SIGNS : NAME_OR_WORD;
  }
  // An ASCII character of the word: it takes a mark that follows.
  void add_ascii(char c) {
    empty_ = false;
    letter_ = letter_ || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  void end() { *this = WordLook(); }

 private:
  bool empty_ = true, letter_ = false, symbol_ = false, mixed_ = false, outside_ = false;
  UScriptCode script_ = USCRIPT_INVALID_CODE;
};

// Whether valid UTF-8 is no roster at all: a word mixes the letters of two
// scripts (谢志伟 in GBK reads as "л־ΰ": Cyrillic, Hebrew and Greek; 璩堃琇
// as "賈ҬL"); or, in a text without an ideograph of the basic plane (which
// every UTF-8 roster of Chinese names holds), a word holds letters and a
// sign of Latin-1 ("ξ¶") or a mark that no name holds (郑皓芳 reads as
// "֣𩷼", a Hebrew accent first), or the text holds control characters,
// unassigned characters or noncharacters.  A word is a run of characters
// other than white space and the delimiters of cells.  A long text is
// judged by its weighed part.
bool utf8_is_no_roster(std::string_view utf8) {
  bool mixed = false, odd = false, ideograph = false;
  WordLook word;
  const Span span = weighed(utf8);
  for (size_t pos = span.begin; pos < span.end && !mixed;) {
    auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {
      ++pos;
      if (byte <= ' ' || byte == ',' || byte == ';') word.end();
      else word.add_ascii(static_cast<char>(byte));
      continue;
    }
    char32_t cp = text::next_code_point(utf8, pos);
    ideograph = ideograph || is_basic_ideograph(cp);
    const CharLook c = char_look(cp);
    if (c.breaks) {
      word.end();
      continue;
    }
    WordLook::Verdict verdict = word.add(c);
    mixed = verdict == WordLook::MIXED_SCRIPTS;
    odd = odd || c.no_text || verdict == WordLook::ODD_SIGNS;
  }
  return mixed || (odd && !ideograph);
}

// ---- short names read in another script -------------------------------------------

// The share of a character among the characters of short names written in
// its own script: a letter of an alphabet in use, a vowel sign or point of
// a script, an accent above; a letter that names rarely hold (an archaic or
// phonetic letter, one of a few small languages: ǿ, Ǯ, ΰ, һ), and any Latin
// letter beyond ASCII, since a Latin name of two or three letters holds an
// ASCII one; anything else (a sign, a modifier, another mark).
constexpr float NAME_LETTER = 0.03f;
constexpr float ACCENT = 1e-3f;
constexpr float RARE_LETTER = 1e-6f;
constexpr float NO_LETTER = 1e-9f;

float char_share(char32_t cp) {
  const auto u = static_cast<UChar32>(cp);
  const int8_t type = u_charType(u);
  if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK) {
    UErrorCode err = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(u, &err);
    if (U_SUCCESS(err) && script != USCRIPT_INHERITED && script != USCRIPT_COMMON) return NAME_LETTER;
    // The accents above a letter; one below (a cedilla, a dot) goes on an
    // ASCII letter, and a word with one is not weighed.
    return cp >= 0x0300 && cp <= 0x0333 && u_getCombiningClass(u) == 230 ? ACCENT : NO_LETTER;
  }
  if (!u_isalpha(u)) return NO_LETTER;
  static constexpr std::u32string_view RARE_IN_ALPHABETS = U"ΐΰΪΫҺһ";
  if (RARE_IN_ALPHABETS.find(cp) != std::u32string_view::npos) return RARE_LETTER;
  switch (alphabet_of(cp)) {
    case 0:
      // Beyond the alphabets: the phonetic, historic and small-language
      // letters of Latin, Greek and Cyrillic are rare; the letters of other
      // scripts are their names' own.
      return cp < 0x0530 || (cp >= 0x1D00 && cp <= 0x1DBF) ? RARE_LETTER : NAME_LETTER;
    case 1: return RARE_LETTER;  // Latin
    default: return NAME_LETTER;
  }
}

// The share of names written in the ways that the bytes of a short name in
// another encoding often read as.  A name in a script with capitals is
// capitalised: one that starts with a small letter ("ξά") or is all in
// capitals ("ФС") is rare, one with a capital after a small letter ("ճԶ")
// rarer still.  An ASCII letter joined to a character of a script that has
// no look-alike of it is no name's ("갵t", "姫h").
constexpr float SMALL_FIRST = 1e-4f;
constexpr float ALL_CAPITALS = 1e-4f;
constexpr float CAPITAL_AFTER_SMALL = 1e-5f;
constexpr float JOINED_TO_ASCII = NO_LETTER;

// The scripts whose characters a name may set beside ASCII letters: those
// with look-alikes of them, and the signs and marks that all scripts share.
bool goes_with_ascii(UScriptCode script) {
  return script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_LATIN ||
         script == USCRIPT_GREEK || script == USCRIPT_CYRILLIC || script == USCRIPT_ARMENIAN;
}

// A word of a UTF-8 text as short_names_weight weighs it.
class ShortWord {
 public:
  void add_ascii_letter() {
    ++length_;
    ascii_letter_ = true;
  }
  void add(char32_t cp) {
    const auto u = static_cast<UChar32>(cp);
    ++length_;
    beyond_ascii_ = true;
    ideograph_ = ideograph_ || is_ideograph(cp);
    UErrorCode err = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(u, &err);
    other_script_ = other_script_ || U_FAILURE(err) || !goes_with_ascii(script);
    sum_ += std::log(char_share(cp));
    add_case(u_isupper(u), u_islower(u));
  }
  bool beyond_ascii() const { return beyond_ascii_; }
  // Whether the word may be the reading of a short name's bytes: two or
  // three characters, ASCII letters only joined to another script's, and
  // ideographs only beside ASCII letters (a word of ideographs alone is
  // Chinese written in UTF-8).
  bool weighed() const {
    return length_ >= 2 && length_ <= 3 && (ascii_letter_ ? other_script_ : !ideograph_);
  }
  double weight() const {
    auto share = [](bool written_so, float s) { return written_so ? std::log(s) : 0.0; };
    return sum_ + share(ascii_letter_, JOINED_TO_ASCII) + share(first_small_, SMALL_FIRST) +
           share(capitals_ >= 2 && !small_, ALL_CAPITALS) + share(small_then_capital_, CAPITAL_AFTER_SMALL);
  }

 private:
  void add_case(bool capital, bool small) {
    if (!capital && !small) return;
    if (capitals_ == 0 && !small_) first_small_ = small;
    small_then_capital_ = small_then_capital_ || (small_ && capital);
    capitals_ += capital;
    small_ = small_ || small;
  }

  size_t length_ = 0, capitals_ = 0;
  bool beyond_ascii_ = false, ascii_letter_ = false, ideograph_ = false, other_script_ = false;
  bool small_ = false, first_small_ = false, small_then_capital_ = false;
  double sum_ = 0;
};

// How much a UTF-8 text looks like a roster of short names beyond ASCII:
// the sum of the logarithms of its characters' shares and of its words'
// shapes.  Nothing unless every word that holds a character beyond ASCII is
// one that ShortWord weighs, and one such word at least: what the bytes of
// one short GBK name read as ("肖一" as "Фһ").  A word is a run of characters
// other than ASCII punctuation, digits, white space and the delimiters of
// cells.  A long text is judged by its weighed part.
std::optional<double> short_names_weight(std::string_view utf8) {
  double sum = 0;
  size_t names = 0;
  ShortWord word;
  auto end_word = [&] {
    if (word.beyond_ascii()) {
      if (!word.weighed()) return false;
      sum += word.weight();
      ++names;
    }
    word = ShortWord();
    return true;
  };
  const Span span = weighed(utf8);
  for (size_t pos = span.begin; pos < span.end;) {
    const char c = utf8[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      ++pos;
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) word.add_ascii_letter();
      else if (!end_word()) return std::nullopt;
      continue;
    }
    const char32_t cp = text::next_code_point(utf8, pos);
    if (text::is_space(cp) || cp == U'，' || cp == U'、' || cp == U'；') {
      if (!end_word()) return std::nullopt;
      continue;
    }
    word.add(cp);
  }
  if (!end_word() || names == 0) return std::nullopt;
  return sum;
}

// The GBK or Big5 text of bytes that are valid UTF-8 too, when that is what
// they are.  When the UTF-8 reading is no roster, they are in the next
// encoding that reads them, if it reads them as plain Chinese text: hanzi of
// the first two levels, listed name characters and punctuation, nothing
// else.  Otherwise, when the UTF-8 reading holds no ideograph and a word of
// no one alphabet, they must read as common hanzi only and give names, every
// one of them beginning with a family name.  Letters of other scripts read as
// GBK or Big5 land on rare characters, symbols and the extensions far more
// often than not, and on names with family names only by chance.
std::optional<std::string> chinese_in_disguise(std::string_view data) {
  if (utf8_is_no_roster(data)) {
    std::optional<ChineseText> chinese = chinese_decoding(data);
    if (!chinese || name_score(data, chinese->text, chinese->big5).strays() > 0) return std::nullopt;
    return std::move(chinese->text);
  }
  // Letters of other scripts fail the test of common hanzi at once, without
  // decoding anything.
  if (may_be_chinese_in_disguise(data) && (only_common_hanzi(data, false) || only_common_hanzi(data, true))) {
    std::optional<ChineseText> chinese = chinese_decoding(data);
    if (chinese && only_common_hanzi(data, chinese->big5)) {
      NameSign names = name_sign(chinese->text);
      if (names.family > 0 && names.other == 0) return std::move(chinese->text);
    }
  }
  // Short names weighed both ways: a name of two or three letters that
  // names rarely hold, or written in no name's way, is the Chinese name that
  // its bytes plainly are.  A long text is weighed by its lines up to the
  // end of its weighed part, and read whole only when they are Chinese.
  const std::string_view head = first_lines(data);
  if (std::optional<double> utf8_weight = short_names_weight(head)) {
    std::optional<ChineseText> head_chinese = chinese_decoding(head);
    if (!head_chinese) return std::nullopt;
    NameScore score = name_score(head, head_chinese->text, head_chinese->big5);
    if (score.strays() > 0 || score.total() - *utf8_weight <= std::log(CLEAR_SIGN)) return std::nullopt;
    if (head.size() == data.size()) return std::move(head_chinese->text);
    std::optional<ChineseText> all = chinese_decoding(data);
    if (all && all->big5 == head_chinese->big5) return std::move(all->text);
  }
  return std::nullopt;
}

// ---- files of more than one encoding ------------------------------------------------

// The lines of `data`, each with its line end (CR LF, CR or LF: bytes that
// no character of these encodings holds).
std::vector<std::string_view> lines_of(std::string_view data) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '\r' && data[i] != '\n') continue;
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    lines.push_back(data.substr(start, i + 1 - start));
    start = i + 1;
  }
  if (start < data.size()) lines.push_back(data.substr(start));
  return lines;
}

// Line numbers as a warning lists them: "第 3 行", "第 3、7 行", the first
// five and "等".
std::string line_list(const std::vector<size_t>& numbers) {
  std::string out = "第 ";
  for (size_t i = 0; i < numbers.size() && i < 5; ++i)
    out += (i ? "、" : "") + text::int_text(static_cast<int64_t>(numbers[i]));
  return out + (numbers.size() > 5 ? " 等行" : " 行");
}

// Whether a line of a file in GBK or Big5 (`big5`) is UTF-8: it is valid
// UTF-8 beyond ASCII that reads as a roster would, and reads in the file's
// encoding as no name would (characters off the common levels and off the
// lists of name characters, which the bytes of UTF-8 hanzi land on), or not
// at all.
bool utf8_line(std::string_view line, bool big5) {
  if (std::all_of(line.begin(), line.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }) ||
      !text::valid_utf8(line) || utf8_is_no_roster(line))
    return false;
  const char* const encodings[] = {big5 ? "BIG5" : "GBK", big5 ? "BIG5-HKSCS" : "GB18030"};
  for (const char* encoding : encodings)
    if (std::optional<std::string> read = iconv_strict(line, encoding))
      return name_score(line, *read, big5).strays() > 0;
  return true;
}

const char* encoding_name(const char* iconv_name) {
  return std::strcmp(iconv_name, "BIG5") == 0 || std::strcmp(iconv_name, "BIG5-HKSCS") == 0 ? "Big5" : iconv_name;
}

// Text that no one encoding reads whole, or only by reading some of its
// lines as no name is written: a title saved in UTF-8 above a body in GBK,
// a line pasted in from elsewhere.  Each line is read in the encoding that
// reads it: UTF-8 where utf8_line says so (in GBK, or in Big5 where that
// reads the other lines and GBK does not), else the Chinese encoding that
// reads the other lines together (GBK or Big5, as for a whole file), else
// whichever reads the line alone; a line that none reads loses the bytes
// that are no UTF-8.  The warnings say which lines were read how, so that
// the teacher checks the names.
std::string decode_by_line(std::string_view data, std::vector<std::string>* warnings) {
  const std::vector<std::string_view> lines = lines_of(data);
  std::string beyond_utf8;  // the lines that are no valid UTF-8
  for (std::string_view line : lines)
    if (!text::valid_utf8(line)) beyond_utf8.append(line);
  bool big5 = false;
  if (std::optional<ChineseText> chinese = chinese_decoding(beyond_utf8)) big5 = chinese->big5;
  enum Kind { ASCII, UTF8, OTHER };
  std::vector<Kind> kinds;
  for (std::string_view line : lines) {
    kinds.push_back(std::all_of(line.begin(), line.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; })
                        ? ASCII
                    : utf8_line(line, big5) ? UTF8
                                            : OTHER);
  }
  const char* const GB[] = {"GBK", "GB18030"};
  const char* const BIG5[] = {"BIG5", "BIG5-HKSCS"};
  std::string out;
  std::vector<size_t> utf8_lines, chinese_lines, unreadable;
  const char* chinese_name = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (kinds[i] == ASCII) {
      out.append(lines[i]);
      continue;
    }
    if (kinds[i] == UTF8) {
      out.append(lines[i]);
      utf8_lines.push_back(i + 1);
      continue;
    }
    std::optional<std::string> read;
    for (const auto* group : {big5 ? BIG5 : GB, big5 ? GB : BIG5}) {
      for (const char* encoding : {group[0], group[1]}) {
        if ((read = iconv_strict(lines[i], encoding))) {
          if (!chinese_name) chinese_name = encoding_name(encoding);
          break;
        }
      }
      if (read) break;
    }
    if (read) {
      out += *read;
      chinese_lines.push_back(i + 1);
    } else {
      out += utf8_dropping_invalid(lines[i]);
      unreadable.push_back(i + 1);
    }
  }
  if (warnings) {
    if (!utf8_lines.empty() && !chinese_lines.empty()) {
      // The fewer lines are named, the rest said as a whole.
      const bool fewer_utf8 = utf8_lines.size() <= chinese_lines.size();
      warnings->push_back("文件各行的编码不一致（" + line_list(fewer_utf8 ? utf8_lines : chinese_lines) + "为 " +
                          (fewer_utf8 ? "UTF-8" : chinese_name) + "，其余为 " + (fewer_utf8 ? chinese_name : "UTF-8") +
                          "），已逐行识别，请核对姓名");
    }
    if (!unreadable.empty())
      warnings->push_back(line_list(unreadable) + "有无法识别的字符，已去掉，请核对" +
                          (unreadable.size() > 1 ? "这些行" : "该行") + "的姓名");
  }
  return out;
}

}  // namespace

std::string decode(std::string_view data, std::vector<std::string>* warnings) {
  // A spreadsheet program's "Unicode text" is UTF-16 with a byte-order mark.
  // No text in the other encodings can start with FF FE or FE FF.
  if (data.substr(0, 2) == "\xFF\xFE" || data.substr(0, 2) == "\xFE\xFF") {
    if (auto s = iconv_strict(data.substr(2), data[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE")) return *s;
  }
  std::string_view body = data;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (text::valid_utf8(body)) {
    // A byte-order mark says UTF-8 for certain.
    if (body.size() == data.size()) {
      if (std::optional<std::string> chinese = chinese_in_disguise(data)) return std::move(*chinese);
    }
    return std::string(body);
  }
  if (std::optional<ChineseText> chinese = chinese_decoding(data)) {
    // GBK reads many UTF-8 lines too, as no name is written.
    const std::vector<std::string_view> lines = lines_of(data);
    if (std::none_of(lines.begin(), lines.end(), [&](std::string_view l) { return utf8_line(l, chinese->big5); }))
      return std::move(chinese->text);
  }
  return decode_by_line(body, warnings);
}

}  // namespace velkor::importers
