// Roster import from text and files, roster normalisation and the score paste.
// The workbook reader is in importers_xlsx.cpp, the decoder of text files in
// importers_decode.cpp.
#include "velkor/core/importers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "velkor/core/files.hpp"
#include "velkor/core/importers_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor::importers {

namespace {

const char* const XLS_REFUSED = "旧版 .xls 格式暂不支持，请在 Excel 中另存为 .xlsx 或 .csv 后导入";
const char* const NOTHING_TO_PARSE = "没有可解析的内容";
const char* const NO_DATA_ROWS = "文件中没有可识别的数据行";
const char* const NO_NAME_COLUMN = "未找到“姓名”列，已默认使用第一列作为姓名";
const char* const NO_STUDENTS = "未能解析出有效的学生姓名，请检查文件格式";

RosterResult warning_only(const char* warning) {
  RosterResult r;
  r.warnings.emplace_back(warning);
  return r;
}

bool is_blank(std::string_view s) { return text::trim_view(s).empty(); }

// The extension of the last path component, lower-cased: from its last dot,
// unless that dot is the first or the last character of the name.
std::string extension_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return text::ascii_lower(std::string_view(name).substr(dot));
}

// Refuses a roster for its size: `subject` is what is too large ("内容"),
// `predicate` by how much.
[[noreturn]] void too_large(const std::string& subject, const std::string& predicate) {
  throw RosterTooLarge(subject + predicate, predicate);
}

const std::string TOO_MANY_ROWS =
    "超过 " + text::int_text(static_cast<int64_t>(MAX_ROSTER_ROWS)) + " 行（一个班级不会有这么多学生）";

// The whole file, refused unread when its size is above MAX_TEXT_FILE_BYTES
// and refused as soon as more than that has been read (a file without a
// size, such as a device, or one that grows while it is read).
std::string read_file_bytes(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("无法打开文件“" + path.string() + "”：" + files::error_text(errno));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, std::fclose);
  auto refuse = [&] {
    too_large("文件“" + path.filename().string() + "”",
              "大于 " + text::int_text(static_cast<int64_t>(MAX_TEXT_FILE_BYTES >> 20)) + " MB");
  };
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > MAX_TEXT_FILE_BYTES)
    refuse();
  std::string data;
  char buf[1 << 16];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f);
    if (data.size() + n > MAX_TEXT_FILE_BYTES) refuse();
    data.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(f)) throw std::runtime_error("无法读取文件“" + path.string() + "”：" + files::error_text(errno));
  return data;
}

// Counts the cells of a table read from text and refuses a row of more than
// MAX_ROW_CELLS cells or a table of more than MAX_SHEET_CELLS, far beyond
// any roster.
class CellBudget {
 public:
  // A row of `cells` cells.
  void row(size_t cells) {
    if (cells > MAX_ROW_CELLS) too_large("", "有一行超过 " + text::int_text(static_cast<int64_t>(MAX_ROW_CELLS)) + " 列");
    total_ += cells;
    if (total_ > MAX_SHEET_CELLS) table();
  }
  // One more cell, the `nth` of its row (counted from 1).
  void cell(size_t nth) {
    if (nth > MAX_ROW_CELLS) row(nth);
    if (++total_ > MAX_SHEET_CELLS) table();
  }

 private:
  [[noreturn]] static void table() {
    too_large("内容", "超过 " + text::int_text(static_cast<int64_t>(MAX_SHEET_CELLS)) + " 个单元格");
  }
  uint64_t total_ = 0;
};

// ---- CSV reading -------------------------------------------------------------

// Counts the rows that hold text and refuses more than MAX_READ_ROWS.
class RowBudget {
 public:
  void row(const std::vector<std::string>& cells) {
    if (std::any_of(cells.begin(), cells.end(), [](const std::string& c) { return !c.empty(); }) &&
        ++rows_ > MAX_READ_ROWS)
      too_large("内容", TOO_MANY_ROWS);
  }

 private:
  size_t rows_ = 0;
};

