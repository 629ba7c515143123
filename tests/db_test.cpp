// The database file, the core operations, terms, classes and students.
#include "velkor/core/db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/db_fixture.hpp"
#include "tests/support/sqlite_file.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db_internal.hpp"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using testing::DbTest;
using testing::names_of;
using testing::TempDir;

// The data folder of this test program: photos and DB_PATH live there.
class DataFolder : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("VELKOR_DATA", dir_.path().c_str(), 1); }
  static TempDir dir_;
};
TempDir DataFolder::dir_;
[[maybe_unused]] auto* const data_folder = ::testing::AddGlobalTestEnvironment(new DataFolder);

std::vector<int64_t> ids_of(const std::vector<Row>& rows, const char* column = "id") {
  std::vector<int64_t> out;
  for (const Row& r : rows) out.push_back(r[column].as_int());
  return out;
}

template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Another program's locks as the busy handler meets them, on a clock of the
// test's own: time passes only while the handler waits (or while the test
// says the open works), and each lock ends at its set point of that time.
// A test of waiting so holds however the machine schedules its threads.
class DrivenWaits {
 public:
  DrivenWaits() {
    now_ = {};
    waited_ = 0;
    ends_.clear();
    DatabaseHooks::clock = [] { return now_; };
    DatabaseHooks::sleep = [](int ms) {
      waited_ += ms;
      pass(ms);
    };
  }
  ~DrivenWaits() {
    DatabaseHooks::clock = nullptr;
    DatabaseHooks::sleep = nullptr;
    ends_.clear();
  }
  DrivenWaits(const DrivenWaits&) = delete;
  DrivenWaits& operator=(const DrivenWaits&) = delete;

  // Runs `end` (which ends a lock) once `ms` more have passed.
  static void end_after(int ms, std::function<void()> end) {
    ends_.emplace_back(now_ + std::chrono::milliseconds(ms), std::move(end));
  }
  // Ends every lock still held.
  static void end_all() {
    for (auto& [when, end] : ends_)
      if (end) std::exchange(end, nullptr)();
  }
  // Time the open spends working, not waiting.
  static void work(int ms) { pass(ms); }
  // How long the handler has waited in all, in milliseconds.
  static int64_t waited_ms() { return waited_; }

 private:
  static void pass(int ms) {
    now_ += std::chrono::milliseconds(ms);
    for (auto& [when, end] : ends_)
      if (end && when <= now_) std::exchange(end, nullptr)();
  }
  static inline std::chrono::steady_clock::time_point now_;
  static inline int64_t waited_ = 0;
  static inline std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> ends_;
};

// ---- the file ------------------------------------------------------------------

TEST(DatabaseFile, FreshOpenCreatesFolderSchemaAndCurrentTerm) {
  TempDir dir;
  std::string path = (dir.path() / "a" / "b" / "velkor.db").string();
  Database db(path);
  EXPECT_EQ(db.path(), path);
  EXPECT_EQ(names_of(db.q("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                          "ORDER BY name")),
            (std::vector<std::string>{"class_exams", "class_subjects", "classes", "exams", "score_tally", "scores",
                                      "students", "subjects", "terms"}));
  EXPECT_EQ(names_of(db.q("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' "
                          "ORDER BY name")),
            (std::vector<std::string>{"idx_class_exams_class", "idx_class_exams_exam", "idx_class_exams_latest",
                                      "idx_class_exams_odd_date", "idx_class_subjects_class",
                                      "idx_class_subjects_subject", "idx_exams_term", "idx_scores_exam",
                                      "idx_scores_exam_student", "idx_scores_exam_updated", "idx_scores_subject",
                                      "idx_students_class"}));
  EXPECT_EQ(names_of(db.q("SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name='scores' ORDER BY name")),
            (std::vector<std::string>{"score_tally_delete", "score_tally_insert", "score_tally_update"}));
  auto terms = db.list_terms();
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].text("name"), Database::default_term_name());
  EXPECT_EQ(terms[0]["is_current"], Value(1));
  EXPECT_EQ(terms[0]["sort_order"], Value(1));
  EXPECT_EQ(terms[0]["start_date"], Value(""));
  EXPECT_EQ(db.q1("PRAGMA foreign_keys")->values()[0], Value(1));
}

TEST_F(DbTest, SecondOpenChangesNothing) {
  int64_t cls = db().create_class("一班");
  int64_t st = db().add_student(cls, "张三", "01");
  int64_t sub = db().add_subject(cls, "语文");
  int64_t ex = db().add_exam(cls, "期中", "2025-04-01");
  db().set_score(ex, st, sub, 88.5);
  db().add_term("下学期");
  db_.reset();
  std::string before = testing::dump_file(db_path());
  reopen();
  db_.reset();
  EXPECT_EQ(testing::dump_file(db_path()), before);
}

TEST(DatabaseFile, EmptyPathOpensDbPath) {
  Database db("");
  EXPECT_EQ(db.path(), config::DB_PATH());
  EXPECT_EQ(fs::path(config::DATA_DIR()), DataFolder::dir_.path());
  EXPECT_TRUE(fs::exists(config::DB_PATH()));
}

