// The score page's texts and figures, its life cycle and its layout.
#include "velkor/ui/pages/scores.hpp"

#include <algorithm>
#include <cmath>

#include "velkor/core/analytics.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/importers.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

using config::C;
using config::px;

namespace {

// A full mark as the store gives it: a number, or a text holding one.
double full_mark_of(const Value& v) {
  if (v.is_number()) return v.as_double();
  if (v.is_text())
    if (auto n = text::parse_number(v.as_text())) return *n;
  return 100.0;
}

// A selector's width in characters on a narrow page: as much as its longest
// item needs, at least 4 and at most `widest`, the width it has otherwise.
int fitted_chars(const std::vector<std::string>& items, int widest) {
  std::string font = tk::list(config::font(10)).str();
  int digit = std::max(1, tk::text_width(font, "0"));
  int longest = 0;
  for (const std::string& item : items) longest = std::max(longest, tk::text_width(font, item));
  return std::clamp((longest + digit - 1) / digit, 4, widest);
}

}  // namespace

// ---- absence marks and reading an entry ----------------------------------------------

bool is_absent_text(std::string_view text) { return importers::is_absent_word(text); }

ScoreText read_score_text(std::string_view text, double full_mark) {
  std::string t = text::trim(text);
  if (t.empty()) return {ScoreKind::Empty, 0};
  if (is_absent_text(t)) return {ScoreKind::Absent, 0};
  std::optional<double> v = text::parse_number(t);
  if (!v) return {ScoreKind::FormatError, 0};
  // NaN fails both comparisons and so is out of range.
  if (*v >= 0.0 && *v <= full_mark) return {ScoreKind::Score, *v};
  return {ScoreKind::OutOfRange, *v};
}

// ---- texts and figures ---------------------------------------------------------------

StripTexts strip_texts(const std::vector<double>& values, size_t total, double full_mark) {
  StripTexts s;
  s.filled = text::int_text(static_cast<int64_t>(values.size())) + " / " + text::int_text(static_cast<int64_t>(total));
  if (values.empty()) {
    s.avg = s.max = s.min = s.pass = "-";
    return s;
  }
  s.avg = text::fixed(text::mean(values), 1);
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  s.max = text::format_g(*hi);
  s.min = text::format_g(*lo);
  double pass_line = full_mark * 0.6;
  int64_t passed = std::count_if(values.begin(), values.end(), [&](double v) { return v >= pass_line; });
  s.pass = text::fixed(text::rate(passed, static_cast<int64_t>(values.size())), 0) + "%";
  return s;
}

GapText gap_text(double value, double average) {
  double delta = value - average;
  if (std::fabs(delta) < 0.05) return {"持平", C.FLAT};
  if (delta > 0) return {"↑ " + text::fixed(delta, 1), C.UP};
  return {"↓ " + text::fixed(std::fabs(delta), 1), C.DOWN};
}

std::string grade_color(std::string_view grade) {
  if (grade == "优秀") return C.SUCCESS;
  if (grade == "良好") return "#0891B2";
  if (grade == "中等") return C.WARNING;
  if (grade == "及格") return "#B45309";
  if (grade == "不及格") return C.DANGER;
  return C.TEXT_2;
}

std::string score_grade(double score, double full_mark) { return analytics::grade_of(score, full_mark); }

std::string score_header(double full_mark) { return "分数（满分 " + text::format_g(full_mark) + "）"; }

MissingData missing_data(bool no_students, bool no_subjects, bool no_exams) {
  std::vector<std::string> missing;
  if (no_students) missing.push_back("学生名单");
  if (no_subjects) missing.push_back("科目");
  if (no_exams) missing.push_back("考试批次");
  std::string page = no_students ? "students" : no_subjects ? "subjects" : "exams";
  return {"录入成绩前需要先准备：" + text::join(missing, "、"), page};
}

std::string format_error_message() { return "分数格式不正确，请输入数字或“缺考”"; }

std::string range_error_message(double full_mark) {
  return "分数超出 0~" + text::format_g(full_mark) + " 范围，请修正后再按回车";
}

