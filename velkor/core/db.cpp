// The connection, statement execution and transactions of the data store.
//
// Transactions follow one rule everywhere: the first INSERT, UPDATE, DELETE
// or REPLACE run outside a transaction begins one, and it lasts until the
// operation commits.  Schema statements and pragmas outside a transaction take
// effect at once.  A statement that fails leaves nothing of itself behind;
// write operations roll back the rest of their transaction (write_op).
#include "velkor/core/db.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>

#include "velkor/core/db_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor {

// Running this on an existing file creates only what is absent; a column changed here does not
// reach a table that already exists. A scores record with a NULL score stands for an absence.
// SQLite treats NULLs as distinct in UNIQUE, so exams without a term may share a name. The
// cascades act only on a connection that has foreign keys switched on.
const char* const SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS classes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    grade TEXT DEFAULT '',
    head_teacher TEXT DEFAULT '',
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS students (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE,
    student_no TEXT DEFAULT '',
    name TEXT NOT NULL,
    gender TEXT DEFAULT '',
    note TEXT DEFAULT '',
    photo TEXT DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_students_class ON students(class_id);
CREATE TABLE IF NOT EXISTS subjects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    teacher TEXT DEFAULT '',
    full_mark REAL NOT NULL DEFAULT 100,
    sort_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS class_subjects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE,
    subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
    teacher TEXT DEFAULT '',
    full_mark REAL NOT NULL DEFAULT 100,
    sort_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    UNIQUE (class_id, subject_id)
);
CREATE INDEX IF NOT EXISTS idx_class_subjects_class ON class_subjects(class_id);
CREATE INDEX IF NOT EXISTS idx_class_subjects_subject ON class_subjects(subject_id);
CREATE TABLE IF NOT EXISTS terms (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    start_date TEXT DEFAULT '',
    end_date TEXT DEFAULT '',
    is_current INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS exams (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    term_id INTEGER REFERENCES terms(id) ON DELETE SET NULL,
    batch TEXT DEFAULT '',
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL,
    UNIQUE (term_id, name)
);
CREATE TABLE IF NOT EXISTS class_exams (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE,
    exam_id INTEGER NOT NULL REFERENCES exams(id) ON DELETE CASCADE,
    exam_date TEXT DEFAULT '',
    note TEXT DEFAULT '',
    sort_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    UNIQUE (class_id, exam_id)
);
CREATE INDEX IF NOT EXISTS idx_class_exams_class ON class_exams(class_id);
CREATE INDEX IF NOT EXISTS idx_class_exams_exam ON class_exams(exam_id);
CREATE TABLE IF NOT EXISTS scores (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES exams(id) ON DELETE CASCADE,
    student_id INTEGER NOT NULL REFERENCES students(id) ON DELETE CASCADE,
    subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
    score REAL,
    updated_at TEXT,
    UNIQUE (exam_id, student_id, subject_id)
);
CREATE INDEX IF NOT EXISTS idx_scores_exam ON scores(exam_id);
CREATE INDEX IF NOT EXISTS idx_scores_subject ON scores(subject_id);
)sql";

// The first index holds every column needed to read an exam's scores, so such a query need not
// visit the table. The second is partial: SQLite considers it only for queries whose condition
// implies that score is not NULL.
const char* const SCORE_INDEXES = R"sql(
CREATE INDEX IF NOT EXISTS idx_scores_exam_student ON scores(exam_id, student_id, subject_id, score);
CREATE INDEX IF NOT EXISTS idx_scores_exam_updated ON scores(exam_id, updated_at) WHERE score IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_class_exams_latest ON class_exams(class_id, exam_date, sort_order, exam_id);
)sql";

// Has no effect on a file that does not have the index.
const char* const RETIRED_INDEXES = R"sql(
DROP INDEX IF EXISTS idx_scores_subject_scored;
)sql";

