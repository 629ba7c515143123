// The data store: one SQLite file and the one object through which every read
// and write of the program runs.
//
// A Database owns one connection.  Opening it creates the data folder, brings
// an older file up to the current layout and makes sure a current term exists.
// Every write operation commits before it returns; one that fails part-way
// rolls back, so nothing half-done is committed by a later write.  Reads never
// commit.  Queries bind every value with "?"; the SQL texts are fixed.
//
// Errors: a refused request (a term that still has exams, a score that is not
// a number) throws InvalidArgument, whose what() is the message for the user.
// Everything SQLite reports (a uniqueness or foreign-key violation, a broken
// file) throws DbError, naming the statement and the file.
//
// One thread uses a Database; it is neither copyable nor movable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velkor/core/value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velkor {

// A request the data layer refuses; what() is the user-facing message.
class InvalidArgument : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An error reported by SQLite or by the file system while opening.
class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& message, int code = 0, int extended_code = 0)
      : std::runtime_error(message), code_(code), extended_code_(extended_code) {}
  int code() const { return code_; }                    // SQLITE_* primary code, 0 when none
  int extended_code() const { return extended_code_; }  // SQLITE_CONSTRAINT_UNIQUE and the like
  bool is_unique_violation() const;  // UNIQUE or PRIMARY KEY
  bool is_foreign_key_violation() const;

 private:
  int code_;
  int extended_code_;
};

// An older file that cannot be upgraded as it stands: two of its records
// would become one (a student scored twice in one subject of one batch).
// what() names the ids for the log; advice() tells the user, in Chinese,
// which class, batch or subject and student clash, and that the file was
// left as it was.
class UpgradeConflict : public DbError {
 public:
  UpgradeConflict(const std::string& message, std::string advice, int code, int extended_code)
      : DbError(message, code, extended_code), advice_(std::move(advice)) {}
  const std::string& advice() const { return advice_; }

 private:
  std::string advice_;
};

// The term scope of term-aware operations: the current term by default, one
// given term, or every term.  db.list_exams(cid), db.list_exams(cid, {.term_id = 3}),
// db.list_exams(cid, TermScope::all()).
struct TermScope {
  std::optional<int64_t> term_id;
  bool all_terms = false;
  static TermScope all() { return {std::nullopt, true}; }
  static TermScope term(int64_t id) { return {id, false}; }
};

// Student id -> score, in the order the query returned them.
class ScoreMap {
 public:
  using value_type = std::pair<int64_t, double>;
  // Adds an id, or replaces the score of one already present (keeping its place).
  void insert(int64_t student_id, double score);
  const double* find(int64_t student_id) const;
  bool contains(int64_t student_id) const { return find(student_id) != nullptr; }
  // Throws std::out_of_range for an id without a score.
  double at(int64_t student_id) const;
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::vector<value_type>& items() const { return items_; }
  std::vector<double> values() const;
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<value_type> items_;
  std::unordered_map<int64_t, size_t> index_;
};

// The figures of the overview page.
struct GlobalStats {
  int64_t classes = 0;   // every class
  int64_t students = 0;  // every student
  int64_t subjects = 0;  // the whole subject library
  int64_t terms = 0;     // every term
  int64_t exams = 0;     // exam batches of the scope
  int64_t scores = 0;    // scores (not absences) in batches of the scope
};

// One student of a class roster as the analyses read it: the id, and the
// number, name and gender each as Value::str gives the stored value (a null
// reads as empty).
struct RosterLine {
  int64_t id = 0;
  std::string student_no, name, gender;
};

// One roster line handed to bulk_add_students.
struct RosterEntry {
  std::string student_no, name, gender, note;
};

struct BulkAddResult {
  int64_t added = 0;
  int64_t skipped = 0;             // names already in the class, or repeated
  std::vector<std::string> notes;  // "<name>（已存在）" per skipped row, in input order
};

// Whether a stored photo name names a file directly inside the photo folder:
// not empty, not "." or "..", and without "/", "\\" or NUL (so never
// absolute).  Any other name could reach a file outside that folder, so it is
// never joined into a path.
bool is_bare_file_name(std::string_view name);

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string now_text();
// `t` in local time in the same form.
std::string time_text(std::time_t t);

