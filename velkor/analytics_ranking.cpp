// Class rankings by subject and by total, rank progress, and the two-exam
// total ranking of a class.
#include <algorithm>

#include "velkor/analytics.hpp"
#include "velkor/analytics_internal.hpp"
#include "velkor/text.hpp"

namespace velkor::analytics {

namespace detail {

RankedScores ranked_subject(const ScoreMap& scores) {
  RankedScores r;
  // Only the address is kept, so the caller's map must stay alive and in place for as long as the
  // result is used.
  r.view = &scores;
  r.ranks = competition_ranks(scores);
  return r;
}

// Unlike ranked_subject, this copies the totals into the result, so the table may be a temporary.
// The ranks are taken from the table and not worked out again.
RankedScores ranked_totals(const TotalTable& table) {
  RankedScores r;
  for (const auto& [id, entry] : table) {
    r.own.insert(id, entry.total);
    r.ranks.insert(id, entry.rank);
    r.counts.insert(id, entry.count);
  }
  return r;
}

// The order is kept because ranking_body uses roster position for ties and for unscored students.
// A missing number or gender becomes an empty text.
std::vector<RosterStudent> roster_of(const std::vector<Row>& students) {
  std::vector<RosterStudent> out;
  out.reserve(students.size());
  for (const Row& st : students) {
    out.push_back({st["id"].as_int(), text_or_empty(st["student_no"]), st["name"].str(), text_or_empty(st["gender"])});
  }
  return out;
}

// Builds one row per roster student, filling in what each side knows about them, then arranges the
// rows through a list of positions. A student missing from either side keeps empty fields, and a
// difference is computed only when both of its values exist.
RankingBody ranking_body(const std::vector<RosterStudent>& roster, const RankedScores& current,
                         const RankedScores& prev, double full_mark) {
  RankingBody body;
  // The statistics cover all the current scores, whether or not the student is on the roster. With
  // an empty roster they are still filled in although there are no rows.
  body.stats = stats(current.scores().values(), full_mark);
  std::vector<RankingRow> rows;
  rows.reserve(roster.size());
  for (const RosterStudent& student : roster) {
    RankingRow row;
    row.student_id = student.id;
    row.student_no = student.student_no;
    row.name = student.name;
    row.gender = student.gender;
    if (const double* s = current.scores().find(row.student_id)) row.score = *s;
    if (const int64_t* r = current.ranks.find(row.student_id)) row.rank = *r;
    row.grade = grade_of(row.score, full_mark);
    if (row.score && body.stats.avg) row.gap_avg = text::round_to(*row.score - *body.stats.avg, 2);
    if (const double* s = prev.scores().find(row.student_id)) row.prev_score = *s;
    if (row.score && row.prev_score) row.delta_score = text::round_to(*row.score - *row.prev_score, 2);
    if (const int64_t* r = prev.ranks.find(row.student_id)) row.prev_rank = *r;
    // Previous minus current, the reverse of the score difference, so that a positive number means
    // moving up: from rank 5 to rank 2 gives 3.
    if (row.rank && row.prev_rank) row.delta_rank = *row.prev_rank - *row.rank;
    row.subject_count = current.count(row.student_id);
    rows.push_back(std::move(row));
  }
  // The scored rows by rank, students who share a rank by name (code point
  // order), then the unscored rows in roster order.  Sorting positions keeps
  // the rows themselves from being moved about.
  std::vector<size_t> order;
  order.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].score) order.push_back(i);
  }
  // Roster position breaks the remaining ties, so a plain sort gives what a
  // stable one would, without its buffer.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // A scored row without a rank sorts as 1000000, behind the ordinary ranks.
    int64_t ra = rows[a].rank.value_or(1000000);
    int64_t rb = rows[b].rank.value_or(1000000);
    if (ra != rb) return ra < rb;
    if (int c = rows[a].name.compare(rows[b].name); c != 0) return c < 0;
    return a < b;
  });
  // Taken before the unscored positions are added, since the number missing is derived from it.
  const size_t scored = order.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].score) order.push_back(i);
  }
  body.missing = static_cast<int64_t>(rows.size() - scored);
  body.rows.reserve(rows.size());
  // Each position was added by exactly one of the two loops, so no row is moved from twice.
  for (size_t i : order) body.rows.push_back(std::move(rows[i]));
  return body;
}

}  // namespace detail

namespace {

// The early result has no rows and the statistics of an empty list. The exam is absent if it was
// not found, and present when only the subject was missing.
RankingResult short_ranking(std::optional<Row> exam) {
  RankingResult r;
  r.stats = stats(std::vector<double>{});
  r.exam = std::move(exam);
  return r;
}

}  // namespace

