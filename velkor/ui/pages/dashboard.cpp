/*
 * Gathers figures and records from the database and turns them into Tk widgets inside one
 * scrolling frame. The build step creates that frame once; each refresh then empties its inner
 * frame and fills it again, so refresh needs build to have run. Text and table rows come from free
 * functions that touch no widget, and the drawing methods only place their results. With no class,
 * the figures are followed by a welcome card alone. Otherwise a two-column area follows, where a
 * double-clicked table row carries its class id on to the analysis page.
 */
#include "velkor/ui/pages/dashboard.hpp"

#include <algorithm>
#include <optional>

#include "velkor/core/config.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor::pages {

using config::C;
using config::px;

namespace {

// A count field of a record, 0 when the record lacks it or holds null.
Value count_field(const Row& row, std::string_view key) {
  // The presence test comes first, so the key is read only when the record has it. The stored
  // value is passed on unconverted, so a table cell gets a Value and recent_entry_lines turns it
  // into text itself.
  return row.has(key) && !row[key].is_null() ? row[key] : Value(0);
}

// The class id a table row stands for, if it has a usable one.
std::optional<int64_t> row_class_id(const widgets::TableRow& row) {
  // Stays empty for a row identifier that is neither a whole number, a double nor text, and for
  // text that parse_int gives no number for.
  std::optional<int64_t> id;
  if (row.iid.is_int()) id = row.iid.as_int();
  else if (row.iid.is_double()) id = row.iid.int_or(0);
  else if (row.iid.is_text()) id = text::parse_int(row.iid.as_text());
  // Zero counts as no id. This also catches the fallback of int_or(0) above, so a double without a
  // usable whole value ends up here too.
  if (!id || *id == 0) return std::nullopt;
  return id;
}

// The buttons of the quick actions card, top to bottom, with the page each
// one opens.
struct QuickAction {
  const char* text;
  const char* style;
  // The page name handed to app.show_page when the button is pressed.
  const char* key;
};
constexpr QuickAction QUICK_ACTIONS[] = {{"新建 / 管理班级", "Primary.TButton", "classes"},
                                         {"导入或录入学生名单", "Secondary.TButton", "students"},
                                         {"录入科目成绩", "Secondary.TButton", "scores"},
                                         {"查看成绩分析", "Secondary.TButton", "analysis"}};

}  // namespace

// The order of the entries is the order of the tiles, since build_stat_strip uses the index as the
// grid column. Only the first caption depends on its figure: with 0 classes it says that none has
// been created yet.
std::vector<StatSpec> dashboard_stats(const GlobalStats& s) {
  return {
      {"班级数量", std::to_string(s.classes), s.classes != 0 ? "个班级" : "尚未创建班级", C.PRIMARY},
      {"学生总数", std::to_string(s.students), "全部班级合计", C.SUCCESS},
      {"考试批次", std::to_string(s.exams), "当前学期已建立", C.WARNING},
      {"成绩记录", std::to_string(s.scores), "当前学期已录入", "#7C3AED"},
  };
}

// The first string of each column is the cell name that class_overview_rows fills, so a key must
// be changed in both places.
std::vector<widgets::Column> class_overview_columns() {
  return {{"name", "班级", 130, "w", true},      {"grade", "年级", 70, "w", false},
          {"students", "学生", 60, "center", false}, {"subjects", "科目", 60, "center", false},
          {"exams", "考试", 60, "center", false},    {"latest", "最近考试", 130, "w", true}};
}

std::vector<widgets::TableRow> class_overview_rows(const std::vector<Row>& overview) {
  std::vector<widgets::TableRow> rows;
  rows.reserve(overview.size());
  for (const Row& c : overview) {
    widgets::TableRow r;
    // The class id travels in the row's identifier, not in a visible cell; open_class reads it
    // back through row_class_id.
    r.iid = c["id"];
    r["name"] = c.text_or_empty("name");
    r["grade"] = common::or_dash(c.text_or_empty("grade"));
    r["students"] = count_field(c, "student_count");
    r["subjects"] = count_field(c, "subject_count");
    r["exams"] = count_field(c, "exam_count");
    r["latest"] = common::or_dash(c.text_or_empty("latest_exam"));
    rows.push_back(std::move(r));
  }
  return rows;
}

// 2 classes give 4 rows, 7 give 7 and 25 give 10. The clamp works on size_t before the cast, so
// even a huge count fits the int.
int class_table_height(size_t rows) { return static_cast<int>(std::clamp<size_t>(rows, 4, 10)); }

