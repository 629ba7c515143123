// A Database on a fresh file in a temporary folder, for tests of the data
// layer and of everything that reads through it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "velkor/core/db.hpp"

namespace velkor::testing {

class DbTest : public ::testing::Test {
 protected:
  DbTest() : db_(std::make_unique<Database>(dir_.file("velkor.db"))) {}

  Database& db() { return *db_; }
  std::string db_path() const { return dir_.file("velkor.db"); }
  // Closes and opens the file again.
  void reopen() {
    db_.reset();
    db_ = std::make_unique<Database>(db_path());
  }
  // The id of the term that is current after the open.
  int64_t term() { return *db().current_term_id(); }

  TempDir dir_;
  std::unique_ptr<Database> db_;
};

// The texts of one column of `rows`, in order.
inline std::vector<std::string> names_of(const std::vector<Row>& rows, const char* column = "name") {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.text(column));
  return out;
}

}  // namespace velkor::testing
