// The base layer of the analytics: grade labels, competition ranks, the
// statistics record, the class of an exam, total tables and band counts.
#include "velkor/core/analytics.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "velkor/core/analytics_internal.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/text.hpp"

namespace velkor::analytics {

namespace detail {

double number_of(const Value& v, std::string_view what) {
  if (v.is_number()) return v.as_double();
  if (v.is_text()) {
    if (auto d = text::parse_number(v.as_text())) return *d;
    throw InvalidArgument(std::string(what) + "不是数字：" + v.as_text());
  }
  throw InvalidArgument(std::string(what) + "为空");
}

std::vector<ScoreRecord> records_of(const std::vector<Row>& rows) {
  std::vector<ScoreRecord> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back({r["id"].as_int(), r["exam_id"].as_int(), r["subject_id"].as_int(), r["student_id"].as_int(),
                   number_of(r["score"], "成绩")});
  }
  return out;
}

TotalTable total_table_of(const std::vector<ScoreRecord>& records) {
  // Running sums in record order: the order of the additions decides the
  // last bit of a sum, and ranks compare the unrounded sums exactly.
  IdMap<std::pair<double, int64_t>> sums;
  for (const ScoreRecord& r : records) {
    if (const auto* s = sums.find(r.student_id)) {
      sums.insert(r.student_id, {s->first + r.score, s->second + 1});
    } else {
      sums.insert(r.student_id, {0.0 + r.score, 1});
    }
  }
  std::vector<std::pair<int64_t, double>> unrounded;
  unrounded.reserve(sums.size());
  for (const auto& [id, s] : sums) unrounded.emplace_back(id, s.first);
  RankMap ranks = competition_ranks(unrounded);
  TotalTable table;
  for (const auto& [id, s] : sums) table.insert(id, TotalEntry{text::round_to(s.first, 2), s.second, ranks.at(id)});
  return table;
}

ClassScores::ClassScores(Database& db, int64_t class_id, const std::vector<int64_t>& exam_ids,
                         const std::vector<int64_t>& subject_ids) {
  // One subject is looked up with the rest of the index key.  Several are
  // kept here from the student's records of the exam: a seek per subject, or
  // SQLite's IN test per record, costs more.
  std::optional<int64_t> one = subject_ids.size() == 1 ? std::optional<int64_t>(subject_ids.front()) : std::nullopt;
  std::unordered_set<int64_t> wanted(subject_ids.begin(), subject_ids.end());
  for (const ScoreEntry& e : db.class_score_entries(class_id, exam_ids, one)) {
    if (wanted.size() > 1 && !wanted.count(e.subject_id)) continue;
    by_exam_[e.exam_id].push_back(e);
  }
}

const std::vector<std::pair<int64_t, double>>& ClassScores::items(int64_t exam_id, int64_t subject_id) const {
  static const std::vector<std::pair<int64_t, double>> none;
  // Built on first use: a ranking by total needs only the records.
  if (!lists_built_) {
    for (const auto& [exam, records] : by_exam_) {
      for (const ScoreRecord& rec : records) by_list_[{rec.exam_id, rec.subject_id}].emplace_back(rec.student_id, rec.score);
    }
    lists_built_ = true;
  }
  auto it = by_list_.find({exam_id, subject_id});
  return it == by_list_.end() ? none : it->second;
}

const ScoreMap& ClassScores::scores(int64_t exam_id, int64_t subject_id) const {
  auto [it, added] = maps_.try_emplace({exam_id, subject_id});
  if (added) {
    for (const auto& [student, score] : items(exam_id, subject_id)) it->second.insert(student, score);
  }
  return it->second;
}

const std::vector<ScoreRecord>& ClassScores::records(int64_t exam_id) const {
  static const std::vector<ScoreRecord> none;
  auto it = by_exam_.find(exam_id);
  if (it == by_exam_.end()) return none;
  if (!in_order_[exam_id]) {
    std::sort(it->second.begin(), it->second.end(),
              [](const ScoreRecord& a, const ScoreRecord& b) { return a.id < b.id; });
    in_order_[exam_id] = true;
  }
  return it->second;
}

TotalTable ClassScores::totals(int64_t exam_id) const { return total_table_of(records(exam_id)); }

double band_full_mark(const Value& class_mark, const Value& library_mark) {
  if (!class_mark.is_null_or_empty()) {
    double mark = number_of(class_mark, "满分");
    if (mark != 0.0) return mark;
  }
  return number_of(library_mark, "满分");
}

std::array<int64_t, 5> band_counts(const std::vector<double>& values, double full_mark) {
  std::array<int64_t, 5> counts{};
  for (double v : values) {
    double ratio = full_mark != 0.0 ? v / full_mark : 0.0;
    for (size_t i = 0; i < DISTRIBUTION_BANDS.size(); ++i) {
      if (DISTRIBUTION_BANDS[i].low <= ratio && ratio < DISTRIBUTION_BANDS[i].high) {
        ++counts[i];
        break;
      }
    }
  }
  return counts;
}

DistributionResult count_bands(const std::vector<double>& values, double full_mark) {
  DistributionResult result;
  for (const DistributionBand& band : DISTRIBUTION_BANDS) {
    result.short_labels.emplace_back(band.label);
    std::string label = band.label;
    if (band.low != 0.0) {
      label += '\n';
      label += text::fixed(band.low * 100.0, 0);
      label += "%+";
    }
    result.labels.push_back(std::move(label));
  }
  result.counts = band_counts(values, full_mark);
  result.total = static_cast<int64_t>(values.size());
  return result;
}

}  // namespace detail

