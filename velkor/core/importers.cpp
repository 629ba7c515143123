// Roster import from text and files, roster normalisation and the score paste.
// The workbook reader is in importers_xlsx.cpp, the decoder of text files in
// importers_decode.cpp.
#include "velkor/core/importers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "velkor/core/files.hpp"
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

[[noreturn]] void too_large(const std::string& what) {
  throw std::runtime_error(what + "，不像是名单文件，已拒绝读取");
}

// The whole file, refused unread when its size is above MAX_TEXT_FILE_BYTES
// and refused as soon as more than that has been read (a file without a
// size, such as a device, or one that grows while it is read).
std::string read_file_bytes(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("无法打开文件“" + path.string() + "”：" + files::error_text(errno));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, std::fclose);
  auto refuse = [&] {
    too_large("文件“" + path.filename().string() + "”大于 " +
              text::int_text(static_cast<int64_t>(MAX_TEXT_FILE_BYTES >> 20)) + " MB");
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
    if (cells > MAX_ROW_CELLS)
      too_large("有一行超过 " + text::int_text(static_cast<int64_t>(MAX_ROW_CELLS)) + " 列");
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
    too_large("内容超过 " + text::int_text(static_cast<int64_t>(MAX_SHEET_CELLS)) + " 个单元格");
  }
  uint64_t total_ = 0;
};

// ---- CSV reading -------------------------------------------------------------

// Reads `text` as CSV with a one-character delimiter (`delim`, as UTF-8).  A
// double quote opens a quoted field only as the field's first character; a
// doubled quote inside stands for one; text after a closing quote is added to
// the field; an unclosed quote runs to the end.  Lines end at LF only (the
// caller has unified line ends).  Every field is trimmed.  Refuses a table
// beyond the limits of CellBudget.
CellTable read_csv(std::string_view text, std::string_view delim) {
  enum State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED, QUOTE_IN_QUOTED, EAT_NEWLINE };
  CellTable table;
  std::vector<std::string> record;
  std::string field;
  State state = START_RECORD;
  CellBudget budget;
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
    if (state == START_RECORD && !record.empty()) table.push_back(std::move(record)), record.clear();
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
    table.push_back(std::move(record));
  }
  return table;
}

// ---- normalisation -------------------------------------------------------------

// Each Chinese word also in traditional characters, as Big5 rosters write it.
const std::vector<std::string_view> NO_KEYS = {"学号", "学籍号", "考号", "编号", "序号", "studentno", "student_no",
                                               "no",   "id",     "學號", "學籍號", "考號", "編號"};
const std::vector<std::string_view> NAME_KEYS = {"姓名", "名字", "学生", "name", "student", "學生"};
const std::vector<std::string_view> GENDER_KEYS = {"性别", "gender", "sex", "性別"};
const std::vector<std::string_view> NOTE_KEYS = {"备注", "note", "remark", "備註"};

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

// The lines of `text` that hold a character other than white space, with
// CR LF and lone CR taken as LF.  Stops after `limit` + 1 such lines.
std::vector<std::string_view> cut_lines(std::string_view text, std::string& storage,
                                        size_t limit = std::string::npos) {
  storage.clear();
  storage.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      storage += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      storage += text[i];
    }
  }
  std::vector<std::string_view> lines;
  std::string_view rest = storage;
  for (;;) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!is_blank(line)) {
      lines.push_back(line);
      if (lines.size() > limit) break;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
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
  std::string storage;
  std::vector<std::string_view> kept = cut_lines(text, storage, MAX_ROSTER_ROWS);
  if (kept.size() > MAX_ROSTER_ROWS)
    too_large("内容超过 " + text::int_text(static_cast<int64_t>(MAX_ROSTER_ROWS)) + " 行（一个班级不会有这么多学生）");
  if (kept.empty()) return {};

  std::string_view delim;
  for (std::string_view d : {"\t", ",", "，", "、", ";"}) {
    if (text::contains(kept.front(), d)) {
      delim = d;
      break;
    }
  }
  CellTable table;
  if (delim.empty()) {
    table.reserve(kept.size());
    CellBudget budget;
    for (std::string_view line : kept) {
      table.push_back(text::split_ws(line, MAX_ROW_CELLS + 1));
      budget.row(table.back().size());
    }
    return table;
  }
  std::string joined;
  joined.reserve(storage.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined.append(kept[i]);
  }
  return read_csv(joined, delim);
}

// ---- normalisation ---------------------------------------------------------------

std::string norm(std::string_view s) {
  return text::lower(text::kept_chars(
      s, [](char32_t cp, std::string_view) { return !text::is_space(cp) && cp != U':' && cp != U'：'; }));
}

bool is_header(const std::vector<std::string>& row) {
  std::string joined;
  for (const auto& cell : row) joined += norm(cell);
  return text::contains(joined, "姓名") || text::contains(joined, "name") || text::contains(joined, "学号") ||
         text::contains(joined, "學號");
}

