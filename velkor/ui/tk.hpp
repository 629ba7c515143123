// The Tcl/Tk binding: every call from C++ into Tk goes through here.
//
// Rules this module enforces:
//  - A command is a list of words run with Tcl_EvalObjv; user text is always a
//    word of its own, never part of script text.
//  - Text crosses the border as UTF-8 in both directions (Tcl keeps characters
//    beyond U+FFFF as surrogate pairs inside; the conversion hides that).
//  - Every C++ handler runs through one trampoline that catches exceptions,
//    writes them to standard error, hands them to the error reporter (the
//    program shows them to the user) and returns TCL_OK.
//  - Handlers, timers, variables and adopted C++ objects belong to a widget
//    and go away with it; an object is never freed while a handler runs.
//    A widget that owns something gets the bind tag VkRelease last in its
//    tags: code that sets a widget's bindtags must keep it, and a <Destroy>
//    handler must not break.
//
// There is one interpreter per process and it is used from one thread.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::tk {

// A Tcl error; what() is the interpreter's message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by init when Tk itself is missing: its package cannot be found or
// its library cannot be loaded.  A Tk that loads but fails on its own (no
// display to connect to) throws a plain Error.
class ToolkitMissing : public Error {
 public:
  using Error::Error;
};

// Owning reference to a Tcl_Obj.
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* o);  // takes a new reference
  Obj(const Obj& o);
  Obj(Obj&& o) noexcept;
  Obj& operator=(Obj o) noexcept;
  ~Obj();
  Tcl_Obj* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  std::string str() const;
  std::vector<std::string> list() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

// One word of a command.
class Arg {
 public:
  Arg(std::string_view s);
  Arg(const std::string& s) : Arg(std::string_view(s)) {}
  Arg(const char* s) : Arg(std::string_view(s)) {}
  Arg(int v);
  Arg(long long v);
  Arg(unsigned v) : Arg(static_cast<long long>(v)) {}
  Arg(unsigned long v) : Arg(static_cast<long long>(v)) {}
  Arg(double v);
  Arg(const Obj& o) : obj_(o) {}
  Arg(const std::vector<std::string>& items);  // a Tcl list
  Tcl_Obj* get() const { return obj_.get(); }

 private:
  Obj obj_;
};

// A Tcl list of words, for options such as -values or -columns.
Obj list(const std::vector<std::string>& items);
Obj list_of(const std::vector<Arg>& items);
// A two-number option value: -padx or -pady {before after}, -padding {x y}.
Obj pad(int a, int b);
Obj str_obj(std::string_view s);
std::string from_obj(Tcl_Obj* o);

// ---- the interpreter ------------------------------------------------------

// Creates the interpreter and loads Tk with `package require Tk`.  Throws
// ToolkitMissing when Tk is not there and Error when it fails to start (the
// message says why).  Calling it again returns the same interpreter, or tries
// to load Tk again after a failure.
Tcl_Interp* init(const char* argv0 = nullptr);
// Creates the interpreter without Tk (used to tell a missing Tk apart).
Tcl_Interp* init_tcl(const char* argv0 = nullptr);
Tcl_Interp* interp();
bool initialised();
// True while Tk is loaded and its main window "." exists.  Once "." is
// destroyed, Tk's commands are gone for the rest of the run.
bool app_alive();

// Reads an integer or a number out of a Tcl result; throws Error otherwise.
long long to_int(const std::string& s);
double to_double(const std::string& s);

// Runs a command given as words and returns its result as UTF-8.
std::string callv(const std::vector<Arg>& words);
Obj callv_obj(const std::vector<Arg>& words);
template <class... A>
std::string call(A&&... words) {
  return callv(std::vector<Arg>{Arg(std::forward<A>(words))...});
}
template <class... A>
Obj call_obj(A&&... words) {
  return callv_obj(std::vector<Arg>{Arg(std::forward<A>(words))...});
}
template <class... A>
std::vector<std::string> call_list(A&&... words) {
  return call_obj(std::forward<A>(words)...).list();
}
template <class... A>
long long call_int(A&&... words) {
  return to_int(call(std::forward<A>(words)...));
}
template <class... A>
double call_double(A&&... words) {
  return to_double(call(std::forward<A>(words)...));
}
// Runs script text.  Only for fixed snippets written in this program, never
// for text that holds user input.
std::string eval(const char* script);

// ---- images -----------------------------------------------------------------

// The pixels of a photo image, row after row, each as 0xRRGGBBAA.
struct PhotoPixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgba;
};
// Reads photo image `name`; throws Error when there is no such photo.
PhotoPixels photo_pixels(const std::string& name);

// ---- fonts ------------------------------------------------------------------

// The width in pixels of `text` in `font` (a font name or description), as
// `font measure` gives it on the main window's screen.  Each width is
// measured once per font and text for the run, and the font stays loaded;
// fonts are never reconfigured while the program runs.  Throws Error for a
// font Tk cannot make.
int text_width(std::string_view font, std::string_view text);

// ---- widgets ----------------------------------------------------------------

