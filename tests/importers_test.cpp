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

#define NS "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
#define RNS "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
#define PKG "http://schemas.openxmlformats.org/package/2006/relationships"
const std::string DECL = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

std::string sheet(const std::string& rows) {
  return DECL + "<worksheet xmlns=\"" NS "\"><sheetData>" + rows + "</sheetData></worksheet>";
}
std::string workbook(const std::string& sheets) {
  return DECL + "<workbook xmlns=\"" NS "\" xmlns:r=\"" RNS "\"><sheets>" + sheets + "</sheets></workbook>";
}
std::string rels(const std::string& items) { return DECL + "<Relationships xmlns=\"" PKG "\">" + items + "</Relationships>"; }
std::string rel(const std::string& id, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" RNS "/worksheet\" Target=\"" + target + "\"/>";
}
std::string shared(const std::string& items) { return DECL + "<sst xmlns=\"" NS "\">" + items + "</sst>"; }

using Members = std::vector<std::pair<std::string, std::string>>;

CellTable read(const Members& members) {
  TempDir dir;
  write_zip(dir / "book.xlsx", members);
  return read_xlsx_rows(dir / "book.xlsx");
}

using Rows = CellTable;

// The message of the std::runtime_error that `call` throws.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

using Students = std::vector<RosterStudent>;

}  // namespace
}  // namespace velkor::importers

namespace velkor {
// A student as a failing test shows it.
void PrintTo(const RosterStudent& s, std::ostream* out) {
  *out << "{" << s.student_no << "|" << s.name << "|" << s.gender << "|" << s.note << "}";
}
}  // namespace velkor

namespace velkor::importers {
namespace {

// ---- the workbook reader ----------------------------------------------------------

TEST(ReadXlsx, FirstSheetThroughRelationshipsWithSharedAndInlineStrings) {
  // The first sheet in workbook order lives in sheet3.xml; sheet1.xml is a decoy.
  // Shared strings use a prefixed namespace, rich-text runs and a phonetic run.
  Members m = {
      {"xl/workbook.xml", workbook(R"(<sheet name="名单" sheetId="7" r:id="rId9"/><sheet name="x" sheetId="1" r:id="rId1"/>)")},
      {"xl/_rels/workbook.xml.rels", rels(rel("rId1", "worksheets/sheet1.xml") + rel("rId9", "/xl/worksheets/sheet3.xml"))},
      {"xl/sharedStrings.xml",
       DECL + "<x:sst xmlns:x=\"" NS "\"><x:si><x:t>学号</x:t></x:si>"
              "<x:si><x:r><x:rPr><x:b/></x:rPr><x:t>姓</x:t></x:r><x:r><x:t>名</x:t></x:r></x:si>"
              "<x:si><x:t xml:space=\"preserve\">\u3000 张三 </x:t><x:rPh sb=\"0\" eb=\"1\"><x:t>zs</x:t></x:rPh></x:si>"
              "<x:si><x:t/></x:si></x:sst>"},
      {"xl/worksheets/sheet1.xml", sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>decoy</t></is></c></row>)")},
      {"xl/worksheets/sheet3.xml",
       sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v> 1 </v></c></row>)"
             R"(<row r="2"><c r="A2"><v>101.0</v></c><c r="C2" t="s"><v>2</v></c></row>)"
             R"(<row r="5"><c r="C5" t="inlineStr"><v>ignored</v><is><r><t>李</t></r><r><t>四</t></r></is></c></row>)"
             R"(<row r="6"><c r="A6" t="s"><v>3</v></c><c r="B6" t="s"><v>99</v></c><c r="C6" t="s"><v>x1</v></c></row>)"
             R"(<row r="7"><c r="A7"><v>  </v></c><c r="B7" t="inlineStr"><is><t>　</t></is></c></row>)"
             R"(<row r="8"><c><v>first</v></c><c><v>second</v></c><c r="b8"><f>1+1</f></c></row>)")},
  };
  EXPECT_EQ(read(m), (Rows{{"学号", "姓名"},
                           {"101.0", "", "张三"},
                           {"", "", "李四"},
                           {"", "", "x1"},
                           {},
                           {"second"}}));
}

TEST(ReadXlsx, PhoneticRunsAreNotText) {
  // As a spreadsheet program writes a name with its reading: the phonetic
  // runs (rPh) and their properties follow the string's own runs.
  const std::string phonetic = R"(<rPh sb="0" eb="1"><t>wáng</t></rPh><rPh sb="1" eb="2"><t>wǔ</t></rPh>)"
                               R"(<phoneticPr fontId="1" type="noConversion"/>)";
  Members m = {
      {"xl/sharedStrings.xml", shared("<si><t>王五</t>" + phonetic + "</si><si><r><t>赵</t></r><r><rPr><b/></rPr><t>六</t></r>" +
                                      phonetic + "</si>")},
      {"xl/worksheets/sheet1.xml",
       sheet(R"(<row><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="inlineStr"><is><t>李四</t>)" +
             phonetic + "</is></c></row>")},
  };
  EXPECT_EQ(read(m), (Rows{{"王五", "赵六", "李四"}}));
}

