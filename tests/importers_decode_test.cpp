// Which encoding a roster file's bytes are read in, over rosters of random
// but realistic names: short rosters without a header are where Big5, GBK
// and UTF-8 are hardest to tell apart.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/text_encoding.hpp"
#include "velkor/core/importers.hpp"
#include "velkor/core/text.hpp"

namespace velkor::importers {
namespace {

using velkor::testing::BEYOND_GBK;
using velkor::testing::encoded;
using velkor::testing::Families;
using velkor::testing::Layout;
using velkor::testing::NameDrawer;
using velkor::testing::recased;
using velkor::testing::roster;
using velkor::testing::Script;

struct Sample {
  const char* encoding;
  Script script;
  Families families;
  bool beyond_gbk;  // one name of each roster has a character GBK lacks
  // Given-name characters beyond the decoder's table: the share from a long
  // tail of name characters and the share from anywhere in the encoding's
  // common level.
  double tail = 0, unlisted = 0;
};
const Sample SAMPLES[] = {
    {"BIG5", Script::TRADITIONAL, Families::COMMON, false},
    {"BIG5", Script::TRADITIONAL, Families::RARE, false},
    {"GBK", Script::SIMPLIFIED, Families::COMMON, false},
    {"GBK", Script::SIMPLIFIED, Families::RARE, false},
    {"GB18030", Script::SIMPLIFIED, Families::COMMON, true},
    // Names beyond the table: family names it does not hold, and given
    // names of characters it does not hold either.
    {"GBK", Script::SIMPLIFIED, Families::COMMON, false, 0.10, 0.05},
    {"GBK", Script::SIMPLIFIED, Families::OUTSIDE, false, 0.10, 0.05},
    {"BIG5", Script::TRADITIONAL, Families::OUTSIDE, false, 0.10, 0.05},
};

// How many of `rosters` random rosters of `students` names come back other
// than they were written.
size_t misread(const Sample& sample, size_t students, size_t rosters) {
  NameDrawer draw(sample.script, 19 + static_cast<unsigned>(students), sample.families, sample.tail, sample.unlisted);
  size_t wrong = 0;
  for (size_t r = 0; r < rosters; ++r) {
    std::vector<std::string> names;
    for (size_t i = 0; i < students; ++i) names.push_back(draw());
    if (sample.beyond_gbk) {
      size_t k = std::uniform_int_distribution<size_t>(0, students - 1)(draw.random());
      names[k] += BEYOND_GBK[r % std::size(BEYOND_GBK)];
    }
    const std::string text = roster(names);
    wrong += decode(encoded(text, sample.encoding)) != text;
  }
  return wrong;
}

// A short Big5 roster used to come in as GBK (nearly four one-name files in
// ten, three in ten of rare family names), and a GBK one of rare family
// names as Big5 or, where its bytes were valid UTF-8, as nonsense.  Names
// whose bytes in one encoding are names in the other (麻 in Big5 is 陈 in
// GBK) leave a few one-name files to the encoding tried first.
TEST(Decode, ShortRostersOfRandomNames) {
  constexpr size_t ROSTERS = 1000;
  for (const Sample& sample : SAMPLES) {
    const char* families = sample.families == Families::COMMON ? "common"
                           : sample.families == Families::RARE ? "rare"
                                                               : "outside";
    for (size_t students : {1, 2, 3, 5}) {
      size_t wrong = misread(sample, students, ROSTERS);
      std::printf("%-8s %-6s %zu name(s): %zu of %zu misread\n", sample.encoding, families, students, wrong, ROSTERS);
      size_t allowed = 0;
      if (sample.script == Script::TRADITIONAL) allowed = students == 1 ? ROSTERS * 3 / 100 : ROSTERS / 200;
      else if (sample.families == Families::RARE) allowed = ROSTERS / 200;
      else if (sample.unlisted > 0) allowed = ROSTERS / 500;
      EXPECT_LE(wrong, allowed) << sample.encoding << " " << families << " " << students;
    }
  }
}

// Rosters that earlier builds read in the other encoding.
TEST(Decode, NamesTheOtherReadingAlsoBeginsWithAFamilyName) {
  struct Case {
    const char* encoding;
    const char* text;
  };
  const Case cases[] = {
      {"GBK", "糜冠,陈露"},  // 譚夢, 麻繞 in Big5
      {"GBK", "001,糜伟海,男\r\n"},
      {"BIG5", "001,廖鴻\r\n"},  // 郭 in GBK
      {"BIG5", "廖娟淳"},
      {"BIG5", "韓雅婷"},  // 龙 in GBK
      {"BIG5", "韓宇"},
      {"BIG5", "001,俞鵬婉\r\n"},
      {"BIG5", "古美玲"},
      {"BIG5", "粘志明"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(encoded(c.text, c.encoding)), c.text) << c.encoding << " " << c.text;
}

TEST(Decode, UnicodeRostersStayUnicode) {
  // Chinese names always hold ideographs, and UTF-8 is tried first.
  for (Script script : {Script::SIMPLIFIED, Script::TRADITIONAL}) {
    NameDrawer draw(script, 7);
    for (int i = 0; i < 200; ++i) {
      const std::string text = roster({draw(), draw()});
      EXPECT_EQ(decode(text), text);
    }
  }
  // Names as they are written, marks, signs and look-alike letters included;
  // the Cyrillic ones are valid GBK too.
  const char* const written[] = {
      "001,Jose\u0301 Nu\u0303n\u0303ez\r\n",  // decomposed, as some systems save
      "001,Aнна Иванова\r\n",               // a Latin A for the Cyrillic one
      "001,Ма\u0301рия\r\n",                // a stress mark
      "001,דָּוִד בן־גוריון\r\n",
      "001,Ἀλέξανδρος\r\n",
      "001,สมชาย ใจดี\r\n",
      "001,राहुल शर्मा\r\n",
      "001,مۇھەممەت\r\n",
      "001,Nguyễn Thị Lan\r\n",
      "001,O’Brien,Иван😊\r\n",
      "001,张三★,李四√,王芳B,高一Ａ班,李明Ⅱ\r\n",
  };
  for (const char* text : written) EXPECT_EQ(decode(text), text);
  // Names without a single ideograph, whose bytes may be valid GBK or Big5
  // too: random letters of one script, so as to meet every pair of bytes.
  // Random words of two or three letters in the scripts that have capitals
  // hold letters that names rarely hold, start with small letters or set
  // capitals after them, and in Latin (Vietnamese too) hold no ASCII letter,
  // as the bytes of a short GBK name do: such a word is weighed against its
  // Chinese reading, and real names of that length are below.
  auto letters = [](char32_t first, char32_t last) {
    std::u32string all;
    for (char32_t cp = first; cp <= last; ++cp)
      if (u_isalpha(static_cast<UChar32>(cp))) all += cp;
    return all;
  };
  struct Alphabet {
    const char* what;
    std::u32string letters;
    int shortest, longest;
  };
  const Alphabet alphabets[] = {
      {"Latin", letters(0x00C0, 0x024F), 4, 8},
      {"Vietnamese", letters(0x1EA0, 0x1EF9), 4, 8},
      {"Greek", letters(0x0386, 0x03CE), 4, 8},
      {"Cyrillic", letters(0x0400, 0x045F) + U"ҒғҚқҢңӨөҮүҰұҺһӘә", 4, 8},  // Kazakh's too
      {"Armenian", letters(0x0531, 0x0587), 4, 8},
      {"Hebrew", letters(0x05D0, 0x05EA), 2, 6},
      {"Arabic", letters(0x0620, 0x06D5), 2, 8},  // Uyghur's too
      {"Thai", letters(0x0E01, 0x0E2E), 2, 6},
      {"Devanagari", letters(0x0904, 0x0939), 2, 6},
      {"Tibetan", letters(0x0F40, 0x0F6C), 2, 6},
      {"Georgian", letters(0x10D0, 0x10FA), 2, 8},
      {"Mongolian", letters(0x1820, 0x1877), 2, 8},
      {"Hiragana", letters(0x3041, 0x3096), 2, 5},
      {"Katakana", letters(0x30A1, 0x30FA), 2, 5},
      {"Hangul", letters(0xAC00, 0xD7A3), 2, 3},
  };
  std::mt19937 random(11);
  for (const Alphabet& alphabet : alphabets) {
    std::uniform_int_distribution<size_t> letter(0, alphabet.letters.size() - 1);
    std::uniform_int_distribution<int> length(alphabet.shortest, alphabet.longest);
    size_t wrong = 0;
    for (int i = 0; i < 2000; ++i) {
      std::vector<std::string> names(1 + i % 5);
      for (std::string& name : names)
        for (int k = length(random); k > 0; --k) text::append_utf8(name, alphabet.letters[letter(random)]);
      const std::string text = roster(names);
      wrong += decode(text) != text;
    }
    EXPECT_EQ(wrong, 0u) << alphabet.what;
  }
}

// Real names of two and three letters, as short as the GBK names whose
// bytes read as letters, and with them a name in its own script's marks.
// Those of scripts with capitals are tried in small letters and in capitals
// too, as a teacher may type them.
TEST(Decode, ShortNamesInOtherScriptsStay) {
  const char* const names[] = {
      "Ли Ян", "Ия", "Лев Ким", "Ева Цой", "Юн", "Ёлка", "Ли", "Ян", "Яна", "Юна", "Хан", "Цой", "Тим", "Сон", "Ким",
      "Лев", "Ева", "Ида", "Ада", "Ина", "Аня", "Уля", "Әли", "Ая", "Нұр", "Ζωή", "Ρέα", "Ίων", "Ήρα", "Ιώ", "Ίδα",
      "Λήδα", "דן", "גל", "טל", "רון כהן", "בר", "צור", "פרץ", "כץ", "שי", "חן", "לי", "דָּן", "علي", "نور", "ゆい",
      "さくら", "ユイ", "エマ", "まり子", "김민준", "이준", "황보", "민준", "서연", "Đỗ Ý", "Ó", "Åsa", "Øy", "Ýr", "Zoë",
      "Ωρα", "ԵՒա", "Լիա", "Անի", "Արա", "Ани", "Ася", "Эля", "Юля", "Ира",
  };
  for (const char* name : names) {
    for (const std::string& written : {std::string(name), recased(name, u_tolower), recased(name, u_toupper)}) {
      for (Layout layout : {Layout::NAME, Layout::NUMBER_NAME}) {
        const std::string text = roster({written}, layout);
        EXPECT_EQ(decode(text), text) << written;
      }
    }
  }
}

TEST(Decode, GbkThatIsValidUnicodeToo) {
  struct Case {
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {encoded("001,薛伟\r\n", "GBK"), "001,薛伟\r\n"},  // "001,Ѧΰ" in UTF-8
      {encoded("薛伟", "GBK"), "薛伟"},
      {encoded("001,薛伟,女\r\n002,叶霞,女\r\n", "GBK"), "001,薛伟,女\r\n002,叶霞,女\r\n"},
      // Letters of several scripts in one name: "л־ΰ" (Cyrillic, Hebrew and
      // Greek), "ť־һ", "賈ҬL" (an ideograph and a Cyrillic letter).
      {encoded("谢志伟", "GBK"), "谢志伟"},
      {encoded("001,钮志一\r\n", "GBK"), "001,钮志一\r\n"},
      {encoded("璩堃琇", "GBK"), "璩堃琇"},
      // Marks and signs that no name holds: "֣𩷼" (a Hebrew accent), "ξ¶".
      {encoded("001,郑皓芳,男\r\n", "GBK"), "001,郑皓芳,男\r\n"},
      {encoded("尉露", "GBK"), "尉露"},
      // Letters of one script, but of a name of two or three letters that
      // names rarely hold, or set with a capital after a small letter:
      // "ëǿ", "Фһ", "лһ", "κΰ", "Ǯǿ", "лЦ", "ťǿ".
      {encoded("001,毛强", "GBK"), "001,毛强"},
      {encoded("001,肖一", "GBK"), "001,肖一"},
      {encoded("谢一\r\n", "GBK"), "谢一\r\n"},
      {encoded("魏伟", "GBK"), "魏伟"},
      {encoded("钱强", "GBK"), "钱强"},
      {encoded("001,谢笑", "GBK"), "001,谢笑"},
      {encoded("001,钮强", "GBK"), "001,钮强"},
      // A word in small letters or in capitals: "κά", "ФС"; Latin letters
      // none of which is ASCII: "ťá"; a mark below a letter: "ճ̮"; ASCII
      // letters joined to a Hangul syllable, an ideograph or a private-use
      // character: "강F", "姫h", "ʯh".
      {encoded("魏维", "GBK"), "魏维"},
      {encoded("001,肖小", "GBK"), "001,肖小"},
      {encoded("钮谩", "GBK"), "钮谩"},
      {encoded("001,粘坍", "GBK"), "001,粘坍"},
      {encoded("001,臧旻\r\n", "GBK"), "001,臧旻\r\n"},
      {encoded("濮玥", "GBK"), "濮玥"},
      {encoded("001,石睿玥", "GBK"), "001,石睿玥"},
      // The same bytes with a byte-order mark are UTF-8 for certain.
      {"\xEF\xBB\xBF" + encoded("001,薛伟", "GBK"), "001,Ѧΰ"},
      // Words of one alphabet stay UTF-8 even where the GBK reading gives
      // names: "Фии" reads as 肖懈懈, "Τίνα" as 韦委谓伪.
      {"001,Фии\r\n", "001,Фии\r\n"},
      {"001,Τίνα", "001,Τίνα"},
      // No name with a family name.
      {encoded("001,懈懈", "GBK"), "001,ии"},
      // Punctuation and symbols beyond ASCII in rosters without ideographs.
      {"001，김민준\r\n002，이서연\r\n", "001，김민준\r\n002，이서연\r\n"},
      {"José·María Núñez, №7, ½", "José·María Núñez, №7, ½"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.text) << c.text;
}

// A long text is weighed by its first lines and then read whole, unless a
// later line is one that no Chinese encoding reads ("€" in UTF-8).
TEST(Decode, LongTextOfShortNamesIsReadWhole) {
  std::string text;
  while (text.size() < 100 * 1024) text += "001,魏维\r\n";
  const std::string bytes = encoded(text, "GBK");
  EXPECT_EQ(decode(bytes), text);
  EXPECT_EQ(decode(bytes + "002,€\r\n"), bytes + "002,€\r\n");
}

// Names after a long stretch of ASCII (an English list first, one roster
// pasted below another) are weighed as they would be on their own: the
// weighing counts the text beyond ASCII, however far into the file it lies.
TEST(Decode, NamesAfterLongAscii) {
  std::string english = "Name,Sex\r\n";
  for (int i = 0; english.size() < 70 * 1024; ++i) english += "Alice Smith " + std::to_string(i) + ",F\r\n";
  // Short ASCII before the names, and ASCII longer than what is weighed.
  const std::string before[] = {"", "Name,Sex\r\n", english};
  struct Case {
    const char* encoding;
    std::string names;
  };
  const Case cases[] = {
      // GBK whose bytes read as UTF-8 too: "ëǿ", "Фһ".
      {"GBK", "001,毛强\r\n002,肖一\r\n"},
      {"GBK", "001,毛强\r\n"},
      {"GBK", "001,薛伟,女\r\n002,谢志伟,男\r\n"},
      // Big5 that GBK reads too, into private-use characters.
      {"BIG5", "001,廖鴻\r\n002,古美玲\r\n003,韓雅婷\r\n"},
      {"BIG5", "001,陳美玲\r\n002,林志明\r\n"},
      // UTF-8 stays: short names in other scripts, Chinese names.
      {"UTF-8", "001,Ли Ян\r\n002,Ия\r\n003,Ева Цой\r\n"},
      {"UTF-8", "001,김민준\r\n002,이서연\r\n"},
      {"UTF-8", "001,张三,男\r\n002,李四,女\r\n"},
  };
  for (const std::string& ascii : before) {
    for (const Case& c : cases) {
      const std::string text = ascii + c.names;
      const std::string bytes = std::string(c.encoding) == "UTF-8" ? text : encoded(text, c.encoding);
      const std::string decoded = decode(bytes);
      EXPECT_TRUE(decoded.starts_with(ascii)) << c.encoding << " after " << ascii.size() << " bytes";
      EXPECT_EQ(decoded.substr(std::min(ascii.size(), decoded.size())), c.names)
          << c.encoding << " after " << ascii.size() << " bytes";
    }
  }
  // A long UTF-8 roster of short names beyond ASCII, past what is weighed,
  // after the English list.
  std::string long_names = english;
  const char* const short_names[] = {"Ли Ян", "Ия", "Лев Ким", "Ева Цой", "Юна"};
  for (int i = 0; long_names.size() < 3 * english.size(); ++i)
    long_names += std::to_string(i) + "," + short_names[i % 5] + "\r\n";
  EXPECT_TRUE(decode(long_names) == long_names);
}

}  // namespace
}  // namespace velkor::importers
