// The texts, table rows and file rows of the analysis page's views: pure
// functions of the analytics records, tested without a window.
#include <cmath>

#include "velkor/core/config.hpp"
#include "velkor/ui/pages/analysis.hpp"
#include "velkor/ui/pages/common.hpp"
#include "velkor/core/text.hpp"
#include "velkor/core/xlsx_writer.hpp"

namespace velkor::pages::analysis {

using analytics::RankingResult;
using analytics::ReportSubjectRow;
using analytics::StudentReport;
using config::C;
using widgets::Column;
using widgets::TableRow;

namespace {

// Turns analytics records into what the page shows or saves: table columns and rows, captions, key
// figures, chart series, CSV tables and file names. Columns and rows are built apart and meet
// through string keys, so a key renamed in a columns function must be renamed in its rows function
// too. Missing numbers become "-" on screen and blank cells in the CSV files, while a score of 0
// stays a number. Rank and score changes pass through one delta text, and the sign of a change
// picks the row's tag. Nothing here keeps state between calls.
std::string delta(std::optional<double> v, std::string_view unit) { return common::delta_text(v, unit).text; }

// An absent change stays absent instead of becoming 0, which would read as "no change".
std::optional<double> as_opt_double(std::optional<int64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

// The tags of a row coloured by the sign of a change; nothing counts as 0.
std::vector<std::string> sign_tags(std::optional<double> change) {
  if (change && *change > 0) return {"up"};
  if (change && *change < 0) return {"down"};
  return {};
}

// The report row of subject `subject_id` in one exam, or null: the first
// whose subject_id matches.
const ReportSubjectRow* subject_row(const analytics::ReportExamRow& exam, int64_t subject_id) {
  // The pointer refers into exam.subject_rows, so it holds only while the report is alive and
  // unchanged.
  for (const auto& r : exam.subject_rows)
    if (r.subject_id == subject_id) return &r;
  // Null means the exam has no row for this subject; callers turn it into a dash, a blank cell or
  // a gap in a line.
  return nullptr;
}

// A full mark as the tables show it ("g"); its text when it is not a number.
std::string mark_text(const Value& v) { return v.is_number() ? g(v.as_double()) : v.str(); }

// For the CSV files: a value stays a number, and a missing one becomes an empty cell instead of
// the dash used in the tables.
Value opt_value(std::optional<double> v) { return v ? Value(*v) : Value(""); }
Value opt_value(std::optional<int64_t> v) { return v ? Value(static_cast<long long>(*v)) : Value(""); }

}  // namespace

// ---- shared ---------------------------------------------------------------------

std::string g(double v) { return text::format_g(v, 6); }

// A value of 0 is still printed as a number; the dash is for a missing one.
std::string g_or_dash(std::optional<double> v) { return v ? g(*v) : "-"; }

// The suffix is joined to a real number alone, so a missing rate reads "-" and not "-%".
std::string fixed_or_dash(std::optional<double> v, int decimals, std::string_view suffix) {
  if (!v) return "-";
  return text::fixed(*v, decimals) + std::string(suffix);
}

// Clamps a row count to a table height: with lo 3 and hi 9, 2 rows give 3, 5 give 5 and 40 give 9.
// The comparisons are made in size_t, so the cast to int happens after n is known to be no more
// than hi. Both limits must be 0 or more, because a negative one would turn into a huge unsigned
// number.
int table_height(size_t n, int lo, int hi) {
  if (n < static_cast<size_t>(lo)) return lo;
  if (n > static_cast<size_t>(hi)) return hi;
  return static_cast<int>(n);
}

std::string student_label(const Row& student) {
  std::string label = student.text_or_empty("name");
  std::string no = student.text_or_empty("student_no");
  // A student without a number is shown by name alone, with no empty brackets.
  if (!no.empty()) label += "（" + no + "）";
  return label;
}

// ---- analysis data export -----------------------------------------------------------

std::string file_stem(std::string_view name, std::string_view fallback) {
  std::string kept;
  kept.reserve(name.size());
  for (char ch : name) {
    // The nine are ASCII, so no byte of a multi-byte character matches.
    switch (ch) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        // This continues the for loop, not the switch, so the character is dropped and nothing
        // replaces it.
        continue;
      default:
        kept += ch;
    }
  }
  // Trimming comes after the removal, because dropping a character can expose a space at the end:
  // "A ?" becomes "A " and then "A". A name made up of such characters and spaces ends up empty
  // and gives way to the fallback.
  std::string stem = text::trim(kept);
  // The fallback is returned as it stands, so callers must pass one that is already valid in a
  // file name.
  return stem.empty() ? std::string(fallback) : stem;
}

std::string analysis_file_name(std::string_view class_name, std::string_view scope, bool subject_found) {
  // The scope enters the name only when a subject was found. With class "A/1" and scope "B" the
  // name starts "A1-B-"; without a subject it starts "A1-".
  std::string suffix = subject_found ? "-" + file_stem(scope, "科目") : "";
  return file_stem(class_name, "班级") + suffix + "-分析数据.xlsx";
}

std::string analysis_subtitle(std::string_view class_name, const Row& cls, std::string_view term_name,
                              std::string_view scope, size_t section_count) {
  // Optional parts are added only when filled in, and the separators come from the join, so a
  // class without a grade or head teacher leaves no empty place between bars.
  std::vector<std::string> parts{std::string(class_name), "学期 " + std::string(term_name)};
  std::string grade = cls.text_or_empty("grade");
  if (!grade.empty()) parts.push_back(grade);
  std::string head = cls.text_or_empty("head_teacher");
  if (!head.empty()) parts.push_back("班主任 " + head);
  parts.push_back("导出范围：" + std::string(scope) + " · 共 " + std::to_string(section_count) + " 类数据 · 仅科目成绩");
  return text::join(parts, " | ");
}

std::string analysis_success_message(std::string_view scope, size_t section_count, size_t row_total,
                                     size_t cut_cells) {
  std::string message = "已导出" + std::string(scope) + "的 " + std::to_string(section_count) + " 类分析数据（" +
                        std::to_string(row_total) + " 行）";
  // The second line appears only when a cell was cut, and it takes the limit from the writer's own
  // constant, so the message follows if that constant changes.
  if (cut_cells)
    message += "\n其中 " + std::to_string(cut_cells) + " 个单元格的文字超过 " +
               std::to_string(xlsx_writer::MAX_CELL_UNITS) + " 个字符的上限，已截断并以“…”结尾";
  return message;
}

// ---- student view -----------------------------------------------------------------------

std::vector<Kpi> student_kpis(const StudentReport& report, size_t class_size) {
  // The list has four entries whatever is missing, since a missing figure becomes a dash and not a
  // dropped card.
  std::vector<Kpi> kpis;
  kpis.push_back({"最近总分", fixed_or_dash(report.latest_total, 1),
                  "共完成 " + std::to_string(report.exam_count) + " 场考试", C.PRIMARY, ""});
  // A rank of 0 is treated like no rank, as places count from 1.
  std::string rank = report.latest_rank && *report.latest_rank != 0
                         ? "第 " + std::to_string(*report.latest_rank) + " 名"
                         : "-";
  kpis.push_back({"最近总分名次", rank, "全班 " + std::to_string(class_size) + " 人", C.SUCCESS, ""});
  common::DeltaText change = common::delta_text(as_opt_double(report.rank_change), " 位");
  kpis.push_back({"名次变化", change.text, "首次考试 → 最近考试", C.WARNING, change.color});

  // Strongest and weakest subject by the latest score's share of the full
  // mark; on equal shares the earlier subject wins both.
  const analytics::SubjectSummaryRow* best = nullptr;
  const analytics::SubjectSummaryRow* worst = nullptr;
  double best_rate = 0, worst_rate = 0;
  for (const auto& s : report.subject_summary) {
    // Subjects without a latest score have nothing to rate, and a full mark of 0 would make the
    // division below meaningless.
    if (!s.latest || s.full_mark == 0) continue;
    // Shares make subjects with different full marks comparable: 90 of 120 is 75% and 80 of 100 is
    // 80%, so the lower mark is the stronger subject.
    double rate = *s.latest / s.full_mark * 100;
    if (!best || rate > best_rate) best = &s, best_rate = rate;
    if (!worst || rate < worst_rate) worst = &s, worst_rate = rate;
  }
  // The first subject that counts sets both pointers, so worst can be used whenever best is set.
  // With just one such subject the card names it as both strongest and weakest.
  if (!best) {
    kpis.push_back({"优势科目", "-", "暂无成绩", "#7C3AED", ""});
  } else {
    kpis.push_back({"优势科目", best->subject,
                    "得分率 " + text::fixed(best_rate, 0) + "%　最弱：" + worst->subject + " " +
                        text::fixed(worst_rate, 0) + "%",
                    "#7C3AED", ""});
  }
  return kpis;
}

LineData student_chart(const StudentReport& report, const std::vector<Row>& subjects,
                       const std::optional<Row>& subject) {
  LineData data;
  // One label per exam; the series below must be just as long, so each of them adds an entry for
  // every exam, even an empty one.
  for (const auto& exam : report.exams) data.labels.push_back(exam.exam_name);
  if (subject) {
    int64_t id = subject->id();
    charts::Series own{{}, subject->text("name"), C.PRIMARY};
    charts::Series avg{{}, "班级平均", C.TEXT_3};
    for (const auto& exam : report.exams) {
      // An exam without this subject gives a null row and an empty value in both lines. Skipping
      // it instead would shift later scores under the wrong exam.
      const ReportSubjectRow* row = subject_row(exam, id);
      own.values.push_back(row ? row->score : std::nullopt);
      avg.values.push_back(row ? row->class_avg : std::nullopt);
    }
    data.series = {std::move(own), std::move(avg)};
  } else {
    for (size_t i = 0; i < subjects.size(); ++i) {
      // The colours start again from the first one when there are more subjects than colours in
      // the palette.
      charts::Series s{{}, subjects[i].text("name"), C.CHART_COLORS[i % C.CHART_COLORS.size()]};
      int64_t id = subjects[i].id();
      for (const auto& exam : report.exams) {
        const ReportSubjectRow* row = subject_row(exam, id);
        s.values.push_back(row ? row->score : std::nullopt);
      }
      data.series.push_back(std::move(s));
    }
  }
  // At most 6 exams on 2 lines means no more than 12 numbers on the chart. A single subject always
  // has two lines, its own and the class average, so there the number of exams decides.
  data.point_labels = data.labels.size() <= 6 && data.series.size() <= 2;
  return data;
}

std::vector<Column> student_exam_columns(const std::vector<Row>& subjects) {
  std::vector<Column> cols{{"exam", "考试", 150, "w", true}, {"date", "日期", 96, "center", false}};
  // The key is built from the subject id, so two subjects with the same name still get separate
  // columns. student_exam_rows must use the same key and the same limit, or cells and columns
  // would no longer match.
  for (size_t i = 0; i < subjects.size() && i < EXAM_TABLE_SUBJECTS; ++i)
    cols.push_back({"s" + std::to_string(subjects[i].id()), subjects[i].text("name"), 104, "center", false});
  cols.push_back({"total", "总分", 80, "center", false});
  cols.push_back({"rank", "总分名次", 84, "center", false});
  cols.push_back({"delta", "名次变化", 90, "center", false});
  return cols;
}

std::vector<TableRow> student_exam_rows(const StudentReport& report, const std::vector<Row>& subjects) {
  std::vector<TableRow> rows;
  for (size_t i = 0; i < report.exams.size(); ++i) {
    const auto& exam = report.exams[i];
    TableRow r;
    r.iid = static_cast<long long>(i);
    r["exam"] = exam.exam_name;
    r["date"] = common::or_dash(exam.exam_date);
    // The limit affects the subject columns alone; the total further down comes from the report
    // and is not added up from the cells shown.
    for (size_t k = 0; k < subjects.size() && k < EXAM_TABLE_SUBJECTS; ++k) {
      int64_t id = subjects[k].id();
      const ReportSubjectRow* row = subject_row(exam, id);
      std::string cell = "-";
      // A score of 85 with rank 3 reads "85（3）", and without a usable rank just "85". A row that
      // exists but has no score keeps the dash.
      if (row && row->score) {
        cell = g(*row->score);
        if (row->rank && *row->rank != 0) cell += "（" + std::to_string(*row->rank) + "）";
      }
      r["s" + std::to_string(id)] = cell;
    }
    r["total"] = g_or_dash(exam.total);
    r["rank"] = exam.total_rank && *exam.total_rank != 0 ? Value(static_cast<long long>(*exam.total_rank)) : Value("-");
    r["delta"] = "-";
    // Compares with the exam directly before, so the first exam shows a dash, and so does one that
    // follows an exam without a rank: the search goes no further back.
    if (i > 0 && report.exams[i - 1].total_rank && exam.total_rank) {
      // Previous minus current, because a smaller rank is better: from 8th to 5th gives +3 and the
      // "up" tag.
      double change = static_cast<double>(*report.exams[i - 1].total_rank - *exam.total_rank);
      r["delta"] = delta(change, " 位");
      r.tags = sign_tags(change);
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<Column> student_summary_columns() {
  return {{"subject", "科目", 120, "w", true},         {"teacher", "任课教师", 110, "w", true},
          {"latest", "最近分数", 90, "center", false},  {"avg", "个人均分", 90, "center", false},
          {"best", "最高", 80, "center", false},        {"chg", "首末变化", 100, "center", false},
          {"rank", "最近名次", 100, "center", false},   {"rank_chg", "名次变化", 100, "center", false}};
}

std::vector<TableRow> student_summary_rows(const StudentReport& report) {
  std::vector<TableRow> rows;
  for (const auto& s : report.subject_summary) {
    TableRow r;
    r["subject"] = s.subject;
    r["teacher"] = common::or_dash(s.teacher);
    r["latest"] = g_or_dash(s.latest);
    r["avg"] = fixed_or_dash(s.avg, 1);
    r["best"] = g_or_dash(s.best);
    r["chg"] = delta(s.change, " 分");
    r["rank"] = s.latest_rank && *s.latest_rank != 0 ? "第 " + std::to_string(*s.latest_rank) + " 名" : "-";
    r["rank_chg"] = delta(as_opt_double(s.rank_change), " 位");
    // The row colour follows the change in score, not in rank, so a row can be tagged "up" while
    // its rank column shows a fall.
    r.tags = sign_tags(s.change);
    rows.push_back(std::move(r));
  }
  return rows;
}

CsvTable student_record_csv(const StudentReport& report) {
  CsvTable t;
  t.headers = {"考试", "日期"};
  // Every subject of the report gets a column here; the limit of the on-screen exam table does not
  // apply to the file.
  for (const Row& s : report.subjects) t.headers.push_back(s.text("name"));
  t.headers.push_back("总分");
  t.headers.push_back("总分名次");
  for (const auto& exam : report.exams) {
    std::vector<Value> row{exam.exam_name, exam.exam_date};
    // Walks report.subjects in the same order as the headers, because CSV cells are matched to
    // their columns by position alone.
    for (const Row& s : report.subjects) {
      const ReportSubjectRow* r = subject_row(exam, s.id());
      // A missing score still takes up its cell as a blank; leaving it out would pull the total
      // and the rank to the left.
      row.push_back(r && r->score ? Value(*r->score) : Value(""));
    }
    row.push_back(opt_value(exam.total));
    // A rank of 0 is written as blank, in line with the dash it gets in the table.
    row.push_back(exam.total_rank && *exam.total_rank != 0 ? opt_value(exam.total_rank) : Value(""));
    t.rows.push_back(std::move(row));
  }
  return t;
}

// Tk photos are resized by whole factors, so this picks a factor that comes near the target and
// not an exact fit. Heights within one and a half times of the target either way keep the default
// result, as do heights or targets of 0 or less.
PhotoScale photo_scale(int height, int target) {
  if (height <= 0 || target <= 0) return {};
  // Doubles keep the ratio exact enough to round; integer division would cut 2.9 down to 2.
  double h = height, t = target;
  // Height 300 for target 100 gives factor 3, and 160 gives 1.6, rounded to 2, so about 80 pixels.
  // An exact half goes to the even number: 250 gives 2. Past the 1.5 limit the factor is at least
  // 2, so neither branch returns a factor of 1.
  if (h > 1.5 * t) return {PhotoScale::subsample, static_cast<int>(text::round_half_even(h / t))};
  if (t > 1.5 * h) return {PhotoScale::zoom, static_cast<int>(text::round_half_even(t / h))};
  return {};
}

// ---- ranking view ---------------------------------------------------------------------------

std::vector<Column> ranking_columns() {
  return {{"rank", "名次", 60, "center", false},   {"name", "姓名", 110, "w", true},
          {"score", "分数", 80, "center", false},  {"grade", "等级", 78, "center", false},
          {"gap", "与均分差", 90, "center", false}, {"prev", "上次分数", 90, "center", false},
          {"delta", "名次变化", 90, "center", false}};
}

std::vector<TableRow> ranking_rows(const RankingResult& result) {
  std::vector<TableRow> rows;
  for (const auto& row : result.rows) {
    TableRow r;
    r.iid = static_cast<long long>(row.student_id);
    // Presence is tested, not the value: a student who scored 0 takes the other branch and keeps a
    // rank, and only one without a score is shown as absent.
    if (!row.score) {
      r["rank"] = "-";
      r["name"] = row.name;
      r["score"] = "缺考";
      r["grade"] = "-";
      r["gap"] = "-";
      r["prev"] = "-";
      r["delta"] = "-";
      r.tags = {"muted"};
      // Only rows without a score get this flag, which sets them apart from the ranked rows in a
      // table the user can sort.
      r.sticky_bottom = true;
    } else {
      r["rank"] = row.rank ? Value(static_cast<long long>(*row.rank)) : Value("-");
      r["name"] = row.name;
      r["score"] = g(*row.score);
      r["grade"] = row.grade;
      r["gap"] = delta(row.gap_avg, " 分");
      r["prev"] = g_or_dash(row.prev_score);
      r["delta"] = delta(as_opt_double(row.delta_rank), " 位");
      // Here the colour follows the move in rank, whereas the student summary colours by score.
      r.tags = sign_tags(as_opt_double(row.delta_rank));
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string ranking_title(const RankingResult& result) {
  // An is_total that was never set counts as false, and the title then uses the subject's name.
  if (result.is_total.value_or(false)) return "总分排名";
  std::string name = result.subject ? result.subject->text_or_empty("name") : "";
  return name + " 排名";
}

std::string ranking_subtitle(std::string_view exam_name, double full_mark) {
  return std::string(exam_name) + "　满分 " + g(full_mark);
}

std::vector<KvLine> ranking_overview(const analytics::StatsRecord& st, int64_t missing) {
  // These eight lines appear even when a figure is missing, in which case it reads "-"; the absent
  // count below is the one line that comes and goes.
  std::vector<KvLine> lines{
      {"参考人数", std::to_string(st.count) + " 人", ""},
      {"班级平均分", fixed_or_dash(st.avg, 1), ""},
      {"最高分", g_or_dash(st.max), C.UP},
      {"最低分", g_or_dash(st.min), C.DOWN},
      {"中位数", g_or_dash(st.median), ""},
      {"标准差", fixed_or_dash(st.std, 1), ""},
      {"及格率", fixed_or_dash(st.pass_rate, 1, "%"), ""},
      {"优秀率", fixed_or_dash(st.excellent_rate, 1, "%"), ""},
  };
  if (missing != 0) lines.push_back({"缺考人数", std::to_string(missing) + " 人", C.WARNING});
  return lines;
}

CsvTable ranking_csv(const RankingResult& result) {
  CsvTable t;
  // The nine headers match the nine cells below by position, so a new column must go into the same
  // place in both lists.
  t.headers = {"名次", "姓名", "学号", "分数", "等级", "与班均分差", "上次分数", "分数变化", "名次变化"};
  for (const auto& row : result.rows) {
    // The file takes the values without the rounding, signs and units of the table. An absent
    // student keeps a row, with a blank score where the table shows a word.
    t.rows.push_back({row.rank && *row.rank != 0 ? opt_value(row.rank) : Value(""), row.name, row.student_no,
                      opt_value(row.score), row.grade, opt_value(row.gap_avg), opt_value(row.prev_score),
                      opt_value(row.delta_score), opt_value(row.delta_rank)});
  }
  return t;
}

std::string ranking_file_name(const RankingResult& result) {
  std::string exam = result.exam ? result.exam->text_or_empty("name") : "";
  if (exam.empty()) exam = "考试";
  std::string subject;
  // The total is tested before the subject, as in ranking_title, so the file name and the card
  // title describe the same ranking.
  if (result.is_total.value_or(false))
    subject = TOTAL;
  else if (result.subject)
    subject = result.subject->text_or_empty("name");
  else
    subject = "科目";
  return exam + "-" + subject + "-排名.csv";
}

// ---- trend view ---------------------------------------------------------------------------------

std::vector<Column> trend_columns() {
  return {{"exam", "考试批次", 170, "w", true},      {"date", "日期", 100, "center", false},
          {"count", "参考人数", 90, "center", false}, {"avg", "平均分", 90, "center", false},
          {"max", "最高分", 84, "center", false},     {"min", "最低分", 84, "center", false},
          {"pass", "及格率", 84, "center", false},    {"excellent", "优秀率", 84, "center", false},
          {"change", "较上次", 90, "center", false}};
}

std::vector<TableRow> trend_rows(const std::vector<analytics::TrendRow>& rows) {
  std::vector<TableRow> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    std::optional<double> change;
    // Each row is measured against the one before it, so the rows must arrive in exam order: 78.5
    // followed by 80.25 gives 1.75. A row without an average breaks the chain, and both it and the
    // next row show no change. Rounding comes before the tag is chosen, so a difference of 0.004
    // becomes 0 and leaves the row uncoloured.
    if (i > 0 && row.avg && rows[i - 1].avg) change = text::round_to(*row.avg - *rows[i - 1].avg, 2);
    TableRow r;
    r.iid = static_cast<long long>(row.exam_id);
    r["exam"] = row.exam_name;
    r["date"] = common::or_dash(row.exam_date);
    r["count"] = static_cast<long long>(row.count);
    r["avg"] = fixed_or_dash(row.avg, 2);
    r["max"] = g_or_dash(row.max);
    r["min"] = g_or_dash(row.min);
    r["pass"] = fixed_or_dash(row.pass_rate, 1, "%");
    r["excellent"] = fixed_or_dash(row.excellent_rate, 1, "%");
    r["change"] = delta(change, " 分");
    r.tags = sign_tags(change);
    out.push_back(std::move(r));
  }
  return out;
}

std::string trend_caption(const Row& subject) {
  std::string teacher = subject.text_or_empty("teacher");
  // The column is checked before it is read, since the row may come without it; the caption then
  // ends with an empty mark.
  std::string mark = subject.has("full_mark") ? mark_text(subject["full_mark"]) : "";
  return "任课教师 " + (teacher.empty() ? std::string("未填写") : teacher) + "　满分 " + mark;
}

// ---- subject comparison view ----------------------------------------------------------------------

std::vector<Column> compare_columns() {
  return {{"subject", "科目", 130, "w", true},        {"teacher", "任课教师", 110, "w", true},
          {"full_mark", "满分", 76, "center", false}, {"count", "参考人数", 90, "center", false},
          {"avg", "平均分", 86, "center", false},     {"rate", "得分率", 86, "center", false},
          {"max", "最高分", 80, "center", false},     {"min", "最低分", 80, "center", false},
          {"pass", "及格率", 84, "center", false},    {"excellent", "优秀率", 84, "center", false}};
}

std::vector<TableRow> compare_rows(const std::vector<analytics::ComparisonRow>& rows) {
  std::vector<TableRow> out;
  for (const auto& row : rows) {
    TableRow r;
    r.iid = static_cast<long long>(row.subject_id);
    r["subject"] = row.subject;
    r["teacher"] = common::or_dash(row.teacher);
    r["full_mark"] = g(row.full_mark);
    r["count"] = static_cast<long long>(row.count);
    r["avg"] = fixed_or_dash(row.avg, 2);
    // The rate is worked out here from the unrounded average: 90 of 120 gives "75.0%". A subject
    // with no average or a full mark of 0 gets a dash, which also avoids dividing by zero.
    r["rate"] = row.avg && row.full_mark != 0 ? text::fixed(*row.avg / row.full_mark * 100, 1) + "%" : "-";
    r["max"] = g_or_dash(row.max);
    r["min"] = g_or_dash(row.min);
    r["pass"] = fixed_or_dash(row.pass_rate, 1, "%");
    r["excellent"] = fixed_or_dash(row.excellent_rate, 1, "%");
    out.push_back(std::move(r));
  }
  return out;
}

// ---- cross-class comparison view ---------------------------------------------------------------------

std::vector<Column> cross_columns() {
  return {{"index", "名次", 60, "center", false},          {"class_name", "班级", 120, "w", true},
          {"teacher", "任课教师", 110, "w", true},          {"count", "人数", 72, "center", false},
          {"full_mark", "满分", 72, "center", false},       {"avg", "平均分", 86, "center", false},
          {"rate", "得分率", 86, "center", false},          {"gap", "与第一名差(百分点)", 150, "center", false},
          {"max", "最高", 76, "center", false},             {"min", "最低", 76, "center", false},
          {"pass", "及格率", 84, "center", false},          {"excellent", "优秀率", 84, "center", false}};
}

std::vector<TableRow> cross_rows(const std::vector<analytics::CrossClassRow>& rows) {
  std::vector<TableRow> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    TableRow r;
    r.iid = static_cast<long long>(row.class_id);
    // The place is simply the position, so the rows must already be sorted by average, highest
    // first. Two classes with equal averages still get different places, such as 1 and 2.
    r["index"] = static_cast<long long>(i + 1);
    r["class_name"] = row.class_name;
    r["teacher"] = row.teacher;
    r["count"] = static_cast<long long>(row.count);
    r["full_mark"] = g(row.full_mark);
    r["avg"] = fixed_or_dash(row.avg, 2);
    r["rate"] = text::fixed(row.avg_rate, 1) + "%";
    if (i == 0) {
      r["gap"] = "-";
    } else {
      // Against the class ranked first by average, not the best score rate.
      std::string gap = text::fixed(row.avg_rate - rows[0].avg_rate, 1);
      // A gap without a minus sign gets a plus: against 75.0, a rate of 72.4 gives "-2.6%" and
      // 78.0 gives "+3.0%". A positive gap can occur below first place, because a class with a
      // smaller full mark may have a lower average but a higher rate.
      if (gap.empty() || gap[0] != '-') gap = "+" + gap;
      r["gap"] = gap + "%";
    }
    r["max"] = g_or_dash(row.max);
    r["min"] = g_or_dash(row.min);
    r["pass"] = fixed_or_dash(row.pass_rate, 1, "%");
    r["excellent"] = fixed_or_dash(row.excellent_rate, 1, "%");
    out.push_back(std::move(r));
  }
  return out;
}

// The count covers classes that enabled the subject, not those with scores, so it can be 2 or more
// even though no exam can be compared yet.
std::string cross_no_exam_message(std::string_view subject, int64_t class_count) {
  return "「" + std::string(subject) + "」目前被 " + std::to_string(class_count) +
         " 个班级启用；当至少两个班级以相同名称录入该科成绩后，即可横向对比";
}

std::string cross_too_few_message(size_t rows, std::string_view exam_name, std::string_view subject) {
  // The caller comes here with 0 or 1 rows, and the sentence reads correctly for both.
  return "目前只有 " + std::to_string(rows) + " 个班级录入了「" + std::string(exam_name) + "」的" +
         std::string(subject) + "成绩，至少需要 2 个班级";
}

// Takes the number of names in the exam picker; the caller has already dealt with an empty list,
// so it is at least 1.
std::string cross_info(size_t exam_names, std::string_view term_name) {
  return "共 " + std::to_string(exam_names) + " 个可比考试批次 · 按同一全局批次匹配 · 当前学期：" +
         std::string(term_name);
}

}  // namespace velkor::pages::analysis
