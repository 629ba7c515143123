// DataTable: the table of every record list and result table.
#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "velkor/ui/widgets.hpp"

namespace velkor::widgets {

using config::C;
using config::px;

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
  hsb_ = tk::make("ttk::scrollbar", path_,
                  {"-orient", "horizontal", "-command", tree_ + " xview", "-style", "Horizontal.TScrollbar"});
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
}

void DataTable::set_rows(std::vector<TableRow> rows) {
  rows_ = std::move(rows);
  render();
  if (fit_) {
    // Other cells may need other widths.
    floors_.clear();
    whole_floors_.clear();
    sync_columns();
  }
}

std::string DataTable::item_id(size_t position) const {
  const TableRow& row = rows_[position];
  return row.iid.is_null() ? std::to_string(position) : row.iid.str();
}

void DataTable::render() {
  // The first cell of the selected item, to select the same row again.
  std::optional<std::string> remembered;
  std::vector<std::string> sel = tk::call_list(tree_, "selection");
  if (!sel.empty() && tk::call(tree_, "exists", sel[0]) == "1") {
    std::vector<std::string> values = tk::call_list(tree_, "item", sel[0], "-values");
    remembered = values.empty() ? std::string() : values[0];
  }

  std::vector<std::string> items = tk::call_list(tree_, "children", "");
  if (!items.empty()) tk::call(tree_, "delete", items);

  // Each cell is formatted once, for the view and for the column widths;
  // the words every insert shares are made once.
  shown_.assign(rows_.size(), {});
  const tk::Obj stripes[2] = {tk::list({"odd"}), tk::list({"even"})};
  std::vector<tk::Arg> words{tree_, "insert", "", "end", "-id", "", "-values", "", "-tags", ""};
  for (size_t i = 0; i < rows_.size(); ++i) {
    const TableRow& row = rows_[i];
    std::vector<std::string>& values = shown_[i];
    values.reserve(columns_.size());
    for (const auto& c : columns_) values.push_back(row.text(c.key));
    words[5] = tk::Arg(item_id(i));
    words[7] = tk::Arg(tk::list(values));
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
      if (shown_[i][0] == *remembered) {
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
  std::vector<std::string> shown = tk::call_list(tree_, "item", id, "-values");
  for (const auto& row : rows_) {
    std::vector<std::string> cells;
    for (const auto& c : columns_) cells.push_back(row.text(c.key));
    if (cells == shown) return &row;
  }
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

const std::vector<int>& DataTable::floors(bool whole) {
  std::vector<int>& out = whole ? whole_floors_ : floors_;
  if (!out.empty()) return out;
  // A heading and its cells, each with the room the style gives them.
  std::string heading_font = tk::call("ttk::style", "lookup", "Data.Treeview.Heading", "-font");
  std::string cell_font = tk::call("ttk::style", "lookup", "Data.Treeview", "-font");
  auto measure = [](const std::string& font, const std::string& text) { return tk::text_width(font, text); };
  for (size_t col = 0; col < columns_.size(); ++col) {
    const Column& c = columns_[col];
    int least = std::max(px(44), measure(heading_font, c.heading) + 2 * px(8));
    out.push_back(least);
    // Unless every cell is to be whole, free text (names, notes) may be cut
    // at the column's edge; figures and dates are always shown whole.
    if (c.stretch && !whole) continue;
    std::unordered_set<std::string_view> seen;
    for (const std::vector<std::string>& texts : shown_) {
      const std::string& text = texts[col];
      if (text.empty() || !seen.insert(text).second) continue;
      least = std::max(least, measure(cell_font, text) + 2 * px(4));
    }
    out.back() = least;
  }
  return out;
}

void DataTable::sync_columns() {
  int available = tk::winfo("width", tree_);
  if (available <= 1) return;
  int total = 0;
  for (int w : widths_) total += w;
  bool overflow = columns_overflow(total, available);
  if (fit_ && overflow) {
    // Shrunk to the view while the columns' least widths allow it: every
    // cell whole if it can be, else free text cut.
    int room = available - px(2);
    std::optional<std::vector<int>> fitted = fit_column_widths(widths_, floors(true), room);
    if (!fitted) fitted = fit_column_widths(widths_, floors(false), room);
    if (fitted) {
      if (*fitted != fitted_ || overflow_) {
        fitted_ = *fitted;
        overflow_ = false;
        for (size_t i = 0; i < columns_.size(); ++i)
          tk::call(tree_, "column", columns_[i].key, "-width", fitted_[i], "-stretch", 1, "-minwidth", px(44));
        tk::call("grid", "remove", hsb_);
        tk::call(tree_, "configure", "-xscrollcommand", "");
      }
      return;
    }
  }
  if (!fitted_.empty()) {
    // Leaving the shrunk layout: the columns take their own widths again.
    fitted_.clear();
    overflow_ = !overflow;
  }
  if (overflow == overflow_) return;
  overflow_ = overflow;
  for (size_t i = 0; i < columns_.size(); ++i)
    tk::call(tree_, "column", columns_[i].key, "-width", widths_[i], "-stretch", overflow ? 0 : 1, "-minwidth",
             px(44));
  if (overflow) {
    tk::call("grid", hsb_, "-row", 1, "-column", 0, "-columnspan", 2, "-sticky", "ew");
    tk::call(tree_, "configure", "-xscrollcommand", hsb_ + " set");
  } else {
    tk::call("grid", "remove", hsb_);
    tk::call(tree_, "configure", "-xscrollcommand", "");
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
