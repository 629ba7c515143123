// Score analytics: plain functions from the database to records.
//
// Every function only reads (through the Database's operations and a few
// read-only queries of its own), in one read transaction (Database::ReadScope),
// keeps nothing between calls and returns plain records.  The records are structs whose members carry the record keys in key
// order; a value that may be "nothing" is a std::optional.  A few results have
// a short form that leaves keys out: those keys are optionals too, and absent
// means left out, never zero.
//
// Conventions that every function keeps:
//  - A score that is nothing (absent, or never entered) takes part in no
//    average, count, total or rank; every number counts, 0 included.
//  - Ranks are competition ranks (1, 1, 3) over the exact, unrounded values.
//    A rank change is the previous rank minus the current one (positive: the
//    student moved up).
//  - Means are the exactly rounded sum divided by the count; rates are
//    100.0 * count / n; rounding to n decimals rounds the exact double, ties to
//    even (velkor/text).  Names sort by code point; every sort is stable.
//
// Database errors pass through unchanged; nothing is caught here.  A value
// that must be a number (a full mark, a score) and is none throws
// InvalidArgument.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velkor/core/db.hpp"
#include "velkor/core/value.hpp"
#include "velkor/core/xlsx_writer.hpp"  // ExportSection

namespace velkor::analytics {

// ---- records ------------------------------------------------------------------

// A map from an id (student or subject) to V that keeps insertion order.
template <class V>
class IdMap {
 public:
  using value_type = std::pair<int64_t, V>;