TEST(DatabaseFile, ForeignFileIsRefusedAndLeftAlone) {
  TempDir dir;
  std::string path = dir.file("velkor.db");
  const std::string content = "name,score\n张三,88\n" + std::string(2000, 'x');
  std::ofstream(path, std::ios::binary) << content;
  std::string msg = error_of([&] { Database db(path); });
  EXPECT_NE(msg.find(path), std::string::npos) << msg;
  EXPECT_NE(msg.find("not a database"), std::string::npos) << msg;
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
}

TEST(DatabaseFile, ImpossibleFolderNamesTheFolder) {
  TempDir dir;
  std::ofstream(dir.file("plain")) << "a file, not a folder";
  std::string path = (dir.path() / "plain" / "data" / "velkor.db").string();
  EXPECT_THROW(Database db(path), DbError);
  std::string msg = error_of([&] { Database db(path); });
  EXPECT_NE(msg.find(dir.file("plain")), std::string::npos) << msg;
}

TEST(DatabaseFile, NowText) {
  std::tm tm{};
  tm.tm_year = 2027 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_sec = 1;
  tm.tm_isdst = -1;
  EXPECT_EQ(time_text(std::mktime(&tm)), "2027-03-05 00:00:01");
  std::string now = now_text();
  ASSERT_EQ(now.size(), 19u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], ' ');
  EXPECT_EQ(now[16], ':');
}

// ---- core operations --------------------------------------------------------------

TEST_F(DbTest, QueriesKeepIntegersAndDoublesApart) {
  EXPECT_TRUE(db().q("SELECT * FROM classes").empty());
  EXPECT_FALSE(db().q1("SELECT * FROM classes WHERE id=?", {1}).has_value());
  Row r = *db().q1("SELECT 85 AS a, 85.0 AS b, 'x' AS c, NULL AS d, ? AS e", {Value(2.5)});
  EXPECT_TRUE(r["a"].is_int());
  EXPECT_TRUE(r["B"].is_double());  // names ignore ASCII case
  EXPECT_EQ(r["c"], Value("x"));
  EXPECT_TRUE(r["d"].is_null());
  EXPECT_EQ(r[4], Value(2.5));
  EXPECT_THROW(r["missing"], std::out_of_range);
}

TEST_F(DbTest, ExReturnsIdsThatAreNeverReused) {
  int64_t a = db().ex("INSERT INTO classes (name, created_at) VALUES (?, ?)", {"一班", now_text()});
  int64_t b = db().ex("INSERT INTO classes (name, created_at) VALUES (?, ?)", {"二班", now_text()});
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  db().delete_class(b);
  EXPECT_EQ(db().create_class("三班"), 3);
}

TEST_F(DbTest, BadStatementsAreDbErrorsAndLeaveTheConnectionUsable) {
  EXPECT_THROW(db().q("SELECT * FROM nowhere"), DbError);
  EXPECT_THROW(db().q("SELECT 1; SELECT 2"), DbError);
  EXPECT_THROW(db().q("SELECT ?", {}), DbError);
  db().create_class("一班");
  try {
    db().create_class(" 一班 ");
    FAIL() << "a second class of one name was accepted";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.is_unique_violation()) << e.what();
  }
  try {
    db().add_student(99, "无班级");
    FAIL() << "a student without a class was accepted";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.is_foreign_key_violation()) << e.what();
  }
  EXPECT_EQ(db().list_classes().size(), 1u);
  EXPECT_EQ(db().q1("SELECT COUNT(*) AS c FROM students")->at("c"), Value(0));
}

TEST_F(DbTest, ClosedDatabaseRefusesEverything) {
  db().close();
  db().close();
  EXPECT_FALSE(db().is_open());
  EXPECT_THROW(db().list_classes(), DbError);
  EXPECT_THROW(db().create_class("一班"), DbError);
}

