// Roster import and score paste: turns what a teacher brings in (a workbook, a
// text or CSV file, pasted text) into plain records.
//
// Nothing here keeps state, opens a window or touches the database; storing
// the result is the caller's business.  Problems in the content of a roster
// are not errors: they come back as warning texts for the user.  A file that
// cannot be read at all (missing, damaged, not a workbook) throws
// std::runtime_error (or std::filesystem::filesystem_error) whose what() is a
// message fit to show after "文件解析失败：".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor {

// One accepted student of an imported roster.  `name` is never empty;
// `gender` is "男", "女" or empty; `student_no` is kept as text exactly.
struct RosterStudent {
  std::string student_no;
  std::string name;
  std::string gender;
  std::string note;

  bool operator==(const RosterStudent&) const = default;
};

// The header row a roster was read by: where the teacher finds it and which
// of its columns gave the names and the student numbers.
struct RosterHeader {
  size_t row = 0;          // the sheet's row number or the file's line, from 1
  size_t name_column = 0;  // from 0
  std::string name_label;  // the header's text over the name column, empty when it has none
  std::optional<size_t> number_column;
  std::string number_label;
};

// The students found, in row order, and the warnings for the user, in the
// order they arose.  Whenever `students` is empty, `warnings` is not.
// `header` is the header row the students were read by, when there was one.
struct RosterResult {
  std::vector<RosterStudent> students;
  std::vector<std::string> warnings;
  std::optional<RosterHeader> header;
};

// Rows of cell texts, as read from a sheet or a text; rows may differ in length.
using CellTable = std::vector<std::vector<std::string>>;

// One pasted score line placed on the roster: the roster index (from 0) and
// the score, or nothing for an absence.
using ScorePaste = std::vector<std::pair<size_t, std::optional<double>>>;

}  // namespace velkor

namespace velkor::importers {

// Reads a roster file.  By the extension of its name, in any letter case:
// .xlsx and .xlsm are read as the first worksheet of the workbook; .xls is
// refused with a warning and never opened; any other file is decoded as text
// and split into cells like pasted text (refused above MAX_TEXT_FILE_BYTES).
// A text that still holds NUL after decoding (a binary file under a text
// name) is refused with an error.  A text that no one encoding reads whole
// gives the warnings of decode before the others.
RosterResult parse_roster_file(const std::filesystem::path& path);

// Reads pasted roster text.  A text of white space only gives the single
// warning "没有可解析的内容".  Text beyond the limits below is refused with a
// RosterTooLarge that says so in words that fit a paste.
RosterResult parse_roster_text(std::string_view text);

// A roster refused for its size: more students, rows, columns or cells than
// any class has.  what() is the message for a file; `paste_text` the same
// for pasted text.
class RosterTooLarge : public std::runtime_error {
 public:
  // `what` is what is too large and by how much ("内容超过 10000 行（…）");
  // `predicate` the same without its subject ("超过 10000 行（…）").
  RosterTooLarge(const std::string& what, const std::string& predicate)
      : std::runtime_error(what + "，不像是名单文件，已拒绝读取"), predicate_(predicate) {}
  std::string paste_text() const { return "粘贴的内容" + predicate_ + "，已拒绝读取"; }

