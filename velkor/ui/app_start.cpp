// Start-up of the program and the error guard around it: the check for Tk,
// the crash report with its trace of start-up steps, and the error box.
#include <cxxabi.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "velkor/ui/app.hpp"
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/config_tk.hpp"
#include "velkor/core/platform.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor {

namespace {

// Names of the start-up steps that the error in flight has left, innermost
// first.
std::vector<std::string>& left_steps() {
  static std::vector<std::string> steps;
  return steps;
}

std::string demangled(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

constexpr size_t CRASH_MESSAGE_CHARS = 1500;

}  // namespace

void enable_dpi_awareness() {
  // The per-process call stands for "the function exists"; only when it does
  // not is the system-wide fallback tried.
  if (!platform::set_process_dpi_awareness(1)) platform::set_process_dpi_aware();
}

int report_missing_toolkit(std::istream& in, std::ostream& out) {
  out << "缺少图形界面组件 Tk，无法启动 Velkor 的图形界面。\n"
      << "请安装包含 Tk 的完整运行环境（Debian：sudo apt-get install tk8.6）后重试。\n"
      << "按回车键退出..." << std::flush;
  std::string line;
  std::getline(in, line);
  return 1;
}

namespace {

// The small window that says the data file is being upgraded, centred on the
// screen (the main window is not shown yet).  Closing it is refused: the
// upgrade cannot be stopped half-way.
std::string show_upgrade_notice() {
  std::string win = tk::make("toplevel", ".", {"-bg", config::C.CARD});
  tk::call("wm", "title", win, config::APP_NAME);
  tk::call("wm", "resizable", win, 0, 0);
  tk::call("wm", "protocol", win, "WM_DELETE_WINDOW", "");
  std::string title = tk::make("label", win, {"-text", "正在升级数据文件，请稍候…", "-bg", config::C.CARD, "-fg",
                                              config::C.TEXT, "-font", config::font(12, true), "-anchor", "w"});
  tk::call("pack", title, "-fill", "x", "-padx", config::px(28), "-pady", tk::pad(config::px(24), config::px(6)));
  std::string note =
      tk::make("label", win, {"-text", "数据文件来自较早的版本，需要转换一次，完成后程序会自动打开。", "-bg",
                              config::C.CARD, "-fg", config::C.TEXT_2, "-font", config::font(10), "-anchor", "w"});
  tk::call("pack", note, "-fill", "x", "-padx", config::px(28), "-pady", tk::pad(0, config::px(24)));
  tk::update_idletasks();
  int w = tk::winfo("reqwidth", win);
  int h = tk::winfo("reqheight", win);
  int x = (tk::winfo("screenwidth", win) - w) / 2;
  int y = (tk::winfo("screenheight", win) - h) / 3;
  tk::call("wm", "geometry", win,
           std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y));
  return win;
}

}  // namespace

std::unique_ptr<Database> open_database() {
  std::string notice;
  struct Close {
    std::string& win;
    ~Close() {
      try {
        if (!win.empty() && tk::exists(win)) tk::destroy(win);
      } catch (const std::exception&) {
        // Tk is gone; so is the window.
      }
    }
  } close{notice};
  return std::make_unique<Database>(std::string_view{}, [&notice] {
    if (notice.empty()) notice = show_upgrade_notice();
    // Draws it, and again whatever covered it meanwhile.
    tk::update();
  });
}

int run_program(const char* argv0) {
  enable_dpi_awareness();
  try {
    StartStep load("loading the GUI toolkit");
    tk::init(argv0);
  } catch (const tk::ToolkitMissing&) {
    return report_missing_toolkit(std::cin, std::cout);
  }
  {
    MainWindow window;
    test_hooks::announce_first_overview(window);
    StartStep loop("the event loop");
    tk::main_loop();
  }
  return 0;
}

StartStep::StartStep(std::string name) : name_(std::move(name)), uncaught_(std::uncaught_exceptions()) {}

StartStep::~StartStep() {
  if (std::uncaught_exceptions() > uncaught_) left_steps().push_back(name_);
}

std::string stop_advice(std::exception_ptr error) {
  enum { WRITE, LOCKED, DAMAGED, FULL, OPEN, OTHER } cause = OTHER;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const UpgradeConflict& e) {
    return e.advice();
  } catch (const DbError& e) {
    switch (e.code()) {
      case SQLITE_READONLY:
      case SQLITE_PERM:
      case SQLITE_AUTH: cause = WRITE; break;
      case SQLITE_BUSY:
      case SQLITE_LOCKED: cause = LOCKED; break;
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB: cause = DAMAGED; break;
      case SQLITE_FULL: cause = FULL; break;
      case SQLITE_CANTOPEN: cause = OPEN; break;
      default: break;
    }
  } catch (...) {
  }
  // No blanks inside: Tk's message box breaks its lines at blanks first.
  switch (cause) {
    case WRITE:
      return "数据文件夹不能写入（只读，或当前用户没有写入权限），程序已停止。请修改该文件夹的权限，"
             "或用环境变量VELKOR_DATA指定一个可以写入的文件夹，然后重新启动。";
    case LOCKED:
      return "另一个程序正在使用数据文件，程序已停止。请关闭该程序（或另一个正在运行的Velkor）后重新启动。";
    case DAMAGED:
      return "数据文件已损坏，程序已停止。请用备份替换数据文件夹中的velkor.db，"
             "或把它移到别处（将新建一个空的数据文件），然后重新启动。";
    case FULL: return "磁盘空间已满，程序已停止。请删除不需要的文件，腾出空间后重新启动。";
    case OPEN:
      return "无法创建数据文件夹或打开数据文件，程序已停止。请检查数据文件夹的位置"
             "（环境变量VELKOR_DATA）是否正确，然后重新启动。";
    case OTHER: break;
  }
  return "程序出错，已停止运行。请重新启动；如果问题再次出现，请把下面的信息发给维护人员。";
}

std::string crash_report(std::exception_ptr error) {
  std::string kind = "unknown error";
  std::string message;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    kind = demangled(typeid(e));
    message = e.what();
  } catch (...) {
  }
  std::string report = stop_advice(error) + "\n\nVelkor stopped because of an error (start-up steps, outermost first):\n";
  std::vector<std::string> steps = std::move(left_steps());
  left_steps().clear();
  if (steps.empty()) report += "  (no start-up step)\n";
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) report += "  in " + *it + "\n";
  report += kind;
  if (!message.empty()) report += ": " + message;
  return report;
}

std::string crash_message(std::string_view report) {
  size_t n = text::length(report);
  if (n <= CRASH_MESSAGE_CHARS) return std::string(report);
  return text::slice(report, n - CRASH_MESSAGE_CHARS);
}

std::string crash_message(std::exception_ptr error, std::string_view report) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const UpgradeConflict& e) {
    // Names the clash and what to do; the statement that met it is of no
    // use to the teacher, and stays in the report on standard output.
    return e.advice();
  } catch (...) {
  }
  return crash_message(report);
}

namespace {

void show_crash_box(const std::string& message) {
  const char* skip = std::getenv("VELKOR_NO_CRASH_DIALOG");
  if (skip && *skip) return;
  try {
    // Loads Tk when the error came before it; with no display to reach this
    // fails at once and nothing is shown.
    tk::init();
    if (!tk::app_alive()) return;
    widgets::standard_dialog("tk_messageBox", "-icon", "error", "-type", "ok", "-title", "程序运行异常", "-message",
                             message);
  } catch (...) {
  }
}

}  // namespace

int run_guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    std::string report = crash_report(error);
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    show_crash_box(crash_message(error, report));
    return 1;
  }
}

}  // namespace velkor
