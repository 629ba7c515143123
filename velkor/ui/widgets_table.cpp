// DataTable: the table of every record list and result table.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "velkor/ui/widgets.hpp"

namespace velkor::widgets {

using config::C;
using config::px;

namespace {

// The rows start this many pixels inside either edge of the tree: the
// field border that the clam theme draws around them.
constexpr int FIELD_BORDER = 2;

// What the tree keeps between a cell's text and either edge of its column:
// a text wider than the column less this on both sides is cut there.
int cell_padding() { return px(4); }

}  // namespace

DataTable* DataTable::create(const std::string& master, std::vector<Column> columns, DataTableOptions options) {
  auto table = std::unique_ptr<DataTable>(new DataTable());
  table->path_ = tk::make("frame", master, {"-bg", options.bg, "-highlightthickness", 0, "-bd", 0});
  std::string own_path = table->path_;
  DataTable* raw = tk::adopt(own_path, std::move(table));
  raw->build(master, std::move(columns), std::move(options));
  return raw;
}

void DataTable::build(const std::string&, std::vector<Column> columns, DataTableOptions options) {
  columns_ = std::move(columns);
  on_double_ = std::move(options.on_double);
  on_select_ = std::move(options.on_select);
  fit_ = options.fit;
  std::vector<std::string> keys;
  for (const auto& c : columns_) {
    keys.push_back(c.key);
    widths_.push_back(px(c.width == 0 ? 100 : c.width));
  }

  tree_ = tk::make("ttk::treeview", path_,
                   {"-columns", keys, "-show", "headings", "-height", options.height, "-style", "Data.Treeview",
                    "-selectmode", "browse"});
  fitting_ = widths_;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    std::string anchor = c.anchor.empty() ? "w" : c.anchor;
    std::string command;
    if (options.sortable) command = tk::cmd(path_, [this, key = c.key] { sort_by(key); });
    tk::call(tree_, "heading", c.key, "-text", c.heading, "-anchor", anchor, "-command", command);
    tk::call(tree_, "column", c.key, "-width", widths_[i], "-anchor", anchor, "-stretch", 1, "-minwidth", px(48));
  }

  vsb_ = tk::make("ttk::scrollbar", path_,
                  {"-orient", "vertical", "-command", tree_ + " yview", "-style", "Vertical.TScrollbar"});
  // The view moves sideways a column at a time (show_columns).
  hsb_ = tk::make("ttk::scrollbar", path_,
                  {"-orient", "horizontal", "-command",
                   tk::command(path_, [this](const tk::Args& a) { scroll_columns(a); }), "-style",
                   "Horizontal.TScrollbar"});
  tk::call(tree_, "configure", "-yscrollcommand", vsb_ + " set");
  tk::call("grid", tree_, "-row", 0, "-column", 0, "-sticky", "nsew");
  tk::call("grid", vsb_, "-row", 0, "-column", 1, "-sticky", "ns");
  tk::call("grid", "rowconfigure", path_, 0, "-weight", 1);
  tk::call("grid", "columnconfigure", path_, 0, "-weight", 1);

  tk::bind(tree_, "<Configure>", [this](const tk::Args&) { sync_columns(); }, "", false, path_);
  tk::call(tree_, "tag", "configure", "odd", "-background", C.CARD);
  tk::call(tree_, "tag", "configure", "even", "-background", C.CARD_ALT);
  tk::call(tree_, "tag", "configure", "up", "-foreground", C.UP);
  tk::call(tree_, "tag", "configure", "down", "-foreground", C.DOWN);
  tk::call(tree_, "tag", "configure", "muted", "-foreground", C.TEXT_3);
  tk::call(tree_, "tag", "configure", "strong", "-foreground", C.TEXT);
  tk::bind(tree_, "<Double-1>", [this](const tk::Args&) { handle(on_double_); }, "", false, path_);
  tk::bind(tree_, "<<TreeviewSelect>>", [this](const tk::Args&) { handle(on_select_); }, "", false, path_);
  // Shift with the wheel over a table that scrolls sideways: a column a
  // notch, and nothing else, so the page around it stays where it is.
  // Over a table whose columns all show, it goes on as over anything else.
  auto sideways = [this](int units) {
    if (!overflow_) return;
    scroll_columns({"scroll", std::to_string(units), "units"});
    tk::break_event();
  };
  for (const std::string& part : {tree_, hsb_, vsb_}) {
    tk::bind(part, "<Shift-Button-4>", [sideways](const tk::Args&) { sideways(-1); }, "", false, path_);
    tk::bind(part, "<Shift-Button-5>", [sideways](const tk::Args&) { sideways(1); }, "", false, path_);
    tk::bind(
        part, "<Shift-MouseWheel>",
        [sideways](const tk::Args& a) { sideways(wheel_units(static_cast<int>(tk::to_int(a.at(0))))); }, "%D",
        false, path_);
  }
  // Free text is shortened to its column once the tree has laid the columns
  // out, which it does when it draws: at the latest after it is mapped and
  // exposed, whatever size it was given before.
  tk::bind(tree_, "<Map>", [this](const tk::Args&) { schedule_elide(); }, "", false, path_);
  tk::bind(tree_, "<Expose>", [this](const tk::Args&) { schedule_elide(); }, "", false, path_);
}