ColumnMap pick_columns(const std::vector<std::string>& header) {
  ColumnMap m;
  for (size_t i = 0; i < header.size(); ++i) {
    std::string h = norm(header[i]);
    if (h.empty()) continue;
    if (contains_any(h, NO_KEYS)) m.student_no = i;
    else if (!m.name && contains_any(h, NAME_KEYS)) m.name = i;
    else if (!m.gender && contains_any(h, GENDER_KEYS)) m.gender = i;
    else if (!m.note && contains_any(h, NOTE_KEYS)) m.note = i;
  }
  return m;
}

bool looks_like_number(std::string_view s) {
  std::string t = text::trim(s);
  if (t.empty() || t.size() > 20) return false;
  bool digit = false;
  for (char c : t) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '-' && c != '_') return false;
    digit |= c >= '0' && c <= '9';
  }
  return digit;
}

std::string clean_gender(std::string_view s) {
  static constexpr std::string_view male[] = {"男", "男生", "M", "m", "male", "Male"};
  static constexpr std::string_view female[] = {"女", "女生", "F", "f", "female", "Female"};
  std::string_view t = text::trim_view(s);
  if (std::find(std::begin(male), std::end(male), t) != std::end(male)) return "男";
  if (std::find(std::begin(female), std::end(female), t) != std::end(female)) return "女";
  return {};
}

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

// How many rows above the header may be passed over as titles.
constexpr size_t MAX_TITLE_ROWS = 10;

bool filled(const std::string& cell) { return !is_blank(cell); }

size_t filled_cells(const std::vector<std::string>& row) {
  return static_cast<size_t>(std::count_if(row.begin(), row.end(), filled));
}

// Whether a cell holds a header word of the four groups.  A Chinese word
// may stand anywhere in the cell; a Latin one must be a word of its own
// ("Student No.", "StudentName", "Names"), not part of a longer word, as
// "name" is of the names Kaname and Nameer.
bool holds_header_word(const std::string& cell) {
  static const std::array<const std::vector<std::string_view>*, 4> KEYS = {&NO_KEYS, &NAME_KEYS, &GENDER_KEYS,
                                                                           &NOTE_KEYS};
  auto latin = [](std::string_view w) { return static_cast<unsigned char>(w[0]) < 0x80; };
  const std::string n = norm(cell);
  for (const auto* keys : KEYS)
    for (std::string_view w : *keys)
      if (!latin(w) && text::contains(n, w)) return true;
  // Latin words: runs of ASCII letters, cut where a capital follows a small letter.
  auto is_key = [&](std::string_view word) {
    for (const auto* keys : KEYS)
      for (std::string_view w : *keys)
        if (latin(w) && w == word) return true;
    return false;
  };
  auto is_latin_word = [&](std::string_view word) {
    std::string w = text::ascii_lower(word);
    if (w.size() > 1 && w.back() == 's' && !is_key(w)) w.pop_back();
    return is_key(w);
  };
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  size_t start = std::string::npos;
  for (size_t i = 0; i <= cell.size(); ++i) {
    const bool in_word = i < cell.size() && letter(cell[i]);
    const bool camel = in_word && start != std::string::npos && cell[i] >= 'A' && cell[i] <= 'Z' &&
                       cell[i - 1] >= 'a' && cell[i - 1] <= 'z';
    if (start != std::string::npos && (!in_word || camel)) {
      if (is_latin_word(std::string_view(cell).substr(start, i - start))) return true;
      start = std::string::npos;
    }
    if (in_word && start == std::string::npos) start = i;
  }
  return false;
}

size_t header_words(const std::vector<std::string>& row) {
  return static_cast<size_t>(std::count_if(row.begin(), row.end(), holds_header_word));
}

// The header row.  It is the first row when that is a header row, unless a
// row below it is plainly the better header: a header row that has more
// cells with header words and more filled cells than every row above it.
// The rows above it, at most MAX_TITLE_ROWS, are then passed over as titles
// (a class list's title, a merged title cell, a date line, the title's
// header word or not).  Where a row above holds more than one filled cell,
// as a title with its date does but also a row of students does, the header
// must hold two header words or more: a student's row that holds one (a
// note such as "学号待补") is no header.  Nothing when there is no header:
// the layout is guessed from every row.  A table whose rows hold one filled
// cell each has no titles: its header can only be its first row.
std::optional<size_t> header_row(const RowList& rows) {
  std::optional<size_t> header;
  if (is_header(*rows[0])) header = 0;
  size_t most_words = 0, most_cells = 0;  // of the rows above
  for (size_t i = 0; i < rows.size() && i <= MAX_TITLE_ROWS; ++i) {
    const size_t words = header_words(*rows[i]), cells = filled_cells(*rows[i]);
    if (i > 0 && words > most_words && cells > most_cells && (most_cells == 1 || words >= 2) &&
        is_header(*rows[i]))
      header = i;
    most_words = std::max(most_words, words);
    most_cells = std::max(most_cells, cells);
  }
  return header;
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
  size_t first_data = 0;
  if (std::optional<size_t> header = header_row(rows)) {
    for (size_t i = 0; i < *header; ++i) result.warnings.push_back("标题行：" + quoted_row(*rows[i]) + "（已跳过）");
    map = pick_columns(*rows[*header]);
    first_data = *header + 1;
    if (!map.name) {
      result.warnings.emplace_back(NO_NAME_COLUMN);
      map.name = 0;
    }
  } else {
    map = guess_layout(rows);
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