// A write that fails part-way must not leave its first half to be committed
// by the next write.
TEST_F(DbTest, FailedWriteRollsBackItsFirstHalf) {
  int64_t cls = db().create_class("一班");
  int64_t st = db().add_student(cls, "张三");
  int64_t sub = db().add_subject(cls, "语文");
  int64_t ex = db().add_exam(cls, "期中");
  db().set_score(ex, st, sub, 90);
  db().q("CREATE TRIGGER no_unlink BEFORE DELETE ON class_subjects BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_THROW(db().disable_subject(cls, sub), DbError);
  int64_t other = db().add_student(cls, "李四");  // a later write commits
  db().set_score(ex, other, sub, 70);
  reopen();
  EXPECT_EQ(db().subject_scores(ex, sub).size(), 2u);
  EXPECT_TRUE(db().class_subject(cls, sub).has_value());

  int64_t t2 = db().add_term("第二学期");
  db().q(
      "CREATE TRIGGER no_mark BEFORE UPDATE OF is_current ON terms WHEN NEW.is_current=1 "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  int64_t before = term();
  EXPECT_THROW(db().set_current_term(t2), DbError);
  db().create_class("二班");
  reopen();
  EXPECT_EQ(term(), before);
  EXPECT_EQ(db().get_term(before)->at("is_current"), Value(1));
}

TEST_F(DbTest, WriteWaitsForAnotherProcessesLock) {
  DrivenWaits waits;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  DrivenWaits::end_after(300, [other] { sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr); });
  EXPECT_NO_THROW(db().create_class("一班"));
  EXPECT_GE(DrivenWaits::waited_ms(), 300);
  sqlite3_close(other);
  EXPECT_EQ(db().list_classes().size(), 1u);
}

// Opening is several statements; a file that another program keeps locked
// is reported after one wait, not one per statement (three of them took
// 15 s), and a lock that goes in time lets the open go on.
TEST(DatabaseFile, OpeningALockedFileWaitsOnce) {
  TempDir dir;
  const std::string path = dir.file("velkor.db");
  { velkor::Database made(path); }
  for (bool released : {false, true}) {
    SCOPED_TRACE(released);
    DrivenWaits waits;
    auto lock = std::make_unique<velkor::testing::FileLock>(path);
    if (released) DrivenWaits::end_after(300, [&lock] { lock.reset(); });
    std::optional<int> code;
    try {
      velkor::Database db(path);
    } catch (const velkor::DbError& e) {
      code = e.code();
    }
    if (released) {
      EXPECT_FALSE(code.has_value());
    } else {
      EXPECT_EQ(code, SQLITE_BUSY);
      // One busy timeout is 5 s; a second one would pass 10 s.
      EXPECT_GE(DrivenWaits::waited_ms(), 5000);
      EXPECT_LT(DrivenWaits::waited_ms(), 10000);
    }
  }
}

// A file of an older layout, with subjects per class, for the open to upgrade.
const char* const kPerClassSubjects = R"sql(
CREATE TABLE subjects (id INTEGER PRIMARY KEY AUTOINCREMENT, class_id INTEGER, name TEXT NOT NULL,
    teacher TEXT DEFAULT '', full_mark REAL DEFAULT 100, sort_order INTEGER DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE scores (id INTEGER PRIMARY KEY AUTOINCREMENT, exam_id INTEGER NOT NULL, student_id INTEGER NOT NULL,
    subject_id INTEGER NOT NULL, score REAL, updated_at TEXT, UNIQUE (exam_id, student_id, subject_id));
INSERT INTO subjects (class_id, name, created_at) VALUES (1, '语文', 'x'), (2, '语文', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (1, 2, 2, 80);
)sql";

// Another program may hold the file in any of SQLite's ways while this one
// starts: on a file with nothing to change, on one where a step of the open
// has something to write (an index missing) and on one of an older layout,
// in either journal mode.  A lock that goes within the busy timeout lets the
// open go on; one held on ends it with SQLITE_BUSY after one timeout in all,
// the file as it was, unless it keeps from the open nothing that the open
// needs: then the open goes on while it is held.
TEST(DatabaseFile, OpeningWaitsForEveryKindOfLockOnce) {
  constexpr int kTimeoutMs = 1000;
  enum Held { BRIEFLY, ON };
  enum Outcome { OPENS, BUSY };
  struct Case {
    const char* file;
    const char* journal;
    const char* lock;
    Held held;
    Outcome outcome;
  };
  const Case cases[] = {
      {"current", "delete", "IMMEDIATE", ON, OPENS},
      {"current", "delete", "EXCLUSIVE", BRIEFLY, OPENS},
      {"current", "delete", "EXCLUSIVE", ON, BUSY},
      {"current", "delete", "DEFERRED", ON, OPENS},
      {"current", "delete", "PENDING", BRIEFLY, OPENS},
      {"current", "delete", "PENDING", ON, BUSY},
      {"index missing", "delete", "IMMEDIATE", BRIEFLY, OPENS},
      {"index missing", "delete", "IMMEDIATE", ON, BUSY},
      {"index missing", "delete", "DEFERRED", BRIEFLY, OPENS},
      {"index missing", "delete", "DEFERRED", ON, BUSY},
      {"older layout", "delete", "IMMEDIATE", BRIEFLY, OPENS},
      {"older layout", "delete", "IMMEDIATE", ON, BUSY},
      {"older layout", "delete", "EXCLUSIVE", BRIEFLY, OPENS},
      {"older layout", "delete", "EXCLUSIVE", ON, BUSY},
      {"older layout", "delete", "DEFERRED", BRIEFLY, OPENS},
      {"older layout", "delete", "DEFERRED", ON, BUSY},
      {"older layout", "delete", "PENDING", BRIEFLY, OPENS},
      {"older layout", "delete", "PENDING", ON, BUSY},
      {"current", "wal", "IMMEDIATE", ON, OPENS},
      {"current", "wal", "EXCLUSIVE", ON, OPENS},
      {"index missing", "wal", "IMMEDIATE", BRIEFLY, OPENS},
      {"index missing", "wal", "IMMEDIATE", ON, BUSY},
      {"older layout", "wal", "IMMEDIATE", BRIEFLY, OPENS},
      {"older layout", "wal", "IMMEDIATE", ON, BUSY},
      {"older layout", "wal", "DEFERRED", ON, OPENS},
  };
  DatabaseHooks::initial_busy_timeout_ms = kTimeoutMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", " + c.journal + ", " + c.lock + (c.held == ON ? ", held on" : ", briefly"));
    TempDir dir;
    const std::string path = dir.file("velkor.db");
    if (std::string_view(c.file) == "older layout") {
      testing::exec_file(path, kPerClassSubjects);
    } else {
      { Database made(path); }
      if (std::string_view(c.file) == "index missing") testing::exec_file(path, "DROP INDEX idx_scores_exam_updated");
    }
    testing::exec_file(path, std::string("PRAGMA journal_mode=") + c.journal);
    std::string before = testing::dump_file(path);

    DrivenWaits waits;
    auto lock = std::make_unique<testing::FileLock>(path, c.lock);
    if (c.held == BRIEFLY) DrivenWaits::end_after(300, [&lock] { lock.reset(); });
    std::optional<int> code;
    try {
      Database db(path);
    } catch (const DbError& e) {
      code = e.code();
    }
    lock.reset();
    if (c.outcome == BUSY) {
      EXPECT_EQ(code, SQLITE_BUSY);
      EXPECT_GE(DrivenWaits::waited_ms(), kTimeoutMs);
      EXPECT_LT(DrivenWaits::waited_ms(), 2 * kTimeoutMs);  // once, not once per step
      EXPECT_EQ(testing::dump_file(path), before);
    } else {
      EXPECT_FALSE(code.has_value());
    }
  }
  DatabaseHooks::initial_busy_timeout_ms = 5000;
}

