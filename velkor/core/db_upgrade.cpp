// Opening a database: the folder, the connection, and the steps that bring a
// file of any earlier layout up to the current one.
//
// Earlier layouts kept subjects and exams per class (a class_id in each row)
// and exams without a term.  The per-class tables are merged into global ones
// by name before the schema text runs; the class-specific values wait in the
// backup tables _legacy_subjects and _legacy_exams until the link tables
// exist, and become class links after it.  The whole upgrade is one
// transaction: a failure anywhere in it, or the program ending half-way,
// leaves the file as it was, which the program that wrote it still opens and
// the next open upgrades again from the start.
//
// A table rebuilt here keeps its AUTOINCREMENT sequence, so an id that was
// ever handed out is never handed out again.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_set>

#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor {

namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The name a per-class row is merged under: its trimmed name, or a name of
// its own when it has none, so that unnamed rows never merge.
std::string merge_key(const Value& name, const Value& old_id, std::string_view unnamed) {
  std::string key = text::trim(name.str());
  if (key.empty()) key = std::string(unnamed) + old_id.str();
  return key;
}

Value text_or_empty(const Value& v) {
  if (v.is_null_or_empty()) return Value("");
  return v;
}

Value stamp_or_now(const Value& v) {
  if (v.is_null_or_empty()) return Value(now_text());
  return v;
}

Value int_or_zero(const Value& v) { return v.is_null() ? Value(0) : v; }

// An old full mark as a double; missing or zero means the default 100.
double legacy_full_mark(const Value& v, std::string_view what, const Value& old_id) {
  double mark = 0.0;
  if (v.is_number()) {
    mark = v.as_double();
  } else if (v.is_text() && !text::trim(v.as_text()).empty()) {
    auto parsed = text::parse_number(v.as_text());
    if (!parsed)
      throw DbError(std::string(what) + " " + old_id.str() + " has the full mark \"" + v.as_text() +
                    "\", which is not a number");
    mark = *parsed;
  }
  return mark == 0.0 ? 100.0 : mark;
}

}  // namespace

Database::Database(std::string_view path) : path_(path.empty() ? config::DB_PATH() : std::string(path)) {
  fs::path dir = fs::path(path_).parent_path();
  if (!dir.empty()) {
    // A folder that may not be written is told apart from one that cannot
    // be made at all, and a full disk from both: start-up says what to do.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      int err = ec.value();
      int code = err == EACCES || err == EPERM || err == EROFS ? SQLITE_READONLY
                 : err == ENOSPC || err == EDQUOT             ? SQLITE_FULL
                                                              : SQLITE_CANTOPEN;
      throw DbError("cannot create the data folder " + dir.string() + " for " + path_ + ": " + ec.message(), code,
                    code == SQLITE_READONLY ? SQLITE_READONLY_DIRECTORY : code);
    }
    // Asked with the ids that the writes will use.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      throw DbError("the data folder " + dir.string() + " is not writable", SQLITE_READONLY,
                    SQLITE_READONLY_DIRECTORY);
  }

  // One thread uses the connection, so SQLite need not lock it around every
  // call (a row of five columns is a dozen calls).
  int rc = sqlite3_open_v2(path_.c_str(), &conn_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = conn_ ? sqlite3_errmsg(conn_) : sqlite3_errstr(rc);
    close();
    throw DbError("cannot open the database " + path_ + ": " + msg, rc & 0xff, rc);
  }
  sqlite3_extended_result_codes(conn_, 1);
  // Another process holding the file (a second copy of the program, a backup
  // tool) is waited for rather than failed at once.
  sqlite3_busy_handler(conn_, &Database::on_busy, this);
  open_deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms_);

  const char* step = "opening it";
  try {
    if (sqlite3_db_readonly(conn_, "main") == 1)
      throw DbError("the file is read-only", SQLITE_READONLY, SQLITE_READONLY);
    step = "switching on foreign keys";
    set_foreign_keys(true);
    step = "checking the layout";
    open_layout(step);
    open_deadline_.reset();
  } catch (const DbError& e) {
    rollback();
    close();
    throw DbError("cannot open the database " + path_ + " (" + step + "): " + e.what(), e.code(), e.extended_code());
  } catch (const std::exception& e) {
    rollback();
    close();
    throw DbError("cannot open the database " + path_ + " (" + step + "): " + e.what());
  }
}

