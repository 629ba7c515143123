// Roster import from text and files, roster normalisation and the score
// paste.  The workbook reader, the corpus, the roster limit and the limits of
// a table have tests of their own (importers_xlsx_test, importers_corpus_test,
// importers_limit_*_test, importers_table_limit_test).
#include "velkor/core/importers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include "tests/support/error_of.hpp"
#include "tests/support/roster_corpus.hpp"
#include "tests/support/text_encoding.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_fixture.hpp"
#include "velkor/core/files.hpp"
#include "velkor/core/importers_internal.hpp"

namespace velkor::importers {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using velkor::testing::encoded;
using velkor::testing::TempDir;
using velkor::testing::write_file;
using velkor::testing::write_zip;

using Rows = CellTable;

using velkor::testing::error_of;

using Students = std::vector<RosterStudent>;

// ---- entry points ---------------------------------------------------------------------

TEST(ParseRosterFile, ExtensionChoosesTheRoad) {
  TempDir dir;
  const auto book = velkor::testing::corpus_workbook({{"姓名"}, {"王五"}});
  for (const char* name : {"名单.XLSX", "名单.Xlsm"}) {
    write_zip(dir / name, book);
    EXPECT_EQ(parse_roster_file(dir / name).students, (std::vector<RosterStudent>{{"", "王五", "", ""}})) << name;
  }
  // A .xls file is refused without being opened: it does not even exist.
  RosterResult xls = parse_roster_file(dir / "名单.XLS");
  EXPECT_TRUE(xls.students.empty());
  EXPECT_THAT(xls.warnings, ElementsAre("旧版 .xls 格式暂不支持，请在 Excel 中另存为 .xlsx 或 .csv 后导入"));

  for (const char* name : {"名单", "名单.csv.txt", ".xlsx", "名单.xlsx.", "名单.xlsx.bak"}) {
    write_file(dir / name, "\xEF\xBB\xBF学号,姓名\r\n1,张三\r\n");
    EXPECT_EQ(parse_roster_file(dir / name).students, (std::vector<RosterStudent>{{"1", "张三", "", ""}})) << name;
  }
}

TEST(ParseRosterFile, UnreadableAndEmptyFiles) {
  TempDir dir;
  // What the system refuses is said in Chinese, its own words in brackets.
  std::filesystem::create_directories(dir / "folder.xlsx");
  write_file(dir / "locked.xlsx", "PK");
  write_file(dir / "locked.csv", "1,张三");
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(dir / "locked.xlsx", std::filesystem::perms::none);
  std::filesystem::permissions(dir / "locked.csv", std::filesystem::perms::none);
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {dir / "missing.csv", "无法打开文件“" + (dir / "missing.csv").string() + "”：" + files::error_text(ENOENT)},
      {dir / "missing.xlsx", "无法打开工作簿“missing.xlsx”：" + files::error_text(ENOENT)},
      {dir.path(), "无法读取文件“" + dir.path().string() + "”：" + files::error_text(EISDIR)},
      {dir / "folder.xlsx", "无法打开工作簿“folder.xlsx”：" + files::error_text(EISDIR)},
      {dir / "locked.csv", "无法打开文件“" + (dir / "locked.csv").string() + "”：" + files::error_text(EACCES)},
      {dir / "locked.xlsx", "无法打开工作簿“locked.xlsx”：" + files::error_text(EACCES)},
  };
  for (const auto& [path, message] : refused) {
    velkor::testing::without_root([&, &path = path, &message = message] {
      try {
        parse_roster_file(path);
        ADD_FAILURE() << path << " was read";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), message);
      }
    });
  }
  write_file(dir / "empty.csv", "");
  EXPECT_THAT(parse_roster_file(dir / "empty.csv").warnings, ElementsAre("文件中没有可识别的数据行"));
  // GBK text that is not UTF-8.
  write_file(dir / "gbk.txt", "\xD1\xA7\xBA\xC5\t\xD0\xD5\xC3\xFB\n7\t\xC0\xEE\xCB\xC4\n");
  EXPECT_EQ(parse_roster_file(dir / "gbk.txt").students, (std::vector<RosterStudent>{{"7", "李四", "", ""}}));
}

TEST(ParseRosterFile, OversizedTextIsRefusedBeforeItIsRead) {
  TempDir dir;
  // Sparse: the size says it all, nothing is written or read.
  {
    std::ofstream(dir / "big.csv") << "学号,姓名\n";
  }
  std::filesystem::resize_file(dir / "big.csv", MAX_TEXT_FILE_BYTES + 1);
  // A device has no size: what is read is counted.
  for (const std::filesystem::path& path : {dir / "big.csv", std::filesystem::path("/dev/zero")})
    EXPECT_THAT(error_of([&] { parse_roster_file(path); }), HasSubstr("大于 64 MB，不像是名单文件，已拒绝读取"));
}

// A worksheet's columns and the workbook reader's cells bound a table read
// from text, and no class has more students than a roster has lines.
TEST(ParseRosterText, BlankTextAndPastedTable) {
  EXPECT_THAT(parse_roster_text(" \t\r\n\u3000").warnings, ElementsAre("没有可解析的内容"));
  RosterResult r = parse_roster_text("学号\t姓名\t性别\n101\t张三\t男\n102\t李四\tf\n");
  EXPECT_EQ(r.students, (std::vector<RosterStudent>{{"101", "张三", "男", ""}, {"102", "李四", "女", ""}}));
  EXPECT_TRUE(r.warnings.empty());
}

