// What the cells of a roster say: header words and labels, names and titles,
// numbers and genders.  normalize_rows (importers.cpp) decides with them
// which row is the header, which rows are titles and which are no student.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/core/importers_internal.hpp"
#include "velkor/core/importers_names.hpp"
#include "velkor/core/text.hpp"

namespace velkor::importers {

namespace {

// Header words of the four fields.  Each Chinese word also in traditional
// characters, as Big5 rosters write it.
const std::vector<std::string_view> NO_KEYS = {"学号", "学籍号", "考号", "编号", "序号", "准考证号", "studentno",
                                               "student_no", "no", "id", "學號", "學籍號", "考號", "編號", "序號",
                                               "準考證號"};
const std::vector<std::string_view> NAME_KEYS = {"姓名", "名字", "学生", "name", "student", "學生"};
const std::vector<std::string_view> GENDER_KEYS = {"性别", "gender", "sex", "性別"};
const std::vector<std::string_view> NOTE_KEYS = {"备注", "note", "remark", "備註"};
const std::array<const std::vector<std::string_view>*, 4> ALL_KEYS = {&NO_KEYS, &NAME_KEYS, &GENDER_KEYS, &NOTE_KEYS};

// The words of which a header needs one: 姓名, name, 学号.
const std::vector<std::string_view> HEADER_WORDS = {"姓名", "name", "学号", "學號"};

// Which number a column holds, by its number word, the student's own first:
// a column headed 学号 is the student number whatever else the header holds
// (序号, 学籍号, 宿舍编号).  0: no number word.
int number_rank(std::string_view normed, const std::vector<std::string>& latin);

// What names another person than the student: a label with one of these
// before its name word (家长姓名, 监护人姓名, Parent Name), or under a group
// that says one (家长信息 above 姓名), is no column of student names.
const std::vector<std::string_view> OTHER_PERSONS = {"家长", "监护人", "父", "母", "爸", "妈", "联系人", "亲属",
                                                     "班主任", "老师", "教师", "監護人", "聯繫人", "親屬", "教師",
                                                     "老師"};
// What names whoever filled in a survey: a parent as often as the student,
// so such a column gives the names only where no other does.
const std::vector<std::string_view> RESPONDENTS = {"您", "本人", "填写人", "填表人"};
constexpr std::string_view LATIN_RESPONDENTS[] = {"your", "respondent"};
constexpr std::string_view LATIN_OTHER_PERSONS[] = {"parent", "guardian", "father", "mother", "mom",
                                                    "dad",    "contact",  "teacher", "emergency", "tutor"};

bool is_latin(std::string_view word) { return static_cast<unsigned char>(word[0]) < 0x80; }

bool contains_any(std::string_view s, const std::vector<std::string_view>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text::contains(s, w); });
}

// Words looked for inside texts, by the character each begins with: a name
// of a few characters is looked up a few times, not once for every word.
class Words {
 public:
  explicit Words(std::initializer_list<const std::vector<std::string_view>*> lists) {
    for (const auto* list : lists)
      for (std::string_view w : *list) {
        if (is_latin(w)) continue;
        size_t pos = 0;
        const char32_t first = text::next_code_point(w, pos);
        by_first_.push_back({first, w});
        if (first < firsts_.size()) firsts_.set(first);
      }
    std::sort(by_first_.begin(), by_first_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // Whether `s` holds one of the words.
  bool in(std::string_view s) const {
    return any(s, [](std::string_view, size_t) { return true; });
  }
  // Whether `s` holds one of the words where `counts` (word, its place in
  // `s`) says it counts.
  template <class Counts>
  bool any(std::string_view s, Counts&& counts) const {
    for (size_t pos = 0; pos < s.size();) {
      const size_t at = pos;
      const char32_t cp = step(s, pos);
      if (cp < firsts_.size() && !firsts_.test(cp)) continue;
      auto it = std::lower_bound(by_first_.begin(), by_first_.end(), cp,
                                 [](const auto& e, char32_t c) { return e.first < c; });
      for (; it != by_first_.end() && it->first == cp; ++it)
        if (s.compare(at, it->second.size(), it->second) == 0 && counts(it->second, at)) return true;
    }
    return false;
  }

 private:
  std::vector<std::pair<char32_t, std::string_view>> by_first_;
  std::bitset<0x10000> firsts_;  // the first characters of the basic plane
};

// A text as norm() gives it, without a copy where norm() changes nothing:
// lower-case ASCII and CJK ideographs alone (a name, most cells).
std::string_view normed(std::string_view s, std::string& storage) {
  const bool as_is = std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x80 && (b >= 0xE4 ? b <= 0xE9 : b < 0xC0)) ||
           (b > ' ' && b < 0x7F && b != ':' && !(b >= 'A' && b <= 'Z'));
  });
  if (as_is) return s;
  storage = norm(s);
  return storage;
}

