// Fuzz targets of the readers that take outside input.
//
// Each target is one function over a byte string.  Built with -DVELKOR_FUZZ=ON
// and clang, every target becomes a libFuzzer program of its own
// (fuzz_<name>); built with the tests, all of them are linked into
// fuzz_replay, which feeds them every file of fuzz/corpus/<name>/ and
// fuzz/reproducers/<name>/, so that every saved input runs again on every
// change.  scripts/fuzz.sh runs a campaign.
//
// A target returns normally for any input the readers may refuse (they throw
// std::runtime_error with a message for the user); anything else is a
// finding: a crash, a sanitizer report, an exception of another kind, or a
// broken promise caught by FUZZ_CHECK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "velkor/core/importers.hpp"

namespace velkor::fuzz {

using Target = int (*)(const uint8_t* data, size_t size);

// Adds a target to the replay program's list; returns true.
bool register_target(const char* name, Target target);

// Writes `bytes` to a file of that name in a scratch folder of this process
// (in memory where /dev/shm exists) and returns its path.
std::filesystem::path scratch_file(const std::string& name, std::string_view bytes);

// Reports a broken promise and aborts.
[[noreturn]] void check_failed(const char* file, int line, const char* what);

// The promises of a table of cell texts read from text (split_lines): rows
// of at least one cell within the limits, every cell trimmed.
void check_text_table(const CellTable& table);
// The promises of a workbook's table (read_xlsx_rows): every cell trimmed,
// the fillers between cells the only empty ones, no row ending in one.
void check_sheet_table(const CellTable& table);
// The promises of normalize_rows: names trimmed, not empty and unique,
// genders "男", "女" or empty, and a warning whenever no student came out.
void check_roster(const RosterResult& result);

}  // namespace velkor::fuzz

#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::velkor::fuzz::check_failed(__FILE__, __LINE__, #cond))

#ifdef VELKOR_LIBFUZZER
#define VELKOR_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define VELKOR_FUZZ_TARGET(name)                                                                \
  static int fuzz_##name(const uint8_t* data, size_t size);                                    \
  [[maybe_unused]] static const bool registered_##name = ::velkor::fuzz::register_target(#name, \
                                                                                         fuzz_##name); \
  static int fuzz_##name(const uint8_t* data, size_t size)
#endif
