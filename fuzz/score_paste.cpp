// The score paste: pasted lines placed on a roster.
//
// The input is the roster's names, one per line, then a NUL byte, then the
// pasted text; without a NUL byte the whole input is pasted onto a small
// roster with a shared name.  The parser raises nothing for any text.
#include <algorithm>
#include <set>

#include "fuzz/fuzz.hpp"
#include "velkor/core/text.hpp"

VELKOR_FUZZ_TARGET(score_paste) {
  using namespace velkor;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names = {"Ann", "Bo", "Cy", "张三", "Bo", " 李四 ", ""};
  std::string_view text = input;
  if (size_t nul = input.find('\0'); nul != std::string_view::npos) {
    names = text::split(input.substr(0, nul), "\n");
    text = input.substr(nul + 1);
  }
  ScorePaste pairs = importers::parse_score_paste(text, names);

  // At most one pair per line, one line per student.
  size_t lines = 1 + std::count(text.begin(), text.end(), '\n') + std::count(text.begin(), text.end(), '\r');
  FUZZ_CHECK(pairs.size() <= lines);
  std::set<size_t> placed;
  for (const auto& [index, score] : pairs) {
    FUZZ_CHECK(index < names.size());
    FUZZ_CHECK(placed.insert(index).second);
  }
  return 0;
}
