// The analysis page's frame: the top row with the view switcher and the
// export controls, the scroll body, the rebuild and its dispatch, the
// hand-over from other pages, and the analysis data export.
#include "velkor/ui/pages/analysis.hpp"

#include <filesystem>
#include <stdexcept>

#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/exporter.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/core/text.hpp"

namespace velkor::pages {

using config::C;
using config::px;

// ---- build and the top row ---------------------------------------------------------

void AnalysisPage::build() {
  top_ = tk::make("frame", path(), {"-bg", C.BG});
  tk::call("pack", top_, "-fill", "x", "-padx", px(24), "-pady", tk::pad(px(16), 0));

  // The switcher gets its own copies of the keys and names. A click hands back the key, such as
  // "trend", which _on_seg stores as the mode.
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& view : VIEWS) items.emplace_back(view[0], view[1]);
  seg_ = widgets::SegmentedControl::create(top_, std::move(items), [this](const std::string& mode) { _on_seg(mode); });
  // A window too narrow for the whole switcher squeezes its last views: their
  // names shorten with "…" rather than lose both ends, and never alike.
  for (const auto& view : VIEWS) widgets::elide_label(seg_->segment(view[0]), true, seg_->path());

  export_scope_ = tk::Var(top_, analysis::ALL_SUBJECTS);
  export_scope_box_ = tk::make("ttk::combobox", top_,
                               {"-textvariable", export_scope_.name(), "-values",
                                std::vector<std::string>{analysis::ALL_SUBJECTS}, "-state", "readonly", "-width", 11,
                                "-font", config::font(9)});
  export_btn_ = tk::make("ttk::button", top_,
                         {"-text", "导出分析数据", "-style", "Secondary.TButton", "-command",
                          tk::cmd(top_, [this] { _export_analysis(); })});
  // In a narrow window the export controls move below the view switcher.
  top_flow_ = common::FlowBar::create(top_, seg_->path(), {export_btn_, export_scope_box_}, px(4));

  // Packed after the top row, so the row claims its height first and the scroll area takes what
  // remains. Cards go into body_, the inner frame, and not into the scroll frame itself.
  scroll_ = widgets::ScrollFrame::create(path(), C.BG);
  tk::call("pack", scroll_->path(), "-fill", "both", "-expand", 1, "-padx", px(24), "-pady", px(14));
  body_ = scroll_->inner();

  // Build draws no view. It only sets the defaults, and the first on_show or select fills the body
  // from them.
  state_ = State{};
}

void AnalysisPage::_on_seg(const std::string& mode) {
  state_.mode = mode;
  open_view();
}

void AnalysisPage::open_view() {
  refresh();
  tk::call(scroll_->canvas(), "yview", "moveto", 0);
}

void AnalysisPage::select(std::string_view mode, std::optional<int64_t> exam_id, std::optional<int64_t> subject_id) {
  state_.mode = std::string(mode);
  // An id of 0 counts as absent and leaves the remembered selection alone: select("ranking", 7, 0)
  // sets both exam selections to 7 and keeps rank_subject as it was. The ids are not checked here;
  // the view does that when it renders.
  if (exam_id && *exam_id != 0) {
    state_.rank_exam = exam_id;
    state_.compare_exam = exam_id;
  }
  if (subject_id && *subject_id != 0) state_.rank_subject = subject_id;
  seg_->select(state_.mode, false);
  open_view();
}

