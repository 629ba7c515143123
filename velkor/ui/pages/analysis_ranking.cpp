// The ranking view: the class ranking of one exam batch by subject or by total,
// with the score overview, the rank progress since the previous batch and the
// score distribution; its pickers; the ranking export.
#include <tuple>

#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/pages/analysis.hpp"
#include "velkor/ui/pages/common.hpp"

namespace velkor::pages {

using config::C;
using config::px;

namespace {

// Builds the ranking page from state_.rank_exam and state_.rank_subject, where an empty subject
// stands for the total. _render_ranking settles both picks first, then draws the control bar, the
// table on the left and three stacked cards on the right. The table, overview and progress cards
// share one ranking result, while the distribution card runs its own query on the same picks. The
// pick handlers write the state and refresh. The export queries again from the state, so it needs
// nothing from the widgets on screen.
std::string label(const std::string& parent, std::string_view text, std::string_view bg, std::string_view fg,
                  const std::vector<std::string>& font, std::string_view anchor) {
  return tk::make("label", parent, {"-text", text, "-bg", bg, "-fg", fg, "-font", font, "-anchor", anchor});
}

// One short list of the progress card: its title and its first three entries.
void rank_list(const std::string& card, std::string_view title, const std::vector<analytics::ProgressItem>& items,
               std::string_view color) {
  // An empty list adds nothing, not even its title, so the card shows no heading without names
  // under it.
  if (items.empty()) return;
  std::string holder = tk::make("frame", card, {"-bg", C.CARD});
  tk::call("pack", holder, "-fill", "x", "-pady", tk::pad(px(8), 0));
  tk::call("pack", label(holder, title, C.CARD, C.TEXT_3, config::font(8), "w"), "-fill", "x");
  for (size_t i = 0; i < items.size() && i < 3; ++i) {
    std::string row = tk::make("frame", holder, {"-bg", C.CARD});
    tk::call("pack", row, "-fill", "x", "-pady", px(1));
    // Just the text of the change is taken; the colour comes from the caller, so that each list
    // keeps one colour throughout.
    std::string change = common::delta_text(static_cast<double>(items[i].delta), " 位").text;
    tk::call("pack", label(row, items[i].name, C.CARD, C.TEXT_2, config::font(9), "w"), "-side", "left");
    tk::call("pack", label(row, change, C.CARD, color, config::font(9, true), "e"), "-side", "right");
  }
}

// The score overview card of the right column.
void overview_card(const std::string& column, const analytics::RankingResult& data) {
  widgets::Card* card = widgets::Card::create(column);
  tk::call("pack", card->path(), "-fill", "x");
  common::card_header(card->body(), "成绩概况", common::Pieces{{"↑ 上升", C.UP}, {"↓ 下降", C.DOWN}});
  // A missing count that is not given becomes 0, and ranking_overview leaves out the absent line
  // for 0.
  for (const auto& line : analysis::ranking_overview(data.stats, data.missing.value_or(0)))
    common::kv_row(card->body(), line.key, line.value, C.CARD, line.color);
}

// The rank progress card of the right column: the counts that rose, held and
// fell since the previous batch, with the first few of each way; a note when
// no rank compares.
void progress_card(const std::string& column, const analytics::RankingResult& data) {
  analytics::ProgressSummary progress = analytics::rank_progress(data.rows);
  widgets::Card* card = widgets::Card::create(column);
  tk::call("pack", card->path(), "-fill", "x", "-pady", tk::pad(px(12), 0));
  std::string prev_name = data.prev_exam ? data.prev_exam->text("name") : "上一场考试";
  common::card_header(card->body(), "排名进步情况", "对比 " + prev_name);
  // Returning before the strip is built keeps three zero counts from looking like a real result
  // when there was nothing to compare.
  if (progress.compared == 0) {
    std::string note = label(card->body(), "暂无可比名次（需至少两场考试）", C.CARD, C.TEXT_3, config::font(9), "w");
    tk::call("pack", note, "-fill", "x", "-pady", tk::pad(px(8), px(2)));
    return;
  }
  std::string strip = tk::make("frame", card->body(), {"-bg", C.CARD_ALT});
  tk::call("pack", strip, "-fill", "x", "-pady", tk::pad(px(8), 0));
  // Three cells sharing the strip's width equally, px(8) in from its sides
  // and px(16) apart.
  std::string line = tk::make("frame", strip, {"-bg", C.CARD_ALT});
  tk::call("pack", line, "-fill", "x", "-padx", px(8), "-pady", px(7));
  const std::tuple<const char*, int64_t, const char*> cells[] = {
      {"进步", progress.improved, C.UP}, {"持平", progress.unchanged, C.FLAT}, {"退步", progress.declined, C.DOWN}};
  std::vector<std::string> boxes, counts;
  for (const auto& [caption, count, color] : cells) {
    // Read before this cell is added to boxes, so the cells get columns 0, 1 and 2.
    int index = static_cast<int>(boxes.size());
    std::string cell = tk::make("frame", line, {"-bg", C.CARD_ALT});
    // Weight by itself shares out just the spare width, so a longer count would still make its
    // column wider; the uniform group makes the three widths equal.
    tk::call("grid", "columnconfigure", line, index, "-weight", 1, "-uniform", "counts");
    // The gap sits to the left of the second and third cells, so the first one stays flush with
    // the strip's inner edge. The same 2 * px(8) is passed to figure_row below; change the two
    // together, or the fitting works with the wrong gap.
    tk::call("grid", cell, "-row", 0, "-column", index, "-sticky", "nsew", "-padx",
             tk::pad(index == 0 ? 0 : 2 * px(8), 0));
    tk::call("pack", label(cell, caption, C.CARD_ALT, C.TEXT_3, config::font(8), "w"), "-fill", "x");
    std::string figure = label(cell, std::to_string(count) + " 人", C.CARD_ALT, color, config::font(14, true), "w");
    tk::call("pack", figure, "-fill", "x");
    // boxes and counts stay parallel: entry i of counts is the figure inside cell i.
    boxes.push_back(cell);
    counts.push_back(figure);
  }
  // In a narrow card the counts step down in size, and at last take two
  // lines, rather than lose digits.
  widgets::figure_row(line, boxes, counts, 2 * px(8), widgets::figure_fonts(14, 8));
  rank_list(card->body(), "进步之星", progress.top_improved, C.UP);
  rank_list(card->body(), "退步较多", progress.top_declined, C.DOWN);
}

}  // namespace

void AnalysisPage::_render_ranking() {
  std::optional<ExamChoice> chosen = choose_exam(state_.rank_exam);
  if (!chosen) return;
  int64_t cid = chosen->class_id;
  const std::vector<Row>& exams = chosen->exams;
  const Row& exam = chosen->exam();
  std::vector<Row> subjects = db().list_subjects(cid);
  const Row* subject = common::row_with_id(subjects, state_.rank_subject);
  // A subject that this class does not list falls back to the total. This has to happen before the
  // bar and the query, so that the picker, the table and the distribution agree.
  if (!subject) state_.rank_subject.reset();
  ranking_bar(exams, exam, subjects, subject);

  analytics::RankingResult data = analytics::subject_ranking(db(), *state_.rank_exam, state_.rank_subject, cid);
  // A full mark that is absent or 0 is replaced by 100, since the distribution works in shares of
  // it. A real value such as 150 passes through, and the subtitle shows the same number that the
  // distribution uses.
  double full_mark = data.full_mark && *data.full_mark != 0 ? *data.full_mark : 100.0;

  std::string content = tk::make("frame", body_, {"-bg", C.BG});
  tk::call("pack", content, "-fill", "both", "-expand", 1, "-pady", tk::pad(px(12), 0));
  // The weights split spare width 3 to 2: of 500 extra pixels, 300 go to the table and 200 to the
  // right column.
  tk::call("grid", "columnconfigure", content, 0, "-weight", 3);
  tk::call("grid", "columnconfigure", content, 1, "-weight", 2);
  // Without a row weight the row would keep its natural height, and the sticky cells could not
  // stretch down the page.
  tk::call("grid", "rowconfigure", content, 0, "-weight", 1);
  ranking_table_card(content, data, exam.text("name"), full_mark);

  // The right column: the score overview, the rank progress, the distribution.
  std::string right = tk::make("frame", content, {"-bg", C.BG});
  tk::call("grid", right, "-row", 0, "-column", 1, "-sticky", "nsew");
  overview_card(right, data);
  progress_card(right, data);
  distribution_card(right, full_mark, cid);
}

void AnalysisPage::ranking_bar(const std::vector<Row>& exams, const Row& exam, const std::vector<Row>& subjects,
                               const Row* subject) {
  std::string inner = _control_bar(body_);
  tk::call("pack", _label(inner, "考试批次"), "-side", "left");
  rank_exam_var_ = tk::Var(inner, exam.text("name"));
  picker(inner, common::names_of(exams), 20, rank_exam_var_, px(6), px(18),
         [this, exams](const std::string& text) { _pick_exam(text, exams); });
  tk::call("pack", _label(inner, "科目"), "-side", "left");
  // A pick returns just its text, so the first option must be the same TOTAL that
  // _pick_rank_subject tests for.
  std::vector<std::string> options{analysis::TOTAL};
  for (const Row& s : subjects) options.push_back(s.text("name"));
  // A null subject means the total, which the box then shows as its current choice.
  rank_subject_var_ = tk::Var(inner, subject ? subject->text("name") : analysis::TOTAL);
  picker(inner, options, 12, rank_subject_var_, px(6), px(6),
         [this, subjects](const std::string& text) { _pick_rank_subject(text, subjects); });
  // The button captures no ranking data; _export_ranking reads the picks at the time of the click.
  bar_button(inner, "导出排名", [this] { _export_ranking(); });
}

void AnalysisPage::ranking_table_card(const std::string& content, const analytics::RankingResult& data,
                                      const std::string& exam_name, double full_mark) {
  widgets::Card* card = widgets::Card::create(content);
  tk::call("grid", card->path(), "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::pad(0, px(12)));
  common::card_header(card->body(), analysis::ranking_title(data), analysis::ranking_subtitle(exam_name, full_mark));
  widgets::DataTable* table =
      widgets::DataTable::create(card->body(), analysis::ranking_columns(), {.height = 14, .sortable = true});
  tk::call("pack", table->path(), "-fill", "both", "-expand", 1, "-pady", tk::pad(px(10), 0));
  table->set_rows(analysis::ranking_rows(data));
  built_.tables.push_back(table);
}

void AnalysisPage::distribution_card(const std::string& column, double full_mark, int64_t cid) {
  widgets::Card* card = widgets::Card::create(column);
  tk::call("pack", card->path(), "-fill", "both", "-expand", 1, "-pady", tk::pad(px(12), 0));
  common::card_header(card->body(), "分数段分布", "按满分百分比划分");
  charts::Chart* chart = add_chart(card->body(), 190);
  // Takes the full mark already settled by _render_ranking, so a missing one has become 100 by
  // now. state_.rank_exam must be set, as it is dereferenced here.
  analytics::DistributionResult dist =
      analytics::distribution(db(), *state_.rank_exam, state_.rank_subject, full_mark, cid);
  // With no scores the chart shows a note instead of a row of bars of height 0.
  if (dist.total != 0) {
    std::vector<charts::Num> counts(dist.counts.begin(), dist.counts.end());
    chart->bars(dist.short_labels, counts, C.PRIMARY, "{:.0f}", false, " 人");
  } else {
    chart->empty("暂无成绩");
  }
}

// ---- pickers of the exam views ---------------------------------------------------------------

void AnalysisPage::_pick_exam(const std::string& name, const std::vector<Row>& exams) {
  // A name that is not in the list leaves the earlier pick in place, and the refresh then redraws
  // the same batch.
  if (auto id = common::id_named(exams, name)) state_.rank_exam = id;
  refresh();
}

void AnalysisPage::_pick_rank_subject(const std::string& name, const std::vector<Row>& subjects) {
  // The total is stored as an empty subject, the form that _render_ranking and the queries take.
  if (name == analysis::TOTAL)
    state_.rank_subject.reset();
  else if (auto id = common::id_named(subjects, name))
    state_.rank_subject = id;
  refresh();
}

// The trend view keeps its subject apart from rank_subject, so a pick in one view does not move
// the other.
void AnalysisPage::_pick_trend_subject(const std::string& name, const std::vector<Row>& subjects) {
  if (auto id = common::id_named(subjects, name)) state_.trend_subject = id;
  refresh();
}

void AnalysisPage::_pick_compare_exam(const std::string& name, const std::vector<Row>& exams) {
  if (auto id = common::id_named(exams, name)) state_.compare_exam = id;
  refresh();
}

// ---- the ranking export ------------------------------------------------------------------------

void AnalysisPage::_export_ranking() {
  // The class is read again at the click, since the export does not depend on what _render_ranking
  // worked out earlier.
  std::optional<int64_t> cid = class_id();
  analytics::RankingResult data;
  // Without a class or a batch, data keeps its default with no rows. That case and a ranking that
  // comes back empty therefore end in the same warning, and no file is offered.
  if (cid && state_.rank_exam) data = analytics::subject_ranking(db(), *state_.rank_exam, state_.rank_subject, cid);
  if (data.rows.empty()) {
    toast("暂无可导出的成绩", "warn");
    return;
  }
  export_csv("导出排名", analysis::ranking_file_name(data), analysis::ranking_csv(data), "排名已导出");
}

}  // namespace velkor::pages