// Each trigger adjusts only the tally rows of the record it sees, and a row
// that falls to 0 goes, so the table always holds exactly what
// "SELECT exam_id, subject_id, COUNT(*) FROM scores WHERE score IS NOT NULL
// GROUP BY exam_id, subject_id" gives.  An update counts when the record turns
// from an absence into a score or back, or moves to another batch or subject.
// The deletes of REPLACE conflict resolution fire no trigger (recursive
// triggers are off), so no statement on scores may use it.
const char* const SCORE_TALLY = R"sql(
CREATE TABLE IF NOT EXISTS score_tally (
    exam_id INTEGER NOT NULL,
    subject_id INTEGER NOT NULL,
    n INTEGER NOT NULL,
    PRIMARY KEY (exam_id, subject_id)
);
CREATE TRIGGER IF NOT EXISTS score_tally_insert AFTER INSERT ON scores WHEN new.score IS NOT NULL BEGIN
    INSERT INTO score_tally (exam_id, subject_id, n) VALUES (new.exam_id, new.subject_id, 1)
        ON CONFLICT (exam_id, subject_id) DO UPDATE SET n=n+1;
END;
CREATE TRIGGER IF NOT EXISTS score_tally_delete AFTER DELETE ON scores WHEN old.score IS NOT NULL BEGIN
    UPDATE score_tally SET n=n-1 WHERE exam_id=old.exam_id AND subject_id=old.subject_id;
    DELETE FROM score_tally WHERE exam_id=old.exam_id AND subject_id=old.subject_id AND n<=0;
END;
CREATE TRIGGER IF NOT EXISTS score_tally_update AFTER UPDATE OF exam_id, subject_id, score ON scores
WHEN (old.score IS NULL) <> (new.score IS NULL) OR old.exam_id IS NOT new.exam_id
    OR old.subject_id IS NOT new.subject_id BEGIN
    UPDATE score_tally SET n=n-1
        WHERE old.score IS NOT NULL AND exam_id=old.exam_id AND subject_id=old.subject_id;
    DELETE FROM score_tally
        WHERE old.score IS NOT NULL AND exam_id=old.exam_id AND subject_id=old.subject_id AND n<=0;
    INSERT INTO score_tally (exam_id, subject_id, n) SELECT new.exam_id, new.subject_id, 1 WHERE new.score IS NOT NULL
        ON CONFLICT (exam_id, subject_id) DO UPDATE SET n=n+1;
END;
)sql";

// ---- errors ------------------------------------------------------------------

bool DbError::is_unique_violation() const {
  // SQLite reports a clash on a primary key under its own extended code, apart from other UNIQUE
  // constraints, so both have to be tested.
  return extended_code_ == SQLITE_CONSTRAINT_UNIQUE || extended_code_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}
bool DbError::is_foreign_key_violation() const { return extended_code_ == SQLITE_CONSTRAINT_FOREIGNKEY; }

// ---- ScoreMap ----------------------------------------------------------------

void ScoreMap::insert(int64_t student_id, double score) {
  // items_ keeps the scores in order of first insertion and index_ maps a student to the position
  // there. A repeated student overwrites in place: (7, 80), (9, 70), (7, 85) leaves (7, 85), (9,
  // 70).
  auto [it, added] = index_.try_emplace(student_id, items_.size());
  if (added)
    items_.emplace_back(student_id, score);
  else
    items_[it->second].second = score;
}

// The pointer leads into items_ and is not a copy, so do not hold it across an insert. Null means
// the student has no entry.
const double* ScoreMap::find(int64_t student_id) const {
  auto it = index_.find(student_id);
  return it == index_.end() ? nullptr : &items_[it->second].second;
}

double ScoreMap::at(int64_t student_id) const {
  const double* v = find(student_id);
  if (!v) throw std::out_of_range("no score for student " + text::int_text(student_id));
  return *v;
}

