// Reads the roster corpus (tests/rosters) and prints what each case gives in
// each of its forms, so that two builds can be compared line by line:
//   roster_corpus [corpus folder] > out.txt
// With --shared, reads the rosters of tests/rosters/shared (or of the folder
// named after it) as their expected.json says, each as the students page
// would (a chosen file, or its text pasted).  With --failing, prints only
// the cases whose outcome differs from what the corpus expects (for the
// shared rosters: whose names differ).  With --read, prints what each file
// named after it gives:
//   roster_corpus --read 名单.csv 名单.xlsx
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/roster_corpus.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/core/importers.hpp"

int main(int argc, char** argv) {
  using namespace velkor::testing;
  std::filesystem::path dir = std::string(VELKOR_SOURCE_DIR) + "/tests/rosters";
  bool failing = false, shared = false;
  auto print = [](const velkor::RosterResult& r) {
    for (const auto& s : r.students) std::cout << "  " << corpus_line(s) << "\n";
    for (const auto& w : r.warnings) std::cout << "  ! " << w << "\n";
  };
  if (argc > 1 && std::strcmp(argv[1], "--read") == 0) {
    for (int i = 2; i < argc; ++i) {
      std::cout << "== " << argv[i] << "\n";
      try {
        print(velkor::importers::parse_roster_file(argv[i]));
      } catch (const std::exception& e) {
        std::cout << "  error: " << e.what() << "\n";
      }
    }
    return 0;
  }
  bool dir_given = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--failing") == 0) failing = true;
    else if (std::strcmp(argv[i], "--shared") == 0) shared = true;
    else dir = argv[i], dir_given = true;
  }
  size_t differing = 0, total = 0;
  if (shared) {
    if (!dir_given) dir /= "shared";
    for (const SharedRoster& r : read_shared_rosters(dir)) {
      ++total;
      const RosterOutcome got = read_shared_roster(r, dir);
      const bool same = as_expected(r, got);
      if (!same) ++differing;
      if (failing && same) continue;
      std::cout << "== " << r.file << "\n";
      print(got.result);
      if (!got.error.empty()) std::cout << "  error: " << got.error << "\n";
      if (failing) {
        std::cout << "  -- expected" << (r.refused ? " a refusal" : "") << "\n";
        for (const auto& name : r.students) std::cout << "  " << name << "\n";
      }
    }
    std::fprintf(stderr, "%zu of %zu rosters read otherwise than expected\n", differing, total);
    return 0;
  }
  TempDir scratch;
  for (const RosterCase& c : read_roster_corpus(dir)) {
    for (const std::string& form : c.forms) {
      ++total;
      RosterOutcome got = read_roster_as(c.text, form, scratch.path());
      bool same = got.error == c.error && got.result.students == c.students && got.result.warnings == c.warnings;
      if (!same) ++differing;
      if (failing && same) continue;
      std::cout << "== " << c.file << ": " << c.title << " [" << form << "]\n";
      print(got.result);
      if (!got.error.empty()) std::cout << "  error: " << got.error << "\n";
      if (failing) {
        std::cout << "  -- expected\n";
        for (const auto& s : c.students) std::cout << "  " << corpus_line(s) << "\n";
        for (const auto& w : c.warnings) std::cout << "  ! " << w << "\n";
        if (!c.error.empty()) std::cout << "  error: " << c.error << "\n";
      }
    }
  }
  std::fprintf(stderr, "%zu of %zu readings differ from the corpus\n", differing, total);
  return 0;
}