// Counts by id from one grouped read; an id the read did not return counts 0.
class IdCounts {
 public:
  void set(int64_t id, int64_t n) { counts_[id] = n; }
  int64_t operator()(int64_t id) const {
    auto it = counts_.find(id);
    return it == counts_.end() ? 0 : it->second;
  }
  size_t size() const { return counts_.size(); }

 private:
  std::unordered_map<int64_t, int64_t> counts_;
};

// One score record that holds a number, as the analytics read them in bulk.
struct ScoreEntry {
  int64_t id = 0;
  int64_t exam_id = 0;
  int64_t subject_id = 0;
  int64_t student_id = 0;
  double score = 0.0;
};

// A class's scores (not absences) of one subject, and in how many batches.
struct SubjectUsage {
  int64_t scores = 0;
  int64_t exams = 0;
};

// A class's scores (not absences) in one batch, and in how many subjects.
struct ExamUsage {
  int64_t scores = 0;
  int64_t subjects = 0;
};

class Database {
 public:
  // Opens `path`, or DB_PATH when it is empty, creating its folder first.
  // Upgrades an older layout and makes sure a current term exists.  Throws
  // DbError naming the file and the step when anything fails (UpgradeConflict
  // when two records of an older file cannot be merged).  A file in an older
  // layout is upgraded in one transaction: a failure leaves it as it was,
  // and the next open tries again.
  //
  // `on_upgrading`, when given, is called as the upgrade of an older file
  // with many scores (one that may take a second or more) begins, and then
  // about every 0.1 s until it ends, so that the window can say that the file
  // is being upgraded and stay drawn.  It must not use this Database; what it
  // throws is ignored.
  explicit Database(std::string_view path = {}, std::function<void()> on_upgrading = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }
  bool is_open() const { return conn_ != nullptr; }
  // Closes the connection without committing; never throws; closing twice is fine.
  // Any operation afterwards throws DbError.
  void close() noexcept;

  // ---- waiting for another program ---------------------------------------------
  //
  // A statement that finds the file locked by another connection (another
  // copy of the program, a backup tool) waits up to the busy timeout, 5 s,
  // and then fails with SQLITE_BUSY; while the file is being opened, all its
  // steps together wait no longer than that (the time they spend working
  // does not count).  `on_wait` is called once when
  // a statement begins to wait, so that the window can show it; it must not
  // use this Database, and what it throws is ignored.
  void set_wait_hook(std::function<void()> on_wait);

  // How many transactions that wrote have been committed on this connection:
  // an action that failed tells by it whether it had saved anything.
  int64_t committed_writes() const { return committed_writes_; }

  // ---- core ------------------------------------------------------------------

  // All rows of one statement, its "?" bound to `params` in order.  Commits
  // nothing: meant for reads (an INSERT, UPDATE or DELETE run here would stay
  // uncommitted until the next write operation commits).
  std::vector<Row> q(std::string_view sql, const std::vector<Value>& params = {});
  // The first row, or nothing.
  std::optional<Row> q1(std::string_view sql, const std::vector<Value>& params = {});
  // Hands the rows of a read to `on_row` one by one, until there are no more
  // or `on_row` returns false; for reads that stop early or keep little of
  // each row.  `on_row` must not run statements of its own.
  void each_row(std::string_view sql, const std::vector<Value>& params, const std::function<bool(Row)>& on_row);
  // Runs one statement and commits; returns the connection's last inserted row id.
  int64_t ex(std::string_view sql, const std::vector<Value>& params = {});
  // Runs one statement once per parameter list, then commits once.
  void ex_many(std::string_view sql, const std::vector<std::vector<Value>>& seq);

  // One read transaction over a read of several queries, so that they lock
  // the file once and see one state of it.  Scopes nest; the outermost one
  // begins and ends the transaction, and only when no transaction was open.
  // It never holds up a write: a write inside the scope commits when its
  // operation ends, as always (which also ends the read transaction), and a
  // write left uncommitted (an INSERT run through q) stays open for the next
  // write operation to commit.
  class ReadScope {
   public:
    explicit ReadScope(Database& db);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    Database& db_;
  };

