// Pasted roster text: cut into cells (CSV with the delimiter that parts its
// lines, or white space) and made into students.
#include <stdexcept>

#include "fuzz/fuzz.hpp"
#include "velkor/core/text.hpp"

VELKOR_FUZZ_TARGET(roster_text) {
  using namespace velkor;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  RosterResult result;
  try {
    result = importers::parse_roster_text(text);
  } catch (const std::runtime_error&) {
    return 0;  // beyond the limits of a worksheet, or more students than a roster has
  }
  fuzz::check_roster(result);
  CellTable table = importers::split_lines(text);
  fuzz::check_text_table(table);
  // Cells never hold a line break, except inside a quoted CSV field.
  bool quotes = text.find('"') != std::string_view::npos;
  for (const auto& row : table)
    for (const std::string& cell : row) FUZZ_CHECK(quotes || cell.find_first_of("\r\n") == std::string::npos);
  return 0;
}