bool has_ascii_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The last character of a text.
char32_t last_char(std::string_view s) {
  size_t start = s.size();
  while (start > 0 && (static_cast<unsigned char>(s[--start]) & 0xC0) == 0x80) {
  }
  return start < s.size() ? text::next_code_point(s, start) : 0;
}

// Words that a label may hold beside a header word: "First Name", "Student
// Number", "Name (English)", "Legal Name", "Name in Chinese".
constexpr std::string_view QUALIFIERS[] = {"full",     "first",   "last",     "given",  "family", "english",
                                           "chinese",  "pinyin",  "number",   "num",    "nr",     "code",
                                           "of",       "the",     "s",        "sur",    "nick",   "legal",
                                           "preferred", "official", "middle",  "in",     "display", "native",
                                           "local",    "romanized", "alias",   "known",  "as"};

bool is_qualifier(std::string_view word) {
  return std::find(std::begin(QUALIFIERS), std::end(QUALIFIERS), word) != std::end(QUALIFIERS);
}

// Whether a Latin word, in small letters, is one of `keys` whole ("name",
// "names", "no") or written as one with "student" or a qualifier before it
// ("surname", "firstname", "studentid").
bool latin_word_is(std::string_view word, const std::vector<std::string_view>& keys) {
  auto key = [&](std::string_view w) {
    for (std::string_view k : keys)
      if (is_latin(k) && (w == k || (w.size() == k.size() + 1 && w.back() == 's' && text::starts_with(w, k))))
        return true;
    return false;
  };
  if (key(word)) return true;
  auto compound = [&](std::string_view first) {
    return word.size() > first.size() && text::starts_with(word, first) && key(word.substr(first.size()));
  };
  return compound("student") || std::any_of(std::begin(QUALIFIERS), std::end(QUALIFIERS), compound);
}

// A Latin header word of any field.
bool is_latin_key(std::string_view word) {
  return std::any_of(ALL_KEYS.begin(), ALL_KEYS.end(), [&](const auto* keys) { return latin_word_is(word, *keys); });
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

bool any_latin_word_is(const std::vector<std::string>& words, const std::vector<std::string_view>& keys) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return latin_word_is(w, keys); });
}

int number_rank(std::string_view normed, const std::vector<std::string>& latin) {
  auto has = [&](std::string_view w) { return std::find(latin.begin(), latin.end(), w) != latin.end(); };
  const bool latin_number = any_latin_word_is(latin, NO_KEYS) || has("number") || has("num") || has("nr");
  if (text::contains(normed, "学号") || text::contains(normed, "學號") ||
      (latin_number && (has("student") || any_latin_word_is(latin, {"studentno"}))))
    return 4;
  if (contains_any(normed, {"考号", "考號", "准考证号", "準考證號"})) return 3;
  if (contains_any(normed, {"学籍号", "學籍號"})) return 2;
  if (contains_any(normed, {"编号", "編號", "序号", "序號"}) || latin_number) return 1;
  return 0;
}

