// A fresh database in a temporary folder, with short helpers to fill it, for
// the analytics tests.
#pragma once

#include <string>

#include "tests/support/db_fixture.hpp"
#include "velkor/core/db.hpp"

namespace velkor::testing {

class AnalyticsDb : public DbTest {
 protected:
  // Every write commits; a throw-away file need not wait for the disk.
  AnalyticsDb() { db().q("PRAGMA synchronous=OFF"); }

  int64_t add_class(const std::string& name) { return db().create_class(name); }
  int64_t add_student(int64_t class_id, const std::string& name, const std::string& no = "") {
    return db().add_student(class_id, name, no);
  }
  // Creates (or finds) the library subject and enables it in the class.
  int64_t add_subject(int64_t class_id, const std::string& name, double full_mark = 100.0,
                      const std::string& teacher = "") {
    return db().add_subject(class_id, name, teacher, full_mark);
  }
  // Creates (or finds) the batch in the current term and enables it in the class.
  int64_t add_exam(int64_t class_id, const std::string& name, const std::string& date = "") {
    return db().add_exam(class_id, name, date);
  }
  void score(int64_t exam, int64_t student, int64_t subject, double value) {
    db().set_score(exam, student, subject, value);
  }
  void absent(int64_t exam, int64_t student, int64_t subject) { db().set_absent(exam, student, subject); }
};

}  // namespace velkor::testing
