// Exam batches: global records of one term, enabled per class through
// class_exams, which carries the class's own date, note and order.
//
// The class's exam order (dated links first by date text, then link order,
// then batch id) is the order every analysis walks; prev_exam follows it.
#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor {

// Both callers hand over ready conditions, joined here with AND, so the list must hold at least
// one entry. The values in params must follow the order of the question marks across the
// conditions. The LEFT JOIN keeps a batch that has no term, with term_name NULL.
std::vector<Row> Database::library_exams(std::vector<std::string> conditions, std::vector<Value> params,
                                         const TermScope& scope) {
  add_term_condition(scope, conditions, params);
  return q("SELECT e.*, t.name AS term_name FROM exams e LEFT JOIN terms t ON t.id=e.term_id WHERE " +
               text::join(conditions, " AND ") + " ORDER BY e.name, e.id",
           params);
}

// The condition 1=1 filters nothing; it keeps the WHERE clause valid when the scope contributes no
// condition of its own.
std::vector<Row> Database::all_exams(const TermScope& scope) { return library_exams({"1=1"}, {}, scope); }

std::optional<Row> Database::get_exam_global(int64_t exam_id) {
  return q1("SELECT * FROM exams WHERE id=?", {exam_id});
}

// Matches the trimmed name exactly. When the scope resolves to no term, the search covers every
// term, and ordering by id puts the oldest id first among batches of the same name.
std::optional<Row> Database::get_exam_by_name(std::string_view name, const TermScope& scope) {
  std::string trimmed = text::trim(name);
  auto tid = resolve_term_id(scope);
  if (!tid) return q1("SELECT * FROM exams WHERE name=? ORDER BY id", {trimmed});
  // IS compares like = but also matches NULL with NULL.
  return q1("SELECT * FROM exams WHERE name=? AND (term_id IS ?) ORDER BY id", {trimmed, *tid});
}

// Finds or creates: a batch of the same trimmed name in the term is returned as it stands, and the
// batch and note passed in are then not written to it. So " Midterm " yields the id of an existing
// "Midterm".
int64_t Database::create_exam(std::string_view name, std::string_view batch, std::string_view note,
                              std::optional<int64_t> term_id) {
  std::string trimmed = text::trim(name);
  // An explicit term wins over the current one. If neither exists, the new row is stored with a
  // NULL term_id.
  std::optional<int64_t> term = term_id ? term_id : current_term_id();
  // Without any term the lookup covers every term, as resolve_term_id does.
  if (auto existing = get_exam_by_name(trimmed, TermScope{term, false})) return existing->id();
  return ex("INSERT INTO exams (name, term_id, batch, note, created_at) VALUES (?,?,?,?,?)",
            {trimmed, term ? Value(*term) : Value(), text::trim(batch), text::trim(note), now_text()});
}

// Returns the id of the batch, not of the link that enable_exam returns. The note goes to both
// places, but when create_exam finds an existing batch its global note stays and only the class
// link takes the new one. If the class already has the batch, its date and note are overwritten.
int64_t Database::add_exam(int64_t class_id, std::string_view name, std::string_view exam_date, std::string_view batch,
                           std::string_view note, std::optional<int64_t> term_id) {
  int64_t id = create_exam(name, batch, note, term_id);
  enable_exam(class_id, id, exam_date, note);
  return id;
}

void Database::update_exam(int64_t exam_id, std::string_view name, std::string_view batch, std::string_view note,
                           std::optional<int64_t> term_id) {
  // A missing term_id means "leave the term alone", so this method can move a batch to another
  // term but cannot clear its term.
  if (!term_id) {
    ex("UPDATE exams SET name=?, batch=?, note=? WHERE id=?",
       {text::trim(name), text::trim(batch), text::trim(note), exam_id});
  } else {
    ex("UPDATE exams SET name=?, batch=?, note=?, term_id=? WHERE id=?",
       {text::trim(name), text::trim(batch), text::trim(note), *term_id, exam_id});
  }
}

void Database::delete_exam(int64_t exam_id) { ex("DELETE FROM exams WHERE id=?", {exam_id}); }

