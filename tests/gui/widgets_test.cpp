// The widget kit: its pure rules without a window, its widgets under Xvfb.
#include "velkor/ui/widgets.hpp"

#include <gtest/gtest.h>

#include "tests/support/gui_drive.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "velkor/core/config.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/config_tk.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
namespace w = velkor::widgets;
using velkor::Value;
using velkor::config::C;

using velkor::testing::find_button;
using velkor::testing::on_dialog;

namespace {

// ---- pure rules -------------------------------------------------------------------

TEST(ParseSortNumber, ReadsTheOneNumberOfADisplayedCell) {
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"↑ 11 位", 11},          {"↓ 0.87 分", -0.87},  {"第 3 名", 3},       {"持平", 0},
      {"  持平\u3000", 0},      {"2026-11-01", {}},    {"-", {}},           {"", {}},
      {"\u3000 ", {}},          {"１２", 12},          {"1e5", {}},         {"缺考", {}},
      {"85.5", 85.5},           {"-3", -3},            {"↓ -2", -2},        {"↑ -2", -2},
      {"- 4", -4},              {"+7", 7},             {".5", 5},           {"5.", 5},
      {"1.2.3", {}},            {"12 / 30", {}},       {"٣", 3},            {"+", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(w::parse_sort_number(std::string_view(c.text)), c.want);
  }
  EXPECT_EQ(w::parse_sort_number(Value(7)), 7.0);
  EXPECT_EQ(w::parse_sort_number(Value(-2.5)), -2.5);
  EXPECT_EQ(w::parse_sort_number(Value()), std::nullopt);
}

std::vector<w::TableRow> rows_of(const std::vector<Value>& cells) {
  std::vector<w::TableRow> rows;
  for (size_t i = 0; i < cells.size(); ++i) {
    w::TableRow r;
    r.iid = static_cast<int>(i);
    if (!(cells[i].is_text() && cells[i].as_text() == "<missing>")) r["v"] = cells[i];
    rows.push_back(r);
  }
  return rows;
}

std::vector<std::string> column(const std::vector<w::TableRow>& rows, const char* key = "v") {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.find(key) ? r.text(key) : "<missing>");
  return out;
}

TEST(SortRows, NumbersBeforeTextsAndDescendingReversesTheComparison) {
  auto rows = rows_of({"12", "9", "↓ 0.87 分", "持平", "-", "缺考", "<missing>"});
  w::sort_rows(rows, "v", false);
  EXPECT_EQ(column(rows), (std::vector<std::string>{"↓ 0.87 分", "持平", "9", "12", "<missing>", "-", "缺考"}));
  w::sort_rows(rows, "v", true);
  EXPECT_EQ(column(rows), (std::vector<std::string>{"缺考", "-", "<missing>", "12", "9", "持平", "↓ 0.87 分"}));
}

TEST(SortRows, EqualKeysKeepTheirOrderBothWaysAndStickyRowsStayLast) {
  std::vector<w::TableRow> rows;
  const char* values[] = {"2", "1", "2", "1", "9", "0"};
  for (int i = 0; i < 6; ++i) {
    w::TableRow r;
    r.iid = i;
    r["v"] = values[i];
    r.sticky_bottom = i >= 4;  // "9" and "0" are summary rows
    rows.push_back(r);
  }
  auto ids = [](const std::vector<w::TableRow>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.iid.str());
    return out;
  };
  w::sort_rows(rows, "v", false);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"1", "3", "0", "2", "5", "4"}));
  w::sort_rows(rows, "v", true);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"0", "2", "1", "3", "4", "5"}));
}

TEST(SortRows, NanHasAFixedPlaceAfterEveryOtherNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto rows = rows_of({Value(nan), Value(3), Value("x"), Value(-1.0), Value(nan), Value(std::numeric_limits<double>::infinity())});
  w::sort_rows(rows, "v", false);
  EXPECT_EQ(column(rows), (std::vector<std::string>{"-1.0", "3", "inf", "nan", "nan", "x"}));
  w::sort_rows(rows, "v", true);
  EXPECT_EQ(column(rows), (std::vector<std::string>{"x", "nan", "nan", "inf", "3", "-1.0"}));
}

TEST(PureRules, OverflowWheelUnitsAndDialogPlacement) {
  // Scale 1.0: px(2) is 2.
  EXPECT_FALSE(w::columns_overflow(497, 499));
  EXPECT_TRUE(w::columns_overflow(497, 498));

  const std::pair<int, int> wheel[] = {{120, -1}, {-120, 1}, {240, -2}, {360, -3}, {60, 0}, {-119, 0}, {-239, 1}};
  for (auto [delta, units] : wheel) EXPECT_EQ(w::wheel_units(delta), units) << delta;

  // Centred sideways, a third of the free height down, at least 40 below the top.
  EXPECT_EQ(w::dialog_position(100, 50, 1200, 800, 420, 500), std::make_pair(100 + 390, 50 + 100));
  EXPECT_EQ(w::dialog_position(100, 50, 1200, 800, 420, 700), std::make_pair(490, 90));
  EXPECT_EQ(w::dialog_position(0, 0, 300, 200, 420, 500), std::make_pair(0, 40));
  EXPECT_EQ(w::dialog_position(0, 0, 301, 800, 420, 500), std::make_pair(0, 100));  // -59.5 floors, then 0
}

TEST(PureRules, ColumnsShrinkToTheRoomDownToTheirFloors) {
  const struct {
    std::vector<int> natural, floors;
    int room;
    std::optional<std::vector<int>> widths;
  } cases[] = {
      {{100, 200}, {50, 50}, 300, std::vector<int>{100, 200}},  // fits: natural widths
      {{100, 200}, {50, 50}, 400, std::vector<int>{100, 200}},
      {{100, 200}, {50, 50}, 250, std::vector<int>{87, 163}},  // 50 taken as 50 : 150 of slack (12.5 rounds up)
      {{100, 200}, {50, 50}, 100, std::vector<int>{50, 50}},   // down to the floors exactly
      {{100, 200}, {50, 50}, 99, std::nullopt},                // below them: nothing
      {{60, 100, 100}, {60, 40, 90}, 250, std::vector<int>{60, 91, 99}},  // a column at its floor keeps it
      {{100, 100, 100}, {40, 40, 40}, 299, std::vector<int>{100, 99, 100}},  // one pixel, placed by rounding
      {{80}, {200}, 70, std::nullopt},                     // a floor above the natural width counts as it
      {{}, {}, 10, std::vector<int>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    std::optional<std::vector<int>> got = w::fit_column_widths(c.natural, c.floors, c.room);
    EXPECT_EQ(got, c.widths);
    if (got && !got->empty() && c.widths != c.natural) {
      int sum = 0;
      for (int x : *got) sum += x;
      EXPECT_EQ(sum, c.room);
    }
  }
}

// ---- widgets under a display ---------------------------------------------------------

class TkEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    tk::init();
    velkor::config::init_scale(".");
    w::setup_styles(".");
    tk::call("wm", "geometry", ".", "1200x800+0+0");
    tk::update();
  }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new TkEnv);

class Widgets : public ::testing::Test {
 protected:
  void TearDown() override {
    tk::call("grab", "release", ".");
    tk::destroy_children(".");
    tk::update();
  }
  static std::string cget(const std::string& w, const char* option) { return tk::call(w, "cget", option); }
  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
};

TEST_F(Widgets, StylesSetTheDesignSizesAtScaleOne) {
  EXPECT_EQ(tk::call("ttk::style", "theme", "use"), "clam");
  EXPECT_EQ(tk::call("ttk::style", "lookup", "TButton", "-padding"), "14 7");
  EXPECT_EQ(tk::call("ttk::style", "lookup", "TEntry", "-padding"), "8 6");
  EXPECT_EQ(tk::call("ttk::style", "lookup", "TCombobox", "-padding"), "8 5");
  EXPECT_EQ(tk::call("ttk::style", "lookup", "Data.Treeview", "-rowheight"), "30");
  EXPECT_EQ(tk::call("ttk::style", "lookup", "Data.Treeview.Heading", "-padding"), "8 9");
  EXPECT_EQ(tk::call("ttk::style", "lookup", "Vertical.TScrollbar", "-width"), "10");
  EXPECT_EQ(tk::call("ttk::style", "lookup", "Vertical.TScrollbar", "-arrowsize"), "8");
  EXPECT_EQ(tk::call("ttk::style", "lookup", "Horizontal.TScrollbar", "-width"), "");
  EXPECT_EQ(tk::call("ttk::style", "lookup", "Secondary.TButton", "-borderwidth"), "1");
  EXPECT_EQ(tk::call("ttk::style", "lookup", "Primary.TButton", "-background", "disabled"), "#B9CBF6");
  EXPECT_EQ(tk::call("ttk::style", "lookup", "Primary.TButton", "-background", "pressed"), C.PRIMARY_DARK);
  EXPECT_EQ(tk::call("ttk::style", "lookup", "Data.Treeview", "-background", "selected"), C.PRIMARY_SOFT);
  std::string cb = tk::make("ttk::combobox", ".");
  tk::call("ttk::combobox::PopdownWindow", cb);
  EXPECT_EQ(tk::call(cb + ".popdown.f.l", "cget", "-selectbackground"), C.PRIMARY_SOFT);
  EXPECT_EQ(tk::call(cb + ".popdown.f.l", "cget", "-borderwidth"), "0");
}

TEST_F(Widgets, ComboboxArrowsFollowTheDisplayScale) {
  // The theme's own arrow is 14 pixels at every scale; ours is px(14).
  // The list's rows keep the design's spacing at scale 1 and gain room as
  // the display grows.
  const struct {
    double scale;
    const char* arrow;
    const char* row_room;
  } cases[] = {{1.0, "14", "0"}, {1.5, "21", "1"}, {2.0, "28", "2"}};
  for (const auto& c : cases) {
    velkor::config::set_scale(c.scale);
    w::setup_styles(".");
    EXPECT_EQ(tk::call("ttk::style", "lookup", "TCombobox", "-arrowsize"), c.arrow) << c.scale;
    std::string box = tk::make("ttk::combobox", ".");
    tk::call("ttk::combobox::PopdownWindow", box);
    EXPECT_EQ(cget(box + ".popdown.f.l", "-selectborderwidth"), c.row_room) << c.scale;
    tk::destroy(box);
  }
  velkor::config::set_scale(1.0);
  w::setup_styles(".");
  // The list's rows follow the display with its font, which is given in
  // points: Tk turns points into pixels by the screen's density.
  std::string cb = tk::make("ttk::combobox", ".", {"-values", std::vector<std::string>{"2024-2025学年第一学期"}});
  tk::call("ttk::combobox::PopdownWindow", cb);
  std::string list = cb + ".popdown.f.l";
  EXPECT_EQ(cget(list, "-font"), tk::list(velkor::config::font(10)).str());
  EXPECT_GT(tk::call_int("font", "actual", cget(list, "-font"), "-size"), 0);
}

