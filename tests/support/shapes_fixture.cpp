/*
 * Makes test databases filled with pseudo-random rows that are the same for a given seed, and
 * pairs each with a twin that lacks the indexes of SCORE_INDEXES. A file is filled first, then may
 * get scores whose batch is gone, then may go through a run of random writes, and only then is it
 * copied and stripped of the indexes. A test gets its own copies of both, one opened through
 * Database and the other through a bare read-only SQLite connection. Data depends on the order of
 * the random draws, so an added or removed draw changes what follows it.
 */
#include "tests/support/shapes_fixture.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/sqlite_file.hpp"
#include "velkor/core/db_internal.hpp"

namespace velkor::testing {

namespace {

// SplitMix64: the same rows for the same seed everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // The state moves on by a fixed step and the result is mixed from a copy of it. Overflow is part
  // of the method: unsigned arithmetic wraps the same way on every platform.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0, as the remainder would be undefined.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // Takes one draw whatever the percentage: chance(70) is true for 0 to 69 and false for 70 to 99.
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  template <class T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  uint64_t state_;
};

// The names of the indexes that SCORE_INDEXES creates.
std::vector<std::string> program_indexes() {
  std::vector<std::string> names;
  std::string text = SCORE_INDEXES;
  const std::string mark = "IF NOT EXISTS ";
  // A name runs from the mark to the next space, so "IF NOT EXISTS a ON t" gives "a". Reading the
  // names from the SQL itself keeps the list in step with it.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    at += mark.size();
    names.push_back(text.substr(at, text.find(' ', at) - at));
  }
  return names;
}

}  // namespace

void fill_generated(Database& db, uint64_t seed) {
  Rng rng(seed);
  db.q("PRAGMA synchronous=OFF");
  std::vector<int64_t> terms{*db.current_term_id(), db.add_term("第二学期")};

  const char* const grades[] = {"高一", "", "高二"};
  std::vector<int64_t> classes;
  for (const char* name : {"一班", "二班", "三班", "四班"}) classes.push_back(db.create_class(name, rng.pick(grades)));
  db.create_class("空班");  // no students, links or scores

  const double full_marks[] = {100.0, 150.0, 120.0, 0.0, 100.0};
  std::vector<int64_t> subjects;
  for (const char* name : {"语文", "数学", "英语", "物理"}) subjects.push_back(db.create_subject(name, "", 100.0));
  for (int64_t c : classes) {
    bool any = false;
    for (int64_t s : subjects) {
      // The last subject is enabled when the class has none yet, so no class in this list is left
      // without one: after three misses, a fourth roll of 85 still enables it.
      if (rng.chance(70) || (!any && s == subjects.back())) {
        db.enable_subject(c, s, "", rng.pick(full_marks));
        any = true;
      }
    }
  }

  // The same names in both terms; one batch that no class enables.
  const char* const dates[] = {"2024-09-01", "2024-9-1", "2024-10-01", "", "2024-09-01"};
  std::vector<int64_t> exams;
  for (int64_t t : terms) {
    for (const char* name : {"月考", "期中", "期末"}) exams.push_back(db.create_exam(name, "", "", t));
  }
  // Its id is not added to exams, so it gets no generated scores either; write_randomly reads ids
  // from the table and can pick it.
  db.create_exam("补考", "", "", terms[0]);
  for (int64_t c : classes) {
    for (int64_t e : exams) {
      // The dates include a blank and an unpadded one: compared as text, "2024-9-1" comes after
      // "2024-10-01".
      if (rng.chance(70)) db.enable_exam(c, e, rng.pick(dates));
    }
  }
  // The two newest links get NULL, so a missing date occurs as NULL as well as blank.
  db.ex("UPDATE class_exams SET exam_date=NULL WHERE id IN (SELECT id FROM class_exams ORDER BY id DESC LIMIT 2)");

  const char* const names[] = {"张三", "李四", "王五", "赵六", "Amy", "amy"};
  const char* const numbers[] = {"", "01", "02", "02", "10"};
  std::vector<int64_t> students;
  for (int64_t c : classes) {
    // 4 to 7 students; with so few names and numbers to pick from, repeats within a class are
    // likely.
    size_t n = 4 + rng.below(4);
    for (size_t i = 0; i < n; ++i) students.push_back(db.add_student(c, rng.pick(names), rng.pick(numbers)));
  }

  // Every batch and subject, enabled or not; ties everywhere.
  const double values[] = {0.0, 45.0, 59.5, 60.0, 72.0, 90.0, 90.0, 100.0, 120.0, 150.0};
  const char* const stamps[] = {"2024-09-01 08:00:00", "2024-09-02 09:00:00", "2024-09-02 09:00:00",
                                "2024-10-05 10:30:00", nullptr};
  std::vector<std::vector<Value>> records;
  for (int64_t st : students) {
    for (int64_t e : exams) {
      for (int64_t s : subjects) {
        size_t roll = rng.below(100);
        // Of 100 rolls, 0 to 44 give a record with a score, 45 to 54 one with a NULL score, and 55
        // to 99 no record at all.
        if (roll >= 55) continue;
        Value score = roll < 45 ? Value(rng.pick(values)) : Value();
        const char* stamp = rng.pick(stamps);
        records.push_back({e, st, s, score, stamp ? Value(stamp) : Value()});
      }
    }
  }
  // Shuffles the records so that insertion order does not follow batch, student or subject. Going
  // down from the end, each place is swapped with one at or before it. std::shuffle could give
  // another order with another standard library.
  for (size_t i = records.size(); i > 1; --i) std::swap(records[i - 1], records[rng.below(i)]);
  db.ex_many("INSERT INTO scores (exam_id, student_id, subject_id, score, updated_at) VALUES (?,?,?,?,?)", records);
}

