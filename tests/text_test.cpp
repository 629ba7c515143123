#include "velkor/core/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/typed_dates.hpp"

namespace velkor::text {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Bit-exact double comparison that also tells -0.0 from 0.0.
bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- code points ------------------------------------------------------------

TEST(CodePoints, LengthCountsCodePoints) {
  EXPECT_EQ(length(""), 0u);
  EXPECT_EQ(length("abc"), 3u);
  EXPECT_EQ(length("𠮷a"), 2u);
  EXPECT_EQ(length("张三"), 2u);
  EXPECT_EQ(length("\xE5\xBC"), 2u);  // a truncated sequence counts byte by byte
}

TEST(CodePoints, DecodingRejectsMalformedSequences) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"a\xC3\xA9", true},           // é
      {"\xF0\xA0\xAE\xB7", true},    // 𠮷
      {"\xEF\xBF\xBD", true},        // U+FFFD itself
      {"\xC0\xAF", false},           // overlong '/'
      {"\xE0\x80\xAF", false},       // overlong
      {"\xED\xA0\x80", false},       // surrogate U+D800
      {"\xF4\x90\x80\x80", false},   // past U+10FFFF
      {"\xE5\xBC", false},           // truncated
      {"\xA0", false},               // lone continuation byte
      {"\xF8\x88\x80\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;

  std::string s = "\xE5\xBC" "a";
  size_t pos = 0;
  EXPECT_EQ(next_code_point(s, pos), U'\uFFFD');
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(next_code_point(s, pos), U'\uFFFD');
  EXPECT_EQ(next_code_point(s, pos), U'a');
  EXPECT_EQ(pos, 3u);
}

TEST(CodePoints, RoundTripThroughU32) {
  std::string s = "a张𠮷\u00e9";
  std::u32string u = to_u32(s);
  EXPECT_EQ(u, U"a张𠮷\u00e9");
  EXPECT_EQ(from_u32(u), s);
  std::u32string bad = {0xD800, 0x110000};
  EXPECT_EQ(from_u32(bad), "\uFFFD\uFFFD");
}

TEST(CodePoints, SliceClampsLikePython) {
  EXPECT_EQ(slice("张三丰", 1, 1), "三");
  EXPECT_EQ(slice("张三丰", 1), "三丰");
  EXPECT_EQ(slice("张三丰", 2, 100), "丰");
  EXPECT_EQ(slice("张三丰", 3), "");
  EXPECT_EQ(slice("张三丰", 10, 2), "");
  EXPECT_EQ(slice("𠮷a", 0, 1), "𠮷");
  EXPECT_EQ(first_chars("𠮷ab", 2), "𠮷a");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("ab", 0), "");
}

// ---- white space and case ---------------------------------------------------

TEST(WhiteSpace, TrimTable) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \x1c\x1d\x1e\x1f", "a"},
      {"\u3000张三\u3000", "张三"},
      {"\u00a0x\u00a0", "x"},
      {"\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205fx\u205f", "x"},
      {"\ufeffx\ufeff", "\ufeffx\ufeff"},  // BOM is not white space
      {"\u200bx\u200b", "\u200bx\u200b"},  // nor is zero width space
      {"张", "张"},                        // ends in byte A0, like U+00A0's last byte
      {" 张\u00a0", "张"},
      {"\xA0x\xA0", "\xA0x\xA0"},          // a lone A0 byte is not a space
      {"x\xC2", "x\xC2"},                  // a truncated lead byte stays
      {"   ", ""},
      {"", ""},
      // Ends that trim_view takes as they are, and their neighbours that it walks.
      {"20240001", "20240001"},
      {"张a", "张a"},
      {"a ", "a"},  // E2 80 A8: led by E2
      {"一　", "一"},
      {"！x！", "！x！"},
      {"é ", "é"},
      {"xå", "xå"},  // a truncated ideograph stays
      {"x", "x"},          // DEL is no white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.out) << c.in;
    EXPECT_EQ(trim_view(c.in), trim_view_full(c.in)) << c.in;
  }
  EXPECT_EQ(trim_left(" \u3000a "), "a ");
  EXPECT_EQ(trim_right(" a\u3000 "), " a");
  EXPECT_EQ(trim_right("三张"), "三张");
}