// The steps of every open, in their order; `step` names the one under way
// for the error that ends the open.  A file in an older layout runs them all
// in one transaction with foreign keys off (a table dropped to be made anew
// would otherwise take every row that refers to it along).  A file in the
// current layout runs each step on its own, and they find little or nothing
// to do.
void Database::open_layout(const char*& step) {
  bool upgrading = needs_upgrade();
  if (upgrading) {
    commit();
    set_foreign_keys(false);
    exec_script("BEGIN IMMEDIATE", "beginning the upgrade");
  }
  auto run_step = [&](const char* name, auto&& body) {
    step = name;
    if (DatabaseHooks::open_step) DatabaseHooks::open_step(name);
    if (!upgrading) begin();
    body();
    if (!upgrading) commit();
  };
  run_step("upgrading per-class subjects", [&] {
    if (is_legacy("subjects")) migrate_legacy_subjects();
  });
  run_step("upgrading per-class exams", [&] {
    if (is_legacy("exams")) migrate_legacy_exams();
  });
  run_step("creating the tables", [&] { exec_script(SCHEMA, "creating the tables"); });
  run_step("adding the indexes", [&] { ensure_score_indexes(); });
  run_step("adding the score tally", [&] { ensure_score_tally(); });
  run_step("checking the terms", [&] { ensure_term_schema(); });
  run_step("adding the photo column", [&] { ensure_student_photo_column(); });
  run_step("linking upgraded subjects to their classes", [&] { migrate_legacy_links(); });
  run_step("linking upgraded exams to their classes", [&] { migrate_legacy_exam_links(); });
  run_step("writing dates as YYYY-MM-DD", [&] { normalize_dates(); });
  step = "committing";
  if (DatabaseHooks::open_step) DatabaseHooks::open_step(step);
  commit();
  if (upgrading) set_foreign_keys(true);
}

