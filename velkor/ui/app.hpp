// The main window as the pages see it.
//
// Pages hold the main window as `app` and reach the database, the current
// class and each other through this interface; they never see the window's
// layout.  The real main window implements it, and tests of pages and widgets
// can implement it with a window-less stand-in.
//
// Ownership: the main window owns the Database and every page for the whole
// run.  Only the Tk event thread calls these operations.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/core/value.hpp"

namespace velkor {

class Database;
class Page;

class App {
 public:
  virtual ~App() = default;

  // The Tk path of the main window: toasts show on it and modal windows are
  // placed over it.
  virtual std::string window() const { return "."; }

  // The one Database of the run, opened before any page is built.
  virtual Database& db() = 0;

  // The current class, or nothing when there is no class.
  virtual std::optional<int64_t> class_id() const = 0;
  // The classes row of the current class, read anew from the database on
  // every call; nothing when no class is current or it no longer exists.
  virtual std::optional<Row> current_class() = 0;

  // Shows the page registered under `key` ("dashboard", "terms", "classes",
  // "students", "subjects", "exams", "scores", "analysis"), sets the header
  // and calls the page's on_show; an unknown key is ignored.
  virtual void show_page(std::string_view key) = 0;
  // The page registered under `key`, or null.  A page not built yet is built
  // here, so the page returned always has its widgets.  A hand-over calls
  // show_page first and then the target page's own selection call.
  virtual Page* page(std::string_view key) = 0;
  template <class P>
  P* page_as(std::string_view key) {
    return dynamic_cast<P*>(page(key));
  }

  // Makes `class_id` current (the class of lowest id when it names none) and
  // tells the visible page.
  virtual void set_class(int64_t class_id) = 0;
  // Reloads the class selector; keeps the current class while it exists.
  // The visible page is told even when the class stays the same.
  virtual void refresh_classes(std::optional<int64_t> select_id = std::nullopt) = 0;
  // Reloads the term selector; shows `select_id` or the current term.
  virtual void refresh_terms(std::optional<int64_t> select_id = std::nullopt) = 0;
  // Called after the current term changed in the database: reloads the term
  // selector and rebuilds the visible page.
  virtual void on_term_changed() = 0;

  // Shows `message` as a toast of `kind` ("success", "info", "warn",
  // "error") on the main window for the default duration.
  void toast(std::string_view message, std::string_view kind = "success");
  // Shows an error that ended an event handler: the "error" toast of
  // failure_message.  The main window installs it as the reporter of the
  // binding's guard (tk::set_error_reporter).
  void report_error(std::exception_ptr error);
};

// ---- the real main window -------------------------------------------------------
//
// MainWindow is the program's one main window, Tk's root window ".".  Its
// constructor does the whole start-up of the interface while the window is
// hidden: display scale, font family and styles, icon, title, size, the
// Database, the sidebar and header, all eight pages (each an empty frame but
// the overview, which is built; the others build when first reached), the
// term and class selectors, and the overview page; only then is the window
// shown.  An error on the way propagates and the window is never shown.
//
// The current term lives in the database, the current class only here (the
// class of lowest id at start).  A change of either is told to the visible
// page only; every other page rebuilds when it is next shown.
//
// Once built, it shows every error that ends an event handler as an "error"
// toast (App::report_error), until it is destroyed.
//
// Before the visible page's content goes (another page, another class or
// term, closing), the page is asked whether it may (Page::may_leave); when
// it says no, nothing changes and a selector shows its old choice again.
//
// Closing the window (the window manager's close request) closes the
// Database and destroys ".", which ends tk::main_loop.  While a modal window
// is open (widgets::modal_open) the request is passed over.  Destroying the
// object while "." still exists (tests do) removes everything it built, so
// another MainWindow can be made on the same root.
class MainWindow final : public App {
 public:
  // One entry of the sidebar navigation: its widgets, and whether it shows
  // the visible page.
  struct NavEntry {
    std::string holder, bar, inner, canvas, text;
    bool active = false;
  };

