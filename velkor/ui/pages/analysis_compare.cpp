// The subject comparison view: every enabled subject of the class in one
// exam batch, in two charts and a table.
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/pages/analysis.hpp"
#include "velkor/ui/pages/common.hpp"

namespace velkor::pages {

using config::C;
using config::px;

// Runs one exam batch through a single query and draws the two charts and the table from the rows
// it returns. choose_exam has to come first, because it settles state_.compare_exam, which the
// query then dereferences. A pick in the control bar goes to _pick_compare_exam, which stores the
// batch id and refreshes, so this method runs again from the top. When no row has an average, the
// bar stays and an empty card replaces the charts and the table.
void AnalysisPage::_render_compare() {
  std::optional<ExamChoice> chosen = choose_exam(state_.compare_exam);
  if (!chosen) return;
  int64_t cid = chosen->class_id;
  const std::vector<Row>& exams = chosen->exams;
  const Row& exam = chosen->exam();

  std::string inner = _control_bar(body_);
  tk::call("pack", _label(inner, "考试批次"), "-side", "left");
  compare_var_ = tk::Var(inner, exam.text("name"));
  // The lambda holds its own copy of exams, because it runs on a later pick, when chosen no longer
  // exists.
  picker(inner, common::names_of(exams), 20, compare_var_, px(6), px(16),
         [this, exams](const std::string& text) { _pick_compare_exam(text, exams); });

  analytics::ComparisonResult data = analytics::subject_comparison(db(), *state_.compare_exam, std::nullopt, cid);
  const std::vector<analytics::ComparisonRow>& rows = data.rows;
  bool any_scores = false;
  // Presence decides here, not the value: a subject whose average is 0 still counts as having
  // scores.
  for (const auto& r : rows) any_scores = any_scores || r.avg.has_value();
  if (!any_scores) {
    empty_in(add_card("both", true, px(12), 0), "本场考试还没有成绩", "请先在成绩录入中录入该场考试的成绩",
             "前往成绩录入", "scores");
    return;
  }

  // Subjects without scores keep their place, with no bar.
  std::vector<std::string> subjects;
  charts::Series avg{{}, "平均分", C.PRIMARY}, max{{}, "最高分", C.CHART_COLORS[1]},
      min{{}, "最低分", C.CHART_COLORS[3]};
  std::vector<charts::Num> pass;
  for (const auto& r : rows) {
    // The five lists grow in step, so index i is the same subject in each of them. Leaving a row
    // out of one list would move its later bars under the wrong subject.
    subjects.push_back(r.subject);
    avg.values.push_back(r.avg);
    max.values.push_back(r.max);
    min.values.push_back(r.min);
    pass.push_back(r.pass_rate);
  }

  std::string chart_card = add_card("x", false, px(12), 0);
  common::card_header(chart_card, "各科平均分对比", exam.text("name") + "　不同科目满分可能不同，请结合满分比较");
  add_chart(chart_card, 236)->grouped_bars(subjects, {avg, max, min}, "{:.0f}", "");

  std::string rate_card = add_card("x", false, px(12), 0);
  common::card_header(rate_card, "各科及格率", "及格线 = 满分的 60%");
  add_chart(rate_card, 180)->bars(subjects, pass, C.SUCCESS, "{:.1f}", false, "%");

  std::string table_card = add_card("both", true, px(12), 0);
  common::card_header(table_card, "各科统计明细");
  add_table(table_card, analysis::compare_columns(), analysis::compare_rows(rows), 3, 9);
}

}  // namespace velkor::pages