constexpr int kStepTimeoutMs = 500;
constexpr int kStepLockMs = 200;
std::string g_locked_path;

// Another program takes the write lock for a moment before each step of the
// open, shorter than the busy timeout, though together they last longer:
// the start-up waits once in all, so it gives up within the timeout's worth
// of such moments and does not wait anew at every step.
TEST(DatabaseFile, LockWaitsBetweenTheStepsOfTheOpenAddUp) {
  DatabaseHooks::initial_busy_timeout_ms = kStepTimeoutMs;
  TempDir dir;
  g_locked_path = dir.file("velkor.db");
  { Database made(g_locked_path); }
  const std::string before = testing::dump_file(g_locked_path);
  DrivenWaits waits;
  DatabaseHooks::open_step = [](std::string_view step) {
    if (step == "committing") return;
    auto lock = std::make_shared<testing::FileLock>(g_locked_path, "EXCLUSIVE");
    DrivenWaits::end_after(kStepLockMs, [lock]() mutable { lock.reset(); });
  };
  std::optional<int> code;
  try {
    Database db(g_locked_path);
  } catch (const DbError& e) {
    code = e.code();
  }
  DatabaseHooks::open_step = nullptr;
  DrivenWaits::end_all();
  DatabaseHooks::initial_busy_timeout_ms = 5000;
  EXPECT_EQ(code, SQLITE_BUSY);
  EXPECT_EQ(testing::dump_file(g_locked_path), before);
}

std::unique_ptr<testing::FileLock> g_reader;

// The time an upgrade spends working is not waiting: however long it works,
// its commit still waits for a program that is reading the file.
TEST(DatabaseFile, ALongUpgradeStillWaitsForAReaderAtItsCommit) {
  DatabaseHooks::initial_busy_timeout_ms = 1000;
  TempDir dir;
  static std::string path;
  path = dir.file("velkor.db");
  testing::exec_file(path, kPerClassSubjects);
  DrivenWaits waits;
  // Just before the commit: another program begins to read, for 1.5 s,
  // while the upgrade works on for 1.2 s.
  DatabaseHooks::open_step = [](std::string_view step) {
    if (step != "committing") return;
    g_reader = std::make_unique<testing::FileLock>(path, "DEFERRED");
    DrivenWaits::end_after(1500, [] { g_reader.reset(); });
    DrivenWaits::work(1200);
  };
  EXPECT_NO_THROW({ Database db(path); });
  DatabaseHooks::open_step = nullptr;
  EXPECT_GE(DrivenWaits::waited_ms(), 300);
  g_reader.reset();
  DatabaseHooks::initial_busy_timeout_ms = 5000;
  EXPECT_EQ(testing::query_file(path, "SELECT COUNT(*) FROM sqlite_master WHERE name='class_subjects'"), "1\n");
}