void write_randomly(Database& db, uint64_t seed) {
  // The changed seed gives other draws than fill_generated made from the same one.
  Rng rng(seed * 7919 + 17);
  db.q("PRAGMA synchronous=OFF");  // a file of the test's own: no write need reach the disk
  // Sorted by id, since picks are made by position: an unsorted list could make the same seed
  // choose other rows.
  auto ids = [&](const char* table) {
    std::vector<int64_t> out;
    for (const Row& r : db.q(std::string("SELECT id FROM ") + table + " ORDER BY id")) out.push_back(r.id());
    return out;
  };
  auto any = [&](const std::vector<int64_t>& items) { return items[rng.below(items.size())]; };
  const double values[] = {0.0, 59.5, 60.0, 88.0, 100.0};
  for (int step = 0; step < 120; ++step) {
    // Read anew at each step, as an earlier step may have deleted some of them.
    std::vector<int64_t> exams = ids("exams"), subjects = ids("subjects"), students = ids("students"),
                         classes = ids("classes"), records = ids("scores");
    // An empty list would make the pick divide by zero. The deletes below stop at three classes,
    // two subjects and three batches, but students have no such limit.
    if (exams.empty() || subjects.empty() || students.empty()) break;
    int64_t exam = any(exams), subject = any(subjects), student = any(students), cls = any(classes);
    std::optional<int64_t> in_class = rng.chance(50) ? std::optional<int64_t>(cls) : std::nullopt;
    size_t roll = rng.below(100);
    // A write refused with DbError counts as a step and the run goes on; any other exception ends
    // it.
    try {
      // The limits are cumulative, so 30 to 41 is the second branch. A branch whose extra
      // condition fails passes its roll down: 62 with no records clears a subject's scores
      // instead.
      if (roll < 30) {
        db.set_score(exam, student, subject, rng.pick(values));
      } else if (roll < 42) {
        db.set_absent(exam, student, subject, true);
      } else if (roll < 50) {
        db.set_score(exam, student, subject, Value());
      } else if (roll < 55) {
        db.set_absent(exam, student, subject, false);
      } else if (roll < 65 && !records.empty()) {
        // Records turned into absences and back, or moved to another batch
        // and subject (a move onto a taken key is refused).
        int64_t id = any(records);
        size_t how = rng.below(3);
        if (how == 0) db.ex("UPDATE scores SET score=NULL WHERE id=?", {id});
        if (how == 1) db.ex("UPDATE scores SET score=? WHERE id=?", {rng.pick(values), id});
        if (how == 2) db.ex("UPDATE scores SET exam_id=?, subject_id=? WHERE id=?", {exam, subject, id});
      } else if (roll < 70) {
        db.clear_subject_scores(exam, subject, in_class);
      } else if (roll < 73) {
        db.clear_exam_scores(exam, in_class);
      } else if (roll < 78) {
        db.disable_subject(cls, subject);
      } else if (roll < 83) {
        db.disable_exam(cls, exam);
      } else if (roll < 88) {
        db.delete_student(student);
      } else if (roll < 90 && classes.size() > 3) {
        db.delete_class(cls);
      } else if (roll < 92 && subjects.size() > 2) {
        db.delete_subject(subject);
      } else if (roll < 94 && exams.size() > 3) {
        db.delete_exam(exam);
      } else if (roll < 100) {
        // To another term, under its own name or (refused when the term has
        // a batch of that name) under the same one.
        std::vector<int64_t> terms = ids("terms");
        Row batch = *db.get_exam_global(exam);
        // The step number makes a new name: 月考 becomes 月考·17 in step 17.
        std::string name = batch.text("name") + (rng.chance(70) ? "·" + std::to_string(step) : "");
        db.update_exam(exam, name, batch.text("batch"), batch.text("note"), any(terms));
      }
    } catch (const DbError&) {
    }
  }
}