  // ---- terms -------------------------------------------------------------------

  // Every term (all columns plus exam_count) by sort_order, then id.
  std::vector<Row> list_terms();
  std::optional<Row> get_term(int64_t term_id);
  // Exact match of the trimmed name.
  std::optional<Row> term_by_name(std::string_view name);
  // The first term marked current by id; else the highest sort_order (then id).
  std::optional<Row> current_term();
  std::optional<int64_t> current_term_id();
  // "未设置学期" when there is no term.
  std::string current_term_name();
  // Clears every mark and marks `term_id`; an unknown id leaves none marked.
  void set_current_term(int64_t term_id);
  // Texts trimmed; sort_order one above the highest.  A taken name throws
  // DbError (uniqueness): check with term_by_name first.  With make_current the
  // switch is a second commit.
  int64_t add_term(std::string_view name, std::string_view start_date = "", std::string_view end_date = "",
                   bool make_current = false);
  void update_term(int64_t term_id, std::string_view name, std::string_view start_date, std::string_view end_date);
  // Throws InvalidArgument (nothing changed) while the term has exam batches or
  // when it is the last term.  Deleting the current term makes the oldest
  // remaining term current.
  void delete_term(int64_t term_id);
  int64_t term_exam_count(int64_t term_id);
  // Scores (not absences) in the term's batches.
  int64_t term_score_count(int64_t term_id);
  // The same of every term at once, by term id.
  IdCounts term_score_counts();
  // Nothing (every term) with all_terms; else the given term; else the current
  // term (nothing when no term exists).
  std::optional<int64_t> resolve_term_id(const TermScope& scope = {});
  // The school term `today` (default: the local date) falls in, such as
  // "2026-2027学年第一学期".  Needs no open database.
  static std::string default_term_name(std::optional<std::chrono::year_month_day> today = std::nullopt);

  // ---- classes -----------------------------------------------------------------

  std::vector<Row> list_classes();  // by id
  std::optional<Row> get_class(int64_t class_id);
  // Texts trimmed; a taken name throws DbError (uniqueness).
  int64_t create_class(std::string_view name, std::string_view grade = "", std::string_view head_teacher = "",
                       std::string_view note = "");
  void update_class(int64_t class_id, std::string_view name, std::string_view grade, std::string_view head_teacher,
                    std::string_view note);
  // Takes the class's students, their scores and the class's links with it;
  // photo files stay.
  void delete_class(int64_t class_id);
  // One row per class by id: the class's columns, student_count,
  // subject_count, exam_count and score_count (these two within the scope),
  // latest_exam and latest_exam_date (empty text when none).  score_count
  // counts the scores (not absences) of the class's students in the batches
  // of the scope, enabled by the class or not; it reads every such score, so
  // its cost grows with the classes and scores of the file.
  std::vector<Row> class_overview(const TermScope& scope = {});
  // The same rows without score_count, reading no score: for the pages that
  // list every class and do not show it.
  std::vector<Row> class_summaries(const TermScope& scope = {});

  // ---- students ----------------------------------------------------------------