std::optional<Row> Database::get_exam(int64_t exam_id, std::optional<int64_t> class_id) {
  auto exam = get_exam_global(exam_id);
  if (!exam) return std::nullopt;
  // Without a class, the batch's first link tells a caller a class that takes part.
  std::optional<Row> link =
      class_id ? class_exam(*class_id, exam_id)
               : q1("SELECT * FROM class_exams WHERE exam_id=? ORDER BY sort_order, id LIMIT 1", {exam_id});
  // A batch without a matching link comes back as the bare exams row, without class_id, link_id,
  // class_note or the other link columns, so callers must allow for their absence.
  if (!link) return exam;
  const Value& link_note = (*link)["note"];
  const Value& exam_note = (*exam)["note"];
  // The effective note is the class's own, or the global one when that is null or empty: link note
  // "" and batch note "Oral" give note "Oral", class_note "" and global_note "Oral". Nulls in the
  // date and the two separate notes become empty text.
  return with_values(*exam,
                     {
                         {"note", link_note.is_null_or_empty() ? exam_note : link_note},
                         {"class_id", (*link)["class_id"]},
                         {"exam_date", (*link)["exam_date"].is_null_or_empty() ? Value("") : (*link)["exam_date"]},
                         {"link_id", (*link)["id"]},
                         {"class_note", link_note.is_null() ? Value("") : link_note},
                         {"global_note", exam_note.is_null() ? Value("") : exam_note},
                         {"sort_order", (*link)["sort_order"]},
                     });
}

std::vector<Row> Database::list_exams(int64_t class_id, const TermScope& scope) {
  std::vector<std::string> conditions{"ce.class_id=?"};
  std::vector<Value> params{class_id};
  // The class condition and its value are already first in both lists, so the scope's additions
  // must keep text and values in step.
  add_term_condition(scope, conditions, params);
  // The CASE gives dated links 0 and undated ones 1, so undated links come last instead of first,
  // where an empty date would sort. Dates compare as text: 2026-09-05 precedes 2026-10-01, whereas
  // an unpadded 2026-9-5 would follow it. The COALESCE picks the note by the same rule as
  // get_exam, and e.id settles ties so that the order is stable.
  return q(
      "SELECT e.id, e.name, e.batch, e.term_id, t.name AS term_name, COALESCE(NULLIF(ce.note, ''), e.note) AS note, "
      "ce.exam_date, ce.class_id, ce.id AS link_id, ce.note AS class_note, e.note AS global_note, ce.sort_order, "
      "e.created_at "
      "FROM class_exams ce JOIN exams e ON e.id=ce.exam_id LEFT JOIN terms t ON t.id=e.term_id WHERE " +
          text::join(conditions, " AND ") +
          " ORDER BY (CASE WHEN ce.exam_date IS NULL OR ce.exam_date='' THEN 1 ELSE 0 END), ce.exam_date, "
          "ce.sort_order, e.id",
      params);
}

std::vector<Row> Database::exams_for_class(int64_t class_id) { return list_exams(class_id); }

std::optional<Row> Database::class_exam(int64_t class_id, int64_t exam_id) {
  return q1("SELECT * FROM class_exams WHERE class_id=? AND exam_id=?", {class_id, exam_id});
}

// NOT IN matches no row at all once its subquery yields a NULL, so this relies on every link of
// the class having an exam_id.
std::vector<Row> Database::available_exams(int64_t class_id, const TermScope& scope) {
  return library_exams({"e.id NOT IN (SELECT exam_id FROM class_exams WHERE class_id=?)"}, {class_id}, scope);
}

// Inserts the link or updates the one already there, and returns the link's id either way. Without
// a sort_order, an existing link keeps its position and a new one goes to the end.
int64_t Database::enable_exam(int64_t class_id, int64_t exam_id, std::string_view exam_date, std::string_view note,
                              std::optional<int64_t> sort_order) {
  if (auto link = class_exam(class_id, exam_id)) {
    // Enabling an enabled batch sets its date and note, even to nothing.
    Value order = sort_order ? Value(*sort_order) : (*link)["sort_order"];
    ex("UPDATE class_exams SET exam_date=?, note=?, sort_order=? WHERE id=?",
       {text::normalize_date(exam_date), text::trim(note), order, (*link)["id"]});
    return link->id();
  }
  // The first link of a class gets 0 + 1 = 1; after orders 1, 2 and 5 the next is 6, so gaps are
  // not filled.
  Value order =
      sort_order
          ? Value(*sort_order)
          : Value(count("SELECT COALESCE(MAX(sort_order), 0) AS m FROM class_exams WHERE class_id=?", {class_id}) + 1);
  return ex("INSERT INTO class_exams (class_id, exam_id, exam_date, note, sort_order, created_at) VALUES (?,?,?,?,?,?)",
            {class_id, exam_id, text::normalize_date(exam_date), text::trim(note), order, now_text()});
}