std::string invalid_rows_message(size_t count, double full_mark) {
  return "有 " + text::int_text(static_cast<int64_t>(count)) + " 个分数格式不正确或超出 0~" +
         text::format_g(full_mark) + " 范围";
}

std::string save_summary(int64_t filled, int64_t absent) {
  std::string note = absent > 0 ? "，标记缺考 " + text::int_text(absent) + " 人" : "";
  return "已保存 " + text::int_text(filled) + " 条成绩" + note;
}

std::string kept_out_of_range_note(int64_t count, double full_mark) {
  return "；另有 " + text::int_text(count) + " 个原有分数超出 0~" + text::format_g(full_mark) + " 范围，保持原样";
}

std::string kept_score_hint(std::string_view name, double score, double full_mark) {
  return std::string(name) + "：原有分数 " + text::format_g(score) + " 超出 0~" + text::format_g(full_mark) +
         " 范围，保持原样";
}

std::string row_unsaved_message(std::string_view name, std::string_view reason) {
  return std::string(name) + " 的成绩没有保存：" + std::string(reason);
}

std::string save_stopped_message(int64_t saved, int64_t unsaved, std::string_view reason) {
  if (saved == 0) return "成绩没有保存：" + std::string(reason);
  return "保存中断，前 " + text::int_text(saved) + " 行已保存，其余 " + text::int_text(unsaved) +
         " 行没有保存：" + std::string(reason);
}

std::string paste_prompt(size_t rows) {
  return "按名单顺序粘贴分数，每行一个（共 " + text::int_text(static_cast<int64_t>(rows)) +
         " 人）。\n可粘贴“姓名 分数”或“分数”形式；\n“缺考”“无试卷”“免考”等文字标记为缺考并保留位置，不会让后面的分数错位。";
}

std::string paste_summary(int64_t filled, int64_t missing) {
  std::string note = missing > 0 ? "，" + text::int_text(missing) + " 处标记为缺考" : "";
  return "已填入 " + text::int_text(filled) + " 个分数" + note + "，请核对后点击保存";
}

std::string clear_question(int64_t records) {
  return "确定清空该科目在本场考试的 " + text::int_text(records) + " 条成绩吗？\n\n此操作不可恢复。";
}

std::string unsaved_question(int64_t rows) {
  return "有 " + text::int_text(rows) +
         " 名学生的成绩尚未保存，是否先保存？\n\n选“不保存”将放弃这些修改，选“取消”留在本页继续录入。";
}

std::string search_label(const Row& student) {
  return student.text_or_empty("name") + "  " + common::or_dash(student.text_or_empty("student_no"));
}

namespace {

// The fraction of the region above the view that puts the region's top
// `wanted` pixels above the view's top, as far as the region allows;
// nothing while the row is wholly in view.
std::optional<double> view_fraction(const ScrollGeometry& g, double wanted) {
  if (g.row_top_screen >= g.view_top_screen &&
      g.row_top_screen + g.row_height <= g.view_top_screen + g.view_height)
    return std::nullopt;
  double region_height = std::max(1.0, g.y2 - g.y1);
  double max_scroll = std::max(0.0, region_height - g.view_height);
  double scroll_px = std::max(0.0, std::min(wanted, max_scroll));
  return std::max(0.0, std::min(1.0, scroll_px / region_height));
}

}  // namespace

std::optional<double> scroll_fraction(const ScrollGeometry& g) {
  int margin = std::max(0, static_cast<int>(std::floor((g.view_height - g.row_height) / 2.0)));
  return view_fraction(g, static_cast<double>(g.row_y) - g.y1 - margin);
}

std::optional<double> reveal_fraction(const ScrollGeometry& g) {
  double top = static_cast<double>(g.row_y) - g.y1;
  // Cut by the bottom edge: the row's bottom goes to the view's bottom.
  bool below = g.row_top_screen > g.view_top_screen && g.row_height <= g.view_height;
  return view_fraction(g, below ? top + g.row_height - g.view_height : top);
}

// ---- life cycle ----------------------------------------------------------------------

