// The workbook reader (read_xlsx_rows, then normalize_rows).
//
// An input that starts like a ZIP archive ("PK") is read as the workbook
// file itself.  Any other input is the text of the package's parts, cut at
// each line "--part--": the first worksheet, the shared strings, the
// workbook, its relationships and a second worksheet, stored uncompressed,
// so that the fuzzer works on the XML rather than on deflate streams.
#include <zip.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz/fuzz.hpp"

namespace {

constexpr std::string_view PART_BREAK = "\n--part--\n";
constexpr std::array<const char*, 5> PART_NAMES = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml",
                                                   "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                                   "xl/worksheets/sheet2.xml"};

// The parts as a stored ZIP archive, built in memory.
std::string package(std::string_view input) {
  std::vector<std::string> parts;
  for (;;) {
    size_t cut = input.find(PART_BREAK);
    parts.emplace_back(input.substr(0, cut));
    if (cut == std::string_view::npos || parts.size() == PART_NAMES.size()) break;
    input.remove_prefix(cut + PART_BREAK.size());
  }
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> buffer(zip_source_buffer_create(nullptr, 0, 0, &error),
                                                                zip_source_free);
  zip_t* za = buffer ? zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error) : nullptr;
  zip_error_fini(&error);
  if (!za) throw std::logic_error("libzip cannot make an archive in memory");
  zip_source_keep(buffer.get());
  for (size_t i = 0; i < parts.size(); ++i) {
    zip_source_t* src = zip_source_buffer(za, parts[i].data(), parts[i].size(), 0);
    zip_int64_t index = src ? zip_file_add(za, PART_NAMES[i], src, 0) : -1;
    if (index < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)
      throw std::logic_error("libzip cannot add a member");
  }
  if (zip_close(za) != 0) throw std::logic_error("libzip cannot close the archive");
  zip_stat_t st;
  if (zip_source_stat(buffer.get(), &st) != 0 || zip_source_open(buffer.get()) != 0)
    throw std::logic_error("libzip cannot read the archive back");
  std::string bytes(static_cast<size_t>(st.size), '\0');
  zip_int64_t n = zip_source_read(buffer.get(), bytes.data(), st.size);
  zip_source_close(buffer.get());
  if (n != static_cast<zip_int64_t>(st.size)) throw std::logic_error("libzip read the archive short");
  return bytes;
}

}  // namespace

VELKOR_FUZZ_TARGET(xlsx_reader) {
  using namespace velkor;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string bytes = input.starts_with("PK") ? std::string(input) : package(input);
  std::filesystem::path path = fuzz::scratch_file("book.xlsx", bytes);
  CellTable table;
  try {
    table = importers::read_xlsx_rows(path);
  } catch (const std::runtime_error&) {
    return 0;  // refused with a message for the user
  }
  fuzz::check_sheet_table(table);
  try {
    fuzz::check_roster(importers::normalize_rows(table));
  } catch (const importers::RosterTooLarge&) {
    FUZZ_CHECK(table.size() > importers::MAX_ROSTER_ROWS);  // more students than a roster has: refused
  }
  return 0;
}
