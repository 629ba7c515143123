// Terms: the global library of school terms and the current term.
//
// The current term lives in the database (is_current) so that it outlasts a
// run.  Several marked terms are tolerated (the lowest id wins); set_current_term
// always leaves at most one marked.
#include <ctime>

#include "velkor/core/db.hpp"
#include "velkor/core/text.hpp"

namespace velkor {

std::vector<Row> Database::list_terms() {
  return q(
      "SELECT t.*, (SELECT COUNT(*) FROM exams e WHERE e.term_id=t.id) AS exam_count FROM terms t "
      "ORDER BY t.sort_order, t.id");
}

std::optional<Row> Database::get_term(int64_t term_id) { return q1("SELECT * FROM terms WHERE id=?", {term_id}); }

// Trims the name the same way add_term and update_term do before storing it, so blanks around the
// argument don't prevent a match.
std::optional<Row> Database::term_by_name(std::string_view name) {
  return q1("SELECT * FROM terms WHERE name=?", {text::trim(name)});
}

// With no term marked, the highest sort_order wins and the higher id breaks a tie, so the result
// is empty only when there are no terms at all.
std::optional<Row> Database::current_term() {
  if (auto marked = q1("SELECT * FROM terms WHERE is_current=1 ORDER BY id LIMIT 1")) return marked;
  return q1("SELECT * FROM terms ORDER BY sort_order DESC, id DESC LIMIT 1");
}

std::optional<int64_t> Database::current_term_id() {
  auto term = current_term();
  if (!term) return std::nullopt;
  return (*term)["id"].int_or(0);
}

std::string Database::current_term_name() {
  auto term = current_term();
  return term ? term->text("name") : std::string("未设置学期");
}

void Database::set_current_term(int64_t term_id) {
  write_op([&] {
    // Every mark is cleared first, so an id that no row holds leaves no term marked, and
    // current_term then falls back to its sort order.
    run("UPDATE terms SET is_current=0", {});
    run("UPDATE terms SET is_current=1 WHERE id=?", {term_id});
    commit();
  });
}

int64_t Database::add_term(std::string_view name, std::string_view start_date, std::string_view end_date,
                           bool make_current) {
  // MAX over an empty table is NULL, which COALESCE turns into 0: the first term gets sort_order
  // 1, and after orders 1 and 4 the next gets 5.
  int64_t highest = count("SELECT COALESCE(MAX(sort_order), 0) AS m FROM terms");
  int64_t id =
      ex("INSERT INTO terms (name, start_date, end_date, is_current, sort_order, created_at) VALUES (?,?,?,?,?,?)",
         {text::trim(name), text::normalize_date(start_date), text::normalize_date(end_date), 0, highest + 1, now_text()});
  // The row goes in unmarked because set_current_term also clears the mark of the previous term.
  if (make_current) set_current_term(id);
  return id;
}

void Database::update_term(int64_t term_id, std::string_view name, std::string_view start_date,
                           std::string_view end_date) {
  ex("UPDATE terms SET name=?, start_date=?, end_date=? WHERE id=?",
     {text::trim(name), text::normalize_date(start_date), text::normalize_date(end_date), term_id});
}

void Database::delete_term(int64_t term_id) {
  if (term_exam_count(term_id) != 0) throw InvalidArgument("该学期下仍有考试批次，请先删除或移动到其他学期");
  if (count("SELECT COUNT(*) FROM terms") <= 1) throw InvalidArgument("至少保留一个学期，可先新建学期再删除");
  // Read before the delete, while the row still holds its mark; an id that no row holds counts as
  // not current.
  auto row = q1("SELECT is_current FROM terms WHERE id=?", {term_id});
  bool was_current = row && (*row)["is_current"].int_or(0) != 0;
  ex("DELETE FROM terms WHERE id=?", {term_id});
  // The oldest remaining term, not the newest that current_term would fall back to.
  if (was_current) {
    if (auto first = q1("SELECT id FROM terms ORDER BY sort_order, id LIMIT 1")) set_current_term(first->id());
  }
}

int64_t Database::term_exam_count(int64_t term_id) {
  return count("SELECT COUNT(*) AS c FROM exams WHERE term_id=?", {term_id});
}

// The scores of a term are summed from the tally of its batches: a few rows
// per batch, however many classes wrote them.
int64_t Database::term_score_count(int64_t term_id) {
  // In SQLite, CROSS JOIN fixes the join order, so the exams of the term drive the lookup in the
  // tally.
  return count(
      "SELECT SUM(t.n) AS c FROM exams e CROSS JOIN score_tally t ON t.exam_id=e.id WHERE e.term_id=?", {term_id});
}

// Counts all terms in one grouped query; a term whose batches have no tally rows gets no entry.
IdCounts Database::term_score_counts() {
  IdCounts counts;
  for (const Row& r : q("SELECT e.term_id, SUM(t.n) AS c FROM exams e CROSS JOIN score_tally t ON t.exam_id=e.id "
                        "WHERE e.term_id IS NOT NULL GROUP BY e.term_id"))
    counts.set(r[0].as_int(), r[1].as_int());
  return counts;
}

// all_terms takes precedence over an explicit term_id, which is returned without checking that it
// exists. An empty result means either no restriction or that there is no term yet.
std::optional<int64_t> Database::resolve_term_id(const TermScope& scope) {
  if (scope.all_terms) return std::nullopt;
  if (scope.term_id) return scope.term_id;
  return current_term_id();
}

std::string Database::default_term_name(std::optional<std::chrono::year_month_day> today) {
  int year, month;
  if (today) {
    year = static_cast<int>(today->year());
    month = static_cast<int>(static_cast<unsigned>(today->month()));
  } else {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0.
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
  }
  auto name = [](int first, const char* which) {
    return text::int_text(first) + "-" + text::int_text(first + 1) + "学年" + which;
  };
  // The school year starts in August: September 2024 gives 2024-2025 and the first term.
  if (month >= 8) return name(year, "第一学期");
  // January still belongs to the first term of the year before, so January 2025 also gives
  // 2024-2025.
  if (month == 1) return name(year - 1, "第一学期");
  // February to July remain: March 2025 gives the second term of 2024-2025.
  return name(year - 1, "第二学期");
}

}  // namespace velkor