TEST(WhiteSpace, IsSpaceIsExactlyTheListedSet) {
  const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x85, 0xA0, 0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(is_space(c)) << static_cast<uint32_t>(c);
  const char32_t others[] = {0x00, 0x08, 0x0E, 0x1B, 0x21, 0x84, 0x86, 0x9F, 0x180E, 0x200B,
                             0x200C, 0x2027, 0x202A, 0x2060, 0xFEFF, 0x3001};
  for (char32_t c : others) EXPECT_FALSE(is_space(c)) << static_cast<uint32_t>(c);
}

TEST(WhiteSpace, Split) {
  EXPECT_EQ(split_ws("  a\u3000b\t\tc  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split_ws("张\u00a0三"), (std::vector<std::string>{"张", "三"}));
  EXPECT_TRUE(split_ws(" \u3000 ").empty());
  EXPECT_EQ(split("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(split("a::b", "::"), (std::vector<std::string>{"a", "b"}));
  EXPECT_THROW(split("a", ""), std::invalid_argument);
  EXPECT_EQ(join(split("a,,b,", ","), ","), "a,,b,");
  EXPECT_EQ(join({"甲", "乙", "丙"}, "、", 2), "甲、乙");
  EXPECT_EQ(join({}, ", "), "");
}

TEST(Case, AsciiAndUnicode) {
  EXPECT_EQ(ascii_lower("ID Name Ä"), "id name Ä");
  EXPECT_TRUE(iequals_ascii("Student_No", "student_no"));
  EXPECT_FALSE(iequals_ascii("Ä", "ä"));
  EXPECT_FALSE(iequals_ascii("ab", "abc"));
  EXPECT_EQ(lower("ABC"), "abc");
  EXPECT_EQ(lower("ÄÖÜ ΣΑΣ Ｚ 张"), "äöü σας ｚ 张");  // final sigma in context
  EXPECT_EQ(lower("\u0130"), "i\u0307");  // grows: one code point becomes two
  EXPECT_EQ(lower(""), "");
}

TEST(Case, Affixes) {
  EXPECT_TRUE(starts_with("成绩.xlsx", "成绩"));
  EXPECT_TRUE(ends_with("成绩.xlsx", ".xlsx"));
  EXPECT_FALSE(ends_with("x", ".xlsx"));
  EXPECT_TRUE(contains("一班二班", "二"));
  EXPECT_TRUE(contains("a", ""));
  EXPECT_FALSE(contains("a", "b"));
}

// ---- reading numbers ---------------------------------------------------------

TEST(DecimalDigit, AnyUnicodeDecimalDigitByItsValue) {
  EXPECT_EQ(decimal_digit(U'7'), 7);
  EXPECT_EQ(decimal_digit(U'\u0667'), 7);                // Arabic-Indic seven
  EXPECT_EQ(decimal_digit(U'\uFF10'), 0);                // fullwidth zero
  for (char32_t c : {U'a', U'_', U'\u2166', U'\u4E03'})  // Roman numeral seven, 七: numbers, not digits
    EXPECT_EQ(decimal_digit(c), -1) << static_cast<uint32_t>(c);
}

TEST(ParseNumber, Accepts) {
  struct Case {
    std::string in;
    double want;
  };
  const Case cases[] = {
      {"85", 85},
      {"85.", 85},
      {".5", 0.5},
      {"+.5", 0.5},
      {"-.5", -0.5},
      {"1e2", 100},
      {"1E+2", 100},
      {"1.5e-3", 0.0015},
      {"1.e1", 10},
      {"1_00", 100},
      {"1_000.2_5", 1000.25},
      {"1e1_0", 1e10},
      {"００７", 7},
      {"９５", 95},
      {"9５", 95},
      {"٣٥", 35},
      {"٣٥.٥", 35.5},
      {"१२", 12},  // Devanagari
      {"  87.5\t", 87.5},
      {"\u3000９５\u00a0", 95},
      {"0.1", 0.1},
      {"0.30000000000000004", 0.30000000000000004},
      {"1e-400", 0},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e999999999999999999999", kInf},
      {"0e999999999999", 0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", kInf},  // rounds past DBL_MAX
      {"4.9e-324", 4.9e-324},
      {"2.4e-324", 0},
      {"2.5e-324", 4.9e-324},
      {"-inf", -kInf},
      {"inf", kInf},
      {"+Inf", kInf},
      {"INFINITY", kInf},
      {"-Infinity", -kInf},
      // Exactly halfway between 1 and the next double, then a hair above: the
      // last digit, far past 17 significant ones, decides the rounding.
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},
      {"1.00000000000000011102230246251565404236316680908203126", 1.0000000000000002},
  };
  for (const auto& c : cases) {
    auto got = parse_number(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_TRUE(same_double(*got, c.want)) << c.in << " -> " << *got;
  }
  EXPECT_TRUE(std::isnan(*parse_number("nan")));
  EXPECT_TRUE(std::isnan(*parse_number("-NaN")));
  EXPECT_TRUE(same_double(*parse_number("-0"), -0.0));
  EXPECT_TRUE(same_double(*parse_number("-1e-400"), -0.0));
}

TEST(ParseNumber, LongDigitStrings) {
  // 1000 digits: more than are kept; the sticky digit must still tip a tie.
  std::string half = "0.5" + std::string(1000, '0');
  EXPECT_EQ(*parse_number(half), 0.5);
  std::string tie = "1.00000000000000011102230246251565404236316680908203125" + std::string(900, '0');
  EXPECT_EQ(*parse_number(tie), 1.0);
  EXPECT_EQ(*parse_number(tie + "1"), 1.0000000000000002);
  EXPECT_EQ(*parse_number(std::string(400, '9')), kInf);
  EXPECT_EQ(*parse_number("0." + std::string(400, '0') + "1e400"), 0.1);
  EXPECT_EQ(*parse_number("1" + std::string(300, '0') + "e-300"), 1.0);
}

TEST(ParseNumber, Refuses) {
  const char* cases[] = {
      "0x1A", "1,000", "8 5", "1__0", "_1", "1_", "1_.5", "1._5", "1_e5", "e5", ".", "1e", "1e+", "1e_5",
      "+-1", "--1", "+", "-", "nan(12)", "nan1", "infx", "infinit", "９５．５", "", "   ", "85分", "1.2.3",
      "١,٥", "1e5.5", "\xA0" "1", "½", "²", "Ⅻ", "\u2212" "1",
  };
  for (const char* c : cases) EXPECT_FALSE(parse_number(c).has_value()) << c;
}

TEST(ParseInt, AcceptsAndRefuses) {
  struct Case {
    std::string in;
    int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {" +42 ", 42},
      {"1_000", 1000},
      {"０７", 7},
      {"٣٥", 35},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    auto got = parse_int(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  const char* bad[] = {"9223372036854775808", "-9223372036854775809", "99999999999999999999", "1.0", "1e2",
                       "inf", "nan", "", "_1", "1__0", "1_", "0x10", "8 5", "+-1"};
  for (const char* c : bad) EXPECT_FALSE(parse_int(c).has_value()) << c;
}

// ---- writing numbers --------------------------------------------------------

TEST(Dates, OnlyTheShapeOfADateIsChecked) {
  using Parts = std::optional<std::array<int, 3>>;
  const struct {
    const char* text;
    Parts parts;
  } cases[] = {
      {"2026-09-01", std::array{2026, 9, 1}}, {"2026-9-1", std::array{2026, 9, 1}},
      {"2026-13-45", std::array{2026, 13, 45}}, {"２０２６-１０-０１", std::array{2026, 10, 1}},
      {"२०२६-9-1", std::array{2026, 9, 1}},   {"2026/09/01", std::nullopt},
      {"26-9-1", std::nullopt},               {"2026-9-1日", std::nullopt},
      {"2026-123-1", std::nullopt},           {"2026-9-", std::nullopt},
      {" 2026-9-1", std::nullopt},            {"20261-9-1", std::nullopt},
      {"", std::nullopt},                     {"2026--9-1", std::nullopt},
      {"2026-9-1-1", std::nullopt},           {"2026－9－1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_date(c.text), c.parts);
  }
}

// A date of the form's shape is stored as YYYY-MM-DD in ASCII digits, so that
// dates compare in time order as text; any other text stays as it is.
TEST(Dates, StoredFormOfATypedDate) {
  std::vector<testing::TypedDate> cases(std::begin(testing::TYPED_DATES), std::end(testing::TYPED_DATES));
  cases.insert(cases.end(), {
                                {" 2026-1-1\t", "2026-01-01"},
                                {"2026-01-01", "2026-01-01"},
                                {"２０２６-１２-０１", "2026-12-01"},
                                {"2026-0-0", "2026-00-00"},
                                {"2026-13-45", "2026-13-45"},
                                {"  ", ""},
                                {"九月下旬", "九月下旬"},
                                {" 2026/9/5 ", "2026/9/5"},
                                {"2026-9-5 上午", "2026-9-5 上午"},
                            });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(normalize_date(c.typed), c.stored);
  }
  EXPECT_LT(normalize_date("2026-9-25"), normalize_date("2026-11-10"));
}

TEST(FormatG, Table) {
  struct Case {
    double v;
    int precision;
    const char* want;
  };
  const Case cases[] = {
      {95.0, 6, "95"},
      {87.5, 6, "87.5"},
      {99.1234567, 6, "99.1235"},
      {1234567, 6, "1.23457e+06"},
      {999999.5, 6, "1e+06"},
      {0.00001, 6, "1e-05"},
      {0.0001, 6, "0.0001"},
      {123456, 6, "123456"},
      {0.0, 6, "0"},
      {-0.0, 6, "-0"},
      {1e100, 6, "1e+100"},
      {2.5, 1, "2"},
      {3.14159, 3, "3.14"},
      {3.14159, 0, "3"},
      {kInf, 6, "inf"},
      {-kInf, 6, "-inf"},
      {-std::numeric_limits<double>::quiet_NaN(), 6, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_g(c.v, c.precision), c.want) << c.v;
  EXPECT_EQ(format_g(1.0 / 3, 40), "0.3333333333333333148296162562473909929395");
}

TEST(Fixed, RoundsTheExactDoubleTiesToEven) {
  struct Case {
    double v;
    int decimals;
    const char* want;
  };
  const Case cases[] = {
      {85.25, 1, "85.2"},   // an exact tie: to even
      {0.35, 1, "0.3"},     // 0.34999999999999997...
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-2.5, 0, "-2"},
      {2.675, 2, "2.67"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {85.0, 1, "85.0"},
      {1e21, 2, "1000000000000000000000.00"},
      {-0.001, 1, "-0.0"},  // printf keeps the sign of a negative that rounds to zero
      {kInf, 2, "inf"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed(c.v, c.decimals), c.want) << c.v;
  EXPECT_EQ(fixed(-1.7976931348623157e308, 3).size(), 1 + 309 + 1 + 3u);
  EXPECT_EQ(fixed(0.1, 60), "0.100000000000000005551115123125782702118158340454101562500000");
}

TEST(RoundTo, ReadsTheFixedTextBack) {
  struct Case {
    double v;
    int decimals;
    double want;
  };
  const Case cases[] = {
      {2.675, 2, 2.67},  {6.25, 1, 6.2},   {0.015, 2, 0.01},  {80.125, 2, 80.12},
      {55.975, 2, 55.98}, {1.005, 2, 1.0},  {2.5, 0, 2.0},     {-2.5, 0, -2.0},
      {123.456, 1, 123.5}, {5e-324, 400, 5e-324}, {1.7976931348623157e308, 2, 1.7976931348623157e308},
  };
  for (const auto& c : cases) EXPECT_TRUE(same_double(round_to(c.v, c.decimals), c.want)) << c.v;
  EXPECT_EQ(round_to(kInf, 2), kInf);
  EXPECT_TRUE(std::isnan(round_to(std::numeric_limits<double>::quiet_NaN(), 2)));
}

TEST(Shortest, Table) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {85.0, "85.0"},
      {1e16, "1e+16"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1234.5, "1234.5"},
      {1.5e-7, "1.5e-07"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-87.5, "-87.5"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest(c.v), c.want);
  // Every shortest text reads back as the same double.
  for (const auto& c : cases) {
    if (!std::isfinite(c.v)) continue;
    EXPECT_TRUE(same_double(*parse_number(shortest(c.v)), c.v)) << c.want;
  }
}

TEST(Integers, HalfToEvenAndText) {
  struct Case {
    double v, want;
  };
  const Case cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {0.5, 0}, {1.5, 2}, {2.4999, 2}, {-0.5, -0.0}, {7, 7}};
  for (const auto& c : cases) EXPECT_TRUE(same_double(round_half_even(c.v), c.want)) << c.v;
  EXPECT_EQ(int_text(0), "0");
  EXPECT_EQ(int_text(-85), "-85");
  EXPECT_EQ(int_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

// ---- sums and means -----------------------------------------------------------

TEST(Fsum, ExactlyRounded) {
  struct Case {
    std::vector<double> values;
    double want;
  };
  const Case cases[] = {
      {{}, 0.0},
      {{0.1, 0.2, 0.3}, 0.6},                                // naive: 0.6000000000000001
      {{1e100, 1.0, -1e100, 1e-100, 1e50, -1.0, -1e50}, 1e-100},
      {{1.0, 1e-16, 1e-16}, 1.0000000000000002},             // naive: 1.0
      {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1.0},
      // A tie between 1 and its successor that later partials break upward.
      {{1.0, 0x1p-53, 0x1p-106}, 1.0000000000000002},
      {{1.0, 0x1p-53, -0x1p-106}, 1.0},
      {{1e308, 1e308, -1e308}, 1e308},                        // intermediate overflow
      {{1e308, 1e308}, kInf},
      {{-1e308, -1e308, 5.0}, -kInf},
  };
  for (const auto& c : cases) EXPECT_TRUE(same_double(fsum(c.values), c.want)) << c.want << " got " << fsum(c.values);

  EXPECT_EQ(fsum({1.0, kInf, 2.0}), kInf);
  EXPECT_EQ(fsum({1e308, 1e308, -kInf}), -kInf);
  EXPECT_TRUE(std::isnan(fsum({kInf, -kInf})));
  EXPECT_TRUE(std::isnan(fsum({1.0, std::numeric_limits<double>::quiet_NaN()})));
}

TEST(Fsum, ManyPartials) {
  // Powers of two far apart never merge, so each stays its own partial;
  // more of them than the inline array holds.
  std::vector<double> values;
  for (int e = -1000; e <= 1000; e += 20) values.push_back(std::ldexp(1.0, e));
  for (int e = -1000; e <= 1000; e += 20) values.push_back(-std::ldexp(1.0, e));
  values.push_back(0.25);
  EXPECT_EQ(fsum(values), 0.25);
}

TEST(Mean, UsesTheExactSum) {
  std::vector<double> scores = {62.3, 0.4, 79.4, 81.8};
  EXPECT_EQ(round_to(mean(scores), 2), 55.98);
  double naive = 0;
  for (double s : scores) naive += s;
  EXPECT_EQ(round_to(naive / 4, 2), 55.97);  // what the exact sum guards against
  EXPECT_EQ(mean({}), 0.0);
  EXPECT_EQ(mean({85}), 85.0);
}

TEST(Rate, MultipliesFirst) {
  EXPECT_EQ(rate(0, 0), 0.0);
  EXPECT_EQ(rate(1, 3), 33.333333333333336);  // 1.0 / 3 * 100 gives 33.33333333333333
  EXPECT_EQ(rate(7, 7), 100.0);
  EXPECT_EQ(rate(-1, 4), -25.0);
}

}  // namespace
}  // namespace velkor::text
