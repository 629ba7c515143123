// Pieces shared by the data layer's source files (and the analytics' own
// SQL), and reached by the tests and benchmarks that check its statements
// against the file; not part of the interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "velkor/core/value.hpp"

struct sqlite3_stmt;

namespace velkor {

class Database;

// What the tests and benchmarks reach inside a Database.
struct DatabaseHooks {
  // How long a statement waits for another connection's lock: 5 s unless
  // set here, so that a test holding a lock on purpose need not wait.
  static void set_busy_timeout(Database& db, int ms);
  // The busy timeout a Database starts with, opening included.
  static inline int initial_busy_timeout_ms = 5000;
  // When set, called with the name of each step of the open as it begins
  // (and with "committing" before its last commit), so that a test can end
  // the process there as a power cut would.
  static inline void (*open_step)(std::string_view step) = nullptr;
  // When set, the busy handler reads the time from `clock` and waits by
  // calling `sleep` (milliseconds) in place of the steady clock and
  // sqlite3_sleep, so that a test can end another connection's lock at a
  // set point of the waits, whatever the machine's speed.
  static inline std::chrono::steady_clock::time_point (*clock)() = nullptr;
  static inline void (*sleep)(int ms) = nullptr;
};

// Column `i` of the row a statement stands on: integers and doubles apart,
// texts and blobs as text.
Value column_value(sqlite3_stmt* st, int i);

// "?,?,?": one parameter per item, for an IN list.
std::string placeholders(size_t n);

// The fifteen statements that create every table and index that is missing.
extern const char* const SCHEMA;
// The indexes the reads need beyond those of SCHEMA, each created when missing
// at every open (so an older file gains them, and an older program still
// opens the file):
//  - idx_scores_exam_student (exam_id, student_id, subject_id, score): a
//    class's scores of a batch found from its students, without touching
//    another class's rows or the table (the unique index of the same key
//    lacks the score);
//  - idx_scores_exam_updated (exam_id, updated_at), scores only: a batch's
//    latest entries;
//  - idx_class_exams_latest (class_id, exam_date, sort_order, exam_id): a
//    class's batch links from the latest, as the class overview orders them.
extern const char* const SCORE_INDEXES;
// Indexes of earlier versions that no read needs any more, dropped at every
// open so that a file does not keep them up for nothing.
extern const char* const RETIRED_INDEXES;
// The score tally: per batch and subject, the number of scores (not
// absences) of every class, kept by triggers on scores, so that a count over
// every class reads a few rows instead of every score.  Created at every open
// when anything of it is missing, and then filled from scores (an older
// program that rebuilt scores took the triggers with it).
extern const char* const SCORE_TALLY;

}  // namespace velkor