// ---- texts that must fit -------------------------------------------------------------

TEST_F(Widgets, ElideCutsBetweenCharactersAndEndsInAnEllipsis) {
  const std::string font = tk::list(velkor::config::font(10)).str();
  auto width = [&](std::string_view text) { return tk::text_width(font, text); };
  const std::string ascii = "Average score 107.5", cjk = "逐生录入分数，回车自动保存", mixed = "2024-2025学年第一学期 · 期中";
  const int dots = width("…");
  const struct {
    std::string text;
    int width;
    std::string expected;  // empty: only the general rules are checked
  } cases[] = {
      {ascii, width(ascii), ascii},                // exact fit
      {ascii, width(ascii) + 50, ascii},           // room to spare
      {ascii, width(ascii) - 1, ""},               // one pixel short
      {cjk, width(cjk) - 1, ""},
      {cjk, width("逐生录入") + dots, "逐生录入…"},  // exactly four characters and "…"
      {cjk, width("逐生录入") + dots - 1, "逐生录…"},
      {mixed, width("2024-2025学年") + dots + 2, "2024-2025学年…"},
      {"第 48 名", width("第 48") + dots, "第 48…"},
      {"高一 · 语文", width("高一 · ") + dots, "高一 ·…"},  // the blank before "…" goes
      {cjk, dots, "…"},
      {cjk, dots - 1, ""},  // not even "…"
      {cjk, 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
    std::string got = w::elide(c.text, font, c.width);
    if (!c.expected.empty() || c.width < dots) {
      EXPECT_EQ(got, c.expected);
    }
    EXPECT_LE(width(got), std::max(0, c.width));
    if (got == c.text || got.empty()) continue;
    ASSERT_TRUE(velkor::text::ends_with(got, "…"));
    // A beginning of the text, whole characters, and the longest that fits.
    std::u32string head = velkor::text::to_u32(got.substr(0, got.size() - std::string("…").size()));
    std::u32string all = velkor::text::to_u32(c.text);
    ASSERT_LT(head.size(), all.size());
    EXPECT_EQ(all.substr(0, head.size()), head);
    size_t next = head.size();
    while (next < all.size() && all[next] == U' ') ++next;
    EXPECT_GT(width(velkor::text::from_u32(all.substr(0, next + 1)) + "…"), c.width);
  }
}

TEST_F(Widgets, AnElidedLabelFollowsItsWidthAndItsNewTexts) {
  std::string holder = tk::make("frame", ".", {"-width", 400, "-height", 40});
  tk::call("pack", "propagate", holder, 0);
  tk::call("place", holder, "-x", 0, "-y", 0);
  const std::string text = "全局建立科目，班级按需启用；同一科目可跨班级横向对比成绩";
  std::string label = tk::make("label", holder, {"-text", text, "-anchor", "w", "-font", velkor::config::font(9)});
  tk::call("pack", label, "-fill", "x");
  w::elide_label(label, true);
  const std::string font = cget(label, "-font");
  int natural = tk::winfo("reqwidth", label);
  for (int room : {400, 120, 37, 8, 400}) {
    SCOPED_TRACE(room);
    tk::call(holder, "configure", "-width", room);
    tk::update();
    std::string shown = cget(label, "-text");
    int inner = tk::call_int("winfo", "width", label) - 2 * (tk::call_int(label, "cget", "-borderwidth") +
                                                             tk::call_int(label, "cget", "-padx"));
    EXPECT_EQ(shown, w::elide(text, font, inner));
    EXPECT_EQ(shown == text, room == 400);
    EXPECT_EQ(velkor::test_hooks::full_text(label), text);
    // A shortened text never asks for less room than the whole one.
    EXPECT_GE(tk::winfo("reqwidth", label), natural);
  }
  // A text configured later is fitted the same way; the shorter one whole.
  tk::call(holder, "configure", "-width", 120);
  tk::update();
  tk::call(label, "configure", "-text", "已保存 何强英 95 分，继续下一位同学");
  tk::update();
  EXPECT_EQ(velkor::test_hooks::full_text(label), "已保存 何强英 95 分，继续下一位同学");
  EXPECT_TRUE(velkor::text::ends_with(cget(label, "-text"), "…"));
  tk::call(label, "configure", "-text", "已保存");
  tk::update();
  EXPECT_EQ(cget(label, "-text"), "已保存");
  EXPECT_EQ(cget(label, "-width"), "0");
}

// Texts that stand together in room that cannot grow (the lines of a
// list, the segments of a switcher) never look alike once shortened: apart
// at the end, in the middle, or only in the part a cut would drop.
TEST_F(Widgets, ElideApartNeverMakesNeighboursLookAlike) {
  const std::string font = tk::list(velkor::config::font(10)).str();
  auto width = [&](std::string_view text) { return tk::text_width(font, text); };
  const std::string tail = "物理化学生物方向创新实验班 · ";
  const struct {
    const char* what;
    std::vector<std::string> texts;
  } cases[] = {
      {"apart at the end", {"高三(10)班·" + tail + "语文", "高三(10)班·" + tail + "数学", "高三(10)班·" + tail + "美术"}},
      {"apart in the middle", {"高一(1)班·" + tail + "语文", "高一(10)班·" + tail + "语文", "高一(2)班·" + tail + "语文"}},
      {"apart only in what a cut drops", {"期末考试  |  2024-12-17 22:29", "期末考试  |  2024-12-17 22:31"}},
      {"one begins another", {"高一(1)班", "高一(1)班·" + tail + "语文"}},
      {"the views of a switcher", {"学生分析", "班级排名", "批次趋势", "科目对比", "班级横向对比"}},
  };
  const int least = 2 * width("…") + width("高");  // "…", a character and "…"
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> shared = w::shared_beginnings(c.texts);
    int widest = 0;
    for (const std::string& t : c.texts) widest = std::max(widest, width(t));
    for (int room = widest; room >= least; room -= 3) {
      SCOPED_TRACE(room);
      std::vector<std::string> shown;
      for (size_t i = 0; i < c.texts.size(); ++i) {
        shown.push_back(w::elide_apart(c.texts[i], font, room, shared[i]));
        EXPECT_LE(width(shown.back()), room) << shown.back();
        if (shown.back() != c.texts[i]) {
          EXPECT_NE(shown.back().find("…"), std::string::npos) << shown.back();
        }
        for (size_t j = 0; j < i; ++j) EXPECT_NE(shown[i], shown[j]);
      }
    }
  }
  // Where the beginning that fits would read like the others, the end that
  // tells the text apart follows the "…".
  const std::string art = "高三(10)班·" + tail + "美术";
  std::string shown = w::elide_apart(art, font, width("高三(10)班·物理化学生物…"), velkor::text::to_u32(art).size() - 2);
  EXPECT_TRUE(shown.starts_with("高三(10)班·")) << shown;
  EXPECT_TRUE(shown.ends_with("…美术")) << shown;
  // Texts that differ in what the room keeps shorten as elide does.
  EXPECT_EQ(w::elide_apart(art, font, width("高三(10)班·物理…"), 0), "高三(10)班·物理…");
}

// The lines of a list shortened apart: each fitted again when another's text
// changes or another goes.
TEST_F(Widgets, ElidedLabelsOfAListNeverLookAlike) {
  std::string list = tk::make("frame", ".");
  tk::call("place", list, "-x", 0, "-y", 0, "-width", 180);
  const std::string common = "高三(10)班·物理化学生物方向创新实验班 · ";
  std::vector<std::string> labels;
  for (const char* subject : {"语文", "数学", "美术"}) {
    labels.push_back(tk::make("label", list, {"-text", common + subject, "-anchor", "w"}));
    tk::call("pack", labels.back(), "-fill", "x");
    w::elide_label(labels.back(), true, list);
  }
  auto shown = [&] {
    std::vector<std::string> texts;
    for (const std::string& l : labels) texts.push_back(cget(l, "-text"));
    return texts;
  };
  tk::update();
  std::vector<std::string> texts = shown();
  EXPECT_TRUE(texts[0].ends_with("…语文")) << texts[0];
  EXPECT_TRUE(texts[1].ends_with("…数学")) << texts[1];
  // A line that now differs early: the others keep their look, it its own.
  tk::call(labels[2], "configure", "-text", "高一(1)班 · 美术");
  tk::update();
  EXPECT_EQ(cget(labels[2], "-text"), "高一(1)班 · 美术");
  EXPECT_EQ(shown()[1], texts[1]);
  // With the third gone, the first two still tell themselves apart.
  tk::destroy(labels[2]);
  labels.pop_back();
  tk::update();
  EXPECT_NE(shown()[0], shown()[1]);
  // Alone, a line shortens as any label.
  tk::destroy(labels[1]);
  labels.pop_back();
  tk::update();
  EXPECT_FALSE(shown()[0].ends_with("语文")) << shown()[0];

  // A view of a switcher squeezed beside one shown whole: its beginning
  // reads like no other, and so it shortens as any label.
  std::string views = tk::make("frame", ".");
  tk::call("place", views, "-x", 0, "-y", 100);
  std::string ranking = tk::make("label", views, {"-text", "班级排名"});
  std::string across = tk::make("label", views, {"-text", "班级横向对比", "-width", 1});
  tk::call("pack", ranking, "-side", "left");
  tk::call("pack", across, "-side", "left");
  w::elide_label(ranking, true, views);
  w::elide_label(across, true, views);
  tk::call("place", "configure", views, "-width", tk::winfo("reqwidth", ranking) + tk::text_width(cget(across, "-font"), "班级…") + 4);
  tk::update();
  EXPECT_EQ(cget(ranking, "-text"), "班级排名");
  EXPECT_EQ(cget(across, "-text"), "班级…");
}

