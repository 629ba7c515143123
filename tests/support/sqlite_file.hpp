// Direct access to an SQLite file, bypassing Database and its open-time
// steps: to build files of older layouts and to see exactly what a file holds.
#pragma once

#include <string>
#include <string_view>
#include <thread>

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
// and writing, "IMMEDIATE" only from writing, "DEFERRED" (a reader) from
// committing a write.  "PENDING" is a writer waiting to commit behind a
// reader of its own: others can neither begin to read nor write.  Ended when
// the object goes: the first three with nothing written, "PENDING" by its
// commit (of a new user_version, nothing else).
class FileLock {
 public:
  explicit FileLock(const std::string& path, std::string_view mode = "EXCLUSIVE");
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  sqlite3* db_ = nullptr;
  sqlite3* reader_ = nullptr;  // PENDING: the reader the commit waits for
  std::thread committer_;
};

}  // namespace velkor::testing
