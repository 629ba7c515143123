// Decoding a roster file's bytes: which of the encodings in use the bytes
// were written in.
//
// Every Big5 text is also valid GB18030 (and much GBK text valid Big5), and
// short GBK text is now and then valid UTF-8 as well, so a strict decoding
// alone cannot tell them apart: the decoding a reader would recognise is the
// one meant.  A roster tells it by its header words and, without a header,
// by its names: nearly every Chinese name begins with one of a few hundred
// family names, while the same bytes read in the wrong encoding begin with
// whatever character they happen to fall on.
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/core/importers.hpp"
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

// ---- the family names ----------------------------------------------------------

// The family names in use in the mainland, Hong Kong and Taiwan, some 270 of
// them, which between them name all but a few in a hundred people, in
// simplified characters and in traditional ones (with the forms that
// surnames keep: 于, 范 and 鍾, not 於, 範 and 鐘 as in other words, though
// 鐘, 塗 and 凃 are surnames in Taiwan too).  Characters that are surnames
// only rarely and frequent in any text (和, 平, 路) are left out: they would
// make a wrong decoding look like names.
constexpr std::string_view FAMILY_NAMES_SIMPLIFIED =
    "王李张刘陈杨黄赵吴周徐孙马朱胡郭何林高罗郑梁谢宋唐许韩邓冯曹彭曾肖萧田董潘袁蔡蒋余于杜叶程魏苏吕丁任卢"
    "姚沈钟姜崔谭陆范汪廖石金韦贾夏付傅方邹熊白孟秦邱侯江尹薛闫阎段雷龙黎史陶贺毛郝顾龚邵万覃武钱戴严莫孔向"
    "常汤康易乔赖文施洪辛柯庄岳欧牛左葛耿关章兰倪涂尚温殷纪麦盛聂单季祝谷舒齐焦华管申鲁包甘游柴詹梅翟童郁凌"
    "庞景颜蓝伍房柳卓宁霍符骆丛戚裴褚阮伏苗农姬滕邢鲍司晏闵窦时安刁鞠蔺昌仇隋邬荣裘巫匡卞宫富习冉饶桂苟屈简"
    "解宗晋仲丘蒲瞿戈缪卜池连米仝廉芦谈云沙尤宦查帅苑阳茅蒙勾邸贝穆樊鄢靳郜邝鄂翁全卫明宣封席钮宿乐娄晁麻桑"
    "敖储官谌岑冼区练揭郦鲜奚阙佟佘杭柏湛艾";
constexpr std::string_view FAMILY_NAMES_TRADITIONAL =
    "王李張劉陳楊黃趙吳周徐孫馬朱胡郭何林高羅鄭梁謝宋唐許韓鄧馮曹彭曾肖蕭田董潘袁蔡蔣余于杜葉程魏蘇呂丁任盧"
    "姚沈鍾姜崔譚陸范汪廖石金韋賈夏付傅方鄒熊白孟秦邱侯江尹薛閆閻段雷龍黎史陶賀毛郝顧龔邵萬覃武錢戴嚴莫孔向"
    "常湯康易喬賴文施洪辛柯莊岳歐牛左葛耿關章蘭倪涂尚溫殷紀麥盛聶單季祝谷舒齊焦華管申魯包甘游柴詹梅翟童郁凌"
    "龐景顏藍伍房柳卓寧霍符駱叢戚裴褚阮伏苗農姬滕邢鮑司晏閔竇時安刁鞠藺昌仇隋鄔榮裘巫匡卞宮富習冉饒桂苟屈簡"
    "解宗晉仲丘蒲瞿戈繆卜池連米仝廉蘆談雲沙尤宦查帥苑陽茅蒙勾邸貝穆樊鄢靳郜鄺鄂翁全衛明宣封席鈕宿樂婁晁麻桑"
    "敖儲官諶岑冼區練揭酈鮮奚闕佟佘杭柏湛艾鐘塗凃";

bool is_family_name(char32_t cp) {
  static const std::vector<char32_t> table = [] {
    std::u32string all = text::to_u32(FAMILY_NAMES_SIMPLIFIED) + text::to_u32(FAMILY_NAMES_TRADITIONAL);
    std::vector<char32_t> sorted(all.begin(), all.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
  }();
  return std::binary_search(table.begin(), table.end(), cp);
}

// A CJK ideograph: the unified ideographs, their extensions and the
// compatibility ideographs.
bool is_ideograph(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x20000 && cp <= 0x3FFFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF);
}

// The names of a text: its runs of two or three ideographs, the length of
// nearly every Chinese name, counted by whether they begin with a family
// name.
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
    else if (run++ == 0) family = is_family_name(cp);
  }
  end_run();
  return sign;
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