TEST_F(Widgets, FiguresStepTheirFontDownTogetherAndBackUp) {
  std::string row = tk::make("frame", ".");
  tk::call("place", row, "-x", 0, "-y", 0, "-width", 600, "-height", 80);
  std::vector<std::string> labels;
  for (const char* figure : {"12345", "142600", "第 148 名"}) {
    int column = static_cast<int>(labels.size());
    tk::call("grid", "columnconfigure", row, column, "-weight", 1, "-uniform", "u");
    labels.push_back(tk::make("label", row, {"-text", figure, "-font", velkor::config::font(22, true)}));
    tk::call("grid", labels.back(), "-row", 0, "-column", column, "-sticky", "ew");
  }
  const std::vector<std::string> fonts = w::figure_fonts(22, 12);
  EXPECT_EQ(fonts.size(), 7u);  // 22 20 18 16 14 13 12: two apart above 14
  velkor::test_hooks::fit_figures(labels, fonts);
  auto room = [](const std::string& label) {
    return tk::call_int("winfo", "width", label) - 2 * tk::call_int(label, "cget", "-padx") -
           2 * tk::call_int(label, "cget", "-borderwidth");
  };
  auto whole = [&](const std::string& label) {
    return tk::text_width(tk::call(label, "cget", "-font"), tk::call(label, "cget", "-text")) <= room(label);
  };
  for (int width : {600, 360, 270, 600}) {
    SCOPED_TRACE(width);
    tk::call("place", "configure", row, "-width", width);
    tk::update();
    std::string font = cget(labels[0], "-font");
    for (const std::string& label : labels) {
      EXPECT_TRUE(whole(label)) << cget(label, "-text");
      EXPECT_EQ(cget(label, "-font"), font);  // one size for the row
    }
    // The largest that fits: the next size up would cut a figure.
    auto at = std::find(fonts.begin(), fonts.end(), font);
    ASSERT_NE(at, fonts.end());
    if (at != fonts.begin()) {
      bool cut = false;
      for (const std::string& label : labels)
        cut = cut || tk::text_width(*(at - 1), cget(label, "-text")) > room(label);
      EXPECT_TRUE(cut);
    }
    EXPECT_EQ(font == fonts.front(), width == 600);
  }
  // A longer figure set later steps the row down too.
  tk::call(labels[0], "configure", "-text", "1234567890");
  tk::update();
  for (const std::string& label : labels) EXPECT_TRUE(whole(label)) << cget(label, "-text");
  EXPECT_NE(cget(labels[1], "-font"), fonts.front());
}

TEST_F(Widgets, ReadOnlyComboboxesStayReadableInEveryState) {
  // What the field and its selected text are painted with in each state: the
  // theme's own map painted a focused read-only field white on white.
  const struct {
    const char* state;
    const char *fg, *field, *sel_fg, *sel_bg;
  } cases[] = {
      {"readonly", C.TEXT, C.CARD, C.TEXT, C.CARD},
      {"readonly focus", C.TEXT, C.CARD, C.PRIMARY_DARK, C.PRIMARY_SOFT},
      {"readonly focus hover", C.TEXT, C.CARD, C.PRIMARY_DARK, C.PRIMARY_SOFT},
      {"readonly focus pressed", C.TEXT, C.CARD, C.PRIMARY_DARK, C.PRIMARY_SOFT},
      {"readonly hover", C.TEXT, C.CARD, C.TEXT, C.CARD},
      {"disabled readonly", C.TEXT_3, C.CARD, C.TEXT, C.CARD},
  };
  auto look = [](const char* option, const char* state) {
    return lower(tk::call("ttk::style", "lookup", "TCombobox", option, state));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(look("-foreground", c.state), lower(c.fg));
    EXPECT_EQ(look("-fieldbackground", c.state), lower(c.field));
    EXPECT_EQ(look("-selectforeground", c.state), lower(c.sel_fg));
    EXPECT_EQ(look("-selectbackground", c.state), lower(c.sel_bg));
  }
}

TEST_F(Widgets, CardAndStatCard) {
  auto* card = w::Card::create(".", 0);
  EXPECT_EQ(cget(card->path(), "-highlightthickness"), "1");
  EXPECT_EQ(lower(cget(card->path(), "-highlightbackground")), lower(C.BORDER));
  EXPECT_EQ(tk::call("pack", "info", card->body()).find("-padx 0 -pady 0") != std::string::npos, true);
  EXPECT_THROW(w::Card::create(".", 16, C.CARD, {"-bd", 2}), std::invalid_argument);
  EXPECT_NO_THROW(w::Card::create(".", 16, C.CARD, {"-width", 200}));

  auto* stat = w::StatCard::create(".", "学生人数");
  EXPECT_EQ(cget(stat->value_label(), "-text"), "-");
  EXPECT_EQ(cget(stat->caption_label(), "-text"), "");
  stat->set("42", "较上次 +2", C.UP);
  stat->set("43");  // the value alone: caption and colour stay
  EXPECT_EQ(cget(stat->value_label(), "-text"), "43");
  EXPECT_EQ(cget(stat->caption_label(), "-text"), "较上次 +2");
  EXPECT_EQ(cget(stat->value_label(), "-fg"), C.UP);
  stat->set("44", "", "");
  EXPECT_EQ(cget(stat->caption_label(), "-text"), "");
  EXPECT_EQ(cget(stat->value_label(), "-fg"), C.UP);
}

TEST_F(Widgets, ToastSitsInTheCornerGoesAwayOnItsTimerAndANewOneReplacesIt) {
  // Bottom-right corner at 98.5 % and 97 % of the 1200 by 800 window.
  auto in_corner = [](const std::string& t) {
    EXPECT_EQ(tk::call_int("winfo", "x", t) + tk::call_int("winfo", "width", t), 1182);
    EXPECT_EQ(tk::call_int("winfo", "y", t) + tk::call_int("winfo", "height", t), 776);
  };
  // Their look and place, with no timer that a slow check could outlast.
  velkor::test_hooks::hold_toasts(true);
  std::string a = w::toast(".", "已保存");
  tk::update();
  EXPECT_EQ(cget(a, "-fg"), C.SUCCESS);
  EXPECT_EQ(cget(a, "-bg"), C.SUCCESS_SOFT);
  EXPECT_EQ(cget(a, "-highlightbackground"), C.SUCCESS);
  in_corner(a);
  // A second toast takes the place of the first at once.
  std::string b = w::toast(".", "出错了", "error");
  tk::update();
  EXPECT_FALSE(tk::exists(a));
  EXPECT_EQ(cget(b, "-bg"), C.DANGER_SOFT);
  in_corner(b);
  EXPECT_EQ(velkor::testing::toasts().size(), 1u);
  std::string c = w::toast(".", "x", "misspelt");
  EXPECT_EQ(cget(c, "-fg"), C.SUCCESS);
  EXPECT_EQ(cget(c, "-bg"), C.SUCCESS_SOFT);
  velkor::test_hooks::hold_toasts(false);

  // Its timer, driven: a toast asks for one of 2400 ms and goes when it
  // fires; a toast on another window leaves it alone.
  tk::eval("rename ::after ::vk_after; set ::vk_timers {}\n"
           "proc ::after {args} {lappend ::vk_timers $args; uplevel 1 [linsert $args 0 ::vk_after]}");
  std::string d = w::toast(".", "已导出");
  w::toast(tk::make("toplevel", "."), "别处");
  tk::eval("rename ::after {}; rename ::vk_after ::after");
  std::vector<std::string> timers = tk::call_list("set", "::vk_timers");
  ASSERT_EQ(timers.size(), 2u);
  std::vector<std::string> timer = tk::call_list("lindex", timers[0]);
  ASSERT_EQ(timer.size(), 2u);
  EXPECT_EQ(timer[0], "2400");
  EXPECT_TRUE(tk::exists(d));
  tk::call("after", "cancel", timer[1]);
  tk::call(timer[1]);  // what the timer does when it fires
  EXPECT_FALSE(tk::exists(d));
}

TEST_F(Widgets, BusyWorkCoversTheWindowAndNotesItsProgressWhenItRunsLong) {
  std::string inner = tk::make("frame", ".");
  auto status = [] { return tk::call("tk", "busy", "status", "."); };
  {
    w::Busy busy(inner);
    EXPECT_EQ(status(), "1");
    EXPECT_EQ(tk::call("tk", "busy", "cget", ".", "-cursor"), "watch");
    { w::Busy nested(inner); }  // leaves the outer one in charge
    EXPECT_EQ(status(), "1");
    busy.note("正在导入学生寸照：1 / 3");  // within the first second: no note
    EXPECT_TRUE(velkor::testing::toasts().empty());
  }
  EXPECT_EQ(status(), "0");

  std::string earlier = w::toast(".", "已保存");
  std::string entry = tk::make("entry", inner);
  tk::call("pack", inner);
  tk::call("pack", entry);
  tk::update();
  tk::call("focus", "-force", entry);
  tk::update();
  {
    w::Busy busy(inner, 0);
    // A key typed meanwhile, handled while the note redraws the window: it
    // goes nowhere, and the focus comes back.
    tk::call("event", "generate", entry, "<KeyPress-a>", "-when", "tail");
    busy.note("正在导入学生寸照：1 / 3");
    EXPECT_EQ(tk::call(entry, "get"), "");
    EXPECT_EQ(tk::call("focus"), entry);
    std::vector<velkor::testing::ShownToast> shown = velkor::testing::toasts();
    ASSERT_EQ(shown.size(), 1u);  // in place of the toast
    EXPECT_FALSE(tk::exists(earlier));
    EXPECT_EQ(shown[0].text, "正在导入学生寸照：1 / 3");
    EXPECT_EQ(shown[0].color, C.PRIMARY);
    busy.note("正在导入学生寸照：2 / 3");
    EXPECT_EQ(cget(shown[0].path, "-text"), "正在导入学生寸照：2 / 3");
  }
  EXPECT_TRUE(velkor::testing::toasts().empty());  // the note went with the work
  EXPECT_EQ(status(), "0");
}

// A toplevel 640 by 480 at the origin for widgets that need room.
std::string stage() {
  std::string top = tk::make("toplevel", ".");
  tk::call("wm", "geometry", top, "640x480+0+0");
  return top;
}

std::vector<std::string> shown_column(const w::DataTable* t, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& item : tk::call_list(t->tree(), "children", "")) out.push_back(tk::call(t->tree(), "set", item, key));
  return out;
}

// Presses and releases the first button on the heading of column `key`.
void click_heading(const w::DataTable* t, const std::string& key) {
  int x = 0;
  for (const auto& c : t->columns()) {
    int width = static_cast<int>(tk::call_int(t->tree(), "column", c.key, "-width"));
    if (c.key == key) {
      x += width / 2;
      break;
    }
    x += width;
  }
  tk::call("event", "generate", t->tree(), "<ButtonPress-1>", "-x", x, "-y", 8);
  tk::call("event", "generate", t->tree(), "<ButtonRelease-1>", "-x", x, "-y", 8);
  tk::update();
}

