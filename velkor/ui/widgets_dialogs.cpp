// The modal windows of the kit: the form dialog, the yes/no and notice box,
// the question with answers of its own, and the paste box.
#include <algorithm>
#include <memory>

#include "velkor/core/text.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::widgets {

using config::C;
using config::px;

namespace {

// The deepest widget of the application under the pointer; empty when none.
std::string under_pointer() {
  return tk::call("winfo", "containing", tk::winfo("pointerx", "."), tk::winfo("pointery", "."));
}

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Places toplevel `win` (w by h) over the toplevel of `master`.
void place_over(const std::string& win, const std::string& master, int w, int h) {
  std::string top = tk::call("winfo", "toplevel", master);
  auto [x, y] = dialog_position(tk::winfo("rootx", top), tk::winfo("rooty", top), tk::winfo("width", top),
                                tk::winfo("height", top), w, h);
  tk::call("wm", "geometry", win,
           std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y));
}

// A new modal window titled `title` over the toplevel of `master`, holding
// the grab once it can (wait_closed takes it when it cannot yet).
std::string modal_window(const std::string& master, std::string_view title) {
  std::string win = tk::make("toplevel", master, {"-bg", C.CARD});
  tk::call("wm", "title", win, title);
  tk::call("wm", "transient", win, tk::call("winfo", "toplevel", master));
  try {
    tk::call("grab", "set", win);
  } catch (const tk::Error&) {
    // Not viewable yet.
  }
  return win;
}

int g_modal_waits = 0;

// Waits in a nested event loop until `win` is destroyed, holding a local grab
// while it is open.
void wait_closed(const std::string& win) {
  ModalWait wait;
  try {
    tk::run_modal(win);
  } catch (const tk::Error&) {
    // Destroyed before it became visible: nothing left to wait for.
  }
}

}  // namespace

ModalWait::ModalWait() { ++g_modal_waits; }
ModalWait::~ModalWait() { --g_modal_waits; }
bool modal_open() { return g_modal_waits > 0; }

std::pair<int, int> dialog_position(int top_x, int top_y, int top_w, int top_h, int w, int h) {
  int x = top_x + floor_div(top_w - w, 2);
  int y = top_y + std::max(px(40), floor_div(top_h - h, 3));
  return {std::max(0, x), std::max(0, y)};
}

// ---- form dialog -------------------------------------------------------------------

struct FormDialog::State {
  struct Input {
    std::string key, widget;
    bool textarea = false;
    tk::Var var;
  };
  std::string path, error;
  SubmitHandler on_submit;
  std::vector<Input> inputs;
  std::optional<TextMap> result;

  void submit() {
    if (!tk::exists(path)) return;
    TextMap values;
    for (const auto& in : inputs) {
      std::string raw = in.textarea ? tk::call(in.widget, "get", "1.0", "end") : in.var.get();
      values.set(in.key, text::trim(raw));
    }
    if (on_submit) {
      std::optional<std::string> message = on_submit(values);
      if (message && !message->empty()) {
        tk::call(error, "configure", "-text", *message);
        return;
      }
    }
    result = std::move(values);
    tk::destroy(path);
  }

  void cancel() {
    if (!tk::exists(path)) return;
    result.reset();
    tk::destroy(path);
  }
};

