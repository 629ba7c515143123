// The main window: start-up, layout, routing, term and class selection,
// errors, and the pure rules behind its size, footer, QR block and icons.
// Its layout at the sizes of smaller screens is app_sizes_test.
#include "velkor/ui/app.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "tests/support/app_fixture.hpp"
#include "tests/support/main_window_fixture.hpp"
#include "tests/support/sqlite_file.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/db_internal.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/page_base.hpp"
#include "velkor/ui/pages/dashboard.hpp"
#include "velkor/ui/pages/terms.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace tk = velkor::tk;
namespace fs = std::filesystem;
using velkor::IconShape;
using velkor::MainWindow;
using velkor::config::C;
using velkor::testing::AppTest;
using velkor::testing::MainWindowTest;

namespace {

// ---- pure rules --------------------------------------------------------------------------

struct ScaleGuard {
  explicit ScaleGuard(double s) { velkor::config::set_scale(s); }
  ~ScaleGuard() { velkor::config::set_scale(1.0); }
};

TEST(WindowGeometry, SizePlaceAndMinimumFollowScreenAndScale) {
  const struct {
    int w, h;
    double scale;
    const char* geometry;
    int min_w, min_h;
  } cases[] = {
      {1920, 1080, 1.0, "1260x806+330+125", 980, 620}, {1366, 768, 1.0, "1260x691+53+26", 980, 620},
      {1920, 1080, 1.5, "1804x972+58+36", 1470, 930},  {1280, 720, 1.25, "1203x648+38+21", 1203, 648},
      {1024, 768, 1.0, "962x691+31+26", 962, 620},     {800, 600, 1.0, "752x540+24+18", 752, 540},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.geometry);
    ScaleGuard scale(c.scale);
    velkor::WindowGeometry g = velkor::window_geometry(c.w, c.h);
    EXPECT_EQ(g.text(), c.geometry);
    EXPECT_EQ(g.min_width, c.min_w);
    EXPECT_EQ(g.min_height, c.min_h);
  }
}

TEST(FooterDataText, LongFoldersKeepTheirLast33Characters) {
  std::string exact(34, 'a');
  EXPECT_EQ(velkor::footer_data_text(exact), exact);
  std::string longer = "/x" + std::string(33, 'b');  // 35 characters
  EXPECT_EQ(velkor::footer_data_text(longer), "…" + std::string(33, 'b'));
  // Characters, not bytes: 34 Chinese characters are shown whole.
  std::string chinese;
  for (int i = 0; i < 34; ++i) chinese += "数";
  EXPECT_EQ(velkor::footer_data_text(chinese), chinese);
  EXPECT_EQ(velkor::footer_data_text("数" + chinese), "…" + chinese.substr(3));
}

// The footer's line fits the sidebar, which it never widens: the folder as
// footer_data_text gives it where that fits, else its end after "…".
TEST(FooterDataLine, ShowsTheEndOfTheFolderThatFits) {
  auto width_of = [](std::string_view t) { return static_cast<int>(velkor::text::length(t)) * 10; };
  const std::string b33(33, 'b');
  const struct {
    std::string folder;
    int room;
    std::string line;
  } cases[] = {
      {"/home/t/data", 150, "数据：/home/t/data"},         // 15 characters: whole
      {"/home/t/data", 149, "数据：…ome/t/data"},          // the end that fits after "…"
      {"/x" + b33, 370, "数据：…" + b33},                   // the 34 characters of footer_data_text
      {"/x" + b33, 369, "数据：…" + std::string(32, 'b')},
      {"/x" + b33, 40, "数据：…"},                          // nothing of the folder fits
      {"/x" + b33, 0, "数据：…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " in " + std::to_string(c.room));
    EXPECT_EQ(velkor::footer_data_line(c.folder, c.room, width_of), c.line);
  }
}

TEST(QrSubsampleFactor, RoundsHalfToEvenAndNeverBelowOne) {
  const struct {
    double scale;
    int width, factor;
  } cases[] = {{1.0, 50, 1},  {1.0, 100, 1}, {1.0, 180, 2}, {1.0, 300, 2}, {1.0, 430, 4},
               {1.0, 232, 2}, {1.5, 450, 2}, {1.5, 180, 1}, {2.0, 600, 2}, {2.0, 240, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.width));
    ScaleGuard scale(c.scale);
    EXPECT_EQ(velkor::qr_subsample_factor(c.width), c.factor);
  }
}

TEST(TwoColourPicture, BitsLeastSignificantFirstRowsPaddedToWholeBytes) {
  const uint32_t W = 0xFFFFFFFF, N = 0x111C2EFF;  // white, the QR's navy
  // 10 x 2: navy at x = 1 and x = 8 of the first row, the second row all navy.
  std::vector<uint32_t> rgba{W, N, W, W, W, W, W, W, N, W, N, N, N, N, N, N, N, N, N, N};
  std::optional<velkor::TwoColourPicture> p = velkor::two_colour_picture(10, rgba);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->background, "#FFFFFF");
  EXPECT_EQ(p->foreground, "#111C2E");
  EXPECT_EQ(p->xbm,
            "#define picture_width 10\n#define picture_height 2\n"
            "static unsigned char picture_bits[] = {\n0x02,0x01,0xff,0x03\n};\n");
  // Tk reads it as a bitmap of the picture's size.
  tk::init();
  std::string image = tk::call("image", "create", "bitmap", "-data", p->xbm);
  EXPECT_EQ(tk::call("image", "width", image) + "x" + tk::call("image", "height", image), "10x2");
  tk::call("image", "delete", image);
  // The first pixel names the background; one colour has no set bit.
  EXPECT_EQ(velkor::two_colour_picture(2, {N, W})->background, "#111C2E");
  EXPECT_EQ(velkor::two_colour_picture(3, {N, N, N})->xbm,
            "#define picture_width 3\n#define picture_height 1\nstatic unsigned char picture_bits[] = {\n0x00\n};\n");
  // Not for a bitmap: a third colour, a pixel not fully opaque, no pixels,
  // rows that do not fill the picture.
  EXPECT_FALSE(velkor::two_colour_picture(3, {W, N, 0x000000FF}));
  EXPECT_FALSE(velkor::two_colour_picture(2, {W, 0xFFFFFF80}));
  EXPECT_FALSE(velkor::two_colour_picture(4, {}));
  EXPECT_FALSE(velkor::two_colour_picture(3, {W, N, W, N}));
}

