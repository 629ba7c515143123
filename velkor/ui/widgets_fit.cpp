// Texts that must fit their width: a text cut with "…" at a character
// boundary, labels that keep their text shortened to the width they are
// given, and rows of figures whose font steps down so that every figure
// shows whole.
//
// A label learns of a new width through <Configure>, and of a new text
// through an execution trace on its widget command: whoever configures it
// (a page setting a hint, a live statistic) needs to know nothing of this.
#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "velkor/core/text.hpp"
#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::widgets {

namespace {

const char* const ELLIPSIS = "…";

// Widths change as a window is dragged; past this many the cache starts over.
constexpr size_t ELIDE_CACHE_LIMIT = 4096;

// Set for as long as it lives, unless it was set already: a fit's own
// configure comes back through the trace and must not start another.
class Reentry {
 public:
  explicit Reentry(bool& flag) : flag_(flag), entered_(!flag) { flag_ = true; }
  ~Reentry() {
    if (entered_) flag_ = false;
  }
  Reentry(const Reentry&) = delete;
  Reentry& operator=(const Reentry&) = delete;
  bool entered() const { return entered_; }

 private:
  bool& flag_;
  bool entered_;
};

bool blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000' || c == U'\u00a0'; }

// What lies between a label's edge and its text on one side.
int label_inset(const std::string& label) {
  return static_cast<int>(tk::call_int(label, "cget", "-borderwidth") + tk::call_int(label, "cget", "-padx") +
                          tk::call_int(label, "cget", "-highlightthickness"));
}

// Runs `fn` after every command on widget `path` (configure, cget ...).  The
// trace goes with the widget's command, the handler with the widget.
void after_each_command(const std::string& path, std::function<void()> fn) {
  std::string name = tk::command(path, [fn = std::move(fn)](const tk::Args&) { fn(); });
  tk::call("trace", "add", "execution", path, "leave", name);
}

struct Elided;

// Labels made by elide_label that stand together, named by its `apart`:
// their shortened texts must not look alike.
struct Apart {
  std::vector<Elided*> members;
  // Fits them all anew; a fit of `fitting` is under way already.
  void refit(Elided* fitting);
};

std::unordered_map<std::string, std::shared_ptr<Apart>>& apart_groups() {
  static std::unordered_map<std::string, std::shared_ptr<Apart>> groups;
  return groups;
}

// One label made by elide_label.
struct Elided {
  std::string label;
  std::string full;   // the text as given
  std::string shown;  // the text last put into the label
  std::string font;
  int inset = 0;
  int width = 0;  // as last told by <Configure>; 0 before
  int chars = 0;  // the -width set; 0 while the whole text shows
  bool busy = false;
  // The labels it must not look like, by their name; the characters its
  // text shares with the nearest of theirs; whether it is shortened apart
  // from them (elide_apart), as it would read like one of them otherwise.
  std::string apart_name;
  std::shared_ptr<Apart> apart;
  size_t shared = 0;
  bool kept_apart = false;

  int room() const { return width - 2 * inset; }

  // When the label is destroyed: the others of its list fit anew without it.
  void leave() {
    if (!apart) return;
    std::erase(apart->members, this);
    if (apart->members.empty()) apart_groups().erase(apart_name);
    else apart->refit(nullptr);
    apart.reset();
  }

  void fit() {
    if (width <= 1) return;  // not placed yet: the whole text stands
    std::string s = kept_apart ? elide_apart(full, font, room(), shared) : elide(full, font, room());
    if (s != shown) {
      shown = s;
      tk::call(label, "configure", "-text", s);
    }
    // A shortened text asks for the width of the whole one, in characters
    // of the font, so that what holds the label does not narrow after it.
    int want = 0;
    if (s != full) {
      int zero = std::max(1, tk::text_width(font, "0"));
      want = (tk::text_width(font, full) + zero - 1) / zero;
    }
    if (want != chars) {
      chars = want;
      tk::call(label, "configure", "-width", want);
    }
  }

  // Runs `step` unless a fit of this label is under way (its own configure
  // comes back through the trace).
  template <class F>
  void guarded(F step) {
    Reentry entry(busy);
    if (entry.entered()) step();
  }

  // After a command on the label: a text or font given by someone else.
  void take_text() {
    guarded([&] {
      std::string text = tk::call(label, "cget", "-text");
      std::string f = tk::call(label, "cget", "-font");
      if (text == shown && f == font) return;
      if (text != shown) full = shown = text;
      font = f;
      if (apart) apart->refit(this);
      else fit();
    });
  }

