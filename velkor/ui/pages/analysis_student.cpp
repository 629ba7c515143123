// The student view: key figures, the score trend beside the photo card, the
// exam history and the per-subject summary of one student; its pickers; the
// photo card; the student record export.
#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/pages/analysis.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/core/photos.hpp"

namespace velkor::pages {

using config::C;
using config::px;

// A Tk photo image, deleted when the last holder lets go: the label that
// shows it and the page, which keeps the image of the last card that showed a
// photo (a label never outlives its image this way).
class AnalysisPage::PhotoImage {
 public:
  // Takes over an image that already exists in Tk under this name; from here on the object alone
  // is responsible for deleting it, so one name belongs in one PhotoImage only.
  explicit PhotoImage(std::string name) : name_(std::move(name)) {}
  // A holder can outlive the interpreter, hence the check before any Tk call. The catch matters
  // too: an exception leaving a destructor would end the program.
  ~PhotoImage() {
    if (!tk::initialised()) return;
    try {
      tk::call("image", "delete", name_);
    } catch (const tk::Error&) {  // already gone with the interpreter
    }
  }
  // A copy would carry the same name, and whichever of the two died first would delete the picture
  // under the other. Sharing goes through shared_ptr instead.
  PhotoImage(const PhotoImage&) = delete;
  PhotoImage& operator=(const PhotoImage&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

std::string AnalysisPage::student_photo_ref() const { return student_photo_ref_ ? student_photo_ref_->name() : ""; }

// ---- the view ------------------------------------------------------------------------

void AnalysisPage::_render_student() {
  // refresh() calls it only for a current class (with subjects).
  std::optional<int64_t> shown_class = class_id();
  if (!shown_class) return;
  int64_t cid = *shown_class;
  std::vector<Row> students = db().list_students(cid);
  // Leaves before front() below, which needs at least one student.
  if (students.empty()) {
    empty_card("该班还没有学生", "请先导入或录入学生名单", "前往学生名单", "students");
    return;
  }
  // Points into students, so that vector must stay unchanged until the photo card has been built
  // from *current further down.
  const Row* current = common::row_with_id(students, state_.student_id);
  if (!current) {
    current = &students.front();
    // Written back because the report below and _export_student() read the id from the state, not
    // from current. A stored id that is not in this class's list is replaced by the first student
    // here.
    state_.student_id = current->id();
  }
  std::vector<Row> subjects = db().list_subjects(cid);
  // Left empty, it stands for all subjects; the picker text, the trend card's title and the chart
  // all follow from it. A stored id that this class no longer lists is reset to that case.
  std::optional<Row> subject;
  if (const Row* picked = common::row_with_id(subjects, state_.student_subject))
    subject = *picked;
  else
    state_.student_subject.reset();

  std::string inner = _control_bar(body_);
  tk::call("pack", _label(inner, "学生"), "-side", "left");
  std::vector<std::string> labels;
  for (const Row& s : students) labels.push_back(analysis::student_label(s));
  student_var_ = tk::Var(inner, analysis::student_label(*current));
  // The callback runs long after this method has returned, so it captures its own copy of the
  // list; a reference would dangle. The subject picker below does the same.
  picker(inner, labels, 18, student_var_, px(6), px(18),
         [this, students](const std::string& text) { _select_student(text, students); });
  tk::call("pack", _label(inner, "科目"), "-side", "left");
  std::vector<std::string> names{analysis::ALL_SUBJECTS};
  for (const Row& s : subjects) names.push_back(s.text("name"));
  student_subject_var_ = tk::Var(inner, subject ? subject->text("name") : analysis::ALL_SUBJECTS);
  picker(inner, names, 12, student_subject_var_, px(6), px(6),
         [this, subjects](const std::string& text) { _select_student_subject(text, subjects); });
  bar_button(inner, "导出该生成绩", [this] { _export_student(); });

  std::optional<analytics::StudentReport> report = analytics::student_report(db(), *state_.student_id);
  // The control bar is already built at this point, so without a report the pickers stay usable
  // and only the cards are left out.
  if (!report) return;

  std::string kpi_row = tk::make("frame", body_, {"-bg", C.BG});
  tk::call("pack", kpi_row, "-fill", "x", "-pady", tk::pad(px(12), 0));
  std::vector<analysis::Kpi> kpis = analysis::student_kpis(*report, students.size());
  std::vector<widgets::StatCard*> cards;
  for (size_t i = 0; i < kpis.size(); ++i) {
    // The shared uniform group keeps the columns equally wide whatever their texts need, and the
    // weight lets them divide the whole row.
    tk::call("grid", "columnconfigure", kpi_row, static_cast<int>(i), "-weight", 1, "-uniform", "kpi");
    const auto& k = kpis[i];
    widgets::StatCard* card = widgets::StatCard::create(kpi_row, k.title, k.value, k.caption, k.accent);
    // The gap sits on the left of each card but the first, so the row starts and ends flush with
    // the cards below it.
    tk::call("grid", card->path(), "-row", 0, "-column", static_cast<int>(i), "-sticky", "nsew", "-padx",
             tk::pad(i == 0 ? 0 : px(12), 0));
    if (!k.value_color.empty()) tk::call(card->value_label(), "configure", "-fg", k.value_color);
    built_.stat_cards.push_back(card);
    cards.push_back(card);
  }
  widgets::StatCard::fit_row(kpi_row, cards, px(12));

  std::string trend = add_card("x", false, px(12), 0);
  common::card_header(trend, subject ? subject->text("name") + " 成绩趋势" : "各科成绩趋势", "横轴为考试批次，纵轴为分数");
  std::string row = tk::make("frame", trend, {"-bg", C.CARD});
  tk::call("pack", row, "-fill", "both", "-expand", 1, "-pady", tk::pad(px(8), 0));
  built_.chart_row = row;
  std::string holder = tk::make("frame", row, {"-bg", C.CARD});
  // Only this side expands: the chart takes the spare width, while the photo's frame on the right
  // keeps the width it asks for.
  tk::call("pack", holder, "-side", "left", "-fill", "both", "-expand", 1);
  std::string wrap = tk::make("frame", row, {"-bg", C.CARD});
  tk::call("pack", wrap, "-side", "right", "-fill", "y", "-padx", tk::pad(px(12), 0));
  built_.photo_card = _photo_card(wrap, *current);
  // _photo_card() returns its frame unpacked and leaves the placing to its caller. Expanding
  // without filling centres the card in the height of the row at its fixed size.
  tk::call("pack", built_.photo_card, "-expand", 1);

  charts::Chart* chart = charts::Chart::create(holder, 228);
  tk::call("pack", chart->path(), "-fill", "both", "-expand", 1);
  built_.charts.push_back(chart);
  analysis::LineData line = analysis::student_chart(*report, subjects, subject);
  // No labels means there is no exam to draw, so the chart shows a message in place of the lines.
  if (line.labels.empty())
    chart->empty("该生还没有成绩记录");
  else
    chart->line(line.labels, line.series, "{:.0f}", false, "", line.point_labels);

  std::string history = add_card("both", true, px(12), 0);
  common::card_header(history, "历次考试明细", "括号内为该科班级名次");
  add_table(history, analysis::student_exam_columns(subjects), analysis::student_exam_rows(*report, subjects), 3, 8);

  std::string summary = add_card("x", false, px(12), 0);
  common::card_header(summary, "各科整体表现", "首次与最近一次对比");
  add_table(summary, analysis::student_summary_columns(), analysis::student_summary_rows(*report), 2, 8);
}

// The picker hands back only text, so the student is found by building each label again with the
// function that filled the list. A text that matches none leaves the choice as it was.
void AnalysisPage::_select_student(const std::string& label, const std::vector<Row>& students) {
  for (const Row& s : students) {
    if (analysis::student_label(s) == label) {
      state_.student_id = s.id();
      break;
    }
  }
  refresh();
}

void AnalysisPage::_select_student_subject(const std::string& label, const std::vector<Row>& subjects) {
  // Tested before the lookup because this entry is no subject and has no id. A name not found in
  // the list keeps the earlier choice.
  if (label == analysis::ALL_SUBJECTS)
    state_.student_subject.reset();
  else if (auto id = common::id_named(subjects, label))
    state_.student_subject = id;
  refresh();
}

// ---- the photo card --------------------------------------------------------------------

std::string AnalysisPage::_photo_card(const std::string& master, const std::optional<Row>& student) {
  std::string holder = tk::make("frame", master,
                                {"-width", px(140), "-height", px(196), "-bg", C.CARD, "-highlightthickness", 1,
                                 "-highlightbackground", C.BORDER, "-highlightcolor", C.BORDER, "-bd", 0});
  // Without this the frame would shrink or grow to its content, and the card would change size
  // between a photo and the avatar. At a scale of 1 the inner area is 140 - 2 - 10 = 128 wide and
  // 196 - 2 - 10 = 184 high.
  tk::call("pack", "propagate", holder, 0);
  std::string inner = tk::make("frame", holder, {"-bg", C.CARD});
  tk::call("pack", inner, "-fill", "both", "-expand", 1, "-padx", px(5), "-pady", px(5));

  // Stays null when there is no photo file or Tk cannot load it; both cases fall through to the
  // drawn avatar at the end.
  std::shared_ptr<PhotoImage> image;
  if (std::optional<std::string> file = photos::student_photo(student)) {
    try {
      image = std::make_shared<PhotoImage>(tk::call("image", "create", "photo", "-file", *file));
    } catch (const tk::Error&) {  // not a picture Tk can read, or gone meanwhile: the avatar
    }
  }
  if (image) {
    int height = static_cast<int>(tk::call_int("image", "height", image->name()));
    // Tk's photo copy scales by whole factors only, so the result comes near the wanted height
    // without having to meet it. With a factor of 2, zoom turns a height of 80 into 160, and
    // subsample turns 400 into 200.
    analysis::PhotoScale scale = analysis::photo_scale(height, px(168));
    if (scale.kind != analysis::PhotoScale::none) {
      auto scaled = std::make_shared<PhotoImage>(tk::call("image", "create", "photo"));
      tk::call(scaled->name(), "copy", image->name(),
               scale.kind == analysis::PhotoScale::zoom ? "-zoom" : "-subsample", scale.factor, scale.factor);
      // Drops the only hold on the full-size image, which deletes it in Tk. The scaled one has its
      // own pixels and does not need it any more.
      image = std::move(scaled);
    }
    std::string label = tk::make("label", inner, {"-image", image->name(), "-bg", C.CARD, "-bd", 0,
                                                  "-highlightthickness", 0});
    // Placed, not packed: the packer would shrink a photo larger than the
    // inner area to its size, and the label then shows the picture from its
    // top-left corner.  At its own size in the middle, it is cut equally.
    tk::call("place", label, "-relx", 0.5, "-rely", 0.5, "-anchor", "center");
    tk::adopt_erased(label, image);
    student_photo_ref_ = image;
    return holder;
  }

  // The avatar is a head above shoulders, both centred on cx. At a scale of 1, cx is 56: the head
  // spans 36 to 76 across, the shoulders 14 to 98, inside a canvas 112 wide.
  int width = px(112);
  std::string canvas = tk::make("canvas", inner, {"-width", width, "-height", px(150), "-bg", C.CARD_ALT,
                                                  "-highlightthickness", 0, "-bd", 0});
  tk::call("pack", canvas, "-expand", 1);
  int cx = width / 2;
  tk::call(canvas, "create", "oval", cx - px(20), px(22), cx + px(20), px(62), "-fill", C.BORDER_STRONG, "-outline",
           "");
  tk::call(canvas, "create", "oval", cx - px(42), px(70), cx + px(42), px(138), "-fill", C.BORDER_STRONG, "-outline",
           "");
  return holder;
}

// ---- the student record export ---------------------------------------------------------------

void AnalysisPage::_export_student() {
  if (!state_.student_id) return;
  // Read afresh at the click instead of kept from the drawing, so the file holds the scores as
  // they are now. The subject picked in the view plays no part: the whole report is written.
  std::optional<analytics::StudentReport> report = analytics::student_report(db(), *state_.student_id);
  if (!report) return;
  export_csv("导出学生成绩", report->student.text("name") + "-成绩档案.csv", analysis::student_record_csv(*report),
             "已导出该生成绩档案");
}

}  // namespace velkor::pages