FormDialog::FormDialog(const std::string& master, std::string_view title, const std::vector<FormField>& fields,
                       FormOptions options)
    : state_(std::make_shared<State>()) {
  State* st = state_.get();
  st->path = tk::make("toplevel", master, {"-bg", C.CARD});
  // The window keeps the state alive for its handlers; the handle for show().
  tk::adopt_erased(st->path, state_);
  const std::string& dlg = st->path;
  tk::call("wm", "title", dlg, title);
  tk::call("wm", "resizable", dlg, 0, 0);
  tk::call("wm", "transient", dlg, tk::call("winfo", "toplevel", master));
  st->on_submit = std::move(options.on_submit);

  std::string body = tk::make("frame", dlg, {"-bg", C.CARD});
  tk::call("pack", body, "-fill", "both", "-expand", 1, "-padx", px(22), "-pady", px(20));
  std::string head = tk::make(
      "label", body, {"-text", title, "-bg", C.CARD, "-fg", C.TEXT, "-font", config::font(14, true), "-anchor", "w"});
  tk::call("pack", head, "-fill", "x");
  std::string sep = tk::make("frame", body, {"-bg", C.BORDER, "-height", 1});
  tk::call("pack", sep, "-fill", "x", "-pady", tk::pad(px(12), px(16)));

  for (const FormField& f : fields) {
    std::string label_text = f.label + (f.required ? " *" : "");
    std::string label = tk::make("label", body, {"-text", label_text, "-bg", C.CARD, "-fg", C.TEXT_2, "-font",
                                                 config::font(9), "-anchor", "w"});
    tk::call("pack", label, "-fill", "x");
    std::string initial;
    if (const std::string* v = options.initial.find(f.key)) initial = *v;
    else if (f.default_value) initial = *f.default_value;

    State::Input in;
    in.key = f.key;
    if (f.type == "combo") {
      in.var = tk::Var(dlg, initial);
      in.widget = tk::make("ttk::combobox", body, {"-textvariable", in.var.name(), "-values", f.options, "-state",
                                                   "readonly", "-font", config::font(10)});
    } else if (f.type == "textarea") {
      in.textarea = true;
      in.widget = tk::make("text", body,
                           {"-height", 4, "-font", config::font(10), "-bg", C.CARD, "-fg", C.TEXT, "-relief", "flat",
                            "-highlightthickness", 1, "-highlightbackground", C.BORDER_STRONG, "-highlightcolor",
                            C.PRIMARY, "-wrap", "word", "-padx", px(8), "-pady", px(6)});
      tk::call(in.widget, "insert", "1.0", initial);
    } else {
      in.var = tk::Var(dlg, initial);
      in.widget = tk::make("ttk::entry", body, {"-textvariable", in.var.name(), "-font", config::font(10)});
    }
    int below = f.hint.empty() ? px(12) : px(4);
    tk::call("pack", in.widget, "-fill", "x", "-pady", tk::pad(px(4), below), "-ipady", in.textarea ? 0 : px(2));
    if (!f.hint.empty()) {
      std::string hint = tk::make("label", body, {"-text", f.hint, "-bg", C.CARD, "-fg", C.TEXT_3, "-font",
                                                  config::font(8), "-anchor", "w"});
      tk::call("pack", hint, "-fill", "x", "-pady", tk::pad(0, px(10)));
    }
    // Return in a text box is a line break, never a submit.
    if (!in.textarea) tk::bind_return(in.widget, [st](const tk::Args&) { st->submit(); }, dlg);
    st->inputs.push_back(std::move(in));
  }

  st->error = tk::make("label", body, {"-text", "", "-bg", C.CARD, "-fg", C.DANGER, "-font", config::font(9),
                                       "-anchor", "w", "-wraplength", px(360)});
  tk::call("pack", st->error, "-fill", "x", "-pady", tk::pad(0, px(2)));
  std::string row = tk::make("frame", body, {"-bg", C.CARD});
  tk::call("pack", row, "-fill", "x", "-pady", tk::pad(px(4), 0));
  std::string ok = tk::make("ttk::button", row, {"-text", options.submit_text, "-style", "Primary.TButton", "-command",
                                                 tk::cmd(dlg, [st] { st->submit(); })});
  tk::call("pack", ok, "-side", "right");
  std::string cancel = tk::make("ttk::button", row, {"-text", "取消", "-style", "Secondary.TButton", "-command",
                                                     tk::cmd(dlg, [st] { st->cancel(); })});
  tk::call("pack", cancel, "-side", "right", "-padx", tk::pad(0, px(8)));
  tk::bind(dlg, "<Escape>", [st](const tk::Args&) { st->cancel(); });

  if (!st->inputs.empty()) {
    try {
      tk::call("focus", st->inputs.front().widget);
    } catch (const tk::Error&) {
    }
  }
  tk::update_idletasks();
  place_over(dlg, master, px(options.width), tk::winfo("reqheight", dlg));
  try {
    tk::call("grab", "set", dlg);
  } catch (const tk::Error&) {
    // Not viewable yet: show() takes the grab once it is.
  }
}

