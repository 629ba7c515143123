// Pins the program's reads to the statements they stand for.  A read may take
// another shape than the statement given for it (start from the class's
// students, one grouped query for many items, an EXISTS) and the program adds
// indexes, which can change the order of a statement without ORDER BY.  So the
// given statement runs on a copy of the file without the program's indexes,
// the program's read on the file itself, and the two are compared row by row.
//
// The files are small and generated from a seed: several terms, classes with
// students of the same names, subjects and batches each enabled by some of the
// classes, dates that tie or are missing, scores that tie, absences, scores
// of batches and subjects a class has not enabled, time stamps that tie or are
// missing, and records inserted in shuffled order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "velkor/core/db.hpp"

struct sqlite3;

namespace velkor::testing {

// Fills an empty database from `seed`; the same seed gives the same rows.
void fill_generated(Database& db, uint64_t seed);

// A mix of writes drawn from `seed`, as the pages make them: scores set,
// changed, turned into absences and back, deleted; a subject's or a batch's
// scores cleared, for one class or all; subjects and batches disabled for a
// class; students, classes, subjects and batches deleted; batches moved to
// another term; and updates of records that move them between batches and
// subjects, as the upgrades make them.  A write the database refuses (a name
// or record already taken) is passed over.
void write_randomly(Database& db, uint64_t seed);

// A file opened directly, read-only, without Database and its open steps;
// one connection for many statements.
class PlainFile {
 public:
  explicit PlainFile(const std::string& path);
  ~PlainFile();
  PlainFile(const PlainFile&) = delete;
  PlainFile& operator=(const PlainFile&) = delete;
  // Every row of one statement.
  std::vector<Row> rows(const std::string& sql, const std::vector<Value>& params = {}) const;

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

// Every row of one statement on a file opened directly (PlainFile).
std::vector<Row> plain_rows(const std::string& path, const std::string& sql, const std::vector<Value>& params = {});

// Rows as text, one "column=value|..." line each, for messages and equality.
std::vector<std::string> row_texts(const std::vector<Row>& rows);

// Takes two batches away as the program before global batches could: without
// foreign keys, so their scores stay behind (a file upgraded from that layout
// keeps them), and adds a score of a batch that never existed.
void orphan_scores(Database& db);

// One generated file: its seed, whether it holds scores of batches that no
// longer exist (orphan_scores), and whether write_randomly followed.
struct ShapesCase {
  uint64_t seed = 0;
  bool written = false;
  bool orphans = false;
};
void PrintTo(const ShapesCase& c, std::ostream* os);
// Seeds 1 to 4, each as generated and after writes; and two of them with
// scores of batches that no longer exist.
std::vector<ShapesCase> shapes_cases();

// A generated database (`db()`, with the program's indexes) and a copy of it
// without them (`given()` runs a statement there).
class ShapesTest : public ::testing::TestWithParam<ShapesCase> {
 protected:
  void SetUp() override;

  Database& db() { return *db_; }
  std::vector<Row> given(const std::string& sql, const std::vector<Value>& params = {}) {
    return plain_->rows(sql, params);
  }
  // The first column of the first row of a given statement as an integer.
  int64_t given_count(const std::string& sql, const std::vector<Value>& params = {});
  std::vector<int64_t> ids(const std::string& table);

  TempDir dir_;
  std::unique_ptr<Database> db_;
  std::string plain_path_;
  std::unique_ptr<PlainFile> plain_;
};

}  // namespace velkor::testing
