// The roster corpus: rosters as teachers and school systems write them,
// each read as the students page reads it, and what each must give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/roster_corpus.hpp"
#include "tests/support/temp_dir.hpp"
#include "velkor/core/importers.hpp"

namespace velkor::importers {
namespace {

using velkor::testing::TempDir;

// The roster corpus (tests/rosters): shapes of rosters as teachers bring
// them, each beside its neighbours (the same title, note or name in the
// first row, a data row, the last row, a title), read in every form it
// names; each case states the students and warnings it gives.
TEST(RosterCorpus, EveryCaseInEveryForm) {
  const std::vector<velkor::testing::RosterCase> cases =
      velkor::testing::read_roster_corpus(std::string(VELKOR_SOURCE_DIR) + "/tests/rosters");
  ASSERT_FALSE(cases.empty());
  TempDir dir;
  for (const auto& c : cases) {
    for (const std::string& form : c.forms) {
      SCOPED_TRACE(c.file + ": " + c.title + " [" + form + "]");
      velkor::testing::RosterOutcome got = velkor::testing::read_roster_as(c.text, form, dir.path());
      EXPECT_EQ(got.error, c.error);
      EXPECT_EQ(got.result.students, c.students);
      EXPECT_EQ(got.result.warnings, c.warnings);
    }
  }
}


// Rosters as school systems, survey sites and chat apps write them
// (tests/rosters/shared, with expected.json): each gives its students' names
// in order, or is refused, read as the students page reads it (the file
// chosen, or its text pasted).
TEST(RosterCorpus, SharedRostersGiveTheirStudents) {
  const std::filesystem::path dir = std::string(VELKOR_SOURCE_DIR) + "/tests/rosters/shared";
  const std::vector<velkor::testing::SharedRoster> rosters = velkor::testing::read_shared_rosters(dir);
  ASSERT_EQ(rosters.size(), 73u);
  for (const auto& r : rosters) {
    SCOPED_TRACE(r.file + " (" + r.what_is_skipped + ")");
    const velkor::testing::RosterOutcome got = velkor::testing::read_shared_roster(r, dir);
    std::vector<std::string> names;
    for (const RosterStudent& s : got.result.students) names.push_back(s.name);
    if (r.refused) {
      EXPECT_TRUE(!got.error.empty() || names.empty()) << ::testing::PrintToString(names);
    } else {
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(names, r.students);
    }
  }
}

// Ordinary rosters, every header with every title above it, names that hold
// a header word's letters, and notes that hold header words in any row: each
// comes in whole, its titles said.
TEST(RosterCorpus, OrdinaryRostersComeInWhole) {
  const std::vector<std::string> names = {"Kaname Sato", "张伟", "椎名真白", "Nameer Khan", "欧阳娜娜", "买买提·艾力",
                                          "Noah Idris"};
  struct Header {
    std::string text;
    std::function<std::string(size_t, const std::string&, const std::string&)> row;  // (i, name, note)
  };
  const std::vector<Header> headers = {
      {"", [](size_t i, auto& n, auto& note) { return std::to_string(i + 1) + "," + n + ",男" + note; }},
      {"学号,姓名,性别", [](size_t i, auto& n, auto& note) { return "2024" + std::to_string(i) + "," + n + ",女" + note; }},
      {"序号,姓名,学号,性别,备注",
       [](size_t i, auto& n, auto& note) { return std::to_string(i + 1) + "," + n + ",S" + std::to_string(i) + ",男," + note.substr(note.empty() ? 0 : 1); }},
      {"姓名", [](size_t, auto& n, auto& note) { return n + note; }},
      {"Name,Sex", [](size_t, auto& n, auto& note) { return n + ",F" + note; }},
      {"学生姓名,性别", [](size_t, auto& n, auto& note) { return n + ",男" + note; }},
      {"姓名,学号", [](size_t i, auto& n, auto& note) { return n + ",A-" + std::to_string(i) + note; }},
  };
  const std::vector<std::vector<std::string>> titles = {
      {}, {"高一(1)班学生名单"}, {"高一(1)班学生名单,,2024-09-01"}, {"高一(1)班,班主任王老师"}, {"高一(1)班名单", "2024年9月"}};
  const std::vector<std::string> notes = {",学号待补", "", ",姓名需核对", "", ",备注：转学生", "", ""};
  TempDir dir;
  for (const Header& header : headers) {
    for (const auto& title : titles) {
      std::string text;
      std::vector<std::string> warnings;
      for (const std::string& t : title) {
        text += t + "\n";
        std::string shown;
        for (size_t at = 0, comma; at <= t.size(); at = comma + 1) {
          comma = std::min(t.find(',', at), t.size());
          if (comma > at) shown += (shown.empty() ? "" : " ") + t.substr(at, comma - at);
        }
        warnings.push_back("标题行：" + shown + "（已跳过）");
      }
      if (!header.text.empty()) text += header.text + "\n";
      for (size_t i = 0; i < names.size(); ++i) text += header.row(i, names[i], notes[i]) + "\n";
      for (const char* form : {"csv", "xlsx", "paste-tsv"}) {
        SCOPED_TRACE(text + "[" + form + "]");
        velkor::testing::RosterOutcome got = velkor::testing::read_roster_as(text, form, dir.path());
        std::vector<std::string> got_names;
        for (const RosterStudent& s : got.result.students) got_names.push_back(s.name);
        EXPECT_EQ(got_names, names);
        EXPECT_EQ(got.result.warnings, warnings);
      }
    }
  }
}


}  // namespace
}  // namespace velkor::importers
