// The main window: construction, closing, the page registry and routing, and
// the term and class selection.  The layout of sidebar and header is in
// app_layout.cpp, start-up and the error guard in app_start.cpp.
#include "velkor/ui/app.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "velkor/core/config.hpp"
#include "velkor/ui/config_tk.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/page_base.hpp"
#include "velkor/ui/pages/analysis.hpp"
#include "velkor/ui/pages/classes.hpp"
#include "velkor/ui/pages/dashboard.hpp"
#include "velkor/ui/pages/exams.hpp"
#include "velkor/ui/pages/scores.hpp"
#include "velkor/ui/pages/students.hpp"
#include "velkor/ui/pages/subjects.hpp"
#include "velkor/ui/pages/terms.hpp"
#include "velkor/core/platform.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor {

using config::C;
using config::px;

void App::toast(std::string_view message, std::string_view kind) { widgets::toast(window(), message, kind); }

void show_waits(Database& db) {
  auto look = std::make_shared<std::optional<widgets::Busy>>();
  db.set_wait_hook([look] {
    if (look->has_value() || !tk::app_alive()) return;
    std::string where = tk::call("grab", "current", ".");
    if (where.empty()) where = tk::call("focus");
    std::string top = where.empty() ? "." : tk::call("winfo", "toplevel", where);
    look->emplace(top);
    // The main window outlives any dialog, so the timer cannot be lost with
    // one that the action closed.
    tk::after_idle(".", [look] { look->reset(); });
  });
}

namespace {

// The taskbar identity of the main window; replaces the process's first one.
void claim_taskbar_identity() { platform::set_app_user_model_id("Orvane.Velkor.1.0"); }

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The id under `name` in an insertion-ordered map.
std::optional<int64_t> lookup(const std::vector<std::pair<std::string, int64_t>>& map, const std::string& name) {
  for (const auto& [n, id] : map)
    if (n == name) return id;
  return std::nullopt;
}

// The first name under `id` in an insertion-ordered map; empty when none.
std::string name_of(const std::vector<std::pair<std::string, int64_t>>& map, std::optional<int64_t> id) {
  for (const auto& [n, v] : map)
    if (id == v) return n;
  return "";
}

// Sets `name` to `id`: a repeated name keeps its place and takes the later id.
void put(std::vector<std::pair<std::string, int64_t>>& map, std::string name, int64_t id) {
  for (auto& [n, v] : map) {
    if (n == name) {
      v = id;
      return;
    }
  }
  map.emplace_back(std::move(name), id);
}

}  // namespace

MainWindow::MainWindow() {
  StartStep step("the main window");
  claim_taskbar_identity();
  tk::init();
  tk::call("wm", "withdraw", ".");
  config::init_scale(".");
  config::init_fonts(".");
  widgets::setup_styles(".");
  apply_window_icon();
  tk::call("wm", "title", ".", std::string(config::APP_NAME) + " · " + config::APP_SUBTITLE);
  tk::call(".", "configure", "-background", C.BG);

  WindowGeometry g = window_geometry(tk::winfo("screenwidth", "."), tk::winfo("screenheight", "."));
  tk::call("wm", "geometry", ".", g.text());
  tk::call("wm", "minsize", ".", g.min_width, g.min_height);

  {
    StartStep open("opening the database " + config::DB_PATH());
    db_ = open_database();
  }
  show_waits(*db_);
  class_id_.reset();
  class_map_.clear();
  term_map_.clear();
  {
    StartStep layout("building the sidebar and header");
    build_layout();
  }
  {
    StartStep pages("building the pages");
    build_pages();
  }
  {
    StartStep selectors("loading the term and class selectors");
    refresh_terms();
    refresh_classes();
  }
  {
    StartStep first("showing the overview page");
    show_page("dashboard");
  }
  // The handler belongs to the sidebar, which lives exactly as long as this
  // window's layout.
  tk::call("wm", "protocol", ".", "WM_DELETE_WINDOW", tk::cmd(sidebar_, [this] { on_close(); }));
  tk::update_idletasks();
  tk::call("wm", "deiconify", ".");
  // From here on an error that ends a handler is shown on this window.
  tk::set_error_reporter([this](std::exception_ptr error) { report_error(error); });
}

