// Workbook fixtures for the import and export tests: ZIP archives written and
// read with libzip.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace velkor::testing {

// Writes an archive of the given (member name, content) pairs, deflated, in order.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members);

// The member names of an archive, in archive order.
std::vector<std::string> zip_names(const std::filesystem::path& path);

// One member's content; throws when the archive or the member is missing.
std::string zip_member(const std::filesystem::path& path, const std::string& name);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace velkor::testing
