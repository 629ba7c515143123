// A roster read as a text file: the encoding guessed from the bytes, the
// text cut into cells and the cells made into students.  The file road must
// give what the steps give one by one, the warnings of a file that no one
// encoding reads whole before them; a roster of more students than a class
// has is refused by both.
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "velkor/core/text.hpp"

VELKOR_FUZZ_TARGET(roster_file) {
  using namespace velkor;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = importers::decode(bytes);
  FUZZ_CHECK(text::valid_utf8(text));
  CellTable table;
  try {
    table = importers::split_lines(text);
  } catch (const std::runtime_error&) {
    return 0;  // beyond the limits of a worksheet
  }
  fuzz::check_text_table(table);
  RosterResult steps;
  try {
    steps = importers::normalize_rows(table);
  } catch (const importers::RosterTooLarge&) {
    // More students than a roster has: refused, as the file road refuses it.
    FUZZ_CHECK(table.size() > importers::MAX_ROSTER_ROWS);
    bool refused = false;
    try {
      importers::parse_roster_file(fuzz::scratch_file("roster.csv", bytes));
    } catch (const std::runtime_error&) {
      refused = true;
    }
    FUZZ_CHECK(refused);
    return 0;
  }
  fuzz::check_roster(steps);

  // The file road refuses a text that still holds NUL (a binary file under a
  // text name) and otherwise gives what the steps give.
  RosterResult whole;
  try {
    whole = importers::parse_roster_file(fuzz::scratch_file("roster.csv", bytes));
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(text.find('\0') != std::string::npos);
    return 0;
  }
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  FUZZ_CHECK(whole.students == steps.students);
  std::vector<std::string> decoding;
  importers::decode(bytes, &decoding);
  decoding.insert(decoding.end(), steps.warnings.begin(), steps.warnings.end());
  FUZZ_CHECK(whole.warnings == decoding);
  return 0;
}