 private:
  std::string predicate_;
};

// The texts that mean absent, stripped and lower-cased: what the score page
// accepts in an entry.
inline constexpr std::array<std::string_view, 6> ABSENT_WORDS = {"缺考", "缺", "absent", "a", "免考", "无试卷"};
// Whether `s`, stripped of white space and lower-cased (Unicode), equals one
// of ABSENT_WORDS.
bool is_absent_word(std::string_view s);

// Aligns pasted score lines to a roster given as the student names in roster
// order.  A line that names a student not yet placed goes to that student,
// with the right-most number to the right of the name as its score; when
// something follows the name but no number (an absence word, a grade, an
// empty cell of a copied table), it is an absence.  Any other line (no name,
// or a name with nothing after it) takes its right-most number as its score
// and the next position in order; a line with no number is an absence that
// still takes its position.
// Header lines take none.  No roster index occurs twice.  Never throws for
// any text.
ScorePaste parse_score_paste(std::string_view text, const std::vector<std::string>& names);

// ---- the steps behind the entry points, exposed for tests ----------------------

// Decodes file bytes: UTF-16 when they start with its byte-order mark (LE or
// BE) and decode as such; else UTF-8 (a leading byte-order mark dropped);
// else GBK, or GB18030 where GBK fails, and Big5, or Big5-HKSCS where Big5
// fails, whichever accepts every byte; when both do, the one a reader would
// recognise (the first line's header words, then how common every
// character is in names under each reading, Big5 only when that tells
// clearly), GBK when nothing tells; else UTF-8 with every byte that is not
// part of a valid sequence dropped.  UTF-8 without a byte-order mark is read
// as GBK or Big5 when it is no roster (a word mixes scripts, or, without an
// ideograph, holds a mark or sign that no name holds) and that reading is
// plain Chinese text, or when it holds no ideograph, a word of no one
// alphabet, and reads as common hanzi whose names all begin with a family
// name, or when every word beyond ASCII is as short as the reading of one
// short name and the Chinese reading is plainly the likelier, by the
// letters the words hold and how they are written (cases, ASCII letters
// joined to Hangul or ideographs).  Bytes that no encoding reads whole (a
// UTF-8 title above a GBK body) are read line by line, each line in the
// encoding that reads it, and `warnings`, when given, gets what says so:
// which lines were read in which encoding, and which lines lost bytes that
// none reads.
std::string decode(std::string_view data, std::vector<std::string>* warnings = nullptr);

// Cuts text into rows: blank lines dropped; cells split with CSV quoting at
// one of tab, ",", "，", "、", ";", or at runs of white space: the way that
// parts the most lines into the number of cells that most lines have (a
// comma in the notes of a table parted by ";" stands in a few lines, or
// parts them into ever other numbers of cells; choose_delimiter in
// importers.cpp says the rule whole).  A line without the
// delimiter (a title above a table) is one cell.  `line_numbers`, when
// given, gets the line of `text` where each row starts, from 1.  Refuses
// (RosterTooLarge) more than MAX_READ_ROWS rows that hold text (a row of
// empty cells is no such row), a row of more than MAX_ROW_CELLS cells (the
// columns of a worksheet) and a table of more than MAX_SHEET_CELLS cells
// (the cells of the workbook reader).
CellTable split_lines(std::string_view text, std::vector<size_t>* line_numbers = nullptr);
inline constexpr size_t MAX_ROW_CELLS = 16'384;
// The most students a roster may have: a hundred times the largest class.
// A roster of more is refused.
inline constexpr size_t MAX_ROSTER_ROWS = 10'000;
// The most rows above the header that are passed over as titles.
inline constexpr size_t MAX_TITLE_ROWS = 10;
// The most rows that hold text that a roster is read up to: its students
// and as many rows again for all that is no student (titles, a header
// repeated with its title at every page break, sections, footers).  Rows
// are counted as they are read, so that a table of more is refused before
// it costs memory: a sheet of millions of short names would take hundreds
// of megabytes as cells and students.
inline constexpr size_t MAX_READ_ROWS = 2 * MAX_ROSTER_ROWS;
// A roster read as text is refused unread above this size.
inline constexpr uint64_t MAX_TEXT_FILE_BYTES = 64ull << 20;

// The cell texts of the first worksheet of an XLSX or XLSM workbook, trimmed,
// with empty fillers between cells; a number under a date or time format as
// the sheet shows it, in the form YYYY-MM-DD (and HH:MM).  Reads the package in memory by exact
// member names; refuses a member that unpacks to more than
// MAX_MEMBER_BYTES, a sheet of more than MAX_SHEET_CELLS cells or of more
// than MAX_READ_ROWS rows that hold text, a cell of
// more than MAX_CELL_CHARS characters, cells that hold more than
// MAX_SHEET_TEXT_BYTES of text in all (a shared string counts once for each
// cell that shows it), a part that declares a document type, elements nested
// deeper than MAX_XML_DEPTH and more than MAX_XML_NAMESPACES namespace
// declarations in scope at once.  `row_numbers`, when given, gets each
// row's number in the sheet.
CellTable read_xlsx_rows(const std::filesystem::path& path, std::vector<size_t>* row_numbers = nullptr);
inline constexpr uint64_t MAX_MEMBER_BYTES = 64ull << 20;
inline constexpr uint64_t MAX_SHEET_CELLS = 4'000'000;
inline constexpr size_t MAX_CELL_CHARS = 32'767;  // what a spreadsheet cell can hold
inline constexpr uint64_t MAX_SHEET_TEXT_BYTES = 64ull << 20;
inline constexpr size_t MAX_XML_DEPTH = 256;
inline constexpr size_t MAX_XML_NAMESPACES = 1'000;

// Column number, from 0, of a cell reference such as "AA3"; 0 when the
// reference does not begin with a letter.  Saturates instead of overflowing.
int64_t col_index(std::string_view ref);

// Turns a table of cell texts into roster students and warnings.  The header
// is a row of column labels among the first rows, with titles above it that
// are each said in a warning; without one the layout is guessed (the rule is
// stated above header_row in importers.cpp).  A row without a name, a row
// whose name cell is plainly no name and a repeated name are each said in a
// warning that names the row as `row_numbers` give it (the sheet's row or
// the file's line; without them, its place in the table from 1), the first
// NAMED_ROW_WARNINGS of each kind, the rest counted in one more.  Refuses
// (RosterTooLarge) more than MAX_ROSTER_ROWS rows that give a name, which
// the entry points let through.
RosterResult normalize_rows(const CellTable& raw_rows, const std::vector<size_t>* row_numbers = nullptr);
inline constexpr size_t NAMED_ROW_WARNINGS = 20;

// The number reader of the score paste; nothing when the trimmed text is not
// a number.
std::optional<double> to_score(std::string_view s);

}  // namespace velkor::importers
