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

using velkor::testing::encoded;

// Family names by their share of the people, per thousand, in the mainland
// and in Taiwan (rounded; the hundred or so most frequent, which name some
// nine in ten people).
struct FamilyName {
  const char* simplified;
  const char* traditional;
  double mainland, taiwan;
};
const FamilyName FAMILY_NAMES[] = {
    {"王", "王", 71, 41},  {"李", "李", 70, 51},  {"张", "張", 67, 53},  {"刘", "劉", 55, 32},  {"陈", "陳", 46, 111},
    {"杨", "楊", 31, 27},  {"黄", "黃", 22, 60},  {"赵", "趙", 20, 6},   {"吴", "吳", 20, 40},  {"周", "周", 19, 13},
    {"徐", "徐", 15, 13},  {"孙", "孫", 15, 5},   {"马", "馬", 13, 3},   {"朱", "朱", 13, 8},   {"胡", "胡", 13, 7},
    {"郭", "郭", 12, 17},  {"何", "何", 12, 10},  {"林", "林", 11, 83},  {"高", "高", 11, 9},   {"罗", "羅", 9, 9},
    {"郑", "鄭", 9, 19},   {"梁", "梁", 9, 6},    {"谢", "謝", 8, 18},   {"宋", "宋", 8, 3},    {"唐", "唐", 8, 2},
    {"许", "許", 7, 23},   {"韩", "韓", 7, 2},    {"邓", "鄧", 7, 2},    {"冯", "馮", 7, 2},    {"曹", "曹", 7, 3},
    {"彭", "彭", 7, 7},    {"曾", "曾", 6, 15},   {"肖", "肖", 6, 1},    {"萧", "蕭", 1, 10},   {"田", "田", 6, 2},
    {"董", "董", 5, 2},    {"潘", "潘", 5, 8},    {"袁", "袁", 5, 2},    {"蔡", "蔡", 5, 29},   {"蒋", "蔣", 5, 3},
    {"余", "余", 5, 6},    {"于", "于", 5, 2},    {"杜", "杜", 5, 3},    {"叶", "葉", 5, 13},   {"程", "程", 4, 2},
    {"魏", "魏", 4, 5},    {"苏", "蘇", 4, 12},   {"吕", "呂", 4, 10},   {"丁", "丁", 4, 3},    {"任", "任", 4, 2},
    {"卢", "盧", 4, 6},    {"姚", "姚", 4, 3},    {"沈", "沈", 4, 6},    {"钟", "鍾", 4, 8},    {"姜", "姜", 4, 2},
    {"崔", "崔", 4, 1},    {"谭", "譚", 4, 1},    {"陆", "陸", 3, 1},    {"范", "范", 3, 3},    {"汪", "汪", 3, 2},
    {"廖", "廖", 3, 14},   {"石", "石", 3, 3},    {"金", "金", 3, 1},    {"韦", "韋", 3, 1},    {"贾", "賈", 3, 1},
    {"夏", "夏", 3, 1},    {"付", "付", 3, 0.5},  {"傅", "傅", 1, 2},    {"方", "方", 3, 3},    {"邹", "鄒", 3, 1},
    {"熊", "熊", 3, 1},    {"白", "白", 3, 1},    {"孟", "孟", 3, 1},    {"秦", "秦", 3, 1},    {"邱", "邱", 3, 15},
    {"侯", "侯", 3, 2},    {"江", "江", 3, 10},   {"尹", "尹", 3, 1},    {"薛", "薛", 2, 2},    {"闫", "閆", 2, 0.2},
    {"段", "段", 2, 1},    {"雷", "雷", 2, 1},    {"龙", "龍", 2, 1},    {"黎", "黎", 2, 1},    {"史", "史", 2, 1},
    {"陶", "陶", 2, 1},    {"贺", "賀", 2, 1},    {"毛", "毛", 2, 1},    {"郝", "郝", 2, 0.5},  {"顾", "顧", 2, 1},
    {"龚", "龔", 2, 1},    {"邵", "邵", 2, 1},    {"万", "萬", 2, 1},    {"覃", "覃", 2, 0.1},  {"武", "武", 2, 1},
    {"钱", "錢", 2, 1},    {"戴", "戴", 2, 5},    {"严", "嚴", 2, 1},    {"莫", "莫", 2, 1},    {"孔", "孔", 2, 1},
    {"向", "向", 2, 0.5},  {"常", "常", 2, 1},    {"汤", "湯", 2, 2},    {"康", "康", 2, 1},    {"易", "易", 2, 0.5},
    {"乔", "喬", 2, 1},    {"赖", "賴", 1, 14},   {"洪", "洪", 1, 16},   {"游", "游", 1, 7},    {"詹", "詹", 1, 7},
    {"施", "施", 1, 6},    {"颜", "顏", 1, 6},    {"柯", "柯", 1, 6},    {"翁", "翁", 1, 5},    {"庄", "莊", 1, 11},
    {"简", "簡", 1, 8},
};

