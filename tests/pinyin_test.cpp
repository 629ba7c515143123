#include "velkor/core/pinyin.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace velkor::pinyin {
namespace {

// The character of a two-byte GB2312 code, decoded by iconv.
std::string from_gb2312(int code) {
  iconv_t cd = iconv_open("UTF-8", "GB2312");
  char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  char out[8];
  char* src = in;
  char* dst = out;
  size_t src_left = 2, dst_left = sizeof out;
  size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return {};
  return std::string(out, dst);
}

TEST(CharInitial, BlockEdges) {
  // Each letter's first code, and the code before it, which is the previous letter's last.
  const std::pair<int, char> starts[] = {
      {0xB0A1, 'a'}, {0xB0C5, 'b'}, {0xB2C1, 'c'}, {0xB4EE, 'd'}, {0xB6EA, 'e'}, {0xB7A2, 'f'},
      {0xB8C1, 'g'}, {0xB9FE, 'h'}, {0xBBF7, 'j'}, {0xBFA6, 'k'}, {0xC0AC, 'l'}, {0xC2E8, 'm'},
      {0xC4C3, 'n'}, {0xC5B6, 'o'}, {0xC5BE, 'p'}, {0xC6DA, 'q'}, {0xC8BB, 'r'}, {0xC8F6, 's'},
      {0xCBFA, 't'}, {0xCDDA, 'w'}, {0xCEF4, 'x'}, {0xD1B9, 'y'}, {0xD4D1, 'z'},
  };
  for (size_t i = 0; i < std::size(starts); ++i) {
    auto [code, letter] = starts[i];
    std::string ch = from_gb2312(code);
    ASSERT_FALSE(ch.empty()) << std::hex << code;
    EXPECT_EQ(char_initial(ch), std::string(1, letter)) << std::hex << code;
    if (i > 0) {
      // The code just below a block start; a row's first byte pair 0x..A1 steps back to 0x..FE.
      int prev = (code & 0xFF) == 0xA1 ? code - 0x100 + 0x5D : code - 1;
      EXPECT_EQ(char_initial(from_gb2312(prev)), std::string(1, starts[i - 1].second)) << std::hex << prev;
    }
  }
  EXPECT_EQ(char_initial(from_gb2312(0xB0C4)), "a");
  EXPECT_EQ(char_initial(from_gb2312(0xC5BD)), "o");
  EXPECT_EQ(char_initial(from_gb2312(0xD7F9)), "z");
  EXPECT_EQ(char_initial(from_gb2312(0xD8A1)), "");  // level 2
  EXPECT_EQ(char_initial("张"), "z");
  EXPECT_EQ(char_initial("三"), "s");
}

TEST(CharInitial, NoInitial) {
  for (const char* s : {"a", "Z", "7", " ", "，", "丂" /* GBK only */, "鿿", "𠮷", "张三", "", "\xE5"})
    EXPECT_EQ(char_initial(s), "") << s;
}

TEST(Initials, KeepsLettersAndDigitsDropsTheRest) {
  EXPECT_EQ(initials("张三AB 12"), "zsab12");
  EXPECT_EQ(initials("李亍明"), "lm");  // a level-2 hanzi drops out
  EXPECT_EQ(initials("王，小·明！"), "wxm");
  EXPECT_EQ(initials("ＡＢ１"), "");  // full-width letters and digits have no initial
  EXPECT_EQ(initials(""), "");
}

std::vector<Row> roster(std::initializer_list<std::pair<const char*, Value>> people) {
  std::vector<Row> out;
  for (const auto& [name, no] : people) out.push_back(Row{{"name", name}, {"student_no", no}});
  return out;
}

TEST(SearchStudents, RanksNameThenNumberThenInitials) {
  auto students = roster({
      {"王张三", "2024001"},  // 0: name at 1 -> 99
      {"李四", "2024zs"},     // 1: number -> 80
      {"张三", "2024002"},    // 2: name at 0 -> 100
      {"赵森", "2024003"},    // 3: initials at 0 -> 60
      {"李张三", "2024004"},  // 4: name at 1 -> 99 (same score: input order)
      {"", ""},               // 5: never matches
  });
  EXPECT_EQ(search_students(students, "张三"), (std::vector<size_t>{2, 0, 4}));
  // "2024zs" by number 80; 张三 and 赵森 by initials at 0 (60); 王张三 and 李张三 at 1 (58).
  EXPECT_EQ(search_students(students, "zs"), (std::vector<size_t>{1, 2, 3, 0, 4}));
  EXPECT_EQ(search_students(students, " ZS\u3000"), search_students(students, "zs"));
  EXPECT_EQ(search_students(students, "2024"), (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(search_students(students, " \u3000 ").empty());
  EXPECT_TRUE(search_students(students, "").empty());
  EXPECT_TRUE(search_students(students, "不存在").empty());
}

TEST(SearchStudents, NameRuleAloneDecidesAndFarPositionsDropOut) {
  std::string long_name = std::string(100, 'x') + "张";
  auto students = roster({
      {"Zhang", "zh01"},                      // name and number both match: the name rule only -> 100
      {long_name.c_str(), ""},                // name match at 100 -> score 0: left out
      {"abcdefghijklmnopqrstuvwxyz张", "9"},  // name match at 26 -> 74, below a number match
      {"某某", "张"},                         // number match -> 80
  });
  EXPECT_EQ(search_students(students, "zh"), (std::vector<size_t>{0}));
  EXPECT_EQ(search_students(students, "张"), (std::vector<size_t>{3, 2}));
  // A missing or non-text number is read as text.
  std::vector<Row> odd = {Row{{"name", "甲"}}, Row{{"name", "乙"}, {"student_no", Value(42)}}};
  EXPECT_EQ(search_students(odd, "42"), (std::vector<size_t>{1}));
}

}  // namespace
}  // namespace velkor::pinyin