// Another connection to the same file, which tries an exclusive lock (as a
// writer's commit needs) without waiting.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~OtherConnection() { sqlite3_close(db_); }
  // Whether a writer could commit now: no read or write transaction elsewhere.
  bool could_commit() {
    if (sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return true;
  }
  int64_t classes() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM classes", -1, &st, nullptr);
    sqlite3_step(st);
    int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(DbTest, ReadScopeHoldsOneTransactionAndEndsIt) {
  OtherConnection other(db_path());
  {
    Database::ReadScope outer(db());
    db().list_classes();
    EXPECT_FALSE(other.could_commit());
    { Database::ReadScope inner(db()); }
    EXPECT_FALSE(other.could_commit());  // the inner scope left the transaction to the outer one
  }
  EXPECT_TRUE(other.could_commit());
}

TEST_F(DbTest, ReadScopeNeverHoldsUpOrSwallowsAWrite) {
  OtherConnection other(db_path());
  {
    Database::ReadScope read(db());
    db().list_classes();
    db().create_class("一班");  // commits when it returns, scope or not
    EXPECT_EQ(other.classes(), 1);
    EXPECT_TRUE(other.could_commit());
    EXPECT_THROW(db().create_class("一班"), DbError);  // a failed write leaves nothing behind
    EXPECT_EQ(db().list_classes().size(), 1u);
  }
  EXPECT_EQ(other.classes(), 1);

  // A write left open by q, inside a scope or before one, is neither
  // committed nor rolled back by the scope.
  {
    Database::ReadScope read(db());
    db().list_classes();
    db().q("INSERT INTO classes (name, created_at) VALUES ('二班', '2026-01-01 08:00:00')");
  }
  EXPECT_EQ(other.classes(), 1);
  { Database::ReadScope read(db()); }
  EXPECT_EQ(other.classes(), 1);
  db().create_class("三班");  // the next write operation commits both
  EXPECT_EQ(other.classes(), 3);
  EXPECT_TRUE(other.could_commit());
}

// ---- terms ----------------------------------------------------------------------

TEST_F(DbTest, CurrentTermRule) {
  int64_t t1 = term();
  int64_t t2 = db().add_term("B");
  int64_t t3 = db().add_term("C");
  EXPECT_EQ(db().current_term_id(), t1);
  db().ex("UPDATE terms SET is_current=0");
  EXPECT_EQ(db().current_term_id(), t3);  // none marked: the highest sort_order
  db().ex("UPDATE terms SET is_current=1 WHERE id IN (?, ?)", {t2, t3});
  EXPECT_EQ(db().current_term_id(), t2);  // several marked: the lowest id
  db().set_current_term(t3);
  EXPECT_EQ(db().q1("SELECT COUNT(*) AS c FROM terms WHERE is_current=1")->at("c"), Value(1));
  EXPECT_EQ(db().current_term_name(), "C");
  db().set_current_term(999);  // unknown: nothing marked, the newest term rules
  EXPECT_EQ(db().current_term_id(), t3);
}

TEST_F(DbTest, DeletingTheCurrentTermMakesTheOldestCurrent) {
  int64_t t1 = term();
  db().add_term("B");
  int64_t t3 = db().add_term("C", "", "", true);
  EXPECT_EQ(db().current_term_id(), t3);
  db().delete_term(t3);
  EXPECT_EQ(db().current_term_id(), t1);
  EXPECT_EQ(db().get_term(t1)->at("is_current"), Value(1));
  // sort_order is one above the highest remaining, so the deleted value returns.
  int64_t t4 = db().add_term("D");
  EXPECT_EQ(db().get_term(t4)->at("sort_order"), Value(3));
}

TEST_F(DbTest, DeleteTermRefusals) {
  int64_t only = term();
  int64_t exam = db().create_exam("期中");
  // The batch check comes first, even for the only term.
  EXPECT_EQ(error_of([&] { db().delete_term(only); }), "该学期下仍有考试批次，请先删除或移动到其他学期");
  EXPECT_THROW(db().delete_term(only), InvalidArgument);
  db().delete_exam(exam);
  EXPECT_EQ(error_of([&] { db().delete_term(only); }), "至少保留一个学期，可先新建学期再删除");
  EXPECT_EQ(error_of([&] { db().delete_term(12345); }), "至少保留一个学期，可先新建学期再删除");
  EXPECT_EQ(db().list_terms().size(), 1u);
  db().add_term("B");
  db().delete_term(12345);  // unknown id among several: nothing happens
  EXPECT_EQ(db().list_terms().size(), 2u);
}

TEST_F(DbTest, TermNamesAreTrimmedAndUnique) {
  int64_t id = db().add_term("\u3000 2025春 \t", " 2025-02-17 ", "");
  EXPECT_EQ(db().get_term(id)->text("name"), "2025春");
  EXPECT_EQ(db().get_term(id)->text("start_date"), "2025-02-17");
  EXPECT_EQ(db().term_by_name(" 2025春\u3000")->id(), id);
  EXPECT_THROW(db().add_term("2025春"), DbError);
  EXPECT_EQ(db().list_terms().size(), 2u);
  auto terms = db().list_terms();
  EXPECT_EQ(terms[1]["exam_count"], Value(0));
}

TEST_F(DbTest, ResolveTermId) {
  int64_t cur = term();
  EXPECT_EQ(db().resolve_term_id(), cur);
  EXPECT_EQ(db().resolve_term_id({.term_id = 0}), 0);
  EXPECT_EQ(db().resolve_term_id({.term_id = 7}), 7);
  EXPECT_EQ(db().resolve_term_id({.term_id = 7, .all_terms = true}), std::nullopt);
  EXPECT_EQ(db().resolve_term_id(TermScope::all()), std::nullopt);
}

TEST(Terms, DefaultTermName) {
  using namespace std::chrono;
  struct Case {
    year_month_day day;
    const char* name;
  };
  const Case cases[] = {
      {2026y / September / 1, "2026-2027学年第一学期"}, {2027y / January / 15, "2026-2027学年第一学期"},
      {2027y / March / 1, "2026-2027学年第二学期"},     {2027y / July / 31, "2026-2027学年第二学期"},
      {2027y / August / 1, "2027-2028学年第一学期"},    {2026y / December / 31, "2026-2027学年第一学期"},
      {2027y / February / 1, "2026-2027学年第二学期"},
  };
  for (const Case& c : cases) EXPECT_EQ(Database::default_term_name(c.day), c.name);
}

TEST_F(DbTest, TermCountsIgnoreAbsences) {
  int64_t cls = db().create_class("一班");
  int64_t a = db().add_student(cls, "甲");
  int64_t b = db().add_student(cls, "乙");
  int64_t sub = db().add_subject(cls, "语文");
  int64_t ex = db().add_exam(cls, "期中");
  db().set_absent(ex, a, sub);
  EXPECT_EQ(db().term_score_count(term()), 0);
  db().set_score(ex, b, sub, 0);
  EXPECT_EQ(db().term_score_count(term()), 1);
  EXPECT_EQ(db().term_exam_count(term()), 1);
  EXPECT_EQ(db().list_terms()[0]["exam_count"], Value(1));
}

// ---- classes --------------------------------------------------------------------

TEST_F(DbTest, ClassesAreTrimmedAndDeletedWithEverythingOfTheirs) {
  int64_t cls = db().create_class("  初一(1)班 ", " 初一 ", "王老师", "");
  EXPECT_EQ(db().get_class(cls)->text("name"), "初一(1)班");
  EXPECT_EQ(db().get_class(cls)->text("grade"), "初一");
  int64_t st = db().add_student(cls, "张三");
  db().set_student_photo(st, "1.png");
  fs::create_directories(DataFolder::dir_.path() / "photos");
  std::ofstream(DataFolder::dir_.path() / "photos" / "1.png") << "png";
  int64_t sub = db().add_subject(cls, "语文");
  int64_t ex = db().add_exam(cls, "期中");
  db().set_score(ex, st, sub, 90);
  db().delete_class(cls);
  EXPECT_FALSE(db().get_class(cls));
  for (const char* table : {"students", "scores", "class_subjects", "class_exams"})
    EXPECT_EQ(db().q1(std::string("SELECT COUNT(*) AS c FROM ") + table)->at("c"), Value(0)) << table;
  EXPECT_TRUE(db().get_subject(sub));
  EXPECT_TRUE(db().get_exam_global(ex));
  EXPECT_TRUE(fs::exists(DataFolder::dir_.path() / "photos" / "1.png"));
  fs::remove(DataFolder::dir_.path() / "photos" / "1.png");
}

TEST_F(DbTest, ClassOverviewCountsWithinTheTermScope) {
  EXPECT_TRUE(db().class_overview().empty());
  EXPECT_TRUE(db().class_summaries().empty());
  int64_t cls = db().create_class("一班");
  int64_t empty = db().create_class("二班");
  int64_t a = db().add_student(cls, "甲");
  int64_t b = db().add_student(cls, "乙");
  int64_t sub = db().add_subject(cls, "语文");
  int64_t other_sub = db().create_subject("数学");  // not enabled by the class
  int64_t ex = db().add_exam(cls, "期中", "2025-04-01");
  int64_t not_enabled = db().create_exam("联考");
  int64_t no_term = db().create_exam("无学期考试");
  db().ex("UPDATE exams SET term_id=NULL WHERE id=?", {no_term});
  int64_t old_term = db().add_term("旧学期");
  int64_t old_ex = db().create_exam("旧考试", "", "", old_term);
  db().enable_exam(cls, old_ex, "2099-01-01");
  db().set_score(ex, a, sub, 0);
  db().set_absent(ex, b, sub);
  db().set_score(not_enabled, b, other_sub, 70);  // a batch and a subject the class has not enabled
  db().set_score(no_term, a, sub, 60);
  db().set_score(old_ex, a, sub, 50);

  auto rows = db().class_overview();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].columns(), (std::vector<std::string>{"id", "name", "grade", "head_teacher", "note", "created_at",
                                                         "student_count", "subject_count", "exam_count", "score_count",
                                                         "latest_exam", "latest_exam_date"}));
  EXPECT_EQ(rows[0]["student_count"], Value(2));
  EXPECT_EQ(rows[0]["subject_count"], Value(1));
  EXPECT_EQ(rows[0]["exam_count"], Value(1));
  EXPECT_EQ(rows[0]["score_count"], Value(2));  // the 0 and the 70 count, the absence does not
  EXPECT_EQ(rows[0]["latest_exam"], Value("期中"));
  EXPECT_EQ(rows[0]["latest_exam_date"], Value("2025-04-01"));
  EXPECT_EQ(rows[1]["id"], Value(empty));
  for (const char* key : {"student_count", "subject_count", "exam_count", "score_count"})
    EXPECT_EQ(rows[1][key], Value(0)) << key;
  EXPECT_EQ(rows[1]["latest_exam"], Value(""));
  EXPECT_EQ(rows[1]["latest_exam_date"], Value(""));

  auto all = db().class_overview(TermScope::all());
  EXPECT_EQ(all[0]["exam_count"], Value(2));
  EXPECT_EQ(all[0]["score_count"], Value(4));  // the batch without a term counts here only
  EXPECT_EQ(all[0]["latest_exam"], Value("旧考试"));
  auto old = db().class_overview({.term_id = old_term});
  EXPECT_EQ(old[0]["exam_count"], Value(1));
  EXPECT_EQ(old[0]["score_count"], Value(1));

  // The pages' rows: the same without score_count.
  auto summaries = db().class_summaries();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_FALSE(summaries[0].has("score_count"));
  EXPECT_EQ(summaries[0].columns().size(), rows[0].columns().size() - 1);
}