void DataTable::set_rows(std::vector<TableRow> rows) {
  rows_ = std::move(rows);
  render();
  // Other cells may need other widths.
  floors_.clear();
  whole_floors_.clear();
  distinct_floors_.clear();
  naturals_.clear();
  sync_columns();
}

std::string DataTable::item_id(size_t position) const {
  const TableRow& row = rows_[position];
  return row.iid.is_null() ? std::to_string(position) : row.iid.str();
}

void DataTable::render() {
  // The first cell of the selected item, to select the same row again: as
  // it was given, not as a narrow column shows it.
  std::optional<std::string> remembered;
  std::vector<std::string> sel = tk::call_list(tree_, "selection");
  if (!sel.empty() && tk::call(tree_, "exists", sel[0]) == "1") {
    auto at = static_cast<size_t>(tk::call_int(tree_, "index", sel[0]));
    remembered = at < full_texts_.size() && !full_texts_[at].empty() ? full_texts_[at][0] : std::string();
  }

  std::vector<std::string> items = tk::call_list(tree_, "children", "");
  if (!items.empty()) tk::call(tree_, "delete", items);

  // Each cell is formatted once, for the view and for the column widths;
  // the words every insert shares are made once.
  full_texts_.assign(rows_.size(), {});
  shown_texts_.assign(rows_.size(), {});
  const tk::Obj stripes[2] = {tk::list({"odd"}), tk::list({"even"})};
  std::vector<tk::Arg> words{tree_, "insert", "", "end", "-id", "", "-values", "", "-tags", ""};
  std::string cell_font = tk::call("ttk::style", "lookup", "Data.Treeview", "-font");
  for (size_t i = 0; i < rows_.size(); ++i) {
    const TableRow& row = rows_[i];
    std::vector<std::string>& values = full_texts_[i];
    values.reserve(columns_.size());
    for (const auto& c : columns_) values.push_back(row.text(c.key));
    // Free text shortened to its column as last laid out.
    std::vector<std::string>& cells = shown_texts_[i];
    cells.reserve(columns_.size());
    for (size_t k = 0; k < columns_.size(); ++k) cells.push_back(fit_cell(values[k], k, cell_font));
    words[5] = tk::Arg(item_id(i));
    words[7] = tk::Arg(tk::list(cells));
    if (row.tags.empty()) {
      words[9] = tk::Arg(stripes[i % 2]);
    } else {
      std::vector<std::string> tags{i % 2 == 0 ? "odd" : "even"};
      tags.insert(tags.end(), row.tags.begin(), row.tags.end());
      words[9] = tk::Arg(tk::list(tags));
    }
    tk::callv_obj(words);
  }

  if (remembered && !remembered->empty() && !columns_.empty()) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (full_texts_[i][0] == *remembered) {
        tk::call(tree_, "selection", "set", item_id(i));
        break;
      }
    }
  }
}

const TableRow* DataTable::selected() const {
  std::vector<std::string> sel = tk::call_list(tree_, "selection");
  if (sel.empty()) return nullptr;
  const std::string& id = sel[0];
  // By record id first: two rows that show the same cells are still two
  // records, and the page must get the one that was picked.
  for (const auto& row : rows_)
    if (!row.iid.is_null() && row.iid.str() == id) return &row;
  // A row without a record id has its display position as item id.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].iid.is_null() && std::to_string(i) == id) return &rows_[i];
  return nullptr;
}

void DataTable::select_first() {
  std::vector<std::string> items = tk::call_list(tree_, "children", "");
  if (items.empty()) return;
  tk::call(tree_, "selection", "set", items[0]);
  tk::call(tree_, "focus", items[0]);
}

