// Class rankings by subject and by total, rank progress, and the two-exam
// total ranking of a class.
#include <algorithm>

#include "velkor/core/analytics.hpp"
#include "velkor/core/analytics_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor::analytics {

namespace detail {

// A student's place is the index in the order given, and every by-place vector of a RankedScores
// built from this roster uses that same index. Reordering or trimming students afterwards would
// attach scores to the wrong people.
Roster roster_of(std::vector<RosterStudent> students) {
  Roster out;
  out.students = std::move(students);
  out.position.reserve(out.students.size());
  // try_emplace keeps the first place when an id occurs twice. The later line stays in students
  // but is never given a score, so it ranks as unscored.
  for (size_t p = 0; p < out.students.size(); ++p) out.position.try_emplace(out.students[p].id, static_cast<uint32_t>(p));
  return out;
}

Roster roster_of(const std::vector<Row>& students) {
  std::vector<RosterStudent> lines;
  lines.reserve(students.size());
  for (const Row& st : students) {
    lines.push_back({st["id"].as_int(), text_or_empty(st["student_no"]), st["name"].str(), text_or_empty(st["gender"])});
  }
  return roster_of(std::move(lines));
}

namespace {

// Gives each by-place vector one entry per roster student, so the callers can write at a looked-up
// place without a bounds check. Rank 0 marks "no score", which keeps a real score of 0.0 distinct
// from an absence.
RankedScores sized_side(const Roster& roster) {
  RankedScores r;
  r.score.assign(roster.size(), 0.0);
  r.rank.assign(roster.size(), 0);
  r.count.assign(roster.size(), 0);
  return r;
}

// The roster place of a student, or null when the student is not on it
// (scores of every class, ranked for a ranking without a class).
const uint32_t* place_of(const Roster& roster, int64_t student_id) {
  // The pointer leads into the roster's own map, so it must not outlive the roster or a change to
  // it.
  auto it = roster.position.find(student_id);
  return it == roster.position.end() ? nullptr : &it->second;
}

}  // namespace

// Ranks run over all items, on the roster or not, so the roster's ranks can have gaps. With 95
// (not on the roster), 90, 90 and 80, the roster students get ranks 2, 2 and 4.
RankedScores ranked_subject(const Roster& roster, const std::vector<std::pair<int64_t, double>>& items) {
  RankedScores r = sized_side(roster);
  r.values.reserve(items.size());
  for (const auto& item : items) r.values.push_back(item.second);
  for_each_rank(items, [&](uint32_t i, int64_t rank) {
    if (const uint32_t* p = place_of(roster, items[i].first)) {
      r.score[*p] = items[i].second;
      r.rank[*p] = rank;
      r.count[*p] = 1;
    }
  });
  return r;
}

// Unlike ranked_subject, this computes no ranks: rank and subject count are taken from the table,
// so they are relative to whichever students the table covers.
RankedScores ranked_totals(const Roster& roster, const TotalTable& table) {
  RankedScores r = sized_side(roster);
  r.values.reserve(table.size());
  for (const auto& [id, entry] : table) {
    r.values.push_back(entry.total);
    if (const uint32_t* p = place_of(roster, id)) {
      r.score[*p] = entry.total;
      r.rank[*p] = entry.rank;
      r.count[*p] = entry.count;
    }
  }
  return r;
}

// Both sides must be built from this same roster, since they are read by place. A
// default-constructed prev has empty vectors, so its look-ups yield nothing and every change stays
// empty.
RankingBody ranking_body(const Roster& roster, const RankedScores& current, const RankedScores& prev,
                         double full_mark) {
  RankingBody body;
  // The statistics come from all ranked values, not from the rows, so with an empty roster there
  // are no rows but the figures still cover every score.
  body.stats = stats(current.values, full_mark);
  const std::vector<RosterStudent>& students = roster.students;
  // The scored rows by rank, students who share a rank by name (code point
  // order), then the unscored rows in roster order.  Roster places break the
  // remaining ties, so a plain sort gives what a stable one would; the rows
  // are then built once, in that order.
  std::vector<uint32_t> order;
  order.reserve(students.size());
  for (uint32_t p = 0; p < students.size(); ++p) {
    if (current.scored(p)) order.push_back(p);
  }
  // Only scored places are in the list at this point. An unscored place has rank 0 and would sort
  // ahead of rank 1, so those are appended after the sort.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (current.rank[a] != current.rank[b]) return current.rank[a] < current.rank[b];
    if (int c = students[a].name.compare(students[b].name); c != 0) return c < 0;
    return a < b;
  });
  const size_t scored = order.size();
  for (uint32_t p = 0; p < students.size(); ++p) {
    if (!current.scored(p)) order.push_back(p);
  }
  body.missing = static_cast<int64_t>(students.size() - scored);
  body.rows.reserve(students.size());
  for (uint32_t p : order) {
    const RosterStudent& student = students[p];
    RankingRow& row = body.rows.emplace_back();
    row.student_id = student.id;
    row.student_no = student.student_no;
    row.name = student.name;
    row.gender = student.gender;
    row.score = current.score_at(p);
    row.rank = current.rank_at(p);
    row.grade = grade_of(row.score, full_mark);
    if (row.score && body.stats.avg) row.gap_avg = text::round_to(*row.score - *body.stats.avg, 2);
    // The previous score and rank are filled in even for a student who missed this exam; only the
    // changes need both sides.
    row.prev_score = prev.score_at(p);
    if (row.score && row.prev_score) row.delta_score = text::round_to(*row.score - *row.prev_score, 2);
    row.prev_rank = prev.rank_at(p);
    // Subtracted the other way round from the score change, so that a positive number means
    // improvement in both: moving from rank 7 to rank 4 gives 3. rank_progress relies on this
    // sign.
    if (row.rank && row.prev_rank) row.delta_rank = *row.prev_rank - *row.rank;
    row.subject_count = current.count_at(p);
  }
  return body;
}

}  // namespace detail

