// Page switches in the real main window: the program's CPU time per switch,
// queries and Tk together, until the page is drawn, at 1x and 10x.
//
//   build-rel/page_switch_bench [--rounds N] [--switches M] [--factors 1,10]
//
// Needs a display; without one it runs itself under xvfb-run at 1920x1080,
// 96 dpi.  Each size is the private copy of the benchmark database
// (bench_copy.hpp), reached as velkor.db of a temporary data folder and
// opened by a MainWindow exactly as the program does.
// The sizes take turns, round by round, so that the machine's noise falls on
// both alike; a figure is the median of every timed switch of that view.
//
// Timed, each from the step before it, with `update idletasks` and `update`
// after it (geometry, drawing, the Configure events that follow):
//   sidebar pages   show_page(key), clicking through the sidebar in order
//   score grid      ScoresPage::refresh with the page shown: the grid of one
//                   class, subject and batch built again
//   analysis views  AnalysisPage::select(view), view after view; the first
//                   visit of each view in a new window apart from the later ones
//   grid floor      a plain Tk loop making the widgets of the score grid
//                   (same options, grid and pack, a text variable and the six
//                   key bindings per entry), after destroying the last set
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_copy.hpp"
#include "velkor/ui/app.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/page_base.hpp"
#include "velkor/ui/pages/analysis.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/tk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velkor;

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// CPU time of `op` and of what Tk does after it until the screen is current.
double timed(const std::function<void()>& op) {
  double start = cpu_ms();
  op();
  tk::update_idletasks();
  tk::update();
  return cpu_ms() - start;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The widgets of the score grid for `n` students, made the plain way: what
// any Tk program must do to show the same grid.
void plain_grid(const std::string& parent, int n, std::string& frame) {
  using config::C;
  using config::px;
  if (!frame.empty()) tk::call("destroy", frame);
  frame = tk::child(parent, "floor");
  tk::call("frame", frame, "-bg", C.CARD);
  tk::call("pack", frame, "-fill", "both", "-expand", 1);
  const char* heads[] = {"序号", "学号", "姓名", "分数（满分 150）", "等级", "与班均分"};
  const int widths[] = {56, 120, 175, 130, 100, 120};
  for (int col = 0; col < 6; ++col) {
    tk::call("grid", "columnconfigure", frame, col, "-minsize", px(widths[col]), "-weight", 0);
    std::string head = tk::child(frame, "h");
    tk::call("label", head, "-text", heads[col], "-bg", C.CARD_ALT, "-fg", C.TEXT_3, "-font", config::font(9),
             "-anchor", "w", "-padx", px(8), "-pady", px(7));
    tk::call("grid", head, "-row", 0, "-column", col, "-sticky", "ew", "-padx", tk::pad(0, px(1)), "-pady",
             tk::pad(0, px(2)));
  }
  tk::call("grid", "columnconfigure", frame, 6, "-weight", 1);
  for (int r = 1; r <= n; ++r) {
    const char* bg = r % 2 ? C.CARD : C.CARD_ALT;
    auto label = [&](const std::string& text, const char* fg, int size, int col) {
      std::string l = tk::child(frame, "l");
      tk::call("label", l, "-text", text, "-bg", bg, "-fg", fg, "-font", config::font(size), "-anchor", "w", "-padx",
               px(8));
      tk::call("grid", l, "-row", r, "-column", col, "-sticky", "ew");
    };
    label(std::to_string(r), C.TEXT_3, 9, 0);
    label("2024010" + std::to_string(r), C.TEXT_2, 9, 1);
    label("王小明", C.TEXT, 10, 2);
    std::string var = "::floor_var" + std::to_string(r);
    tk::call("set", var, "88.5");
    std::string cell = tk::child(frame, "c");
    tk::call("frame", cell, "-bg", bg);
    tk::call("grid", cell, "-row", r, "-column", 3, "-sticky", "ew", "-padx", px(6), "-pady", px(3));
    std::string entry = tk::child(cell, "e");
    tk::call("entry", entry, "-textvariable", var, "-font", config::font(11, true), "-width", 7, "-bg", bg, "-fg",
             C.TEXT, "-relief", "flat", "-justify", "center", "-highlightthickness", 1, "-highlightbackground",
             C.BORDER_STRONG, "-highlightcolor", C.PRIMARY, "-insertbackground", C.TEXT);
    tk::call("pack", entry, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", px(3));
    std::string button = tk::child(cell, "b");
    tk::call("button", button, "-text", "缺考", "-width", 4, "-font", config::font(8), "-relief", "flat", "-bd", 0,
             "-cursor", "hand2", "-bg", bg, "-fg", C.TEXT_3, "-activebackground", C.WARNING_SOFT,
             "-activeforeground", C.WARNING, "-command", "::floor_noop");
    tk::call("pack", button, "-side", "left", "-padx", tk::pad(px(4), 0));
    for (const char* ev : {"<Return>", "<KP_Enter>", "<Down>", "<Up>", "<KeyRelease>", "<FocusOut>"})
      tk::call("bind", entry, ev, "::floor_noop");
    label("良好", "#0891B2", 9, 4);
    label("↑ 3.5", C.UP, 9, 5);
  }
}

const char* const PAGES[] = {"dashboard", "terms", "classes", "students", "subjects", "exams", "scores", "analysis"};

// What one round on one size measures, added to `samples` by view name.
void run_round(int switches, std::map<std::string, std::vector<double>>& samples) {
  MainWindow window;
  tk::update();
  // Warm-up: every page and view once, so that fonts and caches are as a
  // user who has clicked around finds them.
  for (const char* key : PAGES) timed([&] { window.show_page(key); });

  for (int i = 0; i < switches; ++i)
    for (const char* key : PAGES) samples[std::string("page: ") + key].push_back(timed([&] { window.show_page(key); }));

  window.show_page("scores");
  auto* scores = window.page_as<pages::ScoresPage>("scores");
  tk::update();
  size_t students = scores->_order.size();
  for (int i = 0; i < switches; ++i) samples["score grid rebuild"].push_back(timed([&] { scores->refresh(); }));

  std::string floor_frame;
  std::string host = tk::child(".", "floorhost");
  tk::call("toplevel", host);
  tk::call("proc", "::floor_noop", "args", "");
  timed([&] { plain_grid(host, static_cast<int>(students), floor_frame); });
  for (int i = 0; i < switches; ++i)
    samples["score grid floor (plain Tk)"].push_back(
        timed([&] { plain_grid(host, static_cast<int>(students), floor_frame); }));
  tk::call("destroy", host);

  window.show_page("analysis");
  Page* analysis = window.page("analysis");
  tk::update();
  // The first visit of each view in this window: what a teacher waits for
  // after opening the page, the view's caches (fonts, queries) still cold.
  for (const auto& view : pages::AnalysisPage::VIEWS)
    samples[std::string("analysis first: ") + view[0]].push_back(timed([&] { analysis->select(view[0]); }));
  for (int i = 0; i < switches; ++i)
    for (const auto& view : pages::AnalysisPage::VIEWS)
      samples[std::string("analysis: ") + view[0]].push_back(timed([&] { analysis->select(view[0]); }));
  analysis->select("student");
  window.show_page("dashboard");
  tk::update();
}

// Runs this program again under xvfb-run when there is no display.
void ensure_display(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return;
  if (std::getenv("VELKOR_BENCH_XVFB")) {
    std::fprintf(stderr, "page_switch_bench: no display even under xvfb-run\n");
    std::exit(1);
  }
  setenv("VELKOR_BENCH_XVFB", "1", 1);
  std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                          const_cast<char*>("-screen 0 1920x1080x24 -dpi 96")};
  std::string self = fs::canonical("/proc/self/exe").string();
  args.push_back(self.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("xvfb-run", args.data());
  std::perror("page_switch_bench: xvfb-run");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  ensure_display(argc, argv);
  int rounds = 3, switches = 5;
  std::vector<int> factors{1, 10};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (opt == "--switches") switches = std::atoi(argv[i + 1]);
    else if (opt == "--factors") {
      factors.clear();
      for (const char* p = argv[i + 1]; *p;) {
        factors.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--switches M] [--factors 1,10]\n", argv[0]);
      return 2;
    }
  }

  // One data folder; velkor.db in it links to the copy of the size in turn.
  fs::path folder = fs::temp_directory_path() / ("velkor_page_switch_" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::vector<std::string> copies;
  for (int f : factors) {
    std::fprintf(stderr, "preparing the %dx database...\n", f);
    copies.push_back(bench::copy_path(f));
  }
  setenv("VELKOR_DATA", folder.c_str(), 1);
  setenv("VELKOR_NO_CRASH_DIALOG", "1", 1);
  tk::init(argv[0]);

  std::map<int, std::map<std::string, std::vector<double>>> samples;
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < factors.size(); ++i) {
      std::fprintf(stderr, "round %d of %d, %dx...\n", r + 1, rounds, factors[i]);
      fs::remove(folder / "velkor.db");
      fs::create_symlink(copies[i], folder / "velkor.db");
      run_round(switches, samples[factors[i]]);
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);

  // The table, in the order the views were measured.
  std::vector<std::string> order;
  for (const char* key : PAGES) order.push_back(std::string("page: ") + key);
  order.push_back("score grid rebuild");
  order.push_back("score grid floor (plain Tk)");
  for (const auto& view : pages::AnalysisPage::VIEWS) order.push_back(std::string("analysis first: ") + view[0]);
  for (const auto& view : pages::AnalysisPage::VIEWS) order.push_back(std::string("analysis: ") + view[0]);

  std::printf("CPU ms per switch, median of %d rounds x %d switches\n\n", rounds, switches);
  std::printf("| view |");
  for (int f : factors) std::printf(" %dx |", f);
  if (factors.size() == 2) std::printf(" %dx/%dx |", factors[1], factors[0]);
  std::printf("\n|---|");
  for (size_t i = 0; i < factors.size() + (factors.size() == 2); ++i) std::printf("---|");
  std::printf("\n");
  std::map<int, std::map<std::string, double>> med;
  for (const std::string& view : order) {
    std::printf("| %s |", view.c_str());
    for (int f : factors) std::printf(" %.1f |", med[f][view] = median(samples[f][view]));
    if (factors.size() == 2) std::printf(" %.2f |", med[factors[1]][view] / med[factors[0]][view]);
    std::printf("\n");
  }
  std::printf("\nscore grid rebuild / plain-Tk floor:");
  for (int f : factors)
    std::printf("  %dx %.2f", f, med[f]["score grid rebuild"] / med[f]["score grid floor (plain Tk)"]);
  std::printf("\n");
  return 0;
}
