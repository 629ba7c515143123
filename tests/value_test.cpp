/*
 * Pins down how a value that is null, integer, double or text compares, prints and converts, and
 * how a row finds such values by position or column name. Two families of access are set against
 * each other: the checked one throws on a kind it cannot give, the forgiving one takes a fallback.
 * The row tests build on the values, and cover duplicate names, absent columns and mismatched
 * counts.
 */
#include "velkor/core/value.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velkor {
namespace {

TEST(Value, KindsStayApart) {
  Value n, i = 85, d = 85.0, t = "85";
  EXPECT_TRUE(n.is_null());
  EXPECT_TRUE(i.is_int() && i.is_number());
  EXPECT_TRUE(d.is_double() && d.is_number());
  EXPECT_TRUE(t.is_text() && !t.is_number());
  // Equality looks at the kind as well as the number, so integer 85 and double 85.0 differ.
  EXPECT_NE(i, d);
  EXPECT_NE(i, t);
  EXPECT_EQ(Value(int64_t{85}), i);
  EXPECT_EQ(Value(std::string_view("85")), t);
  EXPECT_EQ(Value(nullptr), n);
  // "Nothing or empty" is null or the empty text, never 0.
  EXPECT_TRUE(n.is_null_or_empty() && Value("").is_null_or_empty());
  EXPECT_FALSE(Value(0).is_null_or_empty() || Value(0.0).is_null_or_empty() || Value(" ").is_null_or_empty());
}

TEST(Value, Text) {
  struct Case {
    Value v;
    const char* want;
  };
  const Case cases[] = {
      {Value(), ""},
      {Value(85), "85"},
      {Value(85.0), "85.0"},
      {Value(87.5), "87.5"},
      {Value(-0.0), "-0.0"},
      {Value(1e16), "1e+16"},
      {Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Value("张三"), "张三"},
      {Value(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.str(), c.want);
}

TEST(Value, CheckedAccess) {
  EXPECT_EQ(Value(85).as_int(), 85);
  EXPECT_EQ(Value(85).as_double(), 85.0);
  EXPECT_EQ(Value(85.5).as_double(), 85.5);
  EXPECT_EQ(Value("x").as_text(), "x");
  // Even a whole double is refused as an integer, while as_double above widens an integer.
  EXPECT_THROW(Value(85.0).as_int(), std::logic_error);
  EXPECT_THROW(Value("85").as_int(), std::logic_error);
  EXPECT_THROW(Value().as_int(), std::logic_error);
  EXPECT_THROW(Value(85).as_text(), std::logic_error);
  EXPECT_THROW(Value("85").as_double(), std::logic_error);
  EXPECT_THROW(Value().as_double(), std::logic_error);
}

TEST(Value, ForgivingAccess) {
  EXPECT_EQ(Value().int_or(-1), -1);
  EXPECT_EQ(Value(7).int_or(-1), 7);
  // The fraction is cut toward zero: -7.9 gives -7, where rounding down would give -8.
  EXPECT_EQ(Value(7.9).int_or(-1), 7);
  EXPECT_EQ(Value(-7.9).int_or(-1), -7);
  EXPECT_EQ(Value(std::numeric_limits<double>::infinity()).int_or(-1), -1);
  EXPECT_EQ(Value(std::numeric_limits<double>::quiet_NaN()).int_or(-1), -1);
  // Beyond the int64_t range the fallback is returned, as for infinity and NaN.
  EXPECT_EQ(Value(1e300).int_or(-1), -1);
  // -2^63 is exactly the smallest int64_t, so the lower bound itself still converts.
  EXPECT_EQ(Value(-0x1p63).int_or(-1), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(Value().double_or(0.5), 0.5);
  EXPECT_EQ(Value(3).double_or(0.5), 3.0);
  // The fallback stands in for null and unrepresentable doubles, not for text.
  EXPECT_THROW(Value("x").int_or(0), std::logic_error);
}

TEST(Row, ByPositionAndName) {
  auto cols = std::make_shared<const Columns>(std::vector<std::string>{"id", "Name", "score", "NAME"});
  Row row(cols, {Value(3), Value("张三"), Value(85.0), Value("second")});
  EXPECT_EQ(row.size(), 4u);
  EXPECT_EQ(row[0], Value(3));
  EXPECT_EQ(row[2].str(), "85.0");
  EXPECT_EQ(row["name"].as_text(), "张三");  // ASCII case ignored; the first wins
  EXPECT_EQ(row["NAME"].as_text(), "张三");
  EXPECT_EQ(row.at("Score"), Value(85.0));
  EXPECT_EQ(row.id(), 3);
  EXPECT_EQ(row.text("score"), "85.0");
  EXPECT_TRUE(row.has("ID"));
  EXPECT_FALSE(row.has("class"));
  EXPECT_EQ(row.columns(), (std::vector<std::string>{"id", "Name", "score", "NAME"}));
  EXPECT_EQ(cols->find("nAmE"), 1);
  // A name must match whole; a mere prefix of "Name" gives -1.
  EXPECT_EQ(cols->find("nam"), -1);

  try {
    (void)row["class_id"];
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    // The message has to name the absent column.
    EXPECT_NE(std::string(e.what()).find("class_id"), std::string::npos);
  }
  EXPECT_THROW((void)row[4], std::out_of_range);
}

TEST(Row, LiteralAndEmpty) {
  Row row{{"subject", Value("语文")}, {"full_mark", Value(150)}, {"Subject", Value("x")}};
  EXPECT_EQ(row["SUBJECT"].as_text(), "语文");
  EXPECT_EQ(row["full_mark"].as_int(), 150);
  // The repeated name keeps its own slot, though lookup by name reaches only the first.
  EXPECT_EQ(row.values().size(), 3u);

  Row empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(empty.columns().empty());
  EXPECT_FALSE(empty.has("id"));
  EXPECT_THROW((void)empty["id"], std::out_of_range);
}

TEST(Row, ColumnCountMustMatch) {
  auto cols = std::make_shared<const Columns>(std::vector<std::string>{"a", "b"});
  EXPECT_THROW(Row(cols, {Value(1)}), std::invalid_argument);
  // Null columns are refused even with no values to count.
  EXPECT_THROW(Row(nullptr, {}), std::invalid_argument);
}

}  // namespace
}  // namespace velkor