// A fresh path below `parent`; paths come from a counter and are never reused.
std::string child(const std::string& parent, std::string_view kind = "w");
// Creates widget `type` (e.g. "ttk::frame") under `parent` with options and
// returns its path.  A widget that never takes typed text (frame, label,
// button, canvas, scrollbar, table) goes without an X input context where
// the running Tk allows it (test_hooks::skips_input_contexts).
std::string make(std::string_view type, const std::string& parent, const std::vector<Arg>& options = {});
bool exists(const std::string& path);
// An integer that `winfo` tells about widget `path`: "width", "rootx",
// "reqheight", "screenwidth" ...
int winfo(std::string_view what, const std::string& path);
// The room the packer leaves around packed widget `path` along one axis:
// both sides of its "-padx" or "-pady" (`option`) added up.
int pack_padding(const std::string& path, std::string_view option);
void destroy(const std::string& path);
// Destroys every child of `path`.
void destroy_children(const std::string& path);
std::vector<std::string> children(const std::string& path);
void update();
void update_idletasks();
// Runs the event loop until the main window is destroyed.
void main_loop();
// Runs the event loop until `done()` is true (asked before each event) or the
// main window is destroyed.
void run_until(const std::function<bool()>& done);

// ---- handlers -------------------------------------------------------------

using Args = std::vector<std::string>;
using Handler = std::function<void(const Args&)>;

// Inside a handler: make the trampoline return TCL_BREAK (stop further
// bindings of the event), or set the command's result.
void break_event();
void set_result(std::string_view s);

// Registers `fn` as a Tcl command and returns its name.  The command is
// deleted when `owner` is destroyed; an empty owner keeps it for the run.
std::string command(const std::string& owner, Handler fn);
template <class F>
Handler handler(F&& f) {
  if constexpr (std::is_invocable_v<F, const Args&>) {
    return Handler(std::forward<F>(f));
  } else {
    return [g = std::forward<F>(f)](const Args&) { g(); };
  }
}
// A -command option value: a handler owned by `owner`, run without arguments.
template <class F>
std::string cmd(const std::string& owner, F&& f) {
  return command(owner, handler(std::forward<F>(f)));
}

// Binds `event` on `target` (a widget path or a bind tag) to `fn`.  The
// handler gets the substitutions of `fields` (e.g. "%x %y") as its arguments.
// The handler belongs to `owner` (by default the target itself).  `add`
// keeps existing bindings ("+").  When a handler bound on a widget destroys
// that widget, the event goes no further (no class or toplevel binding runs
// on the dead widget).  Always call it qualified, as tk::bind:
// unqualified, argument-dependent lookup picks std::bind for std::string
// arguments and the binding silently never happens.
void bind(const std::string& target, std::string_view event, Handler fn, std::string_view fields = "",
          bool add = false, const std::string& owner = "");
template <class F>
void on(const std::string& target, std::string_view event, F&& f, std::string_view fields = "") {
  tk::bind(target, event, handler(std::forward<F>(f)), fields);
}
// <Return> and <KP_Enter>.
void bind_return(const std::string& target, Handler fn, const std::string& owner = "");
// <MouseWheel> with its delta, <Button-4> as +120 and <Button-5> as -120.
// The handler gets the delta and the %X %Y root coordinates.
void bind_wheel(const std::string& target, std::function<void(int delta, int x_root, int y_root)> fn,
                const std::string& owner = "");

// ---- errors in handlers ------------------------------------------------------

// What becomes of an error that ends a handler, a timer callback or a Tcl
// background job, after the guard has written it to standard error: the
// program installs a reporter that shows it to the user.  The reporter runs
// on the event thread before the handler's command returns; an error it
// raises itself is written to standard error and dropped, and an error raised
// while it runs is not reported again.  An empty function removes it.
using ErrorReporter = std::function<void(std::exception_ptr error)>;
void set_error_reporter(ErrorReporter reporter);

// The message of `e` followed by the messages of the errors nested in it
// (std::throw_with_nested), outermost first, joined by "; caused by: ".
std::string error_text(const std::exception& e);

// ---- timers and variables -------------------------------------------------

// Runs `fn` once after `ms` milliseconds unless `owner` is destroyed first.
// Returns the timer id for cancel().
std::string after(const std::string& owner, int ms, std::function<void()> fn);
std::string after_idle(const std::string& owner, std::function<void()> fn);
void cancel(const std::string& timer_id);

// A global Tcl variable that belongs to a widget: unset when it is destroyed.
class Var {
 public:
  Var() = default;
  explicit Var(const std::string& owner, std::string_view initial = "");
  const std::string& name() const { return name_; }
  std::string get() const;
  void set(std::string_view v) const;

 private:
  std::string name_;
};

// ---- ownership --------------------------------------------------------------

// Ties a C++ object to widget `path`: it is deleted after the widget is
// destroyed, never while any handler is running.  Returns the raw pointer.
void adopt_erased(const std::string& path, std::shared_ptr<void> obj);
template <class T>
T* adopt(const std::string& path, std::unique_ptr<T> obj) {
  T* raw = obj.get();
  adopt_erased(path, std::shared_ptr<void>(std::move(obj)));
  return raw;
}

// ---- modal dialogs ---------------------------------------------------------

// Makes `toplevel` modal (local grab) and waits until it is destroyed.
void run_modal(const std::string& toplevel);

}  // namespace velkor::tk
