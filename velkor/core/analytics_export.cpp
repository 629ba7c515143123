// The analysis export of one class: six sections, from the class overview to
// the rank progress of every subject and exam.
//
// The sections rank, trend and count the same (exam, subject) score lists
// over and over: each subject's ranking in every exam appears in the ranking
// detail, again (first and latest exam) in the progress summary and again in
// the rank progress.  Rather than some ten queries per ranking, the export
// reads the class's scores of its exams once and builds every ranking, trend
// and band count from that read, each ranking once.  The database does not
// change during the call, so each one is what the function of its own name
// would give.
#include <optional>

#include "velkor/core/analytics.hpp"
#include "velkor/core/analytics_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor::analytics {

namespace {

Value cell(const std::optional<double>& v) { return v ? Value(*v) : Value(""); }
Value cell(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(""); }
// A rank cell: empty for nothing and for 0.
Value rank_cell(const std::optional<int64_t>& v) { return v && *v != 0 ? Value(*v) : Value(""); }

// Texts of the ranking detail that stand in thousands of cells, made once.
const Value FIRST_EXAM("首场无对比");
const Value ABSENT("缺考");
const Value PRESENT("正常");

// What the sections read about one class, read once, and its rankings.
// Subjects are known by their place in the export's subject list.
class ExportData {
 public:
  ExportData(Database& db, int64_t class_id, const std::vector<Row>& exams, const std::vector<Row>& subjects,
             const std::vector<Row>& students)
      : exams_(exams),
        subjects_(subjects),
        roster_(detail::roster_of(students)),
        // No subject in scope: nothing to read (an empty subject list would read them all).
        scores_(db, class_id, subjects.empty() ? std::vector<int64_t>{} : ids(exams), ids(subjects)),
        ranked_(exams.size() * subjects.size()),
        rankings_(exams.size() * subjects.size()) {}

  // The class's scores of the subject at `subject_index` in the exam at
  // `exam_index` of the exam list (what subject_scores gives for the class),
  // ranked.
  const detail::RankedScores& ranked(size_t exam_index, size_t subject_index) {
    std::optional<detail::RankedScores>& slot = ranked_[slot_of(exam_index, subject_index)];
    if (!slot) {
      slot = detail::ranked_subject(
          roster_, scores_.items(exams_[exam_index].id(), subjects_[subject_index].id()));
    }
    return *slot;
  }

  // subject_ranking of the exam at `exam_index` for one enabled subject: the
  // previous exam is the one before it in the class's list.
  const detail::RankingBody& ranking(size_t exam_index, size_t subject_index) {
    std::optional<detail::RankingBody>& slot = rankings_[slot_of(exam_index, subject_index)];
    if (!slot) {
      double full_mark = detail::full_mark_of(subjects_[subject_index]);
      static const detail::RankedScores none;
      const detail::RankedScores& prev = exam_index > 0 ? ranked(exam_index - 1, subject_index) : none;
      slot = detail::ranking_body(roster_, ranked(exam_index, subject_index), prev, full_mark);
    }
    return *slot;
  }

  const Row* prev_exam(size_t exam_index) const { return exam_index > 0 ? &exams_[exam_index - 1] : nullptr; }
  // The roster's fields, in roster order.
  const std::vector<detail::RosterStudent>& roster() const { return roster_.students; }

 private:
  size_t slot_of(size_t exam_index, size_t subject_index) const {
    return exam_index * subjects_.size() + subject_index;
  }

  static std::vector<int64_t> ids(const std::vector<Row>& rows) {
    std::vector<int64_t> out;
    for (const Row& r : rows) out.push_back(r.id());
    return out;
  }