void orphan_scores(Database& db) {
  // The first batch with scores and the last one; the links go with them, as
  // the upgrade makes links only from batches that exist.
  std::optional<Row> first = db.q1("SELECT MIN(exam_id) AS lo, MAX(exam_id) AS hi FROM scores");
  // MIN and MAX over an empty table still return one row, holding NULLs, so the row's presence
  // alone does not show that there are scores.
  if (!first || first->at("lo").is_null()) return;
  db.q("PRAGMA foreign_keys=OFF");
  for (const Value& exam : {first->at("lo"), first->at("hi")}) {
    db.ex("DELETE FROM class_exams WHERE exam_id=?", {exam});
    db.ex("DELETE FROM exams WHERE id=?", {exam});
  }
  // One more score, for a batch id that no batch has: with 7 as the highest id left, it is 107. It
  // has to go in before enforcement returns.
  db.ex(
      "INSERT INTO scores (exam_id, student_id, subject_id, score, updated_at) SELECT (SELECT MAX(id) FROM exams) + "
      "100, MIN(id), (SELECT MIN(id) FROM subjects), 77.0, '2024-09-03 10:00:00' FROM students");
  // Turning enforcement on does not check rows already stored, so the orphans stay while later
  // writes are checked.
  db.q("PRAGMA foreign_keys=ON");
}

PlainFile::PlainFile(const std::string& path) : path_(path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite may hand out a connection even when opening fails, and the destructor does not run
    // for a constructor that throws.
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path);
  }
}

PlainFile::~PlainFile() { sqlite3_close(db_); }

std::vector<Row> PlainFile::rows(const std::string& sql, const std::vector<Value>& params) const {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql + " on " + path_);
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    // SQLite numbers parameters from 1, the vector from 0.
    int idx = static_cast<int>(i) + 1;
    if (v.is_null())
      sqlite3_bind_null(st, idx);
    else if (v.is_int())
      sqlite3_bind_int64(st, idx, v.as_int());
    else if (v.is_double())
      sqlite3_bind_double(st, idx, v.as_double());
    else
      sqlite3_bind_text(st, idx, v.as_text().c_str(), -1, SQLITE_TRANSIENT);
  }
  std::vector<Row> rows;
  std::shared_ptr<const Columns> columns;
  while (sqlite3_step(st) == SQLITE_ROW) {
    int n = sqlite3_column_count(st);
    // The column names are read at the first row and shared by the rest.
    if (!columns) {
      std::vector<std::string> names;
      for (int i = 0; i < n; ++i) names.emplace_back(sqlite3_column_name(st, i));
      columns = std::make_shared<const Columns>(std::move(names));
    }
    std::vector<Value> values;
    for (int i = 0; i < n; ++i) values.push_back(column_value(st, i));
    rows.emplace_back(columns, std::move(values));
  }
  // sqlite3_close refuses to close a connection that still has an unfinalized statement.
  sqlite3_finalize(st);
  return rows;
}