void DataTable::sort_by(std::string_view key) {
  if (sort_key_ && *sort_key_ == key) {
    sort_reverse_ = !sort_reverse_;
  } else {
    sort_key_ = std::string(key);
    sort_reverse_ = false;
  }
  sort_rows(rows_, key, sort_reverse_);
  render();
}

int DataTable::floor_of(size_t column, bool whole) {
  std::vector<int>& known = whole ? whole_floors_ : floors_;
  if (known.size() != columns_.size()) known.assign(columns_.size(), -1);
  if (known[column] >= 0) return known[column];
  // A heading and its cells, each with the room the style gives them.
  const Column& c = columns_[column];
  std::string heading_font = tk::call("ttk::style", "lookup", "Data.Treeview.Heading", "-font");
  int least = std::max(px(44), tk::text_width(heading_font, c.heading) + 2 * px(8));
  // Unless every cell is to be whole, free text (names, notes) may be cut
  // at the column's edge, as far as it still tells every cell from the
  // others; figures and dates are always shown whole.
  if (!c.stretch || whole) {
    std::string cell_font = tk::call("ttk::style", "lookup", "Data.Treeview", "-font");
    std::unordered_set<std::string_view> seen;
    for (const std::vector<std::string>& texts : full_texts_) {
      const std::string& text = texts[column];
      if (text.empty() || !seen.insert(text).second) continue;
      least = std::max(least, tk::text_width(cell_font, text) + 2 * cell_padding());
    }
  } else {
    least = std::max(least, distinct_floor(column));
  }
  known[column] = least;
  return least;
}

int DataTable::distinct_floor(size_t column) {
  if (distinct_floors_.size() != columns_.size()) distinct_floors_.assign(columns_.size(), -1);
  int& least = distinct_floors_[column];
  if (least >= 0) return least;
  least = 0;
  std::vector<std::string> texts;
  for (const std::vector<std::string>& row : full_texts_)
    if (!row[column].empty()) texts.push_back(row[column]);
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  std::string font = tk::call("ttk::style", "lookup", "Data.Treeview", "-font");
  std::vector<size_t> keep = distinct_beginnings(texts);
  for (size_t i = 0; i < texts.size(); ++i)
    least = std::max(least, elided_width(texts[i], font, keep[i]) + 2 * cell_padding());
  return least;
}

const std::vector<int>& DataTable::naturals() {
  if (naturals_.size() != columns_.size()) {
    // Free text whose cells would look alike in the width given to its
    // column asks for the width that tells them apart.
    naturals_ = widths_;
    for (size_t i = 0; i < columns_.size(); ++i)
      if (columns_[i].stretch) naturals_[i] = std::max(widths_[i], distinct_floor(i));
  }
  return naturals_;
}

const std::vector<int>& DataTable::floors(bool whole) {
  for (size_t col = 0; col < columns_.size(); ++col) floor_of(col, whole);
  return whole ? whole_floors_ : floors_;
}

void DataTable::sync_columns() {
  lay_out_columns();
  // After any change of the columns' widths, here or by the tree.
  schedule_elide();
}

void DataTable::lay_out_columns() {
  int available = tk::winfo("width", tree_);
  if (available <= 1) return;
  const std::vector<int>& natural = naturals();
  int total = 0;
  for (int w : natural) total += w;
  bool overflow = columns_overflow(total, available);
  if (fit_ && overflow) {
    // Shrunk to the view while the columns' least widths allow it: every
    // cell whole if it can be, else free text cut.  They fill the rows'
    // width exactly, or the tree would take the rest from each of them.
    int room = std::max(1, available - 2 * FIELD_BORDER);
    std::optional<std::vector<int>> fitted = fit_column_widths(natural, floors(true), room);
    if (!fitted) fitted = fit_column_widths(natural, floors(false), room);
    if (fitted) {
      if (*fitted != fitted_ || overflow_) {
        fitted_ = *fitted;
        if (overflow_) leave_overflow();
        for (size_t i = 0; i < columns_.size(); ++i)
          tk::call(tree_, "column", columns_[i].key, "-width", fitted_[i], "-stretch", 1, "-minwidth", px(44));
      }
      return;
    }
  }
  if (overflow) {
    // Every resize picks the columns that the view has room for.
    fitted_.clear();
    overflow_ = true;
    show_columns(available);
    return;
  }
  if (!fitted_.empty()) {
    // Leaving the shrunk layout: the columns take their own widths again.
    fitted_.clear();
  } else if (!overflow_ && natural == fitting_) {
    return;  // nothing changes while the columns fit
  }
  if (overflow_) leave_overflow();
  fitting_ = natural;
  for (size_t i = 0; i < columns_.size(); ++i)
    tk::call(tree_, "column", columns_[i].key, "-width", natural[i], "-stretch", 1, "-minwidth", px(44));
}

