// Pieces shared by the analytics source files; not part of the interface.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/core/analytics.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/value.hpp"

namespace velkor::analytics::detail {

// A number, or a text holding one, as a double; anything else throws
// InvalidArgument naming `what`.
double number_of(const Value& v, std::string_view what);

// A value "nothing or empty" reads as the empty text; anything else as its text.
inline std::string text_or_empty(const Value& v) { return v.str(); }

// One numeric score record.
using ScoreRecord = ScoreEntry;

// The score records of `exam_score_rows` (rows of the scores table).
std::vector<ScoreRecord> records_of(const std::vector<Row>& exam_score_rows);

// The total table of an exam from its score records, summed in the order given.
TotalTable total_table_of(const std::vector<ScoreRecord>& records);

// The numeric scores of one class's students in a few exams, read at once
// (Database::class_score_entries), instead of one exam_scores or
// subject_scores per list.  It yields the same records.  Within one exam they
// stand in record id order, the order in which exam_scores yields them:
// totals are running sums and depend on that order.
class ClassScores {
 public:
  // The class's numeric scores in `exam_ids`, of `subject_ids` only when that
  // is not empty.
  ClassScores(Database& db, int64_t class_id, const std::vector<int64_t>& exam_ids,
              const std::vector<int64_t>& subject_ids = {});

  // What subject_scores(exam, subject, class) gives, in another order, which
  // no figure depends on (ranks order by score and id, sums are exact).
  const ScoreMap& scores(int64_t exam_id, int64_t subject_id) const;
  // The same scores as (student id, score) pairs, without the look-up
  // table a ScoreMap builds.
  const std::vector<std::pair<int64_t, double>>& items(int64_t exam_id, int64_t subject_id) const;
  // What total_table(exam, class) gives; every subject must have been read.
  TotalTable totals(int64_t exam_id) const;
  // The exam's records in record order.
  const std::vector<ScoreRecord>& records(int64_t exam_id) const;

 private:
  struct PairHash {
    size_t operator()(const std::pair<int64_t, int64_t>& p) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(p.first) * 0x9E3779B97F4A7C15ull ^
                                   static_cast<uint64_t>(p.second));
    }
  };
  using Key = std::pair<int64_t, int64_t>;
  // Each exam's records as read, put in record order when first asked for:
  // only totals depend on it.
  mutable std::unordered_map<int64_t, std::vector<ScoreRecord>> by_exam_;
  mutable std::unordered_map<int64_t, bool> in_order_;
  mutable std::unordered_map<Key, std::vector<std::pair<int64_t, double>>, PairHash> by_list_;
  mutable std::unordered_map<Key, ScoreMap, PairHash> maps_;
  mutable bool lists_built_ = false;
};

// The population standard deviation of `values` (at least one), the double
// nearest to the exact value.
double population_std(const std::vector<double>& values);

// The band counts of `values` against `full_mark`, with the band labels.
DistributionResult count_bands(const std::vector<double>& values, double full_mark);
// The counts alone.
std::array<int64_t, 5> band_counts(const std::vector<double>& values, double full_mark);

// The full mark that score bands are counted against for a class: the
// class's own (its link's), or the library's when the class's is nothing,
// empty or 0.  The ranking view's distribution, the cross-class comparison and
// the export's band section all resolve it so, and so agree.
double band_full_mark(const Value& class_mark, const Value& library_mark);

// The full mark of a subject record as a number.
inline double full_mark_of(const Row& subject) { return number_of(subject["full_mark"], "满分"); }

// Copies a subject record's id, name, teacher and full mark into a record
// with those keys (comparison, report and summary rows).
template <class R>
void put_subject(R& row, const Row& subject) {
  row.subject_id = subject.id();
  row.subject = subject["name"].str();
  row.teacher = text_or_empty(subject["teacher"]);
  row.full_mark = full_mark_of(subject);
}

// Copies the statistics into a record with the same keys (trend, comparison
// and cross-class rows), leaving full_mark to the caller.
template <class R>
void put_stats(R& row, const StatsRecord& s) {
  row.count = s.count;
  row.avg = s.avg;
  row.max = s.max;
  row.min = s.min;
  row.median = s.median;
  row.std = s.std;
  row.pass_rate = s.pass_rate;
  row.excellent_rate = s.excellent_rate;
}

// The roster fields a ranking row carries, read once per roster (student
// number and gender empty when none).
using RosterStudent = RosterLine;

// A class roster in roster order, with each student's place in it.
struct Roster {
  std::vector<RosterStudent> students;
  std::unordered_map<int64_t, uint32_t> position;  // student id -> index in students
  size_t size() const { return students.size(); }
};
Roster roster_of(std::vector<RosterStudent> students);
// From the records of list_students.
Roster roster_of(const std::vector<Row>& students);

// One side of a ranking (the exam's or the previous exam's): every score, for
// the statistics, and each roster student's score, rank and number of scored
// subjects, by place in the roster.  A side built for no exam is empty.
struct RankedScores {
  std::vector<double> values;  // every score ranked, on the roster or not
  std::vector<double> score;   // by roster place; meaningful where rank > 0
  std::vector<int64_t> rank;   // by roster place; 0: no score
  std::vector<int64_t> count;  // by roster place

  bool scored(size_t p) const { return p < rank.size() && rank[p] > 0; }
  std::optional<double> score_at(size_t p) const { return scored(p) ? std::optional<double>(score[p]) : std::nullopt; }
  std::optional<int64_t> rank_at(size_t p) const { return scored(p) ? std::optional<int64_t>(rank[p]) : std::nullopt; }
  int64_t count_at(size_t p) const { return p < count.size() ? count[p] : 0; }
};
// A subject's side: the competition ranks of its (student id, score) pairs,
// each scored student counting 1 subject.  A total's side: the table's own.
RankedScores ranked_subject(const Roster& roster, const std::vector<std::pair<int64_t, double>>& items);
RankedScores ranked_totals(const Roster& roster, const TotalTable& table);

// The positions of `values` in ranking order: score descending, then id.
std::vector<uint32_t> ranking_order(const std::vector<std::pair<int64_t, double>>& values);

// Calls f(position, competition rank) for each pair of `values`, in ranking
// order; equal scores (compared exactly) share a rank.
template <class F>
void for_each_rank(const std::vector<std::pair<int64_t, double>>& values, F&& f) {
  const std::vector<uint32_t> order = ranking_order(values);
  int64_t rank = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == 0 || values[order[i]].second != values[order[i - 1]].second) rank = static_cast<int64_t>(i) + 1;
    f(order[i], rank);
  }
}

// The rows, statistics and number of unscored rows of a class ranking from
// what it reads.  `prev` is empty when there is no previous exam.
struct RankingBody {
  std::vector<RankingRow> rows;
  StatsRecord stats;
  int64_t missing = 0;
};
RankingBody ranking_body(const Roster& roster, const RankedScores& current, const RankedScores& prev,
                         double full_mark);

}  // namespace velkor::analytics::detail