// The values come in order of first insertion, the same order as the items.
std::vector<double> ScoreMap::values() const {
  std::vector<double> out;
  out.reserve(items_.size());
  for (const auto& item : items_) out.push_back(item.second);
  return out;
}

// ---- time stamps -------------------------------------------------------------

std::string time_text(std::time_t t) {
  // localtime_r fills the caller's own struct, where localtime would use a shared one. The text is
  // in local time with its largest unit first, so comparing two stamps as text orders them by
  // time, except where the local clock is set back.
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

std::string now_text() { return time_text(std::time(nullptr)); }

// placeholders(3) gives "?,?,?" and 0 gives an empty string. The caller must add exactly n
// parameters at the matching place in its list.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// ---- statements ----------------------------------------------------------------

namespace {

// Statements whose first word makes them begin a transaction.
bool is_dml(std::string_view sql) {
  size_t i = 0;
  // Blanks and comments may alternate, so the loop runs until neither is found: a line comment
  // followed by UPDATE still counts as a write. An unclosed block comment swallows the rest and
  // leaves an empty word.
  for (;;) {
    while (i < sql.size() && std::strchr(" \t\r\n\f\v", sql[i]) && sql[i] != '\0') ++i;
    if (sql.substr(i, 2) == "--") {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (sql.substr(i, 2) == "/*") {
      size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  // The word ends at the first character that is not a letter. It alone decides, so a statement
  // led by WITH does not begin a transaction here.
  size_t j = i;
  while (j < sql.size() && ((sql[j] >= 'A' && sql[j] <= 'Z') || (sql[j] >= 'a' && sql[j] <= 'z'))) ++j;
  std::string word = text::ascii_lower(sql.substr(i, j - i));
  return word == "insert" || word == "update" || word == "delete" || word == "replace";
}

// True when only blanks, semicolons and comments follow a statement.
bool only_trailer(const char* tail) {
  std::string_view rest(tail);
  size_t i = 0;
  while (i < rest.size()) {
    char c = rest[i];
    if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      ++i;
    } else if (rest.substr(i, 2) == "--") {
      while (i < rest.size() && rest[i] != '\n') ++i;
    } else if (rest.substr(i, 2) == "/*") {
      size_t end = rest.find("*/", i + 2);
      i = end == std::string_view::npos ? rest.size() : end + 2;
    } else {
      // Anything else is the start of a second statement, which prepare() refuses.
      return false;
    }
  }
  return true;
}

// Puts the statement on one line and limits its length for use in error messages.
std::string shorten(std::string_view sql) {
  std::string s(text::trim(sql));
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (s.size() > 240) s = text::first_chars(s, 200) + " ...";
  return s;
}

// The number of prepared statements kept; on reaching it, prepare() empties the whole cache.
constexpr size_t kCacheLimit = 128;

}  // namespace

// Copies one column of the current row into a Value. Text and blobs both become strings of the
// stored length, so bytes after an embedded zero are kept.
Value column_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<long long>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(st, i));
    case SQLITE_NULL:
      return Value();
    default: {
      // The type is asked before sqlite3_column_text is called, since a conversion may change what
      // SQLite reports.
      const void* p = sqlite3_column_type(st, i) == SQLITE_BLOB ? sqlite3_column_blob(st, i)
                                                                : static_cast<const void*>(sqlite3_column_text(st, i));
      // The length is asked after the pointer is fetched, so that it belongs to the form the
      // pointer delivers.
      int n = sqlite3_column_bytes(st, i);
      return Value(std::string(static_cast<const char*>(p), static_cast<size_t>(n)));
    }
  }
}

// Every path that needs an open connection goes through here, so use after close() ends in a
// DbError and not in a null handle passed to SQLite.
sqlite3* Database::handle() {
  if (!conn_) throw DbError("the database " + path_ + " is closed", SQLITE_MISUSE, SQLITE_MISUSE);
  return conn_;
}

