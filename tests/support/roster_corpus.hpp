// The roster corpus: small rosters as teachers bring them, each with the
// students and warnings it must give, read through the same entry points as
// the students page (a file of its kind, or pasted text).
//
// A corpus file (tests/rosters/*.roster) holds cases:
//
//   == what the case is
//   as csv xlsx paste-tsv        the forms it is read in
//   <the roster, one line a row, cells apart by ",">
//   -- students
//   <student no>|<name>|<gender>|<note>
//   -- warnings
//   <one warning a line>
//   -- error
//   <the message of a roster that is refused>
//
// Forms: csv (the text as a .csv file), txt (the text as a .txt file, as
// typed), tsv (commas made tabs, a .txt file as spreadsheet programs save
// "text"), paste (the text pasted), paste-tsv (commas made tabs, pasted as
// copied from a spreadsheet), xlsx (a workbook of the cells, a lone cell in
// the first row merged across the table).  In a workbook a cell written
// date:2026-09-01 is a date (its serial number under a date format), n:12 a
// number; in text both are their plain text.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "velkor/core/importers.hpp"

namespace velkor {
// A student as a failing test shows it: {no|name|gender|note}.
void PrintTo(const RosterStudent& s, std::ostream* out);
}  // namespace velkor

namespace velkor::testing {

struct RosterCase {
  std::string file;   // the corpus file's name
  std::string title;  // what the case is
  std::vector<std::string> forms;
  std::string text;  // the roster as written in the corpus
  std::vector<RosterStudent> students;
  std::vector<std::string> warnings;
  std::string error;  // empty when the roster is read
};

// Every case of every corpus file in `dir`, files in name order.  Throws
// std::runtime_error for a file it cannot read or a case it cannot parse.
std::vector<RosterCase> read_roster_corpus(const std::filesystem::path& dir);

// Where a case is read from in a form: the file it is written to in
// `scratch` (csv, txt, tsv, xlsx), or the text pasted (paste, paste-tsv).
struct RosterInput {
  std::filesystem::path file;
  std::string pasted;
};
RosterInput write_roster_as(const std::string& text, const std::string& form, const std::filesystem::path& scratch);

// What reading a case in one form gives.
struct RosterOutcome {
  RosterResult result;
  std::string error;  // the message of the error that refused it, or empty
};
// Reads `text` in `form` (see above); files go to `scratch`, a folder.
RosterOutcome read_roster_as(const std::string& text, const std::string& form, const std::filesystem::path& scratch);

// The text of a workbook of `rows` (cells as the corpus writes them) as the
// members of its package.
std::vector<std::pair<std::string, std::string>> corpus_workbook(const std::vector<std::vector<std::string>>& rows);

// A student as the corpus writes it: no|name|gender|note.
std::string corpus_line(const RosterStudent& s);

// The rosters as teachers and school systems write them
// (tests/rosters/shared): files whose expected.json says, for each, how it
// is read (as a chosen file or its text pasted), how it was encoded, the
// names of its students in order (none when it must be refused), and what
// in it is no student.  README.md beside them says the fields.
struct SharedRoster {
  std::string file;
  bool pasted = false;
  std::string encoding;
  std::vector<std::string> students;
  bool refused = false;
  std::string what_is_skipped;
  std::string note;
};
// The rosters expected.json in `dir` lists, in its order.  Throws
// std::runtime_error for a file it cannot read or parse.
std::vector<SharedRoster> read_shared_rosters(const std::filesystem::path& dir);
// Reads a roster of `dir` as the students page would: the file chosen, or
// its text pasted.
RosterOutcome read_shared_roster(const SharedRoster& roster, const std::filesystem::path& dir);
// Whether an outcome is what the roster expects: its names in order, or a
// refusal (an error, or no student).
bool as_expected(const SharedRoster& roster, const RosterOutcome& got);

}  // namespace velkor::testing