TEST(NavIconShapes, ProportionalToTheSideInDrawingOrder) {
  using K = IconShape;
  EXPECT_EQ(velkor::nav_icon_shapes("dashboard", 18),
            (std::vector<IconShape>{{K::RECT, 0, 0, 0.42 * 18, 0.42 * 18},
                                    {K::RECT, 0.58 * 18, 0, 18, 0.42 * 18},
                                    {K::RECT, 0, 0.58 * 18, 0.42 * 18, 18},
                                    {K::RECT, 0.58 * 18, 0.58 * 18, 18, 18}}));
  auto students = velkor::nav_icon_shapes("students", 18);
  ASSERT_EQ(students.size(), 4u);
  EXPECT_EQ(students[2].kind, K::ARC);
  EXPECT_DOUBLE_EQ(students[2].x0, -0.9);
  EXPECT_DOUBLE_EQ(students[3].y1, 21.6);
  const struct {
    const char* key;
    size_t count;
  } counts[] = {{"terms", 5}, {"classes", 2}, {"subjects", 3}, {"exams", 4}, {"scores", 5}, {"analysis", 4}};
  for (const auto& c : counts) EXPECT_EQ(velkor::nav_icon_shapes(c.key, 27).size(), c.count) << c.key;
  EXPECT_TRUE(velkor::nav_icon_shapes("settings", 18).empty());
  // Every coordinate of a closed pencil outline ends where the next begins.
  auto pencil = velkor::nav_icon_shapes("scores", 18);
  for (size_t i = 0; i < pencil.size(); ++i) {
    const IconShape& next = pencil[(i + 1) % pencil.size()];
    EXPECT_DOUBLE_EQ(pencil[i].x1, next.x0);
    EXPECT_DOUBLE_EQ(pencil[i].y1, next.y0);
  }
}


TEST_F(MainWindowTest, AFreshStartCreatesTheFolderAndShowsTheWelcome) {
  ASSERT_FALSE(fs::exists(data_dir()));
  tk::call("::msgcat::mclocale", "en");  // as on a fresh machine with LANG=C.UTF-8
  MainWindow& w = open();
  // Tk's own dialogs are made Chinese on the way to the first of them.
  EXPECT_EQ(tk::call("::msgcat::mclocale"), "en");
  EXPECT_TRUE(fs::is_regular_file(fs::path(data_dir()) / "velkor.db"));
  EXPECT_EQ(tk::call("wm", "title", "."), "Velkor · 班级 · 成绩 · 分析");
  EXPECT_EQ(tk::call("wm", "state", "."), "normal");
  EXPECT_EQ(cget(w.page_title(), "-text"), "概览");
  EXPECT_EQ(cget(w.page_sub(), "-text"), "班级规模、录入进度与快捷入口");
  EXPECT_EQ(w.current_page_key(), "dashboard");

  // The database makes a first term; no class exists yet.
  EXPECT_EQ(selector_text(w.term_box()), w.db().current_term()->text("name"));
  EXPECT_EQ(selector_values(w.class_box()), std::vector<std::string>{"（暂无班级）"});
  EXPECT_EQ(selector_text(w.class_box()), "（暂无班级）");
  EXPECT_EQ(w.class_id(), std::nullopt);
  EXPECT_EQ(w.current_class(), std::nullopt);
  EXPECT_EQ(cget(w.term_box(), "-state"), "readonly");

  // Eight pages in navigation order, each with its header texts.
  std::vector<std::string> keys;
  for (const auto& [key, page] : w.pages()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dashboard", "terms", "classes", "students", "subjects", "exams",
                                            "scores", "analysis"}));
  // Only the overview has its widgets yet: the others build when first reached.
  for (const auto& [key, page] : w.pages()) {
    EXPECT_EQ(page->built(), key == "dashboard") << key;
    EXPECT_EQ(tk::children(page->path()).empty(), key != "dashboard") << key;
  }
  EXPECT_EQ(w.page("scores")->subtitle(), "逐生录入分数，回车自动保存并跳到下一位，可标记缺考，支持批量粘贴");
  EXPECT_EQ(w.page("analysis")->title(), "成绩分析");
  EXPECT_TRUE(w.page("analysis")->built());
  EXPECT_FALSE(tk::children(w.page("analysis")->path()).empty());

  // Sidebar: eight entries, the QR block, the footer with the data folder.
  std::vector<std::string> labels;
  for (const auto& item : velkor::config::NAV_ITEMS) labels.push_back(cget(w.nav_entry(item.key)->text, "-text"));
  EXPECT_EQ(labels, (std::vector<std::string>{"概览", "学期管理", "班级管理", "学生名单", "科目管理", "考试批次",
                                              "成绩录入", "成绩分析"}));
  ASSERT_FALSE(w.qr_photo().empty());
  EXPECT_EQ(tk::call("image", "width", w.qr_photo()), "116");  // 232 wide, halved
  EXPECT_EQ(tk::call("image", "type", w.qr_photo()), "bitmap");  // two colours: no colour table
  // The data line shows the end of the folder, as much as fits the sidebar.
  std::string line = cget(w.data_label(), "-text");
  ASSERT_EQ(line.rfind("数据：…", 0), 0u) << line;
  EXPECT_TRUE(data_dir().ends_with(line.substr(std::string("数据：…").size()))) << line;
  EXPECT_GT(velkor::text::length(line), 10u) << line;
  EXPECT_LE(tk::text_width(cget(w.data_label(), "-font"), line), tk::call_int("winfo", "width", w.data_label()));
  // No .ico on this platform: the PNG is the window icon.
  EXPECT_EQ(w.icon_images().size(), 1u);

  // Four figures at 0 and the welcome card, whose button opens the classes page.
  std::vector<std::string> content = overview_content();
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(label_texts(content[0]),
            (std::vector<std::string>{"班级数量", "0", "尚未创建班级", "学生总数", "0", "全部班级合计", "考试批次", "0",
                                      "当前学期已建立", "成绩记录", "0", "当前学期已录入"}));
  std::string button;
  std::function<void(const std::string&)> find = [&](const std::string& p) {
    for (const auto& c : tk::children(p)) {
      if (tk::call("winfo", "class", c) == "TButton") button = c;
      find(c);
    }
  };
  find(content[1]);
  ASSERT_FALSE(button.empty());
  EXPECT_EQ(cget(button, "-text"), "创建班级");
  tk::call(button, "invoke");
  EXPECT_EQ(w.current_page_key(), "classes");
  EXPECT_EQ(cget(w.page_title(), "-text"), "班级管理");
}

