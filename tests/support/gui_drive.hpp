// Driving modal windows from a test, and reading what widgets show.
//
// A modal dialog or message box runs its own event loop, so the test answers
// it from a timer.  The timer polls until the window is really there: under
// load the action may take longer than any fixed delay to open it, and a
// window nobody answers waits for ever.
// Header only: it needs Tk, which the support library does not link.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/ui/tk.hpp"

namespace velkor::testing {

struct Poll {
  std::function<bool()> ready;
  std::function<void()> act;
  int left;
};

inline void poll_step(const std::shared_ptr<Poll>& p) {
  if (p->ready()) {
    p->act();
    return;
  }
  if (--p->left <= 0) {
    ADD_FAILURE() << "the window the test waited for never opened";
    return;
  }
  velkor::tk::after(".", 20, [p] { poll_step(p); });
}

// Runs `act` as soon as `ready` says so, checking every 20 ms; reports a
// failure after `limit_ms` without the condition and stops polling.
inline void when_ready(std::function<bool()> ready, std::function<void()> act, int limit_ms = 20000) {
  auto p = std::make_shared<Poll>(Poll{std::move(ready), std::move(act), limit_ms / 20});
  velkor::tk::after(".", 20, [p] { poll_step(p); });
}

// The Toplevel child of `master` that is open now, or the empty text.
inline std::string open_toplevel(const std::string& master) {
  for (const auto& c : velkor::tk::children(master))
    if (velkor::tk::call("winfo", "class", c) == "Toplevel" && velkor::tk::call("winfo", "viewable", c) == "1")
      return c;
  return "";
}

// Answers the next message box of the main window: keeps its message in
// `message` (when given) and presses `button` ("yes", "no", "ok").
inline void answer_box(std::string* message, const std::string& button) {
  when_ready([] { return velkor::tk::exists(".__tk__messagebox") &&
                         velkor::tk::call("winfo", "viewable", ".__tk__messagebox") == "1"; },
             [message, button] {
               if (message) *message = velkor::tk::call(".__tk__messagebox.msg", "cget", "-text");
               velkor::tk::call(".__tk__messagebox." + button, "invoke");
             });
}

// Runs `fn` on the first dialog below `master` once it is on screen.
inline void on_dialog(const std::string& master, std::function<void(const std::string&)> fn) {
  when_ready([master] { return !open_toplevel(master).empty(); },
             [master, fn] { fn(open_toplevel(master)); });
}

// Answers every question of widgets::ask_choice that opens over `master`
// for as long as the returned watch lives: keeps its message and presses the
// button whose text is `answer`.  Other dialogs (a paste box has a text box)
// are left alone.
struct ChoiceWatch {
  std::vector<std::string> messages;
};

inline void choice_poll(const std::weak_ptr<ChoiceWatch>& weak, const std::string& master, const std::string& answer) {
  auto watch = weak.lock();
  if (!watch || !velkor::tk::exists(master)) return;
  std::string win = open_toplevel(master);
  if (!win.empty()) {
    std::string message, button;
    bool text_box = false;
    for (const auto& c : velkor::tk::children(win)) {
      std::string cls = velkor::tk::call("winfo", "class", c);
      if (cls == "Text") text_box = true;
      if (cls == "Label") message = velkor::tk::call(c, "cget", "-text");
      if (cls != "Frame") continue;
      for (const auto& b : velkor::tk::children(c))
        if (velkor::tk::call(b, "cget", "-text") == answer) button = b;
    }
    if (!text_box) {
      watch->messages.push_back(message);
      if (button.empty()) {
        ADD_FAILURE() << "the question has no answer " << answer;
        velkor::tk::destroy(win);
      } else {
        velkor::tk::call(button, "invoke");
      }
    }
  }
  velkor::tk::after(".", 20, [weak, master, answer] { choice_poll(weak, master, answer); });
}

inline std::shared_ptr<ChoiceWatch> watch_choices(const std::string& master, const std::string& answer) {
  auto watch = std::make_shared<ChoiceWatch>();
  std::weak_ptr<ChoiceWatch> weak = watch;
  velkor::tk::after(".", 20, [weak, master, answer] { choice_poll(weak, master, answer); });
  return watch;
}

// ---- reading widgets -------------------------------------------------------------

// Calls `fn` on every widget below `w`, depth first (a widget before its
// children).
inline void walk(const std::string& w, const std::function<void(const std::string&)>& fn) {
  for (const auto& c : velkor::tk::children(w)) {
    fn(c);
    walk(c, fn);
  }
}

// The -text of every widget below `w` whose class is one of `classes`, depth
// first; with `skip_empty` the empty ones are left out.
inline std::vector<std::string> widget_texts(const std::string& w, std::initializer_list<std::string_view> classes,
                                             bool skip_empty = false) {
  std::vector<std::string> out;
  walk(w, [&](const std::string& c) {
    std::string cls = velkor::tk::call("winfo", "class", c);
    for (std::string_view wanted : classes) {
      if (cls != wanted) continue;
      std::string text = velkor::tk::call(c, "cget", "-text");
      if (!skip_empty || !text.empty()) out.push_back(std::move(text));
      break;
    }
  });
  return out;
}

// The first widget below `w`, depth first, of class `cls` whose -text is
// `text`; empty when there is none.
inline std::string find_widget(const std::string& w, std::string_view cls, std::string_view text) {
  for (const auto& c : velkor::tk::children(w)) {
    if (velkor::tk::call("winfo", "class", c) == cls && velkor::tk::call(c, "cget", "-text") == text) return c;
    std::string below = find_widget(c, cls, text);
    if (!below.empty()) return below;
  }
  return "";
}
inline std::string find_button(const std::string& w, std::string_view text) {
  return find_widget(w, "TButton", text);
}

// The columns that data table `tree` shows, and whether it shows each of
// them whole: together no wider than the room for the rows (inside the
// theme's 2-pixel field border), and each column but those of `free_text`
// as wide as its heading and its widest cell with a few pixels to spare.
struct ColumnsInView {
  std::vector<std::string> keys;
  bool whole = true;
};
inline ColumnsInView columns_in_view(const std::string& tree, const std::vector<std::string>& free_text = {}) {
  namespace tk = velkor::tk;
  ColumnsInView view;
  view.keys = tk::call_list(tree, "cget", "-displaycolumns");
  if (view.keys == std::vector<std::string>{"#all"}) view.keys = tk::call_list(tree, "cget", "-columns");
  std::string cell = tk::call("ttk::style", "lookup", "Data.Treeview", "-font");
  std::string heading = tk::call("ttk::style", "lookup", "Data.Treeview.Heading", "-font");
  long long sum = 0;
  for (const std::string& key : view.keys) {
    long long width = tk::call_int(tree, "column", key, "-width");
    sum += width;
    if (std::find(free_text.begin(), free_text.end(), key) != free_text.end()) continue;
    int least = tk::text_width(heading, tk::call(tree, "heading", key, "-text"));
    for (const std::string& item : tk::call_list(tree, "children", ""))
      least = std::max(least, tk::text_width(cell, tk::call(tree, "set", item, key)));
    if (width < least + 8) view.whole = false;
  }
  if (sum > tk::call_int("winfo", "width", tree) - 4) view.whole = false;
  return view;
}

// Counts the <Configure> events of every widget for as long as it lives.  A
// layout that goes round for ever (a width that changes what a widget asks
// for, which changes the width) makes them without end and `update` never
// returns: past `limit` events since the last reset the watch calls `stop`,
// which takes away what goes round, so that the test can say so.
class ConfigureWatch {
 public:
  ConfigureWatch(int limit, std::function<void()> stop) : limit_(limit), stop_(std::move(stop)) {
    velkor::tk::bind("all", "<Configure>", [this](const velkor::tk::Args&) {
      if (++count_ > limit_ && !runaway_) {
        runaway_ = true;
        stop_();
      }
    }, "", true);
  }
  ~ConfigureWatch() { velkor::tk::call("bind", "all", "<Configure>", ""); }
  ConfigureWatch(const ConfigureWatch&) = delete;
  ConfigureWatch& operator=(const ConfigureWatch&) = delete;
  void reset() { count_ = 0; }
  bool runaway() const { return runaway_; }

 private:
  int limit_, count_ = 0;
  bool runaway_ = false;
  std::function<void()> stop_;
};

// A toast as it stands on the main window: its text and its text colour, and
// its label, which tells one toast from the next with the same text.
struct ShownToast {
  std::string text, color, path;
};
// The toasts on the main window (a new one replaces the one showing, so
// there is at most one).
inline std::vector<ShownToast> toasts() {
  std::vector<ShownToast> out;
  for (const auto& c : velkor::tk::children("."))
    if (velkor::tk::call("winfo", "class", c) == "Label" && velkor::tk::call("winfo", "manager", c) == "place")
      out.push_back({velkor::tk::call(c, "cget", "-text"), velkor::tk::call(c, "cget", "-fg"), c});
  return out;
}
// The label of the toast showing, or the empty text: unchanged across an
// action that showed no toast.
inline std::string toast_mark() {
  std::vector<ShownToast> shown = toasts();
  return shown.empty() ? std::string() : shown.back().path;
}

}  // namespace velkor::testing
