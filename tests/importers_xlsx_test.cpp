// The workbook reader: the first worksheet of an XLSX or XLSM package as
// cell texts, and what it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "tests/support/error_of.hpp"
#include "tests/support/roster_corpus.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_fixture.hpp"
#include "velkor/core/importers.hpp"

namespace velkor::importers {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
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
using Rows = CellTable;

CellTable read(const Members& members) {
  TempDir dir;
  write_zip(dir / "book.xlsx", members);
  return read_xlsx_rows(dir / "book.xlsx");
}

using velkor::testing::error_of;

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


// A workbook is refused while it is read, as soon as it holds more rows with
// text than a roster is read up to (10,000 students and as many rows again
// for all that is no student), before the rows past them cost memory.  The
// limit is written in figures, so that a change of it shows here.
TEST(ReadXlsx, RefusesRowsBeyondARosterAsItReads) {
  std::vector<std::vector<std::string>> rows(20'000, {"学生"});
  TempDir dir;
  write_zip(dir / "book.xlsx", velkor::testing::corpus_workbook(rows));
  EXPECT_EQ(read_xlsx_rows(dir / "book.xlsx").size(), 20'000u);
  rows.push_back({"学生"});
  rows.insert(rows.begin(), 5, {});  // empty rows count for nothing
  write_zip(dir / "book.xlsx", velkor::testing::corpus_workbook(rows));
  EXPECT_EQ(error_of([&] { read_xlsx_rows(dir / "book.xlsx"); }),
            "工作表超过 20000 行（一个班级不会有这么多学生），不像是名单文件，已拒绝读取");
}

// Each row's number in the sheet is the one it says, or the one after the
// row before it; warnings name rows by these numbers.
TEST(ReadXlsx, RowNumbersAsTheSheetHasThem) {
  const Members book = {{"xl/worksheets/sheet1.xml",
                         sheet(R"(<row r="2"><c r="A2" t="inlineStr"><is><t>姓名</t></is></c></row>)"
                               R"(<row r="3"><c r="A3" t="inlineStr"><is><t>张三</t></is></c></row>)"
                               R"(<row r="7"/>)"
                               R"(<row r="12"><c r="A12" t="inlineStr"><is><t>张三</t></is></c></row>)"
                               R"(<row><c t="inlineStr"><is><t>共2人</t></is></c></row>)"
                               R"(<row r="x"><c t="inlineStr"><is><t>张三</t></is></c></row>)")}};
  TempDir dir;
  write_zip(dir / "book.xlsx", book);
  std::vector<size_t> numbers;
  EXPECT_EQ(read_xlsx_rows(dir / "book.xlsx", &numbers).size(), 6u);
  EXPECT_EQ(numbers, (std::vector<size_t>{2, 3, 7, 12, 13, 14}));
  RosterResult r = parse_roster_file(dir / "book.xlsx");
  EXPECT_THAT(r.warnings, ElementsAre("第 12 行姓名重复：张三（已跳过）", "第 13 行不像学生姓名：共2人（已跳过）",
                                      "第 14 行姓名重复：张三（已跳过）"));
  ASSERT_TRUE(r.header.has_value());
  EXPECT_EQ(r.header->row, 2u);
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


}  // namespace
}  // namespace velkor::importers
