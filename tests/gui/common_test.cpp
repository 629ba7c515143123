// The shared page functions.
#include "velkor/ui/pages/common.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tests/support/gui_drive.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace tk = velkor::tk;
namespace common = velkor::pages::common;
using velkor::config::C;

namespace {

// The folder error is rebuilt from the exception's path and error code instead of its what() text,
// while other exceptions put their what() straight after the prefix. filesystem_error is itself a
// runtime_error, so it has to be told apart before the general case.
TEST(ExportFailureText, NamesWhatCouldNotBeWritten) {
  std::filesystem::filesystem_error folder("cannot create directories", std::filesystem::path("/data/报表"),
                                           std::make_error_code(std::errc::not_a_directory));
  // The bracketed reason is the system's own wording, so the expected text takes it from the same
  // error code and does not spell it out.
  EXPECT_EQ(common::export_failure_text(folder),
            "导出失败：无法创建文件夹“/data/报表”：路径中有一项不是文件夹（" +
                std::make_error_code(std::errc::not_a_directory).message() + "）");
  EXPECT_EQ(common::export_failure_text(std::runtime_error("无法写入文件“a.csv”：没有访问权限（Permission denied）")),
            "导出失败：无法写入文件“a.csv”：没有访问权限（Permission denied）");
  EXPECT_EQ(common::export_failure_text(std::invalid_argument("工作表过多")), "导出失败：工作表过多");
}

// The sign picks the arrow, and reverse swaps the colour alone: 3 with reverse is still "↑ 3" but
// in C.DOWN. Without a value the unit is dropped too. A change as small as -0.00005 reads as
// level, whereas 0.0001 gets an arrow. Numbers keep six significant digits, so 12.3456789 becomes
// 12.3457 and 1234567 turns into 1.23457e+06.
TEST(DeltaText, ArrowsColoursAndNumbers) {
  const struct {
    std::optional<double> value;
    const char* unit;
    bool reverse;
    const char* text;
    const char* color;
  } cases[] = {
      {std::nullopt, " 分", true, "-", C.TEXT_3},
      {0.0, "", false, "持平", C.FLAT},
      {-0.00005, "", true, "持平", C.FLAT},
      {0.0001, "", false, "↑ 0.0001", C.UP},
      {-0.0001, "", false, "↓ 0.0001", C.DOWN},
      {-2.5, " 分", false, "↓ 2.5 分", C.DOWN},
      {12.3456789, "", false, "↑ 12.3457", C.UP},
      {2.0, "", false, "↑ 2", C.UP},
      {999999.4, "", false, "↑ 999999", C.UP},
      {1234567, "", false, "↑ 1.23457e+06", C.UP},
      {3, "", true, "↑ 3", C.DOWN},
      {-3, "位", true, "↓ 3位", C.UP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(common::delta_text(c.value, c.unit, c.reverse), (common::DeltaText{c.text, c.color}));
  }
}

// Tk is started once for the suite and shared; what each test builds hangs below a fresh frame in
// `parent`.
class Common : public ::testing::Test {
 protected:
  // init() has to come first, as the styles and the geometry both need the root window. The fixed
  // size keeps the window from shrinking or growing with its content.
  static void SetUpTestSuite() {
    tk::init();
    velkor::widgets::setup_styles(".");
    tk::call("wm", "geometry", ".", "800x600+0+0");
  }
  void SetUp() override {
    parent = tk::make("frame", ".");
    tk::call("pack", parent, "-fill", "both", "-expand", 1);
  }
  // Callbacks bound in a test capture its local variables, which are gone by now. Destroying the
  // widgets before update() keeps pending events from reaching those callbacks.
  void TearDown() override {
    tk::destroy_children(".");
    tk::update();
  }
  // The labels below `w`, depth first, as their texts.
  static std::vector<std::string> texts(const std::string& w) {
    return velkor::testing::widget_texts(w, {"Label", "TButton"});
  }
  std::string parent;
};

// The first clear() runs on a container that is still empty and must do nothing. The later one
// removes the children but keeps the frame, so the divider ends up as its single child.
TEST_F(Common, ClearEmptiesAContainerThatCanBeFilledAgain) {
  common::clear(parent);
  common::kv_row(parent, "a", "1");
  common::kv_row(parent, "b", "2");
  common::clear(parent);
  EXPECT_TRUE(tk::children(parent).empty());
  EXPECT_TRUE(tk::exists(parent));
  common::divider(parent);
  EXPECT_EQ(tk::children(parent).size(), 1u);
}

TEST_F(Common, CardHeaderSubtitlesAndAction) {
  // A default subtitle, an empty string and an empty list of pieces must look the same: the title
  // stands alone in the row's first child.
  for (const common::Subtitle& none : {common::Subtitle(), common::Subtitle(""), common::Subtitle(common::Pieces{})}) {
    std::string row = common::card_header(parent, "标题", none);
    EXPECT_EQ(texts(row), std::vector<std::string>{"标题"});
    EXPECT_EQ(tk::children(tk::children(row)[0]).size(), 1u);  // no subtitle label, no tips frame
  }
  std::string plain = common::card_header(parent, "成绩", "共 3 条");
  EXPECT_EQ(texts(plain), (std::vector<std::string>{"成绩", "共 3 条"}));

  // A list of pieces gets a frame of its own beside the title, with one coloured label per piece.
  std::string tipped = common::card_header(parent, "分布", {{"优秀 3", C.SUCCESS}, {"及格 5", C.PRIMARY}, {"差 1", C.DANGER}});
  std::string tips = tk::children(tk::children(tipped)[0]).at(1);
  std::vector<std::string> pieces = tk::children(tips);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(tk::call(pieces[1], "cget", "-fg"), C.PRIMARY);
  // Pieces are spaced by 6 pixels on the right, and the last has none, so the frame ends flush
  // with its text.
  EXPECT_NE(tk::call("pack", "info", pieces[0]).find("-padx {0 6}"), std::string::npos);
  EXPECT_NE(tk::call("pack", "info", pieces[2]).find("-padx 0"), std::string::npos);

  int clicks = 0;
  // An action adds a second child to the row, the link label. The empty subtitle before it leaves
  // the left side with just the title.
  std::string linked = common::card_header(parent, "班级", "", common::Action{"管理 →", [&] { ++clicks; }});
  std::string link = tk::children(linked).at(1);
  tk::update();
  tk::call("event", "generate", link, "<Enter>");
  EXPECT_EQ(tk::call(link, "cget", "-fg"), C.PRIMARY_DARK);
  tk::call("event", "generate", link, "<Leave>");
  EXPECT_EQ(tk::call(link, "cget", "-fg"), C.PRIMARY);
  // Hovering only recoloured the link; the count of exactly one shows that entering and leaving
  // ran no command.
  tk::call("event", "generate", link, "<Button-1>");
  EXPECT_EQ(clicks, 1);
}

TEST_F(Common, EmptyStateShowsAButtonOnlyWithTextAndCommand) {
  int pressed = 0;
  // Text without a command, and on the next line a command without text, both leave just the title
  // and the hint.
  EXPECT_EQ(texts(common::empty_state(parent, "暂无班级", "先创建", "去创建")).size(), 2u);
  EXPECT_EQ(texts(common::empty_state(parent, "暂无班级", "先创建", "", [&] { ++pressed; })).size(), 2u);
  // The line break stays inside one hint label, so the button is still the third child.
  std::string box = common::empty_state(parent, "暂无班级", "先创建\n再导入", "去创建", [&] { ++pressed; });
  std::string button = tk::children(box).at(2);
  EXPECT_EQ(tk::call(button, "cget", "-style"), "Primary.TButton");
  tk::call(button, "invoke");
  EXPECT_EQ(pressed, 1);
}

TEST_F(Common, KvRowAndComboBox) {
  std::string plain = common::kv_row(parent, "平均分", "85.2");
  EXPECT_EQ(tk::call(tk::children(plain).at(1), "cget", "-fg"), C.TEXT);
  // The fifth argument colours the value; left out, as in the row above, it is C.TEXT.
  std::string red = common::kv_row(parent, "进步", "↑ 3", C.CARD, C.UP);
  EXPECT_EQ(tk::call(tk::children(red).at(1), "cget", "-fg"), C.UP);

  tk::Var var(parent, "二班");
  int changes = 0;
  std::string box = common::combo(parent, {"一班", "二班"}, 16, &var, [&] { ++changes; });
  EXPECT_EQ(tk::call(box, "get"), "二班");
  EXPECT_EQ(tk::call(box, "cget", "-state"), "readonly");
  // "current" changes the shown value without raising <<ComboboxSelected>>, so the event is
  // generated by hand as a user's choice would raise it.
  tk::call(box, "current", 0);
  tk::call("event", "generate", box, "<<ComboboxSelected>>");
  EXPECT_EQ(var.get(), "一班");
  EXPECT_EQ(changes, 1);
  // With no variable and no callback the box starts empty rather than on its first value, and
  // falls back to a width of 16.
  std::string bare = common::combo(parent, {"x"});
  EXPECT_EQ(tk::call(bare, "get"), "");
  EXPECT_EQ(tk::call(bare, "cget", "-width"), "16");
}

TEST_F(Common, AFlowBarKeepsEveryButtonWholeAndInView) {
  std::string bar = tk::make("frame", parent);
  tk::call("pack", "forget", parent);
  std::string left = tk::make("frame", bar);
  tk::call("pack", tk::make("label", left, {"-text", "全局考试批次库", "-font", velkor::config::font(11, true)}),
           "-side", "left");
  std::vector<std::string> buttons;  // packing order: the first stands rightmost
  for (const char* text : {"删除", "编辑", "＋ 新建全局批次"})
    buttons.push_back(common::button(bar, text, "Secondary.TButton", [] {}));
  common::FlowBar* flow = common::FlowBar::create(bar, left, buttons);
  // Requested widths are right only after the idle tasks have run the geometry managers, and the
  // sums below depend on them.
  tk::update_idletasks();
  // Width of the title and the buttons on one line, with 8 pixels of spacing per button. The cases
  // below stay 40 pixels to either side of it, so small differences in padding do not decide them.
  int natural = static_cast<int>(tk::call_int("winfo", "reqwidth", left));
  for (const auto& b : buttons) natural += static_cast<int>(tk::call_int("winfo", "reqwidth", b)) + 8;

  // Where each button stands: its line (0 beside the title) and its x.
  auto at = [&](int width) {
    // Placing the bar again with another width resizes it, and update() lets the flow react before
    // anything is measured.
    tk::call("place", bar, "-x", 0, "-y", 0, "-width", width);
    tk::update();
    std::vector<std::pair<int, int>> out;
    for (const auto& b : buttons) {
      // A hidden button is not managed by grid; (-1, -1) marks it, which no visible button can
      // give.
      if (tk::call("winfo", "manager", b) != "grid") {
        out.emplace_back(-1, -1);
        continue;
      }
      // These two checks run at each width tried: a button may neither pass the bar's right edge
      // nor be squeezed below the width it asks for.
      EXPECT_LE(tk::call_int("winfo", "x", b) + tk::call_int("winfo", "width", b), width) << b;
      EXPECT_GE(tk::call_int("winfo", "width", b), tk::call_int("winfo", "reqwidth", b)) << b;
      // "grid info" yields option and value in turn: -in, master, -column, c, -row, r. Index 5 is
      // therefore the row.
      std::vector<std::string> info = tk::call_list("grid", "info", b);
      out.emplace_back(static_cast<int>(tk::to_int(info.at(5))), static_cast<int>(tk::call_int("winfo", "x", b)));
    }
    return out;
  };
  // Room for all: one line, the first button rightmost.
  auto wide = at(natural + 40);
  // per_line() is 0 while the buttons share the title's line; other values count the buttons on
  // each line below it.
  EXPECT_EQ(flow->per_line(), 0);
  EXPECT_EQ(wide[0].first, 0);
  EXPECT_GT(wide[0].second, wide[1].second);
  EXPECT_GT(wide[1].second, wide[2].second);
  // Too narrow for the title beside them: the buttons take the next line.
  at(natural - 40);
  EXPECT_EQ(flow->per_line(), 3);
  // Narrower: two to a line, the last line's one at the right end.
  auto two = at(static_cast<int>(tk::call_int("winfo", "reqwidth", buttons[2]) +
                                  tk::call_int("winfo", "reqwidth", buttons[1]) + 30));
  // The width holds the two buttons measured plus 30 pixels for spacing, which leaves no room for
  // a third.
  EXPECT_EQ(flow->per_line(), 2);
  EXPECT_EQ(two[2].first, 1);  // "＋ 新建全局批次" and "编辑" on the first line below
  EXPECT_EQ(two[1].first, 1);
  EXPECT_EQ(two[0].first, 2);
  EXPECT_EQ(two[0].second, two[1].second);  // in the right-hand column
  // A button taken out leaves no gap; put back, it returns to its place.
  flow->show(buttons[1], false);
  auto hidden = at(natural + 40);
  EXPECT_EQ(flow->per_line(), 0);
  EXPECT_EQ(hidden[1].first, -1);
  flow->show(buttons[1], true);
  // Comparing whole vectors checks the line and the x of each button, not just the order.
  EXPECT_EQ(at(natural + 40), wide);
}

}  // namespace
