// The chart widget: applies the drawing lists of charts.cpp to a Tk canvas and
// runs the hover tooltip.
#include <algorithm>
#include <memory>

#include "velkor/ui/charts.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::charts {

using config::C;
using config::px;

namespace {

const char* type_name(Item::Type t) {
  switch (t) {
    case Item::Type::line: return "line";
    case Item::Type::text: return "text";
    case Item::Type::rectangle: return "rectangle";
    case Item::Type::oval: return "oval";
  }
  return "line";
}

}  // namespace

Measure Chart::tk_measure(const std::string& window) {
  Measure m;
  m.width = [window](const std::string& text, const Font& f) {
    return static_cast<int>(tk::call_int("font", "measure", config::font(f.size, f.bold), "-displayof", window, text));
  };
  m.linespace = [window](const Font& f) {
    return static_cast<int>(
        tk::call_int("font", "metrics", config::font(f.size, f.bold), "-displayof", window, "-linespace"));
  };
  return m;
}

Chart* Chart::create(const std::string& master, int height, const std::string& bg,
                     const std::vector<std::string>& options) {
  std::vector<tk::Arg> opts{"-height", px(height),         "-bg", bg.empty() ? std::string(C.CARD) : bg,
                            "-highlightthickness", 0, "-bd", 0};
  for (const auto& o : options) opts.emplace_back(o);
  std::string path = tk::make("canvas", master, opts);
  Chart* chart = tk::adopt(path, std::unique_ptr<Chart>(new Chart(path, bg.empty() ? std::string(C.CARD) : bg)));
  tk::bind(path, "<Configure>", [chart](const tk::Args&) { chart->redraw(); });
  // Shift with the wheel scrolls a wide chart sideways; otherwise the wheel
  // goes on to the page as everywhere else.
  auto wheel = [chart](int fixed) {
    return [chart, fixed](const tk::Args& a) {
      if (chart->on_shift_wheel(fixed != 0 ? fixed : static_cast<int>(tk::to_int(a.at(0))))) tk::break_event();
    };
  };
  tk::bind(path, "<Shift-MouseWheel>", wheel(0), "%D");
  tk::bind(path, "<Shift-Button-4>", wheel(120));
  tk::bind(path, "<Shift-Button-5>", wheel(-120));
  tk::bind(
      path, "<Motion>",
      [chart](const tk::Args& a) {
        chart->on_motion(static_cast<int>(tk::to_int(a.at(0))), static_cast<int>(tk::to_int(a.at(1))));
      },
      "%x %y");
  tk::bind(path, "<Leave>", [chart](const tk::Args&) { chart->clear_tip(); });
  return chart;
}

void Chart::empty(const std::string& message) { show(EmptyChart{message}); }

void Chart::line(std::vector<std::string> labels, std::vector<Series> series, std::string fmt, bool zero_baseline,
                 std::string y_suffix, bool point_labels) {
  show(LineChart{std::move(labels), std::move(series), std::move(fmt), zero_baseline, std::move(y_suffix),
                 point_labels});
}

void Chart::bars(std::vector<std::string> labels, std::vector<Num> values, std::string color, std::string fmt,
                 bool emphasize_max, std::string unit) {
  show(BarChart{std::move(labels), std::move(values), std::move(color), std::move(fmt), emphasize_max,
                std::move(unit)});
}

void Chart::grouped_bars(std::vector<std::string> categories, std::vector<Series> series, std::string fmt,
                         std::string unit) {
  show(GroupedBarChart{std::move(categories), std::move(series), std::move(fmt), std::move(unit)});
}

void Chart::hbars(std::vector<std::string> labels, std::vector<Num> values, std::vector<std::string> colors,
                  std::string fmt, std::string unit) {
  show(HBarChart{std::move(labels), std::move(values), std::move(colors), std::move(fmt), std::move(unit)});
}

void Chart::show(Request request) {
  request_ = std::move(request);
  new_request_ = true;
  redraw();
}

const tk::Obj& Chart::word(const std::string& text) {
  auto it = words_.find(text);
  if (it == words_.end()) it = words_.emplace(text, tk::str_obj(text)).first;
  return it->second;
}