// Words that name a list, a class, a grade, a term, an exam, a group, a
// role or a kind of record (个人信息, 联系方式 over columns): what a title
// says and no name holds.  The words of a sum are apart:
// 合计人数 is a name as far as the rule can tell, only a count is a sum.
const std::vector<std::string_view> TITLE_WORDS = {
    "名单", "名單", "名册", "名冊", "一览", "一覽", "班级", "班級", "年级", "年級", "学年", "學年", "学期",
    "學期", "班主任", "老师", "老師", "校长", "校長", "主任", "统计", "統計", "汇总", "匯總", "导出", "導出",
    "日期", "考试", "考試", "周考", "月考", "联考", "聯考", "模考", "期中", "期末", "测验", "測驗", "测试",
    "測試", "成绩", "成績", "宿舍", "寝室", "寢室", "小组", "小組", "社团", "社團", "高中", "初中", "小学",
    "小學", "中学", "中學", "学校", "學校", "信息", "資訊", "情况", "情況", "记录", "記錄", "方式", "资料",
    "資料", "登记", "登記", "档案", "檔案"};
const std::vector<std::string_view> SUM_WORDS = {"合计", "合計", "总计", "總計", "共计", "共計"};
// Words of a count of people (总人数 3).
const std::vector<std::string_view> COUNT_WORDS = {"人数", "人數", "总数", "總數"};
constexpr std::string_view LATIN_TITLE_WORDS[] = {"class", "list", "roster", "grade", "semester", "term",
                                                  "total", "homeroom", "group", "team", "section", "club",
                                                  "dorm", "form", "year", "period"};
// The last characters of the Chinese header words.
constexpr std::u32string_view KEY_ENDINGS = U"号名字生别注號別註";
// What ends the name of a group, a team or a club (化学组, 篮球队, 合唱团).
constexpr std::u32string_view GROUP_ENDINGS = U"组組队隊团團社";
// The grades whose names titles say (高一, 初三).
const std::vector<std::string_view> GRADES = {"高一", "高二", "高三", "初一", "初二", "初三"};

// 班 as a class ("高一(1)班", "三年二班"); as a family name it comes first.
const std::vector<std::string_view> CLASS = {"班"};
const Words& title_words_list() {
  static const Words words({&TITLE_WORDS, &GRADES, &CLASS});
  return words;
}
const Words& sum_words() {
  static const Words words({&SUM_WORDS});
  return words;
}
const Words& header_words() {
  static const Words words({&NO_KEYS, &NAME_KEYS, &GENDER_KEYS, &NOTE_KEYS});
  return words;
}

// The longest span of a label's text, in characters: "学生姓名（必填）" and
// "Student Number" fit, a sentence does not.
constexpr size_t MAX_LABEL_CHARS = 24;
// What may stand before a Chinese header word in a label: 学生, 家长, 中文.
constexpr size_t MAX_LABEL_PREFIX_CHARS = 6;

bool opens(char32_t cp) { return cp == U'(' || cp == U'（' || cp == U'[' || cp == U'【' || cp == U'〔' || cp == U'《'; }
bool closes(char32_t cp) { return cp == U')' || cp == U'）' || cp == U']' || cp == U'】' || cp == U'〕' || cp == U'》'; }

bool is_digit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return !is_ideograph(cp) && text::decimal_digit(cp) >= 0;
}

// Whether a text has the shape of a date: four digits and a separator
// ("2024-09-01", "2024/9", "2024年9月"), or a month or day written with
// its digits ("9月1日").
bool date_like(std::string_view t) {
  size_t pos = 0, digits = 0;
  while (pos < t.size()) {
    size_t at = pos;
    char32_t cp = step(t, pos);
    if (is_digit(cp)) {
      ++digits;
      continue;
    }
    if (digits >= 1 && (cp == U'年' || cp == U'月' || cp == U'日')) return true;
    if (digits == 4 && at == pos - 1 && (cp == U'-' || cp == U'/' || cp == U'.')) return true;
    digits = 0;
  }
  return false;
}