// Always throws. The code and message describe the connection's latest call, so this must run
// before another call replaces them. The low byte of rc is the primary code; the extended one
// tells the kinds of constraint apart.
void Database::fail(std::string_view sql, int rc) {
  int ext = conn_ ? sqlite3_extended_errcode(conn_) : rc;
  std::string msg = conn_ ? sqlite3_errmsg(conn_) : sqlite3_errstr(rc);
  throw DbError(msg + " (running \"" + shorten(sql) + "\" on " + path_ + ")", rc & 0xff, ext);
}

// Returns the cached statement for exactly this text, or compiles and stores it. The cache owns
// the statement: callers release it after use but never finalize it. The same text yields the same
// handle, so it cannot be in the middle of two runs at once.
sqlite3_stmt* Database::prepare(std::string_view sql) {
  sqlite3* db = handle();
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  // The length includes the terminating zero of key, which spares SQLite a copy. tail points into
  // key's buffer, so it must be checked before key is moved into the cache.
  int rc = sqlite3_prepare_v3(db, key.c_str(), static_cast<int>(key.size()) + 1, SQLITE_PREPARE_PERSISTENT, &st, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    fail(sql, rc);
  }
  // SQLite reports success but gives no statement when the text holds only blanks or comments.
  if (!st) throw DbError("no statement in \"" + shorten(sql) + "\"", SQLITE_MISUSE, SQLITE_MISUSE);
  if (tail && !only_trailer(tail)) {
    sqlite3_finalize(st);
    throw DbError("only one statement at a time: \"" + shorten(sql) + "\"", SQLITE_MISUSE, SQLITE_MISUSE);
  }
  // The whole cache goes at once, with no order of use to keep. Statement pointers handed out
  // earlier are dead after this.
  if (cache_.size() >= kCacheLimit) {
    for (auto& [k, cached] : cache_) sqlite3_finalize(cached);
    cache_.clear();
  }
  cache_.emplace(std::move(key), st);
  return st;
}

// The reset ends the statement's hold on the database, which could otherwise keep a transaction or
// lock open. Bindings survive a reset, so they are cleared apart, which also frees the copied
// text.
void Database::release(sqlite3_stmt* st) noexcept {
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
}

int64_t Database::run(std::string_view sql, const std::vector<Value>& params, std::vector<Row>* rows, size_t max_rows) {
  // Without a row list the statement is still stepped to its end; its rows are just not built.
  if (!rows) return run_rows(sql, params, nullptr);
  return run_rows(sql, params, [&](Row row) {
    rows->push_back(std::move(row));
    // The limit is tested after a row is added: with max_rows 1 the first row is stored and the
    // false result stops the run.
    return rows->size() < max_rows;
  });
}

// Hands over the rows one at a time without collecting them, for results too large to hold; on_row
// returns false to stop early.
void Database::each_row(std::string_view sql, const std::vector<Value>& params,
                        const std::function<bool(Row)>& on_row) {
  run_rows(sql, params, on_row);
}