namespace {

// The result for a ranking that cannot be made: no rows, and the statistics of an empty list. The
// exam is kept when it was found, so a caller can tell an unknown subject from an unknown exam.
RankingResult short_ranking(std::optional<Row> exam) {
  RankingResult r;
  r.stats = stats(std::vector<double>{});
  r.exam = std::move(exam);
  return r;
}

}  // namespace

RankingResult subject_ranking(Database& db, int64_t exam_id, std::optional<int64_t> subject_id,
                              std::optional<int64_t> class_id) {
  Database::ReadScope read(db);
  // From here on the resolved cid decides, not the class_id argument; it can still be empty, and
  // then no roster, previous exam or changes are produced.
  std::optional<int64_t> cid = exam_class_id(db, exam_id, class_id);
  std::optional<Row> exam = db.get_exam(exam_id, cid);
  if (!exam) return short_ranking(std::nullopt);
  detail::Roster class_roster;
  std::optional<Row> prev_exam;
  if (cid) {
    class_roster = detail::roster_of(db.roster(*cid));
    prev_exam = db.prev_exam(*cid, exam_id);
  }

  // The class's scores of this exam and the previous one, in one read.
  std::vector<int64_t> exam_ids{exam_id};
  if (prev_exam) exam_ids.push_back(prev_exam->id());

  detail::RankedScores current;
  detail::RankedScores prev;
  std::optional<Row> subject;
  double full_mark = 100.0;
  if (!subject_id) {
    if (cid) {
      // No subject list is passed, because totals() is right only when every subject has been
      // read.
      detail::ClassScores scores(db, *cid, exam_ids);
      current = detail::ranked_totals(class_roster, scores.totals(exam_id));
      // A total is graded against the sum of the class's full marks: subjects of 150, 150 and 100
      // give 400.
      double sum = 0.0;
      for (const Row& s : db.list_subjects(*cid)) sum += detail::full_mark_of(s);
      // No subjects, or only zero full marks: grade totals against 100.
      full_mark = sum != 0.0 ? sum : 100.0;
      if (prev_exam) prev = detail::ranked_totals(class_roster, scores.totals(prev_exam->id()));
    } else {
      current = detail::ranked_totals(class_roster, total_table(db, exam_id, std::nullopt));
    }
  } else {
    subject = db.get_subject(*subject_id, cid);
    if (!subject) return short_ranking(std::move(exam));
    full_mark = detail::full_mark_of(*subject);
    if (cid) {
      detail::ClassScores scores(db, *cid, exam_ids, std::vector<int64_t>{*subject_id});
      current = detail::ranked_subject(class_roster, scores.items(exam_id, *subject_id));
      if (prev_exam) prev = detail::ranked_subject(class_roster, scores.items(prev_exam->id(), *subject_id));
    } else {
      current = detail::ranked_subject(class_roster, db.subject_scores(exam_id, *subject_id).items());
    }
  }

  detail::RankingBody body = detail::ranking_body(class_roster, current, prev, full_mark);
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

// Works on finished ranking rows and skips those without a rank change. The counts cover every
// compared row, so improved, unchanged and declined add up to compared, while top_n limits only
// the two lists.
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
      // Rises are negated so that one ascending sort puts the biggest move first in both lists: +5
      // and +2 become -5 and -2, while falls of -4 and -1 already sort that way.
      int64_t da = rising ? -*a->delta_rank : *a->delta_rank;
      int64_t db = rising ? -*b->delta_rank : *b->delta_rank;
      if (da != db) return da < db;
      if (rank_key(a) != rank_key(b)) return rank_key(a) < rank_key(b);
      if (int c = a->name.compare(b->name); c != 0) return c < 0;
      return a < b;
    });
    for (size_t i = 0; i < part.size() && i < top_n; ++i) {
      const RankingRow& r = *part[i];
      // The change keeps its sign, so items in the declined list carry negative numbers.
      out.push_back(ProgressItem{r.student_id, r.name, *r.delta_rank, r.rank, r.prev_rank});
    }
  };
  take(rises, true, summary.top_improved);
  take(falls, false, summary.top_declined);
  return summary;
}

// Compares the totals of the last two exams in the class's list. Rows follow roster order, not
// rank, and a student without a total in the latest exam is left out.
std::vector<TotalRankChangeRow> student_list_rankings(Database& db, int64_t class_id) {
  Database::ReadScope read(db);
  std::vector<Row> exams = db.list_exams(class_id);
  if (exams.empty()) return {};
  const Row& latest = exams.back();
  TotalTable current = total_table(db, latest.id(), class_id);
  TotalTable previous;
  // With a single exam the previous table stays empty, so no row gets a rank change.
  if (exams.size() >= 2) previous = total_table(db, exams[exams.size() - 2].id(), class_id);
  std::vector<TotalRankChangeRow> rows;
  // The loop variable is a non-const reference because the name and number are moved out of each
  // roster line.
  for (RosterLine& student : db.roster(class_id)) {
    const TotalEntry* now = current.find(student.id);
    if (!now) continue;
    TotalRankChangeRow row{student.id, std::move(student.name), std::move(student.student_no), now->total, now->rank,
                           std::nullopt};
    if (const TotalEntry* before = previous.find(student.id)) row.delta_rank = before->rank - now->rank;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace velkor::analytics
