/*
 * Implements the reads of Value and the field lookup of Row. The checked reads test the variant's
 * kind first and hand a mismatch to one function that throws; the forgiving ones settle null
 * themselves and leave text to the checked ones, which throw. A Row keeps values_ parallel to the
 * names in a shared Columns, so a column name is first turned into a position there, and that
 * position then indexes values_.
 */
#include "velkor/core/value.hpp"

#include "velkor/core/text.hpp"

namespace velkor {

namespace {
const char* kind_name(const Value& v) {
  if (v.is_null()) return "null";
  if (v.is_int()) return "integer";
  if (v.is_double()) return "double";
  return "text";
}
[[noreturn]] void wrong_kind(const Value& v, const char* wanted) {
  throw std::logic_error(std::string("value is ") + kind_name(v) + ", not " + wanted);
}
}  // namespace

int64_t Value::as_int() const {
  if (!is_int()) wrong_kind(*this, "an integer");
  return std::get<int64_t>(v_);
}

const std::string& Value::as_text() const {
  if (!is_text()) wrong_kind(*this, "a text");
  return std::get<std::string>(v_);
}

double Value::as_double() const {
  // An integer beyond 2^53 in size may be rounded here, as a double has 53 bits of precision.
  if (is_int()) return static_cast<double>(std::get<int64_t>(v_));
  if (!is_double()) wrong_kind(*this, "a number");
  return std::get<double>(v_);
}

int64_t Value::int_or(int64_t fallback) const {
  if (is_null()) return fallback;
  if (is_double()) {
    // Truncates toward zero; a double no int64_t can hold (NaN, inf, 1e300)
    // would make the cast undefined, so it gives the fallback like null.
    double d = std::get<double>(v_);
    if (!(d >= -0x1p63 && d < 0x1p63)) return fallback;
    return static_cast<int64_t>(d);
  }
  return as_int();
}

double Value::double_or(double fallback) const { return is_null() ? fallback : as_double(); }

std::string Value::str() const {
  // The cases are the positions of the alternatives in v_, so reordering the variant means
  // changing them too.
  switch (v_.index()) {
    case 0: return {};
    case 1: return text::int_text(std::get<int64_t>(v_));
    case 2: return text::shortest(std::get<double>(v_));
    default: return std::get<std::string>(v_);
  }
}

Columns::Columns(std::vector<std::string> names) : names_(std::move(names)) {}

int Columns::find(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (text::iequals_ascii(names_[i], name)) return static_cast<int>(i);
  return -1;
}

Row::Row(std::shared_ptr<const Columns> columns, std::vector<Value> values)
    : columns_(std::move(columns)), values_(std::move(values)) {
  // With equal counts, any position that find returns is also valid in values_, which is why the
  // lookup by name indexes without a range check.
  if (!columns_ || columns_->size() != values_.size())
    throw std::invalid_argument("row: column and value counts differ");
}

Row::Row(std::initializer_list<std::pair<std::string, Value>> fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  values_.reserve(fields.size());
  for (const auto& [name, value] : fields) {
    names.push_back(name);
    values_.push_back(value);
  }
  columns_ = std::make_shared<const Columns>(std::move(names));
}

const Value& Row::operator[](std::string_view name) const {
  int i = columns_ ? columns_->find(name) : -1;
  if (i < 0) throw std::out_of_range("no column named '" + std::string(name) + "'");
  return values_[static_cast<size_t>(i)];
}

bool Row::has(std::string_view name) const { return columns_ && columns_->find(name) >= 0; }

const std::vector<std::string>& Row::columns() const {
  // Static, so that the reference returned for a default-built row stays valid.
  static const std::vector<std::string> none;
  return columns_ ? columns_->names() : none;
}

}  // namespace velkor