TEST_F(Widgets, TableDrawsStripesTagsAndIds) {
  auto* t = w::DataTable::create(stage(), {{"no", "序号", 60, "center"}, {"score", "分数"}});
  tk::call("pack", t->path(), "-fill", "both", "-expand", 1);
  EXPECT_EQ(tk::call(t->tree(), "column", "score", "-width"), "100");
  EXPECT_EQ(tk::call(t->tree(), "heading", "score", "-anchor"), "w");
  EXPECT_EQ(t->selected(), nullptr);
  t->select_first();  // nothing to select

  std::vector<w::TableRow> rows(4);
  rows[0].iid = 7, rows[0]["no"] = 1, rows[0].tags = {"up"};
  rows[1].iid = "s-9", rows[1]["no"] = 2, rows[1].tags = {"muted", "strong"};
  rows[2]["no"] = 3, rows[2]["score"] = 85.0;
  rows[3]["no"] = 4;
  t->set_rows(rows);
  EXPECT_EQ(tk::call_list(t->tree(), "children", ""), (std::vector<std::string>{"7", "s-9", "2", "3"}));
  EXPECT_EQ(tk::call_list(t->tree(), "item", "7", "-tags"), (std::vector<std::string>{"odd", "up"}));
  EXPECT_EQ(tk::call_list(t->tree(), "item", "s-9", "-tags"), (std::vector<std::string>{"even", "muted", "strong"}));
  EXPECT_EQ(tk::call_list(t->tree(), "item", "2", "-values"), (std::vector<std::string>{"3", "85.0"}));
  EXPECT_EQ(tk::call(t->tree(), "tag", "configure", "even", "-background"), C.CARD_ALT);

  t->select_first();
  EXPECT_EQ(tk::call(t->tree(), "focus"), "7");
  tk::call(t->tree(), "selection", "set", "3");
  ASSERT_NE(t->selected(), nullptr);
  EXPECT_EQ(t->selected()->text("no"), "4");
}

TEST_F(Widgets, SelectedGoesByRecordIdBeforeCells) {
  auto* t = w::DataTable::create(stage(), {{"name", "姓名"}});
  std::vector<w::TableRow> rows(2);
  rows[0].iid = 11, rows[0]["name"] = "张伟";
  rows[1].iid = 12, rows[1]["name"] = "张伟";
  t->set_rows(rows);
  tk::call(t->tree(), "selection", "set", "12");
  ASSERT_NE(t->selected(), nullptr);
  EXPECT_EQ(t->selected()->iid, Value(12));
}

TEST_F(Widgets, HeadingClicksSortAndKeepTheSelection) {
  std::string top = stage();
  auto* t = w::DataTable::create(top, {{"name", "姓名", 120}, {"score", "分数", 120}, {"delta", "变化", 120}});
  tk::call("pack", t->path(), "-fill", "both", "-expand", 1);
  std::vector<w::TableRow> rows;
  const char* names[] = {"丙", "甲", "乙", "丁"};
  const char* scores[] = {"90", "缺考", "85.5", "100"};
  for (int i = 0; i < 4; ++i) {
    w::TableRow r;
    r.iid = i + 11;
    r["name"] = names[i];
    r["score"] = scores[i];
    rows.push_back(r);
  }
  w::TableRow avg;
  avg["name"] = "平均";
  avg["score"] = "91.8";
  avg.sticky_bottom = true;
  rows.push_back(avg);
  t->set_rows(rows);
  tk::update();
  tk::call(t->tree(), "selection", "set", "13");  // 乙

  click_heading(t, "score");
  EXPECT_EQ(shown_column(t, "score"), (std::vector<std::string>{"85.5", "90", "100", "缺考", "91.8"}));
  EXPECT_EQ(tk::call_list(t->tree(), "selection"), std::vector<std::string>{"13"});
  EXPECT_EQ(tk::call_list(t->tree(), "item", tk::call_list(t->tree(), "children", "")[1], "-tags"),
            std::vector<std::string>{"even"});
  click_heading(t, "score");
  EXPECT_EQ(shown_column(t, "score"), (std::vector<std::string>{"缺考", "100", "90", "85.5", "91.8"}));
  click_heading(t, "name");
  EXPECT_EQ(shown_column(t, "name"), (std::vector<std::string>{"丁", "丙", "乙", "甲", "平均"}));
  EXPECT_EQ(*t->sort_key(), "name");
  EXPECT_FALSE(t->sort_reverse());

  // New rows show as given; the next click continues the last sort.
  t->set_rows(rows);
  EXPECT_EQ(shown_column(t, "name"), (std::vector<std::string>{"丙", "甲", "乙", "丁", "平均"}));
  click_heading(t, "name");
  EXPECT_EQ(shown_column(t, "name"), (std::vector<std::string>{"甲", "乙", "丙", "丁", "平均"}));
}

TEST_F(Widgets, UnsortableHeadingsDoNothing) {
  auto* t = w::DataTable::create(stage(), {{"v", "值"}}, {.sortable = false});
  tk::call("pack", t->path(), "-fill", "both", "-expand", 1);
  t->set_rows(rows_of({"3", "1", "2"}));
  tk::update();
  click_heading(t, "v");
  EXPECT_EQ(shown_column(t, "v"), (std::vector<std::string>{"3", "1", "2"}));
  EXPECT_FALSE(t->sort_key());
}

TEST_F(Widgets, RedrawSelectsTheRowWithTheSameFirstCell) {
  auto* t = w::DataTable::create(stage(), {{"no", "序号"}, {"name", "姓名"}});
  std::vector<w::TableRow> rows(2);
  rows[0]["no"] = "1", rows[0]["name"] = "甲";
  rows[1]["no"] = "2", rows[1]["name"] = "乙";
  t->set_rows(rows);
  tk::call(t->tree(), "selection", "set", "1");
  rows[0]["name"] = "丙", rows[1]["name"] = "丁";
  t->set_rows(rows);
  ASSERT_NE(t->selected(), nullptr);
  EXPECT_EQ(t->selected()->text("name"), "丁");

  rows[1]["no"] = "";  // an empty first cell is not selected again
  t->set_rows(rows);
  tk::call(t->tree(), "selection", "set", "1");
  t->set_rows(rows);
  EXPECT_TRUE(tk::call_list(t->tree(), "selection").empty());
}

TEST_F(Widgets, HandlersGetTheSelectedRowAndMayDestroyTheTable) {
  std::string top = stage();
  std::vector<std::string> selected, doubled;
  w::DataTable* t = nullptr;
  t = w::DataTable::create(top, {{"name", "姓名", 200}},
                           {.on_double =
                                [&](const w::TableRow& r) {
                                  doubled.push_back(r.text("name"));
                                  tk::destroy(t->path());  // a page rebuilding itself
                                },
                            .on_select = [&](const w::TableRow& r) { selected.push_back(r.text("name")); }});
  tk::call("pack", t->path(), "-fill", "both", "-expand", 1);
  const std::string table = t->path();
  std::vector<w::TableRow> rows(2);
  rows[0].iid = 1, rows[0]["name"] = "甲";
  rows[1].iid = 2, rows[1]["name"] = "乙";
  t->set_rows(rows);
  tk::update();
  std::vector<std::string> box = tk::call_list(t->tree(), "bbox", "2");
  ASSERT_EQ(box.size(), 4u);
  int cy = std::stoi(box[1]) + std::stoi(box[3]) / 2;
  tk::call("event", "generate", t->tree(), "<ButtonPress-1>", "-x", 20, "-y", cy);
  tk::call("event", "generate", t->tree(), "<ButtonRelease-1>", "-x", 20, "-y", cy);
  tk::update();
  EXPECT_EQ(selected, std::vector<std::string>{"乙"});
  std::string tree = t->tree();
  tk::call("event", "generate", tree, "<ButtonPress-1>", "-x", 20, "-y", cy);  // the double-click
  tk::update();
  EXPECT_EQ(doubled, std::vector<std::string>{"乙"});
  EXPECT_FALSE(tk::exists(table));
}

TEST_F(Widgets, HorizontalScrollbarAppearsAtTheThreshold) {
  std::string top = stage();
  auto* t = w::DataTable::create(top, {{"a", "A", 200}, {"b", "B", 297}});
  tk::update();
  int vsb = static_cast<int>(tk::call_int("winfo", "reqwidth", tk::call_list("grid", "slaves", t->path(), "-column", 1)[0]));
  auto tree_width = [&](int w_) {
    tk::call("place", t->path(), "-x", 0, "-y", 0, "-width", w_ + vsb, "-height", 300);
    tk::update();
    return tk::call_int("winfo", "width", t->tree());
  };
  EXPECT_EQ(tree_width(499), 499);
  EXPECT_FALSE(t->overflow());
  EXPECT_EQ(tk::call("grid", "info", t->hsb()), "");
  EXPECT_EQ(tk::call(t->tree(), "column", "a", "-minwidth"), "48");  // untouched while it fits

  // A pixel short: the last column narrows to the view, nothing to scroll.
  EXPECT_EQ(tree_width(498), 498);
  EXPECT_TRUE(t->overflow());
  EXPECT_EQ(tk::call("grid", "info", t->hsb()), "");
  EXPECT_EQ(tk::call(t->tree(), "column", "b", "-stretch"), "0");
  EXPECT_EQ(tk::call(t->tree(), "column", "b", "-minwidth"), "44");
  EXPECT_EQ(tk::call_int(t->tree(), "column", "b", "-width"), 498 - 4 - 200);
  // Too narrow for the second column: the scrollbar.
  tree_width(150);
  EXPECT_NE(tk::call("grid", "info", t->hsb()), "");

  tree_width(600);
  EXPECT_FALSE(t->overflow());
  EXPECT_EQ(tk::call("grid", "info", t->hsb()), "");
  EXPECT_EQ(tk::call(t->tree(), "column", "b", "-stretch"), "1");
  EXPECT_EQ(tk::call(t->tree(), "cget", "-displaycolumns"), "#all");
}

// What the table shows, by velkor::testing::columns_in_view.
velkor::testing::ColumnsInView in_view(const w::DataTable* t) {
  std::vector<std::string> free_text;
  for (const auto& c : t->columns())
    if (c.stretch) free_text.push_back(c.key);
  return velkor::testing::columns_in_view(t->tree(), free_text);
}