TEST(Decode, EncodingsInOrder) {
  struct Case {
    std::string bytes, text;
  };
  std::vector<Case> cases = {
      {"", ""},
      {"\xEF\xBB\xBF张三", "张三"},                     // the mark is dropped
      {"\xD5\xC5\xC8\xFD", "张三"},                     // GBK
      {"\x95\x34\xB2\x35", "𠮷"},                        // GB18030 four-byte form
      {"\xA4\xA4\xA4\xE5", "中文"},                       // Big5 that is valid GBK too
      {"a\xFF" "b\x80\xE4\xB8", "ab"},                    // no encoding fits: invalid bytes dropped
      {"\xFF\xEF\xBB\xBFx\xEF\xBF\xBD", "\xEF\xBB\xBFx\xEF\xBF\xBD"},  // a real U+FFFD stays
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.text);
}

// Rosters in the Chinese encodings, as a spreadsheet program saves them
// (CR LF line ends).  Big5 bytes are valid GB18030 and often valid GBK: each
// must still come in with its own characters.
TEST(ParseRosterFile, ChineseEncodings) {
  struct Case {
    const char* what;
    const char* encoding;
    std::string text;
    Students students;
  };
  const Students traditional = {{"1", "陳大文", "男", ""}, {"2", "張三", "男", ""}, {"3", "李美玲", "女", ""}};
  const Students simplified = {{"1", "张三", "男", ""}, {"2", "李四", "女", ""}, {"3", "王五", "男", ""}};
  std::vector<Case> cases = {
      {"Big5 with a header", "BIG5", "學號,姓名,性別\r\n1,陳大文,男\r\n2,張三,男\r\n3,李美玲,女\r\n", traditional},
      {"Big5 without a header", "BIG5", "1\t陳大文\t男\r\n2\t張三\t男\r\n3\t李美玲\t女\r\n", traditional},
      {"Big5 names only", "BIG5", "陳大文\r\n張三\r\n李美玲\r\n王小明\r\n林淑芬\r\n黃志強\r\n",
       {{"", "陳大文", "", ""}, {"", "張三", "", ""}, {"", "李美玲", "", ""},
        {"", "王小明", "", ""}, {"", "林淑芬", "", ""}, {"", "黃志強", "", ""}}},
      {"GBK with a header", "GBK", "学号,姓名,性别\r\n1,张三,男\r\n2,李四,女\r\n3,王五,男\r\n", simplified},
      {"GBK without a header", "GBK", "1,张三,男\r\n2,李四,女\r\n3,王五,男\r\n", simplified},
      {"GBK names only", "GBK", "张伟\r\n王芳\r\n李娜\r\n刘洋\r\n陈静\r\n杨磊\r\n",
       {{"", "张伟", "", ""}, {"", "王芳", "", ""}, {"", "李娜", "", ""},
        {"", "刘洋", "", ""}, {"", "陈静", "", ""}, {"", "杨磊", "", ""}}},
      // 玥 is in GBK's extension, and its bytes are a frequent Big5 character.
      {"GBK with an extension character", "GBK", "李玥\r\n", {{"", "李玥", "", ""}}},
      {"GB18030 with a header", "GB18030", "学号\t姓名\r\n1\t吉𠮷\r\n2\t张三\r\n",
       {{"1", "吉𠮷", "", ""}, {"2", "张三", "", ""}}},
      {"GB18030 without a header", "GB18030", "1 吉𠮷 女\r\n2 张三 男\r\n", {{"1", "吉𠮷", "女", ""}, {"2", "张三", "男", ""}}},
      // Short rosters: the family name tells.
      {"Big5, one student", "BIG5", "001,陳大文\r\n", {{"001", "陳大文", "", ""}}},
      {"GBK, one student whose bytes are valid UTF-8 too", "GBK", "001,薛伟\r\n", {{"001", "薛伟", "", ""}}},
      // 邨 is Big5-HKSCS only; as GBK it reads 恏.
      {"Big5-HKSCS with a header", "BIG5-HKSCS", "學號,姓名,備註\r\n1,陳大文,石硤尾邨\r\n2,李嘉欣,華富邨\r\n",
       {{"1", "陳大文", "", "石硤尾邨"}, {"2", "李嘉欣", "", "華富邨"}}},
      {"Big5-HKSCS without a header", "BIG5-HKSCS", "1,陳大文,男,石硤尾邨\r\n2,李嘉欣,女,華富邨\r\n",
       {{"1", "陳大文", "男", ""}, {"2", "李嘉欣", "女", ""}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir / "roster.csv", encoded(c.text, c.encoding));
    RosterResult r = parse_roster_file(dir / "roster.csv");
    EXPECT_EQ(r.students, c.students) << c.what;
    EXPECT_TRUE(r.warnings.empty()) << c.what;
  }
}

// A file that no one encoding reads whole: each line is read in the
// encoding that reads it, and a warning says so and names the lines to
// check; a line that none reads loses what none reads, and says so too.
// A file in one encoding says nothing.
TEST(ParseRosterFile, MixedEncodings) {
  const std::string gbk_body = encoded("学号,姓名,性别\r\n1,张伟,男\r\n2,王芳,女\r\n3,李娜,女\r\n", "GBK");
  // Nine GBK names, the fifth line a tenth in UTF-8.
  const std::vector<std::string> ten = {"张伟", "王芳", "李娜", "刘洋", "吴娟", "陈静", "杨磊", "赵敏", "黄勇", "周杰"};
  std::string mostly_gbk;
  for (size_t i = 0; i < ten.size(); ++i) mostly_gbk += (i == 4 ? ten[i] : encoded(ten[i], "GBK")) + "\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names, warnings;
  };
  const std::vector<std::string> three = {"张伟", "王芳", "李娜"};
  std::vector<Case> cases = {
      {"a UTF-8 title above a GBK body",
       "高一(1)班学生名单\r\n" + gbk_body,
       three,
       {"文件各行的编码不一致（第 1 行为 UTF-8，其余为 GBK），已逐行识别，请核对姓名",
        "标题行：高一(1)班学生名单（已跳过）"}},
      {"the same title as GBK: one encoding", encoded("高一(1)班学生名单\r\n", "GBK") + gbk_body, three,
       {"标题行：高一(1)班学生名单（已跳过）"}},
      {"GBK names with one UTF-8 line among them", mostly_gbk, ten,
       {"文件各行的编码不一致（第 5 行为 UTF-8，其余为 GBK），已逐行识别，请核对姓名"}},
      {"UTF-8 names with one GBK line among them",
       "张伟\n王芳\n李娜\n刘洋\n" + encoded("吴娟", "GBK") + "\n",
       {"张伟", "王芳", "李娜", "刘洋", "吴娟"},
       {"文件各行的编码不一致（第 5 行为 GBK，其余为 UTF-8），已逐行识别，请核对姓名"}},
      {"a line that no encoding reads",
       "姓名\n张伟\n王\xFF芳\n" + encoded("李娜", "GBK") + "\n",
       {"张伟", "王芳", "李娜"},
       {"文件各行的编码不一致（第 4 行为 GBK，其余为 UTF-8），已逐行识别，请核对姓名",
        "第 3 行有无法识别的字符，已去掉，请核对该行的姓名"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "roster.csv", c.bytes);
    RosterResult r = parse_roster_file(dir / "roster.csv");
    std::vector<std::string> got;
    for (const RosterStudent& s : r.students) got.push_back(s.name);
    EXPECT_EQ(got, c.names);
    EXPECT_EQ(r.warnings, c.warnings);
  }
}

TEST(Decode, Big5AgainstGbk) {
  // The first line's header words decide, in either script.
  EXPECT_EQ(decode(encoded("學號 姓名\n1 張三", "BIG5")), "學號 姓名\n1 張三");
  EXPECT_EQ(decode(encoded("学号 姓名\n1 张三", "GBK")), "学号 姓名\n1 张三");
  // Thirty names of characters that are frequent in Big5 and read as common
  // GB2312 hanzi as well: only the statistical detector tells them apart.
  const char* const chars[] = {"陳", "黃", "楊", "蔡", "謝", "賴", "蘇", "莊", "蕭", "羅", "潘", "簡", "鍾",
                               "詹", "梁", "趙", "戴", "傅", "曹", "薛", "馬", "董", "溫", "藍", "蔣", "馮",
                               "歐", "湯", "龔", "韓", "陸", "國", "華", "蘭", "鳳", "偉", "賢", "智", "萍"};
  std::string names;
  for (size_t i = 0; i < 30; ++i)
    names += std::string(chars[(i * 7) % std::size(chars)]) + chars[(i * 11 + 3) % std::size(chars)] +
             chars[(i * 13 + 5) % std::size(chars)] + "\r\n";
  EXPECT_EQ(decode(encoded(names, "BIG5")), names);
}

TEST(Decode, UnicodeTextWithAByteOrderMark) {
  // A spreadsheet program's "Unicode text": UTF-16 with its mark, tabs, CR LF.
  const std::string text = "学号\t姓名\r\n1\t吉𠮷\r\n2\tZoë\r\n";
  EXPECT_EQ(decode("\xFF\xFE" + encoded(text, "UTF-16LE")), text);
  EXPECT_EQ(decode("\xFE\xFF" + encoded(text, "UTF-16BE")), text);
  TempDir dir;
  write_file(dir / "unicode.txt", "\xFF\xFE" + encoded(text, "UTF-16LE"));
  EXPECT_EQ(parse_roster_file(dir / "unicode.txt").students, (Students{{"1", "吉𠮷", "", ""}, {"2", "Zoë", "", ""}}));
}

TEST(ParseRosterFile, BinaryContentIsRefused) {
  // A workbook renamed .csv, and UTF-16 saved without its mark: both still
  // hold NUL after decoding.
  TempDir dir;
  write_zip(dir / "book.csv", velkor::testing::corpus_workbook({{"n:1"}}));
  write_file(dir / "no_mark.txt", encoded("姓名\r\n张三\r\n", "UTF-16LE"));
  for (const char* name : {"book.csv", "no_mark.txt"}) {
    try {
      parse_roster_file(dir / name);
      ADD_FAILURE() << name << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("含有空字符")) << name;
      EXPECT_THAT(e.what(), HasSubstr(name));
    }
  }
}