// The one place where parameterised statements run: it begins a transaction if needed, binds,
// steps and passes on the rows. It never commits, so a transaction begun here stays open for the
// caller. The result is SQLite's count of rows changed by the latest write, so after a SELECT it
// still tells about an earlier statement.
int64_t Database::run_rows(std::string_view sql, const std::vector<Value>& params,
                           const std::function<bool(Row)>& on_row) {
  sqlite3* db = handle();
  bool began = false;
  // Autocommit is on exactly when no transaction is open, so a write inside a read scope joins the
  // transaction of that scope.
  if (is_dml(sql) && sqlite3_get_autocommit(db)) {
    begin();
    began = true;
  }
  sqlite3_stmt* st = nullptr;
  try {
    // If the statement does not compile, the transaction begun for it must not stay open. One that
    // was already open is left to its owner.
    st = prepare(sql);
  } catch (...) {
    if (began) rollback();
    throw;
  }
  // A failed statement undoes itself; a transaction begun for it alone goes too.
  auto failed = [&](int rc) {
    // fail() takes the error text from the connection first, because the release and rollback
    // below could replace it. The bare throw then passes that same exception on.
    try {
      fail(sql, rc);
    } catch (...) {
      release(st);
      if (began) rollback();
      throw;
    }
  };
  Reset reset{this, st};

  // SQLite reads an unbound parameter as NULL, so without this check a short list would run and
  // give wrong results silently.
  int expected = sqlite3_bind_parameter_count(st);
  if (expected != static_cast<int>(params.size())) {
    release(st);
    if (began) rollback();
    throw DbError("statement \"" + shorten(sql) + "\" takes " + text::int_text(expected) + " parameters, " +
                      text::int_text(static_cast<int64_t>(params.size())) + " given",
                  SQLITE_RANGE, SQLITE_RANGE);
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    int idx = static_cast<int>(i) + 1;
    // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it copy the text, so the binding
    // does not depend on how long params lives.
    int rc;
    if (v.is_null())
      rc = sqlite3_bind_null(st, idx);
    else if (v.is_int())
      rc = sqlite3_bind_int64(st, idx, v.as_int());
    else if (v.is_double())
      rc = sqlite3_bind_double(st, idx, v.as_double());
    else
      rc = sqlite3_bind_text64(st, idx, v.as_text().data(), v.as_text().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) failed(rc);
  }

  // The column names are built at the first row and shared by all rows of the result, so a result
  // of a thousand rows holds one list of names.
  std::shared_ptr<const Columns> columns;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) failed(rc);
    if (!on_row) continue;
    int n = sqlite3_column_count(st);
    if (!columns) {
      std::vector<std::string> names;
      names.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(st, i);
        names.emplace_back(name ? name : "");
      }
      columns = std::make_shared<const Columns>(std::move(names));
    }
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) values.push_back(column_value(st, i));
    if (!on_row(Row(columns, std::move(values)))) break;
  }
  return static_cast<int64_t>(sqlite3_changes64(db));
}

// Runs text that may hold several statements, without parameters or cache. It does not begin a
// transaction by itself, so outside one each statement takes effect as it runs and a failure keeps
// those before it.
void Database::exec_script(const char* sql, std::string_view what) {
  sqlite3* db = handle();
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message is copied before sqlite3_free releases it.
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    int ext = sqlite3_extended_errcode(db);
    throw DbError(msg + " (" + std::string(what) + " on " + path_ + ")", rc & 0xff, ext);
  }
}

bool Database::in_transaction() const { return conn_ && !sqlite3_get_autocommit(conn_); }

// A plain BEGIN takes no lock; the first read or write in the transaction does.
void Database::begin() { exec_script("BEGIN", "beginning a transaction"); }

void Database::commit() {
  // A write ends the read transaction it ran in: the write is committed at
  // once, and what the scope reads afterwards runs on its own.
  read_began_ = false;
  // Makes a commit without an open transaction a no-op, as after a statement list that turned out
  // empty.
  if (!in_transaction()) return;
  // The state has to be read before COMMIT, which clears it. A transaction that only read is not
  // counted, and a COMMIT that fails throws before the counter moves.
  bool wrote = sqlite3_txn_state(conn_, nullptr) == SQLITE_TXN_WRITE;
  exec_script("COMMIT", "committing");
  if (wrote) ++committed_writes_;
}