std::vector<Row> plain_rows(const std::string& path, const std::string& sql, const std::vector<Value>& params) {
  return PlainFile(path).rows(sql, params);
}

std::vector<std::string> row_texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) {
      if (i) line += '|';
      const Value& v = r[i];
      // The "r:" keeps a real number apart from an integer of the same value, so a difference in
      // type shows up when texts are compared.
      line += r.columns()[i] + "=" + (v.is_null() ? "NULL" : v.is_double() ? "r:" + v.str() : v.str());
    }
    out.push_back(std::move(line));
  }
  return out;
}

// GoogleTest finds this by its name and the argument's namespace and uses it to print the case's
// parameter.
void PrintTo(const ShapesCase& c, std::ostream* os) {
  *os << "seed " << c.seed << (c.orphans ? " with scores of lost batches" : "")
      << (c.written ? " after writes" : " as generated");
}

std::vector<ShapesCase> shapes_cases() {
  // Ten cases: seeds 1 to 4 as generated and again after writes, then seed 1 with orphans only and
  // seed 2 with orphans and writes.
  std::vector<ShapesCase> cases;
  for (bool written : {false, true})
    for (uint64_t seed : {1, 2, 3, 4}) cases.push_back({seed, written});
  cases.push_back({1, false, true});
  cases.push_back({2, true, true});
  return cases;
}

void ShapesTest::SetUp() {
  // Each case's pair of files is made once per run, for all of its tests,
  // and each test works on copies of its own: making them is most of the
  // time a test takes, and tests change their file.
  static TempDir* made = new TempDir;  // kept for the whole run
  const ShapesCase& c = GetParam();
  // The name must differ between cases, or they would share files: seed 2 with writes and orphans
  // is "2wo".
  const std::string name = std::to_string(c.seed) + (c.written ? "w" : "") + (c.orphans ? "o" : "");
  const std::string made_path = made->file(name + ".db"), made_plain = made->file(name + "-plain.db");
  if (!std::filesystem::exists(made_plain)) {
    {
      // The block closes the database before its file is copied; a copy of an open one could miss
      // changes not yet in the main file.
      Database db(made_path);
      fill_generated(db, c.seed);
      if (c.orphans) orphan_scores(db);
      if (c.written) write_randomly(db, c.seed);
    }
    std::filesystem::copy_file(made_path, made_plain);
    std::string drop;
    // DROP INDEX without IF EXISTS fails for an index that is not there, so Database must have
    // created all of them in the file.
    for (const std::string& index : program_indexes()) drop += "DROP INDEX " + index + ";";
    exec_file(made_plain, drop);
  }
  std::string path = dir_.file("velkor.db");
  plain_path_ = dir_.file("plain.db");
  std::filesystem::copy_file(made_path, path);
  std::filesystem::copy_file(made_plain, plain_path_);
  db_ = std::make_unique<Database>(path);
  db_->q("PRAGMA synchronous=OFF");
  plain_ = std::make_unique<PlainFile>(plain_path_);
}

// Gives 0 for no rows and for a NULL first cell, such as SUM over nothing; otherwise that cell is
// read as an integer.
int64_t ShapesTest::given_count(const std::string& sql, const std::vector<Value>& params) {
  std::vector<Row> rows = given(sql, params);
  return rows.empty() || rows[0][0].is_null() ? 0 : rows[0][0].as_int();
}

std::vector<int64_t> ShapesTest::ids(const std::string& table) {
  std::vector<int64_t> out;
  for (const Row& r : db().q("SELECT id FROM " + table + " ORDER BY id")) out.push_back(r.id());
  return out;
}

}  // namespace velkor::testing