  // Students with a number first, by number as text, then by id.
  std::vector<Row> list_students(int64_t class_id);
  // The same students, in the same order, with id, student_no, name and
  // gender only, for the analyses, which read no other column.
  std::vector<RosterLine> roster(int64_t class_id);
  std::optional<Row> get_student(int64_t student_id);
  // Texts trimmed; names are not checked for uniqueness.  An unknown class
  // throws DbError (foreign key).
  int64_t add_student(int64_t class_id, std::string_view name, std::string_view student_no = "",
                      std::string_view gender = "", std::string_view note = "");
  void update_student(int64_t student_id, std::string_view name, std::string_view student_no, std::string_view gender,
                      std::string_view note);
  // The bare file name of the photo inside DATA_DIR/photos; "" clears it.
  void set_student_photo(int64_t student_id, std::string_view filename);
  int64_t photo_count(int64_t class_id);
  // Deletes the student and its scores, then removes its photo file when the
  // stored name is a bare file name; file errors are ignored.
  void delete_student(int64_t student_id);
  // Adds each row whose trimmed name is neither empty nor taken in the class
  // (by a stored student or an earlier row).  Each student commits by itself,
  // so an error part-way keeps the students added before it; `progress`, when
  // given, counts as the call goes and tells the caller what they were.
  BulkAddResult bulk_add_students(int64_t class_id, const std::vector<RosterEntry>& rows,
                                  BulkAddResult* progress = nullptr);
  // Rows read through the keys name, student_no, gender and note (missing or
  // null counts as empty).
  BulkAddResult bulk_add_students(int64_t class_id, const std::vector<Row>& rows);
  // Any record with the four text fields (the importers' roster student).
  template <class R>
  requires requires(const R& r) {
    r.student_no;
    r.name;
    r.gender;
    r.note;
  }
  BulkAddResult bulk_add_students(int64_t class_id, const std::vector<R>& rows, BulkAddResult* progress = nullptr) {
    std::vector<RosterEntry> entries;
    entries.reserve(rows.size());
    for (const R& r : rows)
      entries.push_back({std::string(r.student_no), std::string(r.name), std::string(r.gender), std::string(r.note)});
    return bulk_add_students(class_id, entries, progress);
  }

  // ---- subjects and class-subject links -----------------------------------------
  //
  // A full mark is a Value: a number, or a text holding one.  Anything else
  // throws InvalidArgument before anything is written.  Where a full mark is
  // optional, null means "not given".

  std::vector<Row> all_subjects();  // by name, then id
  // Without a class, or when the class has not enabled it: the library record.
  // With a link: the same keys, teacher and full_mark taken from the link
  // (teacher only when the link's is not empty).
  std::optional<Row> get_subject(int64_t subject_id, std::optional<int64_t> class_id = std::nullopt);
  std::optional<Row> get_subject_by_name(std::string_view name);
  // Get-or-create by trimmed name: an existing subject is returned unchanged.
  int64_t create_subject(std::string_view name, std::string_view teacher = "", const Value& full_mark = 100.0);
  // create_subject, then enable_subject with the same teacher and full mark.
  int64_t add_subject(int64_t class_id, std::string_view name, std::string_view teacher = "",
                      const Value& full_mark = 100.0);
  // Changes the library record only; links keep their own values.  A taken
  // name throws DbError (uniqueness).
  void update_subject(int64_t subject_id, std::string_view name, std::string_view teacher, const Value& full_mark);
  void delete_subject(int64_t subject_id);  // with its links and scores
  // Scores (not absences) of the subject; with a class, of its students.
  int64_t subject_score_usage(int64_t subject_id, std::optional<int64_t> class_id = std::nullopt);
  int64_t subject_class_count(int64_t subject_id);
  // The scores of the subject above `full_mark` among those a full mark
  // judges: with a class, its students' (the class's own full mark); without
  // one, those of the classes whose link has no full mark of its own (null,
  // empty or 0), which the library's judges.  What a form that lowers a
  // full mark warns of.
  int64_t scores_above(int64_t subject_id, double full_mark, std::optional<int64_t> class_id = std::nullopt);
  // Grouped forms for pages that list many subjects: by subject, the class's
  // usage (scores as subject_score_usage with the class, and the batches that
  // hold them, in every term); the scores of every class (subject_score_usage
  // without one); the classes that enabled each subject.
  std::unordered_map<int64_t, SubjectUsage> class_subject_usage(int64_t class_id);
  IdCounts subject_score_counts();
  IdCounts subject_class_counts();
  std::vector<Row> subject_classes(int64_t subject_id);  // id, name by class id
  // The class's enabled subjects (id, name, teacher, full_mark, sort_order,
  // created_at, link_id, class_teacher, class_full_mark, global_teacher,
  // global_full_mark) by link order, library order, id.
  std::vector<Row> list_subjects(int64_t class_id);
  std::vector<Row> available_subjects(int64_t class_id);  // not enabled; by name, then id
  std::optional<Row> class_subject(int64_t class_id, int64_t subject_id);
  // Update-or-insert of the link; returns its id.  An existing link always
  // takes the (trimmed) teacher; full mark and order are kept when not given.
  // A new link takes the library's full mark when none is given.
  int64_t enable_subject(int64_t class_id, int64_t subject_id, std::string_view teacher = "",
                         const Value& full_mark = Value(), std::optional<int64_t> sort_order = std::nullopt);
  void update_class_subject(int64_t class_id, int64_t subject_id, std::string_view teacher, const Value& full_mark);
  // Deletes the class's scores and absences of the subject in the batches the
  // class has enabled, and the link, in one commit.  Records of the class's
  // students in batches it has not enabled stay.
  void disable_subject(int64_t class_id, int64_t subject_id);
  // The number of scores (absences not counted) among the records
  // disable_subject would delete: what its warning names.
  int64_t subject_disable_count(int64_t class_id, int64_t subject_id);
  // Exam names for which at least `min_classes` classes have scores of the
  // subject in a batch they enabled; by name.
  std::vector<std::string> common_exam_names(int64_t subject_id, int64_t min_classes = 2, const TermScope& scope = {});