// Reads `text` as CSV with a one-character delimiter (`delim`, as UTF-8).  A
// double quote opens a quoted field only as the field's first character; a
// doubled quote inside stands for one; text after a closing quote is added to
// the field; an unclosed quote runs to the end.  Lines end at LF only (the
// caller has unified line ends).  Every field is trimmed.  Refuses a table
// beyond the limits of CellBudget and RowBudget.
CellTable read_csv(std::string_view text, std::string_view delim) {
  enum State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED, QUOTE_IN_QUOTED, EAT_NEWLINE };
  CellTable table;
  std::vector<std::string> record;
  std::string field;
  State state = START_RECORD;
  CellBudget budget;
  RowBudget rows;
  auto save_field = [&] {
    budget.cell(record.size() + 1);
    record.push_back(text::trim(field));
    field.clear();
  };
  // The end of one physical line (after its LF, or at the end of the text).
  auto end_of_line = [&] {
    switch (state) {
      case START_FIELD:
      case IN_FIELD:
      case QUOTE_IN_QUOTED:
        save_field();
        state = START_RECORD;
        break;
      case EAT_NEWLINE: state = START_RECORD; break;
      default: break;  // inside quotes the record goes on
    }
    if (state == START_RECORD && !record.empty()) {
      rows.row(record);
      table.push_back(std::move(record)), record.clear();
    }
  };
  const char d0 = delim.empty() ? '\0' : delim[0];
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    bool is_delim = !delim.empty() && c == d0 && text.compare(i, delim.size(), delim) == 0;
    size_t step = is_delim ? delim.size() : 1;
    switch (state) {
      case START_RECORD:
      case START_FIELD:
        if (c == '\n') {
          if (state == START_FIELD) save_field();
          state = EAT_NEWLINE;
        } else if (c == '"') {
          state = IN_QUOTED;
        } else if (is_delim) {
          save_field();
          state = START_FIELD;
        } else {
          field += c;
          state = IN_FIELD;
        }
        break;
      case IN_FIELD:
        if (c == '\n') {
          save_field();
          state = EAT_NEWLINE;
        } else if (is_delim) {
          save_field();
          state = START_FIELD;
        } else {
          field += c;
        }
        break;
      case IN_QUOTED:
        if (c == '"') state = QUOTE_IN_QUOTED;
        else field.append(text.substr(i, step));
        break;
      case QUOTE_IN_QUOTED:
        if (c == '"') {
          field += '"';
          state = IN_QUOTED;
        } else if (is_delim) {
          save_field();
          state = START_FIELD;
        } else if (c == '\n') {
          save_field();
          state = EAT_NEWLINE;
        } else {
          field += c;
          state = IN_FIELD;
        }
        break;
      case EAT_NEWLINE: break;  // never reached: end_of_line follows every LF
    }
    i += step;
    if (c == '\n') end_of_line();
  }
  if (text.empty() || text.back() != '\n') end_of_line();
  if (state == IN_QUOTED) {  // a quote that was never closed
    save_field();
    rows.row(record);
    table.push_back(std::move(record));
  }
  return table;
}

// ---- normalisation -------------------------------------------------------------

bool contains_any(std::string_view s, const std::vector<std::string_view>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text::contains(s, w); });
}

std::string cell_at(const std::vector<std::string>& row, std::optional<size_t> col) {
  if (!col || *col >= row.size()) return {};
  return text::trim(row[*col]);
}

// The name in a row: its cell, trimmed, without control characters.
std::string name_at(const std::vector<std::string>& row, std::optional<size_t> col) {
  if (!col || *col >= row.size()) return {};
  std::string_view cell = text::trim_view(row[*col]);
  // U+0000-001F, U+007F and U+0080-009F (C2 80 to C2 9F).
  for (size_t i = 0; i < cell.size(); ++i) {
    auto b = static_cast<unsigned char>(cell[i]);
    if (b < 0x20 || b == 0x7F || (b == 0xC2 && i + 1 < cell.size() && static_cast<unsigned char>(cell[i + 1]) <= 0x9F))
      return text::trim(text::without_controls(cell));
  }
  return std::string(cell);
}

