// Value and Row: the records that cross module boundaries.
//
// A Value is what one SQLite column holds: nothing, a 64-bit integer, a double
// or a text.  Integers and doubles stay apart, because 85 and 85.0 print
// differently.  A Row is one result record: values in column order, reached by
// position or by column name.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkor {

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(static_cast<int64_t>(v)) {}
  Value(long v) : v_(static_cast<int64_t>(v)) {}
  Value(long long v) : v_(static_cast<int64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}

  bool is_null() const { return v_.index() == 0; }
  bool is_int() const { return v_.index() == 1; }
  bool is_double() const { return v_.index() == 2; }
  bool is_number() const { return is_int() || is_double(); }
  bool is_text() const { return v_.index() == 3; }
  // "Nothing or empty": null or the empty text.
  bool is_null_or_empty() const { return is_null() || (is_text() && std::get<3>(v_).empty()); }

  // Checked access: each throws std::logic_error when the value is another kind.
  int64_t as_int() const;
  const std::string& as_text() const;
  // An integer or a double as a double; throws for null and text.
  double as_double() const;

  // Forgiving access for display code: null gives the fallback.  int_or
  // truncates a double toward zero; a double outside the int64_t range (or
  // NaN) gives the fallback too.  Text still throws.
  int64_t int_or(int64_t fallback) const;
  double double_or(double fallback) const;
  // Text as stored; an integer in decimal; a double in its shortest text
  // ("85.0"); null gives the empty text.
  std::string str() const;

  bool operator==(const Value& other) const = default;

 private:
  std::variant<std::monostate, int64_t, double, std::string> v_;
};

// The column names of one result, shared by all of its rows.
class Columns {
 public:
  explicit Columns(std::vector<std::string> names);
  const std::vector<std::string>& names() const { return names_; }
  size_t size() const { return names_.size(); }
  // Position of a name, ignoring ASCII letter case; the first of two equal
  // names wins; -1 when there is no such column.
  int find(std::string_view name) const;

 private:
  std::vector<std::string> names_;
};

class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const Columns> columns, std::vector<Value> values);
  // Builds a row from (name, value) pairs in this order.
  Row(std::initializer_list<std::pair<std::string, Value>> fields);

  size_t size() const { return values_.size(); }
  const Value& operator[](size_t i) const { return values_.at(i); }
  // Throws std::out_of_range naming the column when there is no such column.
  const Value& operator[](std::string_view name) const;
  const Value& at(std::string_view name) const { return (*this)[name]; }
  bool has(std::string_view name) const;
  const std::vector<std::string>& columns() const;
  const std::vector<Value>& values() const { return values_; }

  // Shorthands for the common reads.
  int64_t id(std::string_view name = "id") const { return (*this)[name].as_int(); }
  std::string text(std::string_view name) const { return (*this)[name].str(); }
  // text(name), or the empty text when the row has no such column.
  std::string text_or_empty(std::string_view name) const { return has(name) ? text(name) : std::string(); }

 private:
  std::shared_ptr<const Columns> columns_;
  std::vector<Value> values_;
};

}  // namespace velkor