// Changes only an existing link and leaves its sort_order alone. If the class does not have the
// batch, no row matches and nothing is created.
void Database::update_class_exam(int64_t class_id, int64_t exam_id, std::string_view exam_date, std::string_view note) {
  ex("UPDATE class_exams SET exam_date=?, note=? WHERE class_id=? AND exam_id=?",
     {text::normalize_date(exam_date), text::trim(note), class_id, exam_id});
}

// Scores are found through the students' present class_id, so other classes keep theirs for the
// same batch. Enabling the batch again restores the link but not the deleted scores.
void Database::disable_exam(int64_t class_id, int64_t exam_id) {
  // Two commits: the scores are gone even if removing the link fails.
  ex("DELETE FROM scores WHERE exam_id=? AND student_id IN (SELECT id FROM students WHERE class_id=?)",
     {exam_id, class_id});
  // The link goes last, so if this step fails the batch still shows as enabled and the call can be
  // repeated.
  ex("DELETE FROM class_exams WHERE class_id=? AND exam_id=?", {class_id, exam_id});
}

int64_t Database::exam_class_count(int64_t exam_id) {
  return count("SELECT COUNT(*) AS c FROM class_exams WHERE exam_id=?", {exam_id});
}

std::vector<Row> Database::exam_classes(int64_t exam_id) {
  return q(
      "SELECT c.id, c.name FROM class_exams ce JOIN classes c ON c.id=ce.class_id WHERE ce.exam_id=? "
      "ORDER BY c.id",
      {exam_id});
}

// Searches the ordered list of list_exams, so a change to that ORDER BY changes which batch counts
// as previous. With batches 7, 3, 9 in order, the one before 9 is 3. The first batch and one the
// class does not have both give nullopt.
std::optional<Row> Database::prev_exam(int64_t class_id, int64_t exam_id) {
  std::vector<Row> exams = list_exams(class_id);
  for (size_t i = 0; i < exams.size(); ++i) {
    if (exams[i]["id"] == Value(exam_id)) {
      if (i == 0) return std::nullopt;
      return exams[i - 1];
    }
  }
  return std::nullopt;
}

// A batch's scores of every class are its tally; a class's are counted from
// its students (idx_scores_exam_student).
int64_t Database::exam_score_count(int64_t exam_id, std::optional<int64_t> class_id) {
  // The tally holds one row per subject, so 30 and 28 scores in two subjects add up to 58.
  if (!class_id) return count("SELECT SUM(n) AS c FROM score_tally WHERE exam_id=?", {exam_id});
  // In SQLite, CROSS JOIN fixes the loop order: the class's students are read first and each one's
  // scores are then looked up. A NULL score is an absence and is not counted.
  return count(
      "SELECT COUNT(*) AS c FROM students st CROSS JOIN scores sc ON sc.student_id=st.id WHERE st.class_id=? AND "
      "sc.exam_id=? AND sc.score IS NOT NULL",
      {*class_id, exam_id});
}

// A batch without scores in this class gets no entry in the map, so callers must read a missing
// key as zero.
std::unordered_map<int64_t, ExamUsage> Database::class_exam_usage(int64_t class_id,
                                                                  const std::vector<int64_t>& exam_ids) {
  std::unordered_map<int64_t, ExamUsage> usage;
  if (exam_ids.empty()) return usage;
  // The class id goes first because its question mark stands before the IN list.
  std::vector<Value> params{class_id};
  for (int64_t id : exam_ids) params.emplace_back(id);
  // Thirty students with scores in each of two subjects give the pair 60 and 2.
  for (const Row& r : q("SELECT sc.exam_id, COUNT(*), COUNT(DISTINCT sc.subject_id) FROM students st CROSS JOIN "
                        "scores sc ON sc.student_id=st.id WHERE st.class_id=? AND sc.exam_id IN (" +
                            placeholders(exam_ids.size()) + ") AND sc.score IS NOT NULL GROUP BY sc.exam_id",
                        params))
    usage[r[0].as_int()] = {r[1].as_int(), r[2].as_int()};
  return usage;
}

