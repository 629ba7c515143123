// How common a character is in Chinese personal names: what tells a roster
// file's encoding when nothing but its names does (importers_decode.cpp).
#pragma once

namespace velkor::importers {

// A character's share among the family names at the head of names, among
// the characters of given names and among the words of one character that a
// roster holds besides names (男, 女): from 0, not in the lists, which leaves
// the character to the share of its encoding's level, to about 0.3.
// Simplified and traditional forms both.
struct NameShare {
  float family = 0, given = 0, word = 0;
};
NameShare name_share(char32_t cp);

// The share of the family name of two characters that begins with these
// two (欧阳, 司馬), or 0.
float compound_family_share(char32_t first, char32_t second);

// Whether a character is among the family names that most people bear, some
// 300 of them (the head of all but a few names in a hundred).
bool is_common_family_name(char32_t cp);

}  // namespace velkor::importers
