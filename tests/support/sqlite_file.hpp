// Direct access to an SQLite file, bypassing Database and its open-time
// steps: to build files of older layouts and to see exactly what a file holds.
#pragma once

#include <string>

namespace velkor::testing {

// Runs a script of statements on the file (created when missing).
void exec_file(const std::string& path, const std::string& sql);
// Every schema entry and every row of every table, as text, in a fixed order.
std::string dump_file(const std::string& path);

}  // namespace velkor::testing