void Chart::apply(const std::vector<Item>& items, std::vector<std::string>* ids) {
  // Every label is a word of its own: no user text becomes script text.
  std::vector<tk::Arg> w;
  auto option = [&](const char* name, const std::string& value) {
    w.emplace_back(word(name));
    w.emplace_back(word(value));
  };
  for (const auto& it : items) {
    w.clear();
    w.emplace_back(word(path_));
    w.emplace_back(word("create"));
    w.emplace_back(word(type_name(it.type)));
    for (double c : it.coords) w.emplace_back(c);
    if (it.fill) option("-fill", *it.fill);
    if (it.outline) option("-outline", *it.outline);
    if (it.width) w.insert(w.end(), {word("-width"), *it.width});
    if (it.smooth_off) w.insert(w.end(), {word("-smooth"), 0});
    if (it.capstyle) option("-capstyle", *it.capstyle);
    if (it.type == Item::Type::text) w.insert(w.end(), {word("-text"), it.text});
    if (it.anchor) option("-anchor", *it.anchor);
    if (it.angle) w.insert(w.end(), {word("-angle"), *it.angle});
    if (it.font) {
      std::string key = "font " + std::to_string(it.font->size) + (it.font->bold ? " bold" : "");
      auto f = words_.find(key);
      if (f == words_.end()) f = words_.emplace(key, tk::list(config::font(it.font->size, it.font->bold))).first;
      w.insert(w.end(), {word("-font"), f->second});
    }
    if (it.tag) option("-tags", *it.tag);
    if (it.tag && it.tag->find(BAND_TAG) != std::string::npos) {
      // The band takes the canvas's own background and shows once scrolled.
      option("-fill", bg_);
      option("-state", "hidden");
    }
    tk::Obj id = tk::callv_obj(w);
    if (ids) ids->push_back(id.str());
  }
}

void Chart::redraw() {
  clear_tip();
  // A resize keeps the place of a chart scrolled sideways; a new request
  // starts at the left end.
  double first = 0;
  if (scroll_width_ > 0 && !new_request_) first = tk::to_double(tk::call_list(path_, "xview").at(0));
  new_request_ = false;
  tk::call(path_, "delete", "all");
  hotspots_.clear();
  int width = tk::winfo("width", path_);
  int height = tk::winfo("height", path_);
  Measure tk_widths = tk_measure(path_);
  Measure measure{[this, &tk_widths](const std::string& text, const Font& f) {
                    std::string key = std::to_string(f.size) + (f.bold ? "b " : " ") + text;
                    auto it = widths_.find(key);
                    if (it == widths_.end()) it = widths_.emplace(key, tk_widths.width(text, f)).first;
                    return it->second;
                  },
                  tk_widths.linespace};
  // Every scrollbar of the run is as high as the first: a chart that comes to
  // scroll knows the room to keep before it makes its own.
  static int known_scrollbar_height = 0;
  if (scrollbar_height_ == 0) scrollbar_height_ = known_scrollbar_height;
  Drawing d = render(request_, width, height, measure, scrollbar_height_);
  if (d.scroll_width > 0 && scrollbar_.empty()) {
    scrollbar_ = tk::make("ttk::scrollbar", path_,
                          {"-orient", "horizontal", "-style", "Horizontal.TScrollbar", "-command",
                           tk::command(path_, [this](const tk::Args& a) { xview(a); })});
    tk::bind(scrollbar_, "<Shift-MouseWheel>",
             [this](const tk::Args& a) {
               if (on_shift_wheel(static_cast<int>(tk::to_int(a.at(0))))) tk::break_event();
             },
             "%D", false, path_);
    tk::bind(scrollbar_, "<Shift-Button-4>", [this](const tk::Args&) { if (on_shift_wheel(120)) tk::break_event(); },
             "", false, path_);
    tk::bind(scrollbar_, "<Shift-Button-5>", [this](const tk::Args&) { if (on_shift_wheel(-120)) tk::break_event(); },
             "", false, path_);
    tk::call(path_, "configure", "-xscrollcommand", scrollbar_ + " set");
    int made = static_cast<int>(tk::call_int("winfo", "reqheight", scrollbar_));
    if (made != scrollbar_height_) {
      scrollbar_height_ = known_scrollbar_height = made;
      d = render(request_, width, height, measure, scrollbar_height_);
    }
  }
  view_x_ = 0;
  try {
    apply(d.items);
    hotspots_ = std::move(d.hotspots);
    scroll_width_ = d.scroll_width;
    band_ = d.band;
  } catch (const tk::Error&) {
    // Tk refused an item (a colour it does not know, say): the chart shows
    // its failure state like any other drawing that fails.
    tk::call(path_, "delete", "all");
    apply(empty_picture(width, height, "图表绘制失败").items);
    hotspots_.clear();
    scroll_width_ = 0;
  }
  if (scroll_width_ > 0) {
    // Tk keeps the view's left edge on a multiple of the increment, the
    // scrollbar's drags included: whole slots show and the wheel moves by one.
    tk::call(path_, "configure", "-scrollregion", tk::list_of({0, 0, scroll_width_, height}), "-xscrollincrement",
             static_cast<int>(d.scroll_step));
    tk::call(path_, "xview", "moveto", first);
  } else if (!scrollbar_.empty()) {
    tk::call(path_, "xview", "moveto", 0);
    tk::call(path_, "configure", "-scrollregion", "", "-xscrollincrement", 0);
  }
  show_scrollbar(scroll_width_ > 0);
  follow_view();
}

