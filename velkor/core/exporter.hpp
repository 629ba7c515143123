// The one module through which pages write export files: single-table CSV,
// sectioned CSV and styled workbooks.
//
// The CSV dialect: UTF-8 with a byte-order mark (written with the first
// record), comma-separated, every record ended by CR LF, a field quoted only
// when it holds a comma, a double quote, CR or LF (a quote inside doubled), a
// record of one empty field written as "" so that it differs from an empty
// record.  Texts are written unchanged; a null cell is an empty field; an
// integer in decimal; a double in its shortest round-trip form ("90.0",
// "85.5", "1e-05", "inf").
//
// Every writer gives the file name the suffix of its format, ".csv" or
// ".xlsx" (files::export_path: "排名.xlsx" is written as 排名.csv, "报告.txt"
// as 报告.xlsx), so that the file opens under the name it gets; it creates
// the missing folders above the file, replaces a file that exists and
// returns the path written.  Errors are thrown, never swallowed:
// std::filesystem::filesystem_error for folders,
// std::runtime_error for opening or writing, worded alike by every writer
// (files::write_error).  Every file is first written
// to a hidden temporary file beside the target (files::TempFile) and
// replaces it only once complete: a failure part-way leaves the target as it
// was and no temporary file behind.  A target the user may not write is
// refused with the error a write in place would give; a symbolic link is
// written through: the file it leads to is replaced, the link stays.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/core/value.hpp"
#include "velkor/core/xlsx_writer.hpp"  // ExportSection

namespace velkor::exporter {

// One header record, then one record per row.
std::filesystem::path write_csv(const std::filesystem::path& path, const std::vector<std::string>& headers,
                                const std::vector<std::vector<Value>>& rows);

// Per section: a record "【title】", the header record and the rows; one empty
// record between two sections.  No sections leave an empty file (no mark).
std::filesystem::path write_sections_csv(const std::filesystem::path& path,
                                         const std::vector<ExportSection>& sections);

// The sections as a styled workbook (xlsx_writer::write_xlsx).
// `cut_cells`, when given, receives the number of texts cut to fit a cell.
std::filesystem::path write_sections_xlsx(const std::filesystem::path& path,
                                          const std::vector<ExportSection>& sections,
                                          std::string_view title = "Velkor · 分析数据",
                                          std::string_view subtitle = "", size_t* cut_cells = nullptr);

}  // namespace velkor::exporter