// Whether a text counts people: a number followed by 人, 名 or 位 ("共 3
// 人", "男生1人，女生2人", "以上共12人"), or after 共 ("共 3"), or beside
// a word of a sum or a count ("合计 3", "总人数 3").
bool counts_people(std::string_view t) {
  static const Words counts({&SUM_WORDS, &COUNT_WORDS});
  if (counts.in(t)) return true;  // the caller has seen a digit
  bool after_digits = false, after_gong = false;
  for (size_t pos = 0; pos < t.size();) {
    const char32_t cp = step(t, pos);
    if (is_digit(cp)) {
      if (after_gong) return true;
      after_digits = true;
    } else if (after_digits && (cp == U'人' || cp == U'名' || cp == U'位')) {
      return true;
    } else if (!text::is_space(cp)) {
      after_digits = false;
      after_gong = cp == U'共';
    }
  }
  return false;
}

// Whether a text says what titles say and no name holds (see TITLE_WORDS),
// a class ("高一(1)班", "三年二班"), a grade or a group.  Header words and
// dates are not looked for.
bool title_words(std::string_view t) {
  std::string storage;
  const std::string_view n = normed(t, storage);
  // A grade (高一 ... 初三) counts standing alone or before what is no
  // name's ("高一(1)班", "高一 2024"), not before a given name (高一鸣).
  const bool says = title_words_list().any(n, [&](std::string_view word, size_t at) {
    if (word == "班") return at > 0;
    if (std::find(GRADES.begin(), GRADES.end(), word) == GRADES.end()) return true;
    size_t after = at + word.size();
    return after == n.size() || !is_ideograph(step(n, after));
  });
  if (says) return true;
  if (GROUP_ENDINGS.find(last_char(n)) != std::u32string_view::npos && text::length(n) >= 2) return true;
  if (!has_ascii_letter(t)) return false;
  for (const std::string& w : latin_words(t))
    if (std::find(std::begin(LATIN_TITLE_WORDS), std::end(LATIN_TITLE_WORDS), w) != std::end(LATIN_TITLE_WORDS))
      return true;
  return false;
}

}  // namespace

std::string_view without_numbering(std::string_view s, bool label) {
  const std::string_view t = text::trim_view(s);
  auto next = [&](size_t& at) { return at < t.size() ? step(t, at) : char32_t{0}; };
  // Advances `at` past the digits there, at most four; how many.
  auto digits_at = [&](size_t& at) {
    size_t n = 0;
    for (size_t probe = at; n < 4 && is_digit(next(probe));) ++n, at = probe;
    return n;
  };
  size_t at = 0, rest = 0;
  const char32_t first = next(at);
  if (first >= U'①' && first <= U'⑳') {
    rest = at;  // ①
  } else if (opens(first)) {
    size_t end = at;
    if (digits_at(end) >= 1 && closes(next(end))) rest = end;  // (1), （1）
  } else if (label && first == U'第') {
    size_t end = at;
    if (digits_at(end) >= 1 && next(end) == U'题') rest = end;  // 第1题
  } else {
    const bool q = label && (first == U'Q' || first == U'q');
    size_t end = q ? at : 0;
    const size_t digits = digits_at(end);
    size_t after = end;
    const char32_t mark = next(after);
    if (digits >= 1 && digits <= 3) {
      if (mark == U'.' || mark == U'．' || mark == U'、' || mark == U')' || mark == U'）' || mark == U'-' ||
          mark == U'－')
        rest = after;  // 1. 1、 1-
      else if (text::is_space(mark) || (q && mark != 0)) rest = end;  // "8 谢思远", "Q1 Name", "Q1姓名"
    }
  }
  return rest == 0 ? t : text::trim_view(t.substr(rest));
}

std::string norm(std::string_view s) {
  return text::lower(text::kept_chars(
      s, [](char32_t cp, std::string_view) { return !text::is_space(cp) && cp != U':' && cp != U'：'; }));
}

bool names_other_person(std::string_view s) {
  static const Words others({&OTHER_PERSONS});
  std::string storage;
  if (others.in(normed(s, storage))) return true;
  for (const std::string& w : latin_words(s))
    if (std::find(std::begin(LATIN_OTHER_PERSONS), std::end(LATIN_OTHER_PERSONS), w) != std::end(LATIN_OTHER_PERSONS))
      return true;
  return false;
}