TEST_F(DbTest, LatestExamIsTheLatestDate) {
  int64_t cls = db().create_class("一班");
  auto latest = [&] { return db().class_overview()[0].text("latest_exam"); };
  int64_t undated = db().create_exam("无日期");
  db().enable_exam(cls, undated, "", "", 50);
  db().enable_exam(cls, db().create_exam("十月"), "2024-10-01", "", 1);
  EXPECT_EQ(latest(), "十月");  // a dated link beats an undated one of greater order
  db().enable_exam(cls, db().create_exam("九月"), "2024-9-1", "", 2);
  EXPECT_EQ(latest(), "十月");  // 2024-9-1 is stored as 2024-09-01
  EXPECT_EQ(db().class_overview()[0].text("latest_exam_date"), "2024-10-01");
  db().enable_exam(cls, db().create_exam("同日甲"), "2024-10-1", "", 5);
  db().enable_exam(cls, db().create_exam("同日乙"), "2024-10-01", "", 3);
  EXPECT_EQ(latest(), "同日甲");  // same date: the greater order
  db().enable_exam(cls, db().create_exam("同日丙"), "２０２４-１０-１", "", 5);
  EXPECT_EQ(latest(), "同日丙");  // then the greater exam id
  // Text that is no date compares as text.
  db().enable_exam(cls, db().create_exam("下旬"), "九月下旬", "", 1);
  EXPECT_EQ(latest(), "下旬");
}