// Whether a row is a total row: its first filled cell says 合计 or 总计,
// wherever the name stands ("合计,2人," under "学号,姓名,性别").
bool is_total_row(const std::vector<std::string>& row) {
  for (const std::string& cell : row) {
    std::string_view t = text::trim_view(cell);
    if (t.empty()) continue;
    // Both words end in 计; most first cells are decided without norming them.
    if (t.size() > 4 * 8 || !text::contains(t, "计")) return false;
    const std::string n = norm(t);
    return n == "合计" || n == "总计";
  }
  return false;
}

// Whether the normalised name is a repeated header or a total row.  Norming
// only drops characters and lower-cases, and nothing but N lower-cases to n,
// so a name without 名, 计, n or N is none of them: most names are decided
// without norming them.
bool is_skip_word(std::string_view name) {
  static constexpr std::string_view SKIP_WORDS[] = {"姓名", "name", "合计", "总计"};
  bool may = false;
  for (size_t i = 0; i < name.size() && !may; ++i) {
    // 名 is E5 90 8D, 计 E8 AE A1.
    char b = name[i];
    may = b == 'n' || b == 'N' || (b == '\xE5' && name.compare(i, 3, "名") == 0) ||
          (b == '\xE8' && name.compare(i, 3, "计") == 0);
  }
  if (!may) return false;
  std::string n = norm(name);
  return std::find(std::begin(SKIP_WORDS), std::end(SKIP_WORDS), n) != std::end(SKIP_WORDS);
}

// ---- score paste -------------------------------------------------------------

const std::vector<std::string_view> SCORE_HEADER_WORDS = {
    "序号", "学号", "考号", "编号", "姓名", "名字", "学生", "性别", "语文", "数学", "英语", "物理", "化学", "生物",
    "政治", "历史", "地理", "总分", "排名", "名次", "分数", "成绩", "科目", "备注", "no",   "name", "score"};

bool is_score_separator(char32_t cp) {
  return text::is_space(cp) || cp == U',' || cp == U'，' || cp == U'、' || cp == U';' || cp == U'；';
}

