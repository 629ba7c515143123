// The roster page's view: the counts, the toolbar and the roster table.
#include "velkor/ui/pages/students.hpp"

#include "velkor/core/db.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/tk.hpp"
#include "velkor/ui/widgets.hpp"

namespace velkor::pages {

using config::C;
using config::px;

namespace {

// The -filetypes value of Tk's file dialogs: {description {pattern ...}} ...
tk::Obj file_types_arg(const FileTypes& types) {
  // Each pair becomes a two-element list whose second element is itself a list, so {"Tables",
  // "*.csv *.txt"} gives {Tables {*.csv *.txt}}. Building real Tcl lists keeps a description with
  // blanks in it as one element.
  std::vector<tk::Arg> items;
  for (const auto& [description, patterns] : types)
    items.emplace_back(tk::list_of({description, tk::list(text::split_ws(patterns))}));
  return tk::list_of(items);
}

}  // namespace

std::string tk_open_file(const std::string& parent, std::string_view title, const FileTypes& types) {
  return widgets::standard_dialog("tk_getOpenFile", "-parent", parent, "-title", title, "-filetypes",
                                  file_types_arg(types));
}

// Tk adds default_ext when the user types a name without an extension. initial_file only fills in
// the name field and can be changed there.
std::string tk_save_file(const std::string& parent, std::string_view title, std::string_view default_ext,
                         std::string_view initial_file, const FileTypes& types) {
  return widgets::standard_dialog("tk_getSaveFile", "-parent", parent, "-title", title, "-defaultextension",
                                  default_ext, "-initialfile", initial_file, "-filetypes", file_types_arg(types));
}

// ---- builders ------------------------------------------------------------------------

RosterCounts roster_counts(const std::vector<Row>& roster) {
  // The counts start at zero, so an empty roster gives four zeros. Three students with genders
  // "男", "女" and empty, two of them with a number, give total 3, boys 1, girls 1 and numbered 2;
  // boys and girls need not add up to total.
  RosterCounts n;
  for (const Row& s : roster) {
    ++n.total;
    std::string gender = s["gender"].str();
    if (gender == "男") ++n.boys;
    if (gender == "女") ++n.girls;
    if (!s["student_no"].str().empty()) ++n.numbered;
  }
  return n;
}

std::string people_text(int64_t count) { return std::to_string(count) + " 人"; }

// The first text of each column is its key. roster_rows fills its rows under the same five keys,
// so a key renamed here must be renamed there too.
std::vector<widgets::Column> roster_columns() {
  return {
      {"index", "序号", 60, "center", false},  {"student_no", "学号", 120, "w", false},
      {"name", "姓名", 140, "w", true},        {"gender", "性别", 70, "center", false},
      {"note", "备注", 200, "w", true},
  };
}

std::vector<widgets::TableRow> roster_rows(const std::vector<Row>& roster) {
  std::vector<widgets::TableRow> rows;
  rows.reserve(roster.size());
  int64_t index = 0;
  for (const Row& s : roster) {
    widgets::TableRow row;
    // The row is identified by the record id, not by its position, which shifts when students are
    // added or deleted.
    row.iid = s["id"];
    // Incremented before use, so the first student shows 1.
    row["index"] = ++index;
    row["student_no"] = s["student_no"].str();
    row["name"] = s["name"];
    row["gender"] = s["gender"].str();
    row["note"] = s["note"].str();
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- the page ----------------------------------------------------------------------------

void StudentsPage::build() {
  // refresh empties and refills this frame, so build has to run before the first refresh.
  wrap = tk::make("frame", path(), {"-bg", C.BG});
  tk::call("pack", wrap, "-fill", "both", "-expand", 1, "-padx", px(24), "-pady", px(18));
}

std::optional<widgets::TableRow> StudentsPage::_selected() const { return common::selected_row(table); }

void StudentsPage::refresh() {
  // Cleared before the early return below, so that without a class _selected is not handed a
  // pointer to a destroyed table.
  table = nullptr;  // destroyed with the content below
  common::clear(wrap);

  std::optional<int64_t> cid = class_id();
  if (!cid) {
    common::empty_card(wrap, "尚未选择班级", "学生名单按班级管理，请先创建或选择一个班级", "前往班级管理",
                       [this] { app.show_page("classes"); });
    return;
  }

  std::optional<Row> cls = current_class();
  std::vector<Row> roster = db().list_students(*cid);

  // The counts, four equally wide boxes.
  std::string strip = tk::make("frame", wrap, {"-bg", C.BG});
  tk::call("pack", strip, "-side", "top", "-fill", "x");
  // Equal weights alone would share out only the spare width; the common uniform group makes the
  // columns themselves equal, however long their texts are.
  tk::call("grid", "columnconfigure", strip, tk::list({"0", "1", "2", "3"}), "-weight", 1, "-uniform", "s");
  RosterCounts n = roster_counts(roster);
  const struct {
    const char* caption;
    int64_t count;
    const char* color;
  } boxes[] = {
      {"学生总数", n.total, C.PRIMARY},
      {"男生", n.boys, C.SUCCESS},
      {"女生", n.girls, "#DB2777"},
      {"已填学号", n.numbered, C.WARNING},
  };
  // The bound, the column list above and the entries of boxes have to agree: a fifth figure needs
  // all three changed.
  for (int p = 0; p < 4; ++p) {
    std::string box = tk::make("frame", strip, {"-bg", C.CARD, "-highlightthickness", 1, "-highlightbackground",
                                                C.BORDER, "-highlightcolor", C.BORDER});
    // Only the boxes after the first get a gap on their left, so the strip starts flush with the
    // card below it.
    tk::call("grid", box, "-row", 0, "-column", p, "-sticky", "nsew", "-padx", tk::pad(p > 0 ? px(12) : 0, 0));
    std::string inner = tk::make("frame", box, {"-bg", C.CARD});
    tk::call("pack", inner, "-fill", "x", "-padx", px(14), "-pady", px(10));
    std::string caption = tk::make("label", inner, {"-text", boxes[p].caption, "-bg", C.CARD, "-fg", C.TEXT_3,
                                                    "-font", config::font(9), "-anchor", "w"});
    tk::call("pack", caption, "-fill", "x");
    std::string value = tk::make("label", inner, {"-text", people_text(boxes[p].count), "-bg", C.CARD, "-fg",
                                                  boxes[p].color, "-font", config::font(15, true), "-anchor", "w"});
    tk::call("pack", value, "-fill", "x");
  }

  widgets::Card* card = widgets::Card::create(wrap);
  tk::call("pack", card->path(), "-fill", "both", "-expand", 1, "-pady", tk::pad(px(14), 0));
  const std::string& body = card->body();

  std::string name = cls ? cls->text("name") : std::string();
  // The callbacks capture only the page, not a row or the table, because both are replaced at each
  // refresh.
  common::title_bar(body, name + " 名单", "",
                    {{"导出名单", "Ghost.TButton", [this] { _export(); }},
                     {"删除", "Danger.TButton", [this] { _delete(); }},
                     {"编辑", "Secondary.TButton", [this] { _edit(); }},
                     {"粘贴导入", "Secondary.TButton", [this] { _import_text(); }},
                     {"导入文件", "Secondary.TButton", [this] { _import_file(); }},
                     {"＋ 添加学生", "Primary.TButton", [this] { _add(); }}});

  widgets::DataTableOptions options;
  options.height = 14;
  options.on_double = [this](const widgets::TableRow&) { _edit(); };
  // Without sorting, the rows stay in roster order and the index column keeps counting up from 1.
  options.sortable = false;
  table = widgets::DataTable::create(body, roster_columns(), std::move(options));
  tk::call("pack", table->path(), "-fill", "both", "-expand", 1, "-pady", tk::pad(px(10), 0));
  table->set_rows(roster_rows(roster));
  // Bound to the tree, so the key acts only while the table has the focus. Each refresh makes a
  // new tree, which needs the binding again.
  tk::bind(table->tree(), "<Delete>", [this](const tk::Args&) { _delete(); });

  // The empty table stays in place and the hint is packed beneath it.
  if (roster.empty()) {
    std::string hint_row = tk::make("frame", body, {"-bg", C.CARD});
    tk::call("pack", hint_row, "-fill", "x", "-pady", tk::pad(px(6), 0));
    std::string hint =
        tk::make("label", hint_row, {"-text", "名单为空。可直接添加，或从 Excel / CSV 文件导入，也可以粘贴名单文本。",
                                     "-bg", C.CARD, "-fg", C.TEXT_3, "-font", config::font(9), "-anchor", "w"});
    tk::call("pack", hint, "-fill", "x");
  }
}

}  // namespace velkor::pages