// SQLite ends the transaction by itself on some errors, hence the test before ROLLBACK. The result
// is ignored because callers are already handling another error.
void Database::rollback() noexcept {
  read_began_ = false;
  if (in_transaction()) sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// A read scope opens around every analysis and many page reads, so its BEGIN
// and COMMIT run as cached statements rather than being parsed each time.
Database::ReadScope::ReadScope(Database& db) : db_(db) {
  // Only the outermost scope begins a transaction, and only when none is open. Nested scopes just
  // raise the depth, say from 1 to 2, and read in the same transaction.
  if (db_.read_depth_ == 0 && db_.conn_ && !db_.in_transaction()) {
    db_.run("BEGIN", {});
    db_.read_began_ = true;
  }
  // Raised last: if BEGIN throws, the destructor does not run, and the depth must not have
  // changed.
  ++db_.read_depth_;
}

Database::ReadScope::~ReadScope() {
  // The depth falls in every case, but only the outermost scope goes on, and only if the
  // transaction begun for it is still its own; commit() and rollback() clear read_began_ to say it
  // is not.
  if (--db_.read_depth_ != 0 || !db_.read_began_) return;
  db_.read_began_ = false;
  // Only a transaction that has read and not written ends here; a pending
  // write waits for the operation that commits it.
  if (db_.conn_ && db_.in_transaction() && sqlite3_txn_state(db_.conn_, nullptr) != SQLITE_TXN_WRITE) {
    // A destructor must not let an exception out, so a failed COMMIT falls back to a rollback,
    // which loses nothing since only reads took place.
    try {
      db_.run("COMMIT", {});
    } catch (...) {
      sqlite3_exec(db_.conn_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
}

// No row, no column and NULL all count as 0, which covers sums over an empty set.
int64_t Database::count(std::string_view sql, const std::vector<Value>& params) {
  auto row = q1(sql, params);
  if (!row || row->size() == 0 || (*row)[0].is_null()) return 0;
  return (*row)[0].int_or(0);
}

// Takes a number as it is and parses text. Null and unreadable text raise different messages, both
// beginning with `what` so the user can tell which field is meant.
double Database::number_arg(const Value& v, std::string_view what) {
  if (v.is_number()) return v.as_double();
  if (v.is_text()) {
    if (auto parsed = text::parse_number(v.as_text())) return *parsed;
    throw InvalidArgument(std::string(what) + "不是有效的数字：" + v.as_text());
  }
  throw InvalidArgument(std::string(what) + "不能为空");
}

// The query must name the exams table e. Condition and parameter are added as a pair, so the order
// of question marks matches params as long as callers add theirs the same way. Without a resolved
// term nothing is added and all terms match.
void Database::add_term_condition(const TermScope& scope, std::vector<std::string>& conditions,
                                  std::vector<Value>& params) {
  if (auto tid = resolve_term_id(scope)) {
    conditions.emplace_back("e.term_id=?");
    params.emplace_back(*tid);
  }
}

// A copy of `row` with the named columns replaced; the columns keep their order.
Row Database::with_values(const Row& row, const std::vector<std::pair<std::string_view, Value>>& changes) {
  // Works on copies because the column list is shared with the other rows of the same result.
  std::vector<std::string> names = row.columns();
  std::vector<Value> values = row.values();
  for (const auto& [name, value] : changes) {
    bool found = false;
    for (size_t i = 0; i < names.size() && !found; ++i) {
      if (text::iequals_ascii(names[i], name)) {
        values[i] = value;
        found = true;
      }
    }
    // A name the row does not have becomes a new column at the end.
    if (!found) {
      names.emplace_back(name);
      values.push_back(value);
    }
  }
  return Row(std::make_shared<const Columns>(std::move(names)), std::move(values));
}

// ---- core operations --------------------------------------------------------------

std::vector<Row> Database::q(std::string_view sql, const std::vector<Value>& params) {
  std::vector<Row> rows;
  run(sql, params, &rows);
  return rows;
}

// Stops after the first row, so the query needs its own ORDER BY if it matters which one comes
// back.
std::optional<Row> Database::q1(std::string_view sql, const std::vector<Value>& params) {
  std::vector<Row> rows;
  run(sql, params, &rows, 1);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

int64_t Database::ex(std::string_view sql, const std::vector<Value>& params) {
  return write_op([&] {
    run(sql, params);
    // Meaningful only after an INSERT that added a row; after an UPDATE or DELETE it is still the
    // id of an earlier insert on this connection.
    int64_t id = sqlite3_last_insert_rowid(handle());
    commit();
    return id;
  });
}

// All parameter sets share one transaction: the first write begins it and the single commit ends
// it, so a failure at the third set undoes the first two as well.
void Database::ex_many(std::string_view sql, const std::vector<std::vector<Value>>& seq) {
  write_op([&] {
    for (const auto& params : seq) run(sql, params);
    commit();
  });
}

void Database::close() noexcept {
  // The statements go before the connection, since sqlite3_close_v2 keeps a connection alive until
  // its last statement is finalized. A second call finds an empty cache and a null handle and does
  // nothing.
  for (auto& [k, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
  if (conn_) {
    sqlite3_close_v2(conn_);
    conn_ = nullptr;
  }
}

Database::~Database() { close(); }

// A negative time becomes 0, with which on_busy gives up at its first call.
void DatabaseHooks::set_busy_timeout(Database& db, int ms) { db.busy_timeout_ms_ = std::max(0, ms); }

void Database::set_wait_hook(std::function<void()> on_wait) { wait_hook_ = std::move(on_wait); }

// SQLite calls this while a lock is held elsewhere; count is the number of earlier calls for the
// same wait. Returning 1 tries again, 0 lets the statement fail as busy.
int Database::on_busy(void* self, int count) {
  auto* db = static_cast<Database*>(self);
  auto clock = [] { return DatabaseHooks::clock ? DatabaseHooks::clock() : std::chrono::steady_clock::now(); };
  auto now = clock();
  if (count == 0) {
    db->busy_since_ = now;
    if (db->wait_hook_) {
      // The hook runs inside a call of SQLite, so an exception must not pass through the library's
      // C code.
      try {
        db->wait_hook_();
      } catch (...) {
        // Showing the wait is decoration; the wait goes on without it.
      }
      // The clock is read again so that the hook's own running time is not added to open_waited_
      // later; it still counts towards this wait, which is measured from busy_since_.
      now = clock();
    }
  } else if (db->open_waited_) {
    *db->open_waited_ += now - db->busy_last_;
  }
  // The next call of the same wait adds the time since this moment to open_waited_.
  db->busy_last_ = now;
  // SQLite's own steps: short at first, for a lock that is about to go.
  static constexpr int STEPS[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int LAST = static_cast<int>(std::size(STEPS)) - 1;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  auto waited = duration_cast<milliseconds>(now - db->busy_since_).count();
  // Opening the file is several statements, each of which may wait: the
  // start-up waits for another program once in all, not once per step.  Only
  // the waits count, so an upgrade that works long still has its wait when
  // it commits.
  if (db->open_waited_) waited = std::max<int64_t>(waited, duration_cast<milliseconds>(*db->open_waited_).count());
  int64_t left = db->busy_timeout_ms_ - waited;
  if (left <= 0) return 0;
  // Past the end of the table the last step repeats, and no step outlasts the remaining time. With
  // a limit of 200 ms the first ten steps add up to 178, so the eleventh sleeps 22 instead of 50.
  int step = static_cast<int>(std::min<int64_t>(STEPS[std::min(count, LAST)], left));
  if (DatabaseHooks::sleep)
    DatabaseHooks::sleep(step);
  else
    sqlite3_sleep(step);
  return 1;
}

int Database::on_progress(void* self) {
  auto* db = static_cast<Database*>(self);
  auto now = std::chrono::steady_clock::now();
  // SQLite may call this very often, so the hook runs at most once in 100 ms.
  if (db->upgrade_progress_ && now - db->progress_last_ >= std::chrono::milliseconds(100)) {
    db->progress_last_ = now;
    try {
      db->upgrade_progress_();
    } catch (...) {
      // Showing the upgrade is decoration; the upgrade goes on without it.
    }
  }
  // Any other value would make SQLite interrupt the running statement.
  return 0;
}

}  // namespace velkor
