// Opening a database: the folder, the connection, and the steps that bring a
// file of any earlier layout up to the current one.
//
// Earlier layouts kept subjects and exams per class (a class_id in each row)
// and exams without a term.  The per-class tables are merged into global ones
// by name before the schema text runs; the class-specific values wait in the
// backup tables _legacy_subjects and _legacy_exams until the link tables
// exist, and become class links after it.  Each step is one transaction: a
// step that fails leaves the file as it was before that step, and the next
// open repeats it.
//
// A table rebuilt here keeps its AUTOINCREMENT sequence, so an id that was
// ever handed out is never handed out again.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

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
    step = "upgrading per-class subjects";
    if (is_legacy("subjects")) migrate_legacy_subjects();
    step = "upgrading per-class exams";
    if (is_legacy("exams")) migrate_legacy_exams();
    step = "creating the tables";
    commit();
    exec_script(SCHEMA, "creating the tables");
    step = "adding the indexes";
    ensure_score_indexes();
    step = "adding the score tally";
    ensure_score_tally();
    step = "checking the terms";
    ensure_term_schema();
    step = "adding the photo column";
    ensure_student_photo_column();
    step = "linking upgraded subjects to their classes";
    migrate_legacy_links();
    step = "linking upgraded exams to their classes";
    migrate_legacy_exam_links();
    step = "committing";
    commit();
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

bool Database::is_legacy(std::string_view table) {
  try {
    std::vector<std::string> names = column_names(table);
    return !names.empty() && contains(names, "class_id");
  } catch (const DbError&) {
    return false;
  }
}

// Foreign keys are off while tables are dropped and recreated, so that
// dropping a table deletes no row that refers to it.  SQLite ignores the
// switch inside a transaction, hence the commit before it.
template <class F>
void Database::with_foreign_keys_off(F&& body) {
  commit();
  set_foreign_keys(false);
  try {
    body();
  } catch (...) {
    rollback();
    try {
      set_foreign_keys(true);
    } catch (...) {
    }
    throw;
  }
  set_foreign_keys(true);
}

void Database::migrate_legacy_subjects() {
  with_foreign_keys_off([&] {
    std::vector<Row> old =
        q("SELECT id, class_id, name, teacher, full_mark, sort_order, created_at FROM subjects ORDER BY id");
    int64_t floor = sequence_floor("subjects");
    begin();
    run("DROP TABLE IF EXISTS _legacy_subjects", {});
    run("CREATE TABLE _legacy_subjects (old_id INTEGER PRIMARY KEY, class_id INTEGER, name TEXT, teacher TEXT, "
        "full_mark REAL, sort_order INTEGER, created_at TEXT)",
        {});
    for (const Row& r : old) run("INSERT INTO _legacy_subjects VALUES (?,?,?,?,?,?,?)", r.values());
    run("DROP TABLE subjects", {});
    run("CREATE TABLE subjects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, teacher TEXT "
        "DEFAULT '', full_mark REAL NOT NULL DEFAULT 100, sort_order INTEGER DEFAULT 0, created_at TEXT NOT NULL)",
        {});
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
    // New ids never exceed old ones, so going up by old id no update
    // meets a score an earlier one has moved.
    for (auto [old_id, new_id] : moves) {
      try {
        run("UPDATE scores SET subject_id=? WHERE subject_id=?", {new_id, old_id});
      } catch (const DbError& e) {
        throw DbError("moving the scores of subject " + text::int_text(old_id) + " to the merged subject " +
                          text::int_text(new_id) + ": " + e.what(),
                      e.code(), e.extended_code());
      }
    }
    keep_sequence("subjects", floor);
    commit();
  });
}

void Database::migrate_legacy_exams() {
  with_foreign_keys_off([&] {
    std::vector<Row> old = q("SELECT id, class_id, name, exam_date, batch, note, created_at FROM exams ORDER BY id");
    int64_t floor = sequence_floor("exams");
    begin();
    run("DROP TABLE IF EXISTS _legacy_exams", {});
    run("CREATE TABLE _legacy_exams (old_id INTEGER PRIMARY KEY, class_id INTEGER, name TEXT, exam_date TEXT, "
        "batch TEXT, note TEXT, created_at TEXT)",
        {});
    for (const Row& r : old) run("INSERT INTO _legacy_exams VALUES (?,?,?,?,?,?,?)", r.values());
    run("DROP TABLE exams", {});
    run("CREATE TABLE exams (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, batch TEXT DEFAULT "
        "'', note TEXT DEFAULT '', created_at TEXT NOT NULL)",
        {});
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
    for (auto [old_id, new_id] : moves) {
      try {
        run("UPDATE scores SET exam_id=? WHERE exam_id=?", {new_id, old_id});
      } catch (const DbError& e) {
        throw DbError("moving the scores of exam " + text::int_text(old_id) + " to the merged exam " +
                          text::int_text(new_id) + ": " + e.what(),
                      e.code(), e.extended_code());
      }
    }
    keep_sequence("exams", floor);
    commit();
  });
}

