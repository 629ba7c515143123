// What the cells of a roster say: header words and labels, names and titles,
// numbers and genders.  normalize_rows (importers.cpp) decides with them
// which row is the header and which rows are titles.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/core/importers_internal.hpp"
#include "velkor/core/importers_names.hpp"
#include "velkor/core/text.hpp"

namespace velkor::importers {

namespace {

// Header words of the four fields.  Each Chinese word also in traditional
// characters, as Big5 rosters write it.
const std::vector<std::string_view> NO_KEYS = {"学号", "学籍号", "考号", "编号", "序号", "studentno", "student_no",
                                               "no",   "id",     "學號", "學籍號", "考號", "編號"};
const std::vector<std::string_view> NAME_KEYS = {"姓名", "名字", "学生", "name", "student", "學生"};
const std::vector<std::string_view> GENDER_KEYS = {"性别", "gender", "sex", "性別"};
const std::vector<std::string_view> NOTE_KEYS = {"备注", "note", "remark", "備註"};
const std::array<const std::vector<std::string_view>*, 4> ALL_KEYS = {&NO_KEYS, &NAME_KEYS, &GENDER_KEYS, &NOTE_KEYS};

// The words of which a header needs one: 姓名, name, 学号.
const std::vector<std::string_view> HEADER_WORDS = {"姓名", "name", "学号", "學號"};

bool is_latin(std::string_view word) { return static_cast<unsigned char>(word[0]) < 0x80; }

bool contains_any(std::string_view s, const std::vector<std::string_view>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text::contains(s, w); });
}

// Words that a label may hold beside a header word: "First Name", "Student
// Number", "Name (English)".
constexpr std::string_view QUALIFIERS[] = {"full",   "first", "last", "given", "family", "english", "chinese",
                                           "pinyin", "number", "num", "nr",    "code",   "of",      "the",
                                           "s",      "sur",    "nick"};

bool is_qualifier(std::string_view word) {
  return std::find(std::begin(QUALIFIERS), std::end(QUALIFIERS), word) != std::end(QUALIFIERS);
}

// A Latin header word, whole, in small letters: "name", "names", "no".
bool is_latin_key(std::string_view word) {
  for (const auto* keys : ALL_KEYS)
    for (std::string_view w : *keys)
      if (is_latin(w) && (word == w || (word.size() == w.size() + 1 && word.back() == 's' && text::starts_with(word, w))))
        return true;
  return false;
}

// A word written as one that a label holds: a qualifier or "student" and a
// header word ("surname", "firstname", "studentid").
bool is_latin_compound(std::string_view word) {
  auto compound = [&](std::string_view first) {
    return word.size() > first.size() && text::starts_with(word, first) && is_latin_key(word.substr(first.size()));
  };
  return compound("student") || std::any_of(std::begin(QUALIFIERS), std::end(QUALIFIERS), compound);
}

bool is_ideograph(char32_t cp) {
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x3134F);
}

bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

// The Latin words of a text, in small letters: runs of ASCII letters, cut
// where a capital follows a small letter ("StudentName").
std::vector<std::string> latin_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  char prev = 0;
  for (char c : s) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter || (c >= 'A' && c <= 'Z' && prev >= 'a' && prev <= 'z')) {
      if (!word.empty()) words.push_back(std::move(word)), word.clear();
    }
    if (letter) word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    prev = c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Words that name a list, a class, a term, a date or a sum: what a title
// says and no name holds.
const std::vector<std::string_view> TITLE_WORDS = {
    "名单", "名單", "名册", "名冊", "一览", "一覽", "班级", "班級", "年级", "年級", "学年", "學年", "学期",
    "學期", "班主任", "老师", "老師", "统计", "統計", "汇总", "匯總", "导出", "導出", "日期", "合计", "合計",
    "总计", "總計", "共计", "共計"};
constexpr std::string_view LATIN_TITLE_WORDS[] = {"class", "list", "roster", "grade", "semester", "term", "total"};

// The longest span of a label's text, in characters: "学生姓名（必填）" and
// "Student Number" fit, a sentence does not.
constexpr size_t MAX_LABEL_CHARS = 24;
// What may stand before a Chinese header word in a label: 学生, 家长, 中文.
constexpr size_t MAX_LABEL_PREFIX_CHARS = 6;

bool opens(char32_t cp) { return cp == U'(' || cp == U'（' || cp == U'[' || cp == U'【' || cp == U'〔' || cp == U'《'; }
bool closes(char32_t cp) { return cp == U')' || cp == U'）' || cp == U']' || cp == U'】' || cp == U'〕' || cp == U'》'; }

// Whether a text has the shape of a date: four digits and a separator
// ("2024-09-01", "2024/9", "2024年9月"), or a month or day written with
// its digits ("9月1日").
bool date_like(std::string_view t) {
  size_t pos = 0, digits = 0;
  while (pos < t.size()) {
    size_t at = pos;
    char32_t cp = text::next_code_point(t, pos);
    if (text::decimal_digit(cp) >= 0) {
      ++digits;
      continue;
    }
    if (digits >= 1 && (cp == U'年' || cp == U'月' || cp == U'日')) return true;
    if (digits == 4 && at == pos - 1 && (cp == U'-' || cp == U'/' || cp == U'.')) return true;
    digits = 0;
  }
  return false;
}

}  // namespace

