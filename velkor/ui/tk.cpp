#include "velkor/ui/tk.hpp"

// Tk is loaded at run time (package require), so its C functions are reached
// through its stubs table, which the package hands over when it is required.
#define USE_TK_STUBS
#include <tk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "velkor/ui/test_hooks.hpp"

const TkStubs* tkStubsPtr = nullptr;

namespace velkor::tk {

namespace {

Tcl_Interp* g_interp = nullptr;
Tcl_Encoding g_utf8 = nullptr;
bool g_tk_loaded = false;
unsigned long long g_counter = 0;

// What a widget owns besides its children.
struct Owned {
  std::vector<std::string> commands;
  std::vector<std::string> timers;
  std::vector<std::string> vars;
  std::vector<std::shared_ptr<void>> objects;
};
std::unordered_map<std::string, Owned>& owners() {
  static std::unordered_map<std::string, Owned> m;
  return m;
}

// Objects of destroyed widgets wait here until no handler is running.
std::vector<std::shared_ptr<void>>& graveyard() {
  static std::vector<std::shared_ptr<void>> g;
  return g;
}
int g_depth = 0;
bool g_flushing = false;

void flush_graveyard() {
  if (g_flushing) return;
  g_flushing = true;
  while (!graveyard().empty()) {
    auto dead = std::move(graveyard());
    graveyard().clear();
    dead.clear();  // destructors may bury more
  }
  g_flushing = false;
}

// Counts running commands and handlers; buried objects are freed when the
// outermost one returns.
struct Depth {
  Depth() { ++g_depth; }
  ~Depth() {
    if (--g_depth == 0) flush_graveyard();
  }
  Depth(const Depth&) = delete;
  Depth& operator=(const Depth&) = delete;
};

// The state of the handler that runs right now.
struct Frame {
  bool brk = false;
  bool has_result = false;
  std::string result;
};
Frame* g_frame = nullptr;

// True when Tcl holds `s` byte for byte as it is: well-formed UTF-8 of code
// points from U+0001 to U+FFFF, surrogates excepted.  Tcl writes NUL as C0 80
// and a code point beyond U+FFFF as two surrogates, and takes a malformed
// byte as the character of that number, so only such text needs converting
// (names and notes in Chinese need none).
bool same_in_tcl(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      if (b == 0) return false;
      ++p;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (end - p < 2 || !cont(p[1])) return false;
      p += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (end - p < 3 || !cont(p[1]) || !cont(p[2])) return false;
      if (b == 0xE0 && p[1] < 0xA0) return false;   // overlong
      if (b == 0xED && p[1] >= 0xA0) return false;  // a surrogate
      p += 3;
    } else {
      return false;
    }
  }
  return true;
}

Tcl_Interp* need_interp() {
  if (!g_interp) throw Error("the Tcl interpreter is not initialised");
  return g_interp;
}

std::string next_name(std::string_view prefix) {
  return "::vk::" + std::string(prefix) + std::to_string(++g_counter);
}

ErrorReporter& error_reporter() {
  static ErrorReporter reporter;
  return reporter;
}
bool g_reporting = false;