  void resized(int w) {
    if (w == width) return;
    guarded([&] {
      width = w;
      if (apart) apart->refit(this);
      else fit();
    });
  }
};

void Apart::refit(Elided* fitting) {
  // Each as elide shortens it alone, unless that reads like another.
  std::vector<std::string> texts, alone;
  for (const Elided* e : members) {
    texts.push_back(e->full);
    alone.push_back(e->width > 1 ? elide(e->full, e->font, e->room()) : e->full);
  }
  std::vector<size_t> shared = shared_beginnings(texts);
  for (size_t i = 0; i < members.size(); ++i) {
    members[i]->shared = shared[i];
    members[i]->kept_apart = false;
    for (size_t j = 0; j < members.size(); ++j)
      if (alone[j] == alone[i] && texts[j] != texts[i]) members[i]->kept_apart = true;
  }
  for (Elided* e : members) {
    if (e == fitting) e->fit();
    else e->guarded([e] { e->fit(); });
  }
}

// Every label made by elide_label, by path.  The bind tag VkElide, which
// they all carry, tells them of their widths and takes them out when they
// are destroyed: one binding for all, made once.
std::unordered_map<std::string, std::unique_ptr<Elided>>& elided_labels() {
  static std::unordered_map<std::string, std::unique_ptr<Elided>> labels;
  static bool bound = false;
  if (!bound) {
    bound = true;
    std::string resized = tk::command("", [](const tk::Args& a) {
      auto it = elided_labels().find(a.at(0));
      if (it != elided_labels().end()) it->second->resized(static_cast<int>(tk::to_int(a.at(1))));
    });
    std::string gone = tk::command("", [](const tk::Args& a) {
      auto it = elided_labels().find(a.at(0));
      if (it == elided_labels().end()) return;
      it->second->leave();
      elided_labels().erase(it);
    });
    tk::call("bind", "VkElide", "<Configure>", resized + " %W %w");
    tk::call("bind", "VkElide", "<Destroy>", gone + " %W");
  }
  return labels;
}

// The labels of one fit_figures row.
struct FigureRow {
  struct Figure {
    std::string label;
    std::string text;
    int inset = 0;
    int width = 0;  // as last told by <Configure>; 0 before
  };
  std::vector<Figure> figures;
  std::vector<std::string> fonts;
  size_t current = 0;  // index of the font in use
  bool busy = false;
  // With a layout (figure_row): the strip, one box per figure, the gap, the
  // strip's width as last told and whether the boxes stand on two lines.
  std::string strip;
  std::vector<std::string> boxes;
  int gap = 0, strip_width = 0;
  bool two_lines = false;

  // Two lines when not even the smallest font fits every figure into the
  // width one line of equal boxes would give it: a box keeps what lies
  // between its edge and its figure's text whatever its width.  The
  // columns share the strip equally, the gap before a box included.
  void lay_out() {
    if (boxes.empty() || strip_width <= 1) return;
    const int n = static_cast<int>(boxes.size());
    bool two = false;
    for (size_t i = 0; i < boxes.size(); ++i) {
      int box = tk::winfo("width", boxes[i]), label = tk::winfo("width", figures[i].label);
      if (box <= 1 || label <= 1) return;  // not placed yet
      int room = strip_width / n - (i == 0 ? 0 : gap) - (box - label) - 2 * figures[i].inset;
      if (tk::text_width(fonts.back(), figures[i].text) > room) two = true;
    }
    if (two == two_lines) return;
    two_lines = two;
    const int per_line = two ? (n + 1) / 2 : n;
    for (int c = 0; c < n; ++c) {
      bool used = c < per_line;
      tk::call("grid", "columnconfigure", strip, c, "-weight", used ? 1 : 0, "-uniform", used ? "figures" : "");
    }
    for (int i = 0; i < n; ++i) {
      int row = i / per_line, column = i % per_line;
      tk::call("grid", boxes[static_cast<size_t>(i)], "-row", row, "-column", column, "-padx",
               tk::pad(column == 0 ? 0 : gap, 0), "-pady", tk::pad(row == 0 ? 0 : gap, 0));
    }
  }

  void fit() {
    lay_out();
    size_t pick = fonts.size() - 1;
    for (size_t f = 0; f < fonts.size(); ++f) {
      // A font larger than the one in use must fit with room to spare: the
      // grid rounds the boxes' widths by a pixel one way or the other as
      // their content changes size, and a font that fits only at the
      // larger of two widths would step up and down for ever.
      int spare = f < current ? 2 : 0;
      bool all = true;
      for (const Figure& fig : figures)
        if (fig.width > 1 && tk::text_width(fonts[f], fig.text) > fig.width - 2 * fig.inset - spare) all = false;
      if (all) {
        pick = f;
        break;
      }
    }
    if (pick == current) return;
    current = pick;
    for (const Figure& fig : figures) tk::call(fig.label, "configure", "-font", fonts[pick]);
  }