  // Adds an id at the end, or replaces the value of one already present
  // (keeping its place).
  void insert(int64_t id, V value) {
    auto [it, added] = index_.try_emplace(id, items_.size());
    if (added) {
      items_.emplace_back(id, std::move(value));
    } else {
      items_[it->second].second = std::move(value);
    }
  }
  const V* find(int64_t id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  bool contains(int64_t id) const { return index_.count(id) != 0; }
  void reserve(size_t n) {
    items_.reserve(n);
    index_.reserve(n);
  }
  // Throws std::out_of_range for an id that is not in the map.
  const V& at(int64_t id) const {
    const V* v = find(id);
    if (!v) throw std::out_of_range("no entry for id " + std::to_string(id));
    return *v;
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::vector<value_type>& items() const { return items_; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<value_type> items_;
  std::unordered_map<int64_t, size_t> index_;
};

// Student id -> competition rank, in ranking order (score descending, then id).
using RankMap = IdMap<int64_t>;

// The statistics of one list of scores.  With no number every statistic is
// nothing; full_mark is always the caller's.
struct StatsRecord {
  int64_t count = 0;
  std::optional<double> avg;             // mean, 2 decimals
  std::optional<double> max;             // not rounded
  std::optional<double> min;             // not rounded
  std::optional<double> median;          // 2 decimals
  std::optional<double> std;             // population deviation, 2 decimals
  std::optional<double> pass_rate;       // percent at or above 60 % of full_mark, 1 decimal
  std::optional<double> excellent_rate;  // percent at or above 90 % of full_mark, 1 decimal
  double full_mark = 100.0;
};

// One student's total in one exam.
struct TotalEntry {
  double total = 0.0;  // sum of the numeric scores, 2 decimals
  int64_t count = 0;   // how many scores were summed
  int64_t rank = 0;    // competition rank of the unrounded sum
};

// Student id -> total entry, in the order students first appear among the
// exam's score records.
using TotalTable = IdMap<TotalEntry>;

// One student of the class roster in a class ranking.
struct RankingRow {
  int64_t student_id = 0;
  std::string student_no;  // empty when none
  std::string name;
  std::string gender;  // empty when none
  std::optional<double> score;
  std::optional<int64_t> rank;
  std::string grade;  // "-" without a score
  std::optional<double> gap_avg;
  std::optional<double> prev_score;
  std::optional<double> delta_score;
  std::optional<int64_t> prev_rank;
  std::optional<int64_t> delta_rank;  // prev_rank - rank
  int64_t subject_count = 0;
};

// The class ranking of one exam, by subject or by total.  The short forms (an
// exam or a subject that does not exist) hold only rows (empty), stats,
// exam and subject: full_mark, missing and is_total are then absent, and so is
// prev_exam.
struct RankingResult {
  std::vector<RankingRow> rows;  // scored rows by rank then name, then the unscored in roster order
  StatsRecord stats;
  std::optional<Row> exam;
  std::optional<Row> subject;  // nothing for the total ranking
  std::optional<double> full_mark;
  std::optional<Row> prev_exam;
  std::optional<int64_t> missing;
  std::optional<bool> is_total;

  bool is_short_form() const { return !full_mark.has_value(); }
};

struct ProgressItem {
  int64_t student_id = 0;
  std::string name;
  int64_t delta = 0;  // the row's delta_rank
  std::optional<int64_t> rank;
  std::optional<int64_t> prev_rank;
};

// How ranks moved since the previous exam.  improved + declined + unchanged
// == compared.
struct ProgressSummary {
  int64_t compared = 0;
  int64_t improved = 0;
  int64_t declined = 0;
  int64_t unchanged = 0;
  std::vector<ProgressItem> top_improved;  // biggest rise first
  std::vector<ProgressItem> top_declined;  // biggest fall first
};

// One row of student_list_rankings.
struct TotalRankChangeRow {
  int64_t student_id = 0;
  std::string name;
  std::string student_no;  // empty when none
  double total = 0.0;
  int64_t rank = 0;
  std::optional<int64_t> delta_rank;
};

// The five bands of score / full mark; low bound inclusive, high exclusive.
struct DistributionBand {
  const char* label;
  double low;
  double high;
};
inline constexpr std::array<DistributionBand, 5> DISTRIBUTION_BANDS = {{
    {"不及格", 0.0, 0.6},
    {"及格", 0.6, 0.7},
    {"中等", 0.7, 0.8},
    {"良好", 0.8, 0.9},
    // A full score is excellent; so is a hair above it.
    {"优秀", 0.9, 1.0000001},
}};

struct DistributionResult {
  std::vector<std::string> labels;        // "不及格", then "及格\n60%+" ...
  std::vector<std::string> short_labels;  // the five band labels
  std::array<int64_t, 5> counts{};        // per band
  int64_t total = 0;                      // every value, also those in no band
};

// One exam batch of a subject's trend in a class.
struct TrendRow {
  int64_t exam_id = 0;
  std::string exam_name;
  std::string exam_date;  // the class's date; empty when none
  int64_t count = 0;
  std::optional<double> avg;
  std::optional<double> max;
  std::optional<double> min;
  std::optional<double> median;
  std::optional<double> std;
  std::optional<double> pass_rate;
  std::optional<double> excellent_rate;
  double full_mark = 100.0;
};

struct TrendResult {
  std::optional<Row> subject;
  std::vector<TrendRow> rows;
};

// A trend as parallel lists, one item per trend row.
struct TrendSeries {
  std::vector<std::string> labels;
  std::vector<double> avg;
  std::vector<double> max;
  std::vector<double> min;
  std::vector<double> pass_rate;
  std::vector<double> excellent_rate;
};

// One subject of one exam in the subject comparison.
struct ComparisonRow {
  int64_t subject_id = 0;
  std::string subject;
  std::string teacher;  // empty when none
  double full_mark = 100.0;
  std::optional<double> student_score;
  int64_t count = 0;
  std::optional<double> avg;
  std::optional<double> max;
  std::optional<double> min;
  std::optional<double> median;
  std::optional<double> std;
  std::optional<double> pass_rate;
  std::optional<double> excellent_rate;
};

struct ComparisonResult {
  std::optional<Row> exam;  // nothing when the exam does not exist
  std::vector<ComparisonRow> rows;
};

// One class (and exam batch of the asked name) in the cross-class comparison.
struct CrossClassRow {
  int64_t class_id = 0;
  std::string class_name;
  std::string grade;    // empty when none
  std::string teacher;  // link's, else library's, else "-"
  int64_t exam_id = 0;
  std::string exam_name;
  std::string exam_date;  // empty when none
  double full_mark = 100.0;
  int64_t count = 0;
  std::optional<double> avg;
  std::optional<double> max;
  std::optional<double> min;
  std::optional<double> median;
  std::optional<double> std;
  std::optional<double> pass_rate;
  std::optional<double> excellent_rate;
  double avg_rate = 0.0;  // avg / full_mark * 100, not rounded
  std::array<int64_t, 5> distribution{};
};

struct CrossClassResult {
  std::optional<Row> subject;  // the library record
  std::string exam_name;
  std::vector<CrossClassRow> rows;  // by avg, highest first
  std::vector<std::string> exam_names;
};

// One enabled subject of one exam row of a student report.
struct ReportSubjectRow {
  int64_t subject_id = 0;
  std::string subject;
  std::string teacher;  // empty when none
  double full_mark = 100.0;
  std::optional<double> score;
  std::optional<int64_t> rank;
  int64_t class_count = 0;
  std::optional<double> class_avg;
  std::optional<double> gap_avg;
  std::string grade;  // "-" without a score
};

// One exam batch of the class in a student report.
struct ReportExamRow {
  int64_t exam_id = 0;
  std::string exam_name;
  std::string exam_date;  // empty when none
  std::string batch;      // empty when none
  std::optional<double> total;
  std::optional<int64_t> total_rank;
  int64_t subject_count = 0;
  int64_t class_size = 0;  // entries of the exam's total table
  std::vector<ReportSubjectRow> subject_rows;
};

// One enabled subject over every exam row of a student report.
struct SubjectSummaryRow {
  int64_t subject_id = 0;
  std::string subject;
  std::string teacher;  // empty when none
  double full_mark = 100.0;
  std::optional<double> avg;
  std::optional<double> best;
  std::optional<double> latest;
  std::optional<double> first;
  std::optional<double> change;
  std::optional<int64_t> latest_rank;
  std::optional<int64_t> best_rank;
  std::optional<int64_t> rank_change;
  int64_t count = 0;
};

// The whole record of one student over the class's exams of the current term.
struct StudentReport {
  Row student;
  Row class_;  // the key "class"; an empty row when the class does not exist
  std::vector<ReportExamRow> exams;
  std::vector<Row> subjects;
  IdMap<Row> subject_map;
  std::vector<SubjectSummaryRow> subject_summary;
  std::optional<double> total_change;
  std::optional<int64_t> rank_change;
  std::string trend_note;
  std::optional<double> latest_total;
  std::optional<int64_t> latest_rank;
  int64_t exam_count = 0;
};

// The sections are the export writers' own unit (ExportSection, velkor/xlsx_writer):
// their header texts choose the workbook's cell styles, so they are exact.
struct ExportResult {
  Row class_;  // the key "class"; an empty row when the class does not exist
  Row term;    // an empty row when there is no term
  std::string term_name;
  std::vector<ExportSection> sections;  // always all six
};

// ---- functions ------------------------------------------------------------------

// The grade label of a score: "-" when the score or the full mark is nothing or
// the full mark is 0; otherwise the first GRADE_BANDS label whose threshold the
// ratio reaches, "不及格" when none does.
std::string grade_of(std::optional<double> score, std::optional<double> full_mark);

// Competition ranks, compared exactly.
RankMap competition_ranks(const ScoreMap& values);
RankMap competition_ranks(const std::vector<std::pair<int64_t, double>>& values);

// The statistics of `values`.  Nothing is skipped; a text is read as a number
// (InvalidArgument when it holds none).
StatsRecord stats(const std::vector<double>& values, double full_mark = 100.0);
StatsRecord stats(const std::vector<Value>& values, double full_mark = 100.0);

// The class for which an exam is analysed: `class_id` when given; else the only
// class whose students have numeric scores in the exam; else the class of the
// exam's first class-exam link; else nothing.
std::optional<int64_t> exam_class_id(Database& db, int64_t exam_id, std::optional<int64_t> class_id = std::nullopt);

// Each scored student's total, count and rank in one exam (of one class, or of
// every class when `class_id` is nothing).
TotalTable total_table(Database& db, int64_t exam_id, std::optional<int64_t> class_id = std::nullopt);

// The class ranking of one exam by subject, or by total when `subject_id` is
// nothing, with each student's change since the class's previous exam.
RankingResult subject_ranking(Database& db, int64_t exam_id, std::optional<int64_t> subject_id,
                              std::optional<int64_t> class_id = std::nullopt);

// Counts and biggest movers among the rows that carry a rank change.
ProgressSummary rank_progress(const std::vector<RankingRow>& rows, size_t top_n = 5);

// The band counts of one exam's scores in a subject, or of the students'
// totals (against `full_mark`) when `subject_id` is nothing.
DistributionResult distribution(Database& db, int64_t exam_id, std::optional<int64_t> subject_id,
                                double full_mark = 100.0, std::optional<int64_t> class_id = std::nullopt);

// The whole record of one student; nothing when no student has the id.
std::optional<StudentReport> student_report(Database& db, int64_t student_id);

// One subject of one class over the class's exam batches of the current term;
// a batch without a score of the subject gives no row.
TrendResult class_subject_trend(Database& db, int64_t class_id, int64_t subject_id);

// Every enabled subject of the exam's class in one exam, with one student's
// score per subject when `student_id` is given (and not 0).
ComparisonResult subject_comparison(Database& db, int64_t exam_id, std::optional<int64_t> student_id = std::nullopt,
                                    std::optional<int64_t> class_id = std::nullopt);

// Total and total rank of every student in the class's latest exam, with the
// rank change since the exam before it; roster order.
std::vector<TotalRankChangeRow> student_list_rankings(Database& db, int64_t class_id);

// The six sections of a class's analysis export, for every enabled subject or
// for `subject_id` alone.
ExportResult analysis_export(Database& db, int64_t class_id, std::optional<int64_t> subject_id = std::nullopt);

// One subject in the batches of one name across the classes that enabled both.
CrossClassResult cross_class_comparison(Database& db, int64_t subject_id, std::string_view exam_name,
                                        const TermScope& scope = {});

// class_subject_trend as parallel lists.
TrendSeries exam_average_curve(Database& db, int64_t class_id, int64_t subject_id);

}  // namespace velkor::analytics