RecentLines recent_entry_lines(const Row& e) {
  RecentLines l;
  l.title = e.text_or_empty("class_name") + " · " + e.text_or_empty("subject_name");
  // For a stamp laid out as YYYY-MM-DD HH:MM:SS, 16 characters are the date (10), the space (1)
  // and HH:MM (5), so the seconds drop off.
  l.detail = e.text_or_empty("exam_name") + "  |  " + text::first_chars(e.text_or_empty("updated_at"), 16);
  l.count = count_field(e, "filled").str() + " 条";
  return l;
}

// ---- the page ---------------------------------------------------------------------------

void DashboardPage::build() {
  // The scroll frame lasts as long as the page's widgets do; body_ keeps the path of its inner
  // frame, the only part refresh empties.
  scroll_ = widgets::ScrollFrame::create(path(), C.BG);
  tk::call("pack", scroll_->path(), "-fill", "both", "-expand", 1, "-padx", px(24), "-pady", px(18));
  body_ = scroll_->inner();
}

void DashboardPage::refresh() {
  // Reset before the widgets are cleared, so class_table() cannot hand out the previous table. On
  // the welcome branch it simply stays null.
  table_ = nullptr;
  common::clear(body_);
  GlobalStats stats = db().global_stats();
  bool has_class = !db().list_classes().empty();

  build_stat_strip(stats);
  if (!has_class) {
    build_welcome_card();
    return;
  }

  std::string main_area = tk::make("frame", body_, {"-bg", C.BG});
  tk::call("pack", main_area, "-fill", "both", "-expand", 1, "-pady", tk::pad(px(16), 0));
  // Exactly 3 : 2: the class table's columns never squeeze the quick actions.
  common::split_columns(main_area);
  build_class_card(main_area);
  // A plain frame stacks the two cards of the right column. The quick actions need both paths:
  // this frame to sit in, and main_area because the column width is set on its grid.
  std::string right = tk::make("frame", main_area, {"-bg", C.BG});
  tk::call("grid", right, "-row", 0, "-column", 1, "-sticky", "nsew");
  build_quick_actions(main_area, right);
  build_recent_card(right);
}

void DashboardPage::build_stat_strip(const GlobalStats& stats) {
  std::string strip = tk::make("frame", body_, {"-bg", C.BG});
  tk::call("pack", strip, "-fill", "x");
  std::vector<StatSpec> specs = dashboard_stats(stats);
  std::vector<widgets::StatCard*> cards;
  for (size_t i = 0; i < specs.size(); ++i) {
    // Equal weights in one uniform group give the tiles' columns the same width, whatever their
    // texts.
    tk::call("grid", "columnconfigure", strip, static_cast<int>(i), "-weight", 1, "-uniform", "stat");
    const StatSpec& s = specs[i];
    auto* card = widgets::StatCard::create(strip, s.title, s.value, s.caption, s.accent);
    tk::call("grid", card->path(), "-row", 0, "-column", static_cast<int>(i), "-sticky", "nsew", "-padx",
             tk::pad(i == 0 ? 0 : px(14), 0));
    cards.push_back(card);
  }
  // Called after the loop because it takes the whole row of cards; its gap is the same px(14) that
  // separates the tiles.
  widgets::StatCard::fit_row(strip, cards, px(14));
}

void DashboardPage::build_welcome_card() {
  auto* welcome = widgets::Card::create(body_);
  tk::call("pack", welcome->path(), "-fill", "x", "-pady", tk::pad(px(16), 0));
  common::empty_state(welcome->body(), "从建立第一个班级开始",
                      "创建班级 → 导入学生名单 → 设置科目 → 建立考试批次 → 录入成绩 → 查看分析", "创建班级",
                      [this] { app.show_page("classes"); });
}

void DashboardPage::build_class_card(const std::string& main_area) {
  auto* class_card = widgets::Card::create(main_area);
  tk::call("grid", class_card->path(), "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", tk::pad(0, px(14)));
  common::card_header(class_card->body(), "班级概览", "双击可切换到该班级的成绩分析",
                      common::Action{"班级管理 →", [this] { app.show_page("classes"); }});
  std::string holder = tk::make("frame", class_card->body(), {"-bg", C.CARD});
  tk::call("pack", holder, "-fill", "both", "-expand", 1, "-pady", tk::pad(px(12), 0));
  // The table shows no score count, so it takes the rows without it and
  // reads no score, however many the file holds.
  std::vector<widgets::TableRow> rows = class_overview_rows(db().class_summaries());
  widgets::DataTableOptions options;
  // The height is taken while rows still holds its content; set_rows below moves the vector away.
  options.height = class_table_height(rows.size());
  options.on_double = [this](const widgets::TableRow& row) { open_class(row); };
  // Rows stay in the order class_summaries returned them.
  options.sortable = false;
  options.fit = true;
  table_ = widgets::DataTable::create(holder, class_overview_columns(), std::move(options));
  tk::call("pack", table_->path(), "-fill", "both", "-expand", 1);
  table_->set_rows(std::move(rows));
}

