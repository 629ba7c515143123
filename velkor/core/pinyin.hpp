// Finding students by a short typed query: part of the name, part of the
// student number, or the pinyin initials of a Chinese name ("zs" finds 张三).
//
// No dictionary is needed: the level-1 hanzi of GB2312 (0xB0A1-0xD7F9) are
// ordered by pinyin, so a character's initial follows from its GB2312 code.
// Rarer characters have no initial; they are still found by name or number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/core/value.hpp"

namespace velkor::pinyin {

// The lower-case pinyin initial of one character ("张" -> "z"), or "" when it
// is not a level-1 GB2312 hanzi or `ch` is not exactly one character.
std::string char_initial(std::string_view ch);

// The initials string of a text: a-z and 0-9 kept (after lower-casing),
// level-1 hanzi replaced by their initial, everything else dropped.
std::string initials(std::string_view text);

// Positions in `students` of the students matching `query`, best first:
// a name match scores 100 minus its position, a number match 80, an initials
// match 60 minus twice its position; equal scores keep the input order.
// Each row is read through "name" and "student_no" (missing or null: empty).
std::vector<size_t> search_students(const std::vector<Row>& students, std::string_view query);

}  // namespace velkor::pinyin