const std::string& FormDialog::path() const { return state_->path; }
const std::string& FormDialog::error_label() const { return state_->error; }

std::string FormDialog::input(std::string_view key) const {
  for (const auto& in : state_->inputs)
    if (in.key == key) return in.widget;
  return "";
}

void FormDialog::submit() { state_->submit(); }
void FormDialog::cancel() { state_->cancel(); }

std::optional<TextMap> FormDialog::show() {
  wait_closed(state_->path);
  return state_->result;
}

// ---- prompts ------------------------------------------------------------------------

int message_wrap_length(std::string_view font) {
  // Tk breaks a message line only at blanks, which Chinese text hardly has:
  // a question is best kept on one line up to about 40 characters, and a
  // longer one is cut where the blanks fall.
  std::string sample;
  for (int i = 0; i < MESSAGE_WRAP_CHARS; ++i) sample += "汉";
  return static_cast<int>(tk::call_int("font", "measure", font, sample));
}

void setup_dialogs() {
  // Tk's own dialogs (message boxes, file and folder choosers) speak the
  // language of the interface, whatever the system locale says.  The
  // catalogue ships with Tk; msgcat loads it for every package that
  // registered one, Tk included.
  tk::call("::msgcat::mclocale", "zh_cn");
  // Above the message box's own widgetDefault setting, which suits English.
  tk::call("option", "add", "*Dialog.msg.wrapLength", message_wrap_length("TkCaptionFont"));
}

bool ask(const std::string& master, std::string_view title, std::string_view message, std::string_view kind) {
  std::string parent = tk::call("winfo", "toplevel", master);
  if (kind == "ok") {
    standard_dialog("tk_messageBox", "-type", "ok", "-icon", "info", "-title", title, "-message", message, "-parent",
                    parent);
    return true;
  }
  return standard_dialog("tk_messageBox", "-type", "yesno", "-icon", "question", "-title", title, "-message",
                         message, "-parent", parent) == "yes";
}

bool pointer_over(const std::string& widget) {
  std::string under = under_pointer();
  return under == widget || under.rfind(widget + ".", 0) == 0;
}

std::optional<size_t> ask_choice(const std::string& master, std::string_view title, std::string_view message,
                                 const std::vector<std::string>& answers) {
  // From the first event the question lets through until it is answered.
  ModalWait wait;
  std::string before = tk::call("focus");
  // What the pointer is over: the widget clicked to ask, if any.
  std::string clicked = under_pointer();
  std::string win = modal_window(master, title);
  tk::call("wm", "resizable", win, 0, 0);
  auto result = std::make_shared<std::optional<size_t>>();

  std::string font = tk::list(config::font(10)).str();
  std::string label = tk::make("label", win, {"-text", message, "-bg", C.CARD, "-fg", C.TEXT, "-font", config::font(10),
                                              "-justify", "left", "-anchor", "w", "-wraplength",
                                              message_wrap_length(font)});
  tk::call("pack", label, "-fill", "x", "-padx", px(24), "-pady", tk::pad(px(22), px(4)));
  std::string row = tk::make("frame", win, {"-bg", C.CARD});
  tk::call("pack", row, "-fill", "x", "-padx", px(24), "-pady", tk::pad(px(16), px(20)));
  std::string first;
  for (size_t i = 0; i < answers.size(); ++i) {
    std::string button =
        tk::make("ttk::button", row,
                 {"-text", answers[i], "-style", i == 0 ? "Primary.TButton" : "Secondary.TButton", "-command",
                  tk::cmd(win, [win, result, i] {
                    *result = i;
                    tk::destroy(win);
                  })});
    tk::call("pack", button, "-side", "right", "-padx", i == 0 ? tk::pad(0, 0) : tk::pad(0, px(8)));
    if (i == 0) first = button;
  }
  tk::bind(win, "<Escape>", [win](const tk::Args&) { tk::destroy(win); });
  tk::bind_return(win, [win](const tk::Args&) {
    std::string focused = tk::call("focus");
    if (!focused.empty() && tk::call("winfo", "toplevel", focused) == win &&
        tk::call("winfo", "class", focused) == "TButton")
      tk::call(focused, "invoke");
  });
  tk::update_idletasks();
  place_over(win, master, std::max(px(360), tk::winfo("reqwidth", win)), tk::winfo("reqheight", win));
  // The keyboard focus can move to a window only once it is on the screen.
  try {
    tk::call("tkwait", "visibility", win);
    if (!first.empty() && tk::exists(first)) tk::call("focus", first);
  } catch (const tk::Error&) {
    // Closed before it was shown.
  }
  wait_closed(win);
  if (!tk::app_alive()) return *result;
  // The question took the keyboard from the application, which had it:
  // closing the question leaves Tk without it (the focus record of the
  // question's window goes with it), so it is claimed back.
  if (!before.empty() && tk::exists(before)) tk::call("focus", "-force", before);
  // The question's grab held back the <Leave> of the widget clicked to ask:
  // a themed one (a button, a selector) would keep its hover look until the
  // pointer came and went again.
  if (!clicked.empty() && tk::exists(clicked) && !pointer_over(clicked)) {
    try {
      if (tk::call(clicked, "instate", "active") == "1") tk::call(clicked, "state", "!active");
    } catch (const tk::Error&) {
      // Not a themed widget: it keeps its own hover look.
    }
  }
  return *result;
}

