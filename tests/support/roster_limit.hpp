// The roster limit in every form a roster comes in: the cases that the limit
// test programs share, split by form and, for workbooks, by what the cases
// hold, so that each program stays short on a busy machine.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/roster_corpus.hpp"
#include "tests/support/temp_dir.hpp"

namespace velkor::testing {

// A roster holds at most 10,000 students, whatever stands above them (a
// header, titles), however many rows of empty cells follow them
// (spreadsheet programs write such rows for formatted empty rows) and
// whatever follows them that is no student (a footer).  The limit is written
// in figures, so that a change of it shows here.  Reads the cases `which`
// names in `form` (see read_roster_as).
enum class LimitCases {
  ALL,
  COUNTS,     // students about the limit, with and without a header
  FOLLOWING,  // rows of empty cells and footers after the students
};
inline void expect_roster_limit(const char* form, LimitCases which = LimitCases::ALL) {
  struct Case {
    size_t students;
    bool header;
    std::string empty_row;  // of each empty row after the students
    size_t empty_rows;
    std::vector<std::string> footer = {};
  };
  std::vector<Case> cases;
  if (which != LimitCases::FOLLOWING) {
    for (size_t n : {9'999, 10'000, 10'001})
      for (bool header : {false, true}) cases.push_back({n, header, "", 0});
  }
  if (which != LimitCases::COUNTS) {
    cases.push_back({10'000, true, ",", 10'000});
    cases.push_back({10, false, ",", 9'991});
    cases.push_back({10, false, " , ", 9'991});
    cases.push_back({45, false, ",,", 10'000});
    cases.push_back({10'001, true, ",,", 5});
    cases.push_back({10'000, true, "", 0, {"制表人：王老师,", "共 10000 人,"}});
    cases.push_back({10'001, true, "", 0, {"制表人：王老师,"}});
  }
  TempDir dir;
  for (const Case& c : cases) {
    std::string text = c.header ? "高一(1)班学生名单,\n学号,姓名\n" : "";
    for (size_t i = 1; i <= c.students; ++i) text += std::to_string(i) + ",学生" + std::to_string(i) + "\n";
    for (size_t i = 0; i < c.empty_rows; ++i) text += c.empty_row + "\n";
    for (const std::string& line : c.footer) text += line + "\n";
    SCOPED_TRACE(std::to_string(c.students) + " students, header " + std::to_string(c.header) + ", " +
                 std::to_string(c.empty_rows) + " × \"" + c.empty_row + "\", " + std::to_string(c.footer.size()) +
                 " footer lines [" + form + "]");
    RosterOutcome got = read_roster_as(text, form, dir.path());
    if (c.students > 10'000) {
      EXPECT_THAT(got.error, ::testing::HasSubstr("超过 10000 名学生（一个班级不会有这么多学生），不像是名单文件，已拒绝读取"));
      EXPECT_TRUE(got.result.students.empty());
    } else {
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.result.students.size(), c.students);
      EXPECT_EQ(got.result.warnings.size(), (c.header ? 1u : 0u) + c.footer.size());
    }
  }
}

}  // namespace velkor::testing