ColumnMap pick_columns(const std::vector<std::string>& header, const std::vector<std::string>& groups) {
  ColumnMap m;
  int best_rank = 0;
  std::optional<size_t> respondent;  // the first name of whoever filled in a survey
  auto names_respondent = [](std::string_view label) {
    static const Words respondents({&RESPONDENTS});
    std::string storage;
    if (respondents.in(normed(label, storage))) return true;
    for (const std::string& w : latin_words(label))
      if (std::find(std::begin(LATIN_RESPONDENTS), std::end(LATIN_RESPONDENTS), w) != std::end(LATIN_RESPONDENTS))
        return true;
    return false;
  };
  // Chinese words are looked for anywhere in the label, Latin ones as words:
  // "Note" is a note, not a "no".
  auto group_of = [](const std::string& normed, const std::vector<std::string>& latin,
                     const std::vector<std::string_view>& keys) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](std::string_view k) { return !is_latin(k) && text::contains(normed, k); }) ||
           any_latin_word_is(latin, keys);
  };
  for (size_t i = 0; i < header.size(); ++i) {
    const std::string_view label = without_numbering(header[i], true);
    const std::string h = norm(label);
    if (h.empty()) continue;
    const std::vector<std::string> latin = latin_words(label);
    if (const int rank = number_rank(h, latin)) {
      // Of two columns of one kind of number the later wins.
      if (rank >= best_rank) m.student_no = i, best_rank = rank;
    } else if (!m.name && group_of(h, latin, NAME_KEYS) && !names_other_person(label) &&
               !(i < groups.size() && names_other_person(groups[i]))) {
      if (!names_respondent(label)) m.name = i;
      else if (!respondent) respondent = i;
    } else if (!m.gender && group_of(h, latin, GENDER_KEYS)) {
      m.gender = i;
    } else if (!m.note && group_of(h, latin, NOTE_KEYS)) {
      m.note = i;
    }
  }
  if (!m.name) m.name = respondent;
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
  // Every label ends in a header word, a Chinese one with one of KEY_ENDINGS,
  // or holds a Latin one: most names are decided at a glance.
  bool may = has_ascii_letter(cell);
  for (size_t pos = 0; pos < cell.size() && !may;) may = KEY_ENDINGS.find(step(cell, pos)) != std::u32string_view::npos;
  if (!may) return Label::NONE;
  // A question's numbering is no part of the label ("1、学生姓名", "Q1 Name").
  std::string_view s = without_numbering(cell, true);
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
  // spaces and marks between them.  The Latin part: whole words.  A number
  // makes a note or a name of the text ("学号2024001", "科目1", "姓名2"),
  // but for a cohort before the label ("2024级学生姓名").
  std::string chinese;
  for (size_t pos = 0; pos < kept.size();) {
    const size_t start = pos;
    const char32_t cp = text::next_code_point(kept, pos);
    if (is_digit(cp)) {
      size_t after = pos;
      char32_t unit = 0;
      while (after < kept.size() && is_digit(unit = text::next_code_point(kept, after))) pos = after;
      if (!chinese.empty() || (unit != U'级' && unit != U'級' && unit != U'届' && unit != U'屆')) return Label::NONE;
      pos = after;
      continue;
    }
    if (cp >= 0x80 && (is_ideograph(cp) || u_isalpha(static_cast<UChar32>(cp))))
      chinese.append(kept, start, pos - start);
  }
  bool key = false, header = false;
  for (const std::string& w : latin_words(kept)) {
    if (is_latin_key(w)) {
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
  // A label of names (姓名, name, 学号) makes a header; so do two labels or
  // more of which one heads the names ("学生,性别,电话").
  size_t labels = 0;
  bool names = false;
  for (const std::string& cell : row) {
    const Label l = label_of(cell);
    if (l == Label::NAME) return true;
    if (l == Label::NONE) continue;
    ++labels;
    names = names || pick_columns({cell}).name.has_value();
  }
  return labels >= 2 && names;
}

bool title_text(std::string_view text) {
  std::string_view t = text::trim_view(text);
  if (t.empty()) return false;
  std::string storage;
  const std::string_view n = normed(t, storage);
  return header_words().in(n) || title_words(t) || sum_words().in(n) || date_like(t);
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

bool plainly_no_name(std::string_view name) {
  std::string_view t = text::trim_view(name);
  if (t.empty()) return false;
  size_t letters = 0, depth = 0;
  bool digit = false, colon = false, bracketed = false;
  for (size_t pos = 0; pos < t.size();) {
    const bool first = pos == 0;
    const char32_t cp = step(t, pos);
    if (is_ideograph(cp) || is_ascii_letter(cp)) {
      ++letters;
    } else if (cp < 0x80 ? cp >= '0' && cp <= '9' : is_digit(cp)) {
      digit = true;
    } else if (cp == U':' || cp == U'：') {
      colon = true;
    } else if (opens(cp)) {
      bracketed = bracketed || first;
      ++depth;
    } else if (closes(cp)) {
      // Words in brackets close their bracket only at the end ("(必填)", not
      // "(1)张伟" nor "李娜(大)").
      if (depth > 0 && --depth == 0 && pos < t.size()) bracketed = false;
    } else if (cp >= 0x80 && u_isalpha(static_cast<UChar32>(cp))) {
      ++letters;
    }
  }
  // A label and what follows it (制表人：王老师, 班主任签字：, 男生：); a
  // line of dashes, a list's numbering alone, a number; words in brackets
  // ("(必填)", "（班主任：王老师）"); a section by gender (男生, 女生).
  if (colon || letters == 0 || bracketed || !clean_gender(t).empty()) return true;
  // A count, a date, a title.
  return (digit && (counts_people(t) || date_like(t))) || title_words(t);
}

bool plain_name(std::string_view cell) {
  // The characters that begin or end what the rules look for in a name cell.
  static const std::bitset<0x10000> marked = [] {
    std::bitset<0x10000> b;
    for (const auto* words : {&TITLE_WORDS, &GRADES, &CLASS, &SUM_WORDS, &COUNT_WORDS}) {
      for (std::string_view w : *words) {
        size_t pos = 0;
        b.set(text::next_code_point(w, pos));
      }
    }
    for (std::u32string_view chars : {KEY_ENDINGS, GROUP_ENDINGS, std::u32string_view(U"男女共")})
      for (char32_t cp : chars) b.set(cp);
    return b;
  }();
  // Digits typed after the name to tell two apart ("张伟2") count for nothing.
  size_t end = cell.size();
  while (end > 0 && cell.size() - end < 4 && cell[end - 1] >= '0' && cell[end - 1] <= '9') --end;
  if (end < 6 || end > 12 || end % 3 != 0) return false;
  for (size_t pos = 0; pos < end;) {
    const auto lead = static_cast<unsigned char>(cell[pos]);
    if (lead < 0xE4 || lead > 0xE9) return false;
    const char32_t cp = step(cell, pos);
    if (cp >= 0x10000 || !is_ideograph(cp) || marked.test(cp)) return false;
  }
  return true;
}

std::string name_text(std::string_view cell) {
  std::string_view t = without_numbering(cell, false);
  if (t.empty()) t = text::trim_view(cell);  // a numbering alone is what it is
  // A Chinese name padded to line up with longer ones ("张　伟") is the name
  // without the spaces; a name in letters keeps the spaces between its words.
  bool space = false, letters_only = true;
  for (size_t pos = 0; pos < t.size() && letters_only;) {
    const char32_t cp = step(t, pos);
    if (text::is_space(cp)) space = true;
    else letters_only = is_ideograph(cp) || cp == U'·';
  }
  if (!space || !letters_only) return std::string(t);
  return text::kept_chars(t, [](char32_t cp, std::string_view) { return !text::is_space(cp); });
}

}  // namespace velkor::importers