// Hands an error that ended a handler to the reporter, once.
void report(std::exception_ptr error) {
  if (!error || g_reporting || !error_reporter()) return;
  g_reporting = true;
  ErrorReporter reporter = error_reporter();  // it may replace itself
  try {
    reporter(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkor: error while reporting an error: %s\n", error_text(e).c_str());
    std::fflush(stderr);
  } catch (...) {
    std::fprintf(stderr, "velkor: unknown error while reporting an error\n");
    std::fflush(stderr);
  }
  g_reporting = false;
}

struct CmdData {
  std::shared_ptr<Handler> fn;
};

int trampoline(ClientData cd, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
  std::shared_ptr<Handler> fn = static_cast<CmdData*>(cd)->fn;  // keeps it alive
  Depth depth;
  Frame frame;
  Frame* outer = g_frame;
  g_frame = &frame;
  std::exception_ptr error;
  try {
    Args args;
    args.reserve(static_cast<size_t>(objc > 0 ? objc - 1 : 0));
    for (int i = 1; i < objc; ++i) args.push_back(from_obj(objv[i]));
    (*fn)(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkor: error in event handler: %s\n", error_text(e).c_str());
    std::fflush(stderr);
    error = std::current_exception();
  } catch (...) {
    std::fprintf(stderr, "velkor: unknown error in event handler\n");
    std::fflush(stderr);
    error = std::current_exception();
  }
  g_frame = outer;
  report(error);
  if (frame.has_result) Tcl_SetObjResult(ip, str_obj(frame.result).get());
  else Tcl_ResetResult(ip);
  return frame.brk ? TCL_BREAK : TCL_OK;
}

void delete_cmd_data(ClientData cd) { delete static_cast<CmdData*>(cd); }

std::string create_command(Handler fn, std::string_view prefix = "cb") {
  std::string name = next_name(prefix);
  auto* data = new CmdData{std::make_shared<Handler>(std::move(fn))};
  Tcl_CreateObjCommand(need_interp(), name.c_str(), trampoline, data, delete_cmd_data);
  return name;
}

void release_owner(const std::string& path) {
  auto it = owners().find(path);
  if (it == owners().end()) return;
  Owned owned = std::move(it->second);
  owners().erase(it);
  for (const auto& t : owned.timers) call("after", "cancel", t);
  for (const auto& v : owned.vars) Tcl_UnsetVar(g_interp, v.c_str(), TCL_GLOBAL_ONLY);
  for (const auto& c : owned.commands) Tcl_DeleteCommand(g_interp, c.c_str());
  for (auto& o : owned.objects) graveyard().push_back(std::move(o));
  Tcl_ResetResult(g_interp);
}

// Bound to the VkRelease tag, which comes last in the tags of every widget
// that owns something: it runs after the widget's own <Destroy> bindings, so
// those can still use what the widget owns.
int destroyed_cmd(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
  Depth depth;
  if (objc == 2) release_owner(Tcl_GetString(objv[1]));
  return TCL_OK;
}

int bgerror_cmd(ClientData, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
  std::string msg = objc > 1 ? from_obj(objv[1]) : std::string("unknown error");
  std::string info;
  if (const char* ei = Tcl_GetVar(ip, "errorInfo", TCL_GLOBAL_ONLY)) info = ei;
  std::fprintf(stderr, "velkor: background error: %s\n%s\n", msg.c_str(), info.c_str());
  std::fflush(stderr);
  Tcl_ResetResult(ip);
  report(std::make_exception_ptr(Error(msg)));
  Tcl_ResetResult(ip);
  return TCL_OK;
}

Owned& owned_by(const std::string& path) {
  auto it = owners().find(path);
  if (it != owners().end()) return it->second;
  if (!exists(path)) throw Error("cannot attach to widget " + path + ": it does not exist");
  std::vector<std::string> tags = call_list("bindtags", path);
  tags.emplace_back("VkRelease");
  call("bindtags", path, tags);
  return owners()[path];
}

[[noreturn]] void throw_tcl(const std::vector<Arg>& words) {
  std::string msg = from_obj(Tcl_GetObjResult(g_interp));
  std::string head = words.empty() ? std::string() : from_obj(words[0].get());
  if (words.size() > 1) head += " " + from_obj(words[1].get());
  Tcl_ResetResult(g_interp);
  throw Error(head + ": " + msg);
}

}  // namespace

// ---- Obj --------------------------------------------------------------------

Obj::Obj(Tcl_Obj* o) : obj_(o) {
  if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(const Obj& o) : obj_(o.obj_) {
  if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(Obj&& o) noexcept : obj_(o.obj_) { o.obj_ = nullptr; }
Obj& Obj::operator=(Obj o) noexcept {
  std::swap(obj_, o.obj_);
  return *this;
}
Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}
std::string Obj::str() const { return obj_ ? from_obj(obj_) : std::string(); }
std::vector<std::string> Obj::list() const {
  std::vector<std::string> out;
  if (!obj_) return out;
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(g_interp, obj_, &n, &items) != TCL_OK) {
    std::string msg = from_obj(Tcl_GetObjResult(g_interp));
    Tcl_ResetResult(g_interp);
    throw Error("not a list: " + msg);
  }
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(from_obj(items[i]));
  return out;
}

Obj str_obj(std::string_view s) {
  if (same_in_tcl(s) || !g_utf8) return Obj(Tcl_NewStringObj(s.data(), static_cast<int>(s.size())));
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(g_utf8, s.data(), static_cast<int>(s.size()), &ds);
  Obj o(Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return o;
}

std::string from_obj(Tcl_Obj* o) {
  int n = 0;
  const char* p = Tcl_GetStringFromObj(o, &n);
  std::string_view raw(p, static_cast<size_t>(n));
  if (same_in_tcl(raw) || !g_utf8) return std::string(raw);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(g_utf8, p, n, &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

Arg::Arg(std::string_view s) : obj_(str_obj(s)) {}
Arg::Arg(int v) : obj_(Tcl_NewIntObj(v)) {}
Arg::Arg(long long v) : obj_(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v))) {}
Arg::Arg(double v) : obj_(Tcl_NewDoubleObj(v)) {}
Arg::Arg(const std::vector<std::string>& items) : obj_(list(items)) {}

Obj list(const std::vector<std::string>& items) {
  Obj l(Tcl_NewListObj(0, nullptr));
  for (const auto& s : items) Tcl_ListObjAppendElement(nullptr, l.get(), str_obj(s).get());
  return l;
}

Obj list_of(const std::vector<Arg>& items) {
  Obj l(Tcl_NewListObj(0, nullptr));
  for (const auto& a : items) Tcl_ListObjAppendElement(nullptr, l.get(), a.get());
  return l;
}

Obj pad(int a, int b) { return list_of({a, b}); }

int winfo(std::string_view what, const std::string& path) { return static_cast<int>(call_int("winfo", what, path)); }

int pack_padding(const std::string& path, std::string_view option) {
  std::vector<std::string> info = call_list("pack", "info", path);
  int total = 0;
  for (size_t i = 0; i + 1 < info.size(); i += 2) {
    if (info[i] != option) continue;
    // One number pads both sides alike; a pair gives each side its own.
    std::vector<std::string> sides = call_list("lrange", info[i + 1], 0, "end");
    for (const auto& side : sides) total += static_cast<int>(to_int(side));
    if (sides.size() == 1) total *= 2;
  }
  return total;
}

// ---- interpreter --------------------------------------------------------------

Tcl_Interp* init_tcl(const char* argv0) {
  if (g_interp) return g_interp;
  Tcl_FindExecutable(argv0);
  Tcl_Interp* ip = Tcl_CreateInterp();
  if (Tcl_Init(ip) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(ip);
    Tcl_DeleteInterp(ip);
    throw Error("cannot initialise Tcl: " + msg);
  }
  g_interp = ip;
  g_utf8 = Tcl_GetEncoding(ip, "utf-8");
  Tcl_Eval(ip, "namespace eval ::vk {}");
  Tcl_CreateObjCommand(ip, "::vk::destroyed", destroyed_cmd, nullptr, nullptr);
  Tcl_CreateObjCommand(ip, "::vk::bgerror", bgerror_cmd, nullptr, nullptr);
  Tcl_Eval(ip, "interp bgerror {} ::vk::bgerror");
  Tcl_SetVar(ip, "argv", "", TCL_GLOBAL_ONLY);
  Tcl_SetVar(ip, "argc", "0", TCL_GLOBAL_ONLY);
  return ip;
}

Tcl_Interp* init(const char* argv0) {
  init_tcl(argv0);
  if (!g_tk_loaded) {
    // Left to itself, package require finds Tk by asking every Tcl module
    // folder and every folder below auto_path (all of /usr/lib on Debian),
    // some milliseconds.  Tk's index normally lies in one of the platform's
    // package folders: read from there, it makes the require direct.  Without
    // it, the require searches as it always does and reports a missing Tk.
    Tcl_Eval(g_interp,
             "apply {{} {foreach dir $::tcl_pkgPath {"
             " set dir [file join $dir tk8.6]; set index [file join $dir pkgIndex.tcl];"
             " if {[file isfile $index] && ![catch {source $index}]} break}}}");
    Tcl_ResetResult(g_interp);
    if (Tcl_Eval(g_interp, "package require Tk 8.6") != TCL_OK) {
      std::string msg = Tcl_GetStringResult(g_interp);
      // Tk reports its own failures (no display) with an error code that
      // begins with TK; anything else means the package or its library is
      // not there.
      const char* code = Tcl_GetVar(g_interp, "errorCode", TCL_GLOBAL_ONLY);
      bool from_tk = code && std::string_view(code).substr(0, 3) == "TK ";
      Tcl_ResetResult(g_interp);
      if (from_tk) throw Error("cannot start Tk: " + msg);
      throw ToolkitMissing("cannot load Tk: " + msg);
    }
    g_tk_loaded = true;
    void* stubs = nullptr;
    if (Tcl_PkgRequireEx(g_interp, "Tk", "8.6", 0, &stubs)) tkStubsPtr = static_cast<const TkStubs*>(stubs);
    Tcl_ResetResult(g_interp);
    Tcl_Eval(g_interp, "bind VkRelease <Destroy> {::vk::destroyed %W}");
    // Tk may have replaced the handler while loading; ours writes to stderr.
    Tcl_Eval(g_interp, "interp bgerror {} ::vk::bgerror");
  }
  return g_interp;
}

Tcl_Interp* interp() { return need_interp(); }
bool initialised() { return g_interp != nullptr; }

bool app_alive() {
  // The widget command of "." goes when the window does; asking for it runs
  // no Tk command, which would fail once the application is destroyed.
  Tcl_CmdInfo info;
  return g_interp && g_tk_loaded && Tcl_GetCommandInfo(g_interp, ".", &info) != 0;
}

Obj callv_obj(const std::vector<Arg>& words) {
  Tcl_Interp* ip = need_interp();
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const auto& w : words) objv.push_back(w.get());
  Depth depth;
  if (Tcl_EvalObjv(ip, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) throw_tcl(words);
  Obj result(Tcl_GetObjResult(ip));
  Tcl_ResetResult(ip);
  return result;
}

std::string callv(const std::vector<Arg>& words) { return callv_obj(words).str(); }

std::string eval(const char* script) {
  Tcl_Interp* ip = need_interp();
  Obj s = str_obj(script);
  Depth depth;
  if (Tcl_EvalObjEx(ip, s.get(), TCL_EVAL_GLOBAL) != TCL_OK) {
    std::string msg = from_obj(Tcl_GetObjResult(ip));
    Tcl_ResetResult(ip);
    throw Error("script: " + msg);
  }
  std::string out = from_obj(Tcl_GetObjResult(ip));
  Tcl_ResetResult(ip);
  return out;
}

long long to_int(const std::string& s) {
  Tcl_WideInt v = 0;
  Obj o = str_obj(s);
  if (Tcl_GetWideIntFromObj(nullptr, o.get(), &v) != TCL_OK) throw Error("expected an integer, got \"" + s + "\"");
  return static_cast<long long>(v);
}

double to_double(const std::string& s) {
  double v = 0;
  Obj o = str_obj(s);
  if (Tcl_GetDoubleFromObj(nullptr, o.get(), &v) != TCL_OK) throw Error("expected a number, got \"" + s + "\"");
  return v;
}

// ---- images -----------------------------------------------------------------

PhotoPixels photo_pixels(const std::string& name) {
  Tk_PhotoHandle photo = tkStubsPtr ? Tk_FindPhoto(need_interp(), name.c_str()) : nullptr;
  if (!photo) throw Error("no photo image named " + name);
  Tk_PhotoImageBlock block;
  Tk_PhotoGetImage(photo, &block);
  PhotoPixels out;
  out.width = block.width;
  out.height = block.height;
  out.rgba.reserve(static_cast<size_t>(block.width) * static_cast<size_t>(block.height));
  for (int y = 0; y < block.height; ++y) {
    const unsigned char* row = block.pixelPtr + static_cast<ptrdiff_t>(y) * block.pitch;
    for (int x = 0; x < block.width; ++x) {
      const unsigned char* p = row + static_cast<ptrdiff_t>(x) * block.pixelSize;
      uint32_t v = 0;
      for (int c = 0; c < 4; ++c) v = v << 8 | p[block.offset[c]];
      out.rgba.push_back(v);
    }
  }
  return out;
}

// ---- fonts ------------------------------------------------------------------

int text_width(std::string_view font, std::string_view text) {
  struct Measured {
    Tk_Font font = nullptr;
    std::unordered_map<std::string, int> widths;
  };
  static std::unordered_map<std::string, Measured> fonts;
  Measured& m = fonts[std::string(font)];
  if (!m.font) {
    Tcl_Interp* ip = need_interp();
    Tk_Window main = tkStubsPtr ? Tk_MainWindow(ip) : nullptr;
    if (!main) throw Error("font measure: Tk has no main window");
    Obj name = str_obj(font);
    m.font = Tk_AllocFontFromObj(ip, main, name.get());
    if (!m.font) throw_tcl({Arg("font"), Arg("measure")});
  }
  std::string key(text);
  if (auto it = m.widths.find(key); it != m.widths.end()) return it->second;
  Obj obj = str_obj(text);
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(obj.get(), &length);
  int width = Tk_TextWidth(m.font, bytes, length);
  m.widths.emplace(std::move(key), width);
  return width;
}

// ---- widgets ----------------------------------------------------------------

std::string child(const std::string& parent, std::string_view kind) {
  std::string name = std::string(kind) + std::to_string(++g_counter);
  return parent == "." ? "." + name : parent + "." + name;
}

namespace {

// Tk 8.6 gives every window an X input context on its first event, and making
// one costs four round trips to the X server (and each context alive makes
// the next one dearer): a page of a few hundred labels spends more time on
// them than on anything else.  Only a window that takes typed text uses its
// context, so the widgets that never do are marked as having been given
// theirs.  The mark is the window's flag TK_CHECKED_IC together with the
// display's input method generation (the int that Tk_FakeWin lays out after
// minReqHeight when Tk uses input methods), which Tk compares before it
// trusts the flag.  After the input method restarts, the generation moves on
// and Tk makes the contexts as usual.  The score page builds in half the time
// with the mark.
//
// The generation is a private field of Tk's window record, so it is written
// only where this file was compiled against, and runs on, the Tk patch level
// whose layout was checked; any other Tk makes every context itself.
// tests/gui/tk_layout_test.cpp holds the layout against the installed Tk's
// private header: move INPUT_CONTEXT_TK on only when it passes there.
constexpr std::string_view INPUT_CONTEXT_TK = "8.6.13";

bool takes_no_text(std::string_view type) {
  static constexpr std::string_view passive[] = {"frame",      "label",       "button",         "canvas",
                                                 "scrollbar",  "ttk::frame",  "ttk::label",     "ttk::button",
                                                 "ttk::scrollbar", "ttk::treeview", "ttk::separator"};
  for (std::string_view p : passive)
    if (type == p) return true;
  return false;
}

#ifdef TK_USE_INPUT_METHODS
Tk_FakeWin* window_record(const std::string& path) {
  Tk_Window w = Tk_NameToWindow(g_interp, path.c_str(), Tk_MainWindow(g_interp));
  if (!w) Tcl_ResetResult(g_interp);
  return reinterpret_cast<Tk_FakeWin*>(w);
}
#endif

// The input method generation of the display, read off a probe window that
// Tk has just given a context; nothing when Tk uses no input method or is not
// the patch level of INPUT_CONTEXT_TK.
std::optional<int> input_method_generation() {
#ifndef TK_USE_INPUT_METHODS
  return std::nullopt;
#else
  static std::optional<std::optional<int>> known;
  if (known) return *known;
  known.emplace();
  if (!tkStubsPtr) return std::nullopt;
  // A Tk built without input methods answers 0 here, whatever its layout:
  // no window gets a context, and there is nothing to skip.
  if (call("tk", "useinputmethods") != "1") return std::nullopt;
  std::string running = call("package", "present", "Tk");
  if (std::string_view(TK_PATCH_LEVEL) != INPUT_CONTEXT_TK || running != INPUT_CONTEXT_TK) {
    // Said once, at the first window: a maintainer comparing timings must
    // know that the pages are building the slow way.
    std::fprintf(stderr,
                 "velkor: Tk %s (built against %s) is not Tk %s, whose private window layout was checked: every "
                 "window makes its own X input context, and pages build more slowly (the score page about 1.8x)\n",
                 running.c_str(), TK_PATCH_LEVEL, std::string(INPUT_CONTEXT_TK).c_str());
    return std::nullopt;
  }
  std::string probe = child(".", "improbe");
  call("frame", probe);
  call("winfo", "id", probe);  // the X window exists from here on
  call("event", "generate", probe, "<<VkProbe>>");
  Tk_FakeWin* fake = window_record(probe);
  if (fake && (fake->flags & TK_CHECKED_IC) && fake->dummy9) known->emplace(fake->dummy20);
  Tcl_ResetResult(g_interp);
  call("destroy", probe);
  return *known;
#endif
}

void skip_input_context(const std::string& path) {
#ifdef TK_USE_INPUT_METHODS
  std::optional<int> generation = input_method_generation();
  if (!generation) return;
  if (Tk_FakeWin* fake = window_record(path)) {
    fake->flags |= TK_CHECKED_IC;
    fake->dummy20 = *generation;
  }
#else
  (void)path;
#endif
}

}  // namespace

std::string make(std::string_view type, const std::string& parent, const std::vector<Arg>& options) {
  std::string path = child(parent);
  std::vector<Arg> words{Arg(type), Arg(path)};
  words.insert(words.end(), options.begin(), options.end());
  callv(words);
  if (takes_no_text(type)) skip_input_context(path);
  return path;
}

bool exists(const std::string& path) { return call("winfo", "exists", path) == "1"; }

void destroy(const std::string& path) {
  if (exists(path)) call("destroy", path);
}

std::vector<std::string> children(const std::string& path) { return call_list("winfo", "children", path); }

void destroy_children(const std::string& path) {
  for (const auto& c : children(path)) destroy(c);
}

void update() { call("update"); }
void update_idletasks() { call("update", "idletasks"); }

void run_until(const std::function<bool()>& done) {
  while (app_alive() && !done()) {
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
    if (g_depth == 0) flush_graveyard();
  }
}

void main_loop() {
  run_until([] { return false; });
  flush_graveyard();
}

// ---- handlers -------------------------------------------------------------

void break_event() {
  if (g_frame) g_frame->brk = true;
}

void set_result(std::string_view s) {
  if (!g_frame) return;
  g_frame->has_result = true;
  g_frame->result = std::string(s);
}

std::string command(const std::string& owner, Handler fn) {
  std::string name = create_command(std::move(fn));
  if (!owner.empty()) owned_by(owner).commands.push_back(name);
  return name;
}

void bind(const std::string& target, std::string_view event, Handler fn, std::string_view fields, bool add,
          const std::string& owner) {
  bool widget = !target.empty() && target[0] == '.';
  std::string own = owner.empty() && widget ? target : owner;
  if (widget && event != "<Destroy>") {
    // A handler may destroy its own widget; the class and toplevel bindings
    // that Tk would run next must not see the dead widget.
    fn = [target, inner = std::move(fn)](const Args& a) {
      inner(a);
      if (!exists(target)) break_event();
    };
  }
  std::string name = command(own, std::move(fn));
  std::string script = (add ? "+" : "") + name;
  if (!fields.empty()) script += " " + std::string(fields);
  call("bind", target, event, script);
}

void bind_return(const std::string& target, Handler fn, const std::string& owner) {
  tk::bind(target, "<Return>", fn, "", false, owner);
  tk::bind(target, "<KP_Enter>", std::move(fn), "", false, owner);
}

void bind_wheel(const std::string& target, std::function<void(int, int, int)> fn, const std::string& owner) {
  auto shared = std::make_shared<std::function<void(int, int, int)>>(std::move(fn));
  auto with = [shared](int fixed) {
    return [shared, fixed](const Args& a) {
      int delta = fixed != 0 ? fixed : static_cast<int>(to_int(a.at(0)));
      (*shared)(delta, static_cast<int>(to_int(a.at(1))), static_cast<int>(to_int(a.at(2))));
    };
  };
  tk::bind(target, "<MouseWheel>", with(0), "%D %X %Y", false, owner);
  tk::bind(target, "<Button-4>", with(120), "0 %X %Y", false, owner);
  tk::bind(target, "<Button-5>", with(-120), "0 %X %Y", false, owner);
}

// ---- errors in handlers ------------------------------------------------------

void set_error_reporter(ErrorReporter reporter) { error_reporter() = std::move(reporter); }

std::string error_text(const std::exception& e) {
  std::string out = e.what();
  const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
  if (!nested || !nested->nested_ptr()) return out;
  try {
    std::rethrow_exception(nested->nested_ptr());
  } catch (const std::exception& inner) {
    out += "; caused by: " + error_text(inner);
  } catch (...) {
    out += "; caused by an unknown error";
  }
  return out;
}

// ---- timers and variables -------------------------------------------------

namespace {
std::string schedule(const std::string& owner, const std::vector<Arg>& when, std::function<void()> fn) {
  auto id = std::make_shared<std::string>();
  auto name = std::make_shared<std::string>();
  Handler h = [owner, id, name, fn = std::move(fn)](const Args&) {
    if (!owner.empty()) {
      auto it = owners().find(owner);
      if (it != owners().end()) std::erase(it->second.timers, *id);
      if (!exists(owner)) return;
    }
    // One shot: the command goes away after this run (the trampoline keeps
    // the handler alive until it returns).
    Tcl_DeleteCommand(g_interp, name->c_str());
    if (!owner.empty()) {
      auto it = owners().find(owner);
      if (it != owners().end()) std::erase(it->second.commands, *name);
    }
    fn();
  };
  *name = command(owner, std::move(h));
  std::vector<Arg> words{Arg("after")};
  words.insert(words.end(), when.begin(), when.end());
  words.emplace_back(*name);
  *id = callv(words);
  if (!owner.empty()) owned_by(owner).timers.push_back(*id);
  return *id;
}
}  // namespace

std::string after(const std::string& owner, int ms, std::function<void()> fn) {
  return schedule(owner, {Arg(ms < 0 ? 0 : ms)}, std::move(fn));
}

std::string after_idle(const std::string& owner, std::function<void()> fn) {
  return schedule(owner, {Arg("idle")}, std::move(fn));
}

void cancel(const std::string& timer_id) {
  if (!timer_id.empty() && g_interp) call("after", "cancel", timer_id);
}

Var::Var(const std::string& owner, std::string_view initial) : name_(next_name("var")) {
  set(initial);
  if (!owner.empty()) owned_by(owner).vars.push_back(name_);
}

std::string Var::get() const {
  Tcl_Obj* v = Tcl_GetVar2Ex(need_interp(), name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
  return v ? from_obj(v) : std::string();
}

void Var::set(std::string_view v) const {
  Obj o = str_obj(v);
  Tcl_SetVar2Ex(need_interp(), name_.c_str(), nullptr, o.get(), TCL_GLOBAL_ONLY);
}

// ---- ownership --------------------------------------------------------------

void adopt_erased(const std::string& path, std::shared_ptr<void> obj) {
  owned_by(path).objects.push_back(std::move(obj));
}

// ---- modal dialogs ---------------------------------------------------------

void run_modal(const std::string& toplevel) {
  if (!exists(toplevel)) return;
  call("update", "idletasks");
  if (call("winfo", "viewable", toplevel) != "1") call("tkwait", "visibility", toplevel);
  if (exists(toplevel)) {
    try {
      call("grab", "set", toplevel);
    } catch (const Error&) {
      // Another application holds a global grab: the dialog still works.
    }
  }
  if (exists(toplevel)) call("tkwait", "window", toplevel);
}

}  // namespace velkor::tk

namespace velkor::test_hooks {

bool skips_input_contexts() { return tk::input_method_generation().has_value(); }

void skip_input_context(const std::string& path) { tk::skip_input_context(path); }

bool has_input_context(const std::string& path) {
#ifdef TK_USE_INPUT_METHODS
  if (skips_input_contexts()) {
    Tk_FakeWin* fake = tk::window_record(path);
    return fake && fake->dummy9 != nullptr;
  }
#else
  (void)path;
#endif
  throw tk::Error("the input context of " + path + " is not readable on Tk " + tk::call("package", "present", "Tk"));
}

}  // namespace velkor::test_hooks