namespace {

// ---- exact population standard deviation --------------------------------------
//
// The deviation is sqrt(A) / n with A = n * sum(x^2) - (sum x)^2, which is
// exact in rational arithmetic.  Every product of two doubles is exactly the
// sum of two doubles (the rounded product and its fma remainder), and fsum
// rounds a sum of doubles correctly, so A can be held exactly as a list of
// doubles and compared exactly with the square of any candidate result.  The
// result is the double nearest to the true deviation, ties to even.

// Appends p and e with p + e == a * b exactly; needs a * b far from overflow
// and underflow, which the caller's range check guarantees.
void add_product(double a, double b, std::vector<double>& out) {
  double p = a * b;
  out.push_back(p);
  out.push_back(std::fma(a, b, -p));
}

// Doubles whose exact sum is the exact sum of `values`: the correctly rounded
// sum, then the correctly rounded remainder, and so on.  The sum is a multiple
// of the smallest subnormal, so at most about forty terms can be needed.
std::vector<double> exact_terms(std::vector<double> values) {
  std::vector<double> terms;
  for (int i = 0; i < 64; ++i) {
    double t = text::fsum(values);
    if (t == 0.0) break;
    terms.push_back(t);
    values.push_back(-t);
  }
  return terms;
}

bool odd_significand(double y) { return (std::bit_cast<uint64_t>(y) & 1u) != 0; }

// The sign of (n * m)^2 - A, where m is the midpoint between y and its
// neighbour above (`upper`) or below.
int midpoint_side(double y, bool upper, double n, const std::vector<double>& a) {
  double neighbour = std::nextafter(y, upper ? std::numeric_limits<double>::infinity() : 0.0);
  double half = (upper ? neighbour - y : y - neighbour) / 2.0;  // a power of two, exact
  std::vector<double> nm;
  add_product(n, y, nm);
  nm.push_back(upper ? n * half : -(n * half));  // exact: an integer times a power of two
  std::vector<double> diff;
  diff.reserve(nm.size() * nm.size() * 2 + a.size());
  for (double u : nm)
    for (double v : nm) add_product(u, v, diff);
  for (double t : a) diff.push_back(-t);
  double s = text::fsum(diff);
  return s > 0.0 ? 1 : (s < 0.0 ? -1 : 0);
}

}  // namespace