TEST_F(MainWindowTest, GeometryAndLayoutOnTheTestScreen) {
  MainWindow& w = open();
  tk::update();
  EXPECT_EQ(tk::call("wm", "geometry", "."), "1260x806+330+125");
  EXPECT_EQ(tk::call("wm", "minsize", "."), "980 620");
  // The header keeps px(72) and its hairline lies along its bottom edge.
  std::string header = tk::call("winfo", "parent", tk::call("winfo", "parent", w.page_title()));
  EXPECT_EQ(tk::call("winfo", "height", header), "72");
  // Widening the window widens the right pane only.
  std::string sidebar_width = tk::call("winfo", "width", w.sidebar());
  tk::call("wm", "geometry", ".", "1500x806");
  tk::update();
  EXPECT_EQ(tk::call("winfo", "width", w.sidebar()), sidebar_width);
  EXPECT_EQ(tk::call_int("winfo", "width", w.page_holder()), 1500 - std::stoi(sidebar_width));
}

TEST_F(MainWindowTest, ShowPageSetsHeaderNavigationFocusAndRebuildsOnlyThatPage) {
  seed().create_class("一班");
  MainWindow& w = open();
  EXPECT_EQ(look("dashboard"), active);
  std::vector<std::string> before = overview_content();

  w.show_page("scores");
  tk::update();
  EXPECT_EQ(w.current_page_key(), "scores");
  EXPECT_EQ(cget(w.page_title(), "-text"), "成绩录入");
  // The header leaves the subtitle less room than it needs at this size: it
  // shows its beginning up to a whole character and "…".
  const std::string sub = "逐生录入分数，回车自动保存并跳到下一位，可标记缺考，支持批量粘贴";
  EXPECT_EQ(velkor::test_hooks::full_text(w.page_sub()), sub);
  std::string shown = cget(w.page_sub(), "-text");
  ASSERT_TRUE(velkor::text::ends_with(shown, "…")) << shown;
  EXPECT_TRUE(velkor::text::starts_with(sub, shown.substr(0, shown.size() - std::string("…").size()))) << shown;
  EXPECT_EQ(look("scores"), active);
  for (const auto& item : velkor::config::NAV_ITEMS) {
    if (std::string(item.key) == "scores") continue;
    EXPECT_EQ(look(item.key), resting) << item.key;
    EXPECT_FALSE(w.nav_entry(item.key)->active);
  }
  EXPECT_TRUE(w.nav_entry("scores")->active);
  // The raised page lies on top of its siblings (children come in stacking
  // order), and it holds the focus of the window.
  EXPECT_EQ(tk::children(w.page_holder()).back(), w.page("scores")->path());
  EXPECT_EQ(tk::call("focus", "-lastfor", "."), w.page("scores")->path());
  // The hidden overview was not rebuilt, even by a class change.
  w.set_class(*w.class_id());
  EXPECT_EQ(overview_content(), before);

  // An unknown key changes nothing.
  w.show_page("settings");
  EXPECT_EQ(w.current_page_key(), "scores");
  EXPECT_EQ(cget(w.page_title(), "-text"), "成绩录入");

  // Showing the overview again rebuilds it; so does showing it once more.
  w.show_page("dashboard");
  std::vector<std::string> again = overview_content();
  EXPECT_NE(again, before);
  w.show_page("dashboard");
  EXPECT_NE(overview_content(), again);
  // Each icon holds one drawing after many switches.
  for (int i = 0; i < 5; ++i) w.show_page(i % 2 ? "terms" : "exams");
  EXPECT_EQ(tk::call_list(w.nav_entry("terms")->canvas, "find", "all").size(), 5u);
  EXPECT_EQ(tk::call_list(w.nav_entry("analysis")->canvas, "find", "all").size(), 4u);
}

TEST_F(MainWindowTest, NavigationClicksAndHover) {
  MainWindow& w = open();
  const MainWindow::NavEntry* terms = w.nav_entry("terms");
  tk::call("event", "generate", terms->text, "<Enter>");
  EXPECT_EQ(cget(terms->holder, "-bg"), C.SIDEBAR_HOVER);
  EXPECT_EQ(cget(terms->canvas, "-bg"), C.SIDEBAR_HOVER);
  EXPECT_EQ(cget(terms->text, "-fg"), C.SIDEBAR_TEXT_ACTIVE);
  EXPECT_EQ(cget(terms->bar, "-bg"), C.SIDEBAR);
  EXPECT_EQ(look("terms").icon, C.SIDEBAR_TEXT);
  tk::call("event", "generate", terms->text, "<Leave>");
  EXPECT_EQ(look("terms"), resting);

  // Hover leaves the active entry alone.
  tk::call("event", "generate", w.nav_entry("dashboard")->holder, "<Enter>");
  tk::call("event", "generate", w.nav_entry("dashboard")->holder, "<Leave>");
  EXPECT_EQ(look("dashboard"), active);

  // A hovered entry that is clicked becomes active; a click on the bar works too.
  tk::call("event", "generate", terms->canvas, "<Enter>");
  tk::call("event", "generate", terms->canvas, "<Button-1>");
  EXPECT_EQ(w.current_page_key(), "terms");
  EXPECT_EQ(look("terms"), active);
  tk::call("event", "generate", w.nav_entry("exams")->bar, "<Button-1>");
  EXPECT_EQ(w.current_page_key(), "exams");
  EXPECT_EQ(look("terms"), resting);

  // The header's button opens the classes page.
  std::string selectors = tk::call("winfo", "parent", w.class_box());
  std::string button = tk::children(selectors).back();
  EXPECT_EQ(cget(button, "-text"), "管理班级");
  tk::call(button, "invoke");
  EXPECT_EQ(w.current_page_key(), "classes");
  EXPECT_EQ(look("classes"), active);
}

