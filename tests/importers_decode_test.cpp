// Which encoding a roster file's bytes are read in, over rosters of random
// but realistic names: short rosters without a header are where Big5, GBK
// and UTF-8 are hardest to tell apart.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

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
using velkor::testing::NameDrawer;
using velkor::testing::roster;
using velkor::testing::Script;

struct Sample {
  const char* encoding;
  Script script;
  bool beyond_gbk;  // one name of each roster has a character GBK lacks
};
const Sample SAMPLES[] = {
    {"BIG5", Script::TRADITIONAL, false},
    {"GBK", Script::SIMPLIFIED, false},
    {"GB18030", Script::SIMPLIFIED, true},
};

// How many of `rosters` random rosters of `students` names come back other
// than they were written.
size_t misread(const Sample& sample, size_t students, size_t rosters) {
  NameDrawer draw(sample.script, 19 + static_cast<unsigned>(students));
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
// ten, one in five of two names), and a GBK one whose bytes were valid UTF-8
// as nonsense.
TEST(Decode, ShortRostersOfRandomNames) {
  constexpr size_t ROSTERS = 1000;
  for (const Sample& sample : SAMPLES) {
    for (size_t students : {1, 2, 3, 5}) {
      size_t wrong = misread(sample, students, ROSTERS);
      std::printf("%-8s %zu name(s): %zu of %zu misread\n", sample.encoding, students, wrong, ROSTERS);
      if (sample.script == Script::TRADITIONAL) EXPECT_LE(wrong, ROSTERS / 20) << sample.encoding << " " << students;
      else EXPECT_EQ(wrong, 0u) << sample.encoding << " " << students;
    }
  }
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
  // Names without a single ideograph, whose bytes may be valid GBK or Big5
  // too: random letters of one script, so as to meet every pair of bytes.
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
      {"Latin", letters(0x00C0, 0x024F), 2, 8},
      {"Vietnamese", letters(0x1EA0, 0x1EF9), 2, 6},
      {"Greek", letters(0x0386, 0x03CE), 2, 8},
      {"Cyrillic", letters(0x0400, 0x045F) + U"ҒғҚқҢңӨөҮүҰұҺһӘә", 2, 8},  // Kazakh's too
      {"Armenian", letters(0x0531, 0x0587), 2, 8},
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

TEST(Decode, GbkThatIsValidUnicodeToo) {
  struct Case {
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {encoded("001,薛伟\r\n", "GBK"), "001,薛伟\r\n"},  // "001,Ѧΰ" in UTF-8
      {encoded("薛伟", "GBK"), "薛伟"},
      {encoded("001,薛伟,女\r\n002,叶霞,女\r\n", "GBK"), "001,薛伟,女\r\n002,叶霞,女\r\n"},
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

}  // namespace
}  // namespace velkor::importers