  const std::vector<Row>& exams_;
  const std::vector<Row>& subjects_;
  detail::Roster roster_;
  detail::ClassScores scores_;
  // Each exam and subject ranked once: each exam's ranking also reads the
  // ranks of the exam before it.
  std::vector<std::optional<detail::RankedScores>> ranked_;
  std::vector<std::optional<detail::RankingBody>> rankings_;
};

struct Scope {
  Row class_info;
  std::optional<Row> term;
  std::string term_name;
  std::vector<Row> exams;
  std::vector<Row> all_subjects;
  std::vector<Row> students;
  std::vector<Row> subjects;
  std::string scope_text;
};

ExportSection overview_section(const Scope& s) {
  ExportSection sec{"班级概况", {"项目", "内容"}, {}};
  auto field = [&](const char* key) { return s.class_info.has(key) ? s.class_info[key] : Value(""); };
  sec.rows = {
      {"班级", field("name")},
      {"学期", s.term_name},
      {"年级", field("grade")},
      {"班主任", field("head_teacher")},
      {"学生人数", static_cast<int64_t>(s.students.size())},
      {"班级科目数", static_cast<int64_t>(s.all_subjects.size())},
      {"导出范围", s.scope_text},
      {"考试场次", static_cast<int64_t>(s.exams.size())},
      {"导出时间", now_text()},
  };
  return sec;
}

ExportSection ranking_section(const Scope& s, ExportData& data) {
  ExportSection sec{"班级排名明细",
                    {"考试", "科目", "名次", "学号", "姓名", "分数", "等级", "与均分差", "上次分数", "分数变化",
                     "名次变化", "状态"},
                    {}};
  sec.rows.reserve(s.exams.size() * s.subjects.size() * s.students.size());
  // Latest exam first: the exact reverse of the class's exam order.
  for (size_t i = s.exams.size(); i-- > 0;) {
    const Value exam_name(s.exams[i]["name"].str());
    const bool first_exam = data.prev_exam(i) == nullptr;
    for (size_t j = 0; j < s.subjects.size(); ++j) {
      const Value subject_name(s.subjects[j]["name"].str());
      for (const RankingRow& r : data.ranking(i, j).rows) {
        const bool missing = !r.score;
        const bool no_comparison = first_exam && !missing;
        // Built in place: a braced list would copy every cell once more.
        std::vector<Value>& row = sec.rows.emplace_back();
        row.reserve(12);
        row.push_back(exam_name);
        row.push_back(subject_name);
        row.push_back(rank_cell(r.rank));
        row.emplace_back(r.student_no);
        row.emplace_back(r.name);
        row.push_back(cell(r.score));
        row.emplace_back(r.grade);
        row.push_back(cell(r.gap_avg));
        row.push_back(no_comparison ? FIRST_EXAM : cell(r.prev_score));
        row.push_back(no_comparison ? FIRST_EXAM : cell(r.delta_score));
        row.push_back(no_comparison ? FIRST_EXAM : cell(r.delta_rank));
        row.push_back(missing ? ABSENT : PRESENT);
      }
    }
  }
  return sec;
}

ExportSection trend_section(const Scope& s, ExportData& data) {
  ExportSection sec{"批次趋势统计",
                    {"科目", "考试", "日期", "参考人数", "平均分", "最高分", "最低分", "中位数", "标准差",
                     "及格率(%)", "优秀率(%)"},
                    {}};
  for (size_t j = 0; j < s.subjects.size(); ++j) {
    const std::string subject_name = s.subjects[j]["name"].str();
    for (size_t i = 0; i < s.exams.size(); ++i) {
      if (data.ranked(i, j).values.empty()) continue;
      // The same scores against the same full mark as the exam's ranking.
      const StatsRecord& st = data.ranking(i, j).stats;
      sec.rows.push_back({
          subject_name,
          s.exams[i]["name"].str(),
          detail::text_or_empty(s.exams[i]["exam_date"]),
          st.count,
          cell(st.avg),
          cell(st.max),
          cell(st.min),
          cell(st.median),
          cell(st.std),
          cell(st.pass_rate),
          cell(st.excellent_rate),
      });
    }
  }
  return sec;
}

ExportSection progress_section(const Scope& s, ExportData& data) {
  ExportSection sec{"学生进退步汇总",
                    {"学号", "姓名", "科目", "首场分数", "最近分数", "分数变化", "首场名次", "最近名次", "名次变化",
                     "进退步"},
                    {}};
  if (s.exams.empty() || s.subjects.empty()) return sec;
  const size_t first = 0;
  const size_t latest = s.exams.size() - 1;
  auto sign_label = [](double v) { return v > 0 ? "进步" : (v < 0 ? "退步" : "持平"); };
  for (size_t j = 0; j < s.subjects.size(); ++j) {
    // Every roster student has a row in both rankings, with the score and
    // rank of its side: the sides are read by roster place.
    const detail::RankedScores& f = data.ranked(first, j);
    const detail::RankedScores& l = data.ranked(latest, j);
    const std::string subject_name = s.subjects[j]["name"].str();
    for (size_t p = 0; p < data.roster().size(); ++p) {
      const detail::RosterStudent& student = data.roster()[p];
      const std::optional<double> f_score = f.score_at(p), l_score = l.score_at(p);
      const std::optional<int64_t> f_rank = f.rank_at(p), l_rank = l.rank_at(p);
      std::optional<double> score_change;
      if (f_score && l_score) score_change = text::round_to(*l_score - *f_score, 2);
      std::optional<int64_t> rank_change;
      if (score_change && f_rank && *f_rank != 0 && l_rank && *l_rank != 0) rank_change = *f_rank - *l_rank;
      const bool missing = !f_score || !l_score;
      std::string label;
      if (missing) {
        label = "缺考";
      } else if (rank_change) {
        label = sign_label(static_cast<double>(*rank_change));
      } else {
        label = sign_label(*score_change);
      }
      sec.rows.push_back({
          student.student_no,
          student.name,
          subject_name,
          cell(f_score),
          cell(l_score),
          cell(score_change),
          rank_cell(f_rank),
          rank_cell(l_rank),
          cell(rank_change),
          label,
      });
    }
  }
  return sec;
}

ExportSection band_section(const Scope& s, ExportData& data) {
  ExportSection sec{"分数段分布", {"考试", "科目", "满分", "不及格", "及格", "中等", "良好", "优秀", "合计"}, {}};
  for (size_t i = s.exams.size(); i-- > 0;) {
    for (size_t j = 0; j < s.subjects.size(); ++j) {
      const Row& subject = s.subjects[j];
      // The full mark the bands count against, as the ranking view's
      // distribution and the cross-class comparison resolve it.
      double full_mark = detail::band_full_mark(subject["class_full_mark"], subject["global_full_mark"]);
      const std::vector<double>& values = data.ranked(i, j).values;
      std::vector<Value> row{s.exams[i]["name"].str(), subject["name"].str(), full_mark};
      for (int64_t c : detail::band_counts(values, full_mark)) row.emplace_back(c);
      row.emplace_back(static_cast<int64_t>(values.size()));
      sec.rows.push_back(std::move(row));
    }
  }
  return sec;
}

// "学生甲 ↑5、学生乙 ↑2": the first three movers.
std::string movers_text(const std::vector<ProgressItem>& items, const char* arrow) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < 3; ++i) {
    if (i > 0) out += "、";
    int64_t delta = items[i].delta < 0 ? -items[i].delta : items[i].delta;
    out += items[i].name + " " + arrow + text::int_text(delta);
  }
  return out;
}