TEST_F(MainWindowTest, ChoosingAClassTellsTheVisiblePageOnly) {
  int64_t a = seed().create_class("一班");
  int64_t b = seed().create_class("二班");
  int64_t c = seed().create_class("三班");
  MainWindow& w = open();
  EXPECT_EQ(w.class_id(), a);
  EXPECT_EQ(selector_values(w.class_box()), (std::vector<std::string>{"一班", "二班", "三班"}));
  EXPECT_EQ(selector_text(w.class_box()), "一班");

  std::vector<std::string> shown = overview_content();
  choose(w.class_box(), "一班");  // already current: nothing
  EXPECT_EQ(overview_content(), shown);
  choose(w.class_box(), "三班");
  EXPECT_EQ(w.class_id(), c);
  EXPECT_EQ(w.current_class()->text("name"), "三班");
  EXPECT_NE(overview_content(), shown);

  // set_class with the current class still rebuilds; an unknown id falls back
  // to the lowest id.
  shown = overview_content();
  w.set_class(c);
  EXPECT_NE(overview_content(), shown);
  w.set_class(9999);
  EXPECT_EQ(w.class_id(), a);
  EXPECT_EQ(selector_text(w.class_box()), "一班");

  // The current class deleted: the lowest id takes over.
  w.set_class(b);
  w.db().delete_class(b);
  w.refresh_classes();
  EXPECT_EQ(w.class_id(), a);
  EXPECT_EQ(selector_values(w.class_box()), (std::vector<std::string>{"一班", "三班"}));

  // No class left: the placeholder, and choosing it does nothing.
  w.db().delete_class(a);
  w.db().delete_class(c);
  shown = overview_content();
  w.refresh_classes();
  EXPECT_EQ(w.class_id(), std::nullopt);
  EXPECT_EQ(w.current_class(), std::nullopt);
  EXPECT_EQ(selector_values(w.class_box()), std::vector<std::string>{"（暂无班级）"});
  EXPECT_NE(overview_content(), shown);  // told even so
  shown = overview_content();
  choose(w.class_box(), "（暂无班级）");
  EXPECT_EQ(overview_content(), shown);
}

TEST_F(MainWindowTest, ChoosingATermStoresItAndRebuildsTheVisiblePage) {
  int64_t first = seed().current_term_id().value();
  int64_t second = seed().add_term("2027-2028学年第一学期");
  MainWindow& w = open();
  std::string first_name = w.db().get_term(first)->text("name");
  EXPECT_EQ(selector_values(w.term_box()), (std::vector<std::string>{first_name, "2027-2028学年第一学期"}));
  EXPECT_EQ(selector_text(w.term_box()), first_name);

  w.show_page("exams");
  tk::call(w.page_title(), "configure", "-text", "");  // to see the header set again
  choose(w.term_box(), first_name);  // already current: nothing
  EXPECT_EQ(cget(w.page_title(), "-text"), "");
  choose(w.term_box(), "2027-2028学年第一学期");
  EXPECT_EQ(w.db().current_term_id(), second);
  EXPECT_EQ(cget(w.page_title(), "-text"), "考试批次");
  {
    velkor::Database again(velkor::config::DB_PATH());
    EXPECT_EQ(again.current_term_id(), second);  // stored, not held by the window
  }

  // The overview rebuilds when the term changes while it is visible.
  w.show_page("dashboard");
  std::vector<std::string> shown = overview_content();
  choose(w.term_box(), first_name);
  EXPECT_NE(overview_content(), shown);

  // An unknown id shows the first term; no term at all shows the placeholder.
  w.refresh_terms(9999);
  EXPECT_EQ(selector_text(w.term_box()), first_name);
  w.db().ex("DELETE FROM terms");
  w.refresh_terms();
  EXPECT_EQ(selector_values(w.term_box()), std::vector<std::string>{"（暂无学期）"});
  EXPECT_EQ(selector_text(w.term_box()), "（暂无学期）");
  choose(w.term_box(), "（暂无学期）");
  EXPECT_EQ(w.db().current_term_id(), std::nullopt);
}

TEST_F(MainWindowTest, TermsMadeRenamedOrDeletedOnTheTermsPageShowInTheHeader) {
  MainWindow& w = open();
  w.show_page("terms");
  auto* terms = w.page_as<velkor::pages::TermsPage>("terms");
  int64_t current = w.db().current_term_id().value();
  std::string current_name = w.db().get_term(current)->text("name");

  // A term that is not made current joins the list; the header keeps showing
  // the current term and the page stays.
  EXPECT_EQ(terms->submit_add({{"name", "乙学期"}, {"start_date", ""}, {"end_date", ""}, {"make_current", "否"}}),
            std::nullopt);
  EXPECT_EQ(selector_values(w.term_box()), (std::vector<std::string>{current_name, "乙学期"}));
  EXPECT_EQ(selector_text(w.term_box()), current_name);
  EXPECT_EQ(w.db().current_term_id(), current);
  EXPECT_EQ(w.current_page_key(), "terms");

  // Renaming the current term renames it in the header; the new name is
  // chosen as the term already current, so nothing is switched.
  EXPECT_EQ(terms->submit_edit(*w.db().get_term(current), {{"name", "甲学期"}, {"start_date", ""}, {"end_date", ""}}),
            std::nullopt);
  EXPECT_EQ(selector_values(w.term_box()), (std::vector<std::string>{"甲学期", "乙学期"}));
  EXPECT_EQ(selector_text(w.term_box()), "甲学期");
  choose(w.term_box(), "甲学期");
  EXPECT_EQ(w.db().current_term_id(), current);
  EXPECT_EQ(cget(w.page_title(), "-text"), "学期管理");

  // Deleting the other term takes it out of the list.
  int64_t other = w.db().term_by_name("乙学期")->id();
  tk::call(terms->table()->tree(), "selection", "set", std::to_string(other));
  velkor::testing::answer_box(nullptr, "yes");
  terms->remove();
  EXPECT_EQ(selector_values(w.term_box()), std::vector<std::string>{"甲学期"});
  EXPECT_EQ(selector_text(w.term_box()), "甲学期");
}