void Chart::xview(const std::vector<std::string>& args) {
  std::vector<tk::Arg> words{path_, "xview"};
  for (const auto& a : args) words.emplace_back(a);
  tk::callv(words);
  follow_view();
}

bool Chart::on_shift_wheel(int delta) {
  if (scroll_width_ <= 0) return false;
  int units = widgets::wheel_units(delta);
  if (units != 0) xview({"scroll", std::to_string(units), "units"});
  return true;
}

void Chart::show_scrollbar(bool show) {
  if (scrollbar_.empty()) return;
  if (show)
    tk::call("place", scrollbar_, "-in", path_, "-x", 0, "-rely", 1, "-anchor", "sw", "-relwidth", 1);
  else
    tk::call("place", "forget", scrollbar_);
}

// Brings the fixed items (the value axis on its band, the legend) to the
// view's left edge.  The tooltip belonged to the old view and goes.
void Chart::follow_view() {
  if (scroll_width_ <= 0) return;
  double x = tk::call_double(path_, "canvasx", 0);
  if (x != view_x_) {
    clear_tip();
    tk::call(path_, "move", FIXED_TAG, x - view_x_, 0);
    view_x_ = x;
  }
  tk::call(path_, "itemconfigure", BAND_TAG, "-state", view_x_ > 0 ? "normal" : "hidden");
  hide_cut_texts();
}

// Hides the names and values that the band (once it shows) or the window's
// right edge would cut, and shows the others.  Hidden items are not found
// by `find overlapping`, so every text shows before the edges are looked at.
void Chart::hide_cut_texts() {
  tk::call(path_, "itemconfigure", WHOLE_TAG, "-state", "normal");
  int width = tk::winfo("width", path_), height = tk::winfo("height", path_);
  std::vector<double> edges{view_x_ + width};
  if (view_x_ > 0) edges.push_back(view_x_ + band_);
  for (double edge : edges) {
    for (const std::string& id : tk::call_list(path_, "find", "overlapping", edge - 0.5, 0, edge + 0.5, height)) {
      std::vector<std::string> tags = tk::call_list(path_, "gettags", id);
      if (std::find(tags.begin(), tags.end(), WHOLE_TAG) != tags.end())
        tk::call(path_, "itemconfigure", id, "-state", "hidden");
    }
  }
}

void Chart::on_motion(int x, int y) {
  // Over the value axis's band nothing of the plot shows.
  const Hotspot* h = view_x_ > 0 && x < band_ ? nullptr : hit(hotspots_, x + view_x_, y);
  if (!h) {
    clear_tip();
    return;
  }
  // The tooltip stays where it was first drawn while the text is the same.
  if (h->text != tip_text_ || tip_.empty()) draw_tip(x, y, h->text);
}

void Chart::clear_tip() {
  for (const auto& id : tip_) tk::call(path_, "delete", id);
  tip_.clear();
  tip_text_.clear();
}

void Chart::draw_tip(int x, int y, const std::string& text) {
  std::string keep = text;
  clear_tip();
  // Placed in the window, drawn where the window shows the canvas.
  std::vector<Item> items = tooltip(x, y, keep, tk::winfo("width", path_), tk_measure(path_));
  for (auto& it : items)
    for (size_t i = 0; i < it.coords.size(); i += 2) it.coords[i] += view_x_;
  apply(items, &tip_);
  tip_text_ = std::move(keep);
}

}  // namespace velkor::charts