TEST(ReadXlsx, RelationshipTargetForms) {
  for (const char* target : {"/xl/worksheets/sheet2.xml", "worksheets/sheet2.xml", "xl/worksheets/sheet2.xml"}) {
    Members m = {
        {"xl/workbook.xml", workbook(R"(<sheet name="a" sheetId="1" r:id="rId1"/>)")},
        {"xl/_rels/workbook.xml.rels", rels(rel("rId1", target))},
        {"xl/worksheets/sheet2.xml", sheet(R"(<row><c r="A1" t="inlineStr"><is><t>two</t></is></c></row>)")},
    };
    EXPECT_EQ(read(m), (Rows{{"two"}})) << target;
  }
}

TEST(ReadXlsx, FallsBackToSheet1WhenTheLookupFindsNothing) {
  const std::string one = sheet(R"(<row><c t="inlineStr"><is><t>one</t></is></c></row>)");
  // No workbook part; a workbook part that does not parse; a target that
  // climbs out of xl/; a workbook in another namespace.
  std::vector<Members> cases = {
      {{"xl/worksheets/sheet1.xml", one}},
      {{"xl/workbook.xml", "<workbook><sheets"}, {"xl/worksheets/sheet1.xml", one}},
      {{"xl/workbook.xml", workbook(R"(<sheet r:id="rId1"/>)")},
       {"xl/_rels/workbook.xml.rels", rels(rel("rId1", "../sheet9.xml"))},
       {"sheet9.xml", sheet("")},
       {"xl/worksheets/sheet1.xml", one}},
      {{"xl/workbook.xml", DECL + "<workbook xmlns=\"urn:other\"><sheets><sheet r:id=\"rId1\" xmlns:r=\"" RNS "\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels", rels(rel("rId1", "worksheets/sheet2.xml"))},
       {"xl/worksheets/sheet2.xml", sheet("")},
       {"xl/worksheets/sheet1.xml", one}},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(read(cases[i]), (Rows{{"one"}})) << "case " << i;
}

TEST(ReadXlsx, NamespacesAreResolvedWhereTheyAreDeclared) {
  // Any prefix bound to the main or the relationships namespace will do, on
  // the root or on the element itself; an element whose default namespace is
  // undeclared, or bound to another one, or whose prefix an inner
  // declaration binds to another one, is not a sheet element.
  Members m = {
      {"xl/workbook.xml", DECL + "<w:workbook xmlns:w=\"" NS "\" xmlns:rel=\"" RNS "\"><w:sheets>"
                                 "<w:sheet name=\"a\" rel:id=\"rId2\" r:id=\"rId1\" xmlns:r=\"urn:other\"/>"
                                 "</w:sheets></w:workbook>"},
      {"xl/_rels/workbook.xml.rels", rels(rel("rId1", "worksheets/sheet1.xml") + rel("rId2", "worksheets/sheet2.xml"))},
      {"xl/worksheets/sheet2.xml",
       DECL + "<worksheet xmlns=\"" NS "\" xmlns:w=\"" NS "\"><sheetData>"
              "<row><c t=\"inlineStr\"><is><t>甲</t></is></c></row>"
              "<s:row xmlns:s=\"" NS "\"><s:c t=\"inlineStr\"><s:is><s:t>乙</s:t></s:is></s:c></s:row>"
              "<row xmlns=\"\"><c t=\"inlineStr\"><is><t>丙</t></is></c></row>"
              "<row xmlns=\"urn:other\"><c t=\"inlineStr\"><is><t>丁</t></is></c></row>"
              "<row><c t=\"inlineStr\" xml:space=\"preserve\"><is><t>戊</t></is></c></row>"
              "<w:row xmlns:w=\"urn:other\"><w:c t=\"inlineStr\"><w:is><w:t>己</w:t></w:is></w:c></w:row>"
              "<w:row><w:c t=\"inlineStr\"><w:is><w:t>庚</w:t></w:is></w:c></w:row>"
              "</sheetData></worksheet>"},
  };
  EXPECT_EQ(read(m), (Rows{{"甲"}, {"乙"}, {"戊"}, {"庚"}}));
}

TEST(ReadXlsx, MemberNamesAreExact) {
  // A sheet stored as XL/Worksheets/Sheet1.xml is not the part xl/worksheets/sheet1.xml.
  EXPECT_THROW(read({{"XL/Worksheets/Sheet1.xml", sheet("")}}), std::runtime_error);
}

TEST(ReadXlsx, BadFilesThrowClearErrors) {
  TempDir dir;
  const Members good = {{"xl/worksheets/sheet1.xml", sheet(R"(<row><c><v>1</v></c></row>)")}};
  write_zip(dir / "good.xlsx", good);
  std::string bytes = velkor::testing::read_file(dir / "good.xlsx");

  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  std::vector<Case> cases = {
      {"empty.xlsx", "", "不是有效的 XLSX 工作簿"},
      {"text.xlsx", "学号,姓名\r\n1,张三\r\n", "不是有效的 XLSX 工作簿"},
      {"truncated.xlsx", bytes.substr(0, bytes.size() / 2), "不是有效的 XLSX 工作簿"},
  };
  for (const Case& c : cases) {
    write_file(dir / c.name, c.bytes);
    try {
      read_xlsx_rows(dir / c.name);
      ADD_FAILURE() << c.name << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name;
    }
  }

  std::vector<std::pair<Members, const char*>> packages = {
      {{{"docs/readme.txt", "a ZIP that is not a workbook"}}, "没有找到工作表"},
      {{{"xl/worksheets/sheet1.xml", sheet("<row><c><v>1</v></row>")}}, "不是有效的 XML"},
      {{{"xl/sharedStrings.xml", shared("<si><t>a</si>")}, {"xl/worksheets/sheet1.xml", sheet("")}}, "不是有效的 XML"},
      // Namespaces misused: a prefix never declared, on an element and on an
      // attribute, and a prefix undeclared.
      {{{"xl/worksheets/sheet1.xml", DECL + "<x:worksheet/>"}}, "不是有效的 XML"},
      {{{"xl/worksheets/sheet1.xml", sheet(R"(<row q:r="1"/>)")}}, "不是有效的 XML"},
      {{{"xl/worksheets/sheet1.xml", DECL + "<x:worksheet xmlns:x=\"" NS "\"><row xmlns:x=\"\"/></x:worksheet>"}},
       "不是有效的 XML"},
      // A prefix used again after the element that declared it has ended.
      {{{"xl/worksheets/sheet1.xml", sheet("<s:row xmlns:s=\"" NS "\"><s:c/></s:row><s:row/>")}}, "不是有效的 XML"},
      // A cell far beyond column XFD: far more cells than any roster.  The
      // cells are counted as they come, before the row ends (this one never
      // does).
      {{{"xl/worksheets/sheet1.xml", sheet(R"(<row><c r="ZZZZZZZZ1"><v>1</v></c></row>)")}}, "工作表过大"},
      {{{"xl/worksheets/sheet1.xml", sheet(R"(<row><c r="ZZZZZZZZ1"><v>1</v></c>)")}}, "工作表过大"},
  };
  for (const auto& [members, message] : packages) {
    try {
      read(members);
      ADD_FAILURE() << message << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
  EXPECT_THROW(read_xlsx_rows(dir / "missing.xlsx"), std::runtime_error);
}

TEST(ReadXlsx, RefusesAMemberThatUnpacksPastTheLimit) {
  // A few hundred kilobytes on disk, more than the limit once unpacked.
  std::string xml = sheet("<row><c><v>1</v></c></row>");
  xml.insert(xml.size() - std::string("</worksheet>").size(), std::string(MAX_MEMBER_BYTES + 1, ' '));
  TempDir dir;
  write_zip(dir / "bomb.xlsx", {{"xl/worksheets/sheet1.xml", xml}});
  try {
    read_xlsx_rows(dir / "bomb.xlsx");
    ADD_FAILURE() << "the bomb was read";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("解压后超过"));
  }

  // The same archive with its headers claiming 1,000 bytes: the size is
  // counted while reading, whatever the headers say.
  std::string bytes = velkor::testing::read_file(dir / "bomb.xlsx");
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
  put32(22, 1000);  // local header: uncompressed size
  size_t central = bytes.rfind("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  put32(central + 24, 1000);  // central directory: uncompressed size
  write_file(dir / "liar.xlsx", bytes);
  try {
    read_xlsx_rows(dir / "liar.xlsx");
    ADD_FAILURE() << "the lying bomb was read";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("解压后超过"));
  }
}

// Hostile packages of a few kilobytes that would otherwise run for minutes
// and take gigabytes: each is refused at once, as a whole.
TEST(ReadXlsx, RefusesDocumentTypesAndDeepNesting) {
  // Entities that expand a thousand-million-fold.
  std::string dtd = "<!ENTITY a0 \"hahahahahahahahahaha\">";
  for (int i = 1; i < 10; ++i) {
    std::string ref = "&a" + std::to_string(i - 1) + ";", body;
    for (int k = 0; k < 10; ++k) body += ref;
    dtd += "<!ENTITY a" + std::to_string(i) + " \"" + body + "\">";
  }
  const std::string laughs = DECL + "<!DOCTYPE worksheet [" + dtd + "]><worksheet xmlns=\"" NS
                             "\"><sheetData><row><c><v>&a9;</v></c></row></sheetData></worksheet>";
  const std::string plain_doctype = DECL + "<!DOCTYPE worksheet>" + sheet("").substr(DECL.size());
  auto nested = [](size_t depth) {
    std::string open, close;
    for (size_t i = 0; i < depth; ++i) open += "<x>", close += "</x>";
    return sheet(open + R"(<row><c t="inlineStr"><is><t>张三</t></is></c></row>)" + close);
  };
  const std::string good_sheet = sheet(R"(<row><c><v>1</v></c></row>)");

  std::vector<std::pair<Members, const char*>> packages = {
      {{{"xl/worksheets/sheet1.xml", laughs}}, "sheet1.xml 含有文档类型声明（DOCTYPE）"},
      {{{"xl/worksheets/sheet1.xml", plain_doctype}}, "DOCTYPE"},
      {{{"xl/sharedStrings.xml", DECL + "<!DOCTYPE sst [" + dtd + "]><sst/>"}, {"xl/worksheets/sheet1.xml", good_sheet}},
       "sharedStrings.xml 含有文档类型声明"},
      // Also inside the first-sheet lookup, which otherwise falls back quietly.
      {{{"xl/workbook.xml", DECL + "<!DOCTYPE workbook [" + dtd + "]><workbook/>"},
        {"xl/worksheets/sheet1.xml", good_sheet}},
       "workbook.xml 含有文档类型声明"},
      // Twenty million nested elements were 59 KB on disk and 3 GB in memory.
      {{{"xl/worksheets/sheet1.xml", nested(1'000'000)}}, "元素嵌套超过 256 层"},
      {{{"xl/worksheets/sheet1.xml", good_sheet}, {"xl/workbook.xml", [] {
          std::string deep;
          for (int i = 0; i < 300; ++i) deep += "<x>";
          return DECL + "<workbook>" + deep;
        }()}},
       "workbook.xml 元素嵌套超过"},
  };
  for (const auto& [members, message] : packages) {
    std::string error = error_of([&, &members = members] { read(members); });
    EXPECT_THAT(error, HasSubstr(message));
    EXPECT_THAT(error, HasSubstr("已拒绝读取"));
  }
  // Nesting short of the limit is read: rows count wherever they stand.
  EXPECT_EQ(read({{"xl/worksheets/sheet1.xml", nested(MAX_XML_DEPTH - 6)}}), (Rows{{"张三"}}));
}

// One long shared string shown in many cells was copied into each of them,
// and again into the students and the warnings: a workbook of 21 KB took
// 1.7 GB, one of 52 KB ended in std::bad_alloc.
TEST(ReadXlsx, RefusesCellsLongerThanACellCanBe) {
  // Counted in characters, not bytes: 张 takes three.
  std::string longest;
  for (size_t i = 0; i < MAX_CELL_CHARS; ++i) longest += "张";
  const std::string too_long(MAX_CELL_CHARS + 1, 'a');
  auto shared_in = [](const std::string& string, int cells) {
    std::string rows;
    for (int i = 0; i < cells; ++i) rows += R"(<row><c t="s"><v>0</v></c></row>)";
    return Members{{"xl/sharedStrings.xml", shared("<si><t>" + string + "</t></si>")},
                   {"xl/worksheets/sheet1.xml", sheet(rows)}};
  };
  const CellTable read_back = read(shared_in(" " + longest + "\u3000", 2));  // trimmed first
  ASSERT_EQ(read_back.size(), 2u);
  EXPECT_TRUE(read_back[0] == std::vector<std::string>{longest} && read_back[1] == read_back[0]);
  EXPECT_EQ(read(shared_in(too_long, 0)), Rows{});  // a string that no cell shows

  const std::vector<Members> refused = {
      shared_in(too_long, 1),
      shared_in(longest + "张", 40),
      {{"xl/worksheets/sheet1.xml", sheet("<row><c t=\"inlineStr\"><is><t>" + too_long + "</t></is></c></row>")}},
      {{"xl/worksheets/sheet1.xml", sheet("<row><c><v>" + too_long + "</v></c></row>")}},
  };
  for (const Members& members : refused)
    EXPECT_EQ(error_of([&] { read(members); }), "工作表有单元格超过 32767 个字符（单元格的上限），不像是名单文件，已拒绝读取");
}

// Cells within the limit still add up: the text of all of them is counted
// before any of it is copied, a shared string once for every cell.
TEST(ReadXlsx, RefusesMoreTextThanARosterHolds) {
  const std::string longest(MAX_CELL_CHARS, 'a');
  const size_t fits = MAX_SHEET_TEXT_BYTES / MAX_CELL_CHARS;
  TempDir dir;
  auto book = [&](size_t cells) {
    std::string rows;
    for (size_t i = 0; i < cells; ++i) rows += R"(<row><c r="A1" t="s"><v>0</v></c></row>)";
    write_zip(dir / "fan.xlsx", {{"xl/sharedStrings.xml", shared("<si><t>" + longest + "</t></si>")},
                                 {"xl/worksheets/sheet1.xml", sheet(rows)}});
    return dir / "fan.xlsx";
  };
  EXPECT_EQ(read_xlsx_rows(book(fits)).size(), fits);
  EXPECT_EQ(error_of([&] { parse_roster_file(book(fits + 1)); }),
            "工作表单元格中的文字共超过 64 MB，不像是名单文件，已拒绝读取");
}

// A part of 140 KB declared 50,000 prefixes and resolved the first of them
// for a million elements, each time through every declaration: 37 s.
TEST(ReadXlsx, NamespaceDeclarationsInScopeAreBounded) {
  // Even prefixes are bound to the main namespace, odd ones to another;
  // each is used in turn, so every row of an even prefix is read and no
  // other.
  auto declaring = [](size_t prefixes) {
    std::string root = "<p0:worksheet", rows;
    for (size_t i = 0; i < prefixes; ++i) {
      const std::string p = "p" + std::to_string(i);
      root += " xmlns:" + p + "=\"" + (i % 2 ? "urn:" + p : std::string(NS)) + "\"";
      rows += "<" + p + ":row><" + p + ":c t=\"inlineStr\"><" + p + ":is><" + p + ":t>" + p + "</" + p + ":t></" + p +
              ":is></" + p + ":c></" + p + ":row>";
    }
    return DECL + root + "><p0:sheetData>" + rows + "</p0:sheetData></p0:worksheet>";
  };
  Rows even;
  for (size_t i = 0; i < MAX_XML_NAMESPACES; i += 2) even.push_back({"p" + std::to_string(i)});
  EXPECT_EQ(read({{"xl/worksheets/sheet1.xml", declaring(MAX_XML_NAMESPACES)}}), even);
  EXPECT_EQ(error_of([&] { read({{"xl/worksheets/sheet1.xml", declaring(MAX_XML_NAMESPACES + 1)}}); }),
            "工作簿中的 xl/worksheets/sheet1.xml 同时声明的命名空间超过 1000 个，不像是正常的工作簿，已拒绝读取");
  // Declarations count while they are in scope: one on each of many rows.
  std::string rows;
  for (size_t i = 0; i < 2 * MAX_XML_NAMESPACES; ++i)
    rows += "<q:row xmlns:q=\"" NS "\" xmlns:n" + std::to_string(i) + "=\"urn:n\"><q:c><q:v>" + std::to_string(i) +
            "</q:v></q:c></q:row>";
  EXPECT_EQ(read({{"xl/worksheets/sheet1.xml", sheet(rows)}}).size(), 2 * MAX_XML_NAMESPACES);
}

// A cell's text takes its column as soon as the cell ends: one row of 4.47
// million cells in column A (130 KB on disk) once held all of them until
// the row ended.
TEST(ReadXlsx, CellsTakeTheirColumnsAsTheyCome) {
  std::string repeated;
  for (int i = 1; i <= 10'000; ++i) repeated += "<c><v>" + std::to_string(i) + "</v></c>";
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"<row>" + repeated + "</row>", {{"10000"}}},  // the last cell of a column wins
      {R"(<row><c r="C1"><v>c</v></c><c r="A1"><v>a</v></c><c r="C1"><v>C</v></c></row>)", {{"a", "", "C"}}},
      {R"(<row><c r="A1"><v>a</v></c><c r="E1"><v> </v></c><c r="F1" t="inlineStr"/></row><row/>)", {{"a"}, {}}},
      // A row inside a cell is a row of its own, after the one around it.
      {R"(<row><c r="B1"><v>b</v></c><c r="A1"><row><c r="C2"><v>inner</v></c></row><v>a</v></c></row>)",
       {{"a", "b"}, {"", "", "inner"}}},
  };
  for (const auto& [rows, table] : cases) EXPECT_EQ(read({{"xl/worksheets/sheet1.xml", sheet(rows)}}), table) << rows;
}

// Expat begins a token again with every chunk that leaves it unfinished, so
// the reader feeds larger chunks while one is: tokens far larger than a
// chunk still come out whole.
TEST(ReadXlsx, TokensLargerThanAChunk) {
  std::string attributes;
  for (int i = 0; i < 100'000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  const std::string value(3 << 20, 'x');
  Members m = {{"xl/worksheets/sheet1.xml",
                sheet("<row" + attributes + R"(><c t="inlineStr"><is><t>甲</t></is></c></row>)" +
                      "<row note=\"" + value + R"("><c r="B2" t="inlineStr"><is><t>乙</t></is></c></row>)" +
                      "<!--" + value + R"(--><row><c t="inlineStr"><is><t>丙</t></is></c></row>)")}};
  EXPECT_EQ(read(m), (Rows{{"甲"}, {"", "乙"}, {"丙"}}));
}

TEST(ReadXlsx, ColumnIndex) {
  std::vector<std::pair<std::string, int64_t>> cases = {
      {"A1", 0}, {"Z9", 25}, {"AA3", 26}, {"b2", 1}, {"XFD1", 16383}, {"", 0}, {"1A", 0}, {"$A$1", 0}, {"A", 0}};
  for (const auto& [ref, col] : cases) EXPECT_EQ(col_index(ref), col) << ref;
  EXPECT_GT(col_index(std::string(40, 'Z')), 0);  // saturates, no overflow
}

// ---- entry points ---------------------------------------------------------------------

TEST(ParseRosterFile, ExtensionChoosesTheRoad) {
  TempDir dir;
  const Members book = {{"xl/worksheets/sheet1.xml",
                         sheet(R"(<row><c t="inlineStr"><is><t>姓名</t></is></c></row>)"
                               R"(<row><c t="inlineStr"><is><t>王五</t></is></c></row>)")}};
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
TEST(SplitLines, RefusesRowsAndTablesBeyondAWorksheet) {
  const std::string widest(MAX_ROW_CELLS - 1, ',');  // MAX_ROW_CELLS empty cells
  EXPECT_EQ(split_lines(widest).at(0).size(), MAX_ROW_CELLS);
  std::string words;
  for (size_t i = 0; i < MAX_ROW_CELLS; ++i) words += "a ";
  EXPECT_EQ(split_lines(words).at(0).size(), MAX_ROW_CELLS);

  std::string many_lines;
  for (size_t i = 0; i <= MAX_READ_ROWS; ++i) many_lines += "a\n";
  std::string many_cells;  // rows of empty cells
  for (size_t i = 0; i * (MAX_ROW_CELLS - 1) <= MAX_SHEET_CELLS; ++i) many_cells += widest + "\n";
  struct Case {
    std::string text;
    const char* message;
  };
  std::vector<Case> cases = {
      {widest + ",", "有一行超过 16384 列"},
      {"\"q\"\t" + std::string(MAX_ROW_CELLS, '\t'), "有一行超过 16384 列"},
      {words + "a", "有一行超过 16384 列"},
      {many_lines, "内容超过 10000 行（一个班级不会有这么多学生）"},
      {many_cells, "内容超过 4000000 个单元格"},
  };
  for (const Case& c : cases) EXPECT_THAT(error_of([&] { split_lines(c.text); }), HasSubstr(c.message));
  // Pasted text meets the same limits.
  EXPECT_THROW(parse_roster_text(words + "a"), std::runtime_error);
}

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

// A roster holds at most MAX_ROSTER_ROWS students, whatever stands above
// them (a header, titles) and however many rows of empty cells follow them
// (spreadsheet programs write such rows for formatted empty rows): in files,
// workbooks and pasted text alike.
TEST(RosterLimit, CountsStudentsNotTheirHeaderNorEmptyRows) {
  struct Case {
    size_t students;
    bool header;
    std::string empty_row;  // of each empty row after the students
    size_t empty_rows;
  };
  std::vector<Case> cases;
  for (size_t n : {MAX_ROSTER_ROWS - 1, MAX_ROSTER_ROWS, MAX_ROSTER_ROWS + 1})
    for (bool header : {false, true}) cases.push_back({n, header, "", 0});
  cases.push_back({MAX_ROSTER_ROWS, true, ",", MAX_ROSTER_ROWS});
  cases.push_back({10, false, ",", MAX_ROSTER_ROWS - 9});
  cases.push_back({10, false, " , ", MAX_ROSTER_ROWS - 9});
  cases.push_back({45, false, ",,", MAX_ROSTER_ROWS});
  cases.push_back({MAX_ROSTER_ROWS + 1, true, ",,", 5});
  TempDir dir;
  for (const Case& c : cases) {
    std::string text = c.header ? "高一(1)班学生名单,\n学号,姓名\n" : "";
    for (size_t i = 1; i <= c.students; ++i) text += std::to_string(i) + ",学生" + std::to_string(i) + "\n";
    for (size_t i = 0; i < c.empty_rows; ++i) text += c.empty_row + "\n";
    for (const char* form : {"csv", "xlsx", "paste"}) {
      SCOPED_TRACE(std::to_string(c.students) + " students, header " + std::to_string(c.header) + ", " +
                   std::to_string(c.empty_rows) + " × \"" + c.empty_row + "\" [" + form + "]");
      velkor::testing::RosterOutcome got = velkor::testing::read_roster_as(text, form, dir.path());
      if (c.students > MAX_ROSTER_ROWS) {
        EXPECT_THAT(got.error, HasSubstr("超过 10000 行（一个班级不会有这么多学生），不像是名单文件，已拒绝读取"));
        EXPECT_TRUE(got.result.students.empty());
      } else {
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.result.students.size(), c.students);
        EXPECT_EQ(got.result.warnings.size(), c.header ? 1u : 0u);
      }
    }
  }
  // Pasted text is refused in words that fit a paste.
  std::string lines;
  for (size_t i = 0; i <= MAX_ROSTER_ROWS; ++i) lines += "学生" + std::to_string(i) + "\n";
  try {
    parse_roster_text(lines);
    ADD_FAILURE() << "not refused";
  } catch (const RosterTooLarge& e) {
    EXPECT_EQ(e.paste_text(), "粘贴的内容超过 10000 行（一个班级不会有这么多学生），已拒绝读取");
  }
}

// A workbook is refused while it is read, as soon as it holds more rows with
// text than a roster is read up to, before the rows past them cost memory.
TEST(ReadXlsx, RefusesRowsBeyondARosterAsItReads) {
  std::vector<std::vector<std::string>> rows(MAX_READ_ROWS, {"学生"});
  TempDir dir;
  write_zip(dir / "book.xlsx", velkor::testing::corpus_workbook(rows));
  EXPECT_EQ(read_xlsx_rows(dir / "book.xlsx").size(), MAX_READ_ROWS);
  rows.push_back({"学生"});
  rows.insert(rows.begin(), 5, {});  // empty rows count for nothing
  write_zip(dir / "book.xlsx", velkor::testing::corpus_workbook(rows));
  EXPECT_EQ(error_of([&] { read_xlsx_rows(dir / "book.xlsx"); }),
            "工作表超过 10000 行（一个班级不会有这么多学生），不像是名单文件，已拒绝读取");
}

// A number under a date or time format is taken as the sheet shows it; any
// other number, and text under a date format, as it is stored.
TEST(ReadXlsx, DatesAsTheSheetShowsThem) {
  const std::string styles = DECL + "<styleSheet xmlns=\"" NS "\"><numFmts count=\"3\">"
      "<numFmt numFmtId=\"164\" formatCode=\"yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[Red]0.00&quot;d&quot;\"/>"
      "<numFmt numFmtId=\"14\" formatCode=\"0\"/></numFmts>"  // a built-in id given a format of its own
      "<cellXfs count=\"8\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"22\"/>"
      "<xf numFmtId=\"20\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"46\"/>"
      "<xf numFmtId=\"57\"/></cellXfs></styleSheet>";
  auto cell = [](const std::string& ref, int style, const std::string& v, const char* type = nullptr) {
    return "<c r=\"" + ref + "\" s=\"" + std::to_string(style) + "\"" +
           (type ? std::string(" t=\"") + type + "\"" : "") + "><v>" + v + "</v></c>";
  };
  const std::string rows = "<row>" + cell("A1", 0, "46266") + cell("B1", 4, "46266") + cell("C1", 7, "46266") +
                           cell("D1", 1, "46266") + "</row><row>" + cell("A2", 2, "46266.5") + cell("B2", 2, "46266") +
                           cell("C2", 3, "0.3541666666666667") + "</row><row>" + cell("A3", 6, "1.5") +
                           cell("B3", 5, "3") + cell("C3", 4, "2026-09-01", "str") + "</row><row>" +
                           cell("A4", 4, "60") + cell("B4", 4, "59") + cell("C4", 4, "0") + "</row><row>" +
                           cell("A5", 4, "-1") + cell("B5", 9, "46266") + cell("C5", 4, "abc") + "</row>";
  const Members book = {{"xl/styles.xml", styles}, {"xl/worksheets/sheet1.xml", sheet(rows)}};
  EXPECT_EQ(read(book), (Rows{{"46266", "2026-09-01", "2026-09-01", "46266"},
                              {"2026-09-01 12:00", "2026-09-01", "08:30"},
                              {"36:00:00", "3", "2026-09-01"},
                              {"1900-02-29", "1900-02-28", "0"},
                              {"-1", "46266", "abc"}}));
  // Counted from 1904, as older workbooks of one spreadsheet program count.
  Members from_1904 = book;
  from_1904.push_back({"xl/workbook.xml", DECL + "<workbook xmlns=\"" NS "\"><workbookPr date1904=\"1\"/></workbook>"});
  EXPECT_EQ(read(from_1904)[0][1], "2030-09-02");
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
  write_zip(dir / "book.csv", {{"xl/worksheets/sheet1.xml", sheet(R"(<row><c><v>1</v></c></row>)")}});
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
      {"学号 姓名\n101,李四", {{"学号", "姓名"}, {"101,李四"}}},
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
      {{"学号", "姓名", "Note"}, {2, 1, std::nullopt, std::nullopt}},
      {{"Name", "Gender"}, {std::nullopt, 0, 1, std::nullopt}},
      {{"学生编号", "学生姓名：", "性 别"}, {0, 1, 2, std::nullopt}},
      {{"", "姓名", "学生备注"}, {std::nullopt, 1, std::nullopt, 2}},
      {{"學號", "學生姓名", "性別", "備註"}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_columns(c.header), c.map) << c.header[0];
  EXPECT_EQ(norm(" Student No.：\u3000"), "studentno.");
  EXPECT_TRUE(is_header({"學號", "名稱"}));
  EXPECT_FALSE(is_header({"名称", "学 生"}));
  EXPECT_FALSE(is_header({"学", "号"}));  // a label is one cell
}

// A label is a header word and little else; a note, a title or a name that
// holds a header word is none.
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
      {"header without name column",
       {{"学号", "名称", "性别"}, {"1", "张三", "男"}},
       {{"1", "1", "男", ""}},
       {no_name_col}},
      {"header only", {{"学号", "名称"}}, {}, {no_name_col, none}},
      {"header only with a name", {{"姓名"}}, {}, {none}},
      {"gender in the third column", {{"1", "张三", "男"}}, {{"1", "张三", "男", ""}}, {}},
      {"numbers first", {{"001", "张三"}, {"002", "王五"}}, {{"001", "张三", "", ""}, {"002", "王五", "", ""}}, {}},
      {"names first", {{"张三", "001"}}, {{"001", "张三", "", ""}}, {}},
      {"gender needs three columns", {{"张三", "男"}}, {{"男", "张三", "", ""}}, {}},
      {"one numbered row of four is too few",
       {{"1", "甲"}, {"乙", "x"}, {"丙", "y"}, {"丁", "z"}},
       {{"甲", "1", "", ""}, {"x", "乙", "", ""}, {"y", "丙", "", ""}, {"z", "丁", "", ""}},
       {}},
      {"one numbered row of three is enough",
       {{"1", "甲"}, {"乙", "x"}, {"丙"}},
       {{"1", "甲", "", ""}, {"乙", "x", "", ""}},
       {"第 3 行没有姓名：丙（已跳过）"}},
      {"single column", {{"张三"}, {"李四"}}, {{"", "张三", "", ""}, {"", "李四", "", ""}}, {}},
      {"duplicates, repeated header and totals",
       {{"姓名", "学号"}, {"张三", "1"}, {"姓 名", "x"}, {"张三", "2"}, {"总计：", ""}, {"张三", "3"}, {"合计人数", "9"}},
       {{"1", "张三", "", ""}, {"9", "合计人数", "", ""}},
       {"第 3 行姓名重复：张三（已跳过）", "第 5 行姓名重复：张三（已跳过）"}},
      {"short rows and trimming",
       {{"学号", "姓名", "性别", "备注"}, {" 1 ", " 张三 "}, {"2"}, {"3", "李四", "女", " 班长 "}},
       {{"1", "张三", "", ""}, {"3", "李四", "女", "班长"}},
       {"第 2 行没有姓名：2（已跳过）"}},
      {"names compared exactly", {{"姓名"}, {"Ann"}, {"ann"}, {"A nn"}}, {{"", "Ann", "", ""}, {"", "ann", "", ""}, {"", "A nn", "", ""}}, {}},
      {"title row above the header",
       {{"高一(1)班学生名单", "", "", "", ""}, {"序号", "姓名", "学号", "性别", "备注"}, {"1", "张三", "2024001", "男", "班长"}},
       {{"2024001", "张三", "男", "班长"}},
       {"标题行：高一(1)班学生名单（已跳过）"}},
      {"merged title and a date line",
       {{}, {"高一(1)班学生名单"}, {"", "2024-09-01"}, {"学号", "姓名"}, {"1", "张三"}, {"2", ""}},
       {{"1", "张三", "", ""}},
       {"标题行：高一(1)班学生名单（已跳过）", "标题行：2024-09-01（已跳过）", "第 2 行没有姓名：2（已跳过）"}},
      {"a title with a header word and a date, a header without a name",
       {{"学生名单", "2024-09-01"}, {"学号", "性别", "备注"}, {"1", "男"}},
       {{"1", "1", "男", ""}},
       {"标题行：学生名单 2024-09-01（已跳过）", no_name_col}},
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
       {"第 1 行没有姓名：1 abc（已跳过）", "第 2 行没有姓名：2 " + std::string(30, 'x') + "张三李四王五赵六…（已跳过）",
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
    EXPECT_EQ(r.warnings.size(), titles == 10 ? titles : 0) << titles;
  }
}