TEST_F(MainWindowTest, TermsWithoutACurrentMarkShowTheFallback) {
  seed().add_term("2030-2031学年第一学期");
  MainWindow& w = open();
  w.db().ex("UPDATE terms SET is_current = 0");  // opening marks one; undo that
  w.refresh_terms();
  std::optional<velkor::Row> fallback = w.db().current_term();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(selector_text(w.term_box()), fallback->text("name"));
  choose(w.term_box(), fallback->text("name"));  // the same term: nothing written
  EXPECT_EQ(w.db().q1("SELECT COUNT(*) AS n FROM terms WHERE is_current = 1")->at("n").as_int(), 0);
}


// What the root holds besides the window's own sidebar and right pane, one
// "path class text" line each, so that a failure names what is left over.
std::vector<std::string> root_besides(MainWindow& w) {
  auto pane_of = [](const std::string& widget) { return widget.substr(0, widget.find('.', 1)); };
  std::vector<std::string> out;
  for (const std::string& c : tk::children(".")) {
    if (c == pane_of(w.sidebar()) || c == pane_of(w.page_title())) continue;
    std::string cls = tk::call("winfo", "class", c);
    out.push_back(c + " " + cls + (cls == "Label" ? " " + tk::call(c, "cget", "-text") : ""));
  }
  return out;
}

// A toast sits on the root beside the panes, with a timer that takes it away
// later: both go with the window, so nothing of it turns up or vanishes while
// the next window is made.
TEST_F(MainWindowTest, TakingTheWindowDownLeavesTheRootReusable) {
  MainWindow& first = open();
  std::vector<std::string> before = root_besides(first);
  velkor::test_hooks::hold_toasts(false);  // the toast's own timer, as in a real run
  first.toast("学期已删除");
  velkor::test_hooks::hold_toasts(true);
  std::vector<std::string> jobs = tk::call_list("after", "info");
  ASSERT_FALSE(jobs.empty());
  MainWindow& second = open();  // the first one is destroyed before the second is made
  EXPECT_EQ(root_besides(second), before);
  std::vector<std::string> left;
  for (const std::string& job : tk::call_list("after", "info"))
    if (std::find(jobs.begin(), jobs.end(), job) != jobs.end()) left.push_back(tk::call("after", "info", job));
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(MainWindowTest, TheStartUpBenchmarkHearsOnceWhenTheOverviewShowsItsFigures) {
  MainWindow& w = open();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  char buf[16] = {};

  // Not asked: nothing is written.
  unsetenv("VELKOR_READY_FD");
  velkor::test_hooks::announce_first_overview(w);
  EXPECT_EQ(read(fds[0], buf, sizeof buf), -1);

  setenv("VELKOR_READY_FD", std::to_string(fds[1]).c_str(), 1);
  velkor::test_hooks::announce_first_overview(w);
  unsetenv("VELKOR_READY_FD");
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "shown\n");
  const auto* overview = w.page_as<velkor::pages::DashboardPage>("dashboard");
  EXPECT_EQ(tk::call("winfo", "viewable", tk::children(overview->body()).front()), "1");
  // One line only: the descriptor is closed after it.
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
  close(fds[0]);
}

