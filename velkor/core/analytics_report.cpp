// The student report: one student's whole record over the class's exams of
// the current term.
#include <algorithm>

#include "velkor/core/analytics.hpp"
#include "velkor/core/analytics_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor::analytics {

namespace {

// Builds one subject's figures from the finished exam rows, so it can run only after
// student_report has filled report.exams. Scores and ranks are collected in that exam order, which
// is what makes front() the earliest result and back() the latest.
SubjectSummaryRow summarise(const Row& subject, const std::vector<ReportExamRow>& exams) {
  SubjectSummaryRow row;
  detail::put_subject(row, subject);
  std::vector<double> scores;
  std::vector<int64_t> ranks;
  for (const ReportExamRow& exam : exams) {
    auto it = std::find_if(exam.subject_rows.begin(), exam.subject_rows.end(),
                           [&](const ReportSubjectRow& s) { return s.subject_id == row.subject_id; });
    // An exam without a row for this subject, or with a row lacking a score or rank, is passed
    // over rather than counted as 0.
    if (it == exam.subject_rows.end()) continue;
    if (it->score) scores.push_back(*it->score);
    if (it->rank) ranks.push_back(*it->rank);
  }
  row.count = static_cast<int64_t>(scores.size());
  if (!scores.empty()) {
    // Scores 72, 80 and 78.5 give avg 76.83, best 80, latest 78.5 and change 6.5. A single score
    // gives a change of 0, not an empty one.
    row.avg = text::round_to(text::mean(scores), 2);
    row.best = *std::max_element(scores.begin(), scores.end());
    row.latest = scores.back();
    row.first = scores.front();
    row.change = text::round_to(scores.back() - scores.front(), 2);
  }
  if (!ranks.empty()) {
    row.latest_rank = ranks.back();
    row.best_rank = *std::min_element(ranks.begin(), ranks.end());
  }
  // A smaller rank is better, so first minus last is positive when the student moved up: from 8 to
  // 5 gives 3. A single rank leaves the change empty.
  if (ranks.size() >= 2) row.rank_change = ranks.front() - ranks.back();
  return row;
}

}  // namespace

std::optional<StudentReport> student_report(Database& db, int64_t student_id) {
  // Keeps the reads below in one transaction, so exams, subjects and scores describe the same
  // state of the database.
  Database::ReadScope read(db);
  std::optional<Row> student = db.get_student(student_id);
  if (!student) return std::nullopt;
  const int64_t class_id = (*student)["class_id"].as_int();

  StudentReport report;
  report.student = *student;
  if (auto cls = db.get_class(class_id)) report.class_ = *cls;
  std::vector<Row> exams = db.list_exams(class_id);
  report.subjects = db.list_subjects(class_id);
  for (const Row& s : report.subjects) report.subject_map.insert(s.id(), s);

  // One read: every exam's total table and every subject's class scores come
  // from the same records.
  std::vector<int64_t> exam_ids;
  for (const Row& exam : exams) exam_ids.push_back(exam.id());
  detail::ClassScores class_scores(db, class_id, exam_ids);

  for (const Row& exam : exams) {
    TotalTable totals = class_scores.totals(exam.id());

    ReportExamRow er;
    er.exam_id = exam.id();
    er.exam_name = exam["name"].str();
    er.exam_date = detail::text_or_empty(exam["exam_date"]);
    er.batch = detail::text_or_empty(exam["batch"]);
    // A student who is not in the total table leaves these fields unset. The series further down
    // relies on total and total_rank being set together.
    if (const TotalEntry* mine = totals.find(student_id)) {
      er.total = mine->total;
      er.total_rank = mine->rank;
      er.subject_count = mine->count;
    }
    er.class_size = static_cast<int64_t>(totals.size());

    for (const Row& subject : report.subjects) {
      ReportSubjectRow sr;
      detail::put_subject(sr, subject);
      const ScoreMap& scores = class_scores.scores(exam.id(), sr.subject_id);
      if (const double* s = scores.find(student_id)) sr.score = *s;
      RankMap ranks = competition_ranks(scores);
      if (const int64_t* r = ranks.find(student_id)) sr.rank = *r;
      sr.class_count = static_cast<int64_t>(scores.size());
      if (!scores.empty()) sr.class_avg = text::round_to(text::mean(scores.values()), 2);
      // Measured from the average as already rounded, so the shown figures add up: 85.5 against
      // 78.33 gives 7.17.
      if (sr.score && sr.class_avg) sr.gap_avg = text::round_to(*sr.score - *sr.class_avg, 2);
      sr.grade = grade_of(sr.score, sr.full_mark);
      er.subject_rows.push_back(std::move(sr));
    }
    report.exams.push_back(std::move(er));
  }

  for (const Row& subject : report.subjects) report.subject_summary.push_back(summarise(subject, report.exams));

  // The total series: the exams the student actually took.
  std::vector<const ReportExamRow*> series;
  // The pointers lead into report.exams, which must not grow while series is in use.
  for (const ReportExamRow& er : report.exams) {
    if (er.total) series.push_back(&er);
  }
  if (series.size() >= 2) {
    report.total_change = text::round_to(*series.back()->total - *series.front()->total, 2);
    report.rank_change = *series.front()->total_rank - *series.back()->total_rank;
  }
  if (!series.empty()) {
    report.latest_total = series.back()->total;
    report.latest_rank = series.back()->total_rank;
  }
  report.exam_count = static_cast<int64_t>(series.size());
  // rank_change is set exactly when the series has two entries or more, so this test must come
  // before the branches that dereference it. The minus sign is dropped for a fall because the
  // wording carries the direction.
  if (series.size() < 2) {
    report.trend_note = "数据不足";
  } else if (*report.rank_change > 0) {
    report.trend_note = "名次上升 " + text::int_text(*report.rank_change) + " 位";
  } else if (*report.rank_change < 0) {
    report.trend_note = "名次下降 " + text::int_text(-*report.rank_change) + " 位";
  } else {
    report.trend_note = "名次持平";
  }
  return report;
}

}  // namespace velkor::analytics