namespace {

// `s` without the lines of white space only before its first other line and
// after its last.
std::string without_blank_lines(std::string_view s) {
  size_t begin = std::string_view::npos, end = 0;
  for (size_t pos = 0;;) {
    size_t nl = s.find('\n', pos);
    size_t stop = nl == std::string_view::npos ? s.size() : nl;
    if (!text::trim_view(s.substr(pos, stop - pos)).empty()) {
      if (begin == std::string_view::npos) begin = pos;
      end = stop;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return begin == std::string_view::npos ? std::string() : std::string(s.substr(begin, end - begin));
}

}  // namespace

std::optional<std::string> ask_text(const std::string& master, std::string_view title, std::string_view prompt,
                                    bool whole_lines) {
  std::string win = modal_window(master, title);
  auto result = std::make_shared<std::optional<std::string>>();

  std::string label = tk::make("label", win, {"-text", prompt, "-bg", C.CARD, "-fg", C.TEXT_2, "-font", config::font(9),
                                              "-justify", "left", "-anchor", "w"});
  tk::call("pack", label, "-fill", "x", "-padx", px(20), "-pady", tk::pad(px(18), px(6)));
  std::string box = tk::make("text", win,
                             {"-height", 11, "-width", 46, "-font", config::font(10), "-bg", C.CARD_ALT, "-fg", C.TEXT,
                              "-relief", "flat", "-highlightthickness", 1, "-highlightbackground", C.BORDER_STRONG,
                              "-highlightcolor", C.PRIMARY, "-wrap", "none", "-padx", px(10), "-pady", px(8)});
  tk::call("pack", box, "-padx", px(20), "-fill", "both", "-expand", 1);
  tk::call("focus", box);

  std::string row = tk::make("frame", win, {"-bg", C.CARD});
  tk::call("pack", row, "-fill", "x", "-padx", px(20), "-pady", px(16));
  std::string ok = tk::make("ttk::button", row,
                            {"-text", "导入", "-style", "Primary.TButton", "-command", tk::cmd(win, [win, box, result, whole_lines] {
                               std::string typed = tk::call(box, "get", "1.0", "end");
                               *result = whole_lines ? without_blank_lines(typed) : text::trim(typed);
                               tk::destroy(win);
                             })});
  tk::call("pack", ok, "-side", "right");
  std::string cancel = tk::make("ttk::button", row, {"-text", "取消", "-style", "Secondary.TButton", "-command",
                                                     tk::cmd(win, [win] { tk::destroy(win); })});
  tk::call("pack", cancel, "-side", "right", "-padx", tk::pad(0, px(8)));

  tk::update_idletasks();
  int w = std::max(px(460), tk::winfo("reqwidth", win));
  place_over(win, master, w, tk::winfo("reqheight", win));
  wait_closed(win);
  return *result;
}

}  // namespace velkor::widgets