TEST_F(Widgets, AnOverflowingTableShowsWholeColumnsAndScrollsAColumnAtATime) {
  std::string top = stage();
  auto* t = w::DataTable::create(top, {{"rank", "名次", 60, "center"},
                                       {"name", "姓名", 110, "w", true},
                                       {"score", "分数", 80, "center"},
                                       {"grade", "等级", 78, "center"},
                                       {"gap", "与均分差", 90, "center"},
                                       {"delta", "名次变化", 90, "center"}});
  std::vector<w::TableRow> rows;
  for (const char* score : {"1251.5", "1172", "998.5"}) {
    w::TableRow r;
    r["rank"] = "1", r["name"] = "欧阳明", r["score"] = score, r["grade"] = "良好", r["gap"] = "↑ 305.9 分";
    r["delta"] = "↓ 18 位";
    rows.push_back(r);
  }
  t->set_rows(rows);
  int vsb = static_cast<int>(tk::call_int("winfo", "reqwidth", tk::call_list("grid", "slaves", t->path(), "-column", 1)[0]));
  auto at = [&](int width) {
    tk::call("place", t->path(), "-x", 0, "-y", 0, "-width", width + vsb, "-height", 300);
    tk::update();
    return in_view(t);
  };
  auto scrollbar = [&] { return tk::call("winfo", "manager", t->hsb()) == "grid"; };
  auto scroll = [&](std::vector<std::string> args) {
    std::vector<tk::Arg> words{tk::call(t->hsb(), "cget", "-command")};
    for (auto& a : args) words.emplace_back(a);
    tk::callv(words);
    tk::update();
    return in_view(t);
  };
  using Keys = std::vector<std::string>;
  // Every width from the widest down to one column: each column in view
  // whole, the figures of none cut at the edge.
  for (int width = 560; width >= 70; width -= 7) {
    SCOPED_TRACE(width);
    velkor::testing::ColumnsInView view = at(width);
    EXPECT_TRUE(view.whole);
    EXPECT_EQ(tk::call_list(t->tree(), "xview"), (std::vector<std::string>{"0.0", "1.0"}));
    EXPECT_EQ(scrollbar(), view.keys.size() < 6);
  }
  // Room for three at their widths and a fourth narrowed: the name, free
  // text, gives way so that the score shows.
  EXPECT_EQ(at(216).keys, (Keys{"rank", "name", "score"}));
  EXPECT_LT(tk::call_int(t->tree(), "column", "name", "-width"), 110);
  // The scrollbar moves the view a column, a view, to the end and back.
  EXPECT_EQ(scroll({"scroll", "1", "units"}).keys, (Keys{"name", "score", "grade"}));
  EXPECT_EQ(scroll({"scroll", "1", "pages"}).keys.front(), "grade");
  EXPECT_EQ(scroll({"moveto", "1.0"}).keys.back(), "delta");
  EXPECT_EQ(scroll({"scroll", "5", "units"}).keys.back(), "delta");
  EXPECT_TRUE(in_view(t).whole);
  std::vector<std::string> bar = tk::call_list(t->hsb(), "get");
  EXPECT_EQ(bar.back(), "1.0");
  // Shift with the wheel, a column a notch.
  Keys all = tk::call_list(t->tree(), "cget", "-columns");
  size_t first = static_cast<size_t>(std::find(all.begin(), all.end(), in_view(t).keys.front()) - all.begin());
  ASSERT_GT(first, 0u);
  tk::call("event", "generate", t->tree(), "<Shift-ButtonPress-4>", "-x", 20, "-y", 60);
  tk::update();
  EXPECT_EQ(in_view(t).keys.front(), all[first - 1]);
  EXPECT_EQ(scroll({"moveto", "0"}).keys.front(), "rank");
  EXPECT_EQ(tk::call_list(t->hsb(), "get").front(), "0.0");
  // The table still asks for the width of all its columns.
  EXPECT_GE(tk::call_int("winfo", "reqwidth", t->path()), 60 + 110 + 80 + 78 + 90 + 90);
  // New rows with a wider score keep it whole.
  rows[0]["score"] = "12345.5";
  t->set_rows(rows);
  tk::update();
  EXPECT_TRUE(in_view(t).whole);
  // Wide again: every column, stretching, no scrollbar.
  EXPECT_EQ(at(700).keys.size(), 6u);
  EXPECT_FALSE(scrollbar());
}

TEST_F(Widgets, AFittingTableShrinksItsColumnsBeforeItScrollsSideways) {
  std::string top = stage();
  w::DataTableOptions options;
  options.fit = true;
  auto* t = w::DataTable::create(
      top, {{"name", "考试名称", 300}, {"date", "本班日期", 200}, {"note", "备注", 200, "w", true}}, std::move(options));
  // A note, free text, may be cut; the others are shown whole.
  t->set_rows({w::TableRow{
      {{"name", Value("期中考试")}, {"date", Value("2024-09-05")}, {"note", Value("含听力与口语测试，另行通知")}}}});
  int vsb = static_cast<int>(tk::call_int("winfo", "reqwidth", tk::call_list("grid", "slaves", t->path(), "-column", 1)[0]));
  auto widths_at = [&](int tree) {
    tk::call("place", t->path(), "-x", 0, "-y", 0, "-width", tree + vsb, "-height", 300);
    tk::update();
    std::vector<int> out;
    for (const char* key : {"name", "date", "note"}) out.push_back(static_cast<int>(tk::call_int(t->tree(), "column", key, "-width")));
    return out;
  };
  auto sum = [](const std::vector<int>& v) { return v[0] + v[1] + v[2]; };
  auto shows_whole = [&](const std::vector<int>& v) {
    std::string heading = tk::call("ttk::style", "lookup", "Data.Treeview.Heading", "-font");
    std::string cell = tk::call("ttk::style", "lookup", "Data.Treeview", "-font");
    return v[0] > tk::call_int("font", "measure", heading, "考试名称") &&
           v[1] > tk::call_int("font", "measure", cell, "2024-09-05") &&
           v[2] > tk::call_int("font", "measure", heading, "备注");
  };

  // Room for all: the columns stretch as in any table.
  EXPECT_GE(sum(widths_at(760)), 700);
  EXPECT_EQ(tk::call("grid", "info", t->hsb()), "");
  // Less room: every column shrinks, the note too while it can stay whole.
  std::vector<int> roomy = widths_at(600);
  EXPECT_EQ(tk::call("grid", "info", t->hsb()), "");
  EXPECT_GT(roomy[2], tk::call_int("font", "measure", tk::call("ttk::style", "lookup", "Data.Treeview", "-font"),
                                   "含听力与口语测试，另行通知"));
  // Less still: the heading and figures stay whole, the note is cut; no
  // scrollbar.
  std::vector<int> narrow = widths_at(400);
  EXPECT_FALSE(t->overflow());
  EXPECT_EQ(tk::call("grid", "info", t->hsb()), "");
  EXPECT_LE(sum(narrow), 400);
  EXPECT_TRUE(shows_whole(narrow));
  EXPECT_LT(narrow[0], 300);
  // Less than the columns need: whole columns and the scrollbar.
  widths_at(120);
  EXPECT_TRUE(t->overflow());
  EXPECT_NE(tk::call("grid", "info", t->hsb()), "");
  EXPECT_EQ(tk::call_list(t->tree(), "cget", "-displaycolumns"), std::vector<std::string>{"name"});
  // And back.
  EXPECT_EQ(widths_at(400), narrow);
  EXPECT_EQ(tk::call("grid", "info", t->hsb()), "");
  EXPECT_GE(sum(widths_at(760)), 700);
  // Longer cells need wider columns: new rows fit anew.
  t->set_rows({w::TableRow{{{"name", Value("高一年级第一学期期中质量检测")}, {"date", Value("-")}, {"note", Value("")}}}});
  std::vector<int> wider = widths_at(400);
  EXPECT_GT(wider[0], narrow[0]);
  EXPECT_LE(sum(wider), 400);
}

// Runs the idle tasks that are queued now, and none that they queue.
void run_one_idle_pass() { Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT); }

// The orders in which a table's rows, its size and its first showing may
// come.  The tree gives its columns their widths when it draws, after its
// <Configure>, <Map> and <Expose>; the "…" pass must read them after the
// last of these, whichever comes last.
const struct TableOrder {
  const char* what;
  void (*reach)(const std::function<void()>& rows, const std::function<void(int)>& size, int width);
} TABLE_ORDERS[] = {
    {"rows, then a size, then shown",
     [](const auto& rows, const auto& size, int width) {
       rows();
       size(width);
       tk::update();
     }},
    {"rows, its size and its showing worked out before the window's events",
     [](const auto& rows, const auto& size, int width) {
       rows();
       size(width);
       tk::update_idletasks();  // every idle task first, the exposure after
       tk::update();
     }},
    {"shown, then rows and a new size in one pass",
     [](const auto& rows, const auto& size, int width) {
       size(900);
       tk::update();
       rows();
       size(width);
       tk::update();
     }},
    {"shown, rows, and a new size after the first idle pass",
     [](const auto& rows, const auto& size, int width) {
       size(900);
       tk::update();
       rows();
       run_one_idle_pass();
       size(width);
       tk::update();
     }},
    {"shown at its size, then rows",
     [](const auto& rows, const auto& size, int width) {
       size(width);
       tk::update();
       rows();
       tk::update();
     }},
};

// Free text (names of terms, students, batches) wider than its column ends
// in "…", cut between two characters, in every layout a table takes: its
// own widths, shrunk to fit, the last column of a view that scrolls
// sideways; figures are never shortened.  Wider again, it shows whole.
TEST_F(Widgets, FreeTextTooWideForItsColumnEndsInAnEllipsis) {
  const std::vector<std::string> terms{"2023-2024学年第一学期", "2023-2024学年第二学期（含暑期补课安排）", "短"};
  std::string cell_font = tk::call("ttk::style", "lookup", "Data.Treeview", "-font");
  struct Case {
    const char* what;
    bool fit;
    int name_width, tree;  // design pixels of the name column; the tree's width
    bool any_cut;
  } cases[] = {
      {"its own widths", false, 120, 560, true},
      {"its own widths, room for all", false, 360, 560, false},
      {"shrunk to fit", true, 360, 330, true},
      {"the last column in view", false, 200, 230, true},
  };
  for (const auto& c : cases)
    for (const TableOrder& order : TABLE_ORDERS) {
      SCOPED_TRACE(std::string(c.what) + ", " + order.what);
      std::string top = stage();
      w::DataTableOptions options;
      options.fit = c.fit;
      auto* t = w::DataTable::create(
          top, {{"no", "序号", 50, "center"}, {"name", "学期名称", static_cast<double>(c.name_width), "w", true},
                {"count", "成绩条数", 90, "center"}},
          std::move(options));
      std::vector<w::TableRow> rows;
      for (size_t i = 0; i < terms.size(); ++i) {
        w::TableRow r;
        r["no"] = std::to_string(i + 1), r["name"] = terms[i], r["count"] = "142628";
        r.iid = Value(static_cast<int64_t>(i + 1));
        rows.push_back(r);
      }
      int vsb = static_cast<int>(
          tk::call_int("winfo", "reqwidth", tk::call_list("grid", "slaves", t->path(), "-column", 1)[0]));
      auto size = [&](int tree) {
        tk::call("place", t->path(), "-x", 0, "-y", 0, "-width", tree + vsb, "-height", 300);
      };
      auto check = [&](bool any_cut) {
        bool cut = false;
        std::vector<std::string> items = tk::call_list(t->tree(), "children", "");
        std::vector<std::string> shown = tk::call_list(t->tree(), "cget", "-displaycolumns");
        bool name_shown = shown.front() == "#all" || std::find(shown.begin(), shown.end(), "name") != shown.end();
        ASSERT_TRUE(name_shown);
        int room = static_cast<int>(tk::call_int(t->tree(), "column", "name", "-width")) - 8;
        for (size_t i = 0; i < items.size(); ++i) {
          std::string cell = tk::call(t->tree(), "set", items[i], "name");
          EXPECT_LE(tk::text_width(cell_font, cell), room) << cell;
          if (cell != terms[i]) {
            cut = true;
            ASSERT_TRUE(cell.ends_with("…")) << cell;
            std::string kept = cell.substr(0, cell.size() - std::string("…").size());
            EXPECT_TRUE(terms[i].starts_with(kept)) << cell;  // whole characters of the name
            EXPECT_FALSE(kept.empty()) << "only \"…\" in a column " << room + 8 << " wide";
            // Not shorter than it need be: one more character would not fit.
            size_t next = kept.size();
            while (next < terms[i].size() && (static_cast<unsigned char>(terms[i][++next]) & 0xC0) == 0x80) {
            }
            EXPECT_GT(tk::text_width(cell_font, terms[i].substr(0, next) + "…"), room) << cell;
          }
          EXPECT_EQ(tk::call(t->tree(), "set", items[i], "count"), "142628");
        }
        EXPECT_EQ(cut, any_cut);
      };
      order.reach([&] { t->set_rows(rows); }, size, c.tree);
      check(c.any_cut);
      // Sorted anew by a heading, the rows keep what their column shows, and
      // the selection and what it hands on stay the whole row.
      tk::call(t->tree(), "selection", "set", tk::call_list(t->tree(), "children", "").at(1));
      t->sort_by("name");
      tk::update();
      check(c.any_cut);
      ASSERT_TRUE(t->selected());
      EXPECT_EQ(t->selected()->text("name"), terms[1]);
      // Room for every name: whole again.
      size(900);
      tk::update();
      check(false);
      tk::destroy(top);
    }
}

