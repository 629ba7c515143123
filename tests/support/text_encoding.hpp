// Text in the encodings that rosters come in, for the decoding tests.
#pragma once

#include <string>
#include <string_view>

namespace velkor::testing {

// `utf8` in another encoding (an iconv name), as a spreadsheet or text
// editor saves it; throws when a character has no form in that encoding.
std::string encoded(std::string_view utf8, const char* to);

}  // namespace velkor::testing