void AnalysisPage::refresh() {
  common::clear(body_);
  // Built holds bare pointers to widgets inside the body, so it is reset together with the body
  // and before a renderer adds new ones. Keeping the old lists would leave pointers to widgets
  // that are gone.
  built_ = Built{};

  std::optional<int64_t> cid = class_id();
  // Without a class the list stays empty and the scope box offers just the whole-class entry, so
  // the code below needs no case of its own for it.
  std::vector<Row> subjects = cid ? db().list_subjects(*cid) : std::vector<Row>{};
  std::vector<std::string> scopes{analysis::ALL_SUBJECTS};
  for (const Row& s : subjects) scopes.push_back(s.text("name"));
  tk::call(export_scope_box_, "configure", "-values", scopes);
  // The scope is remembered by name, not by id. After a change of class it survives when the new
  // class has a subject of the same name, and otherwise falls back to the whole class.
  std::string scope = export_scope_.get();
  bool listed = false;
  for (const auto& s : scopes) listed = listed || s == scope;
  if (!listed) export_scope_.set(analysis::ALL_SUBJECTS);

  // The cross-class view exports nothing; its controls hide while it shows.
  bool exports = state_.mode != "compare_class";
  top_flow_->show(export_btn_, exports);
  top_flow_->show(export_scope_box_, exports);

  // Comes before the class and subject checks because this view is drawn even when no class is
  // selected. The other four need both.
  if (state_.mode == "compare_class") {
    _render_cross_class();
    return;
  }
  if (!cid) {
    empty_card("尚未选择班级", "成绩分析按班级进行，请先创建或选择班级", "前往班级管理", "classes");
    return;
  }
  if (subjects.empty()) {
    empty_card("还没有科目", "请先在科目管理中建立科目，再录入成绩并查看分析", "前往科目管理", "subjects");
    return;
  }
  // The order of the checks above matters: a missing class is reported before missing subjects,
  // since without a class the subject list is empty too. The last branch also takes a mode that
  // matches no key.
  if (state_.mode == "student")
    _render_student();
  else if (state_.mode == "ranking")
    _render_ranking();
  else if (state_.mode == "trend")
    _render_trend();
  else
    _render_compare();
}

// ---- pieces every view uses ---------------------------------------------------------------

std::string AnalysisPage::_control_bar(const std::string& parent) {
  // Two frames: the outer one draws the border, the inner one sits inside its margins. Selectors
  // go into the inner frame, so a width measured on it already leaves the margins out.
  std::string bar = tk::make("frame", parent,
                             {"-bg", C.CARD, "-highlightbackground", C.BORDER, "-highlightthickness", 1});
  tk::call("pack", bar, "-fill", "x");
  std::string inner = tk::make("frame", bar, {"-bg", C.CARD});
  tk::call("pack", inner, "-fill", "x", "-padx", px(16), "-pady", px(10));
  return inner;
}

std::string AnalysisPage::_label(const std::string& parent, std::string_view text) {
  return common::field_label(parent, text);
}

std::string AnalysisPage::add_card(std::string_view fill, bool expand, int pad_above, int pad_below) {
  widgets::Card* card = widgets::Card::create(body_);
  tk::call("pack", card->path(), "-fill", fill, "-expand", expand ? 1 : 0, "-pady", tk::pad(pad_above, pad_below));
  return card->body();
}

void AnalysisPage::empty_in(const std::string& parent, std::string_view title, std::string_view message,
                            std::string_view button, std::string_view page_key) {
  std::function<void()> go;
  // The key is copied into the closure because the button is pressed long after this call, when
  // the text behind page_key may be gone. Without a button, go stays empty.
  if (!button.empty()) go = [this, key = std::string(page_key)] { app.show_page(key); };
  common::empty_state(parent, title, message, button, std::move(go));
}

void AnalysisPage::empty_card(std::string_view title, std::string_view message, std::string_view button,
                              std::string_view page_key) {
  empty_in(add_card("x", false, px(64), px(64)), title, message, button, page_key);
}