TEST(DistinctBeginnings, KeepTheCharacterThatTellsATextFromTheOthers) {
  const struct {
    const char* what;
    std::vector<std::string> texts;
    std::vector<size_t> keep;
  } cases[] = {
      {"apart at the first character", {"语文", "数学", "英语"}, {1, 1, 1}},
      {"apart in the middle", {"2023-2024学年第一学期", "2023-2024学年第二学期"}, {13, 13}},
      {"apart at a number's end", {"高一(1)班（实验班）", "高一(10)班（实验班）", "高一(2)班"}, {5, 5, 4}},
      {"apart at the end", {"期中考试A", "期中考试B"}, {5, 5}},
      {"one begins the other: it shows whole", {"高一(1)班", "高一(1)班（实验班）"}, {6, 7}},
      {"apart at a blank: the next character counts", {"高一 甲班", "高一　乙班", "高一丙班"}, {4, 4, 3}},
      {"equal texts are one text", {"张伟", "张三", "张伟"}, {2, 2, 2}},
      {"alone", {"2023-2024学年第一学期"}, {1}},
      {"empty", {"", "甲"}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(w::distinct_beginnings(c.texts), c.keep);
  }
}

// Different texts in one column never look the same once shortened, at any
// width the table is given, in each of its layouts: neighbours apart only
// past the characters a narrow column would keep take the room that tells
// them apart, or the column goes out of view.
TEST_F(Widgets, ShortenedTextsOfAColumnNeverLookAlike) {
  const std::vector<std::string> names{
      "高一(1)班（物理方向实验班）", "高一(10)班（物理方向实验班）", "高一(1)班（化学方向实验班）",
      "高一(2)班", "2023-2024学年第一学期补考", "2023-2024学年第二学期补考", "高一(1)班"};
  std::string cell_font = tk::call("ttk::style", "lookup", "Data.Treeview", "-font");
  for (bool fit : {false, true}) {
    SCOPED_TRACE(fit ? "shrunk to fit" : "its own widths");
    std::string top = stage();
    w::DataTableOptions options;
    options.fit = fit;
    auto* t = w::DataTable::create(top, {{"name", "班级", 80, "w", true}, {"grade", "年级", 70}, {"n", "学生", 60}},
                                   std::move(options));
    std::vector<w::TableRow> rows;
    for (const std::string& name : names) {
      w::TableRow r;
      r["name"] = name, r["grade"] = "高一", r["n"] = "50";
      rows.push_back(r);
    }
    t->set_rows(rows);
    int vsb = static_cast<int>(
        tk::call_int("winfo", "reqwidth", tk::call_list("grid", "slaves", t->path(), "-column", 1)[0]));
    int seen_cut = 0;
    for (int tree = 600; tree >= 200; tree -= 8) {
      SCOPED_TRACE(tree);
      tk::call("place", t->path(), "-x", 0, "-y", 0, "-width", tree + vsb, "-height", 300);
      tk::update();
      std::vector<std::string> shown_columns = tk::call_list(t->tree(), "cget", "-displaycolumns");
      if (shown_columns.front() != "#all" && shown_columns.front() != "name") continue;  // scrolled out of view
      std::vector<std::string> cells = shown_column(t, "name");
      int room = static_cast<int>(tk::call_int(t->tree(), "column", "name", "-width")) - 8;
      for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_LE(tk::text_width(cell_font, cells[i]), room) << cells[i];
        if (cells[i] != names[i]) {
          ++seen_cut;
          EXPECT_TRUE(cells[i].ends_with("…")) << cells[i];
        }
        for (size_t j = 0; j < i; ++j) EXPECT_NE(cells[i], cells[j]) << names[i] << " / " << names[j];
      }
    }
    EXPECT_GT(seen_cut, 0);
    tk::destroy(top);
  }
}

// A row of key-figure tiles settles at every width: neither the figures'
// font nor the captions' wrapping goes round for ever, and every figure
// shows whole.
TEST_F(Widgets, ARowOfFigureTilesSettlesAtEveryWidth) {
  std::string top = stage();
  tk::call("wm", "geometry", top, "1000x300+0+0");
  std::string strip = tk::make("frame", top);
  const char* figures[][3] = {{"班级数量", "30", "个班级"},
                              {"学生总数", "1500", "全部班级合计"},
                              {"考试批次", "8", "当前学期已建立"},
                              {"成绩记录", "142600", "当前学期已录入"}};
  std::vector<w::StatCard*> cards;
  for (int i = 0; i < 4; ++i) {
    tk::call("grid", "columnconfigure", strip, i, "-weight", 1, "-uniform", "stat");
    auto* card = w::StatCard::create(strip, figures[i][0], figures[i][1], figures[i][2]);
    tk::call("grid", card->path(), "-row", 0, "-column", i, "-sticky", "nsew", "-padx", tk::pad(i == 0 ? 0 : 14, 0));
    cards.push_back(card);
  }
  w::StatCard::fit_row(strip, cards, 14);
  velkor::testing::ConfigureWatch watch(20000, [&] { tk::destroy(strip); });
  for (int width = 900; width >= 300; --width) {
    watch.reset();
    tk::call("place", strip, "-x", 0, "-y", 0, "-width", width);
    tk::update();
    ASSERT_FALSE(watch.runaway()) << width;
    for (const w::StatCard* card : cards) {
      const std::string& value = card->value_label();
      int room = tk::winfo("width", value) - 2 * static_cast<int>(tk::call_int(value, "cget", "-padx") + tk::call_int(value, "cget", "-bd"));
      EXPECT_LE(tk::text_width(tk::call(value, "cget", "-font"), tk::call(value, "cget", "-text")), room) << width;
    }
  }
}

// A scroll frame 400 by 300 with content `height` pixels tall.
w::ScrollFrame* scroll_frame(const std::string& master, int height) {
  auto* sf = w::ScrollFrame::create(master);
  tk::call("place", sf->path(), "-x", 0, "-y", 0, "-width", 400, "-height", 300);
  std::string block = tk::make("frame", sf->inner(), {"-height", height, "-width", 50});
  tk::call("pack", block, "-fill", "x");
  tk::update();
  return sf;
}

double view_top(const w::ScrollFrame* sf) { return tk::to_double(tk::call_list(sf->canvas(), "yview").at(0)); }

TEST_F(Widgets, ScrollFrameFollowsItsContentAndWidth) {
  auto* sf = scroll_frame(stage(), 1000);
  EXPECT_TRUE(w::ScrollFrame::wheel_bound(tk::call("winfo", "toplevel", sf->path())));
  EXPECT_EQ(tk::call_int("winfo", "width", sf->inner()), tk::call_int("winfo", "width", sf->canvas()));
  EXPECT_EQ(tk::call_list(sf->canvas(), "cget", "-scrollregion").at(3), "1000");
  std::string more = tk::make("frame", sf->inner(), {"-height", 500});
  tk::call("pack", more, "-fill", "x");
  tk::update();
  EXPECT_EQ(tk::call_list(sf->canvas(), "cget", "-scrollregion").at(3), "1500");
}

TEST_F(Widgets, TheWheelScrollsTheNearestScrollFrame) {
  std::string top = stage();
  auto* sf = scroll_frame(top, 3000);
  std::string label = tk::make("label", sf->inner(), {"-text", "内容"});
  tk::call("pack", label);
  tk::update();

  // X11 wheel buttons on a widget inside the content.
  tk::call("event", "generate", label, "<Button-5>");
  tk::update();
  double down = view_top(sf);
  EXPECT_NEAR(down, 30.0 / 3000, 1e-3);  // a tenth of the 300-pixel view
  tk::call("event", "generate", label, "<Button-4>");
  tk::update();
  EXPECT_EQ(view_top(sf), 0);

  tk::call("focus", "-force", label);
  tk::call("event", "generate", label, "<MouseWheel>", "-delta", -240);
  tk::update();
  EXPECT_NEAR(view_top(sf), 60.0 / 3000, 1e-3);
  tk::call("event", "generate", label, "<MouseWheel>", "-delta", 240);
  tk::update();

  EXPECT_TRUE(w::ScrollFrame::dispatch_wheel(label, -360));
  EXPECT_NEAR(view_top(sf), 90.0 / 3000, 1e-3);
  EXPECT_TRUE(w::ScrollFrame::dispatch_wheel(label, 60));  // half a notch: nothing
  EXPECT_TRUE(w::ScrollFrame::dispatch_wheel(label, 60));
  EXPECT_NEAR(view_top(sf), 90.0 / 3000, 1e-3);

  // Outside every scroll frame, and inside a widget that Tk made itself.
  EXPECT_FALSE(w::ScrollFrame::dispatch_wheel(top, -120));
  std::string cb = tk::make("ttk::combobox", sf->inner());
  EXPECT_FALSE(w::ScrollFrame::dispatch_wheel(cb + ".popdown.f.l", -120));
  EXPECT_TRUE(w::ScrollFrame::dispatch_wheel(cb, -120));

  // A scroll frame inside another one takes the wheel, even when it fits.
  auto* inner = w::ScrollFrame::create(sf->inner());
  tk::call("pack", inner->path());
  std::string small = tk::make("frame", inner->inner(), {"-height", 10});
  tk::call("pack", small);
  tk::update();
  double before = view_top(sf);
  EXPECT_TRUE(w::ScrollFrame::dispatch_wheel(small, -120));
  EXPECT_EQ(view_top(sf), before);
}

