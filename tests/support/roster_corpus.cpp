/*
 * Turns roster cases written as text into inputs for the roster importers, and records what the
 * importers make of them. Corpus files are parsed line by line into cases. A case's text then goes
 * through write_roster_as, which renders it as plain text, tabbed text or a zipped workbook, and
 * read_roster_as hands that to the importer and catches its refusal. The shared rosters take a
 * second path: a small JSON reader loads expected.json, each listed roster is imported as it lies
 * on disk, and as_expected compares the names.
 */
#include "tests/support/roster_corpus.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "tests/support/workbook_parts.hpp"
#include "tests/support/zip_fixture.hpp"
#include "velkor/core/text.hpp"

namespace velkor {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// RosterStudent and not in velkor::testing.
void PrintTo(const RosterStudent& s, std::ostream* out) {
  *out << "{" << s.student_no << "|" << s.name << "|" << s.gender << "|" << s.note << "}";
}
}  // namespace velkor

namespace velkor::testing {

namespace {

// Keeps empty parts, so positions hold: "a,,b" gives three parts, "a," gives "a" and "", and an
// empty text gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Goes on after the text just put in, so a `to` that contains `from` is not replaced again. `from`
// must not be empty, as an empty text is found at every position.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// The text of the corpus with its cell marks made plain: a mark stands at
// the start of a cell, after a line break or a comma.
std::string plain_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Looks back in the input, not in the output, so at most one mark is dropped per cell:
    // "date:n:1" becomes "n:1". A mark in the middle of a cell stays as it is.
    if (i == 0 || text[i - 1] == '\n' || text[i - 1] == ',') {
      if (text.compare(i, 5, "date:") == 0) i += 5;
      else if (text.compare(i, 2, "n:") == 0) i += 2;
      // A mark that ends the text leaves i at its size; without this stop a null character would
      // be added.
      if (i >= text.size()) break;
    }
    out += text[i];
  }
  return out;
}

