/*
 * Writes fuzz inputs to a scratch file and checks the rules that importer results must keep. The
 * targets pass the path from scratch_file to a reader, then give the table or roster they get back
 * to the check functions. The scratch folder lasts as long as the process and is shared by its
 * calls, so a name used again overwrites the earlier file.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

#include "fuzz/fuzz.hpp"
#include "velkor/core/text.hpp"

namespace velkor::fuzz {

namespace fs = std::filesystem;

namespace {

// The scratch folder of this process, removed when the process ends.
struct ScratchDir {
  ScratchDir() {
    fs::path base = ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    path = base / ("velkor-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  // The error_code form keeps a failed removal from throwing out of the destructor. After
  // std::abort the destructor does not run and the folder stays.
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

}  // namespace

fs::path scratch_file(const std::string& name, std::string_view bytes) {
  static const ScratchDir dir;
  fs::path path = dir.path / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings a write error to light before the path is used. It is a logic_error
  // because the targets catch std::runtime_error as a refused input.
  if (!out.flush()) throw std::logic_error("cannot write the scratch file " + path.string());
  return path;
}

void check_failed(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
  std::abort();
}

namespace {

bool trimmed(const std::string& cell) { return text::trim(cell) == cell; }

}  // namespace

void check_text_table(const CellTable& table) {
  uint64_t cells = 0;
  size_t rows_with_text = 0;
  for (const auto& row : table) {
    FUZZ_CHECK(!row.empty());
    rows_with_text += std::any_of(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); });
    FUZZ_CHECK(row.size() <= importers::MAX_ROW_CELLS);
    cells += row.size();
    for (const std::string& cell : row) FUZZ_CHECK(trimmed(cell));
  }
  FUZZ_CHECK(cells <= importers::MAX_SHEET_CELLS);
  FUZZ_CHECK(rows_with_text <= importers::MAX_READ_ROWS);
}

void check_sheet_table(const CellTable& table) {
  uint64_t cells = 0;
  size_t rows_with_text = 0;
  for (const auto& row : table) {
    // An empty row counts as one cell, so rows without cells also use up the sheet limit.
    cells += std::max<size_t>(row.size(), 1);
    rows_with_text += !row.empty();
    FUZZ_CHECK(row.empty() || !row.back().empty());
    for (const std::string& cell : row) FUZZ_CHECK(trimmed(cell));
  }
  FUZZ_CHECK(cells <= importers::MAX_SHEET_CELLS);
  FUZZ_CHECK(rows_with_text <= importers::MAX_READ_ROWS);
}

void check_roster(const RosterResult& result) {
  std::set<std::string> names;
  for (const RosterStudent& s : result.students) {
    FUZZ_CHECK(!s.name.empty());
    FUZZ_CHECK(trimmed(s.name) && trimmed(s.student_no) && trimmed(s.note));
    // insert reports false for a name already in the set, so two students of one name fail here.
    FUZZ_CHECK(names.insert(s.name).second);
    FUZZ_CHECK(s.gender.empty() || s.gender == "男" || s.gender == "女");
  }
  FUZZ_CHECK(!result.students.empty() || !result.warnings.empty());
}

}  // namespace velkor::fuzz