void DashboardPage::build_quick_actions(const std::string& main_area, const std::string& column) {
  auto* actions = widgets::Card::create(column);
  tk::call("pack", actions->path(), "-fill", "x");
  common::card_header(actions->body(), "快捷操作");
  int widest = 0;
  for (const QuickAction& a : QUICK_ACTIONS) {
    // Each button's callback captures its own copy of the key, as it runs long after this loop has
    // ended.
    std::string key = a.key;
    std::string button = tk::make("ttk::button", actions->body(),
                                  {"-text", a.text, "-style", a.style, "-command",
                                   tk::cmd(actions->body(), [this, key] { app.show_page(key); })});
    tk::call("pack", button, "-fill", "x", "-pady", tk::pad(px(10), 0));
    // The requested width is what the button's text and style ask for, so it does not depend on
    // the width the layout has given it.
    widest = std::max(widest, tk::winfo("reqwidth", button));
  }
  // The card (its ring and margins) never narrower than its widest button.
  common::keep_column_width(main_area, 1, widest + 2 * px(16) + 2);
}

void DashboardPage::build_recent_card(const std::string& column) {
  auto* recent = widgets::Card::create(column);
  tk::call("pack", recent->path(), "-fill", "both", "-expand", 1, "-pady", tk::pad(px(14), 0));
  common::card_header(recent->body(), "最近录入", "按最后修改时间排序");
  std::vector<Row> entries = db().recent_scores(5);
  // An empty result leaves a single grey line under the header, so the card still fills its place.
  if (entries.empty()) {
    std::string none = tk::make("label", recent->body(),
                                {"-text", "还没有成绩记录", "-bg", C.CARD, "-fg", C.TEXT_3, "-font", config::font(9)});
    tk::call("pack", none, "-pady", px(18));
    return;
  }
  for (const Row& e : entries) add_recent_entry(recent->body(), recent_entry_lines(e));
}

void DashboardPage::add_recent_entry(const std::string& parent, const RecentLines& lines) {
  std::string entry = tk::make("frame", parent, {"-bg", C.CARD, "-highlightbackground", C.BORDER,
                                                 "-highlightthickness", 0});
  tk::call("pack", entry, "-fill", "x", "-pady", tk::pad(px(9), 0));
  std::string left = tk::make("frame", entry, {"-bg", C.CARD});
  std::string title = tk::make("label", left, {"-text", lines.title, "-bg", C.CARD, "-fg", C.TEXT, "-font",
                                               config::font(10), "-anchor", "w"});
  tk::call("pack", title, "-fill", "x");
  std::string detail = tk::make("label", left, {"-text", lines.detail, "-bg", C.CARD, "-fg", C.TEXT_3, "-font",
                                                config::font(8), "-anchor", "w"});
  tk::call("pack", detail, "-fill", "x");
  std::string count = tk::make("label", entry, {"-text", lines.count, "-bg", C.CARD, "-fg", C.PRIMARY, "-font",
                                                config::font(9, true)});
  // The count is packed first, so that in a narrow card the names give
  // way (ending in "…") and the count stays whole.
  tk::call("pack", count, "-side", "right");
  // Takes the width left over by the count, which is what lets the two labels inside it shrink.
  tk::call("pack", left, "-side", "left", "-fill", "x", "-expand", 1);
  // Shortened, no two lines of the list look alike.
  widgets::elide_label(title, false, parent + " titles");
  // Titles and details use separate group names, both starting with the card's path, so the two
  // kinds of line are not mixed.
  widgets::elide_label(detail, false, parent + " details");
}

void DashboardPage::open_class(const widgets::TableRow& row) {
  std::optional<int64_t> id = row_class_id(row);
  if (!id) return;
  // The class becomes current before the page changes, so the analysis page opens with the new
  // class already set.
  app.set_class(*id);
  app.show_page("analysis");
}

}  // namespace velkor::pages