// Works in one pass over the input, so the ampersands of the entities it writes are not escaped
// again.
std::string xml_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// Takes a column counted from 0 and writes it in letters, a base 26 without a zero, hence the 1
// taken off at each step: 0 gives A, 25 gives Z, 26 gives AA.
std::string column_name(size_t c) {
  std::string name;
  for (++c; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

// The serial number of a date as workbooks store it (days since 1899-12-30,
// right from March 1900 on).
long date_serial(const std::string& iso) {
  // Reads fixed positions, so the date must be written YYYY-MM-DD with its leading zeros;
  // std::stoi throws where no digits stand.
  int y = std::stoi(iso.substr(0, 4)), m = std::stoi(iso.substr(5, 2)), d = std::stoi(iso.substr(8, 2));
  // Days from the civil date, after Howard Hinnant's algorithm.
  y -= m <= 2;
  // January and February now count to the year before, which puts the leap day at the end of a
  // year. Division truncates toward zero, so negative years are shifted first to round down.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  // Days since 1 March. For 2026-09-01: era 5, yoe 26, doy (153 * 6 + 2) / 5 + 0 = 184, doe 9680,
  // days 20697, and the serial number 46266.
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = era * 146097 + doe - 719468;  // since 1970-01-01
  return days + 25569;
}

// A JSON value, as far as expected.json needs: texts, truths, numbers (as
// their text), lists and objects.
struct Json;
using JsonList = std::vector<Json>;
using JsonObject = std::map<std::string, Json>;
// Lists and objects are held by pointer because Json is still incomplete here; a copied Json
// therefore shares them with its source. A number and a text of the same characters look alike,
// since both are kept as std::string.
struct Json {
  std::variant<std::nullptr_t, bool, std::string, std::shared_ptr<JsonList>, std::shared_ptr<JsonObject>> v;
};

// A recursive descent over s_ with at_ as its one cursor: each reading method starts at at_ and
// leaves it just past what it took. The first error throws, so no half-read value is returned.
class JsonReader {
 public:
  explicit JsonReader(std::string text) : s_(std::move(text)) {}

  Json document() {
    Json j = value();
    space();
    if (at_ < s_.size()) fail("text after the document");
    return j;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("expected.json: " + why + " at byte " + std::to_string(at_));
  }
  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }
  // Moves the cursor only on a full match, so callers can try one word after another. At the end
  // of the text it simply fails to match.
  bool take(const char* word) {
    const size_t n = std::char_traits<char>::length(word);
    if (s_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  Json value() {
    space();
    if (at_ >= s_.size()) fail("a value missing");
    const char c = s_[at_];
    if (c == '"') return Json{string()};
    if (c == '[') {
      auto list = std::make_shared<JsonList>();
      ++at_;
      space();
      // The empty list is settled before the loop. After a comma value() must find something, so
      // "[1,]" is refused.
      if (take("]")) return Json{list};
      for (;;) {
        list->push_back(value());
        space();
        if (take("]")) return Json{list};
        if (!take(",")) fail("',' or ']' expected");
      }
    }
    if (c == '{') {
      auto object = std::make_shared<JsonObject>();
      ++at_;
      space();
      if (take("}")) return Json{object};
      for (;;) {
        space();
        // Checked here because string() steps over its first character without looking at it. It
        // also refuses a comma before the closing brace. When a key comes twice, the later value
        // replaces the earlier.
        if (at_ >= s_.size() || s_[at_] != '"') fail("a key expected");
        std::string key = string();
        space();
        if (!take(":")) fail("':' expected");
        (*object)[key] = value();
        space();
        if (take("}")) return Json{object};
        if (!take(",")) fail("',' or '}' expected");
      }
    }
    if (take("true")) return Json{true};
    if (take("false")) return Json{false};
    if (take("null")) return Json{nullptr};
    // What is left can only be a number. Its characters are gathered without being converted, so
    // 1.50 stays "1.50".
    const size_t start = at_;
    while (at_ < s_.size() && std::string_view("+-.0123456789eE").find(s_[at_]) != std::string_view::npos) ++at_;
    if (at_ == start) fail("a value expected");
    return Json{s_.substr(start, at_ - start)};
  }
  unsigned hex4() {
    if (at_ + 4 > s_.size()) fail("a short \\u escape");
    unsigned v = static_cast<unsigned>(std::stoul(s_.substr(at_, 4), nullptr, 16));
    at_ += 4;
    return v;
  }
  std::string string() {
    ++at_;  // the opening quote
    std::string out;
    while (at_ < s_.size() && s_[at_] != '"') {
      char c = s_[at_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the very last character ends the loop, and the missing closing quote is
      // then reported below.
      if (at_ >= s_.size()) break;
      c = s_[at_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && take("\\u")) cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
          velkor::text::append_utf8(out, cp);
          break;
        }
        default: out += c;  // \" \\ \/
      }
    }
    if (!take("\"")) fail("an unclosed text");
    return out;
  }

  std::string s_;
  size_t at_ = 0;
};

// A missing key and a value of another kind both give an empty text, so a caller that needs the
// field must check for that itself.
std::string text_of(const JsonObject& o, const char* key) {
  auto it = o.find(key);
  const std::string* s = it == o.end() ? nullptr : std::get_if<std::string>(&it->second.v);
  return s ? *s : std::string();
}

}  // namespace

std::vector<SharedRoster> read_shared_rosters(const std::filesystem::path& dir) {
  std::ifstream in(dir / "expected.json", std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + (dir / "expected.json").string());
  std::stringstream ss;
  ss << in.rdbuf();
  // Kept in a local because `list` and the objects below point into it.
  const Json doc = JsonReader(ss.str()).document();
  const auto* list = std::get_if<std::shared_ptr<JsonList>>(&doc.v);
  if (!list) throw std::runtime_error("expected.json: not a list");
  std::vector<SharedRoster> rosters;
  for (const Json& item : **list) {
    const auto* object = std::get_if<std::shared_ptr<JsonObject>>(&item.v);
    if (!object) throw std::runtime_error("expected.json: an item that is no object");
    const JsonObject& o = **object;
    SharedRoster r;
    r.file = text_of(o, "file");
    // Everything but "paste", a missing read_as included, means the roster is read as a file.
    r.pasted = text_of(o, "read_as") == "paste";
    r.encoding = text_of(o, "encoding");
    r.what_is_skipped = text_of(o, "what_is_skipped");
    r.note = text_of(o, "note");
    if (auto it = o.find("refused"); it != o.end())
      if (const bool* b = std::get_if<bool>(&it->second.v)) r.refused = *b;
    if (auto it = o.find("students"); it != o.end())
      if (const auto* names = std::get_if<std::shared_ptr<JsonList>>(&it->second.v))
        for (const Json& name : **names)
          if (const std::string* s = std::get_if<std::string>(&name.v)) r.students.push_back(*s);
    if (r.file.empty()) throw std::runtime_error("expected.json: an item without a file");
    rosters.push_back(std::move(r));
  }
  return rosters;
}

// The file's bytes go to the importer unconverted, also when pasted. A failure to open a pasted
// roster is thrown inside the try and so ends up in `error` like a refusal.
RosterOutcome read_shared_roster(const SharedRoster& roster, const std::filesystem::path& dir) {
  RosterOutcome out;
  try {
    if (roster.pasted) {
      std::ifstream in(dir / roster.file, std::ios::binary);
      if (!in) throw std::runtime_error("cannot read " + (dir / roster.file).string());
      std::stringstream ss;
      ss << in.rdbuf();
      out.result = importers::parse_roster_text(ss.str());
    } else {
      out.result = importers::parse_roster_file(dir / roster.file);
    }
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

bool as_expected(const SharedRoster& roster, const RosterOutcome& got) {
  if (roster.refused) return !got.error.empty() || got.result.students.empty();
  // The sizes must agree before the loop, which indexes both lists with the same i.
  if (!got.error.empty() || got.result.students.size() != roster.students.size()) return false;
  for (size_t i = 0; i < roster.students.size(); ++i)
    if (got.result.students[i].name != roster.students[i]) return false;
  return true;
}

// Mirrors the student lines that read_roster_corpus splits, so the order of the fields must stay
// the same in both. Nothing is escaped: a "|" inside a field would read back as one more field.
std::string corpus_line(const RosterStudent& s) {
  return s.student_no + "|" + s.name + "|" + s.gender + "|" + s.note;
}

std::vector<RosterCase> read_roster_corpus(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".roster") files.push_back(entry.path());
  // A directory is listed in no particular order; sorting keeps the cases in the same order on
  // every machine.
  std::sort(files.begin(), files.end());
  std::vector<RosterCase> cases;
  for (const auto& path : files) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // The part of the case the current line belongs to. It moves from NONE to INPUT at the line of
    // forms, then to whichever section is named, and back to NONE at the next title.
    enum { NONE, INPUT, STUDENTS, WARNINGS, ERROR } part = NONE;
    std::vector<std::string> input;
    // Stores the roster of a case that has no "--" section, when the next title or the end of the
    // file closes it. `cases` runs across files, so the file name is compared to leave the last
    // case of the previous file alone.
    auto finish = [&] {
      if (cases.empty() || cases.back().file != path.filename().string() || part == NONE) return;
      RosterCase& c = cases.back();
      for (size_t i = 0; i < input.size(); ++i) c.text += (i ? "\n" : "") + input[i];
      input.clear();
    };
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
      ++number;
      auto fail = [&](const std::string& why) {
        throw std::runtime_error(path.filename().string() + ":" + std::to_string(number) + ": " + why);
      };
      if (starts_with(line, "== ")) {
        finish();
        RosterCase c;
        c.file = path.filename().string();
        c.title = line.substr(3);
        cases.push_back(std::move(c));
        part = NONE;
        continue;
      }
      // Blank lines and "#" lines are skipped before the forms and inside the sections, but not
      // within the roster, where they are rows like others.
      if (part == NONE && (line.empty() || line[0] == '#')) continue;
      if (cases.empty() || cases.back().file != path.filename().string()) fail("text before the first case");
      RosterCase& c = cases.back();
      if (part == NONE) {
        if (!starts_with(line, "as ")) fail("a case begins with the forms it is read in");
        for (const std::string& form : split(line.substr(3), ' '))
          if (!form.empty()) c.forms.push_back(form);
        part = INPUT;
      } else if (line == "-- students" || line == "-- warnings" || line == "-- error") {
        // Rows are joined without a final line break: "a,b" and "1,2" give "a,b\n1,2". Only the
        // first section after the roster does this, and the rows are cleared so that finish() does
        // not add them again.
        if (part == INPUT)
          for (size_t i = 0; i < input.size(); ++i) c.text += (i ? "\n" : "") + input[i];
        input.clear();
        part = line == "-- students" ? STUDENTS : line == "-- warnings" ? WARNINGS : ERROR;
      } else if (part == INPUT) {
        input.push_back(line);
      } else if (line.empty() || line[0] == '#') {
        continue;
      } else if (part == STUDENTS) {
        std::vector<std::string> f = split(line, '|');
        // Empty fields count, so a student with only a name is written "|name||".
        if (f.size() != 4) fail("a student is no|name|gender|note");
        c.students.push_back({f[0], f[1], f[2], f[3]});
      } else if (part == WARNINGS) {
        c.warnings.push_back(line);
      } else {
        // A later line replaces an earlier one, so the message has to fit on one line.
        c.error = line;
      }
    }
    finish();
  }
  return cases;
}

