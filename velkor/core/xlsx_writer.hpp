// The XLSX workbook writer: export sections as one styled workbook, one
// worksheet per section.
//
// Every part is assembled from fixed template text (no XML library) and the
// package is written with libzip, each member deflated.  A worksheet holds a
// merged title row, a merged subtitle row, a frozen header row with an auto
// filter and the data rows, every second one striped; each data cell takes
// its style from its column header and its value.  The workbook part names
// each filter's range (_xlnm._FilterDatabase), as spreadsheet programs expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "velkor/core/value.hpp"

namespace velkor {

// One table of an export: the unit of the sectioned CSV file and of the
// workbook (one worksheet each).  Every row should hold one cell per header;
// the writers tolerate shorter and longer rows.  Cells keep their kind, so
// numbers stay numbers in the workbook.  The workbook styles a cell by its
// column's header text, so the header texts that the analysis export uses are
// part of the contract with this writer.
struct ExportSection {
  std::string title;
  std::vector<std::string> headers;
  std::vector<std::vector<Value>> rows;
};

}  // namespace velkor

namespace velkor::xlsx_writer {

// Writes `sections` as a workbook at `path` given the suffix ".xlsx"
// (files::export_path); missing folders above it are created.  `title`
// becomes the document title, `subtitle` the second row of every sheet.  Returns the path written.  The
// file at that path is replaced only once the whole workbook has been written
// (through a hidden temporary file beside it): a failed write leaves an
// earlier file as it was.  A file the user may not write is refused; a link
// is written through to the file it leads to.  Throws
// std::filesystem::filesystem_error when a folder cannot be made, else
// std::runtime_error worded as the CSV writers word theirs.  A text longer
// than a cell holds (MAX_CELL_UNITS) is cut to fit with "…" at its end; the
// number of cells cut goes to `cut_cells` when it is given.
std::filesystem::path write_xlsx(const std::filesystem::path& path, const std::vector<ExportSection>& sections,
                                 std::string_view title = "分析数据", std::string_view subtitle = "",
                                 size_t* cut_cells = nullptr);

// The most characters a cell holds, counted as spreadsheet programs count
// them: in UTF-16 code units, so a character beyond the Basic Multilingual
// Plane (a rare ideograph, an emoji) counts two.
inline constexpr size_t MAX_CELL_UNITS = 32'767;

// ---- the pieces, exposed for tests ----------------------------------------------

// Cell format ids of the styles part (the `s` attribute of a cell).  Each
// striped variant is its twin plus 7.
enum Style : int {
  S_DEFAULT = 0,
  S_TITLE = 1,
  S_SUBTITLE = 2,
  S_HEADER = 3,
  S_BODY = 4,
  S_CENTER = 5,
  S_NUMBER = 6,
  S_UP = 7,
  S_DOWN = 8,
  S_MUTED = 9,
  S_LABEL = 10,
  S_BODY_ALT = 11,
  S_CENTER_ALT = 12,
  S_NUMBER_ALT = 13,
  S_UP_ALT = 14,
  S_DOWN_ALT = 15,
  S_MUTED_ALT = 16,
};

// The styles part, the same in every workbook.
const std::string& styles_xml();

// The style of a data cell from its value and its column header; `stripe`
// is true on the striped rows.
int style_for(const Value& value, std::string_view header, bool stripe);

// The whole worksheet part of one section.  A null cell is written as an
// empty cell (write_xlsx hands over null cells as empty texts instead).
std::string sheet_xml(const Value& title, const Value& subtitle, const std::vector<std::string>& headers,
                      const std::vector<std::vector<Value>>& rows, const std::vector<int>& col_widths);

// One `c` element; a text longer than a cell holds is cut as write_xlsx cuts it.
std::string cell_xml(std::string_view ref, const Value& value, int style);

// Column letters of a 1-based column index: 1 -> "A", 27 -> "AA"; "" for 0 or less.
std::string col_letter(int64_t index);

// The worksheet name for a section title, unique among `used` (and added to it).
std::string sheet_name(std::string_view title, std::unordered_set<std::string>& used);

// Estimated display width of a cell value: code points above 127 count 2,
// others 1, at most 60.
int text_width(const Value& value);

}  // namespace velkor::xlsx_writer
