#include "velkor/core/exporter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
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

// The three writers, each writing a small table to a path, with the suffix
// of the file it writes.
struct Writer {
  std::string name, ext;
  std::function<fs::path(const fs::path&)> write;
};
const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"write_csv", ".csv", [](const fs::path& p) { return write_csv(p, {"a"}, {{1}}); }},
      {"write_sections_csv", ".csv", [](const fs::path& p) { return write_sections_csv(p, {{"A", {"a"}, {{1}}}}); }},
      {"write_sections_xlsx", ".xlsx",
       [](const fs::path& p) { return write_sections_xlsx(p, {{"A", {"a"}, {{1}}}}); }},
  };
  return all;
}

// A file opens under the name it gets: each writer writes the name chosen
// with the suffix of its format, and says which file it wrote.
TEST(Writers, TheFileNameEndsInTheSuffixOfTheFormat) {
  const struct {
    const char* chosen;
    const char* stem;  // the name written is this and the writer's suffix
  } cases[] = {
      {"排名.xlsx", "排名"},
      {"排名.csv", "排名"},
      {"排名.txt", "排名"},
      {"排名.et", "排名"},  // the office programs' own types, in any letter case
      {"排名.DOCX", "排名"},
      {"排名.Pdf", "排名"},
      {"排名", "排名"},
      {"高一.3班.期中.xlsx", "高一.3班.期中"},  // only the last suffix is the file's type
      {"2024.11.10", "2024.11.10"},           // no file type: all of it is kept
      {"期中.第一次", "期中.第一次"},
      {"2024.Q1", "2024.Q1"},  // letters and digits after a dot that name no file type
      {"Class 7.B", "Class 7.B"},
      {"期中.v2", "期中.v2"},
      {"名单.old", "名单.old"},
      {"out/", "out"},  // a trailing separator stands for the folder's own name
  };
  for (const auto& w : writers()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(w.name + " " + c.chosen);
      TempDir dir;
      const fs::path written = dir / (std::string(c.stem) + w.ext);
      EXPECT_EQ(w.write(dir.path().string() + "/" + c.chosen), written);
      EXPECT_EQ(entries(dir.path()), std::set<std::string>{written.filename().string()});
    }
    // A name with the suffix in other letters is kept as it is.
    TempDir dir;
    std::string upper = "排名" + w.ext;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(w.write(dir / upper), dir / upper) << w.name;
  }
}

TEST(Writers, ReadOnlyTargetIsRefusedAsAWriteInPlaceWouldBe) {
  for (const auto& w : writers()) {
    TempDir dir;
    const std::string out = "out" + w.ext;
    fs::permissions(dir.path(), fs::perms::all);  // the folder itself is open to all
    velkor::testing::write_file(dir / out, "older");
    fs::permissions(dir / out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    velkor::testing::without_root([&] {
      try {
        w.write(dir / out);
        ADD_FAILURE() << w.name << " replaced a read-only file";
      } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(std::strerror(EACCES))) << w.name;
      }
    });
    EXPECT_TRUE(read_file(dir / out) == "older") << w.name << " changed the file";
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{out}) << w.name;
  }
}

TEST(Writers, LinksAreWrittenThrough) {
  for (const auto& w : writers()) {
    const std::string& name = w.name;
    auto f = [&w](const char* stem) { return std::string(stem) + w.ext; };
    TempDir dir;
    fs::create_directories(dir / "real");
    velkor::testing::write_file(dir / "real" / f("data"), "older");
    fs::create_symlink("real/" + f("data"), dir / f("out"));  // relative, to another folder
    fs::create_symlink(f("out"), dir / f("chain"));            // a link to a link
    fs::create_symlink("real/" + f("new"), dir / f("dangling"));

    EXPECT_EQ(w.write(dir / f("chain")), dir / f("chain")) << name;
    EXPECT_NE(read_file(dir / "real" / f("data")), "older") << name;
    w.write(dir / f("dangling"));
    // The two writes hold the same rows; only the time they carry may differ
    // (the second can tick between them), and it is written at a fixed width.
    const std::string written = read_file(dir / "real" / f("new"));
    EXPECT_FALSE(written.empty()) << name;
    EXPECT_EQ(written.size(), read_file(dir / "real" / f("data")).size()) << name;
    for (const char* link : {"out", "chain", "dangling"}) EXPECT_TRUE(fs::is_symlink(dir / f(link))) << name;
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{f("chain"), f("dangling"), f("out"), "real"})) << name;
    EXPECT_EQ(entries(dir / "real"), (std::set<std::string>{f("data"), f("new")})) << name;

    // A loop of links is refused like opening it would be, in the same
    // words by every writer; so is a folder where the file should be.
    fs::create_symlink(f("loop2"), dir / f("loop1"));
    fs::create_symlink(f("loop1"), dir / f("loop2"));
    fs::create_directories(dir / f("taken"));
    const std::pair<const char*, int> refused[] = {{"loop1", ELOOP}, {"taken", EISDIR}};
    for (const auto& [file, err] : refused) {
      try {
        w.write(dir / f(file));
        ADD_FAILURE() << name << " wrote " << file;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "无法写入文件“" + (dir / f(file)).string() + "”：" + files::error_text(err)) << name;
      }
    }
    EXPECT_TRUE(fs::is_directory(dir / f("taken"))) << name;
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
  const struct {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> write;
  } slow[] = {
      {"write_csv", "out.csv", [&](const fs::path& p) { write_csv(p, {"n", "text"}, rows); }},
      {"write_sections_xlsx", "out.xlsx", [&](const fs::path& p) { write_sections_xlsx(p, sections); }},
  };
  for (const auto& [name, file, write] : slow) {
    TempDir dir;
    const fs::path target = dir / file;
    // Every name made in the folder wakes the wait below, from before the
    // writer starts.
    int made = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(made, 0) << std::strerror(errno);
    ASSERT_GE(::inotify_add_watch(made, dir.path().c_str(), IN_CREATE | IN_MOVED_TO), 0) << std::strerror(errno);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        for (;;) write(target);
      } catch (...) {
      }
      ::_exit(1);
    }
    // Kill the writer as soon as anything but the target shows; a writer
    // that ends by itself ends the wait too.
    int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(ended, 0) << std::strerror(errno);
    bool seen = false;
    for (;;) {
      std::set<std::string> now = entries(dir.path());
      now.erase(file);
      seen = !now.empty();
      if (seen) break;
      pollfd waits[] = {{made, POLLIN, 0}, {ended, POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0 && errno != EINTR) break;
      if (waits[1].revents) break;
      char events[4096];
      if (waits[0].revents & POLLIN) (void)!::read(made, events, sizeof events);
    }
    ::close(ended);
    ::close(made);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(seen) << name << ": no temporary file was ever seen";
    std::set<std::string> left = entries(dir.path());
    left.erase(file);
    for (const std::string& other : left) EXPECT_TRUE(files::is_temp_name(other, "export")) << name << ": " << other;
  }
}

}  // namespace
}  // namespace velkor::exporter