  // ---- exam batches and class-exam links ------------------------------------------

  // The batches of the scope (columns plus term_name) by name, then id.
  std::vector<Row> all_exams(const TermScope& scope = {});
  std::optional<Row> get_exam_global(int64_t exam_id);
  // Lowest id of that trimmed name within the scope.
  std::optional<Row> get_exam_by_name(std::string_view name, const TermScope& scope = {});
  // Get-or-create within `term_id` (default: the current term).
  int64_t create_exam(std::string_view name, std::string_view batch = "", std::string_view note = "",
                      std::optional<int64_t> term_id = std::nullopt);
  // create_exam, then enable_exam with the date and note.
  int64_t add_exam(int64_t class_id, std::string_view name, std::string_view exam_date = "",
                   std::string_view batch = "", std::string_view note = "",
                   std::optional<int64_t> term_id = std::nullopt);
  // With a term, also moves the batch (with its links and scores) there.  A
  // name taken in that term throws DbError (uniqueness).
  void update_exam(int64_t exam_id, std::string_view name, std::string_view batch, std::string_view note,
                   std::optional<int64_t> term_id = std::nullopt);
  void delete_exam(int64_t exam_id);  // with its links and scores
  // The batch's six columns; when a link is found (the class's, or without a
  // class the batch's first link) also class_id, exam_date, link_id,
  // class_note, global_note, sort_order, with note following the note rule.
  std::optional<Row> get_exam(int64_t exam_id, std::optional<int64_t> class_id = std::nullopt);
  // The class's enabled batches in the scope, in the class's exam order: dated
  // first by date text, then link order, then id.
  std::vector<Row> list_exams(int64_t class_id, const TermScope& scope = {});
  std::vector<Row> exams_for_class(int64_t class_id);
  std::optional<Row> class_exam(int64_t class_id, int64_t exam_id);
  std::vector<Row> available_exams(int64_t class_id, const TermScope& scope = {});
  // Update-or-insert of the link; an existing link always takes the (trimmed)
  // date and note, keeping its order unless one is given.
  int64_t enable_exam(int64_t class_id, int64_t exam_id, std::string_view exam_date = "", std::string_view note = "",
                      std::optional<int64_t> sort_order = std::nullopt);
  void update_class_exam(int64_t class_id, int64_t exam_id, std::string_view exam_date, std::string_view note);
  // Deletes the class's scores and absences of the batch (commit), then the link (commit).
  void disable_exam(int64_t class_id, int64_t exam_id);
  int64_t exam_class_count(int64_t exam_id);
  std::vector<Row> exam_classes(int64_t exam_id);  // id, name by class id
  // The batch before `exam_id` in list_exams(class_id) of the current term.
  std::optional<Row> prev_exam(int64_t class_id, int64_t exam_id);
  int64_t exam_score_count(int64_t exam_id, std::optional<int64_t> class_id = std::nullopt);
  // Grouped forms for pages that list many batches: by batch of `exam_ids`,
  // the class's usage (scores as exam_score_count with the class, and the
  // subjects that hold them); the scores of every class (exam_score_count
  // without one); the classes that enabled each batch; by subject, the class's
  // scores in one batch (the sizes of subject_scores).
  std::unordered_map<int64_t, ExamUsage> class_exam_usage(int64_t class_id, const std::vector<int64_t>& exam_ids);
  IdCounts exam_score_counts(const std::vector<int64_t>& exam_ids);
  IdCounts exam_class_counts(const std::vector<int64_t>& exam_ids);
  IdCounts class_exam_subject_counts(int64_t class_id, int64_t exam_id);