std::optional<AnalysisPage::ExamChoice> AnalysisPage::choose_exam(std::optional<int64_t>& remembered) {
  // refresh() opens the exam views only for a current class (with subjects).
  std::optional<int64_t> cid = class_id();
  if (!cid) return std::nullopt;
  ExamChoice choice{*cid, db().list_exams(*cid), 0};
  if (choice.exams.empty()) {
    empty_card("还没有考试批次", "请先建立考试并录入成绩", "前往考试批次", "exams");
    return std::nullopt;
  }
  // The last batch of the list: the last undated one, else the latest date.
  const Row* exam = common::row_with_id(choice.exams, remembered);
  // The row found lies inside choice.exams, so its distance from the first element is its index.
  // With four batches, a match on the third gives 2 and no match gives 3. An index stays right
  // when the choice is copied, where a pointer would not. The list is known not to be empty here,
  // so size() - 1 cannot wrap.
  choice.index = exam ? static_cast<size_t>(exam - choice.exams.data()) : choice.exams.size() - 1;
  remembered = choice.exam().id();
  return choice;
}

std::string AnalysisPage::picker(const std::string& bar, const std::vector<std::string>& values, int width,
                                 const tk::Var& var, int pad_left, int pad_right,
                                 std::function<void(const std::string&)> on_pick) {
  std::string box = common::combo(bar, values, width, &var);
  tk::call("pack", box, "-side", "left", "-padx", tk::pad(pad_left, pad_right));
  // The text is read when the event fires and before on_pick runs, because a pick leads to a
  // refresh that destroys this very box. The closure therefore holds the box's path and its own
  // copy of the callback.
  tk::bind(box, "<<ComboboxSelected>>",
           [box, on_pick = std::move(on_pick)](const tk::Args&) { on_pick(tk::call(box, "get")); });
  built_.boxes.push_back(box);
  return box;
}

charts::Chart* AnalysisPage::add_chart(const std::string& card, int height) {
  charts::Chart* chart = charts::Chart::create(card, height);
  tk::call("pack", chart->path(), "-fill", "both", "-expand", 1, "-pady", tk::pad(px(8), 0));
  built_.charts.push_back(chart);
  return chart;
}

widgets::DataTable* AnalysisPage::add_table(const std::string& card, std::vector<widgets::Column> columns,
                                            std::vector<widgets::TableRow> rows, int min_rows, int max_rows) {
  // The height is worked out from rows.size() here, before the rows are moved into the table
  // below. With limits of 4 and 12, two rows ask for 4 lines and thirty ask for 12.
  widgets::DataTable* table = widgets::DataTable::create(
      card, std::move(columns), {.height = analysis::table_height(rows.size(), min_rows, max_rows), .sortable = false});
  tk::call("pack", table->path(), "-fill", "both", "-expand", 1, "-pady", tk::pad(px(8), 0));
  table->set_rows(std::move(rows));
  built_.tables.push_back(table);
  return table;
}

std::string AnalysisPage::bar_button(const std::string& bar, std::string_view text, std::function<void()> command) {
  std::string btn = tk::make("ttk::button", bar,
                             {"-text", text, "-style", "Secondary.TButton", "-command", tk::cmd(bar, std::move(command))});
  // Ahead of the pickers in the packing order: in a narrow window the
  // pickers narrow and the button stays whole.
  std::vector<std::string> packed = tk::call_list("pack", "slaves", bar);
  // The new button becomes the first in the packing order, and the first one packed at the right
  // gets the outermost place. A second button therefore ends up to the right of the first.
  if (packed.empty()) tk::call("pack", btn, "-side", "right");
  else tk::call("pack", btn, "-side", "right", "-before", packed.front());
  built_.buttons.push_back(btn);
  // When the bar is too narrow for its pickers at their own widths, its
  // buttons take a line of their own below them, rather than the packer
  // squeezing the last picker away.
  tk::on(bar, "<Configure>", [bar] {
    bool narrow = common::packed_width(bar) > tk::winfo("width", bar);
    for (const std::string& child : tk::call_list("pack", "slaves", bar)) {
      // The class tells the ttk buttons from the comboboxes and labels in the same bar, which keep
      // their places.
      if (tk::call("winfo", "class", child) != "TButton") continue;
      std::string side = narrow ? "bottom" : "right";
      // Moving a button changes the height the bar asks for, which can fire <Configure> again.
      // Leaving a button that is already on the right side untouched lets that round end.
      if (tk::call("dict", "get", tk::call("pack", "info", child), "-side") == side) continue;
      // Neither call names a position, so a button keeps its place in the packing order. The
      // second one sets the anchor and padding back, as pack would otherwise retain the values
      // from the bottom line.
      if (narrow)
        tk::call("pack", "configure", child, "-side", "bottom", "-anchor", "e", "-pady", tk::pad(px(8), 0));
      else
        tk::call("pack", "configure", child, "-side", "right", "-anchor", "center", "-pady", 0);
    }
  });
  return btn;
}