  // Runs `step` and then fit, unless a fit is running already (its own
  // configure comes back through the trace).
  template <class F>
  void guarded(F step) {
    Reentry entry(busy);
    if (entry.entered() && step()) fit();
  }
};

}  // namespace

std::string elide(std::string_view text, std::string_view font, int width) {
  if (tk::text_width(font, text) <= width) return std::string(text);
  static std::unordered_map<std::string, std::string> cache;
  std::string key = std::to_string(width);
  key += '\x1f';
  key += font;
  key += '\x1f';
  key += text;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  if (cache.size() >= ELIDE_CACHE_LIMIT) cache.clear();

  std::string result;
  if (tk::text_width(font, ELLIPSIS) <= width) {
    // The longest beginning that fits with the "…" (the whole text does
    // not fit).
    std::u32string cps = text::to_u32(text);
    size_t lo = most_that_fit(cps.size() - 1, [&](size_t n) {
      return tk::text_width(font, text::from_u32(std::u32string_view(cps).substr(0, n)) + ELLIPSIS) <= width;
    });
    while (lo > 0 && blank(cps[lo - 1])) --lo;
    result = text::from_u32(std::u32string_view(cps).substr(0, lo)) + ELLIPSIS;
  }
  cache.emplace(std::move(key), result);
  return result;
}