TEST(Normalize, ControlCharactersNeverReachAName) {
  RosterResult r = normalize_rows({{"姓名", "备注"},
                                   {std::string("张\0三", 7), "a\tb"},
                                   {"\x1A"},
                                   {"\x1B 李四\x7F", ""},
                                   {"王\xC2\x85五\xC2\x9F"}});
  EXPECT_EQ(r.students, (Students{{"", "张三", "", "a\tb"}, {"", "李四", "", ""}, {"", "王五", "", ""}}));
  EXPECT_EQ(parse_roster_text("学号,姓名\n1,\"王\n小明\"\n").students, (Students{{"1", "王小明", "", ""}}));
}

TEST(SplitLines, DelimitersAndLineEnds) {
  struct Case {
    std::string text;
    Rows rows;
  };
  std::vector<Case> cases = {
      {"", {}},
      {" \n\t\n", {}},
      {"学号\t姓名\t性别\n101\t张三\t男", {{"学号", "姓名", "性别"}, {"101", "张三", "男"}}},
      {"a,b\r\nc,d\re,f\n", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
      {"101\u3000张三\u3000男", {{"101", "张三", "男"}}},
      {"张三，男", {{"张三", "男"}}},
      {"张三；男", {{"张三；男"}}},
      {"张三、男;x", {{"张三", "男;x"}}},
      // A header typed with spaces above a comma line: the comma parts the
      // table, the header is one cell (normalisation reads its labels).
      {"学号 姓名\n101,李四", {{"学号 姓名"}, {"101", "李四"}}},
      // A comma in the notes of a table parted by ";" or by spaces.
      {"学号;姓名;备注\n1;张伟;走读,周五\n2;王芳;住校", {{"学号", "姓名", "备注"}, {"1", "张伟", "走读,周五"}, {"2", "王芳", "住校"}}},
      {"1 张伟 走读,周五\n2 王芳 住校,周日", {{"1", "张伟", "走读,周五"}, {"2", "王芳", "住校,周日"}}},
      // Tabs part the cells, though white space parts as many lines.
      {"姓名\tNo.\nAnna Smith\t1\nTom Li\nBo Li\n", {{"姓名", "No."}, {"Anna Smith", "1"}, {"Tom Li"}, {"Bo Li"}}},
      // Rows of empty cells tell nothing.
      {",,\n, ,\n学号,姓名\n1,张三", {{"", "", ""}, {"", "", ""}, {"学号", "姓名"}, {"1", "张三"}}},
      {" a , \"b,c\" ,d", {{"a", "\"b", "c\"", "d"}}},
      {"\"b,c\",\"say \"\"hi\"\"\"x,", {{"b,c", "say \"hi\"x", ""}}},
      {",,,", {{"", "", "", ""}}},
      {"a,b\n\n  \n\"multi\nline\",c\nd", {{"a", "b"}, {"multi\nline", "c"}, {"d"}}},
      {"a,\"open\nb,c", {{"a", "open\nb,c"}}},
      {"x,y\n\u3000\"q\"", {{"x", "y"}, {"\"q\""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_lines(c.text), c.rows) << c.text;
}

// ---- normalisation ------------------------------------------------------------------------

TEST(Normalize, HeaderMapping) {
  struct Case {
    std::vector<std::string> header;
    ColumnMap map;
  };
  std::vector<Case> cases = {
      {{"序号", "学号", "姓名", "性别", "备注"}, {1, 2, 3, 4}},
      // The student's own number wins whatever stands beside it; of two
      // alike, the later.
      {{"学号", "序号", "姓名", "宿舍编号", "学籍号"}, {0, 2, std::nullopt, std::nullopt}},
      {{"学籍号", "姓名", "考号"}, {2, 1, std::nullopt, std::nullopt}},
      {{"编号", "姓名", "序号"}, {2, 1, std::nullopt, std::nullopt}},
      {{"No.", "Student Number", "Name"}, {1, 2, std::nullopt, std::nullopt}},
      // Latin words are words: Note is a note, not a "no".
      {{"学号", "姓名", "Note"}, {0, 1, std::nullopt, 2}},
      // Others than the student: by their label, and by a group over it.
      {{"家长姓名", "学生姓名", "监护人姓名"}, {std::nullopt, 1, std::nullopt, std::nullopt}},
      {{"Parent Name", "Name"}, {std::nullopt, 1, std::nullopt, std::nullopt}},
      // Whoever filled in a survey gives the names only where nothing else does.
      {{"您的姓名", "孩子姓名"}, {std::nullopt, 1, std::nullopt, std::nullopt}},
      {{"您的姓名", "性别"}, {std::nullopt, 0, 1, std::nullopt}},
      {{"Name", "Gender"}, {std::nullopt, 0, 1, std::nullopt}},
      {{"学生编号", "学生姓名：", "性 别"}, {0, 1, 2, std::nullopt}},
      {{"", "姓名", "学生备注"}, {std::nullopt, 1, std::nullopt, 2}},
      {{"學號", "學生姓名", "性別", "備註"}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_columns(c.header), c.map) << c.header[0];
  EXPECT_EQ(pick_columns({"姓名", "电话", "姓名"}, {"家长信息", "家长信息", "学生信息"}),
            (ColumnMap{std::nullopt, 2, std::nullopt, std::nullopt}));
  EXPECT_EQ(norm(" Student No.：\u3000"), "studentno.");
  EXPECT_TRUE(is_header({"學號", "名稱"}));
  EXPECT_FALSE(is_header({"名称", "学 生"}));
  EXPECT_FALSE(is_header({"学", "号"}));  // a label is one cell
  // 学生 heads the names beside another label, not alone.
  EXPECT_TRUE(is_header({"学生", "性别", "电话"}));
  EXPECT_FALSE(is_header({"学生"}));
  EXPECT_FALSE(is_header({"学生", "电话"}));
}

// A label is a header word and little else: a question's numbering, a
// cohort, words in brackets and words that qualify it; a note, a title or a
// name that holds a header word is none, nor is a cell with a number of its
// own (a note that gives a number, a placeholder name).
TEST(Normalize, Labels) {
  const std::vector<std::pair<std::string, Label>> cases = {
      {"姓名", Label::NAME},         {"学生姓名", Label::NAME},     {" 姓 名： ", Label::NAME},
      {"*姓名", Label::NAME},        {"学号/考号", Label::NAME},    {"姓名（必填）", Label::NAME},
      {"Name", Label::NAME},         {"Student Name", Label::NAME}, {"StudentName", Label::NAME},
      {"NAMES", Label::NAME},        {"Full Name", Label::NAME},    {"Surname", Label::NAME},
      {"姓名 Name", Label::NAME},    {"學號", Label::NAME},         {"性别(男/女)", Label::OTHER},
      {"序号", Label::OTHER},        {"学生", Label::OTHER},        {"Student No.", Label::OTHER},
      {"Sex", Label::OTHER},         {"备注", Label::OTHER},        {"学号待补", Label::NONE},
      {"姓名需核对", Label::NONE},   {"备注：转学生", Label::NONE}, {"高一(1)班学生姓名表", Label::NONE},
      {"学生名单", Label::NONE},     {"Kaname", Label::NONE},       {"Nameer Khan", Label::NONE},
      {"Student no. pending", Label::NONE}, {"Name spelling?", Label::NONE}, {"Note: monitor", Label::NONE},
      {"Class 1 Names", Label::NONE}, {"科目1", Label::NONE},       {"电话", Label::NONE},
      {"", Label::NONE},
      {"1、学生姓名", Label::NAME},  {"1.学生姓名", Label::NAME},   {"2、学号", Label::NAME},
      {"(1)姓名", Label::NAME},      {"Q1 Name", Label::NAME},      {"Q2. Student ID", Label::OTHER},
      {"第1题 姓名", Label::NAME},   {"一、学生姓名", Label::NAME}, {"3、性别", Label::OTHER},
      {"2024级学生姓名", Label::NAME}, {"姓名（2024级）", Label::NAME}, {"1、您孩子的姓名", Label::NAME},
      {"Legal Name", Label::NAME},   {"Preferred Name", Label::NAME}, {"Name in Chinese", Label::NAME},
      {"准考证号", Label::OTHER},    {"家长姓名", Label::NAME},
      {"学号2024001", Label::NONE},  {"姓名2", Label::NONE},        {"学生1", Label::NONE},
      {"Name 1", Label::NONE},       {"2024学生姓名", Label::NONE}, {"1、", Label::NONE},
  };
  for (const auto& [cell, label] : cases) EXPECT_EQ(label_of(cell), label) << cell;
}

TEST(Normalize, NumberAndGenderWords) {
  for (const char* s : {"001", "A-01", "2023_7", " 12 ", "12345678901234567890"}) EXPECT_TRUE(looks_like_number(s)) << s;
  for (const char* s : {"ABC", "1 2", "１２", "张三", "", "123456789012345678901"}) EXPECT_FALSE(looks_like_number(s)) << s;
  std::vector<std::pair<std::string, std::string>> genders = {
      {" 男生 ", "男"}, {"M", "男"}, {"Male", "男"}, {"f", "女"}, {"女生", "女"}, {"MALE", ""}, {"男性", ""}, {"女士", ""}};
  for (const auto& [in, out] : genders) EXPECT_EQ(clean_gender(in), out) << in;
}

struct NormCase {
  const char* what;
  Rows rows;
  std::vector<RosterStudent> students;
  std::vector<std::string> warnings;
};

TEST(Normalize, Tables) {
  const std::string no_name_col = "未找到“姓名”列，已默认使用第一列作为姓名";
  const std::string none = "未能解析出有效的学生姓名，请检查文件格式";
  std::vector<NormCase> cases = {
      {"blank rows", {{}, {" ", "\u3000"}}, {}, {"文件中没有可识别的数据行"}},
      // The first column stands for the names, and holds numbers: no names.
      {"header without name column",
       {{"学号", "名称", "性别"}, {"1", "张三", "男"}},
       {},
       {no_name_col, "第 2 行不像学生姓名：1 张三 男（已跳过）", none}},
      {"header without name column, names first",
       {{"名称", "学号", "性别"}, {"张三", "1", "男"}},
       {{"1", "张三", "男", ""}},
       {no_name_col}},
      {"header only", {{"学号", "名称"}}, {}, {no_name_col, none}},
      {"header only with a name", {{"姓名"}}, {}, {none}},
      {"gender in the third column", {{"1", "张三", "男"}}, {{"1", "张三", "男", ""}}, {}},
      {"numbers first", {{"001", "张三"}, {"002", "王五"}}, {{"001", "张三", "", ""}, {"002", "王五", "", ""}}, {}},
      {"names first", {{"张三", "001"}}, {{"001", "张三", "", ""}}, {}},
      {"gender needs three columns", {{"张三", "男"}}, {{"男", "张三", "", ""}}, {}},
      // Names first; the number where a name would stand is no name.
      {"one numbered row of four is too few",
       {{"1", "甲"}, {"乙", "x"}, {"丙", "y"}, {"丁", "z"}},
       {{"x", "乙", "", ""}, {"y", "丙", "", ""}, {"z", "丁", "", ""}},
       {"标题行：1 甲（已跳过）"}},
      {"one numbered row of three is enough",
       {{"1", "甲"}, {"乙", "x"}, {"丙"}},
       {{"1", "甲", "", ""}, {"乙", "x", "", ""}},
       {"第 3 行没有姓名：丙（已跳过）"}},
      {"single column", {{"张三"}, {"李四"}}, {{"", "张三", "", ""}, {"", "李四", "", ""}}, {}},
      {"duplicates, repeated header and totals",
       {{"姓名", "学号"}, {"张三", "1"}, {"姓 名", "x"}, {"张三", "2"}, {"总计：", ""}, {"张三", "3"}, {"合计人数", "9"}},
       {{"1", "张三", "", ""}, {"9", "合计人数", "", ""}},
       {"第 4 行姓名重复：张三（已跳过）", "第 6 行姓名重复：张三（已跳过）"}},
      {"short rows and trimming",
       {{"学号", "姓名", "性别", "备注"}, {" 1 ", " 张三 "}, {"2"}, {"3", "李四", "女", " 班长 "}},
       {{"1", "张三", "", ""}, {"3", "李四", "女", "班长"}},
       {"第 3 行没有姓名：2（已跳过）"}},
      {"names compared exactly", {{"姓名"}, {"Ann"}, {"ann"}, {"A nn"}}, {{"", "Ann", "", ""}, {"", "ann", "", ""}, {"", "A nn", "", ""}}, {}},
      {"title row above the header",
       {{"高一(1)班学生名单", "", "", "", ""}, {"序号", "姓名", "学号", "性别", "备注"}, {"1", "张三", "2024001", "男", "班长"}},
       {{"2024001", "张三", "男", "班长"}},
       {"标题行：高一(1)班学生名单（已跳过）"}},
      {"merged title and a date line",
       {{}, {"高一(1)班学生名单"}, {"", "2024-09-01"}, {"学号", "姓名"}, {"1", "张三"}, {"2", ""}},
       {{"1", "张三", "", ""}},
       {"标题行：高一(1)班学生名单（已跳过）", "标题行：2024-09-01（已跳过）", "第 6 行没有姓名：2（已跳过）"}},
      {"a title with a header word and a date, a header without a name",
       {{"学生名单", "2024-09-01"}, {"学号", "性别", "备注"}, {"1", "男"}},
       {},
       {"标题行：学生名单 2024-09-01（已跳过）", no_name_col, "第 3 行不像学生姓名：1 男（已跳过）", none}},
      {"one cell a row: a title above the header",
       {{"名单"}, {"姓名"}, {"张三"}},
       {{"", "张三", "", ""}},
       {"标题行：名单（已跳过）"}},
      {"one cell a row: a student above a repeated header",
       {{"王芳"}, {"姓名"}, {"张三"}},
       {{"", "王芳", "", ""}, {"", "张三", "", ""}},
       {}},
      {"a title above rows without a header",
       {{"高一(1)班名单"}, {"1", "张三", "男"}},
       {{"1", "张三", "男", ""}},
       {"标题行：高一(1)班名单（已跳过）"}},
      {"a title of two cells",
       {{"高一(1)班", "2024"}, {"学号", "姓名"}, {"1", "张三"}},
       {{"1", "张三", "", ""}},
       {"标题行：高一(1)班 2024（已跳过）"}},
      {"what a nameless row quotes",
       {{"学号", "姓名", "备注"},
        {"1", " \t", "a\nb\x01" "c"},
        {"2", "", std::string(30, 'x') + "张三李四王五赵六钱七孙八"}},
       {},
       {"第 2 行没有姓名：1 abc（已跳过）", "第 3 行没有姓名：2 " + std::string(30, 'x') + "张三李四王五赵六…（已跳过）",
        none}},
  };
  for (const NormCase& c : cases) {
    RosterResult r = normalize_rows(c.rows);
    EXPECT_EQ(r.students, c.students) << c.what;
    EXPECT_EQ(r.warnings, c.warnings) << c.what;
  }
}

TEST(Normalize, TitleRowsArePassedOverOnlyAtTheTop) {
  for (size_t titles : {10, 11}) {
    Rows rows;
    for (size_t i = 0; i < titles; ++i) rows.push_back({"标题" + std::to_string(i)});
    rows.push_back({"学号", "姓名"});
    rows.push_back({"1", "张三"});
    RosterResult r = normalize_rows(rows);
    ASSERT_FALSE(r.students.empty());
    EXPECT_EQ(r.students.front().name, titles == 10 ? "张三" : "标题0") << titles;
    // Beyond ten, the header is a repeated one among names, and the number
    // below it no name.
    EXPECT_EQ(r.warnings.size(), titles == 10 ? titles : 1) << titles;
  }
}

TEST(Normalize, RowWarningsAreNamedUpToALimitAndThenCounted) {
  // Tabs part the table; the line typed with spaces stays one cell, under
  // the number column, and gives no name.  Rows are named by their lines.
  RosterResult r = parse_roster_text("学号\t姓名\t性别\n2024001\t张三\t男\n\n2024004\u3000王小明\u3000男\n2024005\t\t男\n");
  EXPECT_EQ(r.students, (Students{{"2024001", "张三", "男", ""}}));
  EXPECT_THAT(r.warnings, ElementsAre("第 4 行没有姓名：2024004\u3000王小明\u3000男（已跳过）", "第 5 行没有姓名：2024005 男（已跳过）"));

  for (size_t extra : {0, 1, 1000}) {
    const size_t n = NAMED_ROW_WARNINGS + extra;
    Rows rows = {{"学号", "姓名"}, {"0", "张三"}};
    for (size_t i = 1; i <= n; ++i) {
      rows.push_back({std::to_string(i), "张三"});
      rows.push_back({std::to_string(i)});
      rows.push_back({std::to_string(i), "签字："});
    }
    RosterResult many = normalize_rows(rows);
    EXPECT_EQ(many.students.size(), 1u);
    ASSERT_EQ(many.warnings.size(), 3 * NAMED_ROW_WARNINGS + (extra ? 3 : 0)) << extra;
    EXPECT_EQ(many.warnings[0], "第 3 行姓名重复：张三（已跳过）");
    EXPECT_EQ(many.warnings[1], "第 4 行没有姓名：1（已跳过）");
    EXPECT_EQ(many.warnings[2], "第 5 行不像学生姓名：1 签字：（已跳过）");
    EXPECT_EQ(many.warnings[3 * NAMED_ROW_WARNINGS - 1], "第 " + std::to_string(3 * NAMED_ROW_WARNINGS + 2) +
                                                              " 行不像学生姓名：" + std::to_string(NAMED_ROW_WARNINGS) +
                                                              " 签字：（已跳过）");
    if (extra) {
      EXPECT_EQ(many.warnings[3 * NAMED_ROW_WARNINGS], "另有 " + std::to_string(extra) + " 条重复姓名（已跳过）");
      EXPECT_EQ(many.warnings[3 * NAMED_ROW_WARNINGS + 1], "另有 " + std::to_string(extra) + " 行没有姓名（已跳过）");
      EXPECT_EQ(many.warnings.back(), "另有 " + std::to_string(extra) + " 行不像学生姓名（已跳过）");
    }
  }
}

// Warnings name a row as the teacher finds it: its line in the text, blank
// lines counted and a record of quoted lines by its first, or its row in the
// sheet, rows the sheet leaves out counted; and the header found is said by
// its row and the labels of the name and number columns.
TEST(Normalize, RowsAndTheHeaderAsTheTeacherFindsThem) {
  RosterResult text = parse_roster_text("高一(1)班名单\n\n学号,学生姓名,备注\n1,张三,\"走读\n周五离校\"\n\n2,张三\n");
  EXPECT_THAT(text.warnings, ElementsAre("标题行：高一(1)班名单（已跳过）", "第 7 行姓名重复：张三（已跳过）"));
  ASSERT_TRUE(text.header.has_value());
  EXPECT_EQ(text.header->row, 3u);
  EXPECT_EQ(text.header->name_column, 1u);
  EXPECT_EQ(text.header->name_label, "学生姓名");
  EXPECT_EQ(text.header->number_column, 0u);
  EXPECT_EQ(text.header->number_label, "学号");

  const std::vector<size_t> sheet_rows = {2, 3, 7, 9};
  RosterResult sheet = normalize_rows({{"姓名\n(中文)"}, {"张三"}, {"共1人"}, {"张三"}}, &sheet_rows);
  EXPECT_THAT(sheet.warnings, ElementsAre("第 7 行不像学生姓名：共1人（已跳过）", "第 9 行姓名重复：张三（已跳过）"));
  ASSERT_TRUE(sheet.header.has_value());
  EXPECT_EQ(sheet.header->row, 2u);
  EXPECT_EQ(sheet.header->name_label, "姓名 (中文)");  // on one line
  EXPECT_FALSE(sheet.header->number_column.has_value());

  EXPECT_FALSE(parse_roster_text("1,张三\n2,李四").header.has_value());
  // Without a name column the names come from the first, whatever its label.
  RosterResult none = normalize_rows({{"", "学号"}, {"张三", "1"}});
  ASSERT_TRUE(none.header.has_value());
  EXPECT_EQ(none.header->name_column, 0u);
  EXPECT_EQ(none.header->name_label, "");
}

// Names drawn as names are given, in both scripts, of common and rare
// family names and of characters beyond every list, are names: none is
// taken for a footer, a title or a label, and none loses a character.
TEST(Normalize, DrawnNamesAreNames) {
  using velkor::testing::Families;
  using velkor::testing::NameDrawer;
  using velkor::testing::Script;
  for (Script script : {Script::SIMPLIFIED, Script::TRADITIONAL}) {
    for (Families families : {Families::COMMON, Families::RARE, Families::OUTSIDE}) {
      NameDrawer draw(script, 7, families, 0.10, 0.05);
      for (int i = 0; i < 3000; ++i) {
        const std::string name = i % 3 ? draw() : draw.name(3);
        ASSERT_FALSE(plainly_no_name(name)) << name;
        ASSERT_EQ(label_of(name), Label::NONE) << name;
        ASSERT_EQ(name_text(name), name);
        ASSERT_EQ(name_text(name + "2"), name + "2");
      }
    }
  }
}

// The set of names that finds repeats grows before it is half full, from
// whatever room it made at first: a full set would look for a slot for ever.
TEST(NameSet, GrowsAsNamesArrive) {
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back("学生" + std::to_string(i));
  for (size_t rows : {0, 100}) {
    NameSet set(rows);
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(set.insert(names[i])) << i;
      ASSERT_GE(set.slots(), 2 * (i + 1)) << rows << " rows, " << i + 1 << " names";
    }
    for (const std::string& name : names) EXPECT_FALSE(set.insert(name));
    EXPECT_TRUE(set.insert("学生3000"));
  }
}

// ---- score paste ----------------------------------------------------------------------------

TEST(ToScore, Grammar) {
  for (const char* s : {"90", "+90", "90.0", "9e1", "９０", " 90 ", "90.", "9_0"}) EXPECT_EQ(to_score(s), 90.0) << s;
  for (const char* s : {"", "95分", "90/100", "0x5A", "９０．０", "－90", "9__0", "_90"})
    EXPECT_FALSE(to_score(s).has_value()) << s;
  EXPECT_TRUE(std::isinf(*to_score("-Infinity")));
}

struct PasteCase {
  const char* text;
  ScorePaste result;
};

TEST(ScorePaste, Alignment) {
  const std::vector<std::string> roster = {"Ann", "Bo", "Cy"};
  const std::optional<double> absent;
  std::vector<PasteCase> cases = {
      {"", {}},
      {" \r\n\t", {}},
      {"88\n缺考\n92", {{0, 88.0}, {1, absent}, {2, 92.0}}},
      {"姓名 分数\n70\n80", {{0, 70.0}, {1, 80.0}}},
      {"学号 1001\n5", {{0, 1001.0}, {1, 5.0}}},
      {"Name Score\n70", {{0, absent}, {1, 70.0}}},
      {"name score\n70", {{0, 70.0}}},
      {"Bo 无成绩\n70", {{0, 70.0}}},
      {"Bo 免考", {{1, absent}}},
      {"Bo 90\n85", {{1, 90.0}, {2, 85.0}}},
      {"Cy 70\n60\nAnn 50", {{2, 70.0}, {0, 50.0}}},
      {"95 Bo", {{0, 95.0}}},
      {"Bo 90 3", {{1, 3.0}}},
      {"Bo 88\nBo 88", {{1, 88.0}, {2, 88.0}}},
      {"Bo,90", {{1, 90.0}}},
      {"Bo；90\r\nAnn、80\rCy\u300070", {{1, 90.0}, {0, 80.0}, {2, 70.0}}},
      {",;，\n\n70", {{0, 70.0}}},
      {"Bo -5\nCy 1000", {{1, -5.0}, {2, 1000.0}}},
      {"Bo 95 分", {{1, 95.0}}},
      {"95分", {{0, absent}}},
      {"1\n2\n3\n4\nBo 5", {{0, 1.0}, {1, 2.0}, {2, 3.0}}},
  };
  for (const PasteCase& c : cases) EXPECT_EQ(parse_score_paste(c.text, roster), c.result) << c.text;

  EXPECT_EQ(parse_score_paste("Bo 70\nBo 80\nBo 60", {"Ann", "Bo", "Bo", "Cy"}),
            (ScorePaste{{1, 70.0}, {2, 80.0}, {3, 60.0}}));
  EXPECT_EQ(parse_score_paste("A B 70\n80", {"A B", "", " Cy "}), (ScorePaste{{0, 70.0}, {1, 80.0}}));
  EXPECT_EQ(parse_score_paste("Cy 70", {"A B", "", " Cy "}), (ScorePaste{{2, 70.0}}));
  EXPECT_TRUE(parse_score_paste("70\n80", {}).empty());
}

// On a line that names a student the score is the right-most number right
// of the name; whatever else follows the name makes the line an absence.
TEST(ScorePaste, TheScoreStandsRightOfTheName) {
  const std::vector<std::string> roster = {"张三", "李四", "王五"};
  const std::optional<double> absent;
  std::vector<PasteCase> cases = {
      // A grade or a remark after the score is another column.
      {"张三 95 A", {{0, 95.0}}},
      {"张三 95 A\n李四 88 B", {{0, 95.0}, {1, 88.0}}},
      {"张三\t95\t优秀\r\n李四\t58\t不及格", {{0, 95.0}, {1, 58.0}}},
      {"张三 90 缺", {{0, 90.0}}},
      {"李四 缺考 60", {{1, 60.0}}},
      {"李四 90 3", {{1, 3.0}}},
      // Numbers left of the name are a student number; no number right of
      // it: an absence word, a grade, an empty score cell.
      {"1003 王五 缺考", {{2, absent}}},
      {"1003\t王五\tABSENT \n张三 90", {{2, absent}, {0, 90.0}}},
      {"1001 李四 缺考了", {{1, absent}}},
      {"李四 优秀", {{1, absent}}},
      {"001\t张三\t", {{0, absent}}},
      {"001,张三,\n002，李四，\n90", {{0, absent}, {1, absent}, {2, 90.0}}},
      {"001\t李四\t\t\r\n002\t张三\t77\r\n", {{1, absent}, {0, 77.0}}},
      // A number before a name with nothing after it, not even a cell: the
      // score of the next student in order, as on a line without a name.
      {"95 李四", {{0, 95.0}}},
      {"001 李四 \u3000", {{0, 1.0}}},
      {"李四", {{1, absent}}},
      // Lines without a name: the right-most number, in order.
      {"95 缺考\n7 免考", {{0, 95.0}, {1, 7.0}}},
      {"88\nA\n92", {{0, 88.0}, {1, absent}, {2, 92.0}}},
      {"1001 赵六 88\n1002 钱七 缺考", {{0, 88.0}, {1, 1002.0}}},
      // Tables copied whole: the header line takes no position.
      {"学号\t姓名\t分数\t等级\r\n003\t王五\t91\tA\r\n001\t张三\t\t\r\n002\t李四\t缺考\t\r\n",
       {{2, 91.0}, {0, absent}, {1, absent}}},
      {"姓名,分数,等级\r\n李四,72,C\r\n张三,,\r\n", {{1, 72.0}, {0, absent}}},
  };
  for (const PasteCase& c : cases) EXPECT_EQ(parse_score_paste(c.text, roster), c.result) << c.text;

  // Names that are absence words too: the first name on the line is the
  // student's, and a later one is just a part.
  const std::vector<std::string> odd = {"张三", "A", "缺"};
  EXPECT_EQ(parse_score_paste("张三 95 A\nA 缺考\n缺 70", odd), (ScorePaste{{0, 95.0}, {1, absent}, {2, 70.0}}));
  EXPECT_EQ(parse_score_paste("A\n缺", odd), (ScorePaste{{1, absent}, {2, absent}}));
  EXPECT_EQ(parse_score_paste("95 A", odd), (ScorePaste{{0, 95.0}}));
}

TEST(ScorePaste, ShuffledTableWithStudentNumbersAndAbsences) {
  // A 学号/姓名/分数 table copied from a spreadsheet in another order than
  // the roster: tabs, CR LF, three absences.
  std::vector<std::string> roster;
  const char* const surnames[] = {"赵", "钱", "孙", "李", "周", "吴", "郑", "王"};
  const char* const given[] = {"伟", "芳", "娜", "敏", "静"};
  for (size_t i = 0; i < 40; ++i) roster.push_back(std::string(surnames[i % 8]) + given[i / 8]);
  const std::map<size_t, std::string> absent = {{5, "缺考"}, {17, "免考"}, {31, "缺考"}};
  std::string text = "学号\t姓名\t分数\r\n";
  ScorePaste expected;
  for (size_t k = 0; k < 40; ++k) {
    size_t i = (k * 17 + 3) % 40;  // every student once, shuffled
    std::string number = "2024" + std::to_string(100 + i);
    auto a = absent.find(i);
    std::string score = a != absent.end() ? a->second : std::to_string(50 + i);
    text += number + "\t" + roster[i] + "\t" + score + "\r\n";
    expected.emplace_back(i, a != absent.end() ? std::nullopt : std::optional<double>(50.0 + i));
  }
  EXPECT_EQ(parse_score_paste(text, roster), expected);
}

}  // namespace
}  // namespace velkor::importers