// The per-class tables of an older program, with the scores of two of its
// students; `score_id` numbers the last score.
std::string older_file_sql(int score_id, const char* second_exam) {
  return std::string(R"sql(
CREATE TABLE classes (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, grade TEXT DEFAULT '',
    head_teacher TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE students (id INTEGER PRIMARY KEY AUTOINCREMENT, class_id INTEGER NOT NULL, student_no TEXT DEFAULT '',
    name TEXT NOT NULL, gender TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE subjects (id INTEGER PRIMARY KEY AUTOINCREMENT, class_id INTEGER NOT NULL, name TEXT NOT NULL,
    teacher TEXT DEFAULT '', full_mark REAL DEFAULT 100, sort_order INTEGER DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE exams (id INTEGER PRIMARY KEY AUTOINCREMENT, class_id INTEGER NOT NULL, name TEXT NOT NULL,
    exam_date TEXT DEFAULT '', batch TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE scores (id INTEGER PRIMARY KEY AUTOINCREMENT, exam_id INTEGER NOT NULL, student_id INTEGER NOT NULL,
    subject_id INTEGER NOT NULL, score REAL, updated_at TEXT, UNIQUE (exam_id, student_id, subject_id));
INSERT INTO classes (id, name, created_at) VALUES (1, '一班', 'x');
INSERT INTO students (id, class_id, name, created_at) VALUES (1, 1, '张三', 'x'), (2, 1, '李四', 'x');
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '月考', 'x');
)sql") + "INSERT INTO exams (id, class_id, name, created_at) VALUES (2, 1, '" + second_exam + "', 'x');" +
         "INSERT INTO scores (id, exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 1, 90), (" +
         std::to_string(score_id) + ", 2, 1, 1, 80);";
}

std::vector<std::string> g_notices;

// While a large older file is upgraded, before the main window shows, a
// small window says so; it goes when the window shows.
TEST_F(MainWindowTest, ALongUpgradeShowsThatTheFileIsBeingUpgraded) {
  fs::create_directories(data_dir());
  velkor::testing::exec_file(velkor::config::DB_PATH(), older_file_sql(100000, "期末"));
  g_notices.clear();
  velkor::DatabaseHooks::open_step = [](std::string_view step) {
    if (step != "committing") return;
    for (const std::string& top : tk::children("."))
      if (tk::call("winfo", "class", top) == "Toplevel" && tk::call("winfo", "ismapped", top) == "1" &&
          tk::call("winfo", "ismapped", ".") == "0")
        for (const std::string& text : velkor::testing::widget_texts(top, {"Label"}, true)) g_notices.push_back(text);
  };
  MainWindow& w = open();
  velkor::DatabaseHooks::open_step = nullptr;
  EXPECT_EQ(g_notices, (std::vector<std::string>{"正在升级数据文件，请稍候…",
                                                 "数据文件来自较早的版本，需要转换一次，完成后程序会自动打开。"}));
  for (const std::string& top : tk::children(".")) EXPECT_NE(tk::call("winfo", "class", top), "Toplevel") << top;
  EXPECT_EQ(w.db().all_exams(velkor::TermScope::all()).size(), 2u);
}

TEST_F(MainWindowTest, AnErrorThatEndsAHandlerIsShownAsAnErrorToast) {
  MainWindow& w = open();
  std::string throwing = tk::cmd(w.sidebar(), [] {
    throw velkor::DbError("database is locked (running \"UPDATE ...\")", SQLITE_BUSY, SQLITE_BUSY);
  });
  testing::internal::CaptureStderr();
  tk::call(throwing);
  tk::update();
  std::vector<velkor::testing::ShownToast> shown = velkor::testing::toasts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "操作失败：另一个程序正在使用数据文件，请关闭该程序后重试");
  EXPECT_EQ(shown[0].color, C.DANGER);
  tk::eval("after 0 {error bg-oops}");
  tk::run_until([] {
    std::vector<velkor::testing::ShownToast> now = velkor::testing::toasts();
    return !now.empty() && now[0].text.find("bg-oops") != std::string::npos;
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velkor: error in event handler: database is locked"), std::string::npos) << err;
  shown = velkor::testing::toasts();
  ASSERT_EQ(shown.size(), 1u);  // in place of the first
  EXPECT_EQ(shown[0].text, "操作失败：界面出错：bg-oops");
}

// ---- errors in event handlers ------------------------------------------------------------------

std::exception_ptr caught(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

const std::string LOCKED = "操作失败：另一个程序正在使用数据文件，请关闭该程序后重试";
const std::string FULL = "操作失败：磁盘空间已满，请腾出空间后重试";

TEST(HandlerErrors, TheToastSaysInChineseWhyTheActionFailed) {
  using velkor::DbError;
  auto db_error = [](const char* what, int code, int ext) { return std::make_exception_ptr(DbError(what, code, ext)); };
  auto fs_error = [](int err, const char* path) {
    return std::make_exception_ptr(fs::filesystem_error("x", path, std::error_code(err, std::generic_category())));
  };
  const struct {
    std::exception_ptr error;
    std::string message;
  } cases[] = {
      {db_error("database is locked (running \"INSERT\" on /d/velkor.db)", SQLITE_BUSY, SQLITE_BUSY_SNAPSHOT), LOCKED},
      {db_error("database table is locked", SQLITE_LOCKED, SQLITE_LOCKED), LOCKED},
      {db_error("database or disk is full", SQLITE_FULL, SQLITE_FULL), FULL},
      {fs_error(ENOSPC, "/d/photos"), FULL},
      {db_error("attempt to write a readonly database", SQLITE_READONLY, SQLITE_READONLY_DBMOVED),
       "操作失败：数据文件不能写入（只读或没有权限）"},
      {db_error("disk I/O error", SQLITE_IOERR, SQLITE_IOERR_WRITE), "操作失败：读写数据文件时出错"},
      {db_error("UNIQUE constraint failed: classes.name", SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE),
       "操作失败：名称与已有记录重复"},
      {db_error("no such table: x (running \"SELECT 1\" on /d/velkor.db)", SQLITE_ERROR, SQLITE_ERROR),
       "操作失败：数据库出错：no such table: x"},
      {std::make_exception_ptr(velkor::InvalidArgument("该学期下还有考试，不能删除")),
       "操作失败：该学期下还有考试，不能删除"},
      {fs_error(EACCES, "/d/photos"), "操作失败：没有访问权限：/d/photos（" + std::string(std::strerror(EACCES)) + "）"},
      {fs_error(ENOENT, ""), "操作失败：找不到该文件或文件夹（" + std::string(std::strerror(ENOENT)) + "）"},
      {fs_error(EIO, "/d/photos"), "操作失败：读写文件时出错：/d/photos（" + std::string(std::strerror(EIO)) + "）"},
      {std::make_exception_ptr(std::runtime_error(std::string(100, 'x') + "\nsecond line")),
       "操作失败：程序出错：" + std::string(79, 'x') + "…"},
      {std::make_exception_ptr(42), "操作失败：程序出错"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(velkor::failure_message(c.error), c.message);
  }

  // An action that knows more says so; its cause gives the reason and
  // follows on the standard-error line.
  std::exception_ptr stopped = caught([] {
    try {
      throw DbError("database or disk is full", SQLITE_FULL, SQLITE_FULL);
    } catch (...) {
      velkor::fail_action("导入中断，已新增 3 人");
    }
  });
  EXPECT_EQ(velkor::failure_message(stopped), "导入中断，已新增 3 人");
  EXPECT_EQ(velkor::failure_reason(stopped), "磁盘空间已满，请腾出空间后重试");
  try {
    std::rethrow_exception(stopped);
  } catch (const std::exception& e) {
    EXPECT_EQ(tk::error_text(e), "导入中断，已新增 3 人; caused by: database or disk is full");
  }
}

TEST(HandlerErrors, APartWayFailureShowsWhatWasKeptAndTellsItsOwnCause) {
  // Nothing kept: nothing to show.  Something kept: it is shown, and when
  // showing it fails too, the toast still names the failure of the action.
  const struct {
    int64_t kept;
    bool show_fails;
    bool shown;
  } cases[] = {{0, false, false}, {2, false, true}, {2, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kept << (c.show_fails ? " (show fails)" : ""));
    bool shown = false;
    std::exception_ptr stopped = caught([&] {
      try {
        throw velkor::DbError("database or disk is full", SQLITE_FULL, SQLITE_FULL);
      } catch (...) {
        velkor::fail_part_way(
            c.kept,
            [&] {
              shown = true;
              if (c.show_fails) throw velkor::DbError("database is locked", SQLITE_BUSY, SQLITE_BUSY);
            },
            [](int64_t kept, std::string_view reason) {
              return "已保存 " + std::to_string(kept) + " 项：" + std::string(reason);
            });
      }
    });
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(velkor::failure_message(stopped),
              "已保存 " + std::to_string(c.kept) + " 项：磁盘空间已满，请腾出空间后重试");
    EXPECT_EQ(velkor::failure_reason(stopped), "磁盘空间已满，请腾出空间后重试");
  }
}

TEST(HandlerErrors, ALockedFileAndAFullDiskAreRecognisedFromSQLite) {
  velkor::testing::TempDir dir;
  velkor::Database db(dir.file("velkor.db"));
  velkor::DatabaseHooks::set_busy_timeout(db, 20);
  {
    velkor::testing::FileLock other(dir.file("velkor.db"));
    EXPECT_EQ(velkor::failure_message(caught([&] { db.create_class("一班"); })), LOCKED);
    EXPECT_EQ(velkor::failure_message(caught([&] { db.list_classes(); })), LOCKED);
  }
  int64_t pages = (*db.q1("PRAGMA page_count"))[0].as_int();
  db.q("PRAGMA max_page_count = " + std::to_string(pages));
  EXPECT_EQ(velkor::failure_message(caught([&] { db.create_class("一班", "", "", std::string(100000, 'x')); })), FULL);
  EXPECT_TRUE(db.list_classes().empty());
}

// ---- start-up ----------------------------------------------------------------------------------

TEST(StartUp, AMissingToolkitPromptsAndWaitsForOneLine) {
  std::istringstream in("\nmore\n");
  std::ostringstream out;
  EXPECT_EQ(velkor::report_missing_toolkit(in, out), 1);
  std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_TRUE(text.ends_with("按回车键退出..."));
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "more");  // only one line was read

  std::istringstream closed;
  std::ostringstream out2;
  EXPECT_EQ(velkor::report_missing_toolkit(closed, out2), 1);
}

TEST(StartUp, TheReportTracesTheStepsAndEndsWithKindAndMessage) {
  std::exception_ptr error;
  try {
    velkor::StartStep outer("the main window");
    velkor::StartStep inner("opening the database");
    throw velkor::DbError("cannot create the data folder");
  } catch (...) {
    error = std::current_exception();
  }
  std::string report = velkor::crash_report(error);
  EXPECT_NE(report.find("  in the main window\n  in opening the database\n"), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("\nvelkor::DbError: cannot create the data folder")) << report;
  // The steps went into that report and do not reappear.
  EXPECT_EQ(velkor::crash_report(std::make_exception_ptr(std::runtime_error("x"))).find("opening"),
            std::string::npos);
  // A step that finishes normally leaves no trace.
  { velkor::StartStep done("done"); }
  EXPECT_EQ(velkor::crash_report(std::make_exception_ptr(std::logic_error("y"))).find("done"), std::string::npos);
}

// The report opens with what the user can do, in Chinese; the technical
// lines follow after a blank line.
TEST(StartUp, TheReportOpensWithWhatToDo) {
  using velkor::DbError;
  const std::string write = "数据文件夹不能写入（只读，或当前用户没有写入权限），程序已停止。";
  const struct {
    std::exception_ptr error;
    std::string opening;
  } cases[] = {
      {std::make_exception_ptr(DbError("the data folder /d is not writable", SQLITE_READONLY, SQLITE_READONLY_DIRECTORY)),
       write},
      {std::make_exception_ptr(DbError("the file is read-only", SQLITE_READONLY, SQLITE_READONLY)), write},
      {std::make_exception_ptr(DbError("database is locked", SQLITE_BUSY, SQLITE_BUSY)),
       "另一个程序正在使用数据文件，程序已停止。"},
      {std::make_exception_ptr(DbError("file is not a database", SQLITE_NOTADB, SQLITE_NOTADB)),
       "数据文件已损坏，程序已停止。"},
      {std::make_exception_ptr(DbError("database disk image is malformed", SQLITE_CORRUPT, SQLITE_CORRUPT)),
       "数据文件已损坏，程序已停止。"},
      {std::make_exception_ptr(DbError("database or disk is full", SQLITE_FULL, SQLITE_FULL)),
       "磁盘空间已满，程序已停止。"},
      {std::make_exception_ptr(DbError("cannot create the data folder /dev/null/v", SQLITE_CANTOPEN, SQLITE_CANTOPEN)),
       "无法创建数据文件夹或打开数据文件，程序已停止。"},
      {std::make_exception_ptr(std::runtime_error("cannot start Tk")), "程序出错，已停止运行。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opening);
    std::string report = velkor::crash_report(c.error);
    EXPECT_EQ(report.rfind(c.opening, 0), 0u) << report;
    size_t blank = report.find("\n\n");
    ASSERT_NE(blank, std::string::npos) << report;
    EXPECT_EQ(report.find('\n'), blank) << "one line of advice";
    EXPECT_EQ(report.substr(blank + 2).rfind("Velkor stopped because of an error", 0), 0u) << report;
  }
}

// A data folder that may not be written, and one that cannot be made in a
// folder that may not be written.  As root, permission bits stop no write,
// so the database is opened as the user nobody.
TEST(StartUp, AReadOnlyDataFolderIsSaidInChinese) {
  velkor::testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "data", read_only);
  fs::permissions(dir / "locked", read_only);
  for (const fs::path& db_path : {dir / "data" / "velkor.db", dir / "locked" / "data" / "velkor.db"}) {
    SCOPED_TRACE(db_path);
    std::string report;
    try {
      velkor::testing::without_root([&] {
        try {
          velkor::StartStep step("opening the database");
          velkor::Database db(db_path.string());
          ADD_FAILURE() << "the database opened";
        } catch (const velkor::DbError&) {
          report = velkor::crash_report(std::current_exception());
        }
      });
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << "no user to whom permissions apply: " << e.what();
    }
    EXPECT_EQ(report.rfind("数据文件夹不能写入（只读，或当前用户没有写入权限），程序已停止。", 0), 0u) << report;
    EXPECT_NE(report.find("  in opening the database\nvelkor::DbError: "), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(db_path));
  }
}

TEST(StartUp, TheBoxShowsTheLast1500Characters) {
  std::string shortish(1500, 'x');
  EXPECT_EQ(velkor::crash_message(shortish), shortish);
  std::string chinese;
  for (int i = 0; i < 1499; ++i) chinese += "错";
  std::string report = "头" + chinese + "\n";  // 1501 characters
  EXPECT_EQ(velkor::crash_message(report), chinese + "\n");
}

// An older file whose records clash shows its advice alone, from its start,
// whatever the report around it holds; any other error the report's end.
TEST(StartUp, TheBoxShowsAClashsAdviceAlone) {
  std::string long_name;
  for (int i = 0; i < 1200; ++i) long_name += "长";
  const std::string advice = "数据文件无法升级：班级“一班”的学生“张三”在两个同名考试“月考”中都有“" + long_name +
                             "”的成绩，两个考试合并后成绩会重复。";
  std::exception_ptr clash;
  try {
    velkor::StartStep step("opening the database");
    throw velkor::UpgradeConflict("cannot open the database /d/velkor.db (upgrading per-class exams): UNIQUE "
                                  "constraint failed: scores.exam_id (running \"UPDATE scores SET exam_id=?\")",
                                  advice, SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE);
  } catch (...) {
    clash = std::current_exception();
  }
  std::string report = velkor::crash_report(clash);
  EXPECT_NE(report.find("UNIQUE constraint failed"), std::string::npos) << "the details stay in the report";
  EXPECT_EQ(velkor::crash_message(clash, report), advice);
  auto other = std::make_exception_ptr(velkor::DbError("disk I/O error", SQLITE_IOERR, SQLITE_IOERR));
  std::string other_report = velkor::crash_report(other) + std::string(2000, 'x');
  EXPECT_EQ(velkor::crash_message(other, other_report), velkor::crash_message(other_report));
}

TEST(StartUp, TheGuardTurnsAnEscapingErrorIntoStatusOne) {
  setenv("VELKOR_NO_CRASH_DIALOG", "1", 1);
  testing::internal::CaptureStdout();
  int status = velkor::run_guarded([]() -> int { throw std::runtime_error("boom"); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(out.ends_with("std::runtime_error: boom\n")) << out;
  EXPECT_EQ(velkor::run_guarded([] { return 0; }), 0);
  unsetenv("VELKOR_NO_CRASH_DIALOG");
}

// ---- the program as a process ---------------------------------------------------------------

struct Outcome {
  int status = -1;  // exit status; -1 when it did not exit by itself
  std::string out;
  bool hung = false;
};

// Runs the program with `env` added to this process's environment and its
// standard input held open on a pipe that never delivers a line, so a program
// that waits for input hangs; it is killed after `timeout_s` seconds.
Outcome run_velkor(const std::vector<std::string>& env, const std::vector<std::string>& unset = {},
                   int timeout_s = 60) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    bool drop = false;
    for (const auto& u : unset) drop = drop || v.starts_with(u + "=");
    for (const auto& add : env) drop = drop || v.starts_with(add.substr(0, add.find('=') + 1));
    if (!drop) vars.push_back(v);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = std::string(VELKOR_BINARY_DIR) + "/velkor";
  std::vector<char*> argv{exe.data(), nullptr};

  int out_pipe[2], in_pipe[2];
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(in_pipe[0]);
  Outcome o;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << exe;
    close(out_pipe[0]);
    close(in_pipe[1]);
    return o;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool open_out = true;
  int wstatus = 0;
  bool exited = false;
  while (!exited) {
    if (std::chrono::steady_clock::now() > deadline) {
      o.hung = true;
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      break;
    }
    if (open_out) {
      pollfd p{out_pipe[0], POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = read(out_pipe[0], buf, sizeof buf);
        if (n > 0) o.out.append(buf, static_cast<size_t>(n));
        else open_out = false;
      }
    } else {
      usleep(20000);
    }
    exited = waitpid(pid, &wstatus, WNOHANG) == pid;
  }
  char buf[4096];
  ssize_t n;
  while (!o.hung && (n = read(out_pipe[0], buf, sizeof buf)) > 0) o.out.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  close(in_pipe[1]);
  if (!o.hung && WIFEXITED(wstatus)) o.status = WEXITSTATUS(wstatus);
  return o;
}

TEST(Program, AnImpossibleDataFolderEndsWithTheReportAndStatusOne) {
  // A folder below a regular file can never be created.
  Outcome o = run_velkor({"VELKOR_DATA=/dev/null/velkor", "VELKOR_NO_CRASH_DIALOG=1"});
  EXPECT_FALSE(o.hung);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out.rfind("无法创建数据文件夹或打开数据文件，程序已停止。", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("in opening the database /dev/null/velkor/velkor.db"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("velkor::DbError: "), std::string::npos) << o.out;
  EXPECT_TRUE(o.out.ends_with("\n"));
}

// An older file with a student scored twice in what would become one batch
// cannot be upgraded: start-up says so in Chinese, naming the clash, and
// leaves the file as it was for the program that wrote it.
TEST(Program, AnOlderFileWhoseRecordsClashIsRefusedInChinese) {
  velkor::testing::TempDir dir;
  std::string path = (dir.path() / "velkor.db").string();
  velkor::testing::exec_file(path, older_file_sql(2, "月考"));
  std::string before = velkor::testing::dump_file(path);
  Outcome o = run_velkor({"VELKOR_DATA=" + dir.path().string(), "VELKOR_NO_CRASH_DIALOG=1"});
  EXPECT_FALSE(o.hung);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out.rfind("数据文件无法升级：班级“一班”的学生“张三”在两个同名考试“月考”中都有“语文”的成绩，"
                        "两个考试合并后成绩会重复。数据文件保持原样，未作任何改动。",
                        0),
            0u)
      << o.out;
  EXPECT_NE(o.out.find("velkor::UpgradeConflict: "), std::string::npos) << o.out;
  EXPECT_EQ(velkor::testing::dump_file(path), before);
}

TEST(Program, NoDisplayIsACrashNotAMissingToolkit) {
  // Without a display Tk cannot start: the report, status 1, and no prompt
  // waiting for a line (standard input stays open), also with the box allowed.
  Outcome o = run_velkor({"VELKOR_DATA=/dev/null/velkor"}, {"DISPLAY", "VELKOR_NO_CRASH_DIALOG"});
  EXPECT_FALSE(o.hung);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("in loading the GUI toolkit"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("velkor::tk::Error: cannot start Tk"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("按回车键退出"), std::string::npos) << o.out;
}

}  // namespace