size_t most_that_fit(size_t most, const std::function<bool(size_t)>& fits) {
  size_t lo = 0, hi = most;
  while (lo < hi) {
    size_t mid = lo + (hi - lo + 1) / 2;
    if (fits(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

int elided_floor(std::string_view text, std::string_view font) {
  return tk::text_width(font, text::from_u32(text::to_u32(text).substr(0, 1)) + ELLIPSIS);
}

std::vector<size_t> shared_beginnings(const std::vector<std::string>& texts) {
  std::vector<std::u32string> cps;
  cps.reserve(texts.size());
  for (const std::string& t : texts) cps.push_back(text::to_u32(t));
  // In code point order a text shares the longest beginning with the
  // texts next to it that differ from it.
  std::vector<size_t> order(texts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cps[a] < cps[b]; });
  auto common = [&](size_t a, size_t b) {
    size_t n = 0;
    while (n < cps[a].size() && n < cps[b].size() && cps[a][n] == cps[b][n]) ++n;
    return n;
  };
  std::vector<size_t> shared(texts.size());
  for (size_t lo = 0; lo < order.size();) {
    size_t hi = lo;  // [lo, hi] hold equal texts
    while (hi + 1 < order.size() && cps[order[hi + 1]] == cps[order[lo]]) ++hi;
    size_t n = 0;
    if (lo > 0) n = std::max(n, common(order[lo], order[lo - 1]));
    if (hi + 1 < order.size()) n = std::max(n, common(order[lo], order[hi + 1]));
    for (size_t i = lo; i <= hi; ++i) shared[order[i]] = n;
    lo = hi + 1;
  }
  return shared;
}

namespace {

// What a text that shares its first `shared` characters with another keeps
// of its beginning to look like none: one character more, and the next
// that is not a blank when that one is (elide drops a blank before "…").
size_t distinct_keep(const std::u32string& cps, size_t shared) {
  size_t k = shared + 1;
  while (k < cps.size() && blank(cps[k - 1])) ++k;
  return std::min(k, cps.size());
}

}  // namespace

std::vector<size_t> distinct_beginnings(const std::vector<std::string>& texts) {
  std::vector<size_t> keep = shared_beginnings(texts);
  for (size_t i = 0; i < texts.size(); ++i) keep[i] = distinct_keep(text::to_u32(texts[i]), keep[i]);
  return keep;
}

std::string elide_apart(std::string_view text, std::string_view font, int width, size_t shared) {
  std::u32string cps = text::to_u32(text);
  if (shared >= cps.size() || tk::text_width(font, text) <= width ||
      elided_width(text, font, distinct_keep(cps, shared)) <= width)
    return elide(text, font, width);
  // The beginning that fits reads like another text: the end from the word
  // that tells it apart goes after the "…" instead, as much of the
  // beginning as fits before it.
  std::u32string_view all(cps);
  auto end_from = [&](size_t from) {
    while (from < cps.size() && blank(cps[from])) ++from;
    return std::make_pair(from, text::from_u32(all.substr(from)));
  };
  size_t word = shared;
  while (word > 0 && !blank(cps[word - 1])) --word;
  auto [from, tail] = end_from(word > 0 ? word : shared);
  const int dots = tk::text_width(font, ELLIPSIS);
  if (dots + tk::text_width(font, tail) > width) std::tie(from, tail) = end_from(shared);
  if (dots + tk::text_width(font, tail) > width) {
    // The end shortened as well: it still begins with what tells it apart.
    std::string cut = elide(tail, font, width - dots);
    return cut.empty() ? elide(text, font, width) : ELLIPSIS + cut;
  }
  // The longest beginning before it that fits (a lambda may not name a
  // structured binding in clang 14).
  const std::string& end = tail;
  size_t lo = most_that_fit(from, [&](size_t n) {
    return tk::text_width(font, text::from_u32(all.substr(0, n)) + ELLIPSIS + end) <= width;
  });
  while (lo > 0 && blank(cps[lo - 1])) --lo;
  return text::from_u32(all.substr(0, lo)) + ELLIPSIS + tail;
}

int elided_width(std::string_view text, std::string_view font, size_t keep) {
  std::u32string cps = text::to_u32(text);
  if (keep >= cps.size()) return tk::text_width(font, text);
  return tk::text_width(font, text::from_u32(std::u32string_view(cps).substr(0, keep)) + ELLIPSIS);
}

void elide_label(const std::string& label, bool follow_text, std::string_view apart) {
  auto& labels = elided_labels();
  if (labels.count(label)) return;
  auto e = std::make_unique<Elided>();
  e->label = label;
  e->full = e->shown = tk::call(label, "cget", "-text");
  e->font = tk::call(label, "cget", "-font");
  // Border, padding and ring, from what the label asks for its one line.
  if (!e->full.empty() && e->full.find('\n') == std::string::npos)
    e->inset = std::max(0, (tk::winfo("reqwidth", label) - tk::text_width(e->font, e->full)) / 2);
  else
    e->inset = label_inset(label);
  Elided* self = e.get();
  labels[label] = std::move(e);
  std::vector<std::string> tags = tk::call_list("bindtags", label);
  tags.insert(tags.begin() + 1, "VkElide");
  tk::call("bindtags", label, tags);
  if (follow_text) after_each_command(label, [self] { self->take_text(); });
  if (!apart.empty()) {
    std::shared_ptr<Apart>& group = apart_groups()[std::string(apart)];
    if (!group) group = std::make_shared<Apart>();
    self->apart_name = std::string(apart);
    self->apart = group;
    group->members.push_back(self);
    group->refit(nullptr);
  }
}

void figure_row(const std::string& strip, const std::vector<std::string>& boxes,
                const std::vector<std::string>& labels, int gap, std::vector<std::string> fonts) {
  if (labels.empty() || fonts.empty()) return;
  auto row = std::make_shared<FigureRow>();
  row->fonts = std::move(fonts);
  if (!strip.empty() && boxes.size() == labels.size()) {
    row->strip = strip;
    row->boxes = boxes;
    row->gap = gap;
    tk::adopt_erased(strip, row);
    FigureRow* self = row.get();
    tk::bind(strip, "<Configure>",
             [self](const tk::Args& a) {
               self->guarded([&] {
                 int w = static_cast<int>(tk::to_int(a.at(0)));
                 if (w == self->strip_width) return false;
                 self->strip_width = w;
                 return true;
               });
             },
             "%w", true);
  }
  for (const std::string& label : labels)
    row->figures.push_back({label, tk::call(label, "cget", "-text"), label_inset(label), 0});
  for (size_t i = 0; i < labels.size(); ++i) {
    // Each label holds the row, so it lives as long as any of them.
    tk::adopt_erased(labels[i], row);
    FigureRow* self = row.get();
    tk::bind(labels[i], "<Configure>",
             [self, i](const tk::Args& a) {
               self->guarded([&] {
                 int w = static_cast<int>(tk::to_int(a.at(0)));
                 if (w == self->figures[i].width) return false;
                 self->figures[i].width = w;
                 return true;
               });
             },
             "%w", true);
    after_each_command(labels[i], [self, i] {
      self->guarded([&] {
        std::string text = tk::call(self->figures[i].label, "cget", "-text");
        if (text == self->figures[i].text) return false;
        self->figures[i].text = std::move(text);
        return true;
      });
    });
  }
}

std::vector<std::string> figure_fonts(int largest, int smallest) {
  std::vector<std::string> fonts;
  for (int size = largest; size >= smallest; size -= size > 14 ? 2 : 1)
    fonts.push_back(tk::list(config::font(size, true)).str());
  return fonts;
}

}  // namespace velkor::widgets

namespace velkor::test_hooks {

std::string full_text(const std::string& label) {
  auto& labels = widgets::elided_labels();
  if (auto it = labels.find(label); it != labels.end()) return it->second->full;
  return tk::call(label, "cget", "-text");
}

void fit_figures(const std::vector<std::string>& labels, std::vector<std::string> fonts) {
  widgets::figure_row("", {}, labels, 0, std::move(fonts));
}

}  // namespace velkor::test_hooks