std::vector<std::pair<std::string, std::string>> corpus_workbook(const std::vector<std::vector<std::string>>& rows) {
  const std::string& decl = WORKBOOK_XML_DECL;
  const std::string& ns = WORKBOOK_MAIN_NS;
  // The shared strings, in the order the cells name them: a text cell stores its index here, not
  // its text. Repeated texts get an entry each.
  std::vector<std::string> strings;
  std::string data;
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    data += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& cell = rows[r][c];
      // An empty cell can be left out because each written cell carries its own reference, so the
      // cells after it keep their columns.
      if (cell.empty()) continue;
      const std::string ref = column_name(c) + std::to_string(r + 1);
      if (starts_with(cell, "date:")) {
        // Style 1 is the second xf of the style sheet at the end, the one with a date format;
        // without it the cell would be a plain number.
        data += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(date_serial(cell.substr(5))) + "</v></c>";
      } else if (starts_with(cell, "n:")) {
        data += "<c r=\"" + ref + "\"><v>" + xml_escaped(cell.substr(2)) + "</v></c>";
      } else {
        // The size before the push is the index the text is about to get: the third text is
        // written as 2.
        data += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(strings.size()) + "</v></c>";
        strings.push_back(cell);
      }
    }
    data += "</row>";
  }
  // A lone title in A1 is merged over the widest row: a width of 3 gives A1:C1. The count comes
  // first in the condition, which proves that the first row has a cell to look at.
  std::string merged;
  if (!rows.empty() && width > 1 &&
      std::count_if(rows[0].begin(), rows[0].end(), [](const std::string& c) { return !c.empty(); }) == 1 &&
      !rows[0][0].empty())
    merged = "<mergeCells count=\"1\"><mergeCell ref=\"A1:" + column_name(width - 1) + "1\"/></mergeCells>";
  std::string sst = decl + "<sst xmlns=\"" + ns + "\" count=\"" + std::to_string(strings.size()) + "\">";
  // Without xml:space="preserve" a reader may drop blanks at the ends of a text, and a cell of a
  // single blank could come out empty.
  for (const std::string& s : strings) sst += "<si><t xml:space=\"preserve\">" + xml_escaped(s) + "</t></si>";
  sst += "</sst>";
  return workbook_parts(decl + "<worksheet xmlns=\"" + ns + "\"><sheetData>" + data + "</sheetData>" + merged +
                            "</worksheet>",
                        sst,
                        decl + "<styleSheet xmlns=\"" + ns +
                            "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\" "
                            "applyNumberFormat=\"1\"/></cellXfs></styleSheet>");
}