ExportSection rank_progress_section(const Scope& s, ExportData& data) {
  ExportSection sec{"排名进步情况",
                    {"科目", "考试", "对比场次", "可比人数", "进步人数", "持平人数", "退步人数", "进步之星(前3)",
                     "退步较多(前3)"},
                    {}};
  for (size_t j = 0; j < s.subjects.size(); ++j) {
    const Row& subject = s.subjects[j];
    for (size_t i = s.exams.size(); i-- > 0;) {
      const Row* prev = data.prev_exam(i);
      if (!prev) continue;
      ProgressSummary p = rank_progress(data.ranking(i, j).rows);
      sec.rows.push_back({
          subject["name"].str(),
          s.exams[i]["name"].str(),
          prev->has("name") ? Value((*prev)["name"].str()) : Value(""),
          p.compared,
          p.improved,
          p.unchanged,
          p.declined,
          movers_text(p.top_improved, "↑"),
          movers_text(p.top_declined, "↓"),
      });
    }
  }
  return sec;
}

}  // namespace

ExportResult analysis_export(Database& db, int64_t class_id, std::optional<int64_t> subject_id) {
  Database::ReadScope read(db);
  Scope s;
  if (auto cls = db.get_class(class_id)) s.class_info = *cls;
  s.term = db.current_term();
  s.term_name = s.term ? (*s.term)["name"].str() : "未设置学期";
  s.exams = db.list_exams(class_id);
  s.all_subjects = db.list_subjects(class_id);
  s.students = db.list_students(class_id);
  if (!subject_id) {
    s.subjects = s.all_subjects;
    s.scope_text = "全部科目（" + text::int_text(static_cast<int64_t>(s.all_subjects.size())) + " 科）";
  } else {
    for (const Row& subject : s.all_subjects) {
      if (subject.id() == *subject_id) s.subjects.push_back(subject);
    }
    s.scope_text = s.subjects.empty() ? "指定科目" : s.subjects.front()["name"].str();
  }

  ExportData data(db, class_id, s.exams, s.subjects, s.students);
  ExportResult result;
  result.sections.push_back(overview_section(s));
  result.sections.push_back(ranking_section(s, data));
  result.sections.push_back(trend_section(s, data));
  result.sections.push_back(progress_section(s, data));
  result.sections.push_back(band_section(s, data));
  result.sections.push_back(rank_progress_section(s, data));
  result.class_ = s.class_info;
  if (s.term) result.term = *s.term;
  result.term_name = s.term_name;
  return result;
}

}  // namespace velkor::analytics