// ---- students -------------------------------------------------------------------

TEST_F(DbTest, RosterOrder) {
  int64_t cls = db().create_class("一班");
  int64_t none = db().add_student(cls, "无号");
  int64_t two = db().add_student(cls, "二", "2");
  int64_t ten = db().add_student(cls, "十", "10");
  int64_t one = db().add_student(cls, "一", "1");
  int64_t one_again = db().add_student(cls, "一乙", "1");
  EXPECT_EQ(ids_of(db().list_students(cls)), (std::vector<int64_t>{one, one_again, ten, two, none}));
  EXPECT_TRUE(db().list_students(999).empty());
}

TEST_F(DbTest, StudentTextsAreTrimmed) {
  int64_t cls = db().create_class("一班");
  int64_t st = db().add_student(cls, " 张三\u3000", " 007 ");
  Row r = *db().get_student(st);
  EXPECT_EQ(r["name"], Value("张三"));
  EXPECT_EQ(r["student_no"], Value("007"));
  EXPECT_EQ(r["gender"], Value(""));
  EXPECT_EQ(r["photo"], Value(""));
  db().update_student(st, "张三丰", "", " 男 ", "备注");
  r = *db().get_student(st);
  EXPECT_EQ(r["name"], Value("张三丰"));
  EXPECT_EQ(r["gender"], Value("男"));
  EXPECT_EQ(r["class_id"], Value(cls));
}

TEST_F(DbTest, PhotoNamesAndCount) {
  int64_t cls = db().create_class("一班");
  int64_t a = db().add_student(cls, "甲");
  int64_t b = db().add_student(cls, "乙");
  db().set_student_photo(a, " 1.png ");
  db().set_student_photo(b, "2.png");
  EXPECT_EQ(db().get_student(a)->text("photo"), "1.png");
  EXPECT_EQ(db().photo_count(cls), 2);
  db().set_student_photo(b, "");
  EXPECT_EQ(db().photo_count(cls), 1);
}