// The every-class form of exam_score_count for many batches in one query. Batches without tally
// rows are never set in the result.
IdCounts Database::exam_score_counts(const std::vector<int64_t>& exam_ids) {
  IdCounts counts;
  if (exam_ids.empty()) return counts;
  std::vector<Value> params(exam_ids.begin(), exam_ids.end());
  for (const Row& r : q("SELECT exam_id, SUM(n) FROM score_tally WHERE exam_id IN (" + placeholders(exam_ids.size()) +
                            ") GROUP BY exam_id",
                        params))
    counts.set(r[0].as_int(), r[1].as_int());
  return counts;
}

IdCounts Database::exam_class_counts(const std::vector<int64_t>& exam_ids) {
  IdCounts counts;
  if (exam_ids.empty()) return counts;
  std::vector<Value> params(exam_ids.begin(), exam_ids.end());
  for (const Row& r : q("SELECT exam_id, COUNT(*) FROM class_exams WHERE exam_id IN (" +
                            placeholders(exam_ids.size()) + ") GROUP BY exam_id",
                        params))
    counts.set(r[0].as_int(), r[1].as_int());
  return counts;
}

// Dates are stored as YYYY-MM-DD (normalize_date), which every ordering by
// date text relies on.  A file written by hand, by an older build or by the
// older program may hold 2026-9-5 or full-width digits: such a date is
// rewritten, while text that is no date stays as it is.  The class links are
// many, so a partial index keeps the few whose date is not written that way;
// SQLite keeps it up whichever program writes, and a file in order costs a
// look at an empty index and the two dates of each term.
void Database::normalize_dates() {
  // Builds one predicate for both the index and the queries. SQLite uses a partial index only when
  // the query's WHERE implies the index's, and INDEXED BY turns a mismatch into an error, so the
  // two texts must stay alike. NULL and empty dates fail the first test and are skipped.
  auto odd = [](std::string_view column) {
    std::string c(column);
    return c + "<>'' AND " + c + " NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'";
  };
  // Must run before the loop, because a query with INDEXED BY fails if the named index does not
  // exist.
  run("CREATE INDEX IF NOT EXISTS idx_class_exams_odd_date ON class_exams(exam_date) WHERE " + odd("exam_date"), {});
  static const char* const kColumns[][3] = {{"terms", "", "start_date"},
                                            {"terms", "", "end_date"},
                                            {"class_exams", " INDEXED BY idx_class_exams_odd_date", "exam_date"}};
  for (const auto& [table, index, column] : kColumns) {
    const std::string col = column;
    // The rows are all fetched before the first UPDATE, so rewriting a date, which takes its row
    // out of the partial index, does not disturb the loop.
    for (const Row& r : q("SELECT id, " + col + " FROM " + table + index + " WHERE " + odd(col))) {
      if (!r[1].is_text()) continue;
      std::string date = text::normalize_date(r[1].as_text());
      // Both tests are needed: the text must have changed and must now parse as a date. So
      // 2026-9-5 becomes 2026-09-05, while "next week" stays and is looked at again on the next
      // call.
      if (date != r[1].as_text() && text::parse_date(date))
        run(std::string("UPDATE ") + table + " SET " + col + "=? WHERE id=?", {date, r[0]});
    }
  }
}

// Splits the class count of exam_score_count by subject, with the same join and the same skipping
// of absences. A subject with no scores is not set.
IdCounts Database::class_exam_subject_counts(int64_t class_id, int64_t exam_id) {
  IdCounts counts;
  for (const Row& r : q("SELECT sc.subject_id, COUNT(*) FROM students st CROSS JOIN scores sc ON "
                        "sc.student_id=st.id WHERE st.class_id=? AND sc.exam_id=? AND sc.score IS NOT NULL "
                        "GROUP BY sc.subject_id",
                        {class_id, exam_id}))
    counts.set(r[0].as_int(), r[1].as_int());
  return counts;
}

}  // namespace velkor