void Database::set_foreign_keys(bool on) {
  exec_script(on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF", "switching foreign keys");
}

std::vector<std::string> Database::column_names(std::string_view table) {
  std::vector<std::string> names;
  for (const Row& r : q("PRAGMA table_info(" + std::string(table) + ")")) names.push_back(r.text("name"));
  return names;
}

bool Database::table_exists(std::string_view table) {
  return q1("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {table}).has_value();
}

// The highest id the table has ever handed out, as far as the file tells.
int64_t Database::sequence_floor(std::string_view table) {
  int64_t floor = 0;
  if (table_exists("sqlite_sequence")) floor = count("SELECT seq FROM sqlite_sequence WHERE name=?", {table});
  if (table_exists(table)) floor = std::max(floor, count("SELECT MAX(id) FROM " + std::string(table)));
  return floor;
}

// Raises the table's AUTOINCREMENT sequence to at least `floor`.
void Database::keep_sequence(std::string_view table, int64_t floor) {
  if (floor <= 0) return;
  if (q1("SELECT 1 FROM sqlite_sequence WHERE name=?", {table}))
    run("UPDATE sqlite_sequence SET seq=? WHERE name=? AND seq<?", {floor, table, floor});
  else
    run("INSERT INTO sqlite_sequence (name, seq) VALUES (?,?)", {table, floor});
}

// The columns of `table` as the layout checks see them: none when the table
// is missing or cannot be read.  A file that another program holds locked is
// the exception, thrown: taken for a file without the table, an older layout
// would pass for the current one, and a step after the lock has gone would
// meet the old tables.
std::vector<std::string> Database::probe_columns(std::string_view table) {
  try {
    return column_names(table);
  } catch (const DbError& e) {
    if (e.code() == SQLITE_BUSY || e.code() == SQLITE_LOCKED) throw;
    return {};
  }
}

bool Database::is_legacy(std::string_view table) {
  std::vector<std::string> names = probe_columns(table);
  return !names.empty() && contains(names, "class_id");
}

// An exams table from before terms.
bool Database::exams_lack_terms() {
  std::vector<std::string> cols = probe_columns("exams");
  return !cols.empty() && !contains(cols, "term_id");
}

// Anything of an older layout: per-class subjects or exams, a backup that an
// earlier open left unlinked, or exams without terms.
bool Database::needs_upgrade() {
  return is_legacy("subjects") || is_legacy("exams") || table_exists("_legacy_subjects") ||
         table_exists("_legacy_exams") || exams_lack_terms();
}

// With foreign keys on, dropping a table first deletes every row that refers
// to it (a score goes with its subject); the upgrade drops and remakes tables
// only with them off, and refuses to otherwise.
void Database::drop_referenced_table(std::string_view table) {
  if (count("PRAGMA foreign_keys") != 0)
    throw DbError("dropping " + std::string(table) + " would delete the rows that refer to it");
  run("DROP TABLE " + std::string(table), {});
}

// Keeps the rows of a per-class table in its backup and makes the table anew,
// empty.
void Database::replace_per_class_table(std::string_view table, const std::vector<Row>& old, std::string_view backup,
                                       const char* create_backup, const char* create_table) {
  std::string name(backup);
  run("DROP TABLE IF EXISTS " + name, {});
  run(create_backup, {});
  for (const Row& r : old) run("INSERT INTO " + name + " VALUES (?,?,?,?,?,?,?)", r.values());
  drop_referenced_table(table);
  run(create_table, {});
}

// Moves every score from the old id to its merged row's id (`moves`: old id,
// new id, old ids ascending).  New ids never exceed old ones, so going up by
// old id no update meets a score an earlier one has moved.
//
// An older program deleted subjects and exams with foreign keys off, and
// their scores stayed under ids that no old row holds.  Such a score keeps
// its id unless a merged row takes that id; then it moves, with the others of
// its id, to an id above every id the table and the scores have held, where
// neither a merged row nor one made later meets it.  The table's sequence
// rises past those ids.
void Database::move_scores(std::string_view table, std::string_view column, std::string_view what,
                           const std::vector<std::pair<int64_t, int64_t>>& moves, int64_t floor) {
  std::string col(column);
  std::string update = "UPDATE scores SET " + col + "=? WHERE " + col + "=?";
  std::unordered_set<int64_t> old_ids;
  std::set<int64_t> new_ids;
  for (const auto& move : moves) {
    old_ids.insert(move.first);
    new_ids.insert(move.second);
  }
  int64_t top =
      std::max(floor, count("SELECT MAX(" + col + ") FROM scores WHERE typeof(" + col + ")='integer'"));
  for (int64_t id : new_ids)
    if (!old_ids.contains(id) && run(update, {top + 1, id}) > 0) ++top;
  for (const auto& [old_id, new_id] : moves) {
    try {
      run(update, {new_id, old_id});
    } catch (const DbError& e) {
      throw DbError("moving the scores of " + std::string(what) + " " + text::int_text(old_id) + " to the merged " +
                        std::string(what) + " " + text::int_text(new_id) + ": " + e.what(),
                    e.code(), e.extended_code());
    }
  }
  keep_sequence(table, top);
}

void Database::migrate_legacy_subjects() {
  std::vector<Row> old =
      q("SELECT id, class_id, name, teacher, full_mark, sort_order, created_at FROM subjects ORDER BY id");
  int64_t floor = sequence_floor("subjects");
  replace_per_class_table("subjects", old, "_legacy_subjects",
                          "CREATE TABLE _legacy_subjects (old_id INTEGER PRIMARY KEY, class_id INTEGER, name TEXT, "
                          "teacher TEXT, full_mark REAL, sort_order INTEGER, created_at TEXT)",
                          "CREATE TABLE subjects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
                          "teacher TEXT DEFAULT '', full_mark REAL NOT NULL DEFAULT 100, sort_order INTEGER DEFAULT "
                          "0, created_at TEXT NOT NULL)");
  std::unordered_map<std::string, int64_t> by_key;
  std::vector<std::pair<int64_t, int64_t>> moves;  // old id -> new id, old ids ascending
  for (const Row& r : old) {
    std::string key = merge_key(r["name"], r["id"], "未命名科目 ");
    auto it = by_key.find(key);
    if (it == by_key.end()) {
      run("INSERT INTO subjects (name, teacher, full_mark, sort_order, created_at) VALUES (?,?,?,?,?)",
          {key, text_or_empty(r["teacher"]), legacy_full_mark(r["full_mark"], "subject", r["id"]),
           int_or_zero(r["sort_order"]), stamp_or_now(r["created_at"])});
      it = by_key.emplace(key, sqlite3_last_insert_rowid(conn_)).first;
    }
    moves.emplace_back(r["id"].as_int(), it->second);
  }
  move_scores("subjects", "subject_id", "subject", moves, floor);
}

void Database::migrate_legacy_exams() {
  std::vector<Row> old = q("SELECT id, class_id, name, exam_date, batch, note, created_at FROM exams ORDER BY id");
  int64_t floor = sequence_floor("exams");
  replace_per_class_table("exams", old, "_legacy_exams",
                          "CREATE TABLE _legacy_exams (old_id INTEGER PRIMARY KEY, class_id INTEGER, name TEXT, "
                          "exam_date TEXT, batch TEXT, note TEXT, created_at TEXT)",
                          "CREATE TABLE exams (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
                          "batch TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL)");
  std::unordered_map<std::string, int64_t> by_key;
  std::vector<std::pair<int64_t, int64_t>> moves;
  for (const Row& r : old) {
    std::string key = merge_key(r["name"], r["id"], "未命名考试 ");
    auto it = by_key.find(key);
    if (it == by_key.end()) {
      run("INSERT INTO exams (name, batch, note, created_at) VALUES (?,?,?,?)",
          {key, text_or_empty(r["batch"]), text_or_empty(r["note"]), stamp_or_now(r["created_at"])});
      it = by_key.emplace(key, sqlite3_last_insert_rowid(conn_)).first;
    }
    moves.emplace_back(r["id"].as_int(), it->second);
  }
  move_scores("exams", "exam_id", "exam", moves, floor);
}

// Gives each backup row of `backup` whose merged row (found by `lookup`
// with its merge key) and class still exist a class link, made by `insert`
// with the values `link` gives (the row, its class, the merged row's id),
// and then drops the backup.  A class that already has the link keeps it:
// of two old rows of one name in one class, the lower old id gives it.
void Database::link_legacy_rows(std::string_view backup, std::string_view lookup, std::string_view unnamed,
                                std::string_view insert, const LinkValues& link) {
  if (!table_exists(backup)) return;
  std::string table(backup);
  std::vector<Row> rows = q("SELECT * FROM " + table + " ORDER BY old_id");
  for (const Row& r : rows) {
    auto merged = q1(lookup, {merge_key(r["name"], r["old_id"], unnamed)});
    if (!merged) continue;
    const Value& class_id = r["class_id"];
    if (class_id.is_null() || !q1("SELECT id FROM classes WHERE id=?", {class_id})) continue;
    run(insert, link(r, class_id, (*merged)["id"]));
  }
  run("DROP TABLE " + table, {});
}

void Database::migrate_legacy_links() {
  link_legacy_rows("_legacy_subjects", "SELECT id FROM subjects WHERE name=?", "未命名科目 ",
                   "INSERT OR IGNORE INTO class_subjects (class_id, subject_id, teacher, full_mark, sort_order, "
                   "created_at) VALUES (?,?,?,?,?,?)",
                   [](const Row& r, const Value& class_id, const Value& subject_id) {
                     return std::vector<Value>{class_id,
                                               subject_id,
                                               text_or_empty(r["teacher"]),
                                               legacy_full_mark(r["full_mark"], "subject", r["old_id"]),
                                               int_or_zero(r["sort_order"]),
                                               stamp_or_now(r["created_at"])};
                   });
}

void Database::migrate_legacy_exam_links() {
  link_legacy_rows("_legacy_exams", "SELECT id FROM exams WHERE name=?", "未命名考试 ",
                   "INSERT OR IGNORE INTO class_exams (class_id, exam_id, exam_date, note, sort_order, created_at) "
                   "VALUES (?,?,?,?,?,?)",
                   [](const Row& r, const Value& class_id, const Value& exam_id) {
                     return std::vector<Value>{class_id,
                                               exam_id,
                                               text_or_empty(r["exam_date"]),
                                               text_or_empty(r["note"]),
                                               r["old_id"],
                                               stamp_or_now(r["created_at"])};
                   });
}

void Database::ensure_term_schema() {
  if (exams_lack_terms()) rebuild_exams_with_terms();
  run("CREATE INDEX IF NOT EXISTS idx_exams_term ON exams(term_id)", {});

  std::optional<int64_t> chosen;
  if (count("SELECT COUNT(*) AS c FROM terms") == 0) {
    run("INSERT INTO terms (name, start_date, end_date, is_current, sort_order, created_at) VALUES (?,?,?,?,?,?)",
        {default_term_name(), "", "", 1, 1, now_text()});
    chosen = sqlite3_last_insert_rowid(conn_);
  } else if (auto marked = q1("SELECT id FROM terms WHERE is_current=1 ORDER BY id LIMIT 1")) {
    chosen = marked->id();
  } else if (auto newest = q1("SELECT id FROM terms ORDER BY sort_order DESC, id DESC LIMIT 1")) {
    chosen = newest->id();
    run("UPDATE terms SET is_current=1 WHERE id=?", {*chosen});
  }
  if (chosen) run("UPDATE exams SET term_id=? WHERE term_id IS NULL", {*chosen});
}

void Database::rebuild_exams_with_terms() {
  int64_t floor = sequence_floor("exams");
  run("DROP TABLE IF EXISTS exams_new", {});
  run("CREATE TABLE exams_new (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, term_id INTEGER "
      "REFERENCES terms(id) ON DELETE SET NULL, batch TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT "
      "NOT NULL, UNIQUE (term_id, name))",
      {});
  run("INSERT INTO exams_new (id, name, term_id, batch, note, created_at) "
      "SELECT id, name, NULL, batch, note, created_at FROM exams",
      {});
  drop_referenced_table("exams");
  run("ALTER TABLE exams_new RENAME TO exams", {});
  keep_sequence("exams", floor);
}

// On a large file that predates them this takes a few seconds, once.
void Database::ensure_score_indexes() {
  exec_script(SCORE_INDEXES, "adding the indexes");
  exec_script(RETIRED_INDEXES, "dropping retired indexes");
}

// The tally is trusted only while its table and all three triggers are there:
// a file that lacks any of them (one from before the tally, or one whose
// scores table an older program rebuilt, which drops the triggers) may have
// changed scores that no trigger saw.  Creating what is missing and counting
// again happen in one transaction, so a failure leaves the file as it was and
// the next open tries again.
void Database::ensure_score_tally() {
  int64_t present = count(
      "SELECT COUNT(*) FROM sqlite_master WHERE (type='table' AND name='score_tally') OR (type='trigger' AND "
      "tbl_name='scores' AND name IN ('score_tally_insert', 'score_tally_delete', 'score_tally_update'))");
  if (present == 4) return;
  exec_script(SCORE_TALLY, "creating the score tally");
  run("DELETE FROM score_tally", {});
  run("INSERT INTO score_tally (exam_id, subject_id, n) SELECT exam_id, subject_id, COUNT(*) FROM scores "
      "WHERE score IS NOT NULL GROUP BY exam_id, subject_id",
      {});
}

void Database::ensure_student_photo_column() {
  std::vector<std::string> cols = probe_columns("students");
  if (!cols.empty() && !contains(cols, "photo")) run("ALTER TABLE students ADD COLUMN photo TEXT DEFAULT ''", {});
}

}  // namespace velkor