TEST_F(DbTest, DeleteStudentRemovesOnlyABareNamedPhoto) {
  fs::path data = DataFolder::dir_.path();
  fs::path photos = data / "photos";
  fs::create_directories(photos / "sub");
  int64_t cls = db().create_class("一班");
  int64_t sub = db().add_subject(cls, "语文");
  int64_t ex = db().add_exam(cls, "期中");

  int64_t plain = db().add_student(cls, "甲");
  std::ofstream(photos / (std::to_string(plain) + ".png")) << "png";
  db().set_student_photo(plain, std::to_string(plain) + ".png");
  db().set_score(ex, plain, sub, 80);
  db().delete_student(plain);
  EXPECT_FALSE(db().get_student(plain));
  EXPECT_FALSE(fs::exists(photos / (std::to_string(plain) + ".png")));
  EXPECT_EQ(db().exam_score_count(ex), 0);

  // Names that would reach outside the folder, or a folder, remove nothing.
  std::ofstream(data / "victim.txt") << "keep";
  std::ofstream(photos / "sub" / "inner.png") << "keep";
  for (std::string bad : {std::string("../victim.txt"), (data / "victim.txt").string(), std::string("sub/inner.png"),
                          std::string(".."), std::string("."), std::string("sub"), std::string("..\\victim.txt")}) {
    int64_t st = db().add_student(cls, "乙");
    db().ex("UPDATE students SET photo=? WHERE id=?", {bad, st});
    db().delete_student(st);
    EXPECT_FALSE(db().get_student(st)) << bad;
  }
  EXPECT_TRUE(fs::exists(data / "victim.txt"));
  EXPECT_TRUE(fs::exists(photos / "sub" / "inner.png"));

  // A photo removed by hand, and no photo at all, are no errors.
  int64_t gone = db().add_student(cls, "丙");
  db().set_student_photo(gone, "gone.png");
  EXPECT_NO_THROW(db().delete_student(gone));
  EXPECT_NO_THROW(db().delete_student(db().add_student(cls, "丁")));
  EXPECT_NO_THROW(db().delete_student(424242));
  fs::remove_all(photos);
  fs::remove(data / "victim.txt");
}

// The one rule that both the delete above and the photo look-ups apply.
TEST(PhotoNames, BareFileNames) {
  for (std::string_view good : {"12.png", ".hidden", "a..b", "名字.png", "...", " 12.png "})
    EXPECT_TRUE(velkor::is_bare_file_name(good)) << good;
  for (std::string_view bad : {"", ".", "..", "../x.png", "/abs.png", "sub/x.png", "sub\\x.png", "x.png/"})
    EXPECT_FALSE(velkor::is_bare_file_name(bad)) << bad;
  EXPECT_FALSE(velkor::is_bare_file_name(std::string_view("12.png\0x", 8)));
}

TEST_F(DbTest, BulkAddSkipsTakenAndRepeatedNames) {
  int64_t cls = db().create_class("一班");
  db().add_student(cls, "张三");
  db().add_student(cls, "Li");
  std::vector<RosterEntry> rows = {
      {"01", "张三", "", ""}, {"02", "", "", ""},       {"03", " 王五 ", "男", "新"}, {"04", " \u3000", "", ""},
      {"05", "王五", "", ""}, {"06", " 张三 ", "", ""}, {"07", "li", "", ""},
  };
  BulkAddResult r = db().bulk_add_students(cls, rows);
  EXPECT_EQ(r.added, 2);
  EXPECT_EQ(r.skipped, 3);
  EXPECT_EQ(r.notes, (std::vector<std::string>{"张三（已存在）", "王五（已存在）", "张三（已存在）"}));
  auto wang = db().q1("SELECT * FROM students WHERE name='王五'");
  ASSERT_TRUE(wang);
  EXPECT_EQ((*wang)["student_no"], Value("03"));
  EXPECT_EQ((*wang)["note"], Value("新"));
  EXPECT_EQ(db().list_students(cls).size(), 4u);  // "li" differs from "Li" by case
}

TEST_F(DbTest, BulkAddAcceptsRowsAndRosterRecords) {
  int64_t cls = db().create_class("一班");
  BulkAddResult none = db().bulk_add_students(cls, std::vector<RosterEntry>{});
  EXPECT_EQ(none.added, 0);
  EXPECT_TRUE(none.notes.empty());
  std::vector<Row> rows = {Row{{"name", "甲"}, {"student_no", Value(7)}}, Row{{"name", Value()}},
                           Row{{"student_no", "9"}}};
  EXPECT_EQ(db().bulk_add_students(cls, rows).added, 1);
  EXPECT_EQ(db().list_students(cls)[0]["student_no"], Value("7"));
  struct Imported {
    std::string student_no, name, gender, note;
  };
  EXPECT_EQ(db().bulk_add_students(cls, std::vector<Imported>{{"8", "乙", "女", ""}}).added, 1);
  // An unknown class fails at the first row to add, and nothing is written.
  EXPECT_THROW(db().bulk_add_students(999, std::vector<RosterEntry>{{"", "丙", "", ""}}), DbError);
  EXPECT_EQ(db().q1("SELECT COUNT(*) AS c FROM students")->at("c"), Value(2));
}

}  // namespace
}  // namespace velkor
