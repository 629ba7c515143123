// ScrollFrame with the application-wide wheel dispatch, and SegmentedControl.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "velkor/ui/widgets.hpp"

namespace velkor::widgets {

using config::C;
using config::px;

namespace {

std::unordered_map<std::string, ScrollFrame*>& scroll_frames() {
  static std::unordered_map<std::string, ScrollFrame*> m;
  return m;
}

std::unordered_set<std::string>& wheel_bound_tops() {
  static std::unordered_set<std::string> s;
  return s;
}

// Widgets of this program are named by tk::child: letters, then the digits of
// a counter.  Tk names the widgets it makes itself in words ("popdown", "l",
// "__tk__messagebox"), so a name without trailing digits ends the walk.
bool made_by_program(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot + 1 >= path.size()) return false;
  std::string_view name(path.data() + dot + 1, path.size() - dot - 1);
  size_t i = 0;
  while (i < name.size() && ((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= 'A' && name[i] <= 'Z'))) ++i;
  if (i == name.size()) return false;
  for (; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

std::string parent_of(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path == ".") return "";
  return dot == 0 ? "." : path.substr(0, dot);
}

void on_wheel(const tk::Args& a, int fixed_delta, bool sideways = false) {
  int delta = fixed_delta != 0 ? fixed_delta : static_cast<int>(tk::to_int(a.at(1)));
  if (ScrollFrame::dispatch_wheel(a.at(0), delta, sideways)) tk::break_event();
}

// Packs `widget` with `options` or takes it out, when it is not so already.
void show_packed(const std::string& widget, bool shown, const std::vector<tk::Arg>& options) {
  bool packed = tk::call("winfo", "manager", widget) == "pack";
  if (shown == packed) return;
  if (!shown) {
    tk::call("pack", "forget", widget);
    return;
  }
  std::vector<tk::Arg> words{"pack", widget};
  words.insert(words.end(), options.begin(), options.end());
  tk::callv(words);
}

}  // namespace

int wheel_units(int delta) { return static_cast<int>(std::trunc(-static_cast<double>(delta) / 120.0)); }

ScrollFrame* ScrollFrame::create(const std::string& master, std::string_view bg, const std::vector<tk::Arg>& options) {
  auto sf = std::unique_ptr<ScrollFrame>(new ScrollFrame());
  std::vector<tk::Arg> opts{"-bg", bg};
  opts.insert(opts.end(), options.begin(), options.end());
  sf->path_ = tk::make("frame", master, opts);
  std::string own_path = sf->path_;
  ScrollFrame* self = tk::adopt(own_path, std::move(sf));
  scroll_frames()[self->path_] = self;

  self->canvas_ = tk::make("canvas", self->path_, {"-bg", bg, "-highlightthickness", 0, "-bd", 0});
  self->vsb_ = tk::make("ttk::scrollbar", self->path_,
                        {"-orient", "vertical", "-command", self->canvas_ + " yview", "-style",
                         "Vertical.TScrollbar"});
  tk::call(self->canvas_, "configure", "-yscrollcommand", self->vsb_ + " set");
  tk::call("pack", self->canvas_, "-side", "left", "-fill", "both", "-expand", 1);
  tk::call("pack", self->vsb_, "-side", "right", "-fill", "y");
  self->inner_ = tk::make("frame", self->canvas_, {"-bg", bg});
  self->window_ = tk::call(self->canvas_, "create", "window", 0, 0, "-window", self->inner_, "-anchor", "nw");

  const std::string canvas = self->canvas_;
  const std::string window = self->window_;
  tk::bind(self->inner_, "<Configure>",
           [self, canvas](const tk::Args&) {
             tk::call(canvas, "configure", "-scrollregion", tk::call_obj(canvas, "bbox", "all"));
             if (self->sideways_ || self->vsb_when_needed_) self->fit();
           },
           "", false, self->path_);
  tk::bind(canvas, "<Configure>",
           [self, canvas, window](const tk::Args& a) {
             if (self->sideways_ || self->vsb_when_needed_) self->fit();
             else tk::call(canvas, "itemconfigure", window, "-width", a.at(0));
           },
           "%w", false, self->path_);

  std::string top = tk::call("winfo", "toplevel", self->path_);
  if (!wheel_bound(top)) {
    // Application-wide, kept for the run: one binding serves every window.
    tk::bind("all", "<MouseWheel>", [](const tk::Args& a) { on_wheel(a, 0); }, "%W %D");
    tk::bind("all", "<Button-4>", [](const tk::Args& a) { on_wheel(a, 120); }, "%W");
    tk::bind("all", "<Button-5>", [](const tk::Args& a) { on_wheel(a, -120); }, "%W");
    tk::bind("all", "<Shift-MouseWheel>", [](const tk::Args& a) { on_wheel(a, 0, true); }, "%W %D");
    tk::bind("all", "<Shift-Button-4>", [](const tk::Args& a) { on_wheel(a, 120, true); }, "%W");
    tk::bind("all", "<Shift-Button-5>", [](const tk::Args& a) { on_wheel(a, -120, true); }, "%W");
    wheel_bound_tops().insert(top);
  }
  return self;
}

void ScrollFrame::scroll_sideways() {
  if (sideways_) return;
  sideways_ = true;
  hsb_ = tk::make("ttk::scrollbar", path_,
                  {"-orient", "horizontal", "-command", canvas_ + " xview", "-style", "Horizontal.TScrollbar"});
  tk::call(canvas_, "configure", "-xscrollcommand", hsb_ + " set");
  fit();
}

void ScrollFrame::scrollbar_when_needed() {
  if (vsb_when_needed_) return;
  vsb_when_needed_ = true;
  fit();
}

void ScrollFrame::fit() {
  int view_width = tk::winfo("width", canvas_);
  int width = view_width;
  if (sideways_) {
    int need = tk::winfo("reqwidth", inner_);
    width = std::max(view_width, need);
    // Below the view and the vertical scrollbar, so it is packed before both.
    show_packed(hsb_, need > view_width, {"-side", "bottom", "-fill", "x", "-before", canvas_});
  }
  if (tk::call(canvas_, "itemcget", window_, "-width") != std::to_string(width))
    tk::call(canvas_, "itemconfigure", window_, "-width", width);
  // The scrollbar is judged once the layout that this change starts has
  // run its course; a change that the judgement makes itself starts none.
  if (vsb_when_needed_ && !judging_ && judge_.empty())
    judge_ = tk::after_idle(path_, [this] {
      judge_.clear();
      judge_scrollbar();
    });
}

void ScrollFrame::judge_scrollbar() {
  // Content grows taller or shorter as it narrows (text that wraps, figures
  // that step down in size), and the scrollbar takes width from it: judged
  // on the content beside it, a scrollbar that the content needs at the
  // full width and not beside it would come and go for ever.  So it shows
  // exactly when the content at the frame's full width is taller than the
  // view.  The layouts this takes run here, to the end, and start no other
  // judgement.  Until the canvas is on screen it may leave its content at
  // the width it had: the judgement waits then for the content's <Configure>
  // at its new width.
  judging_ = true;
  const std::vector<tk::Arg> packing{"-side", "right", "-fill", "y"};
  auto settle = [this] {
    tk::update_idletasks();
    if (!tk::exists(path_)) return false;
    if (std::to_string(tk::winfo("width", inner_)) == tk::call(canvas_, "itemcget", window_, "-width")) return true;
    judging_ = false;
    return false;
  };
  auto taller = [this] { return tk::winfo("reqheight", inner_) > tk::winfo("height", canvas_); };
  if (!settle()) return;
  std::pair<int, int> size{tk::winfo("width", path_), tk::winfo("height", path_)};
  bool shown = tk::call("winfo", "manager", vsb_) == "pack";
  // Beside the scrollbar the content is measured anew at the full width,
  // unless it is taller than the view even beside it and the frame has kept
  // its size since it was last measured.
  if (shown && (size != judged_at_ || !taller())) {
    show_packed(vsb_, false, packing);
    if (!settle()) return;
    shown = false;
  }
  if (!shown && taller()) {
    show_packed(vsb_, true, packing);
    if (!settle()) return;
  }
  judged_at_ = size;
  judging_ = false;
}

ScrollFrame::~ScrollFrame() {
  tk::cancel(judge_);  // its handler refers to this frame
  auto it = scroll_frames().find(path_);
  if (it != scroll_frames().end() && it->second == this) scroll_frames().erase(it);
}

void ScrollFrame::scroll_wheel(int delta) {
  std::vector<std::string> view = tk::call_list(canvas_, "yview");
  if (view.size() == 2 && tk::to_double(view[0]) <= 0 && tk::to_double(view[1]) >= 1) return;
  int units = wheel_units(delta);
  if (units != 0) tk::call(canvas_, "yview", "scroll", units, "units");
}

bool ScrollFrame::is_wider() const {
  if (!sideways_) return false;
  std::vector<std::string> view = tk::call_list(canvas_, "xview");
  return view.size() == 2 && (tk::to_double(view[0]) > 0 || tk::to_double(view[1]) < 1);
}

void ScrollFrame::scroll_wheel_sideways(int delta) {
  if (!is_wider()) return;
  int units = wheel_units(delta);
  if (units != 0) tk::call(canvas_, "xview", "scroll", units, "units");
}

ScrollFrame* ScrollFrame::at(const std::string& path) {
  auto it = scroll_frames().find(path);
  return it == scroll_frames().end() ? nullptr : it->second;
}

bool ScrollFrame::wheel_bound(const std::string& top) { return wheel_bound_tops().count(top) != 0; }

bool ScrollFrame::dispatch_wheel(const std::string& widget, int delta, bool sideways) {
  for (std::string w = widget; !w.empty() && w != "."; w = parent_of(w)) {
    if (!made_by_program(w)) return false;
    ScrollFrame* sf = at(w);
    if (!sf) continue;
    if (!sideways) {
      sf->scroll_wheel(delta);
      return true;
    }
    // Shift with the wheel moves content sideways and never up or down: a
    // frame that scrolls only up and down lets it pass.
    if (sf->sideways_) {
      sf->scroll_wheel_sideways(delta);
      return true;
    }
  }
  return false;
}

// ---- segmented control -------------------------------------------------------------

SegmentedControl* SegmentedControl::create(const std::string& master,
                                           std::vector<std::pair<std::string, std::string>> items,
                                           std::function<void(const std::string&)> on_change, std::string_view bg) {
  auto sc = std::unique_ptr<SegmentedControl>(new SegmentedControl());
  sc->path_ = tk::make("frame", master, {"-bg", bg});
  std::string own_path = sc->path_;
  SegmentedControl* self = tk::adopt(own_path, std::move(sc));
  self->on_change_ = std::move(on_change);
  std::string holder = tk::make("frame", self->path_,
                                {"-bg", C.CARD, "-highlightbackground", C.BORDER, "-highlightcolor", C.BORDER,
                                 "-highlightthickness", 1});
  tk::call("pack", holder, "-anchor", "w");
  for (const auto& item : items) {
    // C++20 lets a lambda capture a structured binding, but clang 14 does not
    // implement that yet: the loop takes the pair whole and names its key here
    // for the lambdas below to capture.
    const std::string& key = item.first;
    std::string label = tk::make("label", holder,
                                 {"-text", item.second, "-bg", C.CARD, "-fg", C.TEXT_2, "-font", config::font(10),
                                  "-padx", px(16), "-pady", px(7), "-cursor", "hand2"});
    tk::call("pack", label, "-side", "left");
    tk::bind(label, "<Button-1>", [self, key](const tk::Args&) { self->select(key, true); }, "", false,
             self->path_);
    tk::bind(label, "<Enter>", [self, key](const tk::Args&) { self->hover(key, true); }, "", false, self->path_);
    tk::bind(label, "<Leave>", [self, key](const tk::Args&) { self->hover(key, false); }, "", false, self->path_);
    self->buttons_.emplace_back(key, label);
  }
  if (!items.empty()) self->select(items.front().first, false);
  return self;
}

std::string SegmentedControl::segment(std::string_view key) const {
  for (const auto& [k, label] : buttons_)
    if (k == key) return label;
  return "";
}

void SegmentedControl::select(const std::string& key, bool notify) {
  current_ = key;
  for (const auto& [k, label] : buttons_) {
    if (k == key)
      tk::call(label, "configure", "-bg", C.PRIMARY_SOFT, "-fg", C.PRIMARY_DARK, "-font",
               config::font(10, true));
    else
      tk::call(label, "configure", "-bg", C.CARD, "-fg", C.TEXT_2, "-font", config::font(10));
  }
  if (notify && on_change_) on_change_(key);
}

void SegmentedControl::hover(const std::string& key, bool entering) {
  if (current_ && *current_ == key) return;
  std::string label = segment(key);
  if (label.empty()) return;
  tk::call(label, "configure", "-fg", entering ? C.PRIMARY : C.TEXT_2);
}

}  // namespace velkor::widgets