void ScoresPage::build() {
  page_scroll = widgets::ScrollFrame::create(path(), C.BG);
  tk::call(page_scroll->canvas(), "configure", "-width", 0, "-height", 0);
  page_scroll->scrollbar_when_needed();
  tk::call("pack", page_scroll->path(), "-fill", "both", "-expand", 1);
  // A line as tall as the view beside `wrap` makes the content ask for at
  // least the view's height, so that the grid card stretches to the bottom;
  // content that asks for more (six rows of the grid) makes the page scroll.
  strut_ = tk::make("frame", page_scroll->inner(), {"-bg", C.BG, "-width", 0, "-height", 0});
  tk::call("pack", strut_, "-side", "left");
  tk::bind(page_scroll->canvas(), "<Configure>",
           [this](const tk::Args& a) { tk::call(strut_, "configure", "-height", a.at(0)); }, "%h", true);
  after_view_moves(page_scroll->canvas(), path(), [this] { page_view_moved(); });
  wrap = tk::make("frame", page_scroll->inner(), {"-bg", C.BG});
  // The line is a pixel wide all the same: it stands in the left margin.
  tk::call("pack", wrap, "-fill", "both", "-expand", 1, "-padx",
           tk::pad(px(24) - tk::winfo("reqwidth", strut_), px(24)), "-pady", px(18));
  // Shift with the wheel anywhere over the grid scrolls it sideways only:
  // bound on a tag of the grid's widgets, ahead of the wheel of the page.
  wheel_tag_ = "ScoreGridWheel" + path();
  auto sideways = [this](int fixed) {
    return [this, fixed](const tk::Args& a) {
      scroll_columns(fixed != 0 ? fixed : static_cast<int>(tk::to_int(a.at(0))));
      tk::break_event();
    };
  };
  tk::bind(wheel_tag_, "<Shift-MouseWheel>", sideways(0), "%D", false, path());
  tk::bind(wheel_tag_, "<Shift-Button-4>", sideways(120), "", false, path());
  tk::bind(wheel_tag_, "<Shift-Button-5>", sideways(-120), "", false, path());
  search_var = tk::Var(path(), "");
  _hint_default = "回车自动保存并跳到下一位；输入“缺考”或点行末按钮标记缺考";
  // The popup is a toplevel of the main window, not a child of the page: it
  // must not outlive the page whose handlers it calls.
  tk::bind(path(), "<Destroy>", [this](const tk::Args&) { _hide_search_popup(); }, "", true);
}

void ScoresPage::on_show() { refresh(); }

void ScoresPage::on_hide() { _hide_search_popup(); }

bool ScoresPage::may_leave() {
  // One question at a time: while it (or any modal window) is open, another
  // way of leaving, which its grab does not hold back, stays.
  if (widgets::modal_open()) return false;
  int64_t count = _unsaved_count();
  if (count == 0) return true;
  std::optional<size_t> answer =
      widgets::ask_choice(path(), "成绩尚未保存", unsaved_question(count), {"保存", "不保存", "取消"});
  if (answer == size_t{0}) return _save_all();
  if (answer == size_t{1}) {
    _discard_unsaved();
    return true;
  }
  // The teacher goes on typing where the keys went before: a selector or
  // button clicked to leave took the focus on the way.
  if (!focus_box_.empty() && tk::exists(focus_box_)) tk::call("focus", focus_box_);
  return false;
}

bool ScoresPage::may_change(tk::Var& var, const std::string& shown) {
  return may_leave_else([&] { var.set(shown); });
}

void ScoresPage::select_exam(int64_t exam_id) {
  if (!may_leave()) return;
  _exam_id = exam_id;
  refresh();
}

void ScoresPage::_on_exam_change() {
  if (!may_change(exam_var, toolbar_.exam_shown)) return;
  if (auto cid = class_id())
    if (auto id = common::id_named(db().list_exams(*cid), exam_var.get())) _exam_id = id;
  refresh();
}

void ScoresPage::_on_subject_change() {
  if (!may_change(subject_var, toolbar_.subject_shown)) return;
  if (auto cid = class_id())
    if (auto id = common::id_named(db().list_subjects(*cid), subject_var.get())) _subject_id = id;
  refresh();
}