RankingResult subject_ranking(Database& db, int64_t exam_id, std::optional<int64_t> subject_id,
                              std::optional<int64_t> class_id) {
  // Lives until the function returns, so the queries below all run inside it.
  Database::ReadScope read(db);
  std::optional<int64_t> cid = exam_class_id(db, exam_id, class_id);
  std::optional<Row> exam = db.get_exam(exam_id, cid);
  if (!exam) return short_ranking(std::nullopt);
  std::vector<Row> roster;
  std::optional<Row> prev_exam;
  // Without a class there is no roster and no previous exam, so the result carries statistics but
  // no rows.
  if (cid) {
    roster = db.roster(*cid);
    prev_exam = db.prev_exam(*cid, exam_id);
  }

  // The class's scores of this exam and the previous one, in one read.
  std::vector<int64_t> exam_ids{exam_id};
  if (prev_exam) exam_ids.push_back(prev_exam->id());

  // What the rankings refer to lives as long as they do.
  std::optional<detail::ClassScores> scores;
  ScoreMap all_classes;
  detail::RankedScores current;
  detail::RankedScores prev;
  std::optional<Row> subject;
  double full_mark = 100.0;
  if (!subject_id) {
    if (cid) {
      scores.emplace(db, *cid, exam_ids);
      current = detail::ranked_totals(scores->totals(exam_id));
      double sum = 0.0;
      // Totals are graded against the sum of the class's full marks: subjects of 150, 150 and 100
      // give 400.
      for (const Row& s : db.list_subjects(*cid)) sum += detail::full_mark_of(s);
      // No subjects, or only zero full marks: grade totals against 100.
      full_mark = sum != 0.0 ? sum : 100.0;
      if (prev_exam) prev = detail::ranked_totals(scores->totals(prev_exam->id()));
    } else {
      current = detail::ranked_totals(total_table(db, exam_id, std::nullopt));
    }
  } else {
    subject = db.get_subject(*subject_id, cid);
    if (!subject) return short_ranking(std::move(exam));
    full_mark = detail::full_mark_of(*subject);
    if (cid) {
      scores.emplace(db, *cid, exam_ids, std::vector<int64_t>{*subject_id});
      current = detail::ranked_subject(scores->scores(exam_id, *subject_id));
      if (prev_exam) prev = detail::ranked_subject(scores->scores(prev_exam->id(), *subject_id));
    } else {
      // Stored in the outer variable first because ranked_subject keeps a pointer to the map it is
      // given.
      all_classes = db.subject_scores(exam_id, *subject_id);
      current = detail::ranked_subject(all_classes);
    }
  }

  detail::RankingBody body = detail::ranking_body(detail::roster_of(roster), current, prev, full_mark);
  RankingResult r;
  r.rows = std::move(body.rows);
  r.stats = std::move(body.stats);
  r.exam = std::move(exam);
  r.subject = std::move(subject);
  r.full_mark = full_mark;
  r.prev_exam = std::move(prev_exam);
  r.missing = body.missing;
  r.is_total = !subject_id.has_value();
  return r;
}

// Rows without a rank change are left out entirely, so compared equals improved plus declined plus
// unchanged. These counts cover all compared rows, while top_n limits only the two lists.
ProgressSummary rank_progress(const std::vector<RankingRow>& rows, size_t top_n) {
  ProgressSummary summary;
  std::vector<const RankingRow*> rises;
  std::vector<const RankingRow*> falls;
  for (const RankingRow& row : rows) {
    if (!row.delta_rank) continue;
    ++summary.compared;
    if (*row.delta_rank > 0) {
      rises.push_back(&row);
    } else if (*row.delta_rank < 0) {
      falls.push_back(&row);
    } else {
      ++summary.unchanged;
    }
  }
  summary.improved = static_cast<int64_t>(rises.size());
  summary.declined = static_cast<int64_t>(falls.size());

  // A row without a rank (or rank 0) comes after every ranked row with the
  // same change; then names by code point; then input order.
  auto rank_key = [](const RankingRow* r) -> int64_t { return r->rank && *r->rank != 0 ? *r->rank : 1000000; };
  auto take = [&](std::vector<const RankingRow*>& part, bool rising, std::vector<ProgressItem>& out) {
    // The rows lie in one vector in input order, so their addresses break the
    // remaining ties as a stable sort would.
    std::sort(part.begin(), part.end(), [&](const RankingRow* a, const RankingRow* b) {
      // Negating a rise puts the largest first: 5 becomes -5 and sorts before -2. Falls are
      // negative already, so -4 comes before -1 as it stands.
      int64_t da = rising ? -*a->delta_rank : *a->delta_rank;
      int64_t db = rising ? -*b->delta_rank : *b->delta_rank;
      if (da != db) return da < db;
      if (rank_key(a) != rank_key(b)) return rank_key(a) < rank_key(b);
      if (int c = a->name.compare(b->name); c != 0) return c < 0;
      return a < b;
    });
    for (size_t i = 0; i < part.size() && i < top_n; ++i) {
      const RankingRow& r = *part[i];
      out.push_back(ProgressItem{r.student_id, r.name, *r.delta_rank, r.rank, r.prev_rank});
    }
  };
  take(rises, true, summary.top_improved);
  take(falls, false, summary.top_declined);
  return summary;
}

// Returns rows in roster order and leaves out students without a total in the latest exam. It
// treats the last exam in the list as the latest and the one before it as the previous, so it
// depends on the order list_exams returns.
std::vector<TotalRankChangeRow> student_list_rankings(Database& db, int64_t class_id) {
  Database::ReadScope read(db);
  std::vector<Row> exams = db.list_exams(class_id);
  if (exams.empty()) return {};
  const Row& latest = exams.back();
  TotalTable current = total_table(db, latest.id(), class_id);
  TotalTable previous;
  // With a single exam this table stays empty, and the rank changes below remain unset.
  if (exams.size() >= 2) previous = total_table(db, exams[exams.size() - 2].id(), class_id);
  std::vector<TotalRankChangeRow> rows;
  for (const Row& student : db.roster(class_id)) {
    int64_t id = student["id"].as_int();
    const TotalEntry* now = current.find(id);
    if (!now) continue;
    TotalRankChangeRow row{id, student["name"].str(), detail::text_or_empty(student["student_no"]), now->total,
                           now->rank, std::nullopt};
    // Positive means the student moved up, as in ranking_body.
    if (const TotalEntry* before = previous.find(id)) row.delta_rank = before->rank - now->rank;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace velkor::analytics
