#include "velkor/core/exporter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include "tests/support/zip_fixture.hpp"
#include "velkor/core/files.hpp"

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

// ---- the target ---------------------------------------------------------------------

namespace fs = std::filesystem;

// The three writers, each writing a small table to a path.  The name ends
// in ".xlsx" so that the workbook writer keeps it.
using Writer = std::function<fs::path(const fs::path&)>;
const std::vector<std::pair<std::string, Writer>>& writers() {
  static const std::vector<std::pair<std::string, Writer>> all = {
      {"write_csv", [](const fs::path& p) { return write_csv(p, {"a"}, {{1}}); }},
      {"write_sections_csv", [](const fs::path& p) { return write_sections_csv(p, {{"A", {"a"}, {{1}}}}); }},
      {"write_sections_xlsx", [](const fs::path& p) { return write_sections_xlsx(p, {{"A", {"a"}, {{1}}}}); }},
  };
  return all;
}

TEST(Writers, ReadOnlyTargetIsRefusedAsAWriteInPlaceWouldBe) {
  for (const auto& [name, write] : writers()) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // the folder itself is open to all
    velkor::testing::write_file(dir / "out.xlsx", "older");
    fs::permissions(dir / "out.xlsx", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    velkor::testing::without_root([&, &write = write, &name = name] {
      try {
        write(dir / "out.xlsx");
        ADD_FAILURE() << name << " replaced a read-only file";
      } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(std::strerror(EACCES))) << name;
      }
    });
    EXPECT_TRUE(read_file(dir / "out.xlsx") == "older") << name << " changed the file";
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.xlsx"}) << name;
  }
}

TEST(Writers, LinksAreWrittenThrough) {
  for (const auto& [name, write] : writers()) {
    TempDir dir;
    fs::create_directories(dir / "real");
    velkor::testing::write_file(dir / "real" / "data.xlsx", "older");
    fs::create_symlink("real/data.xlsx", dir / "out.xlsx");  // relative, to another folder
    fs::create_symlink("out.xlsx", dir / "chain.xlsx");       // a link to a link
    fs::create_symlink("real/new.xlsx", dir / "dangling.xlsx");

    EXPECT_EQ(write(dir / "chain.xlsx"), dir / "chain.xlsx") << name;
    EXPECT_NE(read_file(dir / "real" / "data.xlsx"), "older") << name;
    write(dir / "dangling.xlsx");
    // The two writes hold the same rows; only the time they carry may differ
    // (the second can tick between them), and it is written at a fixed width.
    const std::string written = read_file(dir / "real" / "new.xlsx");
    EXPECT_FALSE(written.empty()) << name;
    EXPECT_EQ(written.size(), read_file(dir / "real" / "data.xlsx").size()) << name;
    for (const char* link : {"out.xlsx", "chain.xlsx", "dangling.xlsx"}) EXPECT_TRUE(fs::is_symlink(dir / link)) << name;
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"chain.xlsx", "dangling.xlsx", "out.xlsx", "real"})) << name;
    EXPECT_EQ(entries(dir / "real"), (std::set<std::string>{"data.xlsx", "new.xlsx"})) << name;

    // A loop of links is refused like opening it would be, in the same
    // words by every writer; so is a folder where the file should be.
    fs::create_symlink("loop2.xlsx", dir / "loop1.xlsx");
    fs::create_symlink("loop1.xlsx", dir / "loop2.xlsx");
    fs::create_directories(dir / "taken.xlsx");
    const std::pair<const char*, int> refused[] = {{"loop1.xlsx", ELOOP}, {"taken.xlsx", EISDIR}};
    for (const auto& [file, err] : refused) {
      try {
        write(dir / file);
        ADD_FAILURE() << name << " wrote " << file;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "无法写入文件“" + (dir / file).string() + "”：" + files::error_text(err)) << name;
      }
    }
    EXPECT_TRUE(fs::is_directory(dir / "taken.xlsx")) << name;
  }
}

TEST(ErrorText, TheErrorsMetWithFilesAreSaidInChinese) {
  const struct {
    int err;
    const char* phrase;  // nothing: the system's words alone
  } cases[] = {
      {EACCES, "没有访问权限"},
      {EPERM, "没有访问权限"},
      {EROFS, "磁盘是只读的"},
      {ENOSPC, "磁盘空间已满"},
      {EDQUOT, "磁盘空间已满"},
      {ENOENT, "找不到该文件或文件夹"},
      {ENOTDIR, "路径中有一项不是文件夹"},
      {EISDIR, "这是一个文件夹，不是文件"},
      {EBUSY, "文件正被其他程序使用"},
      {ETXTBSY, "文件正被其他程序使用"},
      {ELOOP, "文件链接形成了循环"},
      {EIO, nullptr},
      {ENAMETOOLONG, nullptr},
  };
  for (const auto& c : cases) {
    std::string system = std::strerror(c.err);
    SCOPED_TRACE(system);
    if (c.phrase) {
      EXPECT_EQ(files::error_text(c.err), std::string(c.phrase) + "（" + system + "）");
      EXPECT_EQ(files::error_text(c.err, "：/d/a.csv"), std::string(c.phrase) + "：/d/a.csv（" + system + "）");
    } else {
      EXPECT_EQ(files::error_text(c.err), system);
      EXPECT_EQ(files::error_text(c.err, "：/d/a.csv"), "：/d/a.csv" + system);
    }
    EXPECT_EQ(files::error_text(std::error_code(c.err, std::generic_category())), files::error_text(c.err));
  }
}

// An export killed part-way leaves at most a hidden temporary file whose name
// says whose it is, never a visible file beside the target.
TEST(Writers, AKilledExportLeavesOnlyAHiddenTemporary) {
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 20000; ++i) rows.push_back({i, "第" + std::to_string(i) + "行"});
  const std::vector<ExportSection> sections = {{"大", {"n", "text"}, rows}};
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> slow = {
      {"write_csv", [&](const fs::path& p) { write_csv(p, {"n", "text"}, rows); }},
      {"write_sections_xlsx", [&](const fs::path& p) { write_sections_xlsx(p, sections); }},
  };
  for (const auto& [name, write] : slow) {
    TempDir dir;
    const fs::path target = dir / "out.xlsx";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        for (;;) write(target);
      } catch (...) {
      }
      ::_exit(1);
    }
    // Kill the writer as soon as anything but the target shows.
    bool seen = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      std::set<std::string> now = entries(dir.path());
      now.erase("out.xlsx");
      seen = !now.empty();
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(seen) << name << ": no temporary file was ever seen";
    std::set<std::string> left = entries(dir.path());
    left.erase("out.xlsx");
    for (const std::string& file : left) EXPECT_TRUE(files::is_temp_name(file, "export")) << name << ": " << file;
  }
}

}  // namespace
}  // namespace velkor::exporter