void DataTable::leave_overflow() {
  overflow_ = false;
  in_view_.clear();
  tk::call(tree_, "configure", "-displaycolumns", "#all");
  if (!spacer_.empty()) tk::call("grid", "remove", spacer_);
  tk::call("grid", "remove", hsb_);
}

DataTable::View DataTable::view_from(size_t first, int room) {
  // Whole columns while they fit; then the next one too if what is left,
  // with free text in view narrowed as far as its heading allows, shows
  // its heading and cells.
  const size_t n = columns_.size();
  const std::vector<int>& natural = naturals();
  View view{{}, first};
  std::vector<int>& widths = view.widths;
  int used = 0;
  size_t& end = view.end;
  for (; end < n && used + natural[end] <= room; ++end) {
    widths.push_back(natural[end]);
    used += natural[end];
  }
  if (end < n) {
    int least = floor_of(end, false);
    if (widths.empty() || room - used >= least) {
      widths.push_back(room - used);  // a column wider than the whole view is cut
      used = room;
      ++end;
    } else {
      std::vector<int> floors;
      for (size_t i = first; i < end; ++i) floors.push_back(columns_[i].stretch ? floor_of(i, false) : natural[i]);
      if (std::optional<std::vector<int>> narrowed = fit_column_widths(widths, floors, room - least)) {
        widths = *narrowed;
        widths.push_back(least);
        used = room;
        ++end;
      }
    }
  }
  // Room left over goes to the columns in view, evenly.
  int extra = room - used, count = static_cast<int>(widths.size());
  for (int k = 0; k < count; ++k) widths[static_cast<size_t>(k)] += extra / count + (k < extra % count ? 1 : 0);
  return view;
}

size_t DataTable::last_first(int room) {
  // A view that shows the last column shows it from any later first column.
  const size_t n = columns_.size();
  size_t first = 0;
  while (first + 1 < n && view_from(first, room).end < n) ++first;
  return first;
}

void DataTable::show_columns(int available) {
  if (columns_.empty()) return;
  const int room = std::max(1, available - 2 * FIELD_BORDER);
  first_ = std::min(first_, last_first(room));
  show_from_first(room);
}

void DataTable::show_from_first(int room) {
  const size_t n = columns_.size();
  View view = view_from(first_, room);
  const size_t end = view.end;
  const std::vector<int>& widths = view.widths;

  std::vector<std::string> keys;
  for (size_t i = first_; i < end; ++i) keys.push_back(columns_[i].key);
  if (keys != in_view_) {
    if (in_view_.empty()) {
      // The tree asks for the width of the columns it shows; the table goes
      // on asking for all of them, as wide as they are, so that what holds
      // it does not narrow it further for showing fewer.
      int all = 2 * FIELD_BORDER;
      for (int w : naturals()) all += w;
      if (spacer_.empty())
        spacer_ = tk::make("frame", path_, {"-bg", tk::call(path_, "cget", "-bg"), "-height", 1, "-bd", 0,
                                            "-highlightthickness", 0});
      tk::call(spacer_, "configure", "-width", all);
      tk::call("grid", spacer_, "-row", 0, "-column", 0);
      tk::call("lower", spacer_, tree_);
    }
    in_view_ = keys;
    tk::call(tree_, "configure", "-displaycolumns", keys);
  }
  for (size_t k = 0; k < keys.size(); ++k)
    tk::call(tree_, "column", keys[k], "-width", widths[k], "-stretch", 0, "-minwidth", px(44));
  // Nothing stretches these widths: free text is shortened to them at once.
  std::vector<int> cell_rooms(columns_.size(), -1);
  for (size_t k = 0; k < keys.size(); ++k)
    if (columns_[first_ + k].stretch) cell_rooms[first_ + k] = widths[k] - 2 * cell_padding();
  shorten_cells(cell_rooms);

  // The scrollbar, while columns are out of view: the view's place among
  // all the columns at their own widths.
  bool scrolls = first_ > 0 || end < n;
  bool placed = tk::call("winfo", "manager", hsb_) == "grid";
  if (scrolls && !placed) tk::call("grid", hsb_, "-row", 1, "-column", 0, "-columnspan", 2, "-sticky", "ew");
  if (!scrolls && placed) tk::call("grid", "remove", hsb_);
  if (scrolls) {
    double total = 0, before = 0;
    for (size_t i = 0; i < n; ++i) (i < first_ ? before : total) += naturals()[i];
    total += before;
    double last = end == n ? 1.0 : std::min(1.0, (before + room) / total);
    tk::call(hsb_, "set", before / total, last);
  }
}