std::string norm(std::string_view s) {
  return text::lower(text::kept_chars(
      s, [](char32_t cp, std::string_view) { return !text::is_space(cp) && cp != U':' && cp != U'：'; }));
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
  std::string_view t = text::trim_view(s);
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

Label label_of(std::string_view cell) {
  std::string_view s = text::trim_view(cell);
  // A label is short: its bytes are bounded before any character is looked at.
  if (s.empty() || s.size() > 4 * 3 * MAX_LABEL_CHARS) return Label::NONE;
  // What stands in brackets qualifies the label ("性别(男/女)"); a colon ends
  // it, and a label followed by more text is a note ("备注：转学生").
  std::string kept;
  size_t depth = 0, chars = 0;
  bool colon = false;
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    const char32_t cp = text::next_code_point(s, pos);
    if (opens(cp)) {
      ++depth;
    } else if (closes(cp)) {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      if (colon && !text::is_space(cp)) return Label::NONE;
      if (cp == U':' || cp == U'：') colon = true;
      else if (++chars > MAX_LABEL_CHARS) return Label::NONE;
      else kept.append(s.substr(start, pos - start));
    }
  }
  // The Chinese part: letters other than ASCII ones, in order, without the
  // spaces and marks between them.  The Latin part: whole words.
  std::string chinese;
  for (size_t pos = 0; pos < kept.size();) {
    const size_t start = pos;
    const char32_t cp = text::next_code_point(kept, pos);
    if (text::decimal_digit(cp) >= 0) return Label::NONE;  // "科目1", "2024级"
    if (cp >= 0x80 && (is_ideograph(cp) || u_isalpha(static_cast<UChar32>(cp))))
      chinese.append(kept, start, pos - start);
  }
  bool key = false, header = false;
  for (const std::string& w : latin_words(kept)) {
    if (is_latin_key(w) || is_latin_compound(w)) {
      key = true;
      header = header || text::contains(w, "name");
    } else if (!is_qualifier(w)) {
      return Label::NONE;
    }
  }
  if (!chinese.empty()) {
    // The label ends with its header word ("学生姓名", "家长姓名"); what
    // follows a header word makes it a note ("学号待补", "姓名需核对").
    size_t longest = 0;
    for (const auto* keys : ALL_KEYS)
      for (std::string_view w : *keys)
        if (!is_latin(w) && w.size() > longest && text::ends_with(chinese, w)) longest = w.size();
    if (longest == 0) return Label::NONE;
    if (text::length(std::string_view(chinese).substr(0, chinese.size() - longest)) > MAX_LABEL_PREFIX_CHARS)
      return Label::NONE;
    key = true;
    header = header || contains_any(chinese, HEADER_WORDS);
  }
  if (!key) return Label::NONE;
  return header ? Label::NAME : Label::OTHER;
}

bool is_header(const std::vector<std::string>& row) {
  return std::any_of(row.begin(), row.end(), [](const std::string& cell) { return label_of(cell) == Label::NAME; });
}

bool title_text(std::string_view text) {
  std::string_view t = text::trim_view(text);
  if (t.empty()) return false;
  const std::string n = norm(t);
  for (const auto* keys : ALL_KEYS)
    for (std::string_view w : *keys)
      if (!is_latin(w) && text::contains(n, w)) return true;
  if (contains_any(n, TITLE_WORDS)) return true;
  // 班 as a class ("高一(1)班", "三年二班"); as a family name it comes first.
  const size_t ban = n.find("班");
  if (ban != std::string::npos && ban > 0) return true;
  if (date_like(t)) return true;
  for (const std::string& w : latin_words(t))
    if (std::find(std::begin(LATIN_TITLE_WORDS), std::end(LATIN_TITLE_WORDS), w) != std::end(LATIN_TITLE_WORDS))
      return true;
  return false;
}

bool plausible_name(std::string_view text) {
  std::string_view t = text::trim_view(text);
  if (t.empty() || text::length(t) > 40 || title_text(t) || label_of(t) != Label::NONE) return false;
  std::u32string ideographs;
  size_t letters = 0;
  bool dot = false;
  for (size_t pos = 0; pos < t.size();) {
    const char32_t cp = text::next_code_point(t, pos);
    if (is_ideograph(cp)) {
      ideographs += cp;
      ++letters;
    } else if (is_ascii_letter(cp) || (cp >= 0x80 && u_isalpha(static_cast<UChar32>(cp)))) {
      ++letters;
    } else if (cp == U'·' || cp == U'•' || cp == U'・' || cp == U'.') {
      dot = true;
    } else if (!text::is_space(cp) && cp != U'-' && cp != U'\'' && cp != U'’') {
      return false;  // a digit, a bracket, a colon, a sign
    }
  }
  if (letters == 0) return false;
  if (ideographs.size() != letters) return true;  // a name in another script, or mixed
  // A Chinese name: a family name and one to three characters, or a longer
  // name written with a dot between its parts.
  if (dot) return ideographs.size() >= 2;
  if (ideographs.size() < 2 || ideographs.size() > 4) return false;
  return name_share(ideographs[0]).family > 0 || compound_family_share(ideographs[0], ideographs[1]) > 0;
}

}  // namespace velkor::importers
