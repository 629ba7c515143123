// Pieces shared by the analytics source files; not part of the interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/analytics.hpp"
#include "velkor/db.hpp"
#include "velkor/value.hpp"

namespace velkor::analytics::detail {

// A number, or a text holding one, as a double; anything else throws
// InvalidArgument naming `what`.
double number_of(const Value& v, std::string_view what);

// A value "nothing or empty" reads as the empty text; anything else as its text.
inline std::string text_or_empty(const Value& v) { return v.str(); }
inline bool is_empty_text(const Value& v) { return v.is_null() || (v.is_text() && v.as_text().empty()); }

// The total table of an exam from its score records, read in the order given.
TotalTable total_table_of(const std::vector<Row>& exam_score_rows);

// The band counts of `values` against `full_mark`.
DistributionResult count_bands(const std::vector<double>& values, double full_mark);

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

// One side of a ranking: each scored student's score (a subject score or a
// total), rank and number of scored subjects.
struct RankedScores {
  ScoreMap scores;
  RankMap ranks;
  IdMap<int64_t> counts;
};
RankedScores ranked_subject(const ScoreMap& scores);
RankedScores ranked_totals(const TotalTable& table);

// The rows, statistics and number of unscored rows of a class ranking from
// what it reads.  `prev` is empty when there is no previous exam.
struct RankingBody {
  std::vector<RankingRow> rows;
  StatsRecord stats;
  int64_t missing = 0;
};
RankingBody ranking_body(const std::vector<Row>& roster, const RankedScores& current, const RankedScores& prev,
                         double full_mark);

}  // namespace velkor::analytics::detail