void DataTable::scroll_columns(const std::vector<std::string>& args) {
  if (!overflow_ || args.size() < 2) return;
  const size_t n = columns_.size();
  int room = std::max(1, tk::winfo("width", tree_) - 2 * FIELD_BORDER);
  long long target = static_cast<long long>(first_);
  if (args[0] == "moveto") {
    // The column whose left edge is nearest the place asked for.
    const std::vector<int>& natural = naturals();
    double total = 0;
    for (int w : natural) total += w;
    double at = tk::to_double(args[1]) * total, left = 0, best = -1;
    for (size_t i = 0; i < n; left += natural[i], ++i) {
      if (best < 0 || std::abs(left - at) < best) {
        best = std::abs(left - at);
        target = static_cast<long long>(i);
      }
    }
  } else if (args[0] == "scroll" && args.size() >= 3) {
    long long step = tk::to_int(args[1]);
    if (args[2].rfind("page", 0) == 0) step *= std::max<long long>(1, static_cast<long long>(in_view_.size()) - 1);
    target += step;
  }
  target = std::clamp<long long>(target, 0, static_cast<long long>(last_first(room)));
  if (static_cast<size_t>(target) == first_) return;
  first_ = static_cast<size_t>(target);
  show_from_first(room);
}

// ---- free text shortened to its column ----------------------------------------------

std::string DataTable::fit_cell(const std::string& text, size_t column, const std::string& font) const {
  int room = column < cell_rooms_.size() ? cell_rooms_[column] : -1;
  if (room < 0 || !columns_[column].stretch || tk::text_width(font, text) <= room) return text;
  return elide(text, font, room);
}

void DataTable::schedule_elide() {
  // The tree gives its columns their widths when it next draws, an idle
  // task that the change or event behind this request has queued already:
  // the pass, queued after it, reads the widths it gave.  A request while a
  // pass waits moves the pass to the end of the queue, after the draw of
  // that request's change, whatever order the events come in.
  if (elide_pending_) {
    elide_again_ = true;
    return;
  }
  elide_pending_ = true;
  tk::after_idle(path_, [this] {
    elide_pending_ = false;
    if (elide_again_) {
      elide_again_ = false;
      schedule_elide();
      return;
    }
    shorten_to_laid_out();
  });
}

void DataTable::shorten_to_laid_out() {
  if (tk::call("winfo", "ismapped", tree_) != "1") return;  // <Map> comes back
  std::vector<int> rooms(columns_.size(), -1);
  for (size_t i = 0; i < columns_.size(); ++i) {
    const std::string& key = columns_[i].key;
    bool in_view = in_view_.empty() || std::find(in_view_.begin(), in_view_.end(), key) != in_view_.end();
    if (in_view && columns_[i].stretch)
      rooms[i] = static_cast<int>(tk::call_int(tree_, "column", key, "-width")) - 2 * cell_padding();
  }
  shorten_cells(rooms);
}

void DataTable::shorten_cells(const std::vector<int>& rooms) {
  if (rooms == cell_rooms_) return;  // the cells show what these rooms give already
  cell_rooms_ = rooms;
  std::string font = tk::call("ttk::style", "lookup", "Data.Treeview", "-font");
  for (size_t k = 0; k < columns_.size(); ++k) {
    if (!columns_[k].stretch) continue;
    for (size_t i = 0; i < full_texts_.size() && i < shown_texts_.size(); ++i) {
      std::string cell = fit_cell(full_texts_[i][k], k, font);
      if (cell == shown_texts_[i][k]) continue;
      tk::call(tree_, "set", item_id(i), columns_[k].key, cell);
      shown_texts_[i][k] = std::move(cell);
    }
  }
}

void DataTable::handle(const std::function<void(const TableRow&)>& fn) const {
  if (!fn) return;
  const TableRow* row = selected();
  if (!row || row->empty()) return;
  // A copy: the handler may replace the rows or destroy the table.
  TableRow copy = *row;
  fn(copy);
}

}  // namespace velkor::widgets