// Shift with the wheel scrolls sideways only.  Over a table that scrolls
// sideways it moves the table's columns, a column a notch, back as far as
// forth; over the rest of the page, and over a table whose columns all
// show, nothing moves: the page never goes up or down under it.
TEST_F(Widgets, ShiftWheelScrollsSidewaysOnly) {
  auto* sf = scroll_frame(stage(), 1500);
  std::string heading = tk::make("label", sf->inner(), {"-text", "学期列表"});
  tk::call("pack", heading);
  auto* t = w::DataTable::create(sf->inner(), {{"a", "甲", 150}, {"b", "乙", 150}, {"c", "丙", 150}, {"d", "丁", 150}});
  w::TableRow r;
  r["a"] = "1", r["b"] = "2", r["c"] = "3", r["d"] = "4";
  t->set_rows({r});
  tk::call("pack", t->path(), "-fill", "x");
  tk::update();
  ASSERT_TRUE(t->overflow());
  tk::call(sf->canvas(), "yview", "moveto", 0.2);
  tk::update();
  const double page = view_top(sf);
  auto first = [&] { return tk::call_list(t->tree(), "cget", "-displaycolumns").at(0); };
  auto shift_wheel = [](const std::string& over, const char* button, int notches) {
    for (int i = 0; i < notches; ++i) tk::call("event", "generate", over, button, "-x", 5, "-y", 5);
    tk::update();
  };
  tk::call(t->hsb(), "set", 0, 0.5);  // mapped where a pointer can be
  shift_wheel(heading, "<Shift-Button-5>", 3);
  EXPECT_EQ(view_top(sf), page);
  EXPECT_EQ(first(), "a");
  for (const std::string& over : {t->tree(), t->hsb()}) {
    SCOPED_TRACE(over);
    shift_wheel(over, "<Shift-Button-5>", 3);  // as far as it goes: the last column in view
    EXPECT_EQ(first(), "b");
    shift_wheel(over, "<Shift-Button-4>", 1);
    EXPECT_EQ(first(), "a");
    shift_wheel(heading, "<Shift-Button-4>", 1);
    EXPECT_EQ(view_top(sf), page);
    tk::call("focus", "-force", over);
    tk::call("event", "generate", over, "<MouseWheel>", "-delta", -120, "-state", 1);
    tk::update();
    EXPECT_EQ(first(), "b");
    tk::call("event", "generate", over, "<MouseWheel>", "-delta", 120, "-state", 1);
    tk::update();
    EXPECT_EQ(first(), "a");
    EXPECT_EQ(view_top(sf), page);
  }
  // Wide enough for every column: nothing moves.
  tk::call("place", "configure", sf->path(), "-width", 900);
  tk::update();
  ASSERT_FALSE(t->overflow());
  const double wide = view_top(sf);  // the page is shorter without the table's scrollbar
  shift_wheel(t->tree(), "<Shift-Button-5>", 1);
  EXPECT_EQ(view_top(sf), wide);
  // The plain wheel still scrolls the page, over the table too.
  shift_wheel(t->tree(), "<Button-5>", 1);
  EXPECT_GT(view_top(sf), wide);
}

TEST_F(Widgets, ShortContentIgnoresTheWheel) {
  auto* sf = scroll_frame(stage(), 100);
  EXPECT_TRUE(w::ScrollFrame::dispatch_wheel(sf->inner(), -120));
  EXPECT_EQ(view_top(sf), 0);
}

double view_left(const w::ScrollFrame* sf) { return tk::to_double(tk::call_list(sf->canvas(), "xview").at(0)); }
std::string manager(const std::string& w) { return tk::call("winfo", "manager", w); }

TEST_F(Widgets, ASidewaysScrollFrameScrollsAcrossOnlyWhileItsContentIsWider) {
  auto* sf = scroll_frame(stage(), 1000);
  sf->scroll_sideways();
  std::string block = tk::children(sf->inner()).at(0);
  std::string label = tk::make("label", block, {"-text", "内容"});
  tk::call("place", label, "-x", 0, "-y", 0);
  tk::update();
  // Narrower content: laid out at the view's width, no scrollbar, and Shift
  // with the wheel moves nothing.
  int view = static_cast<int>(tk::call_int("winfo", "width", sf->canvas()));
  EXPECT_EQ(tk::call_int("winfo", "width", sf->inner()), view);
  EXPECT_EQ(manager(sf->hsb()), "");
  EXPECT_FALSE(sf->is_wider());
  tk::call("event", "generate", label, "<Shift-Button-5>");
  tk::update();
  EXPECT_EQ(view_top(sf), 0);
  EXPECT_EQ(view_left(sf), 0);

  // Wider content: as wide as it asks, a scrollbar below the view, Shift with
  // the wheel (both kinds) scrolls across and the plain wheel still down.
  tk::call(block, "configure", "-width", 1000, "-height", 1100);
  tk::update();
  EXPECT_EQ(tk::call_int("winfo", "width", sf->inner()), 1000);
  EXPECT_EQ(manager(sf->hsb()), "pack");
  EXPECT_LT(tk::call_int("winfo", "height", sf->canvas()), 300);
  tk::call("event", "generate", label, "<Shift-Button-5>");
  tk::update();
  double across = view_left(sf);
  EXPECT_NEAR(across, 0.1 * view / 1000, 1e-3);
  EXPECT_EQ(view_top(sf), 0);
  tk::call("focus", "-force", label);
  tk::call("event", "generate", label, "<MouseWheel>", "-delta", -120, "-state", 1);
  tk::update();
  EXPECT_NEAR(view_left(sf), 2 * across, 1e-3);
  tk::call("event", "generate", label, "<Button-5>");
  tk::update();
  EXPECT_GT(view_top(sf), 0);
  EXPECT_NEAR(view_left(sf), 2 * across, 1e-3);

  // The window grows past the content: back to the view's width, at its left.
  tk::call("place", "configure", sf->path(), "-width", 1200);
  tk::update();
  EXPECT_EQ(manager(sf->hsb()), "");
  EXPECT_EQ(tk::call_int("winfo", "width", sf->inner()), tk::call_int("winfo", "width", sf->canvas()));
  EXPECT_EQ(view_left(sf), 0);
}

// Shift with the wheel goes to the nearest scroll frame that scrolls
// sideways, through one that scrolls only up and down (a grid that scrolls
// sideways on a page that scrolls down), and nowhere when there is none.
TEST_F(Widgets, ShiftWheelGoesToTheNearestScrollFrameThatScrollsSideways) {
  auto* page = scroll_frame(stage(), 1000);
  std::string label = tk::make("label", page->inner(), {"-text", "成绩录入"});
  tk::call("pack", label);
  auto* grid = w::ScrollFrame::create(page->inner());
  grid->scroll_sideways();
  tk::call("pack", grid->path(), "-fill", "x");
  std::string cells = tk::make("frame", grid->inner(), {"-width", 1000, "-height", 100});
  tk::call("pack", cells);
  auto* names = w::ScrollFrame::create(grid->inner());
  tk::call("pack", names->path());
  tk::update();
  ASSERT_TRUE(grid->is_wider());
  EXPECT_TRUE(w::ScrollFrame::dispatch_wheel(cells, -120, true));
  EXPECT_GT(view_left(grid), 0);
  EXPECT_TRUE(w::ScrollFrame::dispatch_wheel(names->inner(), 120, true));
  EXPECT_EQ(view_left(grid), 0);
  EXPECT_FALSE(w::ScrollFrame::dispatch_wheel(label, -120, true));
  EXPECT_EQ(view_top(page), 0);
  EXPECT_EQ(view_top(grid), 0);
}

TEST_F(Widgets, AScrollbarWhenNeededShowsOnlyWhileTheContentIsTaller) {
  auto* sf = scroll_frame(stage(), 100);
  sf->scrollbar_when_needed();
  tk::update();
  EXPECT_EQ(manager(sf->vsb()), "");
  EXPECT_EQ(tk::call_int("winfo", "width", sf->inner()), 400);  // the whole width, as without it
  std::string block = tk::children(sf->inner()).at(0);
  tk::call(block, "configure", "-height", 500);
  tk::update();
  EXPECT_EQ(manager(sf->vsb()), "pack");
  EXPECT_EQ(tk::call_int("winfo", "width", sf->inner()), 400 - tk::call_int("winfo", "width", sf->vsb()));
  EXPECT_TRUE(w::ScrollFrame::dispatch_wheel(block, -120));
  EXPECT_GT(view_top(sf), 0);
  tk::call("place", "configure", sf->path(), "-height", 600);  // the window grows
  tk::update();
  EXPECT_EQ(manager(sf->vsb()), "");
  EXPECT_EQ(view_top(sf), 0);
}

// Content whose height follows its width, as text that wraps or figures
// that step down in size: `full` pixels tall at the whole width of a scroll
// frame 400 pixels wide, `beside` in the width its scrollbar leaves.  Counts
// the layouts at another width.
struct WidthBoundContent {
  w::ScrollFrame* sf = nullptr;
  std::string block;
  int full = 0, beside = 0, width = 0, relayouts = 0;

  WidthBoundContent(const std::string& master, int full_height, int beside_height, int view_height)
      : full(full_height), beside(beside_height) {
    sf = w::ScrollFrame::create(master);
    tk::call("place", sf->path(), "-x", 0, "-y", 0, "-width", 400, "-height", view_height);
    block = tk::make("frame", sf->inner(), {"-width", 50, "-height", full});
    tk::call("pack", block, "-fill", "x");
    tk::bind(block, "<Configure>", [this](const tk::Args& a) {
      int w = static_cast<int>(tk::to_int(a.at(0)));
      if (w != width) ++relayouts;
      width = w;
      int height = w >= 400 ? full : beside;
      if (tk::call_int(block, "cget", "-height") != height) tk::call(block, "configure", "-height", height);
    }, "%w");
    sf->scrollbar_when_needed();
    tk::update();
  }
  bool scrollbar() const { return tk::call("winfo", "manager", sf->vsb()) == "pack"; }
  int height() const { return tk::winfo("height", block); }
};

