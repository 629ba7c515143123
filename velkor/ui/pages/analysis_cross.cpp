// The cross-class comparison: one library subject across the classes that
// entered scores for it in an exam batch of the same name in the current term.
// It is the one view that needs no current class.
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/pages/analysis.hpp"
#include "velkor/ui/pages/common.hpp"

namespace velkor::pages {

using config::C;
using config::px;

// Narrows from a subject to an exam name to one row per class, and stops with an explanatory card
// at the first step that has nothing to show. The picks live in state_.cross_subject and
// state_.cross_exam, and both are checked against freshly read lists before use, so a stale pick
// falls back to a default. The exam is kept by name, not by id. The pick handlers below change
// that state and refresh, which builds the view again.
void AnalysisPage::_render_cross_class() {
  std::vector<Row> library = db().all_subjects();
  if (library.empty()) {
    empty_card("还没有科目", "请先在科目管理中建立全局科目，再在班级启用并录入成绩", "前往科目管理", "subjects");
    return;
  }
  std::string inner = _control_bar(body_);
  tk::call("pack", _label(inner, "科目"), "-side", "left");

  const Row* subject = common::row_with_id(library, state_.cross_subject);
  // An unset or unknown id falls back to the first subject, and the fallback is written to the
  // state so that it agrees with the picker. The pointer refers into library, which must stay
  // alive and unchanged while subject is used.
  if (!subject) {
    subject = &library.front();
    state_.cross_subject = subject->id();
  }
  std::string subject_name = subject->text("name");
  cross_subject_var_ = tk::Var(inner, subject_name);
  // The path of the subject box is kept because the exam picker below reads its text when an exam
  // is picked.
  std::string subject_box = picker(inner, common::names_of(library), 16, cross_subject_var_, px(6), px(16),
                                   [this, library](const std::string& text) { _pick_cross_subject(text, library); });

  std::vector<std::string> exam_names = db().common_exam_names(subject->id());
  if (exam_names.empty()) {
    empty_in(add_card("x", false, px(12), px(12)), "暂无可对比的考试",
             analysis::cross_no_exam_message(subject_name, db().subject_class_count(subject->id())), "前往成绩录入",
             "scores");
    return;
  }

  tk::call("pack", _label(inner, "考试"), "-side", "left");
  bool listed = false;
  // A stored name counts only if the current subject has it; one left from an earlier subject or
  // term is replaced below.
  for (const auto& n : exam_names) listed = listed || (state_.cross_exam && n == *state_.cross_exam);
  // The last name in text order, whatever the dates.
  if (!listed) state_.cross_exam = exam_names.back();
  std::string exam_name = *state_.cross_exam;
  cross_exam_var_ = tk::Var(inner, exam_name);
  picker(inner, exam_names, 18, cross_exam_var_, px(6), px(16), [this, subject_box](const std::string& text) {
    _pick_cross_exam(tk::call(subject_box, "get"), text);
  });
  bar_note(inner, analysis::cross_info(exam_names.size(), db().current_term_name()));

  analytics::CrossClassResult data = analytics::cross_class_comparison(db(), subject->id(), exam_name);
  const std::vector<analytics::CrossClassRow>& rows = data.rows;
  // Having no row or one row ends here, with the count named in the note; two rows are enough for
  // the charts.
  if (rows.size() < 2) {
    empty_in(add_card("x", false, px(12), px(12)), "对比数据不足",
             analysis::cross_too_few_message(rows.size(), exam_name, subject_name));
    return;
  }

  std::vector<std::string> classes;
  charts::Series avg{{}, "平均分", C.PRIMARY}, rate{{}, "得分率(%)", C.SUCCESS};
  charts::Series pass{{}, "及格率", C.PRIMARY}, excellent{{}, "优秀率", C.WARNING};
  for (const auto& r : rows) {
    // The class names and the four series are filled in step, so an index means the same class in
    // both charts.
    classes.push_back(r.class_name);
    avg.values.push_back(r.avg);
    rate.values.push_back(r.avg_rate);
    pass.values.push_back(r.pass_rate);
    excellent.values.push_back(r.excellent_rate);
  }

  std::string avg_card = add_card("x", false, px(12), 0);
  common::card_header(avg_card, "各班级平均分对比",
                      subject_name + " · " + exam_name + "　满分不同的班级请重点看得分率");
  // One series is in marks and the other in per cent, so the chart gets no unit: a suffix would be
  // wrong for one of them.
  add_chart(avg_card, 250)->grouped_bars(classes, {avg, rate}, "{:.1f}", "");

  std::string rate_card = add_card("x", false, px(12), 0);
  common::card_header(rate_card, "及格率与优秀率", "及格线 = 满分 60%，优秀线 = 满分 90%");
  add_chart(rate_card, 190)->grouped_bars(classes, {pass, excellent}, "{:.1f}", "%");

  std::string table_card = add_card("both", true, px(12), 0);
  common::card_header(table_card, "各班统计明细", "按平均分从高到低排列");
  add_table(table_card, analysis::cross_columns(), analysis::cross_rows(rows), 3, 8);
}

void AnalysisPage::_pick_cross_subject(const std::string& name, const std::vector<Row>& subjects) {
  // A new subject has its own list of exam names, so the old exam pick is dropped and the next
  // drawing takes the last name of the new list. An unknown name changes nothing, and the refresh
  // redraws the current picks.
  if (auto id = common::id_named(subjects, name)) {
    state_.cross_subject = id;
    state_.cross_exam.reset();
  }
  refresh();
}

// Stores the name unchecked; _render_cross_class compares it with the subject's list before using
// it.
void AnalysisPage::_pick_cross_exam(const std::string& /*subject_name*/, const std::string& exam_name) {
  state_.cross_exam = exam_name;
  refresh();
}

}  // namespace velkor::pages