std::string AnalysisPage::bar_note(const std::string& bar, const std::string& text) {
  std::string note =
      tk::make("label", bar, {"-text", text, "-bg", C.CARD, "-fg", C.TEXT_3, "-font", config::font(9)});
  tk::call("pack", note, "-side", "left");
  widgets::elide_label(note);
  // The least the note shows: its first character and "…".
  std::string font = tk::call(note, "cget", "-font");
  // Taking the text's width from the requested width leaves the label's own border and padding, to
  // which the shortest text is added. A request of 210 with a text of 200 and a floor of 24 gives
  // 34.
  int least = tk::winfo("reqwidth", note) - tk::text_width(font, text) + widgets::elided_floor(text, font);
  tk::bind(
      bar, "<Configure>",
      [bar, note, least](const tk::Args& a) {
        int width = static_cast<int>(tk::to_int(a.at(0)));
        // A window that has not been laid out yet is 1 pixel wide, which would send the note below
        // for no reason. The note may also be destroyed while its bar still gets events.
        if (width <= 1 || !tk::exists(note)) return;
        // Children packed at the bottom, such as buttons moved there by bar_button, take no width
        // from this line and are left out. The others count with their outer padding.
        int others = 0;  // what the selectors beside it ask for
        for (const std::string& child : tk::call_list("pack", "slaves", bar)) {
          if (child == note) continue;
          std::string side = tk::call("dict", "get", tk::call("pack", "info", child), "-side");
          if (side == "left" || side == "right")
            others += tk::winfo("reqwidth", child) + tk::pack_padding(child, "-padx");
        }
        // In a bar of 600 whose other children need 580, 20 pixels remain. With a least width of
        // 34 the note moves below, and it returns once at least 34 are free.
        bool below = width - others < least;
        bool is_below = tk::call("dict", "get", tk::call("pack", "info", note), "-side") == "bottom";
        // Repacks only on a change of side, since the move itself can resize the bar and bring the
        // handler back here.
        if (below == is_below) return;
        if (below) {
          // First in the packing order, so that its line runs the bar's width.
          tk::call("pack", "configure", note, "-side", "bottom", "-fill", "x", "-pady", tk::pad(px(8), 0), "-before",
                   tk::call_list("pack", "slaves", bar).front());
          tk::call(note, "configure", "-anchor", "w");
        } else {
          // Placed last in the order so that the selectors get their widths before the note, which
          // takes what is left. The fill and padding of the lower line are undone as well.
          tk::call("pack", "configure", note, "-side", "left", "-fill", "none", "-pady", 0, "-after",
                   tk::call_list("pack", "slaves", bar).back());
          tk::call(note, "configure", "-anchor", "center");
        }
      },
      "%w", true);
  return note;
}

std::string AnalysisPage::ask_save(std::string_view title, std::string_view default_ext, std::string_view initial_file,
                                   const FileTypes& types) const {
  return save_dialog_(path(), title, default_ext, initial_file, types);
}