void Database::migrate_legacy_links() {
  if (!table_exists("_legacy_subjects")) return;
  std::vector<Row> rows = q("SELECT * FROM _legacy_subjects ORDER BY old_id");
  write_op([&] {
    begin();
    for (const Row& r : rows) {
      auto subject = q1("SELECT id FROM subjects WHERE name=?", {merge_key(r["name"], r["old_id"], "未命名科目 ")});
      if (!subject) continue;
      const Value& class_id = r["class_id"];
      if (class_id.is_null() || !q1("SELECT id FROM classes WHERE id=?", {class_id})) continue;
      // One class with two old rows of one name: the lower old id gives the link.
      run("INSERT OR IGNORE INTO class_subjects (class_id, subject_id, teacher, full_mark, sort_order, created_at) "
          "VALUES (?,?,?,?,?,?)",
          {class_id, (*subject)["id"], text_or_empty(r["teacher"]),
           legacy_full_mark(r["full_mark"], "subject", r["old_id"]), int_or_zero(r["sort_order"]),
           stamp_or_now(r["created_at"])});
    }
    run("DROP TABLE _legacy_subjects", {});
    commit();
  });
}

void Database::migrate_legacy_exam_links() {
  if (!table_exists("_legacy_exams")) return;
  std::vector<Row> rows = q("SELECT * FROM _legacy_exams ORDER BY old_id");
  write_op([&] {
    begin();
    for (const Row& r : rows) {
      auto exam = q1("SELECT id FROM exams WHERE name=?", {merge_key(r["name"], r["old_id"], "未命名考试 ")});
      if (!exam) continue;
      const Value& class_id = r["class_id"];
      if (class_id.is_null() || !q1("SELECT id FROM classes WHERE id=?", {class_id})) continue;
      run("INSERT OR IGNORE INTO class_exams (class_id, exam_id, exam_date, note, sort_order, created_at) "
          "VALUES (?,?,?,?,?,?)",
          {class_id, (*exam)["id"], text_or_empty(r["exam_date"]), text_or_empty(r["note"]), r["old_id"],
           stamp_or_now(r["created_at"])});
    }
    run("DROP TABLE _legacy_exams", {});
    commit();
  });
}

void Database::ensure_term_schema() {
  std::vector<std::string> cols;
  try {
    cols = column_names("exams");
  } catch (const DbError&) {
  }
  if (!cols.empty() && !contains(cols, "term_id")) rebuild_exams_with_terms();
  run("CREATE INDEX IF NOT EXISTS idx_exams_term ON exams(term_id)", {});

  write_op([&] {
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
    commit();
  });
}

void Database::rebuild_exams_with_terms() {
  with_foreign_keys_off([&] {
    int64_t floor = sequence_floor("exams");
    begin();
    run("DROP TABLE IF EXISTS exams_new", {});
    run("CREATE TABLE exams_new (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, term_id INTEGER "
        "REFERENCES terms(id) ON DELETE SET NULL, batch TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT "
        "NOT NULL, UNIQUE (term_id, name))",
        {});
    run("INSERT INTO exams_new (id, name, term_id, batch, note, created_at) "
        "SELECT id, name, NULL, batch, note, created_at FROM exams",
        {});
    run("DROP TABLE exams", {});
    run("ALTER TABLE exams_new RENAME TO exams", {});
    keep_sequence("exams", floor);
    commit();
  });
}

// Created outside a transaction, each index takes effect at once.  On a large
// file that predates them this takes a few seconds, once.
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
  write_op([&] {
    begin();
    exec_script(SCORE_TALLY, "creating the score tally");
    run("DELETE FROM score_tally", {});
    run("INSERT INTO score_tally (exam_id, subject_id, n) SELECT exam_id, subject_id, COUNT(*) FROM scores "
        "WHERE score IS NOT NULL GROUP BY exam_id, subject_id",
        {});
    commit();
  });
}

void Database::ensure_student_photo_column() {
  std::vector<std::string> cols;
  try {
    cols = column_names("students");
  } catch (const DbError&) {
    return;
  }
  if (!cols.empty() && !contains(cols, "photo")) run("ALTER TABLE students ADD COLUMN photo TEXT DEFAULT ''", {});
}

}  // namespace velkor
