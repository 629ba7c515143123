// The trend view: one subject of the class across the exam batches of the
// current term, in two line charts and a table.
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/pages/analysis.hpp"
#include "velkor/ui/pages/common.hpp"

namespace velkor::pages {

using config::C;
using config::px;

void AnalysisPage::_render_trend() {
  // refresh() calls it only for a current class (with subjects).
  std::optional<int64_t> shown_class = class_id();
  if (!shown_class) return;
  int64_t cid = *shown_class;
  std::vector<Row> subjects = db().list_subjects(cid);
  // front() below needs at least one subject.
  if (subjects.empty()) return;
  const Row* subject = common::row_with_id(subjects, state_.trend_subject);
  if (!subject) {
    subject = &subjects.front();
    // Stored so that the query further down can dereference the id: from here on it is set and
    // belongs to this class.
    state_.trend_subject = subject->id();
  }

  std::string inner = _control_bar(body_);
  tk::call("pack", _label(inner, "科目"), "-side", "left");
  trend_var_ = tk::Var(inner, subject->text("name"));
  // The callback keeps its own copy of the subjects, since the local list is gone by the time
  // something is picked.
  picker(inner, common::names_of(subjects), 14, trend_var_, px(6), px(16),
         [this, subjects](const std::string& text) { _pick_trend_subject(text, subjects); });
  tk::call("pack", _label(inner, analysis::trend_caption(*subject)), "-side", "left");

  analytics::TrendResult data = analytics::class_subject_trend(db(), cid, *state_.trend_subject);
  const std::vector<analytics::TrendRow>& rows = data.rows;
  // The control bar stays above the message, so another subject can still be chosen from here.
  if (rows.empty()) {
    empty_in(add_card("both", true, px(12), 0), "该科目还没有成绩", "请先在成绩录入中录入该科成绩", "前往成绩录入",
             "scores");
    return;
  }

  std::vector<std::string> labels;
  charts::Series avg{{}, "班级平均分", C.PRIMARY}, max{{}, "最高分", C.UP}, min{{}, "最低分", C.DOWN};
  charts::Series pass{{}, "及格率", C.SUCCESS}, excellent{{}, "优秀率", C.WARNING};
  // One pass fills the labels and all five series, so position i means the same exam in each of
  // them. A row skipped for one series alone would shift its points against the labels.
  for (const auto& r : rows) {
    labels.push_back(r.exam_name);
    avg.values.push_back(r.avg);
    max.values.push_back(r.max);
    min.values.push_back(r.min);
    pass.values.push_back(r.pass_rate);
    excellent.values.push_back(r.excellent_rate);
  }
  // Decided once for both charts: with 6 exams the points carry their values, with 7 they are left
  // bare.
  bool point_labels = labels.size() <= 6;

  std::string chart_card = add_card("x", false, px(12), 0);
  common::card_header(chart_card, subject->text("name") + " 班级平均分走势", "对照最高分与最低分，观察整体水平与分化程度");
  add_chart(chart_card, 236)->line(labels, {avg, max, min}, "{:.0f}", false, "", point_labels);

  std::string rate_card = add_card("x", false, px(12), 0);
  common::card_header(rate_card, "及格率与优秀率变化", "及格线 60%，优秀线 90%");
  // Rates are printed with one decimal where the score chart uses whole numbers: 87.46 reads 87.5
  // here and would read 87 there.
  add_chart(rate_card, 190)->line(labels, {pass, excellent}, "{:.1f}", true, "%", point_labels);

  std::string table_card = add_card("both", true, px(12), 0);
  common::card_header(table_card, "各批次统计明细");
  // Built from the same rows as the charts, so the figures agree with the lines and no second
  // query is needed.
  add_table(table_card, analysis::trend_columns(), analysis::trend_rows(rows), 3, 8);
}

}  // namespace velkor::pages