void ScoresPage::after_view_moves(const std::string& canvas, const std::string& owner, std::function<void()> fn,
                                  bool across) {
  const char* option = across ? "-xscrollcommand" : "-yscrollcommand";
  std::vector<std::string> scrollbar = tk::str_obj(tk::call(canvas, "cget", option)).list();
  tk::call(canvas, "configure", option,
           tk::command(owner, [scrollbar, fn = std::move(fn)](const tk::Args& a) {
             std::vector<tk::Arg> words(scrollbar.begin(), scrollbar.end());
             words.insert(words.end(), a.begin(), a.end());
             tk::callv(words);
             fn();
           }));
}

bool ScoresPage::chosen() const { return _exam_id.value_or(0) != 0 && _subject_id.value_or(0) != 0; }

const EntryRow* ScoresPage::row_of(int64_t sid) const {
  auto it = _entries.find(sid);
  return it == _entries.end() ? nullptr : &it->second;
}

// ---- layout --------------------------------------------------------------------------

void ScoresPage::refresh() {
  common::clear(wrap);
  _hide_search_popup();
  _cancel_highlight();
  _cancel_hint();
  _hint_label.clear();
  _highlight_sid.reset();
  _search_results.clear();
  search_var.set("");
  _entries.clear();
  _order.clear();
  _names.clear();
  scroll = nullptr;
  grid_frame.clear();
  names_frame.clear();
  columns_view.clear();
  columns_item_.clear();
  columns_bar.clear();
  score_heads_.clear();
  cut_covers_ = {};
  search_entry.clear();
  focus_box_.clear();
  toolbar_ = Toolbar{};
  strip_holders_.clear();
  names_cut_ = 0;
  names_full_width_ = 0;
  opening_ = false;
  // A page opens or is rebuilt at its top, where its selectors are.
  if (page_scroll) tk::call(page_scroll->canvas(), "yview", "moveto", 0);

  std::optional<int64_t> cid = class_id();
  if (!cid) {
    common::empty_card(wrap, "尚未选择班级", "成绩按班级录入，请先创建或选择班级", "前往班级管理",
                       [this] { app.show_page("classes"); });
    return;
  }

  std::vector<Row> subjects = db().list_subjects(*cid);
  std::vector<Row> exams = db().list_exams(*cid);
  std::vector<Row> students = db().list_students(*cid);
  _search_students = students;

  if (subjects.empty() || exams.empty() || students.empty()) {
    MissingData m = missing_data(students.empty(), subjects.empty(), exams.empty());
    common::empty_card(wrap, "还缺少基础数据", m.message, "去完善数据", [this, page = m.page] { app.show_page(page); });
    return;
  }

  if (!common::row_with_id(exams, _exam_id)) _exam_id = exams.back().id();
  if (!common::row_with_id(subjects, _subject_id)) _subject_id = subjects.front().id();

  std::optional<Row> exam = db().get_exam(*_exam_id, *cid);
  std::optional<Row> subject = db().get_subject(*_subject_id, *cid);
  if (!exam || !subject) throw std::runtime_error("考试或科目已不存在");
  _full_mark = full_mark_of((*subject)["full_mark"]);

  _exam_names = common::names_of(exams);
  _subject_names = common::names_of(subjects);

  build_toolbar();
  toolbar_.exam_shown = exam->text("name");
  toolbar_.subject_shown = subject->text("name");
  exam_var.set(toolbar_.exam_shown);
  subject_var.set(toolbar_.subject_shown);
  build_strip();
  build_grid_card(*exam, *subject);
  _build_rows(students);
}