RosterInput write_roster_as(const std::string& text, const std::string& form, const std::filesystem::path& scratch) {
  RosterInput in;
  // Marks go first and commas second: plain_text knows the start of a cell by the comma before it,
  // so marks behind tabs would stay in the text.
  const std::string tabbed = replace_all(plain_text(text), ",", "\t");
  if (form == "csv" || form == "txt" || form == "tsv") {
    in.file = scratch / (form == "csv" ? "名单.csv" : "名单.txt");
    write_file(in.file, form == "tsv" ? tabbed : plain_text(text));
  } else if (form == "paste" || form == "paste-tsv") {
    in.pasted = form == "paste" ? plain_text(text) : tabbed;
  } else if (form == "xlsx") {
    std::vector<std::vector<std::string>> rows;
    // Splits the raw text, marks included, since corpus_workbook needs them to tell dates and
    // numbers from texts.
    for (const std::string& line : split(text, '\n')) {
      // Empty cells at the end are dropped and do not widen the table: "a,b,," becomes two cells.
      // A row of commas alone becomes a row without cells, yet keeps its place, so the rows below
      // keep their numbers.
      std::vector<std::string> cells = split(line, ',');
      while (!cells.empty() && cells.back().empty()) cells.pop_back();
      rows.push_back(cells);
    }
    in.file = scratch / "名单.xlsx";
    write_zip(in.file, corpus_workbook(rows));
  } else {
    throw std::logic_error("unknown form " + form);
  }
  return in;
}

RosterOutcome read_roster_as(const std::string& text, const std::string& form, const std::filesystem::path& scratch) {
  // Stands outside the try, so an unknown form or a failed write stops the test instead of passing
  // for a roster the importer refused.
  const RosterInput in = write_roster_as(text, form, scratch);
  RosterOutcome out;
  try {
    // An empty path is what marks pasted input; write_roster_as sets only one of the two fields.
    out.result = in.file.empty() ? importers::parse_roster_text(in.pasted) : importers::parse_roster_file(in.file);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace velkor::testing