  // ---- scores ------------------------------------------------------------------------
  //
  // No record: not entered.  A record with a null score: absent.  A number (0
  // included): the score.

  // Null deletes the record; a number (or a text holding one) is upserted.  A
  // value that is not a finite number throws InvalidArgument.
  void set_score(int64_t exam_id, int64_t student_id, int64_t subject_id, const Value& score);
  // true: the record becomes an absence; false: the record is deleted.
  void set_absent(int64_t exam_id, int64_t student_id, int64_t subject_id, bool absent = true);
  // The scores (not absences) of one batch and subject.  Like exam_scores,
  // in the order SQLite returns the fixed statement (no ORDER BY); sums built
  // by walking them depend on that order.
  ScoreMap subject_scores(int64_t exam_id, int64_t subject_id, std::optional<int64_t> class_id = std::nullopt);
  // The class's scores (not absences) in `exam_ids`, of `subject_id` only when
  // given: the records exam_scores and subject_scores give for the class,
  // batch by batch, in one read that starts from the students, student by
  // student (sort by id for their order).  A score stored as text is read as
  // the number it holds; any other text throws InvalidArgument.
  std::vector<ScoreEntry> class_score_entries(int64_t class_id, const std::vector<int64_t>& exam_ids,
                                              std::optional<int64_t> subject_id = std::nullopt);
  // Score records (all six columns) of every subject of the batch; absences left out.
  std::vector<Row> exam_scores(int64_t exam_id, std::optional<int64_t> class_id = std::nullopt);
  std::set<int64_t> absent_students(int64_t exam_id, int64_t subject_id,
                                    std::optional<int64_t> class_id = std::nullopt);
  // Both return the number of records deleted, absences included.
  int64_t clear_subject_scores(int64_t exam_id, int64_t subject_id, std::optional<int64_t> class_id = std::nullopt);
  int64_t clear_exam_scores(int64_t exam_id, std::optional<int64_t> class_id = std::nullopt);
  GlobalStats global_stats(const TermScope& scope = {});
  // Latest first, one row per batch, subject and class with scores:
  // exam_name, exam_date, subject_name, class_name, updated_at, filled.
  std::vector<Row> recent_scores(int64_t limit = 8, const TermScope& scope = {});

 private:
  // Resets a statement from prepare() when the scope that runs it ends.
  struct Reset {
    Database* self;
    sqlite3_stmt* st;
    ~Reset() { self->release(st); }
  };

  sqlite3* handle();
  sqlite3_stmt* prepare(std::string_view sql);
  void release(sqlite3_stmt* stmt) noexcept;
  [[noreturn]] void fail(std::string_view sql, int rc);
  // Runs one statement; a first INSERT, UPDATE, DELETE or REPLACE outside a
  // transaction begins one.  `rows` (when given) receives the result rows,
  // at most `max_rows` of them.  Returns the number of rows changed.
  int64_t run(std::string_view sql, const std::vector<Value>& params, std::vector<Row>* rows = nullptr,
              size_t max_rows = SIZE_MAX);
  int64_t run_rows(std::string_view sql, const std::vector<Value>& params, const std::function<bool(Row)>& on_row);
  void exec_script(const char* sql, std::string_view what);
  bool in_transaction() const;
  void begin();
  void commit();
  void rollback() noexcept;
  // Runs `f`; when it throws, rolls back whatever it left uncommitted.
  template <class F>
  decltype(auto) write_op(F&& f);
  int64_t count(std::string_view sql, const std::vector<Value>& params = {});
  // A number, or a text holding one, as a double; anything else throws
  // InvalidArgument naming `what` (a full mark, a score).
  static double number_arg(const Value& v, std::string_view what);
  // Adds the condition "e.term_id=?" and its value when `scope` names a term
  // (the exams table is "e" in every query that takes a scope).
  void add_term_condition(const TermScope& scope, std::vector<std::string>& conditions, std::vector<Value>& params);
  // The library exams that meet `conditions` (of our own, joined with AND)
  // and are in `scope`, with their term names, by name.
  std::vector<Row> library_exams(std::vector<std::string> conditions, std::vector<Value> params,
                                 const TermScope& scope);
  // class_overview, with score_count or without it (class_summaries).
  std::vector<Row> class_rows(const TermScope& scope, bool with_score_count);
  // A copy of `row` with the named columns replaced (or appended when new).
  static Row with_values(const Row& row, const std::vector<std::pair<std::string_view, Value>>& changes);