  MainWindow();
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Database& db() override;
  std::optional<int64_t> class_id() const override { return class_id_; }
  std::optional<Row> current_class() override;
  void show_page(std::string_view key) override;
  Page* page(std::string_view key) override;
  void set_class(int64_t class_id) override;
  void refresh_classes(std::optional<int64_t> select_id = std::nullopt) override;
  void refresh_terms(std::optional<int64_t> select_id = std::nullopt) override;
  void on_term_changed() override;

  // What the selectors and the close request do.
  void on_term_selected();
  void on_class_selected();
  void on_close();
  // Hover look of a navigation entry that is not active.
  void nav_hover(std::string_view key, bool entering);

  // The page keys in navigation order with their pages, built or not.
  const std::vector<std::pair<std::string, Page*>>& pages() const { return pages_; }
  // The key of the visible page; nothing before the first show_page.
  const std::optional<std::string>& current_page_key() const { return current_page_key_; }
  const NavEntry* nav_entry(std::string_view key) const;
  const std::vector<std::pair<std::string, int64_t>>& term_map() const { return term_map_; }

  // Widgets of the layout.
  const std::string& sidebar() const { return sidebar_; }
  const std::string& nav_holder() const { return nav_holder_; }
  const std::string& page_holder() const { return page_holder_; }
  const std::string& page_title() const { return page_title_; }
  const std::string& page_sub() const { return page_sub_; }
  const std::string& term_box() const { return term_box_; }
  const std::string& class_box() const { return class_box_; }
  const std::string& data_label() const { return data_label_; }
  // The photo images made for the window icon (at most the PNG's), and the
  // QR image of the sidebar (empty when it is left out).
  const std::vector<std::string>& icon_images() const { return icon_images_; }
  const std::string& qr_photo() const { return qr_photo_; }

 private:
  void apply_window_icon();
  // The fixed frame, built once: the sidebar on the left, the header over
  // the page holder on the right.
  void build_layout();
  void build_sidebar();
  void build_brand();
  void build_nav();
  void build_qrcode_block();
  void build_footer();
  void build_header();
  // The page's title and subtitle; returns the block's height.
  int build_title_block();
  // The term and class choices with their captions, and the button.
  void build_selectors();
  // Works out what the selectors ask for and can do with (for fit_header);
  // returns the height of the tallest.
  int measure_selectors();
  // Shows the QR block while a sidebar `sidebar_height` pixels high has
  // room for all of it, and takes it away while it has not.
  void fit_qr_block(int sidebar_height);
  // Shows on the footer's data line, `width` pixels wide, as much of the
  // data folder as fits (footer_data_line).
  void fit_data_line(int width);
  // Shares a header `width` pixels wide between the title block and the
  // selectors (see app_layout.cpp).
  void fit_header(int width);
  // Works out what the choices' longest items need, after their items
  // change, and fits the header again.
  void fit_choices();
  static int header_title_floor();
  int title_min();
  // The least width that shows the first character of any page's title
  // (or, with `subtitle`, subtitle) and "…"; 0 before the pages exist.
  int lead_min(bool subtitle);
  // A title block `width` pixels wide too narrow for a character of the
  // title and "…" leaves the title out: the subtitle takes its place.
  void fit_title(int width);
  static int header_choice_floor();
  NavEntry make_nav_item(const std::string& key, const std::string& label);
  static void draw_icon(const std::string& canvas, std::string_view key, std::string_view color);
  void build_pages();
  void set_header(const Page& page);
  void notify_class_changed();
  Page* visible_page();
  // Asks the visible page whether what it shows may go (Page::may_leave).
  // When it may not, or asking fails, `keep` first puts back the choice
  // that asked (a selector's text).
  bool may_leave_visible(const std::function<void()>& keep = {});