MainWindow::~MainWindow() {
  tk::set_error_reporter(nullptr);
  if (db_) db_->close();
  if (!tk::app_alive()) return;
  // Taken down on a live root (tests): remove all that this window made.
  try {
    tk::call("wm", "protocol", ".", "WM_DELETE_WINDOW", "");
    if (!sidebar_.empty()) tk::destroy(sidebar_);
    if (!right_pane_.empty()) tk::destroy(right_pane_);
    // The toast sits on the root, beside the panes; its timer must not
    // outlive the window either.
    widgets::dismiss_toast(window());
    for (const auto& image : icon_images_) tk::call("image", "delete", image);
    if (!qr_photo_.empty()) tk::call("image", "delete", qr_photo_);
  } catch (const std::exception&) {
    // Nothing more can be done while taking the window down.
  }
}

Database& MainWindow::db() { return *db_; }

void MainWindow::apply_window_icon() {
  icon_images_.clear();
  const std::string& ico = config::APP_ICON_ICO();
  if (file_exists(ico)) {
    try {
      tk::call("wm", "iconbitmap", ".", "-default", ico);
    } catch (const std::exception&) {
    }
    try {
      tk::call("wm", "iconbitmap", ".", ico);
      return;
    } catch (const std::exception&) {
      // X11 takes no .ico as a window icon: the PNG is the icon there.
    }
  }
  const std::string& png = config::APP_ICON_PNG();
  if (!file_exists(png)) return;
  try {
    std::string image = tk::call("image", "create", "photo", "-file", png);
    icon_images_.push_back(image);
    tk::call("wm", "iconphoto", ".", "-default", image);
  } catch (const std::exception&) {
  }
}

void MainWindow::on_close() {
  // A question or dialog that is open is answered first: its caller waits
  // for it in a nested event loop, and would go on with Tk gone.
  if (widgets::modal_open()) return;
  if (!may_leave_visible()) return;
  db_->close();
  tk::call("destroy", ".");
}

// ---- pages and routing ---------------------------------------------------------------

void MainWindow::build_pages() {
  using namespace pages;
  pages_.clear();
  auto add = [this](const char* key, Page* page) {
    tk::call("grid", page->path(), "-row", 0, "-column", 0, "-sticky", "nsew");
    pages_.emplace_back(key, page);
  };
  // Only the overview is built here: start-up shows it, and it is the page
  // whose widgets the window needs first.  Every other page is an empty
  // frame until it is first reached (page()), which spares start-up their
  // widgets and the drawing Tk gives a mapped widget even when it is hidden.
  add("dashboard", make_page<DashboardPage>(page_holder_, *this));
  add("terms", make_page<TermsPage>(page_holder_, *this, false));
  add("classes", make_page<ClassesPage>(page_holder_, *this, false));
  add("students", make_page<StudentsPage>(page_holder_, *this, false));
  add("subjects", make_page<SubjectsPage>(page_holder_, *this, false));
  add("exams", make_page<ExamsPage>(page_holder_, *this, false));
  add("scores", make_page<ScoresPage>(page_holder_, *this, false));
  add("analysis", make_page<AnalysisPage>(page_holder_, *this, false));
  current_page_key_.reset();
}

Page* MainWindow::page(std::string_view key) {
  for (const auto& [k, p] : pages_) {
    if (k != key) continue;
    p->build_once();
    return p;
  }
  return nullptr;
}

const MainWindow::NavEntry* MainWindow::nav_entry(std::string_view key) const {
  for (const auto& [k, e] : nav_items_)
    if (k == key) return &e;
  return nullptr;
}

Page* MainWindow::visible_page() { return current_page_key_ ? page(*current_page_key_) : nullptr; }

bool MainWindow::may_leave_visible(const std::function<void()>& keep) {
  Page* visible = visible_page();
  if (!visible) return true;
  return keep ? visible->may_leave_else(keep) : visible->may_leave();
}