  // Layout checks and upgrades of the open sequence.
  void open_layout(const char*& step, const std::function<void()>& on_upgrading);
  void begin_immediate();
  int64_t highest_id(std::string_view table, std::string_view column);
  void keep_sequences_past_scores();
  [[noreturn]] void report_merge_conflict(std::string_view column, std::string_view what, const DbError& error);
  std::optional<Row> unnamed_subject_origin(const Value& subject_id);
  std::vector<std::string> column_names(std::string_view table);
  std::vector<std::string> probe_columns(std::string_view table);
  bool table_exists(std::string_view table);
  int64_t sequence_floor(std::string_view table);
  void keep_sequence(std::string_view table, int64_t floor);
  bool is_legacy(std::string_view table);
  bool exams_lack_terms();
  bool needs_upgrade();
  void drop_referenced_table(std::string_view table);
  void replace_per_class_table(std::string_view table, const std::vector<Row>& old, std::string_view backup,
                               const char* create_backup, const char* create_table);
  void move_scores(std::string_view table, std::string_view column, std::string_view what,
                   const std::vector<std::pair<int64_t, int64_t>>& moves, int64_t floor);
  using LinkValues = std::function<std::vector<Value>(const Row& backup_row, const Value& class_id, const Value& id)>;
  void link_legacy_rows(std::string_view backup, std::string_view lookup, std::string_view unnamed,
                        std::string_view insert, const LinkValues& link);
  void migrate_legacy_subjects();
  void migrate_legacy_exams();
  void migrate_legacy_links();
  void migrate_legacy_exam_links();
  void ensure_term_schema();
  void rebuild_exams_with_terms();
  void ensure_student_photo_column();
  void ensure_score_indexes();
  void ensure_score_tally();
  // Rewrites as YYYY-MM-DD the term and class exam dates that have the date
  // shape but another spelling (2026-9-5, full-width digits), so that every
  // ordering by date is an order in time.  Writes only rows that need it.
  void normalize_dates();
  void set_foreign_keys(bool on);

  // SQLite's busy handler: waits in growing steps until busy_timeout_ms_
  // have passed since the wait began, or while the file is being opened
  // until its waits together have lasted that long, calling wait_hook_ as
  // it begins.
  static int on_busy(void* self, int count);
  // SQLite's progress handler while a long upgrade runs: calls
  // upgrade_progress_ every 0.1 s or so.
  static int on_progress(void* self);

  friend struct DatabaseHooks;

  std::string path_;
  sqlite3* conn_ = nullptr;
  int busy_timeout_ms_ = 5000;
  // While the constructor runs: how long its waits for other programs have
  // lasted so far, together.
  std::optional<std::chrono::steady_clock::duration> open_waited_;
  int64_t committed_writes_ = 0;
  std::chrono::steady_clock::time_point busy_since_, busy_last_;
  std::function<void()> upgrade_progress_;
  std::chrono::steady_clock::time_point progress_last_;
  std::function<void()> wait_hook_;
  int read_depth_ = 0;         // ReadScopes alive
  bool read_began_ = false;    // the outermost one began the open transaction
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

template <class F>
decltype(auto) Database::write_op(F&& f) {
  try {
    return f();
  } catch (...) {
    rollback();
    throw;
  }
}

}  // namespace velkor
