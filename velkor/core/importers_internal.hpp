// The rules behind roster normalisation, for importers*.cpp and their tests:
// which row is the header and how its columns map, what a cell looks like,
// and the set that finds repeated names.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/core/importers.hpp"
#include "velkor/core/text.hpp"

namespace velkor::importers {

// text::next_code_point, at once for ASCII and for the ideographs of the
// basic plane (lead bytes E4 to E9: never an overlong form or a surrogate),
// which are most of what a roster holds.
inline char32_t step(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  if (b0 >= 0xE4 && b0 <= 0xE9 && pos + 2 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[pos + 1]), b2 = static_cast<unsigned char>(s[pos + 2]);
    if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
      pos += 3;
      return static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
    }
  }
  return text::next_code_point(s, pos);
}

// A text with every white space and colon removed, lower-cased: how header
// cells and skip words are compared.
std::string norm(std::string_view s);

// Which fields the columns hold, by column index from 0.
struct ColumnMap {
  std::optional<size_t> student_no, name, gender, note;
  bool operator==(const ColumnMap&) const = default;
};
// The columns of a header row, by the header words each cell holds (Chinese
// ones anywhere in the cell, Latin ones as words): the number is the cell
// with the student's own number word (学号 before 考号, 学籍号, then 编号,
// 序号, No.), the later of two alike; of the other groups the first cell
// that holds one of its words, but no name of another person than the
// student (家长姓名, or 姓名 under `groups`' 家长信息: the text over each
// column in a row of column groups, where there is one), and the name of
// whoever filled in a survey (您的姓名) only where no other name is.
ColumnMap pick_columns(const std::vector<std::string>& header, const std::vector<std::string>& groups = {});
// Whether a label or a group names another person than the student (家长,
// 监护人, Parent, Guardian).
bool names_other_person(std::string_view s);
bool looks_like_number(std::string_view s);
// "男", "女" or empty.
std::string clean_gender(std::string_view s);

// A text without the list's or question's numbering at its start ("1. ",
// "1、", "６．", "(1)", "①", "8 "; for a label also "Q1 " and "第1题"),
// trimmed; the text trimmed where there is none.
std::string_view without_numbering(std::string_view s, bool label);

// What a cell says as a label of a column.  A label is a header word and
// little else: "学号", "学生姓名", "姓 名：", "性别(男/女)", "Student No.",
// "姓名 Name".  A cell that says more than a label does ("学号待补",
// "备注：转学生", "Student no. pending", "高一(1)班学生姓名表") and a name
// that holds a header word's letters ("Kaname") are no labels.
enum class Label {
  NONE,
  OTHER,  // a label of a column that makes no header alone (性别, 备注, 序号, ...)
  NAME,   // a label holding 姓名, name or 学号: a row with one is a header row
};
Label label_of(std::string_view cell);

// Whether a row is a header row: one of its cells is a NAME label.
bool is_header(const std::vector<std::string>& row);

// Whether a text can be a student's name as a roster writes it: letters and
// the marks names use (a space, "·", "-", "'"), no digit, no header or
// title word; Chinese of two to four characters that begins with a family
// name, or words in another script.
bool plausible_name(std::string_view text);
// Whether a text is plainly no student's name but a title's: it holds a
// header word, a word that names a list, a class, a grade, a term, an exam,
// a group or a sum, or is a date.
bool title_text(std::string_view text);
// Whether what stands in a row's name column is plainly no one's name: a
// label with what follows it (制表人：王老师), a gender alone (a section:
// 男生), a text without a letter (a line of dashes, a list's numbering
// alone), words in brackets ("(必填)"), a count (共 3 人), a date or a
// title (高一(1)班学生名单（续）).  A name a teacher typed to tell two
// apart (张伟2, 李娜(大)) is a name.
bool plainly_no_name(std::string_view name);
// The name a name cell gives: without a list's numbering before it, and a
// Chinese name without the spaces that padded it ("张　伟").
std::string name_text(std::string_view cell);
// Whether a name cell is a Chinese name of two to four characters none of
// which begins or ends a word the rules look for, with at most four digits
// after it: no label, its own name_text and plainly a name (most names of a
// roster, decided at once).
bool plain_name(std::string_view cell);

// The names that normalize_rows has accepted, to find repeats: views of the
// records' own names, which must not move while the set is in use.  Open
// addressing, at most half full.  Room for every row of a roster is made at
// once, so that its names cost no allocation each; beyond MAX_ROOM rows the
// set doubles as names arrive, so that a table of one name repeated a
// million times costs no million slots.
class NameSet {
 public:
  explicit NameSet(size_t rows);
  // Adds `name` (not empty); false when it is there already.
  bool insert(std::string_view name) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask) {
      if (slots_[i].empty()) {
        slots_[i] = name;
        ++count_;
        return true;
      }
      if (slots_[i] == name) return false;
    }
  }
  size_t slots() const { return slots_.size(); }

 private:
  void grow();
  static constexpr size_t MAX_ROOM = 1 << 16;
  std::vector<std::string_view> slots_;  // empty: free; the size a power of two
  size_t count_ = 0;
};

}  // namespace velkor::importers
