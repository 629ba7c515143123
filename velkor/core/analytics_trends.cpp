// Statistics side by side: a subject's trend over a class's exams, the
// subjects of one exam, and one subject across classes.
#include <algorithm>
#include <map>
#include <set>

#include "velkor/core/analytics.hpp"
#include "velkor/core/analytics_internal.hpp"
#include "velkor/core/db_internal.hpp"

namespace velkor::analytics {

TrendResult class_subject_trend(Database& db, int64_t class_id, int64_t subject_id) {
  Database::ReadScope read(db);
  TrendResult result;
  result.subject = db.get_subject(subject_id, class_id);
  double full_mark = result.subject ? detail::full_mark_of(*result.subject) : 100.0;
  std::vector<Row> exams = db.list_exams(class_id);
  std::vector<int64_t> exam_ids;
  for (const Row& exam : exams) exam_ids.push_back(exam.id());
  detail::ClassScores class_scores(db, class_id, exam_ids, {subject_id});
  for (const Row& exam : exams) {
    const ScoreMap& scores = class_scores.scores(exam.id(), subject_id);
    if (scores.empty()) continue;
    TrendRow row;
    row.exam_id = exam.id();
    row.exam_name = exam["name"].str();
    row.exam_date = detail::text_or_empty(exam["exam_date"]);
    detail::put_stats(row, stats(scores.values(), full_mark));
    row.full_mark = full_mark;
    result.rows.push_back(std::move(row));
  }
  return result;
}

TrendSeries exam_average_curve(Database& db, int64_t class_id, int64_t subject_id) {
  TrendSeries series;
  for (const TrendRow& row : class_subject_trend(db, class_id, subject_id).rows) {
    // Every trend row holds at least one score, so every statistic is set.
    series.labels.push_back(row.exam_name);
    series.avg.push_back(row.avg.value_or(0.0));
    series.max.push_back(row.max.value_or(0.0));
    series.min.push_back(row.min.value_or(0.0));
    series.pass_rate.push_back(row.pass_rate.value_or(0.0));
    series.excellent_rate.push_back(row.excellent_rate.value_or(0.0));
  }
  return series;
}

ComparisonResult subject_comparison(Database& db, int64_t exam_id, std::optional<int64_t> student_id,
                                    std::optional<int64_t> class_id) {
  Database::ReadScope read(db);
  ComparisonResult result;
  std::optional<int64_t> cid = exam_class_id(db, exam_id, class_id);
  result.exam = db.get_exam(exam_id, cid);
  if (!result.exam || !cid) return result;
  const bool with_student = student_id && *student_id != 0;
  std::vector<Row> subjects = db.list_subjects(*cid);
  std::vector<int64_t> subject_ids;
  for (const Row& subject : subjects) subject_ids.push_back(subject.id());
  detail::ClassScores class_scores(db, *cid, {exam_id}, subject_ids);
  for (const Row& subject : subjects) {
    ComparisonRow row;
    detail::put_subject(row, subject);
    const ScoreMap& scores = class_scores.scores(exam_id, row.subject_id);
    if (with_student) {
      if (const double* s = scores.find(*student_id)) row.student_score = *s;
    }
    detail::put_stats(row, stats(scores.values(), row.full_mark));
    result.rows.push_back(std::move(row));
  }
  return result;
}

CrossClassResult cross_class_comparison(Database& db, int64_t subject_id, std::string_view exam_name,
                                        const TermScope& scope) {
  Database::ReadScope read(db);
  CrossClassResult result;
  result.exam_name = std::string(exam_name);
  result.subject = db.get_subject(subject_id);
  if (!result.subject) return result;
  const Row& library = *result.subject;

  std::optional<int64_t> term = db.resolve_term_id(scope);
  std::string sql =
      "SELECT e.id AS exam_id, e.name AS exam_name, e.term_id, ce.exam_date, ce.class_id, c.name AS class_name, "
      "c.grade, cs.full_mark AS class_full_mark, cs.teacher AS class_teacher FROM class_exams ce JOIN exams e ON "
      "e.id=ce.exam_id JOIN classes c ON c.id=ce.class_id JOIN class_subjects cs ON cs.class_id=ce.class_id AND "
      "cs.subject_id=? WHERE e.name=?";
  std::vector<Value> params{subject_id, std::string(exam_name)};
  if (term) {
    sql += " AND e.term_id=?";
    params.emplace_back(*term);
  }
  sql += " ORDER BY c.id, ce.exam_date, ce.sort_order, e.id";

  std::vector<Row> candidates = db.q(sql, params);
  // Every candidate's scores in one read: the candidate classes' students in
  // the candidate batches, kept per (class, batch) that is a candidate.  The
  // order within a list decides no figure.
  std::map<std::pair<int64_t, int64_t>, std::vector<double>> lists;
  std::set<int64_t> class_ids, exam_ids;
  for (const Row& cand : candidates) {
    lists.try_emplace({cand["class_id"].as_int(), cand["exam_id"].as_int()});
    class_ids.insert(cand["class_id"].as_int());
    exam_ids.insert(cand["exam_id"].as_int());
  }
  if (!candidates.empty()) {
    std::vector<Value> read_params(class_ids.begin(), class_ids.end());
    read_params.insert(read_params.end(), exam_ids.begin(), exam_ids.end());
    read_params.emplace_back(subject_id);
    for (const Row& r : db.q("SELECT st.class_id, sc.exam_id, sc.score FROM students st CROSS JOIN scores sc ON "
                             "sc.student_id=st.id WHERE st.class_id IN (" +
                                 placeholders(class_ids.size()) + ") AND sc.exam_id IN (" +
                                 placeholders(exam_ids.size()) + ") AND sc.subject_id=? AND sc.score IS NOT NULL",
                             read_params)) {
      auto list = lists.find({r[0].as_int(), r[1].as_int()});
      if (list != lists.end()) list->second.push_back(detail::number_of(r[2], "成绩"));
    }
  }

  for (const Row& cand : candidates) {
    int64_t class_id = cand["class_id"].as_int();
    int64_t exam_id = cand["exam_id"].as_int();
    const std::vector<double>& values = lists[{class_id, exam_id}];
    if (values.empty()) continue;
    // A link without a full mark (or with 0) falls back to the library's.
    double full_mark = detail::band_full_mark(cand["class_full_mark"], library["full_mark"]);

    CrossClassRow row;
    row.class_id = class_id;
    row.class_name = cand["class_name"].str();
    row.grade = detail::text_or_empty(cand["grade"]);
    const Value& class_teacher = cand["class_teacher"];
    const Value& teacher = !class_teacher.is_null_or_empty() ? class_teacher : library["teacher"];
    row.teacher = teacher.is_null_or_empty() ? std::string(1, '-') : teacher.str();
    row.exam_id = exam_id;
    row.exam_name = cand["exam_name"].str();
    row.exam_date = detail::text_or_empty(cand["exam_date"]);
    row.full_mark = full_mark;
    StatsRecord s = stats(values, full_mark);
    detail::put_stats(row, s);
    row.avg_rate = full_mark != 0.0 ? (*s.avg / full_mark) * 100.0 : 0.0;
    // The bands are counted against the same full mark as the statistics, so a
    // link whose full mark is 0 does not put the whole class below the pass line.
    row.distribution = detail::band_counts(values, full_mark);
    result.rows.push_back(std::move(row));
  }
  // Highest average first; a row without one last; equal averages keep the
  // candidate order (class id, date, link order, batch id).
  std::stable_sort(result.rows.begin(), result.rows.end(), [](const CrossClassRow& a, const CrossClassRow& b) {
    return a.avg.value_or(-1.0) > b.avg.value_or(-1.0);
  });
  result.exam_names = db.common_exam_names(subject_id);
  return result;
}

}  // namespace velkor::analytics