void MainWindow::show_page(std::string_view key) {
  Page* target = page(key);
  if (!target) return;
  Page* previous = visible_page();
  if (!may_leave_visible()) return;
  if (previous && previous != target) previous->on_hide();
  if (current_page_key_) widgets::keep_fonts_loaded(".");
  current_page_key_ = std::string(key);
  set_header(*target);
  for (auto& [k, e] : nav_items_) {
    bool active = k == key;
    e.active = active;
    const char* bg = active ? C.SIDEBAR_ACTIVE : C.SIDEBAR;
    for (const std::string* w : {&e.holder, &e.inner, &e.canvas, &e.text}) tk::call(*w, "configure", "-bg", bg);
    tk::call(e.bar, "configure", "-bg", active ? C.PRIMARY : C.SIDEBAR);
    tk::call(e.text, "configure", "-fg", active ? C.SIDEBAR_TEXT_ACTIVE : C.SIDEBAR_TEXT, "-font",
             config::font(10, active));
    tk::call(e.canvas, "delete", "all");
    draw_icon(e.canvas, k, active ? C.PRIMARY : C.SIDEBAR_TEXT);
  }
  tk::call("raise", target->path());
  // Keys typed after a switch must never reach an entry of a hidden page.
  tk::call("focus", target->path());
  target->on_show();
}

void MainWindow::set_header(const Page& page) {
  tk::call(page_title_, "configure", "-text", page.title());
  tk::call(page_sub_, "configure", "-text", page.subtitle());
}

// ---- term and class selection ------------------------------------------------------

void MainWindow::refresh_terms(std::optional<int64_t> select_id) {
  std::vector<Row> terms = db_->list_terms();
  term_map_.clear();
  for (const Row& t : terms) put(term_map_, t.text("name"), t.id());
  if (terms.empty()) {
    tk::call(term_box_, "configure", "-values", std::vector<std::string>{"（暂无学期）"});
    tk::call("set", term_var_, "（暂无学期）");
    fit_choices();
    return;
  }
  std::optional<Row> target = select_id && *select_id != 0 ? db_->get_term(*select_id) : db_->current_term();
  std::vector<std::string> names;
  for (const Row& t : terms) names.push_back(t.text("name"));
  tk::call(term_box_, "configure", "-values", names);
  tk::call("set", term_var_, target ? target->text("name") : names.front());
  fit_choices();
}

void MainWindow::on_term_selected() {
  std::optional<int64_t> id = lookup(term_map_, tk::call("set", term_var_));
  std::optional<int64_t> current = db_->current_term_id();
  if (!id || id == current) return;
  if (!may_leave_visible([&] { tk::call("set", term_var_, name_of(term_map_, current)); })) return;
  db_->set_current_term(*id);
  on_term_changed();
}

void MainWindow::on_term_changed() {
  refresh_terms();
  Page* visible = visible_page();
  if (!visible) return;
  set_header(*visible);
  visible->on_term_changed();
}

void MainWindow::refresh_classes(std::optional<int64_t> select_id) {
  std::vector<Row> classes = db_->list_classes();
  class_map_.clear();
  for (const Row& c : classes) put(class_map_, c.text("name"), c.id());
  if (classes.empty()) {
    class_id_.reset();
    tk::call(class_box_, "configure", "-values", std::vector<std::string>{"（暂无班级）"});
    tk::call("set", class_var_, "（暂无班级）");
    fit_choices();
    notify_class_changed();
    return;
  }
  std::vector<std::string> names;
  for (const Row& c : classes) names.push_back(c.text("name"));
  tk::call(class_box_, "configure", "-values", names);
  fit_choices();
  std::optional<int64_t> target = select_id && *select_id != 0 ? select_id : class_id_;
  bool known = false;
  for (const Row& c : classes) known = known || (target && c.id() == *target);
  if (!known) target = classes.front().id();
  class_id_ = target;
  if (std::string name = name_of(class_map_, target); !name.empty()) tk::call("set", class_var_, name);
  notify_class_changed();
}

void MainWindow::on_class_selected() {
  std::optional<int64_t> id = lookup(class_map_, tk::call("set", class_var_));
  if (!id || id == class_id_) return;
  if (!may_leave_visible([&] { tk::call("set", class_var_, name_of(class_map_, class_id_)); })) return;
  class_id_ = id;
  notify_class_changed();
}

void MainWindow::notify_class_changed() {
  if (Page* visible = visible_page()) visible->on_class_changed();
}

std::optional<Row> MainWindow::current_class() {
  if (!class_id_ || *class_id_ == 0) return std::nullopt;
  return db_->get_class(*class_id_);
}

void MainWindow::set_class(int64_t id) { refresh_classes(id); }

}  // namespace velkor