  std::unique_ptr<Database> db_;
  std::optional<int64_t> class_id_;
  std::vector<std::pair<std::string, int64_t>> class_map_, term_map_;
  std::vector<std::pair<std::string, Page*>> pages_;
  std::optional<std::string> current_page_key_;
  std::vector<std::pair<std::string, NavEntry>> nav_items_;
  std::vector<std::string> icon_images_;
  std::string qr_photo_;
  // The QR block's frame (empty without the block) and the widget it is
  // packed after.
  std::string qr_holder_, qr_after_;
  std::string sidebar_, right_pane_, nav_holder_, header_text_, page_title_, page_sub_;
  std::string term_var_, term_box_, class_var_, class_box_, page_holder_, data_label_, manage_button_;
  // The selectors' widths without the two choices, and with them at their
  // own widths; what the button gives up when it drops the theme's least
  // width.
  int selectors_fixed_ = 0, selectors_natural_ = 0, button_saving_ = 0;
  // The captions before the two choices, and the width they take.
  std::vector<std::string> captions_;
  int captions_width_ = 0;
  std::string header_, selectors_, hairline_;
  // A choice's width besides its text, and the width of the widest page
  // title, which the header keeps for the title before anything else gives
  // way (worked out once the pages exist).
  int choice_chrome_ = 0, title_min_ = 0, title_lead_ = 0, sub_lead_ = 0;
  // The gap between the title block and the selectors, and whether the
  // title block is in the header, as last laid out.
  int header_gap_ = -1;
  bool header_titled_ = true;
  // The term's and the class's choice at their own widths and at the least
  // that shows their longest items.
  std::array<int, 2> choice_natural_{}, choice_least_{};
};

// ---- pure rules of the main window ----------------------------------------------

// Size, place and minimum size of the main window on a screen of that many
// pixels, at the display scale in force.
struct WindowGeometry {
  int width = 0, height = 0, x = 0, y = 0, min_width = 0, min_height = 0;
  // "WxH+X+Y"
  std::string text() const;
};
WindowGeometry window_geometry(int screen_width, int screen_height);

// The data folder as the sidebar footer shows it: whole up to 34 characters,
// else "…" and its last 33.
std::string footer_data_text(std::string_view data_dir);
// The footer's data line as it fits `room` pixels, `width_of` measuring a
// text: "数据：" and footer_data_text of the folder when that fits, else
// "数据：…" and as much of the folder's end as fits ("数据：…" alone when
// nothing of it does).  The line takes the sidebar's width and never sets
// it: the sidebar is as wide at every start, whatever the folder.
std::string footer_data_line(std::string_view data_dir, int room, const std::function<int(std::string_view)>& width_of);

// The whole-number factor by which a QR image `image_width` pixels wide is
// subsampled to about px(120) (at least 80) wide; at least 1.
int qr_subsample_factor(int image_width);

// A picture `width` pixels wide of pixels 0xRRGGBBAA, row after row, if it
// has one or two opaque colours, as a Tk bitmap image: the XBM data
// (a bit set where the pixel has the foreground colour) and both colours as
// "#RRGGBB"; the background is the colour of the first pixel.  Nothing for an
// empty picture, one of three colours or more, or one with a pixel that is
// not fully opaque.
// Tk shows a photo through a colour table that costs one X round trip per
// shade, 256 of them; a bitmap needs two colours and draws the same pixels.
struct TwoColourPicture {
  std::string xbm, foreground, background;
};
std::optional<TwoColourPicture> two_colour_picture(int width, const std::vector<uint32_t>& rgba);

// One primitive of a navigation icon, in canvas coordinates.
struct IconShape {
  enum Kind { RECT, OVAL, ARC, LINE } kind;
  double x0, y0, x1, y1;
  bool operator==(const IconShape&) const = default;
};
// The primitives of the icon of page `key` on a square canvas of side `s`,
// in drawing order; none for a key that is not a page key.
std::vector<IconShape> nav_icon_shapes(std::string_view key, double s);

// ---- errors in event handlers -----------------------------------------------------
//
// An error that ends an event handler or a timer callback is written to
// standard error by the guard of the Tk binding and shown to the user as an
// "error" toast.  A handler that knows what was done before the failure (how
// many rows were saved, how many students added) ends with ActionFailed and
// a message that says so.

// Why an action failed, as a short phrase in plain Chinese without end
// punctuation.  A locked data file and a full disk get their own phrase with
// what to do; a refused request (InvalidArgument) its own message; nested
// errors (std::throw_with_nested) are judged by their innermost cause.
std::string failure_reason(std::exception_ptr error);
// The toast for an error that ended an action: the message of ActionFailed,
// else "操作失败：" and the reason.
std::string failure_message(std::exception_ptr error);

// An action that failed part-way, with a message for the user that names
// what was done before the failure.
class ActionFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Inside a catch block: ends the action with ActionFailed(message), the error
// being handled nested in it as its cause.
[[noreturn]] void fail_action(const std::string& message);
// Inside a catch block, for an action that commits item by item and failed
// after `kept` items: when there are any, runs `show_kept` so that the page
// shows them (should that fail too, the page shows them once the data file
// can be read again), then ends the action as fail_action does, with the
// message `stopped_text` gives for the count and the reason of the failure.
[[noreturn]] void fail_part_way(int64_t kept, const std::function<void()>& show_kept,
                                std::string (*stopped_text)(int64_t kept, std::string_view reason));

// ---- waiting for another program ------------------------------------------------

// Shows every wait of `db` for another program's lock as the busy look of the
// long actions (widgets::Busy) over the window the user works in: the dialog
// that holds the grab, else the toplevel with the focus, else the main
// window.  The look goes when Tk is next idle, once the action has ended.
void show_waits(Database& db);

// ---- start-up and the error guard -------------------------------------------------

// Opens the data file (DB_PATH) for the main window; while the upgrade of a
// large older file runs, a small window says that the file is being upgraded.
std::unique_ptr<Database> open_database();

// Declares display-scaling awareness; never fails (a stand-in on this platform).
void enable_dpi_awareness();

// What the program does when Tk cannot be loaded: two lines and a prompt on
// `out`, then one line (or the end) read from `in`.  Returns the exit status, 1.
int report_missing_toolkit(std::istream& in, std::ostream& out);

// The program proper: loads Tk (a missing Tk is reported as above), builds the
// main window and runs the event loop until it is closed.  Returns the exit
// status; any other error propagates.
int run_program(const char* argv0);

// A named step of start-up.  When an error leaves the step, its name joins the
// trace of the crash report; steps nest.
class StartStep {
 public:
  explicit StartStep(std::string name);
  ~StartStep();
  StartStep(const StartStep&) = delete;
  StartStep& operator=(const StartStep&) = delete;

 private:
  std::string name_;
  int uncaught_;
};

// What the user can do about an error that stopped the program, as one plain
// Chinese sentence: a data folder or file that may not be written, a file
// that another program holds, a damaged file, a full disk, a folder that
// cannot be made, an older file whose records clash (UpgradeConflict's own
// advice); a general one for any other error.
std::string stop_advice(std::exception_ptr error);
// The crash report of an error: the advice of stop_advice, a blank line,
// the steps it left, outermost first, and as the last line the kind of error
// and its message.  Takes the recorded steps.
std::string crash_report(std::exception_ptr error);
// What the error box shows of a report: its last 1500 characters.
std::string crash_message(std::string_view report);
// What the error box shows of `error` and its report: for an older file
// whose records clash (UpgradeConflict) its advice alone, which names the
// clash and what to do; for any other error crash_message of the report.
std::string crash_message(std::exception_ptr error, std::string_view report);
// Runs `body` and returns its status; an error that escapes it is written to
// standard output as a crash report, shown in the box "程序运行异常" as
// crash_message gives it (unless the environment variable
// VELKOR_NO_CRASH_DIALOG is set and not empty, or no display can be reached)
// and turned into status 1.
int run_guarded(const std::function<int()>& body);

}  // namespace velkor
