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
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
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
// its own when it has none (one of these followed by its old id), so that
// unnamed rows never merge.
constexpr std::string_view UNNAMED_SUBJECT = "未命名科目 ";
constexpr std::string_view UNNAMED_EXAM = "未命名考试 ";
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

// `what` followed by `parts` in brackets, set apart by commas.
std::string shown_with(std::string what, const std::vector<std::string>& parts) {
  if (parts.empty()) return what;
  what += "（";
  for (size_t i = 0; i < parts.size(); ++i) what += (i ? "，" : "") + parts[i];
  return what + "）";
}

// A name as the advice of a clash shows it: cut after ADVICE_NAME_CHARS
// characters ("…" in place of the rest), so that the advice stays a few
// lines long, its start in view, however long a name was typed.
constexpr size_t ADVICE_NAME_CHARS = 40;
std::string advice_text(std::string_view name) {
  if (text::length(name) <= ADVICE_NAME_CHARS) return std::string(name);
  return text::first_chars(name, ADVICE_NAME_CHARS - 1) + "…";
}

}  // namespace

Database::Database(std::string_view path, std::function<void()> on_upgrading)
    : path_(path.empty() ? config::DB_PATH() : std::string(path)) {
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
  busy_timeout_ms_ = std::max(0, DatabaseHooks::initial_busy_timeout_ms);
  sqlite3_busy_handler(conn_, &Database::on_busy, this);
  open_waited_.emplace();

  const char* step = "opening it";
  try {
    if (sqlite3_db_readonly(conn_, "main") == 1)
      throw DbError("the file is read-only", SQLITE_READONLY, SQLITE_READONLY);
    step = "switching on foreign keys";
    set_foreign_keys(true);
    step = "checking the layout";
    open_layout(step, on_upgrading);
    open_waited_.reset();
  } catch (const UpgradeConflict& e) {
    rollback();
    close();
    throw UpgradeConflict("cannot open the database " + path_ + " (" + step + "): " + e.what(), e.advice(), e.code(),
                          e.extended_code());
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

// An upgrade of a file with this many scores or more may take a second or
// more, and the window says so while it runs.
constexpr int64_t LONG_UPGRADE_SCORES = 100000;

// The steps of every open, in their order; `step` names the one under way
// for the error that ends the open.
//
// A file in an older layout runs them all in one transaction with foreign
// keys off (a table dropped to be made anew would otherwise take every row
// that refers to it along).  It begins IMMEDIATE, so that it waits for
// another program's write lock before it reads anything: SQLite never waits
// to turn a transaction that has read into one that writes.
//
// A file in the current layout runs each step in a transaction of its own,
// and they find little or nothing to do.  A step first runs in a plain
// transaction, which writes nothing when there is nothing to do, and then
// commits without the file's exclusive lock, however long another program
// keeps reading.  When it has to write and finds another program writing,
// SQLite fails it at once; it then runs again from its start in a
// transaction that takes the write lock first, waiting for it.
void Database::open_layout(const char*& step, const std::function<void()>& on_upgrading) {
  bool upgrading = needs_upgrade();
  if (upgrading) {
    commit();
    set_foreign_keys(false);
    begin_immediate();
    if (on_upgrading && table_exists("scores") && highest_id("scores", "id") >= LONG_UPGRADE_SCORES) {
      upgrade_progress_ = on_upgrading;
      progress_last_ = {};
      on_progress(this);
      sqlite3_progress_handler(conn_, 20000, &Database::on_progress, this);
    }
  }
  struct EndProgress {
    Database* db;
    ~EndProgress() {
      if (!db->upgrade_progress_) return;
      if (db->conn_) sqlite3_progress_handler(db->conn_, 0, nullptr, nullptr);
      db->upgrade_progress_ = nullptr;
    }
  } end_progress{this};
  auto run_step = [&](const char* name, auto&& body) {
    step = name;
    if (DatabaseHooks::open_step) DatabaseHooks::open_step(name);
    if (upgrading) {
      body();
      return;
    }
    for (bool immediate : {false, true}) {
      try {
        immediate ? begin_immediate() : begin();
        body();
        commit();
        return;
      } catch (const DbError& e) {
        rollback();
        if (immediate || e.code() != SQLITE_BUSY) throw;
      }
    }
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
  run_step("keeping the ids that scores hold", [&] { keep_sequences_past_scores(); });
  step = "committing";
  if (DatabaseHooks::open_step) DatabaseHooks::open_step(step);
  commit();
  if (upgrading) set_foreign_keys(true);
}

void Database::begin_immediate() { exec_script("BEGIN IMMEDIATE", "beginning a transaction that writes"); }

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

// The highest whole number in `column` of `table`, 0 when there is none; a
// fraction counts as the next whole number.  Texts sort above every number
// in SQLite, so the bound leaves them out, and with an index on the column
// the answer is read from its end.
int64_t Database::highest_id(std::string_view table, std::string_view column) {
  std::string col(column);
  auto row = q1("SELECT MAX(" + col + ") FROM " + std::string(table) + " WHERE " + col + "<=9223372036854775807");
  if (!row) return 0;
  const Value& v = (*row)[0];
  if (v.is_int()) return v.as_int();
  if (v.is_double() && v.as_double() > 0) return static_cast<int64_t>(std::min(std::ceil(v.as_double()), 9.2e18));
  return 0;
}

// An older program deleted batches and subjects with foreign keys off, and
// their scores stayed under ids that no row holds.  A batch or subject made
// later must not take such an id, or it would show those scores as its own:
// each table's sequence stays past every id the scores hold.
void Database::keep_sequences_past_scores() {
  if (!table_exists("scores")) return;
  for (auto [table, column] : {std::pair{"exams", "exam_id"}, std::pair{"subjects", "subject_id"}}) {
    int64_t held = highest_id("scores", column);
    if (held > sequence_floor(table)) keep_sequence(table, held);
  }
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
// new id).  The moves are made all at once, with the old id -> new id map in
// a temporary table: a statement per id would read every score each time
// (scores have no index on the subject), and going id by id, a move could
// meet scores that a later move takes away (old ids of 0 or below give new
// ids above them).
//
// An older program deleted subjects and exams with foreign keys off, and
// their scores stayed under ids that no old row holds.  Such a score keeps
// its id unless a merged row takes that id; then it moves, with the others of
// its id, to an id above every id the table and the scores have held, where
// neither a merged row nor one made later meets it.  The table's sequence
// rises past those ids.
//
// A score may move to an id whose own scores move on elsewhere in the same
// statement, and SQLite checks uniqueness row by row: such a move goes first
// to the id plus an offset above every id in use, and from there to its
// place once every other score has moved.  Two scores that still meet are
// two records merged into one, which the file cannot be upgraded with
// (UpgradeConflict).
void Database::move_scores(std::string_view table, std::string_view column, std::string_view what,
                           const std::vector<std::pair<int64_t, int64_t>>& moves, int64_t floor) {
  std::string col(column);
  std::string other = column == "exam_id" ? "subject_id" : "exam_id";
  std::map<int64_t, int64_t> target;  // old id -> the id it ends under, for every id whose scores move
  std::set<int64_t> new_ids;
  for (const auto& [old_id, new_id] : moves) {
    if (old_id != new_id) target.emplace(old_id, new_id);
    new_ids.insert(new_id);
  }
  for (const auto& [old_id, new_id] : moves) new_ids.erase(old_id);
  int64_t top = std::max(floor, highest_id("scores", column));
  // The ids that merged rows take and no old row held: scores under them are
  // of deleted rows, and go to fresh ids, in id order.
  if (!new_ids.empty()) {
    run("DROP TABLE IF EXISTS temp.upgrade_ids", {});
    run("CREATE TEMP TABLE upgrade_ids (id INTEGER PRIMARY KEY)", {});
    for (int64_t id : new_ids) run("INSERT INTO temp.upgrade_ids (id) VALUES (?)", {id});
    for (const Row& r : q("SELECT DISTINCT " + col + " FROM scores WHERE " + col +
                          " IN (SELECT id FROM temp.upgrade_ids) ORDER BY 1"))
      target.emplace(r[0].as_int(), ++top);
    run("DROP TABLE temp.upgrade_ids", {});
  }
  if (target.empty()) {
    keep_sequence(table, top);
    return;
  }

  run("DROP TABLE IF EXISTS temp.upgrade_moves", {});
  run("CREATE TEMP TABLE upgrade_moves (old_id INTEGER PRIMARY KEY, new_id INTEGER NOT NULL, "
      "step INTEGER NOT NULL)",
      {});
  bool vacating = false;
  int64_t offset = top;  // above every id a score holds before, during and after the moves
  for (const auto& [old_id, new_id] : target) {
    run("INSERT INTO temp.upgrade_moves (old_id, new_id, step) VALUES (?,?,?)", {old_id, new_id, new_id});
    vacating = vacating || target.contains(new_id);
    offset = std::max(offset, new_id);
  }
  // A score that would meet, at its new id, a score that leaves that id in
  // the same statement (one of the same student and the same exam or
  // subject) goes the long way.
  bool detour = false;
  if (vacating) {
    std::vector<Value> met;
    for (const Row& r : q("SELECT DISTINCT a." + col + " FROM temp.upgrade_moves m JOIN temp.upgrade_moves v ON "
                          "v.old_id=m.new_id JOIN scores a ON a." + col + "=m.old_id JOIN scores b ON b." + col +
                          "=m.new_id AND b.student_id=a.student_id AND b." + other + "=a." + other))
      met.push_back(r[0]);
    for (const Value& id : met) run("UPDATE temp.upgrade_moves SET step=new_id+? WHERE old_id=?", {offset, id});
    detour = !met.empty();
  }
  run("SAVEPOINT upgrade_moves", {});
  try {
    run("UPDATE scores SET " + col + "=(SELECT step FROM temp.upgrade_moves WHERE old_id=scores." + col + ") WHERE " +
            col + " IN (SELECT old_id FROM temp.upgrade_moves)",
        {});
    if (detour)
      run("UPDATE scores SET " + col + "=" + col + "-? WHERE " + col + ">? AND typeof(" + col + ")='integer'",
          {offset, offset});
    run("RELEASE upgrade_moves", {});
  } catch (const DbError& e) {
    if (!e.is_unique_violation()) throw;
    run("ROLLBACK TO upgrade_moves", {});
    run("RELEASE upgrade_moves", {});
    report_merge_conflict(column, what, e);
  }
  run("DROP TABLE temp.upgrade_moves", {});
  keep_sequence(table, top);
}

// Throws UpgradeConflict for the first two scores that the moves of
// temp.upgrade_moves would merge into one, found on the scores as they were
// before the moves; `error` when no such pair is found.
void Database::report_merge_conflict(std::string_view column, std::string_view what, const DbError& error) {
  bool exams = column == "exam_id";
  std::string col(column);
  std::string other = exams ? "subject_id" : "exam_id";
  auto clash = q1("SELECT COALESCE(m.new_id, s." + col + ") AS merged, s.student_id, s." + other + ", MIN(s." + col +
                  "), MAX(s." + col + ") FROM scores s LEFT JOIN temp.upgrade_moves m ON m.old_id=s." + col +
                  " GROUP BY 1, 2, 3 HAVING COUNT(*)>1 LIMIT 1");
  if (!clash) throw error;
  const Row& c = *clash;
  auto name_of = [&](const std::string& sql, const Value& id, std::string_view fallback) {
    auto row = q1(sql, {id});
    if (!row || (*row)[0].is_null()) return std::string(fallback) + id.str();
    return advice_text((*row)[0].str());
  };
  auto student = q1("SELECT st.name, c.name FROM students st LEFT JOIN classes c ON c.id=st.class_id WHERE st.id=?",
                    {c[1]});
  std::string student_name = student ? advice_text((*student)[0].str()) : "编号" + c[1].str();
  std::string class_name = student && !(*student)[1].is_null() ? advice_text((*student)[1].str()) : "（已删除）";
  std::string merged = name_of(exams ? "SELECT name FROM exams WHERE id=?" : "SELECT name FROM subjects WHERE id=?",
                               c[0], exams ? "考试编号" : "科目编号");
  // The exam or subject beside the merged ones is named as the older program
  // showed it in the class's list, where the teacher is sent to mend the
  // clash: by its name without the blanks around it, or, when it has none,
  // as one without a name with what its row shows there (an exam's date,
  // label and note; a subject's teacher and full mark).  A row that is gone
  // keeps the id it is known by.
  //
  // The exam, in the older per-class layout or already merged, with the
  // words that lead it ("考试“期中”").
  auto exam_shown = [&](const Value& id) {
    auto row = q1(is_legacy("exams") ? "SELECT name, exam_date, batch, note FROM exams WHERE id=?"
                                     : "SELECT name, '', '', '' FROM exams WHERE id=?",
                  {id});
    if (!row) return "考试“考试编号" + id.str() + "”";
    const std::string name = advice_text(text::trim((*row)[0].str()));
    if (!name.empty()) return "考试“" + name + "”";
    std::vector<std::string> parts;
    if (std::string date = advice_text(text::trim((*row)[1].str())); !date.empty())
      parts.push_back("日期：" + date);
    if (std::string batch = advice_text(text::trim((*row)[2].str())); !batch.empty())
      parts.push_back("批次“" + batch + "”");
    if (std::string note = advice_text(text::trim((*row)[3].str())); !note.empty())
      parts.push_back("备注“" + note + "”");
    return shown_with("名称为空的考试", parts);
  };
  // The merged subject, in quotation marks ("“语文”").  One made from an old
  // subject without a name is told by that old row.
  auto subject_shown = [&](const Value& id) {
    auto row = q1("SELECT name FROM subjects WHERE id=?", {id});
    if (!row || (*row)[0].is_null()) return "“科目编号" + id.str() + "”";
    std::optional<Row> old = unnamed_subject_origin(id);
    if (!old) return "“" + advice_text((*row)[0].str()) + "”";
    std::vector<std::string> parts;
    if (std::string teacher = advice_text(text::trim((*old)["teacher"].str())); !teacher.empty())
      parts.push_back("任课教师“" + teacher + "”");
    try {
      const double mark = legacy_full_mark((*old)["full_mark"], "subject", (*old)["old_id"]);
      parts.push_back("满分：" + text::format_g(mark, 15));
    } catch (const DbError&) {
      parts.push_back("满分：" + advice_text(text::trim((*old)["full_mark"].str())));  // no number: shown as it is
    }
    return shown_with("名称为空的科目", parts);
  };
  std::string advice =
      exams ? "数据文件无法升级：班级“" + class_name + "”的学生“" + student_name + "”在两个同名考试“" + merged +
                  "”中都有" + subject_shown(c[2]) + "的成绩，两个考试合并后成绩会重复。"
            : "数据文件无法升级：班级“" + class_name + "”的学生“" + student_name + "”在" +
                  exam_shown(c[2]) + "中有两门同名科目“" + merged + "”的成绩，两门科目合并后成绩会重复。";
  advice += std::string("数据文件保持原样，未作任何改动。请先用原来版本的程序删去其中一个成绩（或给其中一个") +
            (exams ? "考试" : "科目") + "改名），然后重新启动。";
  throw UpgradeConflict("moving the scores of " + std::string(what) + " " + c[4].str() + " to the merged " +
                            std::string(what) + " " + c[0].str() + " (student " + c[1].str() + ", " +
                            (exams ? "subject " : "exam ") + c[2].str() + ", also under " + std::string(what) + " " +
                            c[3].str() + "): " + error.what(),
                        std::move(advice), error.code(), error.extended_code());
}

// The backup row of the old subject without a name that the merged subject
// `subject_id` was made from, or nothing when it was made from a named one.
// The backup keeps each old row's id; the merged row is the one the row's
// merge key names, as the link step finds it.
std::optional<Row> Database::unnamed_subject_origin(const Value& subject_id) {
  if (!table_exists("_legacy_subjects")) return std::nullopt;
  for (const Row& old : q("SELECT old_id, name, teacher, full_mark FROM _legacy_subjects ORDER BY old_id")) {
    if (!text::trim(old["name"].str()).empty()) continue;
    auto merged = q1("SELECT id FROM subjects WHERE name=?", {merge_key(old["name"], old["old_id"], UNNAMED_SUBJECT)});
    if (merged && (*merged)["id"] == subject_id) return old;
  }
  return std::nullopt;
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
    std::string key = merge_key(r["name"], r["id"], UNNAMED_SUBJECT);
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
    std::string key = merge_key(r["name"], r["id"], UNNAMED_EXAM);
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
  link_legacy_rows("_legacy_subjects", "SELECT id FROM subjects WHERE name=?", UNNAMED_SUBJECT,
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
  link_legacy_rows("_legacy_exams", "SELECT id FROM exams WHERE name=?", UNNAMED_EXAM,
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
  // Only when there is one to give: a write, even one that changes nothing,
  // makes the step's commit wait for every other program's read.
  if (chosen && q1("SELECT 1 FROM exams WHERE term_id IS NULL LIMIT 1"))
    run("UPDATE exams SET term_id=? WHERE term_id IS NULL", {*chosen});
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
