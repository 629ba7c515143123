// The page base: construction, hooks and the services every page uses.
#include "velkor/ui/page_base.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace tk = velkor::tk;
using velkor::App;
using velkor::Database;
using velkor::Page;
using velkor::Row;

namespace {

// A main window without a window or a database: the current class is a
// number the test sets, and pages are looked up in a map.
class TestApp : public App {
 public:
  // Throws instead of returning, because there is no Database to refer to; the last check on class
  // reads relies on this to see that the page's db() goes through the app.
  Database& db() override { throw std::logic_error("no database in this test"); }
  std::optional<int64_t> class_id() const override { return class_id_; }
  std::optional<Row> current_class() override {
    // Counted before the empty check, so a read with no class set counts too.
    ++class_reads;
    if (!class_id_) return std::nullopt;
    return Row{{"id", *class_id_}, {"name", "班级" + std::to_string(*class_id_)}};
  }
  void show_page(std::string_view key) override {
    // A key that was never registered is ignored.
    if (Page* p = page(key)) p->on_show();
  }
  Page* page(std::string_view key) override {
    auto it = pages.find(std::string(key));
    return it == pages.end() ? nullptr : it->second;
  }
  void set_class(int64_t id) override { class_id_ = id; }
  void refresh_classes(std::optional<int64_t>) override {}
  void refresh_terms(std::optional<int64_t>) override {}
  void on_term_changed() override {}

  std::optional<int64_t> class_id_;
  // Plain pointers: the map does not own the pages, and a test must register a page before
  // show_page can find it.
  std::map<std::string, Page*> pages;
  int class_reads = 0;
};

class CountingPage : public Page {
 public:
  using Page::Page;
  std::string title() const override { return "概览"; }
  void build() override {
    ++builds;
    // Copies the show count at build time. The starting -1 means build has not run, so 0 proves
    // that it ran before the first on_show.
    shown_at_build = shows;
    label = tk::make("label", path(), {"-text", "内容"});
  }
  void on_show() override { ++shows; }
  int builds = 0, shows = 0, shown_at_build = -1;
  std::string label;
};

class FailingPage : public Page {
 public:
  using Page::Page;
  void build() override { throw std::runtime_error("build failed"); }
};

class PageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tk::init();
    velkor::widgets::setup_styles(".");
    tk::call("wm", "geometry", ".", "1200x800+0+0");
  }
  // Runs while app still exists, as the fixture destroys its members only afterwards; the pages
  // hold a reference to app. Clearing the root window also keeps child counts independent between
  // tests.
  void TearDown() override {
    tk::destroy_children(".");
    tk::update();
  }
  TestApp app;
};

TEST_F(PageTest, BuildRunsOnceAtConstructionAndTheHooksRebuild) {
  auto* page = velkor::make_page<CountingPage>(".", app);
  EXPECT_EQ(page->builds, 1);
  EXPECT_EQ(page->shows, 0);
  EXPECT_EQ(page->shown_at_build, 0);
  EXPECT_EQ(&page->app, &app);
  EXPECT_EQ(tk::call(page->path(), "cget", "-bg"), velkor::config::C.BG);
  EXPECT_EQ(tk::call("winfo", "manager", page->path()), "");  // the caller places it
  EXPECT_EQ(tk::call("winfo", "parent", page->label), page->path());
  EXPECT_EQ(page->title(), "概览");
  EXPECT_EQ(page->subtitle(), "");

  page->on_class_changed();
  page->on_term_changed();
  app.pages["dashboard"] = page;
  app.show_page("dashboard");
  // One show from each of the two hooks, which CountingPage does not override, and one from
  // show_page: 1 + 1 + 1 = 3.
  EXPECT_EQ(page->shows, 3);
  EXPECT_EQ(page->builds, 1);
}

TEST_F(PageTest, AFailingBuildLeavesNoFrameBehind) {
  // Compared with a count taken beforehand, so the check does not assume that the root window is
  // empty.
  size_t before = tk::children(".").size();
  EXPECT_THROW(velkor::make_page<FailingPage>(".", app), std::runtime_error);
  EXPECT_EQ(tk::children(".").size(), before);
}

TEST_F(PageTest, TheCurrentClassIsAskedAnewOnEveryRead) {
  auto* page = velkor::make_page<CountingPage>(".", app);
  EXPECT_EQ(page->class_id(), std::nullopt);
  EXPECT_EQ(page->current_class(), std::nullopt);
  app.set_class(3);
  EXPECT_EQ(page->class_id(), 3);
  ASSERT_TRUE(page->current_class());
  EXPECT_EQ(page->current_class()->text("name"), "班级3");
  app.set_class(5);
  EXPECT_EQ(page->current_class()->id(), 5);
  // Four calls of current_class reached the app: the empty one, two for class 3 and one for class
  // 5. The class_id calls are not counted, and a page that cached the row would give a smaller
  // number.
  EXPECT_EQ(app.class_reads, 4);
  EXPECT_THROW(page->db(), std::logic_error);
}

TEST_F(PageTest, ToastsShowOnTheMainWindowAsSuccessByDefault) {
  auto* page = velkor::make_page<CountingPage>(".", app);
  auto* other = velkor::make_page<CountingPage>(".", app);
  tk::call("grid", page->path(), "-row", 0, "-column", 0);
  tk::call("grid", other->path(), "-row", 0, "-column", 0);
  // Both pages share one grid cell, so page is now covered by other. A toast placed inside page
  // would be hidden, hence the check that its parent is the root window.
  tk::call("raise", other->path());
  size_t before = tk::children(".").size();
  page->toast("已保存");
  std::vector<std::string> after = tk::children(".");
  ASSERT_EQ(after.size(), before + 1);
  // The newest child is expected last in the list, on top of the raised page.
  const std::string& label = after.back();
  EXPECT_EQ(tk::call("winfo", "parent", label), ".");
  EXPECT_EQ(tk::call(label, "cget", "-text"), "已保存");
  EXPECT_EQ(tk::call(label, "cget", "-fg"), velkor::config::C.SUCCESS);
  page->toast("请先选择", "warn");
  EXPECT_EQ(tk::call(tk::children(".").back(), "cget", "-fg"), velkor::config::C.WARNING);
}

}  // namespace