// Characters of given names in common use, in either script: the same
// characters, then a few that names favour and that GBK has only in its
// extension (玥, 堃) or Big5 only on its second level (琇, 珺).
const std::u32string GIVEN_SIMPLIFIED = text::to_u32(
    "伟芳娜敏静丽强磊军洋勇杰娟涛明超秀霞平刚桂英华玉萍红鹏辉建文林宇浩子轩梓涵欣怡雨博晨思琪佳一诺嘉俊铭睿泽昊然瑞"
    "凯晓婷雪慧颖琳倩悦宁志伦宏家美淑惠玲君雅芬如婉宜庭柏翰承冠廷育诗心安彦哲豪威维信仁德正国民东海春金云龙光荣成新"
    "兰凤燕小丹亮斌飞鑫波彬坤晶月蕾薇琴莉梅璐露瑶菲妍蓉秋彤茜媛楠帆航旭阳峰健立天乐鸿振伯翔霖玥昇珺琇旻琍堃喆祎");
const std::u32string GIVEN_TRADITIONAL = text::to_u32(
    "偉芳娜敏靜麗強磊軍洋勇傑娟濤明超秀霞平剛桂英華玉萍紅鵬輝建文林宇浩子軒梓涵欣怡雨博晨思琪佳一諾嘉俊銘睿澤昊然瑞"
    "凱曉婷雪慧穎琳倩悅寧志倫宏家美淑惠玲君雅芬如婉宜庭柏翰承冠廷育詩心安彥哲豪威維信仁德正國民東海春金雲龍光榮成新"
    "蘭鳳燕小丹亮斌飛鑫波彬坤晶月蕾薇琴莉梅璐露瑤菲妍蓉秋彤茜媛楠帆航旭陽峰健立天樂鴻振伯翔霖玥昇珺琇旻琍");
// Characters that GBK lacks and GB18030 has, as in 刘䶮: why a roster is
// saved as GB18030 at all.
const char* const BEYOND_GBK[] = {"䶮", "𠮷", "㛃", "䂙"};

enum class Script { SIMPLIFIED, TRADITIONAL };

// A name: a family name drawn by its share of the people where the script
// is written, then one given-name character (one name in three) or two,
// drawn evenly.
class NameDrawer {
 public:
  NameDrawer(Script script, unsigned seed) : script_(script), random_(seed) {
    std::vector<double> weights;
    for (const FamilyName& f : FAMILY_NAMES) weights.push_back(script == Script::SIMPLIFIED ? f.mainland : f.taiwan);
    family_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }
  std::string operator()() {
    const FamilyName& f = FAMILY_NAMES[family_(random_)];
    std::string name = script_ == Script::SIMPLIFIED ? f.simplified : f.traditional;
    const std::u32string& given = script_ == Script::SIMPLIFIED ? GIVEN_SIMPLIFIED : GIVEN_TRADITIONAL;
    std::uniform_int_distribution<size_t> pick(0, given.size() - 1);
    int count = std::uniform_int_distribution<int>(0, 2)(random_) == 0 ? 1 : 2;
    for (int i = 0; i < count; ++i) text::append_utf8(name, given[pick(random_)]);
    return name;
  }
  std::mt19937& random() { return random_; }

 private:
  Script script_;
  std::mt19937 random_;
  std::discrete_distribution<size_t> family_;
};

// "001,<name>" lines ended by CR LF, as a spreadsheet program saves a
// roster without its header.
std::string roster(const std::vector<std::string>& names) {
  std::string text;
  char number[32];
  for (size_t i = 0; i < names.size(); ++i) {
    std::snprintf(number, sizeof number, "%03zu,", i + 1);
    text += number + names[i] + "\r\n";
  }
  return text;
}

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