TEST(Normalize, RowWarningsAreNamedUpToALimitAndThenCounted) {
  // A tab-separated header: the lines typed with spaces stay one cell, under
  // the number column, and give no name.
  RosterResult r = parse_roster_text("学号\t姓名\t性别\n2024001\t张三\t男\n2024004\u3000王小明\u3000男\n2024005\t\t男\n");
  EXPECT_EQ(r.students, (Students{{"2024001", "张三", "男", ""}}));
  EXPECT_THAT(r.warnings, ElementsAre("第 2 行没有姓名：2024004\u3000王小明\u3000男（已跳过）", "第 3 行没有姓名：2024005 男（已跳过）"));

  for (size_t extra : {0, 1, 1000}) {
    const size_t n = NAMED_ROW_WARNINGS + extra;
    Rows rows = {{"学号", "姓名"}, {"0", "张三"}};
    for (size_t i = 1; i <= n; ++i) {
      rows.push_back({std::to_string(i), "张三"});
      rows.push_back({std::to_string(i)});
    }
    RosterResult many = normalize_rows(rows);
    EXPECT_EQ(many.students.size(), 1u);
    ASSERT_EQ(many.warnings.size(), 2 * NAMED_ROW_WARNINGS + (extra ? 2 : 0)) << extra;
    EXPECT_EQ(many.warnings[0], "第 2 行姓名重复：张三（已跳过）");
    EXPECT_EQ(many.warnings[1], "第 3 行没有姓名：1（已跳过）");
    EXPECT_EQ(many.warnings[2 * NAMED_ROW_WARNINGS - 1], "第 " + std::to_string(2 * NAMED_ROW_WARNINGS + 1) + " 行没有姓名：" +
                                                              std::to_string(NAMED_ROW_WARNINGS) + "（已跳过）");
    if (extra) {
      EXPECT_EQ(many.warnings[2 * NAMED_ROW_WARNINGS], "另有 " + std::to_string(extra) + " 条重复姓名（已跳过）");
      EXPECT_EQ(many.warnings.back(), "另有 " + std::to_string(extra) + " 行没有姓名（已跳过）");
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
