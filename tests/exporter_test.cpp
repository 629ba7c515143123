#include "velkor/exporter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "tests/support/zip_fixture.hpp"

namespace velkor::exporter {
namespace {

using ::testing::HasSubstr;
using velkor::testing::read_file;
using velkor::testing::TempDir;
using velkor::testing::zip_member;

const std::string BOM = "\xEF\xBB\xBF";

// The names in a folder, hidden ones included.
std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(WriteCsv, ExactBytes) {
  TempDir dir;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::vector<Value>> rows = {
      {Value(), 90, 85.5, "say \"hi\", ok"},
      {88.0, -1.25, 3, -2},
      {1e-05, 1e16, inf, -inf},
      {" spaced ", "全角，逗号", "line\nbreak", "cr\rhere"},
      {Value()},
      {""},
      {},
      {"", ""},
  };
  auto path = write_csv(dir / "a" / "b" / "表.csv", {"姓名", "分数", "", "备注"}, rows);
  EXPECT_EQ(path, dir / "a" / "b" / "表.csv");
  EXPECT_EQ(read_file(path), BOM +
                                 "姓名,分数,,备注\r\n"
                                 ",90,85.5,\"say \"\"hi\"\", ok\"\r\n"
                                 "88.0,-1.25,3,-2\r\n"
                                 "1e-05,1e+16,inf,-inf\r\n"
                                 " spaced ,全角，逗号,\"line\nbreak\",\"cr\rhere\"\r\n"
                                 "\"\"\r\n"
                                 "\"\"\r\n"
                                 "\r\n"
                                 ",\r\n");

  // No rows: the mark and the header record; an existing file is replaced.
  write_csv(path, {"学号"}, {});
  EXPECT_EQ(read_file(path), BOM + "学号\r\n");
}

TEST(WriteSectionsCsv, LayoutOfSections) {
  TempDir dir;
  EXPECT_EQ(read_file(write_sections_csv(dir / "none.csv", {})), "");

  std::vector<ExportSection> one = {{"A", {"x", "y"}, {}}};
  EXPECT_EQ(read_file(write_sections_csv(dir / "one.csv", one)), BOM + "【A】\r\nx,y\r\n");

  std::vector<ExportSection> two = {{"A", {"x", "y"}, {{1, "a,b"}}}, {"B, \"C\"", {"z"}, {{Value()}, {2.5}}}};
  EXPECT_EQ(read_file(write_sections_csv(dir / "sub" / "two.csv", two)),
            BOM + "【A】\r\nx,y\r\n1,\"a,b\"\r\n\r\n\"【B, \"\"C\"\"】\"\r\nz\r\n\"\"\r\n2.5\r\n");
}

TEST(WriteSectionsXlsx, DefaultsAndSuffix) {
  TempDir dir;
  std::vector<ExportSection> sections = {{"成绩", {"姓名"}, {{"张三"}}}};
  auto path = write_sections_xlsx(dir / "分析.csv", sections);
  EXPECT_EQ(path, dir / "分析.xlsx");
  EXPECT_THAT(zip_member(path, "docProps/core.xml"), HasSubstr("<dc:title>Velkor · 分析数据</dc:title>"));
  EXPECT_THAT(zip_member(path, "xl/worksheets/sheet1.xml"),
              HasSubstr("<c r=\"A2\" s=\"2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"></t></is></c>"));
}

TEST(WriteCsv, FailuresAreReported) {
  TempDir dir;
  velkor::testing::write_file(dir / "file", "x");
  EXPECT_THROW(write_csv(dir / "file" / "a.csv", {"a"}, {}), std::filesystem::filesystem_error);
  std::filesystem::create_directories(dir / "folder.csv");
  EXPECT_THROW(write_csv(dir / "folder.csv", {"a"}, {}), std::runtime_error);
  EXPECT_THROW(write_sections_csv(dir / "folder.csv", {}), std::runtime_error);

  // A disk that fills up part-way is an error, not a success, and leaves the
  // earlier file as it was, with nothing half-written beside it.
  velkor::testing::write_file(dir / "big.csv", "older export");
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 20000; ++i) rows.push_back({i, "第" + std::to_string(i) + "行"});
  EXPECT_TRUE(velkor::testing::throws_when_disk_fills(16 * 1024, [&] {
    write_csv(dir / "big.csv", {"n", "text"}, rows);
  }));
  std::string after = read_file(dir / "big.csv");
  EXPECT_TRUE(after == "older export") << after.size() << " bytes";
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"big.csv", "file", "folder.csv"}));
}

TEST(WriteCsv, ReplacesAnEarlierFileWholeAndKeepsItsPermissions) {
  TempDir dir;
  velkor::testing::write_file(dir / "a.csv", std::string(100000, 'x'));
  std::filesystem::permissions(dir / "a.csv", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  write_csv(dir / "a.csv", {"a"}, {{1}});
  EXPECT_EQ(read_file(dir / "a.csv"), BOM + "a\r\n1\r\n");
  EXPECT_EQ(std::filesystem::status(dir / "a.csv").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  write_sections_csv(dir / "b.csv", {});
  EXPECT_EQ(read_file(dir / "b.csv"), "");
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a.csv", "b.csv"}));
}

}  // namespace
}  // namespace velkor::exporter