// The characters outside each encoding's commonly used blocks, over bytes
// that both decode strictly (so both pair their bytes alike: a lead byte of
// 0x81 or more and the byte after it).  For GBK its hanzi (GB2312's and the
// extension's) and GB2312's punctuation rows; for Big5 its punctuation and
// its frequent hanzi (A140-A2FE, A440-C67E).  Big5 text read as GBK lands,
// for a third of its characters, on GB2312's rows of kana, Greek, Cyrillic,
// pinyin and box drawing or on private use; GBK text read as Big5 lands
// largely on Big5's second, less frequent level and on its unassigned rows.
// GBK's extension counts as common so that a name such as 李玥 stays GBK.
struct RareCounts {
  size_t gb = 0, big5 = 0;
};
RareCounts rare_characters(std::string_view data) {
  RareCounts n;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t i = 0; i < data.size(); ++i) {
    if (p[i] < 0x80 || i + 1 == data.size()) continue;
    unsigned code = p[i] << 8 | p[i + 1];
    ++i;
    unsigned lead = code >> 8, trail = code & 0xFF;
    bool gb_common = trail >= 0xA1 ? (code >= 0xA1A1 && code <= 0xA3FE) || (code >= 0xB0A1 && code <= 0xF7FE)
                                   : lead < 0xA1 || lead > 0xA9;  // the extension's hanzi
    bool big5_common = (code >= 0xA140 && code <= 0xA2FE) || (code >= 0xA440 && code <= 0xC67E);
    n.gb += !gb_common;
    n.big5 += !big5_common;
  }
  return n;
}

// ICU's statistical detector, asked only about the two candidates: true when
// it gives Big5 more confidence than GB18030.
bool detector_prefers_big5(std::string_view data) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector*)> det(ucsdet_open(&err), ucsdet_close);
  if (U_FAILURE(err)) return false;
  ucsdet_setText(det.get(), data.data(), static_cast<int32_t>(std::min<size_t>(data.size(), 1 << 20)), &err);
  int32_t n = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(det.get(), &n, &err);
  if (U_FAILURE(err)) return false;
  int32_t gb = 0, big5 = 0;
  for (int32_t i = 0; i < n; ++i) {
    std::string_view name = ucsdet_getName(matches[i], &err);
    int32_t confidence = ucsdet_getConfidence(matches[i], &err);
    if (U_FAILURE(err)) return false;
    if (name == "GB18030") gb = std::max(gb, confidence);
    else if (name == "Big5") big5 = std::max(big5, confidence);
  }
  return big5 > gb;
}

// Whether bytes that decode both ways are Big5: by the roster's header words,
// then by the names that begin with a family name, then by the characters
// outside the common blocks, then by ICU's detector (which alone misreads
// short rosters both ways: a few simplified names can score higher as Big5).
// Anything left undecided stays GBK, as it always was.
bool big5_is_meant(std::string_view data, const std::string& gb, const std::string& big5) {
  bool header_gb = header_words_in_first_line(gb), header_big5 = header_words_in_first_line(big5);
  if (header_gb != header_big5) return header_big5;
  NameSign names_gb = name_sign(gb), names_big5 = name_sign(big5);
  if (names_gb.family != names_big5.family) return names_big5.family > names_gb.family;
  RareCounts rare = rare_characters(data);
  if (rare.gb != rare.big5) return rare.big5 < rare.gb;
  return detector_prefers_big5(data);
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
// levels in common use: GB2312's B0A1-F7FE, Big5's A440-C67E and C940-F9D5.
bool only_common_hanzi(std::string_view data, bool big5) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t i = 0; i < data.size(); ++i) {
    if (p[i] < 0x80) continue;
    if (i + 1 == data.size()) return false;
    unsigned code = p[i] << 8 | p[i + 1], trail = p[i + 1];
    ++i;
    bool common = big5 ? ((code >= 0xA440 && code <= 0xC67E) || (code >= 0xC940 && code <= 0xF9D5)) &&
                             ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))
                       : code >= 0xB0A1 && code <= 0xF7FE && trail >= 0xA1 && trail <= 0xFE;
    if (!common) return false;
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

// Whether bytes that are valid UTF-8 without a single ideograph are GBK or
// Big5 all the same: read so, they are common hanzi only and give names,
// every one of them beginning with a family name.  Letters of other scripts
// read as GBK or Big5 land on rare characters, symbols and the extensions
// far more often than not, and on names with family names only by chance.
std::optional<std::string> chinese_in_disguise(std::string_view data) {
  // Letters of other scripts fail this at once, without decoding anything.
  if (!only_common_hanzi(data, false) && !only_common_hanzi(data, true)) return std::nullopt;
  std::optional<ChineseText> chinese = chinese_decoding(data);
  if (!chinese || !only_common_hanzi(data, chinese->big5)) return std::nullopt;
  NameSign names = name_sign(chinese->text);
  if (names.family == 0 || names.other > 0) return std::nullopt;
  return std::move(chinese->text);
}

}  // namespace

std::string decode(std::string_view data) {
  // A spreadsheet program's "Unicode text" is UTF-16 with a byte-order mark.
  // No text in the other encodings can start with FF FE or FE FF.
  if (data.substr(0, 2) == "\xFF\xFE" || data.substr(0, 2) == "\xFE\xFF") {
    if (auto s = iconv_strict(data.substr(2), data[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE")) return *s;
  }
  std::string_view body = data;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (text::valid_utf8(body)) {
    // A byte-order mark says UTF-8 for certain.
    if (body.size() == data.size() && may_be_chinese_in_disguise(body)) {
      if (std::optional<std::string> chinese = chinese_in_disguise(data)) return std::move(*chinese);
    }
    return std::string(body);
  }
  if (std::optional<ChineseText> chinese = chinese_decoding(data)) return std::move(chinese->text);
  return utf8_dropping_invalid(data);
}

}  // namespace velkor::importers
