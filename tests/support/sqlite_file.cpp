/*
 * Works on SQLite files straight through the C library: runs scripts, renders rows as text and
 * holds locks against other connections. The script, query and dump functions use a connection
 * that lasts for one call, while a FileLock keeps its connections, and the transactions that hold
 * its locks, until it is destroyed.
 */
#include "tests/support/sqlite_file.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velkor::testing {

namespace {

class Conn {
 public:
  explicit Conn(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      std::string msg = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path + ": " + msg);
    }
  }
  ~Conn() { sqlite3_close(db_); }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Each row as "a|b|c" lines; NULL as the word NULL, reals with a point.
std::string rows_of(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("dump: ") + sqlite3_errmsg(db));
  std::string out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) out += '|';
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
          out += "NULL";
          break;
        case SQLITE_FLOAT:
          // The prefix keeps a real apart from text that looks the same: the real 2.5 gives r:2.5,
          // the text '2.5' gives 2.5.
          out += "r:";
          [[fallthrough]];
        default:
          out += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      }
    }
    out += '\n';
  }
  sqlite3_finalize(st);
  return out;
}

}  // namespace

void exec_file(const std::string& path, const std::string& sql) {
  Conn c(path);
  char* err = nullptr;
  if (sqlite3_exec(c.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("exec_file: " + msg);
  }
}

std::string query_file(const std::string& path, const std::string& sql) {
  Conn c(path);
  return rows_of(c.get(), sql);
}

std::string dump_file(const std::string& path) {
  Conn c(path);
  std::string out = rows_of(c.get(), "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  std::vector<std::string> tables;
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c.get(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  // Ordering by rowid keeps the dump independent of the order in which SQLite would otherwise
  // return the rows.
  for (const std::string& t : tables)
    out += "== " + t + "\n" + rows_of(c.get(), "SELECT * FROM \"" + t + "\" ORDER BY rowid");
  return out;
}

namespace {

sqlite3* open_or_throw(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path + ": " + msg);
  }
  return db;
}

void exec_or_throw(sqlite3* db, const std::string& sql, const std::string& path) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("cannot lock " + path + " (" + sql + "): " + msg);
  }
}

}  // namespace

FileLock::FileLock(const std::string& path, std::string_view mode) {
  if (mode == "PENDING") {
    reader_ = open_or_throw(path);
    // BEGIN alone takes no lock; the SELECT makes the reader take the shared lock that the commit
    // below waits for.
    exec_or_throw(reader_, "BEGIN; SELECT COUNT(*) FROM sqlite_master", path);
    db_ = open_or_throw(path);
    // A writer can reserve the file beside a reader. Setting user_version gives the commit
    // something to write, without which it would have no reason to wait.
    exec_or_throw(db_, "BEGIN IMMEDIATE; PRAGMA user_version=7", path);
    // Ten minutes of retries; without a timeout the COMMIT would give up at once as busy.
    sqlite3_busy_timeout(db_, 600000);
    // Shared ownership, since the thread may set the flag after this constructor has returned.
    auto committed = std::make_shared<std::atomic<bool>>(false);
    committer_ = std::thread([db = db_, committed] {
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      *committed = true;
    });
    // The commit holds PENDING while it waits for the reader: others can no
    // longer begin to read.  (A WAL file has no such lock: its commit does not wait.)
    sqlite3* probe = open_or_throw(path);
    // The probe has no busy timeout, so its first refused read ends the loop; the flag ends it if
    // the commit went through instead.
    while (!*committed && sqlite3_exec(probe, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3_close(probe);
    // A throw from here skips the destructor, so the thread is joined and both connections are
    // closed by hand; destroying a joinable thread would terminate the program.
    if (*committed) {
      committer_.join();
      sqlite3_close(reader_);
      sqlite3_close(db_);
      throw std::runtime_error("no writer waits to commit on " + path);
    }
    return;
  }
  db_ = open_or_throw(path);
  exec_or_throw(db_, "BEGIN " + std::string(mode) + "; SELECT COUNT(*) FROM sqlite_master", path);
}

FileLock::~FileLock() {
  if (reader_) {
    // Ending the read lets the waiting commit finish; joining first would block until its timeout
    // ran out.
    sqlite3_exec(reader_, "COMMIT", nullptr, nullptr, nullptr);
    committer_.join();
    sqlite3_close(reader_);
  }
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

}  // namespace velkor::testing