void AnalysisPage::export_csv(std::string_view title, std::string_view initial_file, const analysis::CsvTable& table,
                              std::string_view done) {
  std::string file = ask_save(title, ".csv", initial_file, {{"CSV 文件", "*.csv"}});
  // An empty name means the dialog was cancelled. It is tested first, so may_write_export is asked
  // about real names only.
  if (file.empty() || !common::may_write_export(path(), file, ".csv")) return;
  std::filesystem::path written;
  try {
    // The busy cursor lives inside the try block, so it ends before either toast appears, also
    // when the writer throws. File system errors derive from std::runtime_error and are caught
    // below; other kinds of exception pass on to the caller.
    widgets::Busy busy(path());
    written = exporter::write_csv(file, table.headers, table.rows);
  } catch (const std::runtime_error& e) {  // the folder, the file; the target stays as it was
    toast(common::export_failure_text(e), "error");
    return;
  }
  toast(std::string(done) + common::saved_as_text(file, written));
}

// ---- the analysis data export -----------------------------------------------------------------

void AnalysisPage::_export_analysis() {
  std::optional<int64_t> cid = class_id();
  if (!cid) {
    toast("请先选择班级", "warn");
    return;
  }
  std::string scope = export_scope_.get();
  std::optional<int64_t> subject_id;
  // The box holds a name, so the id is looked up among the subjects of the class as they are now.
  // For the whole class the id stays empty.
  if (scope != analysis::ALL_SUBJECTS) subject_id = common::id_named(db().list_subjects(*cid), scope);
  analytics::ExportResult result;
  {
    // The data is gathered before the file dialog opens, so a class with nothing to export gets
    // its warning without first being asked for a name.
    widgets::Busy busy(path());
    result = analytics::analysis_export(db(), *cid, subject_id);
  }
  size_t row_total = 0;
  // Counts rows rather than sections, since a section can be present but empty. Sections of 0, 0
  // and 12 rows go on with 12, while three empty ones end in the warning.
  for (const auto& section : result.sections) row_total += section.rows.size();
  if (row_total == 0) {
    toast("该班暂无可导出的分析数据", "warn");
    return;
  }

  std::string class_name = result.class_.has("name") ? result.class_.text("name") : "班级";
  std::string file =
      ask_save("导出分析数据", ".xlsx", analysis::analysis_file_name(class_name, scope, subject_id.has_value()),
               {{"Excel 工作簿（推荐）", "*.xlsx"}, {"CSV 文件", "*.csv"}});
  // The name decides the format, not the filter picked in the dialog: "marks.CSV" is written as
  // CSV, while "marks" or "marks.xlsx" becomes a workbook. An empty name gives false here and is
  // turned away on the next line.
  const bool as_csv = text::ends_with(text::ascii_lower(file), ".csv");
  if (file.empty() || !common::may_write_export(path(), file, as_csv ? ".csv" : ".xlsx")) return;

  // The term that came with the data takes precedence, and the current term fills in only when the
  // result names none.
  std::string term = result.term_name.empty() ? db().current_term_name() : result.term_name;
  std::string subtitle = analysis::analysis_subtitle(class_name, result.class_, term, scope, result.sections.size());
  const std::vector<ExportSection>& sections = result.sections;
  // Only the workbook writer receives this counter. For CSV it stays 0, so the closing toast is
  // then a plain success.
  size_t cut_cells = 0;
  std::filesystem::path written;
  try {
    widgets::Busy busy(path());
    if (as_csv)
      written = exporter::write_sections_csv(file, sections);
    else
      written = exporter::write_sections_xlsx(file, sections, class_name + " · 分析数据", subtitle, &cut_cells);
  } catch (const std::runtime_error& e) {  // the file system, the writers
    toast(common::export_failure_text(e), "error");
    // std::invalid_argument is a logic error and not a runtime error, so it needs the handler that
    // follows. Both show the same kind of toast and leave before the success message.
    return;
  } catch (const std::invalid_argument& e) {
    toast(common::export_failure_text(e), "error");
    return;
  }
  // Cut texts do not stop the export: the file is written, but with 3 cut cells the message
  // appears as a warning instead of a success.
  toast(analysis::analysis_success_message(scope, sections.size(), row_total, cut_cells) +
            common::saved_as_text(file, written),
        cut_cells ? "warn" : "success");
}

}  // namespace velkor::pages