std::vector<std::string> split_score_line(std::string_view line) {
  std::vector<std::string> parts;
  std::string cur;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t start = pos;
    char32_t cp = text::next_code_point(line, pos);
    if (is_score_separator(cp)) {
      if (!cur.empty()) parts.push_back(std::move(cur)), cur.clear();
    } else {
      cur.append(line.substr(start, pos - start));
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

// `text` with CR LF and lone CR made LF and every line of white space only
// dropped: the lines that hold text, joined by LF.
std::string kept_lines(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  size_t line_start = 0;  // in `kept`
  auto end_line = [&] {
    if (is_blank(std::string_view(kept).substr(line_start))) kept.resize(line_start);
    else kept += '\n', line_start = kept.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_line();
    } else {
      kept += text[i];
    }
  }
  end_line();
  if (!kept.empty()) kept.pop_back();  // the LF after the last line
  return kept;
}

// Calls `each` with every line of `lines`, lines joined by LF.
template <class Each>
void for_each_line(std::string_view lines, Each&& each) {
  if (lines.empty()) return;
  for (;;) {
    size_t nl = lines.find('\n');
    each(lines.substr(0, nl));
    if (nl == std::string_view::npos) return;
    lines.remove_prefix(nl + 1);
  }
}

// The lines of `text` that hold a character other than white space, with
// CR LF and lone CR taken as LF; `storage` holds them.
std::vector<std::string_view> cut_lines(std::string_view text, std::string& storage) {
  storage = kept_lines(text);
  std::vector<std::string_view> lines;
  for_each_line(storage, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

// The delimiters, in the order a line's own is chosen.
constexpr std::string_view DELIMITERS[] = {"\t", ",", "，", "、", ";"};
constexpr size_t WHITE_SPACE = std::size(DELIMITERS);  // a line parted by white space only

// What parts the cells of `lines`: the index of a delimiter, or WHITE_SPACE.
// Each line votes for the first delimiter it holds, or for white space when
// it holds none but has white space between its words; a line of one word
// votes for nothing.  Most votes win; of two with as many, the one an
// earlier line voted for.  A title line without a delimiter above a table
// then leaves the table its delimiter, and a list typed with spaces keeps
// white space though one line holds a comma.
size_t choose_delimiter(std::string_view lines) {
  std::array<size_t, WHITE_SPACE + 1> votes{}, first{};
  first.fill(SIZE_MAX);
  size_t line_no = 0;
  for_each_line(lines, [&](std::string_view line) {
    size_t kind = WHITE_SPACE + 1;
    for (size_t d = 0; d < WHITE_SPACE && kind > WHITE_SPACE; ++d)
      if (text::contains(line, DELIMITERS[d])) kind = d;
    if (kind > WHITE_SPACE) {
      std::string_view t = text::trim_view(line);
      for (size_t pos = 0; pos < t.size() && kind > WHITE_SPACE;)
        if (text::is_space(text::next_code_point(t, pos))) kind = WHITE_SPACE;
    }
    if (kind <= WHITE_SPACE) {
      ++votes[kind];
      first[kind] = std::min(first[kind], line_no);
    }
    ++line_no;
  });
  size_t best = WHITE_SPACE;
  for (size_t k = 0; k <= WHITE_SPACE; ++k)
    if (votes[k] > votes[best] || (votes[k] == votes[best] && votes[k] > 0 && first[k] < first[best])) best = k;
  return best;
}

}  // namespace

// ---- entry points --------------------------------------------------------------

RosterResult parse_roster_file(const std::filesystem::path& path) {
  std::string ext = extension_of(path);
  if (ext == ".xlsx" || ext == ".xlsm") return normalize_rows(read_xlsx_rows(path));
  if (ext == ".xls") return warning_only(XLS_REFUSED);
  CellTable table;
  {
    std::string text = decode(read_file_bytes(path));
    // What still holds NUL after decoding is no text: a workbook or another
    // binary file under a text name, or UTF-16 without its byte-order mark.
    if (text.find('\0') != std::string::npos)
      throw std::runtime_error("“" + path.filename().string() +
                               "”不是可以读取的文本名单（含有空字符）；请在表格程序中另存为 .xlsx 或 CSV 后导入");
    table = split_lines(text);
  }  // the text goes before the students are made
  return normalize_rows(table);
}

RosterResult parse_roster_text(std::string_view text) {
  if (is_blank(text)) return warning_only(NOTHING_TO_PARSE);
  return normalize_rows(split_lines(text));
}

CellTable split_lines(std::string_view text) {
  const std::string lines = kept_lines(text);
  const size_t delim = choose_delimiter(lines);
  if (delim < WHITE_SPACE) return read_csv(lines, DELIMITERS[delim]);
  CellTable table;
  CellBudget cells;
  RowBudget rows;
  for_each_line(lines, [&](std::string_view line) {
    table.push_back(text::split_ws(line, MAX_ROW_CELLS + 1));
    cells.row(table.back().size());
    rows.row(table.back());
  });
  return table;
}

// ---- normalisation ---------------------------------------------------------------

NameSet::NameSet(size_t rows) {
  size_t slots = 16;
  while (slots < 2 * std::min(rows, MAX_ROOM)) slots <<= 1;
  slots_.resize(slots);
}

void NameSet::grow() {
  std::vector<std::string_view> old(2 * slots_.size());
  old.swap(slots_);
  count_ = 0;
  for (std::string_view name : old)
    if (!name.empty()) insert(name);
}

namespace {

using RowList = std::vector<const std::vector<std::string>*>;

bool filled(const std::string& cell) { return !is_blank(cell); }

// The columns a header row maps; a header without a name column reads the
// names from the first column.
ColumnMap header_columns(const std::vector<std::string>& header) {
  ColumnMap map = pick_columns(header);
  if (!map.name) map.name = 0;
  return map;
}

// Whether a row above a header with these columns is a title: what stands
// in its name column is no one's name (a class, a date, a list's name), or
// nothing stands there.  A student's row above a header is no title, and
// that header is no header but a repeated one.
bool title_above(const std::vector<std::string>& row, const ColumnMap& map) {
  std::string_view name = *map.name < row.size() ? text::trim_view(row[*map.name]) : std::string_view();
  return name.empty() || !plausible_name(name);
}

// A header typed with spaces above delimited rows ("学号 姓名" above
// "101,李四") stands in one cell: its labels, one a cell.
std::vector<std::string> header_cells(const std::vector<std::string>& row) {
  if (std::count_if(row.begin(), row.end(), filled) != 1 || !filled(row[0])) return row;
  std::vector<std::string> labels = text::split_ws(row[0]);
  if (labels.size() < 2 ||
      !std::all_of(labels.begin(), labels.end(), [](const std::string& l) { return label_of(l) != Label::NONE; }))
    return row;
  return labels;
}

// The header row: a row of column labels, among them 姓名, name or 学号
// (is_header), and no header row right below it, as a header's columns hold
// data; with at most MAX_TITLE_ROWS rows above it, each of them a title and
// none a student (title_above).  A row is no header for holding a header
// word: "学号待补" and "备注：转学生" are notes, "高一(1)班学生姓名表" a
// title and "Kaname" a name; labels are what a header holds.  The first
// such row from the top is the header; nothing when there is none, and the
// layout is guessed from the rows.
std::optional<size_t> header_row(const RowList& rows) {
  for (size_t h = 0; h < rows.size() && h <= MAX_TITLE_ROWS; ++h) {
    if (!is_header(*rows[h])) continue;
    if (h + 1 < rows.size() && is_header(*rows[h + 1])) continue;
    const ColumnMap map = header_columns(header_cells(*rows[h]));
    bool titles = true;
    for (size_t r = 0; r < h && titles; ++r) titles = title_above(*rows[r], map);
    if (titles) return h;
  }
  return std::nullopt;
}

// Whether a cell of a row fits the field a layout gives its column: a
// number that is no date, or a gender.
bool holds_a_field(const std::vector<std::string>& row, const ColumnMap& map) {
  auto at = [&](std::optional<size_t> col) {
    return col && *col < row.size() ? text::trim_view(row[*col]) : std::string_view();
  };
  std::string_view number = at(map.student_no);
  return (looks_like_number(number) && !title_text(number)) || !clean_gender(at(map.gender)).empty();
}

// How many rows at the top of a table without a header are titles: a
// title, a class, a date where the layout puts the name ("高一(1)班,
// 2024-09-01" above "1,张伟,男"), or no name and nothing else the layout
// reads; and unlike the rows below them, most of which are no such row (a
// list of names such as "学生1", "学生2" has no titles).  A row whose name
// cell may be a name ("李娜2") is a student's.
size_t leading_titles(const RowList& rows, const ColumnMap& map) {
  auto title_like = [&](const std::vector<std::string>& row) {
    std::string_view name = *map.name < row.size() ? text::trim_view(row[*map.name]) : std::string_view();
    return (name.empty() || title_text(name)) && !holds_a_field(row, map);
  };
  size_t titles = 0;
  while (titles < rows.size() && titles < MAX_TITLE_ROWS && title_like(*rows[titles])) ++titles;
  // The rows below that tell titles from a list of such rows.
  constexpr size_t COMPARED_ROWS = 50;
  const size_t end = std::min(rows.size(), titles + COMPARED_ROWS);
  size_t alike = 0;
  for (size_t i = titles; i < end; ++i) alike += title_like(*rows[i]);
  return titles > 0 && end > titles && 2 * alike < end - titles ? titles : 0;
}

// The layout of a table without a header, guessed from all its rows.
ColumnMap guess_layout(const RowList& rows) {
  ColumnMap map;
  size_t width = 0;
  for (const auto* row : rows) width = std::max(width, row->size());
  bool gender_third = width >= 3 && std::any_of(rows.begin(), rows.end(), [](const auto* row) {
                        return row->size() > 2 && !clean_gender((*row)[2]).empty();
                      });
  size_t numbered = std::count_if(rows.begin(), rows.end(), [](const auto* row) {
    return row->size() > 1 && looks_like_number((*row)[0]);
  });
  if (gender_third) {
    map = {0, 1, 2, std::nullopt};
  } else if (width >= 2 && numbered >= std::max<size_t>(1, rows.size() / 2)) {
    map.student_no = 0;
    map.name = 1;
    if (width >= 3) map.gender = 2;
  } else {
    map.name = 0;
    if (width >= 2) map.student_no = 1;
  }
  return map;
}

// How much of a row a warning quotes.
constexpr size_t QUOTED_ROW_CHARS = 40;

// A row as a warning quotes it: its filled cells, trimmed and without
// control characters, a space between two, cut after QUOTED_ROW_CHARS
// characters with "…".
std::string quoted_row(const std::vector<std::string>& row) {
  std::string out;
  for (const std::string& cell : row) {
    std::string shown = text::trim(text::without_controls(cell));
    if (shown.empty()) continue;
    if (!out.empty()) out += ' ';
    out += shown;
    if (text::length(out) > QUOTED_ROW_CHARS) return text::first_chars(out, QUOTED_ROW_CHARS) + "…";
  }
  return out;
}

// The rows from `first` on, as students; a row without a name and a name
// that an earlier row gave are said in a warning.  Repeated header rows and
// total rows are passed over without a word.
void read_students(const RowList& rows, size_t first, const ColumnMap& map, RosterResult& result) {
  // The records never move, their room being reserved here; a repeated
  // name's record is taken back at once, before its name is ever looked at
  // again.
  NameSet seen(rows.size() - first);
  result.students.reserve(rows.size() - first);
  size_t repeated = 0, nameless = 0;
  for (size_t i = first; i < rows.size(); ++i) {
    const auto& row = *rows[i];
    auto count = [&] { return text::int_text(static_cast<int64_t>(i - first + 1)); };
    if (is_total_row(row)) continue;
    // A control character is never part of a name (a stray one from a
    // damaged file, a DOS end-of-file mark, a line break inside quotes).
    std::string name = name_at(row, map.name);
    if (name.empty()) {
      // A line typed with other separators than the first line's, a row
      // whose name cell was left empty: the teacher is told what was left out.
      if (nameless++ < NAMED_ROW_WARNINGS)
        result.warnings.push_back("第 " + count() + " 行没有姓名：" + quoted_row(row) + "（已跳过）");
      continue;
    }
    if (is_skip_word(name)) continue;
    RosterStudent& student = result.students.emplace_back();
    student.name = std::move(name);
    if (!seen.insert(student.name)) {
      if (repeated++ < NAMED_ROW_WARNINGS)
        result.warnings.push_back("第 " + count() + " 行姓名重复：" + student.name + "（已跳过）");
      result.students.pop_back();
      continue;
    }
    const std::string* gender = map.gender && *map.gender < row.size() ? &row[*map.gender] : nullptr;
    student.student_no = cell_at(row, map.student_no);
    if (gender) student.gender = clean_gender(*gender);
    student.note = cell_at(row, map.note);
  }
  // One more warning counts the rows of each kind that were not named.
  for (auto [rows_of_kind, what] :
       {std::pair{repeated, " 条重复姓名（已跳过）"}, std::pair{nameless, " 行没有姓名（已跳过）"}}) {
    if (rows_of_kind > NAMED_ROW_WARNINGS)
      result.warnings.push_back("另有 " + text::int_text(static_cast<int64_t>(rows_of_kind - NAMED_ROW_WARNINGS)) +
                                what);
  }
}

}  // namespace

RosterResult normalize_rows(const CellTable& raw_rows) {
  RosterResult result;
  RowList rows;
  rows.reserve(raw_rows.size());
  for (const auto& row : raw_rows)
    if (std::any_of(row.begin(), row.end(), filled)) rows.push_back(&row);
  if (rows.empty()) return warning_only(NO_DATA_ROWS);

  ColumnMap map;
  size_t titles = 0, first_data = 0;
  const std::optional<size_t> header = header_row(rows);
  if (header) {
    map = pick_columns(header_cells(*rows[*header]));
    titles = *header;
    first_data = *header + 1;
  } else {
    map = guess_layout(rows);
    titles = first_data = leading_titles(rows, map);
  }
  if (rows.size() - first_data > MAX_ROSTER_ROWS) too_large("内容", TOO_MANY_ROWS);
  for (size_t i = 0; i < titles; ++i) result.warnings.push_back("标题行：" + quoted_row(*rows[i]) + "（已跳过）");
  if (header && !map.name) {
    result.warnings.emplace_back(NO_NAME_COLUMN);
    map.name = 0;
  }
  read_students(rows, first_data, map, result);
  if (result.students.empty()) result.warnings.emplace_back(NO_STUDENTS);
  return result;
}

// ---- score paste ---------------------------------------------------------------

std::optional<double> to_score(std::string_view s) {
  std::string t = text::trim(s);
  if (t.empty()) return std::nullopt;
  return text::parse_number(t);
}

bool is_absent_word(std::string_view s) {
  std::string t = text::lower(text::trim(s));
  return std::find(ABSENT_WORDS.begin(), ABSENT_WORDS.end(), t) != ABSENT_WORDS.end();
}

namespace {

// Whether the cells of a line run on past its last part: a spreadsheet row
// whose last cells are empty still ends in their delimiters ("001\t张三\t").
// White space other than a tab is only typing and ends no cell.
bool ends_in_empty_cell(std::string_view line) {
  size_t end = line.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    char32_t cp = text::next_code_point(line, pos);
    if (!is_score_separator(cp)) return false;
    if (cp == U'\t' || !text::is_space(cp)) return true;
    end = start;
  }
  return false;
}

}  // namespace

ScorePaste parse_score_paste(std::string_view text, const std::vector<std::string>& names) {
  ScorePaste result;
  if (is_blank(text)) return result;

  std::unordered_map<std::string, std::vector<size_t>> lookup;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string key = text::trim(names[i]);
    if (!key.empty()) lookup[key].push_back(i);
  }
  std::vector<bool> used(names.size(), false);
  size_t pos = 0;
  // The first part that names a student not yet placed: its place in the
  // line and the student's roster index.
  struct Named {
    size_t part, index;
  };
  auto find_name = [&](const std::vector<std::string>& parts) -> std::optional<Named> {
    for (size_t k = 0; k < parts.size(); ++k) {
      auto it = lookup.find(parts[k]);
      if (it == lookup.end()) continue;
      for (size_t candidate : it->second)
        if (!used[candidate]) return Named{k, candidate};
    }
    return std::nullopt;
  };

  std::string storage;
  for (std::string_view line : cut_lines(text, storage)) {
    if (is_blank(line)) continue;
    std::vector<std::string> parts = split_score_line(line);
    if (parts.empty()) continue;

    std::vector<std::optional<double>> values(parts.size());
    for (size_t k = 0; k < parts.size(); ++k) values[k] = to_score(parts[k]);
    bool any_number = std::any_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); });
    if (!any_number && contains_any(line, SCORE_HEADER_WORDS)) continue;

    // Where a name is found, the score stands to its right: numbers to its
    // left are a student or seat number, and what stands after the score is
    // another column (a grade letter, a remark).  Something after the name
    // but no number there (an absence word, a grade, an empty score cell) is
    // an absence, as is a name on a line without a number.  Only a number
    // before a name with nothing after it ("95 张三") is read as on a line
    // without a name: the score of the next student in order.
    std::optional<double> score;
    std::optional<size_t> index;
    if (std::optional<Named> named = find_name(parts)) {
      for (size_t k = parts.size(); k-- > named->part + 1 && !score;) score = values[k];
      if (score || !any_number || named->part + 1 < parts.size() || ends_in_empty_cell(line)) index = named->index;
    }
    if (!index) {
      for (size_t k = parts.size(); k-- > 0 && !score;) score = values[k];
    }
    if (index) {
      if (*index >= pos) pos = *index + 1;
    } else {
      if (pos >= names.size()) continue;
      index = pos++;
    }
    used[*index] = true;
    result.emplace_back(*index, score);
  }
  return result;
}

}  // namespace velkor::importers