double detail::population_std(const std::vector<double>& input) {
  double n = static_cast<double>(input.size());
  // Scaling by a power of two is exact and scales the deviation exactly; it
  // brings the largest magnitude near 1, far from overflow in the products.
  double largest = 0.0;
  for (double x : input) largest = std::max(largest, std::fabs(x));
  if (largest == 0.0) return 0.0;
  int exponent = std::ilogb(largest);
  std::vector<double> xs;
  xs.reserve(input.size());
  bool in_range = true;
  for (double x : input) {
    double scaled = std::ldexp(x, -exponent);
    if (scaled != 0.0 && std::fabs(scaled) < 0x1p-300) in_range = false;
    xs.push_back(scaled);
  }
  if (!in_range) {
    // Magnitudes more than 2^300 apart, which no list of scores comes near:
    // a plain two-pass result.
    double mean = text::mean(input);
    std::vector<double> sq;
    sq.reserve(input.size());
    for (double x : input) sq.push_back((x - mean) * (x - mean));
    return std::sqrt(text::fsum(sq) / n);
  }
  std::vector<double> squares;
  squares.reserve(xs.size() * 2);
  for (double x : xs) add_product(x, x, squares);
  std::vector<double> q = exact_terms(std::move(squares));
  std::vector<double> s = exact_terms(xs);
  std::vector<double> a;
  for (double t : q) add_product(n, t, a);
  for (double si : s)
    for (double sj : s) add_product(-si, sj, a);
  double approx = text::fsum(a);
  if (approx <= 0.0) return 0.0;  // A is exactly 0: every number is the same
  double y = std::sqrt(approx) / n;
  // y is within a few units of the last place; step to the nearest double.
  for (int guard = 0; guard < 64; ++guard) {
    int up = midpoint_side(y, true, n, a);
    if (up < 0 || (up == 0 && odd_significand(y))) {
      y = std::nextafter(y, std::numeric_limits<double>::infinity());
      continue;
    }
    int down = midpoint_side(y, false, n, a);
    if (down > 0 || (down == 0 && odd_significand(y))) {
      y = std::nextafter(y, 0.0);
      continue;
    }
    break;
  }
  return std::ldexp(y, exponent);
}

namespace {

// The deviation rounded to 2 decimals, as round_to(population_std(values), 2).
// A plain two-pass deviation from the exact mean lies within a few units in
// its last place of the true one (far closer than 1e-9 of it, unless the
// numbers are huge beside their spread); when no rounding boundary lies that
// close, both round alike and the exact computation is not needed.
double rounded_std(const std::vector<double>& values, double mean) {
  std::vector<double> squares;
  squares.reserve(values.size());
  for (double x : values) squares.push_back((x - mean) * (x - mean));
  const double approx = std::sqrt(text::fsum(squares) / static_cast<double>(values.size()));
  const double t = approx * 100.0;
  const double margin = 1e-9 * std::max(1.0, t);
  if (std::isfinite(t) && std::fabs(mean) < 1e6 * std::max(approx, 1e-300) &&
      std::fabs(t - (std::floor(t) + 0.5)) > margin)
    return text::round_to(approx, 2);
  return text::round_to(detail::population_std(values), 2);
}

}  // namespace

std::string grade_of(std::optional<double> score, std::optional<double> full_mark) {
  if (!score || !full_mark || *full_mark == 0.0) return "-";
  double ratio = *score / *full_mark;
  for (const auto& band : config::GRADE_BANDS) {
    if (ratio >= band.threshold) return band.label;
  }
  return "不及格";
}

std::vector<uint32_t> detail::ranking_order(const std::vector<std::pair<int64_t, double>>& values) {
  struct Item {
    double score;
    int64_t id;
    uint32_t position;
  };
  std::vector<Item> items;
  items.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) items.push_back({values[i].second, values[i].first, static_cast<uint32_t>(i)});
  // Score, then id, orders every two distinct pairs, so a plain sort gives
  // what a stable one would.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.id < b.id;
  });
  std::vector<uint32_t> order;
  order.reserve(items.size());
  for (const Item& item : items) order.push_back(item.position);
  return order;
}

