// Direct access to an SQLite file, bypassing Database and its open-time
// steps: to build files of older layouts and to see exactly what a file holds.
#pragma once

#include <string>
#include <string_view>

struct sqlite3;

namespace velkor::testing {

// Runs a script of statements on the file (created when missing).
void exec_file(const std::string& path, const std::string& sql);
// Every schema entry and every row of every table, as text, in a fixed order.
std::string dump_file(const std::string& path);
// The rows of one query on the file, in the form dump_file gives them.
std::string query_file(const std::string& path, const std::string& sql);

// Another program holding the file: a connection of its own in a transaction
// begun with `mode`.  "EXCLUSIVE" keeps every other connection from reading
// and writing, "IMMEDIATE" only from writing.  Ended, with nothing written,
// when the object goes.
class FileLock {
 public:
  explicit FileLock(const std::string& path, std::string_view mode = "EXCLUSIVE");
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace velkor::testing
