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
#include <deque>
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
    "超过 " + text::int_text(static_cast<int64_t>(MAX_READ_ROWS)) + " 行（一个班级不会有这么多学生）";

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
// caller has unified line ends).  Every field is trimmed.  `starts`, when
// given, gets the line of `text` where each record starts, from 0.  Refuses
// a table beyond the limits of CellBudget and RowBudget.
CellTable read_csv(std::string_view text, std::string_view delim, std::vector<size_t>* starts) {
  enum State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED, QUOTE_IN_QUOTED, EAT_NEWLINE };
  CellTable table;
  std::vector<std::string> record;
  std::string field;
  State state = START_RECORD;
  size_t line = 0, record_line = 0;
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
      if (starts) starts->push_back(record_line);
    }
  };
  const char d0 = delim.empty() ? '\0' : delim[0];
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (state == START_RECORD) record_line = line;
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
          // The field runs on to the next line end or delimiter.
          size_t run = i + 1;
          while (run < text.size() && text[run] != '\n' && text[run] != d0) ++run;
          field.append(text, i, run - i);
          i = run;
          continue;
        }
        break;
      case IN_QUOTED:
        if (c == '"') {
          state = QUOTE_IN_QUOTED;
        } else {
          // Up to the next quote; line ends are counted as they pass.
          size_t run = text.find('"', i);
          if (run == std::string_view::npos) run = text.size();
          const std::string_view quoted = text.substr(i, run - i);
          line += static_cast<size_t>(std::count(quoted.begin(), quoted.end(), '\n'));
          field.append(quoted);
          i = run;
          continue;
        }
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
    if (c == '\n') end_of_line(), ++line;
  }
  if (text.empty() || text.back() != '\n') end_of_line();
  if (state == IN_QUOTED) {  // a quote that was never closed
    save_field();
    rows.row(record);
    table.push_back(std::move(record));
    if (starts) starts->push_back(record_line);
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
// dropped: the lines that hold text, joined by LF.  `numbers`, when given,
// gets the number of each kept line in `text`, from 1.
std::string kept_lines(std::string_view text, std::vector<size_t>* numbers = nullptr) {
  std::string kept;
  kept.reserve(text.size());
  size_t line_start = 0;  // in `kept`
  size_t line = 1;        // in `text`
  auto end_line = [&] {
    if (is_blank(std::string_view(kept).substr(line_start))) {
      kept.resize(line_start);
    } else {
      kept += '\n', line_start = kept.size();
      if (numbers) numbers->push_back(line);
    }
    ++line;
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

// The delimiters, in the order that breaks a tie between them.
constexpr std::string_view DELIMITERS[] = {"\t", ",", "，", "、", ";"};
constexpr size_t WHITE_SPACE = std::size(DELIMITERS);  // cells parted by runs of white space

// The cells `delim` parts a line into, as read_csv reads it: a quote opens
// a field only as its first character, and what it quotes parts nothing.
// `uneven`, when given, is set when a cell is empty or holds white space
// between its words: the line is then parted otherwise by white space.
size_t cells_parted_by(std::string_view line, std::string_view delim, bool* uneven = nullptr) {
  size_t cells = 1;
  bool field_start = true, quoted = false;
  bool words = false, gap = false;  // of the field: text seen, white space after it
  bool odd = false;
  auto end_field = [&] {
    odd = odd || !words;
    words = gap = false;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') ++i;
        else quoted = false;
      }
      words = true;
    } else if (field_start && c == '"') {
      quoted = true;
      field_start = false;
    } else if (c == delim[0] && line.compare(i, delim.size(), delim) == 0) {
      ++cells;
      field_start = true;
      end_field();
      i += delim.size() - 1;
    } else {
      field_start = false;
      const bool space = c == ' ' || c == '\t' ||
                         (c == '\xE3' && i + 2 < line.size() && line[i + 1] == '\x80' && line[i + 2] == '\x80');
      if (space) {
        gap = words;
      } else {
        odd = odd || gap;
        words = true;
      }
    }
  }
  end_field();
  if (uneven) *uneven = odd;
  return cells;
}

// The words of a line parted by white space.
size_t words_of(std::string_view line) {
  size_t words = 0;
  bool in_word = false;
  for (size_t pos = 0; pos < line.size();) {
    const char32_t cp = step(line, pos);
    const bool space = cp <= 0x3000 && text::is_space(cp);  // U+3000 is the last space
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// What parts the cells of `lines`: the index of a delimiter, or WHITE_SPACE.
// The cells of a table line up: most of its lines have as many, and a
// character that stands only in a few lines, or parts them into ever other
// numbers of cells, belongs to the text (a comma in a note, 、 between two
// duties, the space in a name).  So each way of parting counts the lines
// that it parts into the number of cells that most of the lines it parts
// into two or more have; white space, which parts names as well ("Anna
// Smith"), counts less the lines it parts into other numbers.  A delimiter
// also counts the line right above the first line it parts when that line,
// without it, holds as many words (a header typed with spaces above
// delimited rows).  The most lines win.  Of two that count alike: white
// space, which parts such a header as well, before a delimiter that counted
// one; a tab, which nobody types within a cell; the way that parts into
// more cells (the space of "1 张伟 走读,周五" before its comma); a
// delimiter before white space, and of delimiters the earlier in
// DELIMITERS.  And white space wins only where it parts most of the lines
// that the best delimiter parts, in a way of its own, or where that
// delimiter parts fewer than half as many lines.  Lines of one cell (a title) count for none, and lines of
// nothing but delimiters (the empty rows of a sheet) for nothing at all
// unless there is nothing else.  The first CHOOSING_LINES lines decide: as many tell a table's
// delimiter as all of them, and a long file costs no more to choose for.
constexpr size_t CHOOSING_LINES = 1000;
size_t choose_delimiter(std::string_view lines) {
  constexpr size_t WAYS = WHITE_SPACE + 1;
  struct Line {
    std::array<size_t, WAYS> cells;  // by each way of parting; 1 where a delimiter is absent
    // Whether white space parts the line otherwise than each delimiter.
    std::array<bool, WHITE_SPACE> otherwise;
  };
  std::vector<Line> parted;
  size_t end = 0;  // of the first CHOOSING_LINES lines
  for (size_t n = 0; n < CHOOSING_LINES && end != std::string_view::npos; ++n) {
    end = lines.find('\n', end);
    if (end != std::string_view::npos) ++end;
  }
  std::vector<Line> empty_rows;
  for_each_line(lines.substr(0, end == std::string_view::npos ? lines.size() : end - 1), [&](std::string_view line) {
    bool text = false;
    for (size_t pos = 0; pos < line.size() && !text;) {
      const size_t at = pos;
      const char32_t cp = step(line, pos);
      text = !text::is_space(cp) && std::none_of(std::begin(DELIMITERS), std::end(DELIMITERS), [&](std::string_view d) {
        return line.compare(at, pos - at, d) == 0;
      });
    }
    Line l{};
    l.cells[WHITE_SPACE] = words_of(line);
    for (size_t d = 0; d < WHITE_SPACE; ++d) {
      bool uneven = false;
      l.cells[d] = text::contains(line, DELIMITERS[d]) ? cells_parted_by(line, DELIMITERS[d], &uneven) : 1;
      l.otherwise[d] = l.cells[WHITE_SPACE] >= 2 && (uneven || l.cells[WHITE_SPACE] != l.cells[d]);
    }
    (text ? parted : empty_rows).push_back(l);
  });
  if (parted.empty()) parted = std::move(empty_rows);  // a table of empty rows alone
  struct Count {
    size_t way = WHITE_SPACE;
    ptrdiff_t lines = 0;
    size_t cells = 0;
    bool header = false;
    size_t parted = 0, otherwise = 0;  // lines parted, and of them those white space parts otherwise
  };
  // Whether `a` parts the lines better than `b`, which counted as many.
  auto better_tie = [](const Count& a, const Count& b) {
    if (a.way == WHITE_SPACE && b.header) return true;
    if (b.way == WHITE_SPACE && a.header) return false;
    if ((a.way == 0) != (b.way == 0)) return a.way == 0;
    if (a.cells != b.cells) return a.cells > b.cells;
    return a.way < b.way;
  };
  auto better = [&](const Count& a, const Count& b) {
    return a.lines > b.lines || (a.lines == b.lines && better_tie(a, b));
  };
  std::optional<Count> delimiter, white_space;
  std::unordered_map<size_t, size_t> lines_of;  // cells -> lines
  for (size_t way = 0; way < WAYS; ++way) {
    lines_of.clear();
    Count c;
    c.way = way;
    size_t most = 0, first = parted.size();
    for (size_t i = 0; i < parted.size(); ++i) {
      const size_t cells = parted[i].cells[way];
      if (cells < 2) continue;
      ++c.parted;
      if (way < WHITE_SPACE) c.otherwise += parted[i].otherwise[way];
      first = std::min(first, i);
      size_t n = ++lines_of[cells];
      if (n > most || (n == most && cells > c.cells)) most = n, c.cells = cells;
    }
    if (most == 0) continue;
    c.lines = static_cast<ptrdiff_t>(most);
    if (way == WHITE_SPACE) {
      c.lines -= static_cast<ptrdiff_t>(c.parted - most);
      white_space = c;
      continue;
    }
    c.header = first > 0 && parted[first - 1].cells[way] == 1 && parted[first - 1].cells[WHITE_SPACE] == c.cells;
    c.lines += c.header;
    if (!delimiter || better(c, *delimiter)) delimiter = c;
  }
  if (!delimiter) return WHITE_SPACE;
  // White space parts the table only where it parts most of the delimiter's
  // lines in a way of its own (a table parted by tabs is parted alike by
  // white space, and a name's space is no delimiter), or where the delimiter
  // stands in few lines (a comma in a closing line).
  if (white_space && better(*white_space, *delimiter) &&
      (2 * delimiter->otherwise > delimiter->parted ||
       2 * static_cast<ptrdiff_t>(delimiter->parted) < white_space->lines))
    return WHITE_SPACE;
  return delimiter->way;
}

}  // namespace

// ---- entry points --------------------------------------------------------------

RosterResult parse_roster_file(const std::filesystem::path& path) {
  std::string ext = extension_of(path);
  std::vector<size_t> lines;
  if (ext == ".xlsx" || ext == ".xlsm") {
    const CellTable table = read_xlsx_rows(path, &lines);
    return normalize_rows(table, &lines);
  }
  if (ext == ".xls") return warning_only(XLS_REFUSED);
  CellTable table;
  std::vector<std::string> decoding;
  {
    std::string text = decode(read_file_bytes(path), &decoding);
    // What still holds NUL after decoding is no text: a workbook or another
    // binary file under a text name, or UTF-16 without its byte-order mark.
    if (text.find('\0') != std::string::npos)
      throw std::runtime_error("“" + path.filename().string() +
                               "”不是可以读取的文本名单（含有空字符）；请在表格程序中另存为 .xlsx 或 CSV 后导入");
    table = split_lines(text, &lines);
  }  // the text goes before the students are made
  RosterResult result = normalize_rows(table, &lines);
  // What the decoding could not read whole comes first: the names that
  // follow may be wrong.
  result.warnings.insert(result.warnings.begin(), decoding.begin(), decoding.end());
  return result;
}

RosterResult parse_roster_text(std::string_view text) {
  if (is_blank(text)) return warning_only(NOTHING_TO_PARSE);
  std::vector<size_t> lines;
  const CellTable table = split_lines(text, &lines);
  return normalize_rows(table, &lines);
}

CellTable split_lines(std::string_view text, std::vector<size_t>* line_numbers) {
  std::vector<size_t> numbers;  // of the kept lines in `text`
  const std::string lines = kept_lines(text, &numbers);
  const size_t delim = choose_delimiter(lines);
  CellTable table;
  std::vector<size_t> starts;  // of the rows among the kept lines
  if (delim < WHITE_SPACE) {
    table = read_csv(lines, DELIMITERS[delim], line_numbers ? &starts : nullptr);
  } else {
    CellBudget cells;
    RowBudget rows;
    for_each_line(lines, [&](std::string_view line) {
      table.push_back(text::split_ws(line, MAX_ROW_CELLS + 1));
      cells.row(table.back().size());
      rows.row(table.back());
      starts.push_back(starts.size());
    });
  }
  if (line_numbers) {
    line_numbers->clear();
    for (size_t start : starts) line_numbers->push_back(numbers[start]);
  }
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

// A row of the table and where the teacher finds it: its row in the sheet
// or its line in the text, from 1.
struct SourceRow {
  const std::vector<std::string>* cells;
  size_t line;
  const std::vector<std::string>& operator*() const { return *cells; }
  const std::vector<std::string>* operator->() const { return cells; }
};
using RowList = std::vector<SourceRow>;

// Whether a cell holds anything but white space and control characters (a
// DOS end-of-file mark alone is no row).
bool filled(const std::string& cell) {
  for (size_t pos = 0; pos < cell.size();) {
    const auto b = static_cast<unsigned char>(cell[pos]);
    if (b < 0x80) {
      if (b > 0x20 && b != 0x7F) return true;
      ++pos;
      continue;
    }
    const char32_t cp = text::next_code_point(cell, pos);
    if (!text::is_space(cp) && cp > 0x9F) return true;
  }
  return false;
}

std::string_view cell_view(const std::vector<std::string>& row, std::optional<size_t> col) {
  return col && *col < row.size() ? text::trim_view(row[*col]) : std::string_view();
}

// How many of the rows the header's columns are compared with.
constexpr size_t COMPARED_ROWS = 50;

// Whether most of the first COMPARED_ROWS rows from `first` hold, in column
// `col`, a cell that `fits`.
template <class Fits>
bool mostly(const RowList& rows, size_t first, size_t col, Fits&& fits) {
  const size_t end = std::min(rows.size(), first + COMPARED_ROWS);
  size_t yes = 0;
  for (size_t i = first; i < end; ++i) yes += fits(cell_view(*rows[i], col));
  return end > first && 2 * yes > end - first;
}

bool holds_number(std::string_view t) { return looks_like_number(t) && !title_text(t); }
bool holds_gender(std::string_view t) { return !clean_gender(t).empty(); }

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

// The text of a row over each column where cells stand for the columns up
// to the next one, as merged cells and column groups do: the nearest filled
// cell at or left of the column.
std::vector<std::string> spanned(const std::vector<std::string>& row, size_t width) {
  std::vector<std::string> over(std::max(width, row.size()));
  std::string last;
  for (size_t c = 0; c < over.size(); ++c) {
    if (c < row.size() && filled(row[c])) last = text::trim(row[c]);
    over[c] = last;
  }
  return over;
}

// Whether a row right below a header holds sub-labels of its column groups
// (家长信息 over 姓名, 关系, 电话; 成绩 over 语文, 数学): two cells or more,
// each a short text without a digit that is no gender, standing only under
// the header's cells that label no field (its groups) and the empty cells
// right of them, at least one under an empty one.
bool sub_label_row(const std::vector<std::string>& row, const std::vector<std::string>& header) {
  size_t cells = 0;
  bool under_empty = false;
  std::optional<size_t> group;  // the last filled header cell so far
  for (size_t c = 0; c < row.size(); ++c) {
    const bool header_filled = c < header.size() && filled(header[c]);
    if (header_filled) group = c;
    if (!filled(row[c])) continue;
    std::string_view t = text::trim_view(row[c]);
    if (!group || (header_filled && label_of(header[c]) != Label::NONE) || text::length(t) > 12 ||
        !clean_gender(t).empty() || std::any_of(t.begin(), t.end(), [](char b) { return b >= '0' && b <= '9'; }))
      return false;
    under_empty = under_empty || !header_filled;
    ++cells;
  }
  return cells >= 2 && under_empty;
}

// The header row and what belongs to it.
struct Header {
  size_t index;     // in the rows
  size_t first;     // the first row below it and its sub-labels
  std::vector<std::string> labels;  // over each column: the header's label, or the sub-label under a group
  ColumnMap map;
};

// The columns a header maps, with the labels over them: the header's own
// label, or where the header's cell labels no field (a column group, or
// nothing), the sub-label below it; a name of another person than the
// student, by its label, or by the group over it (in the header, or in a row
// of column groups right above it) where names are labelled more than once,
// is no column of names.
Header map_header(const RowList& rows, size_t h) {
  Header found{h, h + 1, header_cells(*rows[h]), {}};
  while (found.first < rows.size() && found.first <= h + 2 && sub_label_row(*rows[found.first], found.labels))
    ++found.first;
  std::vector<std::string> groups;
  if (found.first > h + 1) {
    groups = spanned(found.labels, 0);
    for (size_t r = h + 1; r < found.first; ++r) {
      const auto& sub = *rows[r];
      if (found.labels.size() < sub.size()) found.labels.resize(sub.size());
      for (size_t c = 0; c < sub.size(); ++c)
        if (filled(sub[c]) && (!filled(found.labels[c]) || label_of(found.labels[c]) == Label::NONE))
          found.labels[c] = sub[c];
    }
  }
  if (h > 0 && std::count_if(rows[h - 1]->begin(), rows[h - 1]->end(), filled) >= 2) {
    const std::vector<std::string> above = spanned(*rows[h - 1], found.labels.size());
    groups.resize(above.size());
    for (size_t c = 0; c < above.size(); ++c) groups[c] = above[c] + groups[c];
  }
  // The groups tell the student's names from another person's where the
  // labels give names more than once ("姓名,电话,姓名" under "家长信息,,学生信息"):
  // over a header of one name column, a title of two cells is no group.
  const size_t name_labels = std::count_if(found.labels.begin(), found.labels.end(),
                                           [](const std::string& l) { return pick_columns({l}).name.has_value(); });
  found.map = pick_columns(found.labels, name_labels >= 2 ? groups : std::vector<std::string>());
  return found;
}

// Whether a row above a header is a title: what stands in its name column
// is no one's name (a class, a date, a list's name), or nothing stands
// there, or its cells do not fit the columns as the rows below fill them
// (成长记录 over 姓名 with nothing under 学号 and 性别).  A student's row
// above a header is no title, and that header is no header but a repeated
// one.
bool title_above(const std::vector<std::string>& row, const Header& header, const RowList& rows) {
  const ColumnMap& map = header.map;
  const std::string_view name = cell_view(row, map.name ? map.name : 0);
  if (name.empty() || !plausible_name(name)) return true;
  if (map.student_no && !holds_number(cell_view(row, map.student_no)) &&
      mostly(rows, header.first, *map.student_no, holds_number))
    return true;
  return map.gender && !holds_gender(cell_view(row, map.gender)) && mostly(rows, header.first, *map.gender, holds_gender);
}

// The rule by which a roster is read, in one place.
//
// The header is the first row, among the top MAX_TITLE_ROWS + 1, of column
// labels that label the names (姓名, name, 学号, or 学生 beside another
// label: is_header), with only titles above it.  A label is a header word
// and what may go with one: a question's numbering ("1、学生姓名", "Q1
// Name"), a cohort ("2024级学生姓名"), words in brackets ("姓名（必填）"),
// words that qualify it ("Legal Name", "家长姓名"); a cell that says more
// (学号待补, 备注：转学生, 高一(1)班学生姓名表), one with a number of its own
// (学号2024001) and a name (Kaname) are none.  A header's columns fit the
// rows below it: a row right below it that holds the sub-labels of its
// column groups (家长信息 over 姓名, 关系, 电话) belongs to it
// (sub_label_row), and a row of labels right below it that are no
// sub-labels is the header instead, this row a title ("Names" above
// "No.,Name,Sex").
//
// A row above the header is a title, however short (高三, 周考, Homeroom),
// unless it is a student's: a name stands in its name column and its cells
// fit the columns as the rows below fill them (title_above).
//
// Below the header, a row is a student's unless its name cell is empty or
// plainly no name (plainly_no_name: a label with its value, 制表人：王老师;
// a count, 共3人; a date; a line of dashes; a list's numbering alone; a
// title; a section, 男生), which is left out with a warning that names the
// row; so what follows the last student is a footer.  A repeated header and
// a total row are left out without a word.  A list's numbering before a
// name ("1.", "1、", "(1)", "６．") is no part of it, and a name a teacher
// typed to tell two apart (张伟2, 李娜(大)) still comes in.
//
// Without a header the layout is guessed from the rows (guess_layout), a
// list's numbering at the start of a row taking a cell of its own
// (numbering_apart), and the titles at the top are told from the rows below
// them (leading_titles).
std::optional<Header> header_row(const RowList& rows) {
  for (size_t h = 0; h < rows.size() && h <= MAX_TITLE_ROWS; ++h) {
    if (!is_header(*rows[h])) continue;
    Header found = map_header(rows, h);
    // A header's columns hold data or its sub-labels: a row of labels right
    // below that holds none of them is the header, and this row a title
    // ("Names" above "No.,Name,Sex").
    if (found.first == h + 1 && h + 1 < rows.size() && is_header(*rows[h + 1])) continue;
    bool titles = true;
    for (size_t r = 0; r < h && titles; ++r) titles = title_above(*rows[r], found, rows);
    if (titles) return found;
  }
  return std::nullopt;
}

// A list's numbering at the start of a row's first cell of a table without
// a header ("1. 张伟", "1.张伟", "(1)张伟", "①张伟") takes a cell of its
// own, as the number before the name, in ASCII digits: a list numbered "1、" is parted at its
// 、 the same way.  `storage` holds the rows that changed.
RowList numbering_apart(const RowList& rows, std::deque<std::vector<std::string>>& storage) {
  RowList out = rows;
  for (SourceRow& row : out) {
    if (row->empty()) continue;
    const std::string& first = (*row)[0];
    const std::string_view rest = without_numbering(first, false);
    const std::string_view t = text::trim_view(first);
    if (rest.size() == t.size()) continue;
    // The digits of the numbering: what stands before `rest`, without its marks.
    std::string number;
    const std::string_view mark = t.substr(0, t.size() - rest.size());
    for (size_t pos = 0; pos < mark.size();)
      if (const int d = text::decimal_digit(text::next_code_point(mark, pos)); d >= 0) number += static_cast<char>('0' + d);
    if (const char32_t c = text::to_u32(mark).front(); c >= U'①' && c <= U'⑳')
      number = text::int_text(static_cast<int64_t>(c - U'①' + 1));
    std::vector<std::string> cells = {number};
    if (!rest.empty()) cells.emplace_back(rest);
    cells.insert(cells.end(), row->begin() + 1, row->end());
    storage.push_back(std::move(cells));
    row.cells = &storage.back();
  }
  return out;
}

// Whether a cell of a row fits the field a layout gives its column: a
// number that is no date, or a gender.
bool holds_a_field(const std::vector<std::string>& row, const ColumnMap& map) {
  return holds_number(cell_view(row, map.student_no)) || holds_gender(cell_view(row, map.gender));
}

// How many rows at the top of a table without a header are titles: a
// title, a class, a date where the layout puts the name ("高一(1)班,
// 2024-09-01" above "1,张伟,男"), or no name and nothing else the layout
// reads; and unlike the rows below them, most of which are no such row (a
// list of names such as "学生1", "学生2" has no titles).  A row whose name
// cell may be a name ("李娜2") is a student's.
size_t leading_titles(const RowList& rows, const ColumnMap& map) {
  auto title_like = [&](const std::vector<std::string>& row) {
    const std::string_view name = cell_view(row, map.name);
    return (name.empty() || title_text(name) || plainly_no_name(name_text(name))) && !holds_a_field(row, map);
  };
  size_t titles = 0;
  while (titles < rows.size() && titles < MAX_TITLE_ROWS && title_like(*rows[titles])) ++titles;
  // The rows below that tell titles from a list of such rows.
  const size_t end = std::min(rows.size(), titles + COMPARED_ROWS);
  size_t alike = 0;
  for (size_t i = titles; i < end; ++i) alike += title_like(*rows[i]);
  return titles > 0 && end > titles && 2 * alike < end - titles ? titles : 0;
}

// The layout of a table without a header, guessed from all its rows: a
// gender in the third column, or numbers in the first column of most rows,
// give number, name (and gender); otherwise names come first and numbers
// second.  A column of classes or titles ("高一(1)班" in every row) is read
// neither as names nor as numbers: the names are then the first column
// that holds names.
ColumnMap guess_layout(const RowList& rows) {
  ColumnMap map;
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row->size());
  bool gender_third = width >= 3 && std::any_of(rows.begin(), rows.end(), [](const SourceRow& row) {
                        return row->size() > 2 && !clean_gender((*row)[2]).empty();
                      });
  size_t numbered = std::count_if(rows.begin(), rows.end(), [](const SourceRow& row) {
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
  auto titles = [](std::string_view t) { return !t.empty() && title_text(t); };
  if (mostly(rows, 0, *map.name, titles) && !mostly(rows, 0, *map.name, plausible_name)) {
    for (size_t c = 0; c < std::min<size_t>(width, 4); ++c) {
      if (c == *map.name || !mostly(rows, 0, c, plausible_name)) continue;
      if (map.student_no == c) map.student_no.reset();
      map.name = c;
      break;
    }
  }
  if (map.student_no && mostly(rows, 0, *map.student_no, titles)) map.student_no.reset();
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

const std::string TOO_MANY_STUDENTS =
    "超过 " + text::int_text(static_cast<int64_t>(MAX_ROSTER_ROWS)) + " 名学生（一个班级不会有这么多学生）";

// The rows from `first` on, as students; a row without a name, a row whose
// name cell is plainly no name and a name that an earlier row gave are each
// said in a warning.  Repeated header rows and total rows are passed over
// without a word.  Refuses more than MAX_ROSTER_ROWS rows that give a name.
void read_students(const RowList& rows, size_t first, const ColumnMap& map, RosterResult& result) {
  // The records never move, their room being reserved here; a repeated
  // name's record is taken back at once, before its name is ever looked at
  // again.
  NameSet seen(rows.size() - first);
  result.students.reserve(rows.size() - first);
  size_t repeated = 0, nameless = 0, no_names = 0;
  for (size_t i = first; i < rows.size(); ++i) {
    const auto& row = *rows[i];
    auto line = [&] { return text::int_text(static_cast<int64_t>(rows[i].line)); };
    if (is_total_row(row)) continue;
    // A control character is never part of a name (a stray one from a
    // damaged file, a DOS end-of-file mark, a line break inside quotes).
    const std::string cell = name_at(row, map.name);
    if (cell.empty()) {
      // A line typed with other separators than the table's, a row whose
      // name cell was left empty: the teacher is told what was left out.
      if (nameless++ < NAMED_ROW_WARNINGS)
        result.warnings.push_back("第 " + line() + " 行没有姓名：" + quoted_row(row) + "（已跳过）");
      continue;
    }
    const bool plain = plain_name(cell);
    if (is_skip_word(cell) || (!plain && label_of(cell) != Label::NONE && is_header(row))) continue;
    std::string name = plain ? cell : name_text(cell);
    if (!plain && plainly_no_name(name)) {
      if (no_names++ < NAMED_ROW_WARNINGS)
        result.warnings.push_back("第 " + line() + " 行不像学生姓名：" + quoted_row(row) + "（已跳过）");
      continue;
    }
    if (result.students.size() + repeated >= MAX_ROSTER_ROWS) too_large("内容", TOO_MANY_STUDENTS);
    RosterStudent& student = result.students.emplace_back();
    student.name = std::move(name);
    if (!seen.insert(student.name)) {
      if (repeated++ < NAMED_ROW_WARNINGS)
        result.warnings.push_back("第 " + line() + " 行姓名重复：" + student.name + "（已跳过）");
      result.students.pop_back();
      continue;
    }
    const std::string* gender = map.gender && *map.gender < row.size() ? &row[*map.gender] : nullptr;
    student.student_no = cell_at(row, map.student_no);
    if (gender) student.gender = clean_gender(*gender);
    student.note = cell_at(row, map.note);
  }
  // One more warning counts the rows of each kind that were not named.
  for (auto [rows_of_kind, what] : {std::pair{repeated, " 条重复姓名（已跳过）"}, std::pair{nameless, " 行没有姓名（已跳过）"},
                                    std::pair{no_names, " 行不像学生姓名（已跳过）"}}) {
    if (rows_of_kind > NAMED_ROW_WARNINGS)
      result.warnings.push_back("另有 " + text::int_text(static_cast<int64_t>(rows_of_kind - NAMED_ROW_WARNINGS)) +
                                what);
  }
}

// A label as the import question quotes it: on one line, at most
// QUOTED_LABEL_CHARS characters.
constexpr size_t QUOTED_LABEL_CHARS = 20;
std::string quoted_label(const std::vector<std::string>& labels, size_t col) {
  if (col >= labels.size()) return {};
  std::string one_line = text::join(text::split_ws(labels[col]), " ");
  return text::length(one_line) > QUOTED_LABEL_CHARS ? text::first_chars(one_line, QUOTED_LABEL_CHARS) + "…"
                                                     : one_line;
}

}  // namespace

RosterResult normalize_rows(const CellTable& raw_rows, const std::vector<size_t>* row_numbers) {
  RosterResult result;
  RowList rows;
  rows.reserve(raw_rows.size());
  for (size_t i = 0; i < raw_rows.size(); ++i) {
    const auto& row = raw_rows[i];
    if (std::any_of(row.begin(), row.end(), filled))
      rows.push_back({&row, row_numbers && i < row_numbers->size() ? (*row_numbers)[i] : i + 1});
  }
  if (rows.empty()) return warning_only(NO_DATA_ROWS);

  ColumnMap map;
  size_t titles = 0, first_data = 0;
  std::deque<std::vector<std::string>> renumbered;
  const std::optional<Header> header = header_row(rows);
  if (header) {
    map = header->map;
    titles = header->index;
    first_data = header->first;
  } else {
    rows = numbering_apart(rows, renumbered);
    map = guess_layout(rows);
    titles = first_data = leading_titles(rows, map);
  }
  for (size_t i = 0; i < titles; ++i) result.warnings.push_back("标题行：" + quoted_row(*rows[i]) + "（已跳过）");
  if (header) {
    if (!map.name) {
      result.warnings.emplace_back(NO_NAME_COLUMN);
      map.name = 0;
    }
    RosterHeader& h = result.header.emplace();
    h.row = rows[header->index].line;
    h.name_column = *map.name;
    h.name_label = quoted_label(header->labels, *map.name);
    h.number_column = map.student_no;
    if (map.student_no) h.number_label = quoted_label(header->labels, *map.student_no);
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