void ScoresPage::build_toolbar() {
  Toolbar& t = toolbar_;
  t.bar = tk::make("frame", wrap, {"-bg", C.CARD, "-highlightthickness", 1, "-highlightbackground", C.BORDER,
                                   "-highlightcolor", C.BORDER});
  tk::call("pack", t.bar, "-fill", "x");
  t.inner = tk::make("frame", t.bar, {"-bg", C.CARD});
  tk::call("pack", t.inner, "-fill", "x", "-padx", px(16), "-pady", px(12));

  t.buttons = common::make_buttons(t.inner,
                                   {{"保存成绩", "Primary.TButton", [this] { _save(); }},
                                    {"清空本科目", "Danger.TButton", [this] { _clear(); }},
                                    {"批量粘贴", "Secondary.TButton", [this] { _paste_scores(); }},
                                    {"查看排名", "Secondary.TButton", [this] { _goto_ranking(); }}},
                                   {"-padding", tk::pad(px(6), px(5))});

  exam_var = tk::Var(t.bar, "");
  subject_var = tk::Var(t.bar, "");

  // The selectors and the search box; in a narrow window the buttons move
  // to a line of their own below them.
  std::string left = tk::make("frame", t.inner, {"-bg", C.CARD});
  t.selectors = tk::make("frame", left, {"-bg", C.CARD});
  t.find = tk::make("frame", left, {"-bg", C.CARD});
  std::string exam_label = common::field_label(t.selectors, "考试");
  t.exam_box = common::combo(t.selectors, _exam_names, 11, &exam_var, [this] { _on_exam_change(); });
  std::string subject_label = common::field_label(t.selectors, "科目");
  t.subject_box = common::combo(t.selectors, _subject_names, 9, &subject_var, [this] { _on_subject_change(); });
  for (const std::string& w : {exam_label, t.exam_box, subject_label, t.subject_box}) tk::call("pack", w, "-side", "left");
  t.search_label = common::field_label(t.find, "检索");
  tk::call("pack", t.search_label, "-side", "left");

  search_entry = tk::make("entry", t.find,
                          {"-textvariable", search_var.name(), "-width", 11, "-font", config::font(10), "-bg", C.CARD,
                           "-fg", C.TEXT, "-relief", "flat", "-insertbackground", C.TEXT, "-highlightthickness", 1,
                           "-highlightbackground", C.BORDER_STRONG, "-highlightcolor", C.PRIMARY});
  tk::call("pack", search_entry, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", px(4));
  apply_layout(WIDE);
  // What the line asks for as laid out at first: with less the search box
  // would shrink below its width, and the bar is laid out narrow.
  t.wide = 0;
  for (const std::string& line : {t.selectors, t.find}) t.wide += common::packed_width(line);
  t.exam_chars = fitted_chars(_exam_names, 11);
  t.subject_chars = fitted_chars(_subject_names, 9);
  t.flow = common::FlowBar::create(t.inner, left, t.buttons);
  tk::bind(t.inner, "<Configure>", [this](const tk::Args& a) { fit_toolbar(static_cast<int>(tk::to_int(a.at(0)))); },
           "%w", true);

  tk::bind(search_entry, "<KeyRelease>", [this](const tk::Args& a) { _on_search(a.empty() ? "" : a[0]); }, "%K");
  auto breaking = [](std::string result) {
    if (result == "break") tk::break_event();
  };
  tk::bind_return(search_entry, [this, breaking](const tk::Args&) { breaking(_on_search_return()); });
  tk::bind(search_entry, "<Down>", [this, breaking](const tk::Args&) { breaking(_on_search_down()); });
  tk::bind(search_entry, "<Up>", [this, breaking](const tk::Args&) { breaking(_on_search_up()); });
  tk::bind(search_entry, "<Escape>", [this](const tk::Args&) { _hide_search_popup(); });
  // Where the focus went is known once Tk has moved it.
  tk::bind(search_entry, "<FocusOut>",
           [this](const tk::Args&) { tk::after_idle(path(), [this] { popup_focus_moved(); }); });
  tk::bind(search_entry, "<FocusIn>", [this](const tk::Args&) {
    focus_box_ = search_entry;
    _reveal_in_page(toolbar_.bar);
  });
}

void ScoresPage::build_strip() {
  struct Spec {
    const char* key;
    const char* title;
    const char* color;
  };
  const Spec specs[] = {{"filled", "已录 / 应录", C.PRIMARY},
                        {"avg", "平均分", C.SUCCESS},
                        {"max", "最高分", C.UP},
                        {"min", "最低分", C.DOWN},
                        {"pass", "及格率", C.WARNING}};
  std::string strip = tk::make("frame", wrap, {"-bg", C.BG});
  tk::call("pack", strip, "-fill", "x", "-pady", tk::pad(px(12), 0));
  int i = 0;
  std::vector<std::string> boxes, values;
  for (const Spec& s : specs) {
    tk::call("grid", "columnconfigure", strip, i, "-weight", 1, "-uniform", "st");
    std::string box = tk::make("frame", strip, {"-bg", C.CARD, "-highlightthickness", 1, "-highlightbackground",
                                                C.BORDER, "-highlightcolor", C.BORDER});
    tk::call("grid", box, "-row", 0, "-column", i, "-sticky", "nsew", "-padx",
             i == 0 ? tk::pad(0, 0) : tk::pad(px(10), 0));
    std::string holder = tk::make("frame", box, {"-bg", C.CARD});
    tk::call("pack", holder, "-fill", "x", "-padx", px(14), "-pady", px(9));
    strip_holders_.push_back(holder);
    std::string title = tk::make("label", holder, {"-text", s.title, "-bg", C.CARD, "-fg", C.TEXT_3, "-font",
                                                   config::font(9), "-anchor", "w"});
    tk::call("pack", title, "-fill", "x");
    widgets::elide_label(title);
    std::string value = tk::make("label", holder, {"-text", "-", "-bg", C.CARD, "-fg", s.color, "-font",
                                                   config::font(14, true), "-anchor", "w"});
    tk::call("pack", value, "-fill", "x");
    _stat_labels[s.key] = value;
    boxes.push_back(box);
    values.push_back(value);
    ++i;
  }
  // In narrow boxes the figures step down in size, and at last the boxes
  // take two lines, rather than lose digits.
  widgets::figure_row(strip, boxes, values, px(10), widgets::figure_fonts(14, 8));
}

void ScoresPage::build_grid_card(const Row& exam, const Row& subject) {
  auto* card = widgets::Card::create(wrap, 0);
  tk::call("pack", card->path(), "-fill", "both", "-expand", 1, "-pady", tk::pad(px(12), 0));
  std::string head = tk::make("frame", card->body(), {"-bg", C.CARD});
  tk::call("pack", head, "-fill", "x", "-padx", px(16), "-pady", tk::pad(px(12), px(6)));

  std::string title = db().current_term_name() + " · " + exam.text("name") + " · " + subject.text("name");
  std::string title_label =
      tk::make("label", head, {"-text", title, "-bg", C.CARD, "-fg", C.TEXT, "-font", config::font(11, true)});
  tk::call("pack", title_label, "-side", "left");
  std::string teacher = subject.text_or_empty("teacher");
  std::string teacher_label = tk::make("label", head, {"-text", "任课教师 " + (teacher.empty() ? "未填写" : teacher),
                                                       "-bg", C.CARD, "-fg", C.TEXT_3, "-font", config::font(9)});
  tk::call("pack", teacher_label, "-side", "left", "-padx", px(10));
  _hint_label =
      tk::make("label", head, {"-text", _hint_default, "-bg", C.CARD, "-fg", C.TEXT_3, "-font", config::font(9)});
  tk::call("pack", _hint_label, "-side", "right");
  // A narrow card shortens the hint first, then the teacher, then the title.
  // The hint also shortens each save note put in its place.
  widgets::elide_label(title_label);
  widgets::elide_label(teacher_label);
  widgets::elide_label(_hint_label, true);

  scroll = widgets::ScrollFrame::create(card->body(), C.CARD);
  // The view asks for no width of its own: in a narrow card it takes what
  // is left, and its scrollbar keeps its room.
  tk::call(scroll->canvas(), "configure", "-width", 0);
  tk::call("pack", scroll->path(), "-fill", "both", "-expand", 1, "-padx", px(4), "-pady", tk::pad(0, px(10)));
  build_grid_views();
}

}  // namespace velkor::pages

namespace velkor::test_hooks {

widgets::ScrollFrame* ScoresLayout::page_scroll(const pages::ScoresPage& page) { return page.page_scroll; }
const std::string& ScoresLayout::names_frame(const pages::ScoresPage& page) { return page.names_frame; }
const std::string& ScoresLayout::columns_view(const pages::ScoresPage& page) { return page.columns_view; }
const std::string& ScoresLayout::columns_bar(const pages::ScoresPage& page) { return page.columns_bar; }

}  // namespace velkor::test_hooks