RankMap competition_ranks(const std::vector<std::pair<int64_t, double>>& values) {
  RankMap ranks;
  ranks.reserve(values.size());
  detail::for_each_rank(values, [&](uint32_t i, int64_t rank) { ranks.insert(values[i].first, rank); });
  return ranks;
}

RankMap competition_ranks(const ScoreMap& values) { return competition_ranks(values.items()); }

StatsRecord stats(const std::vector<double>& values, double full_mark) {
  StatsRecord r;
  r.full_mark = full_mark;
  if (values.empty()) return r;
  const double pass_line = full_mark * 0.6;
  const double excellent_line = full_mark * 0.9;
  const auto n = static_cast<int64_t>(values.size());
  r.count = n;
  const double mean = text::mean(values);
  r.avg = text::round_to(mean, 2);
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  r.max = *hi;
  r.min = *lo;
  std::vector<double> sorted(values);
  std::sort(sorted.begin(), sorted.end());
  size_t mid = sorted.size() / 2;
  double median = sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
  r.median = text::round_to(median, 2);
  r.std = n > 1 ? rounded_std(values, mean) : 0.0;
  int64_t passed = 0;
  int64_t excellent = 0;
  for (double v : values) {
    if (v >= pass_line) ++passed;
    if (v >= excellent_line) ++excellent;
  }
  r.pass_rate = text::round_to(text::rate(passed, n), 1);
  r.excellent_rate = text::round_to(text::rate(excellent, n), 1);
  return r;
}

StatsRecord stats(const std::vector<Value>& values, double full_mark) {
  std::vector<double> numbers;
  numbers.reserve(values.size());
  for (const Value& v : values) {
    if (!v.is_null()) numbers.push_back(detail::number_of(v, "成绩"));
  }
  return stats(numbers, full_mark);
}

std::optional<int64_t> exam_class_id(Database& db, int64_t exam_id, std::optional<int64_t> class_id) {
  if (class_id) return class_id;
  auto classes = db.q(
      "SELECT DISTINCT st.class_id FROM scores sc JOIN students st ON st.id=sc.student_id WHERE sc.exam_id=? AND "
      "sc.score IS NOT NULL",
      {exam_id});
  if (classes.size() == 1) return classes[0]["class_id"].as_int();
  auto link = db.q1("SELECT class_id FROM class_exams WHERE exam_id=? ORDER BY sort_order, id LIMIT 1", {exam_id});
  if (!link) return std::nullopt;
  return (*link)["class_id"].as_int();
}

TotalTable total_table(Database& db, int64_t exam_id, std::optional<int64_t> class_id) {
  Database::ReadScope read(db);
  if (class_id) return detail::ClassScores(db, *class_id, {exam_id}).totals(exam_id);
  return detail::total_table_of(detail::records_of(db.exam_scores(exam_id)));
}

DistributionResult distribution(Database& db, int64_t exam_id, std::optional<int64_t> subject_id, double full_mark,
                                std::optional<int64_t> class_id) {
  Database::ReadScope read(db);
  std::optional<int64_t> cid = exam_class_id(db, exam_id, class_id);
  std::vector<double> values;
  double mark = full_mark;
  if (!subject_id) {
    for (const auto& [id, entry] : total_table(db, exam_id, cid)) values.push_back(entry.total);
  } else {
    // With a class its own full mark applies (the library's when the class's
    // is 0 or empty); otherwise the library's.
    if (std::optional<Row> library = db.get_subject(*subject_id)) {
      std::optional<Row> link = cid ? db.class_subject(*cid, *subject_id) : std::nullopt;
      mark = detail::band_full_mark(link ? (*link)["full_mark"] : Value(), (*library)["full_mark"]);
    }
    values = cid ? detail::ClassScores(db, *cid, {exam_id}, {*subject_id}).scores(exam_id, *subject_id).values()
                 : db.subject_scores(exam_id, *subject_id).values();
  }
  return detail::count_bands(values, mark);
}

}  // namespace velkor::analytics