// The scrollbar shows exactly when the content at the frame's full width is
// taller than the view, decided once per change: content taller only at the
// full width keeps it without coming and going, content taller only beside
// it goes without it, and neither lays the page out again and again.
TEST_F(Widgets, AScrollbarWhenNeededIsDecidedOnTheContentAtTheFullWidth) {
  const struct {
    const char* what;
    int full, beside;
    bool scrollbar;
  } cases[] = {
      {"taller only at the full width", 310, 290, true},
      {"taller only beside the scrollbar", 290, 310, false},
      {"taller at both widths", 310, 320, true},
      {"shorter at both widths", 290, 280, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string top = stage();
    WidthBoundContent content(top, c.full, c.beside, 300);
    EXPECT_EQ(content.scrollbar(), c.scrollbar);
    EXPECT_EQ(content.height(), c.scrollbar ? c.beside : c.full);  // laid out where it stands
    // A change of the content and a change of the frame's size: each
    // judged once, laid out at most at the full width and back.
    std::string more = tk::make("frame", content.sf->inner(), {"-height", 1});
    content.relayouts = 0;
    tk::call("pack", more);
    tk::update();
    EXPECT_LE(content.relayouts, 2);
    content.relayouts = 0;
    tk::call("place", "configure", content.sf->path(), "-height", 299);
    tk::update();
    EXPECT_LE(content.relayouts, 2);
    EXPECT_EQ(content.scrollbar(), c.scrollbar);
    EXPECT_EQ(content.height(), c.scrollbar ? c.beside : c.full);
    tk::destroy(top);
  }
}

// A frame that changes size judges its scrollbar anew, also beside content
// that is taller than the view there: at the full width it may fit.
TEST_F(Widgets, AScrollbarWhenNeededIsJudgedAnewWhenTheFrameChangesSize) {
  WidthBoundContent content(stage(), 290, 310, 250);
  EXPECT_TRUE(content.scrollbar());
  EXPECT_EQ(content.height(), 310);
  tk::call("place", "configure", content.sf->path(), "-height", 300);  // 310 beside it, 290 without
  tk::update();
  EXPECT_FALSE(content.scrollbar());
  EXPECT_EQ(content.height(), 290);
  tk::call("place", "configure", content.sf->path(), "-height", 250);
  tk::update();
  EXPECT_TRUE(content.scrollbar());
  EXPECT_EQ(content.height(), 310);
}

TEST_F(Widgets, SegmentedControlSelectsOnClickAndColoursOnHover) {
  std::vector<std::string> changes;
  auto* sc = w::SegmentedControl::create(".", {{"a", "甲"}, {"b", "乙"}, {"c", "丙"}},
                                         [&](const std::string& k) { changes.push_back(k); });
  tk::call("pack", sc->path());
  tk::update();
  EXPECT_EQ(*sc->current(), "a");
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(cget(sc->segment("a"), "-bg"), C.PRIMARY_SOFT);
  EXPECT_EQ(cget(sc->segment("b"), "-fg"), C.TEXT_2);

  tk::call("event", "generate", sc->segment("b"), "<Enter>");
  EXPECT_EQ(cget(sc->segment("b"), "-fg"), C.PRIMARY);
  tk::call("event", "generate", sc->segment("a"), "<Enter>");
  EXPECT_EQ(cget(sc->segment("a"), "-fg"), C.PRIMARY_DARK);
  tk::call("event", "generate", sc->segment("b"), "<Button-1>");
  tk::call("event", "generate", sc->segment("b"), "<Leave>");
  EXPECT_EQ(cget(sc->segment("b"), "-fg"), C.PRIMARY_DARK);
  EXPECT_EQ(cget(sc->segment("a"), "-bg"), C.CARD);
  tk::call("event", "generate", sc->segment("b"), "<Button-1>");
  EXPECT_EQ(changes, (std::vector<std::string>{"b", "b"}));

  sc->select("c", false);
  EXPECT_EQ(changes.size(), 2u);
  sc->select("zzz");
  EXPECT_EQ(*sc->current(), "zzz");
  EXPECT_EQ(changes.back(), "zzz");
  for (const char* k : {"a", "b", "c"}) EXPECT_EQ(cget(sc->segment(k), "-bg"), C.CARD);

  auto* empty = w::SegmentedControl::create(".", {}, [&](const std::string& k) { changes.push_back(k); });
  EXPECT_FALSE(empty->current());
}

std::vector<w::FormField> student_fields() {
  return {{"no", "学号", "", true},
          {"name", "姓名", "text", true, "默认"},
          {"gender", "性别", "combo", false, std::nullopt, {"男", "女"}},
          {"note", "备注", "textarea", false, std::nullopt, {}, "可留空"}};
}

void type_into(const std::string& entry, const char* text) {
  tk::call(entry, "delete", 0, "end");
  tk::call(entry, "insert", 0, text);
}

void press(const std::string& widget, const char* key) {
  tk::call("focus", "-force", widget);
  tk::update();
  tk::call("event", "generate", widget, key);
  tk::update();
}

TEST_F(Widgets, FormDialogSubmitsStrippedTextsOnReturn) {
  int calls = 0;
  w::FormDialog d(".", "新建学生", student_fields(),
                                  {.initial = {{"gender", "未知"}, {"no", ""}},
                                   .on_submit = [&](const w::TextMap& v) -> std::optional<std::string> {
                                     ++calls;
                                     if (v.at("no").empty()) return "学号不能为空";
                                     return std::nullopt;
                                   }});
  tk::update();
  std::string dlg = d.path();
  EXPECT_EQ(tk::call("wm", "title", dlg), "新建学生");
  EXPECT_EQ(tk::call(d.input("name"), "get"), "默认");
  EXPECT_EQ(tk::call(d.input("gender"), "get"), "未知");  // shown though not an option
  EXPECT_EQ(tk::call("focus", "-lastfor", dlg), d.input("no"));

  // Placement: 420 wide, centred over the 1200 by 800 window, a third down.
  int h = static_cast<int>(tk::call_int("winfo", "reqheight", dlg));
  EXPECT_EQ(tk::call("wm", "geometry", dlg),
            "420x" + std::to_string(h) + "+390+" + std::to_string(std::max(40, (800 - h) / 3)));

  press(d.input("note"), "<Return>");  // a line break in the text box
  EXPECT_EQ(calls, 0);
  press(d.input("name"), "<Return>");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(tk::exists(dlg));
  EXPECT_EQ(cget(d.error_label(), "-text"), "学号不能为空");
  EXPECT_EQ(tk::call("wm", "geometry", dlg).substr(0, 4), "420x");

  type_into(d.input("no"), "  2024001\u3000");
  tk::call(d.input("note"), "insert", "end", "第一行\n第二行\n");
  press(d.input("gender"), "<KP_Enter>");
  EXPECT_FALSE(tk::exists(dlg));
  std::optional<w::TextMap> values = d.show();
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (w::TextMap{{"no", "2024001"}, {"name", "默认"}, {"gender", "未知"}, {"note", "第一行\n第二行"}}));
}

TEST_F(Widgets, FormDialogCancelsOnEscapeWithoutCallingTheHandler) {
  bool called = false;
  w::FormDialog d(".", "编辑", student_fields(), {.on_submit = [&](const w::TextMap&) {
                                                                   called = true;
                                                                   return std::optional<std::string>();
                                                                 }});
  tk::update();
  press(d.input("note"), "<Escape>");
  EXPECT_FALSE(tk::exists(d.path()));
  EXPECT_FALSE(d.show());
  EXPECT_FALSE(called);

  // Without a handler the first submit closes; show waits in its own loop.
  w::FormDialog e(".", "空表单", {});
  tk::after(".", 50, [&e] { e.submit(); });
  std::optional<w::TextMap> values = e.show();
  ASSERT_TRUE(values);
  EXPECT_TRUE(values->empty());
}

TEST_F(Widgets, AskTextReturnsThePastedTextOrNothing) {
  on_dialog(".", [](const std::string& win) {
    std::string box;
    for (const auto& c : tk::children(win))
      if (tk::call("winfo", "class", c) == "Text") box = c;
    tk::call(box, "insert", "1.0", "张三\t90\n李四\t85\n\n");
    tk::call("event", "generate", box, "<Escape>");  // ignored
    tk::call(find_button(win, "导入"), "invoke");
  });
  EXPECT_EQ(w::ask_text(".", "粘贴成绩", "每行一个"), "张三\t90\n李四\t85");

  // Whole lines: a copied row keeps its empty last cells, and only the blank
  // lines around it go.
  auto paste = [](const char* text) {
    on_dialog(".", [text](const std::string& win) {
      for (const auto& c : tk::children(win))
        if (tk::call("winfo", "class", c) == "Text") tk::call(c, "insert", "1.0", text);
      tk::call(find_button(win, "导入"), "invoke");
    });
  };
  paste(" \n\t\n001\t张三\t\n \u3000\n");
  EXPECT_EQ(w::ask_text(".", "粘贴成绩", "每行一个", true), "001\t张三\t");
  paste("\t\n 1\n\n2\t");
  EXPECT_EQ(w::ask_text(".", "粘贴成绩", "每行一个", true), " 1\n\n2\t");
  paste(" \t\n\u3000");
  EXPECT_EQ(w::ask_text(".", "粘贴成绩", "每行一个", true), "");

  on_dialog(".", [](const std::string& win) {
    EXPECT_GE(tk::call_int("winfo", "width", win), 460);
    tk::call(find_button(win, "导入"), "invoke");
  });
  EXPECT_EQ(w::ask_text(".", "粘贴", "提示"), "");

  on_dialog(".", [](const std::string& win) { tk::call(find_button(win, "取消"), "invoke"); });
  EXPECT_EQ(w::ask_text(".", "粘贴", "提示"), std::nullopt);
}

TEST_F(Widgets, AskAnswersYesNoAndOk) {
  velkor::testing::answer_box(nullptr, "no");
  EXPECT_FALSE(w::ask(".", "删除", "确定删除？"));
  velkor::testing::answer_box(nullptr, "yes");
  EXPECT_TRUE(w::ask(".", "删除", "确定删除？", "whatever"));
  velkor::testing::answer_box(nullptr, "ok");
  EXPECT_TRUE(w::ask(".", "提示", "已完成", "ok"));
}

TEST_F(Widgets, StandardDialogsAreChineseAndWrapChineseQuestionsWhole) {
  tk::call("::msgcat::mclocale", "en");  // as on a fresh machine with LANG=C.UTF-8

  // The question of deleting a class keeps its long second line whole: no
  // break at the blank before "场考试" or inside "恢复".
  std::string line = "该班现有 50 名学生、12 个科目、3 场考试，相关成绩将一并删除，且无法恢复。";
  int wrap = 0, yes_text = 0;
  std::string shown;
  velkor::testing::when_ready(
      [] { return tk::exists(".__tk__messagebox") && tk::call("winfo", "viewable", ".__tk__messagebox") == "1"; },
      [&] {
        wrap = static_cast<int>(tk::call_int(".__tk__messagebox.msg", "cget", "-wraplength"));
        shown = tk::call(".__tk__messagebox.yes", "cget", "-text");
        yes_text = 1;
        tk::call(".__tk__messagebox.yes", "invoke");
      });
  EXPECT_TRUE(w::ask(".", "删除班级", "确定删除班级「一班」吗？\n\n" + line));
  ASSERT_EQ(yes_text, 1);
  EXPECT_EQ(shown, "确定");
  EXPECT_EQ(tk::call("::msgcat::mclocale"), "zh_cn");
  EXPECT_EQ(tk::eval("namespace eval ::tk {::msgcat::mc \"Choose Directory\"}"), "选择文件夹");
  EXPECT_EQ(wrap, w::message_wrap_length("TkCaptionFont"));
  EXPECT_GT(wrap, tk::call_int("font", "measure", "TkCaptionFont", line));
}

}  // namespace
