/*
 * Checks the workbook writer from its smallest pieces up to finished files: style choice, cell and
 * sheet XML, sheet names and widths, then whole packages. Package tests write into a temporary
 * directory and read the result back through the zip helpers, the roster importer or a Python
 * script using openpyxl. Much of the expected XML is compared as literal text, so a changed
 * attribute order or number format fails here even if the workbook still opens. The small builders
 * and the sample sections are shared, and several tests rely on the exact row positions the
 * samples produce.
 */
#include "velkor/core/xlsx_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "tests/support/zip_fixture.hpp"
#include "velkor/core/files.hpp"
#include "velkor/core/importers.hpp"
#include "velkor/core/text.hpp"

namespace velkor::xlsx_writer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using velkor::testing::TempDir;
using velkor::testing::zip_member;
using velkor::testing::zip_names;

// There is no line break after the declaration. Expected parts are built by joining straight onto
// it, and the styles test demands a part without any newline.
const std::string DECL = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// NaN is neither above, below nor equal to zero, so sign tests alone cannot place it. The cases
// below want it muted in a change column and written as the text "nan" in a cell.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The search resumes one character after each hit, so overlapping matches would count too. Callers
// include the closing bracket or a space in the pattern: "<font>" does not match "<fonts count",
// which would otherwise add one to the total.
size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t pos = s.find(part); pos != std::string::npos; pos = s.find(part, pos + 1)) ++n;
  return n;
}

// ---- styles --------------------------------------------------------------------------

TEST(Styles, PartHoldsTheTablesInOrder) {
  const std::string& xml = styles_xml();
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the part begins with this text. An ordinary find would also accept the text further in.
  EXPECT_EQ(xml.rfind(DECL + "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                              "<fonts count=\"9\"><font><sz val=\"10\"/><color rgb=\"FF1F2937\"/>",
                      0),
            0u);
  EXPECT_THAT(xml, HasSubstr("<font><sz val=\"14\"/><b/><color rgb=\"FFFFFFFF\"/><name val=\"微软雅黑\"/>"
                             "<family val=\"2\"/></font>"));
  EXPECT_THAT(xml, HasSubstr("<font><sz val=\"9\"/><color rgb=\"FF64748B\"/><name val=\"微软雅黑\"/>"
                             "<family val=\"2\"/></font><font><sz val=\"10\"/><color rgb=\"FF94A3B8\"/>"));
  // Spreadsheet programs reserve the first two fills for "none" and "gray125", so the writer's own
  // colours start at index 2. Dropping either entry would shift the fillId numbers that the cell
  // formats below refer to.
  EXPECT_THAT(xml, HasSubstr("<fills count=\"6\"><fill><patternFill patternType=\"none\"/></fill>"
                             "<fill><patternFill patternType=\"gray125\"/></fill><fill><patternFill "
                             "patternType=\"solid\"><fgColor rgb=\"FF2563EB\"/><bgColor indexed=\"64\"/>"
                             "</patternFill></fill>"));
  EXPECT_THAT(xml, HasSubstr("<border><left style=\"thin\"><color rgb=\"FFD6DEE8\"/></left><right style=\"thin\">"
                             "<color rgb=\"FFD6DEE8\"/></right><top style=\"thin\"><color rgb=\"FFD6DEE8\"/></top>"
                             "<bottom style=\"thin\"><color rgb=\"FFD6DEE8\"/></bottom><diagonal/></border>"));
  // A cell's s attribute is an index into this list, so its order is part of the contract. Format
  // 0 is the default, 1 goes to the title in A1, 2 to the subtitle in A2 and 3 to the header row,
  // as the sheet tests expect.
  EXPECT_THAT(xml, HasSubstr(
                       "<cellXfs count=\"17\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                       "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"3\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
                       "applyFill=\"1\" applyAlignment=\"1\"><alignment horizontal=\"left\" vertical=\"center\" "
                       "indent=\"1\"/></xf>"
                       "<xf numFmtId=\"0\" fontId=\"7\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
                       "applyAlignment=\"1\"><alignment horizontal=\"left\" vertical=\"center\" indent=\"1\"/></xf>"
                       "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
                       "applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" "
                       "vertical=\"center\" wrapText=\"1\"/></xf>"));
  // The last of the 17 formats has index 16, the striped form of the muted style: 9 plus 7. The
  // text runs on to the closing tag, which shows that nothing follows the cell styles.
  EXPECT_THAT(xml, HasSubstr("<xf numFmtId=\"0\" fontId=\"8\" fillId=\"4\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
                             "applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" "
                             "vertical=\"center\"/></xf></cellXfs><cellStyles count=\"1\"><cellStyle name=\"常规\" "
                             "xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>"));
  // The counts match the elements that follow them.
  EXPECT_EQ(count(xml, "<font>"), 9u);
  EXPECT_EQ(count(xml, "<fill>"), 6u);
  EXPECT_EQ(count(xml, "<border>"), 2u);
  EXPECT_EQ(count(xml, "<xf "), 18u);  // one cell style format and 17 cell formats
  EXPECT_EQ(count(xml, "indent=\"1\""), 7u);
  EXPECT_EQ(xml.find('\n'), std::string::npos);
}

TEST(Styles, ChoiceByHeaderAndValue) {
  struct Case {
    Value value;
    const char* header;
    int style;
  };
  // The pairs pin the order of the rules as well as the results. Null is muted even under a header
  // that colours other values, so emptiness is decided first. A text holding both words for
  // falling and rising counts as a rise. Under the "most declined" header a positive 5 still gets
  // the falling style, because there the header decides and not the sign. "缺考" with a trailing
  // space no longer matches and is merely centred.
  std::vector<Case> cases = {
      {Value(), "退步较多(前3)", S_MUTED},
      {"", "姓名", S_MUTED},
      {" ", "姓名", S_BODY},
      {3, "名次变化", S_UP},
      {-1, "名次变化", S_DOWN},
      {0, "名次变化", S_MUTED},
      {0.0, "与均分差", S_MUTED},
      {-0.0, "分数变化", S_MUTED},
      {NaN, "分数变化", S_MUTED},
      {0.5, "进步之星(前3)", S_UP},
      {"张三 ↑5", "名次变化", S_UP},
      {"持平", "名次变化", S_MUTED},
      {"下降2", "名次变化", S_DOWN},
      {"由退步到进步", "名次变化", S_UP},
      {"由退步到进步", "进退步", S_UP},
      {5, "退步较多(前3)", S_DOWN},
      {"张三", "退步较多(前3)", S_DOWN},
      {"缺考", "状态", S_MUTED},
      {"缺考 ", "状态", S_CENTER},
      {"进步", "状态", S_UP},
      {"退步", "进退步", S_DOWN},
      {5, "状态", S_CENTER},
      {12, "名次", S_NUMBER},
      {"12", "名次", S_CENTER},
      {"2023001", "学号", S_CENTER},
      {"张三", "姓名", S_BODY},
      {85.5, "姓名", S_NUMBER},
      {"↑", "名次变化 ", S_BODY},  // headers compare exactly
  };
  for (const Case& c : cases) {
    EXPECT_EQ(style_for(c.value, c.header, false), c.style) << c.header << " " << c.value.str();
    int striped = style_for(c.value, c.header, true);
    // Striped formats lie seven above the plain ones: body 4 becomes 11 and muted 9 becomes 16.
    // The offset is seven and not six because the label format of key-value sheets, which has no
    // striped form, sits between them at index 10.
    EXPECT_EQ(striped, c.style + 7) << c.header << " " << c.value.str();
  }
}

// ---- worksheet part ----------------------------------------------------------------------

std::string inline_cell(const std::string& ref, int s, const std::string& text) {
  // The text is inserted as given, so callers pass it already escaped, for example "成绩 &amp; 排名".
  // The preserve attribute keeps leading and trailing blanks from being dropped by a reader.
  return "<c r=\"" + ref + "\" s=\"" + std::to_string(s) + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
         text + "</t></is></c>";
}

TEST(Sheet, WholePartOfATwoRowSection) {
  // Row 4 is plain and row 5 striped, which shows in the style numbers: the student number goes
  // from 5 to 12 and the name from 4 to 11. The missing score in C5 is muted and striped, 9 plus 7
  // giving 16, and has no value element.
  std::string xml = sheet_xml("成绩", "一班", {"学号", "姓名", "分数"}, {{"001", "张三", 95.5}, {"002", "李四", Value()}},
                              {9, 10, 9});
  // The worksheet schema fixes the order of these elements: cols before sheetData, then
  // autoFilter, mergeCells and pageMargins. Programs may refuse a sheet that has them in another
  // order, so the whole part is compared and not just its pieces. The pane freezes the three rows
  // above the data, hence A4 as its first scrolling cell.
  std::string expected =
      DECL +
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1:C5\"/>"
      "<sheetViews><sheetView showGridLines=\"0\" workbookViewId=\"0\"><pane ySplit=\"3\" topLeftCell=\"A4\" "
      "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"20\"/>"
      "<cols><col min=\"1\" max=\"1\" width=\"9\" customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"10\" "
      "customWidth=\"1\"/><col min=\"3\" max=\"3\" width=\"9\" customWidth=\"1\"/></cols><sheetData>"
      "<row r=\"1\" ht=\"34\" customHeight=\"1\">" +
      inline_cell("A1", 1, "成绩") + "</row><row r=\"2\" ht=\"22\" customHeight=\"1\">" + inline_cell("A2", 2, "一班") +
      "</row><row r=\"3\" ht=\"28\" customHeight=\"1\">" + inline_cell("A3", 3, "学号") + inline_cell("B3", 3, "姓名") +
      inline_cell("C3", 3, "分数") + "</row><row r=\"4\" ht=\"21\" customHeight=\"1\">" + inline_cell("A4", 5, "001") +
      inline_cell("B4", 4, "张三") + "<c r=\"C4\" s=\"6\"><v>95.5</v></c></row><row r=\"5\" ht=\"21\" customHeight=\"1\">" +
      inline_cell("A5", 12, "002") + inline_cell("B5", 11, "李四") +
      "<c r=\"C5\" s=\"16\"/></row></sheetData><autoFilter ref=\"A3:C5\"/><mergeCells count=\"2\"><mergeCell "
      "ref=\"A1:C1\"/><mergeCell ref=\"A2:C2\"/></mergeCells><pageMargins left=\"0.3\" right=\"0.3\" top=\"0.5\" "
      "bottom=\"0.5\" header=\"0.2\" footer=\"0.2\"/></worksheet>";
  EXPECT_EQ(xml, expected);
}

TEST(Sheet, ShapesAndCells) {
  // No data rows: everything ends on row 3.
  std::string empty = sheet_xml("t", "", {"a", "b", "c"}, {}, {9, 9, 9});
  EXPECT_THAT(empty, HasSubstr("<dimension ref=\"A1:C3\"/>"));
  EXPECT_THAT(empty, HasSubstr("<autoFilter ref=\"A3:C3\"/>"));
  EXPECT_THAT(empty, Not(HasSubstr("<row r=\"4\"")));
  EXPECT_THAT(empty, HasSubstr(inline_cell("A2", 2, "")));  // an empty subtitle still writes A2

  // One header; no headers at all (no cols element, no header cells).
  EXPECT_THAT(sheet_xml("t", "", {"a"}, {}, {9}), HasSubstr("<mergeCell ref=\"A1:A1\"/><mergeCell ref=\"A2:A2\"/>"));
  // The headers decide how many cells a row gets. With none, the values 1 and 2 are not written,
  // yet row 4 itself still appears with its height.
  std::string bare = sheet_xml(Value(), "", {}, {{1, 2}}, {});
  EXPECT_THAT(bare, Not(HasSubstr("<cols")));
  EXPECT_THAT(bare, HasSubstr("<c r=\"A1\" s=\"1\"/>"));  // a null title
  EXPECT_THAT(bare, HasSubstr("<row r=\"3\" ht=\"28\" customHeight=\"1\"></row><row r=\"4\" ht=\"21\" "
                              "customHeight=\"1\"></row>"));

  // The 27th column is the first with two letters. The call also passes no widths at all, so the
  // width list may be shorter than the header list.
  std::vector<std::string> many(27, "h");
  EXPECT_THAT(sheet_xml("t", "", many, {}, {}), HasSubstr("<dimension ref=\"A1:AA3\"/>"));

  // Short and long rows; a key-value sheet labels its first column.
  std::string kv = sheet_xml("t", "", {"项目", "值"}, {{"班级"}, {"人数", 40, "extra"}, {}}, {9, 9});
  EXPECT_THAT(kv, HasSubstr(inline_cell("A4", 10, "班级") + "<c r=\"B4\" s=\"9\"/>"));
  EXPECT_THAT(kv, HasSubstr(inline_cell("A5", 10, "人数") + "<c r=\"B5\" s=\"13\"><v>40</v></c></row>"));
  EXPECT_THAT(kv, HasSubstr("<c r=\"A6\" s=\"10\"/><c r=\"B6\" s=\"9\"/>"));
  EXPECT_THAT(kv, Not(HasSubstr("extra")));

  struct CellCase {
    Value value;
    std::string xml;
  };
  // The style passed in is kept whatever the value is. Integers and doubles keep different
  // spellings, 85 against 85.0, which lets a reader tell the types apart. Infinity and NaN have no
  // numeric form in a cell, so they go out as text. Quotes stay as they are because only "&", "<"
  // and ">" are escaped in element text. The dropped characters include U+FFFE, which XML forbids,
  // and a byte that is not valid UTF-8.
  std::vector<CellCase> cells = {
      {85, "<c r=\"B7\" s=\"6\"><v>85</v></c>"},
      {-3, "<c r=\"B7\" s=\"6\"><v>-3</v></c>"},
      {85.0, "<c r=\"B7\" s=\"6\"><v>85.0</v></c>"},
      {1e16, "<c r=\"B7\" s=\"6\"><v>1e+16</v></c>"},
      {0.00001, "<c r=\"B7\" s=\"6\"><v>1e-05</v></c>"},
      {NaN, inline_cell("B7", 6, "nan")},
      {-std::numeric_limits<double>::infinity(), inline_cell("B7", 6, "-inf")},
      {"1<2 & 3>2 \"q\" 'a'", inline_cell("B7", 6, "1&lt;2 &amp; 3&gt;2 \"q\" 'a'")},
      {"  lead", inline_cell("B7", 6, "  lead")},
      // Characters that XML cannot carry are dropped; tab, LF and CR stay.
      {"a\x01\x08\x0B\x1F\tb\nc\rd\xEF\xBF\xBE\xFF", inline_cell("B7", 6, "a\tb\nc\rd")},
      {Value(), "<c r=\"B7\" s=\"6\"/>"},
  };
  for (const CellCase& c : cells) EXPECT_EQ(cell_xml("B7", c.value, S_NUMBER), c.xml) << c.value.str();
}

TEST(Sheet, TextsLongerThanACellAreCut) {
  // Counted in UTF-16 units, as spreadsheet programs count: a character
  // beyond the Basic Multilingual Plane takes two and is never split.
  const std::string rare = "\xF0\xA9\xB7\xBC";  // U+29DFC
  // The mark "…" takes one unit itself, so a text that is cut keeps at most max - 1 units of its
  // own.
  const size_t max = MAX_CELL_UNITS;
  // Here n counts pieces and not bytes, so a Chinese character repeated 40,000 times is 40,000
  // units long though it fills 120,000 bytes.
  auto times = [](size_t n, const std::string& piece) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* what;
    std::string text, shown;
  };
  // In the case without room for a pair, max - 2 letters, a pair and "b" make max + 1 units, so
  // the text must be cut to max - 1. One unit is left after the letters, the pair needs two, and
  // it goes entirely, leaving max - 1 units with the mark. The last two cases fix the order of
  // work: unwritable characters are removed before counting, and escaping comes after it.
  std::vector<Case> cases = {
      {"as long as a cell holds", times(max, "a"), times(max, "a")},
      {"one more", times(max + 1, "a"), times(max - 1, "a") + "…"},
      {"a 40,000-character name", times(40000, "张"), times(max - 1, "张") + "…"},
      {"a pair that ends on the limit", times(max - 2, "a") + rare, times(max - 2, "a") + rare},
      {"a pair across the limit", times(max - 1, "a") + rare, times(max - 1, "a") + "…"},
      {"no room for a pair beside the mark", times(max - 2, "a") + rare + "b", times(max - 2, "a") + "…"},
      {"dropped characters do not count", times(max, "a") + times(10, "\x01"), times(max, "a")},
      {"an entity is one character", times(max, "&"), times(max, "&amp;")},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_xml("A4", c.text, S_BODY), inline_cell("A4", S_BODY, c.shown)) << c.what;

  // The workbook counts the cells it cut, wherever they stand.
  TempDir dir;
  const std::string name = times(40000, "张");
  // Starting from 99 shows that the writer sets the counter and does not add to it. The second
  // write below checks the same by going from 3 back to 0.
  size_t cut = 99;
  auto path = write_xlsx(dir / "long.xlsx", {{name, {"姓名", name}, {{name, "x"}, {"李四", "y"}}}}, "t", "", &cut);
  EXPECT_EQ(cut, 3u);  // the title, a header and a name
  CellTable back = importers::read_xlsx_rows(path);
  // Title, subtitle, header and two data rows make five, with the empty subtitle still taking a
  // row. Counting from zero, index 3 is therefore the first student, in sheet row 4.
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(back[3][0], times(max - 1, "张") + "…");
  EXPECT_EQ(back[4][0], "李四");
  write_xlsx(path, {{"短", {"姓名"}, {{"李四"}}}}, "t", "", &cut);
  EXPECT_EQ(cut, 0u);
}

TEST(Sheet, ColumnLetters) {
  // Column letters work like base 26 without a zero digit, so each jump in length is tested on
  // both sides: 26 is Z and 27 is AA, 702 is ZZ and 703 is AAA. XFD is the last column the format
  // allows: 24 * 676 + 6 * 26 + 4 = 16384. Zero and negative numbers give an empty text.
  std::vector<std::pair<int64_t, std::string>> cases = {{1, "A"},  {26, "Z"},  {27, "AA"},  {52, "AZ"}, {53, "BA"},
                                                        {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {0, ""}, {-5, ""}};
  for (const auto& [index, letters] : cases) EXPECT_EQ(col_letter(index), letters) << index;
}

// ---- package ---------------------------------------------------------------------------------

TEST(Package, SheetNames) {
  // The set carries the names already given out from one call to the next, so the order of the
  // titles matters.
  std::unordered_set<std::string> used;
  std::vector<std::string> got;
  const std::string forty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  for (const char* title : {"成绩", "成绩", "成绩", "a/b:c", "[x]", "", " \u3000 ", "???", "A\x01", "A"})
    got.push_back(sheet_name(title, used));
  EXPECT_THAT(got, ElementsAre("成绩", "成绩_2", "成绩_3", "a_b_c", "_x_", "工作表", "工作表_2", "___", "A", "A_2"));

  std::unordered_set<std::string> used2;
  std::vector<std::string> long_names;
  // Sheet names may hold 31 characters, and the suffix has to fit inside that. "_2" leaves 29
  // characters of the title and "_10" leaves 28, counted in characters and not in bytes.
  for (int i = 0; i < 10; ++i) long_names.push_back(sheet_name(forty, used2));
  EXPECT_EQ(long_names[0], velkor::text::first_chars(forty, 31));
  EXPECT_EQ(long_names[1], velkor::text::first_chars(forty, 29) + "_2");
  EXPECT_EQ(long_names[9], velkor::text::first_chars(forty, 28) + "_10");

  // The suffix is raised until the name is free. "A_2" is already taken here by a title spelled
  // that way, so the second "A" moves on to "A_3".
  std::unordered_set<std::string> used3;
  EXPECT_EQ(sheet_name("A", used3), "A");
  EXPECT_EQ(sheet_name("A_2", used3), "A_2");
  EXPECT_EQ(sheet_name("A", used3), "A_3");
}

TEST(Package, TextWidthAndSuffix) {
  // Width is measured on the text as written. A Chinese character counts as two, so two of them
  // give 4, and 85.0 also gives 4 because its ".0" is included.
  EXPECT_EQ(text_width("姓名"), 4);
  EXPECT_EQ(text_width(Value()), 0);
  EXPECT_EQ(text_width(85.0), 4);
  EXPECT_EQ(text_width(-12), 3);
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "字";
  // Seventy wide characters would measure 140, but the width stops at 60.
  EXPECT_EQ(text_width(seventy), 60);
  // A matching extension is kept in whatever case it has, and ".csv" is replaced. An unknown
  // ending such as ".c" is taken as part of the name, so "a.b.c" becomes "a.b.c.xlsx" and loses
  // nothing.
  std::vector<std::pair<std::string, std::string>> paths = {
      {"out/报告", "out/报告.xlsx"}, {"报告.csv", "报告.xlsx"}, {"报告.XLSX", "报告.XLSX"}, {"a.b.c", "a.b.c.xlsx"},
      {".hidden", ".hidden.xlsx"},   {"name.", "name..xlsx"},   {"/tmp/x.xlsx", "/tmp/x.xlsx"}};
  for (const auto& [in, out] : paths) EXPECT_EQ(velkor::files::export_path(in, ".xlsx").string(), out) << in;
}

// The first section has two rows and the second three, which fixes the ranges A3:B5 and A3:D6
// expected by other tests. The rank changes 2, -1 and 0 put a rise, a fall and no change in D4, D5
// and D6, where the openpyxl test reads their colours. The null score lands in C5.
std::vector<ExportSection> sample_sections() {
  return {
      {"班级概况", {"项目", "内容"}, {{"班级", "高一(1)班"}, {"学生人数", 3}}},
      {"成绩 & 排名", {"学号", "姓名", "语文", "名次变化"},
       {{"001", "张三", 95.5, 2}, {"002", "李四", Value(), -1}, {"003", "欧阳小五", 88.0, 0}}},
  };
}

TEST(Package, MembersAndFixedParts) {
  TempDir dir;
  // The target folder does not exist yet and the name has no extension. The writer creates the one
  // and adds the other, so callers must use the returned path and not the one they passed in.
  auto path = write_xlsx(dir / "out" / "报告", sample_sections(), "标题 <一班>", "副标题");
  EXPECT_EQ(path, dir / "out" / "报告.xlsx");
  // This matcher checks order as well as presence, so moving a part within the package fails the
  // test.
  EXPECT_THAT(zip_names(path),
              ElementsAre("[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
                          "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                          "xl/worksheets/sheet2.xml"));
  const std::string ws = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
  // The default type for ".xml" is only the generic one, so the workbook, each sheet, the styles
  // and both property parts need an override of their own.
  EXPECT_EQ(zip_member(path, "[Content_Types].xml"),
            DECL +
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
                "Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
                "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" +
                ws + "\"/><Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"" + ws +
                "\"/><Override PartName=\"/xl/styles.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/><Override "
                "PartName=\"/docProps/core.xml\" "
                "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/><Override "
                "PartName=\"/docProps/app.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/></Types>");
  // The filter names count sheets from 0 in localSheetId, while sheetId starts at 1. Each range
  // runs from header row 3 to row 3 plus the number of rows, so two rows end at 5 and three at 6.
  // It must agree with the autoFilter range in the sheet itself.
  EXPECT_EQ(zip_member(path, "xl/workbook.xml"),
            DECL +
                "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><bookViews>"
                "<workbookView xWindow=\"0\" yWindow=\"0\" windowWidth=\"24000\" windowHeight=\"14000\"/></bookViews>"
                "<sheets><sheet name=\"班级概况\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"成绩 &amp; 排名\" "
                "sheetId=\"2\" r:id=\"rId2\"/></sheets><definedNames>"
                "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">'班级概况'!$A$3:$B$5"
                "</definedName><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"1\" hidden=\"1\">"
                "'成绩 &amp; 排名'!$A$3:$D$6</definedName></definedNames><calcPr calcId=\"124519\"/></workbook>");
  const std::string rt = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // The sheets take rId1 onwards, matching the r:id values in the workbook part, and the styles
  // take the next free number, here rId3. Numbering the two parts differently would attach sheets
  // to the wrong targets.
  EXPECT_EQ(zip_member(path, "xl/_rels/workbook.xml.rels"),
            DECL + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"" + rt + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                   "<Relationship Id=\"rId2\" Type=\"" + rt + "worksheet\" Target=\"worksheets/sheet2.xml\"/>"
                   "<Relationship Id=\"rId3\" Type=\"" + rt + "styles\" Target=\"styles.xml\"/></Relationships>");
  EXPECT_EQ(zip_member(path, "xl/styles.xml"), styles_xml());

  std::string app = zip_member(path, "docProps/app.xml");
  // The two sizes of "2" mean different things. The titles vector counts the sheets, while the
  // heading vector counts its own two variants, a label and a number. The sheet count inside the
  // headings is the i4 value.
  EXPECT_THAT(app, HasSubstr("<Application>Velkor</Application><AppVersion>1.0</AppVersion><TitlesOfParts><vt:vector "
                             "size=\"2\" baseType=\"lpstr\"><vt:lpstr>班级概况</vt:lpstr><vt:lpstr>成绩 &amp; "
                             "排名</vt:lpstr></vt:vector></TitlesOfParts><HeadingPairs><vt:vector size=\"2\" "
                             "baseType=\"variant\"><vt:variant><vt:lpstr>工作表</vt:lpstr></vt:variant><vt:variant>"
                             "<vt:i4>2</vt:i4></vt:variant></vt:vector></HeadingPairs></Properties>"));

  std::string core = zip_member(path, "docProps/core.xml");
  EXPECT_THAT(core, HasSubstr("<dc:title>标题 &lt;一班&gt;</dc:title><dc:creator>Orvane</dc:creator>"
                              "<cp:lastModifiedBy>Orvane</cp:lastModifiedBy><dcterms:created xsi:type=\"dcterms:W3CDTF\">"));
  // The marker is eight characters long, so adding 8 lands on the first digit. The first match
  // belongs to the creation time and the last to the modification time. The value depends on the
  // clock, so only its shape is checked, 10 date characters, "T", 8 for the time and "Z" making
  // 20, and that both are equal.
  size_t c = core.find("W3CDTF\">") + 8, m = core.rfind("W3CDTF\">") + 8;
  std::string created = core.substr(c, 20), modified = core.substr(m, 20);
  EXPECT_EQ(created, modified);
  EXPECT_EQ(created.size(), 20u);
  EXPECT_EQ(created[10], 'T');
  EXPECT_EQ(created.back(), 'Z');

  // Widths: "姓名" over names of up to four characters measures 4 and 8, so 12;
  // one-digit numbers under a short header are raised to 9.
  std::string sheet2 = zip_member(path, "xl/worksheets/sheet2.xml");
  EXPECT_THAT(sheet2, HasSubstr("<col min=\"2\" max=\"2\" width=\"12\" customWidth=\"1\"/>"));
  // Here the header is the widest text: four Chinese characters measure 8, and the same margin of
  // 4 gives 12.
  EXPECT_THAT(sheet2, HasSubstr("<col min=\"4\" max=\"4\" width=\"12\" customWidth=\"1\"/>"));
  EXPECT_THAT(sheet2, HasSubstr(inline_cell("A1", 1, "成绩 &amp; 排名")));
  EXPECT_THAT(sheet2, HasSubstr(inline_cell("A2", 2, "副标题")));
  // A null cell reaches the sheet as an empty text.
  EXPECT_THAT(sheet2, HasSubstr(inline_cell("C5", 16, "")));
}

TEST(Package, FilterNamesQuoteTheSheetName) {
  // An apostrophe in the sheet name is doubled inside the quotes; a sheet
  // without rows filters its header row alone.
  TempDir dir;
  // Both sections carry the same title, so the second gets "_2", which belongs inside the quotes.
  // Two layers of escaping apply: the apostrophe is doubled for the formula, and the angle
  // brackets are escaped for XML.
  auto path = write_xlsx(dir / "q.xlsx", {{"O'Neil <1>", {"学号"}, {}}, {"O'Neil <1>", {"a", "b"}, {{1, 2}}}});
  EXPECT_THAT(zip_member(path, "xl/workbook.xml"),
              HasSubstr("<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">"
                        "'O''Neil &lt;1&gt;'!$A$3:$A$3</definedName><definedName name=\"_xlnm._FilterDatabase\" "
                        "localSheetId=\"1\" hidden=\"1\">'O''Neil &lt;1&gt;_2'!$A$3:$B$4</definedName></definedNames>"));
}

TEST(Package, NoSections) {
  TempDir dir;
  auto path = write_xlsx(dir / "empty.xlsx", {});
  // These are the nine members of the two-sheet workbook less its two sheets.
  EXPECT_EQ(zip_names(path).size(), 7u);
  // With no sheets the definedNames element is left out altogether, so calcPr follows the sheet
  // list directly.
  EXPECT_THAT(zip_member(path, "xl/workbook.xml"), HasSubstr("<sheets></sheets><calcPr"));
  // With no sheets before it, the styles relationship takes the first number.
  EXPECT_THAT(zip_member(path, "xl/_rels/workbook.xml.rels"), HasSubstr("Id=\"rId1\""));
  EXPECT_THAT(zip_member(path, "docProps/app.xml"),
              HasSubstr("<vt:vector size=\"0\" baseType=\"lpstr\"></vt:vector>"));
  EXPECT_THAT(zip_member(path, "docProps/app.xml"), HasSubstr("<vt:i4>0</vt:i4>"));
  // No title was passed, so this is the default one.
  EXPECT_THAT(zip_member(path, "docProps/core.xml"), HasSubstr("<dc:title>分析数据</dc:title>"));
}

TEST(Package, RoundTripThroughTheRosterReader) {
  TempDir dir;
  // The data mixes what the writer changes with what the reader changes. Control characters are
  // lost on writing, while the blank before the first name is written out and trimmed only on
  // reading.
  std::vector<ExportSection> sections = {
      {"名单\x01", {"学号", "姓名", "分数"}, {{"001", " 张三", 95.5}, {"002", "李\x02四", Value()}, {3, "王五", 7}}},
      {"第二页", {}, {}},
  };
  auto path = write_xlsx(dir / "r.xlsx", sections, "t", "");
  // The reader returns the first sheet only, with numbers as text. The empty subtitle comes back
  // as an empty row, and the missing score at the end of a row is dropped, leaving two cells.
  EXPECT_EQ(importers::read_xlsx_rows(path),
            (CellTable{{"名单"}, {}, {"学号", "姓名", "分数"}, {"001", "张三", "95.5"}, {"002", "李四"},
                                  {"3", "王五", "7"}}));
}

TEST(Package, FailuresLeaveTheOldFile) {
  TempDir dir;
  // A file where a folder is needed.
  velkor::testing::write_file(dir / "file", "x");
  EXPECT_THROW(write_xlsx(dir / "file" / "a.xlsx", sample_sections()), std::filesystem::filesystem_error);
  // A folder where the file should go.
  std::filesystem::create_directories(dir / "taken.xlsx");
  // A filesystem_error is also a runtime_error, so this check accepts either one.
  EXPECT_THROW(write_xlsx(dir / "taken.xlsx", sample_sections()), std::runtime_error);

  // Running out of room part-way: the earlier workbook survives and no
  // temporary file is left behind.
  auto path = write_xlsx(dir / "keep.xlsx", sample_sections());
  const std::string before = velkor::testing::read_file(path);
  std::vector<ExportSection> big = {{"大", {"a", "b"}, {}}};
  // The workbook must outgrow the 16 KiB allowed below, or the write would succeed and prove
  // nothing. Keep this in mind when reducing the number of rows.
  for (int i = 0; i < 20000; ++i) big[0].rows.push_back({i, "行" + std::to_string(i * 7919)});
  EXPECT_TRUE(velkor::testing::throws_when_disk_fills(16 * 1024, [&] { write_xlsx(path, big); }));
  EXPECT_EQ(velkor::testing::read_file(path), before);
  size_t files = 0;
  // Adding the bool counts 1 for each regular file, so the folder "taken.xlsx" is left out.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // "file" and "keep.xlsx"
}

// ---- a real spreadsheet client ------------------------------------------------------------------

const char* const OPENPYXL_SCRIPT = R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print("sheets=" + "|".join(wb.sheetnames))
print("title=" + (wb.properties.title or ""))
for ws in wb.worksheets:
    n = ws.title
    print(n + ".freeze=" + str(ws.freeze_panes))
    print(n + ".merged=" + ",".join(sorted(str(r) for r in ws.merged_cells.ranges)))
    print(n + ".filter=" + str(ws.auto_filter.ref))
    for row in ws.iter_rows(min_row=1, max_row=ws.max_row):
        for c in row:
            if c.value is not None:
                print("%s.%s=%s:%r" % (n, c.coordinate, type(c.value).__name__, c.value))
s = wb.worksheets[1]
def style(ref):
    c = s[ref]
    return "bold=%s color=%s fill=%s h=%s" % (c.font.b, c.font.color.rgb if c.font.color else None,
                                              c.fill.fgColor.rgb if c.fill.fill_type else None,
                                              c.alignment.horizontal)
for ref in ("A1", "A3", "C4", "D4", "D5", "D6", "C5", "B5"):
    print("style." + ref + "=" + style(ref))
label = wb.worksheets[0]["A5"]
print("label=bold=%s fill=%s" % (label.font.b, label.fill.fgColor.rgb))
print("width.B=%s" % s.column_dimensions["B"].width)
)PY";

TEST(Openpyxl, ReadsTheWorkbook) {
  // Without Python the test fails and is not skipped, so a missing interpreter cannot hide a
  // broken workbook.
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3")) << "python3 is installed by scripts/install-deps.sh";
  TempDir dir;
  // Beside the sample: a sheet without headers (no cols element) and text
  // with control characters, which XML cannot carry.
  std::vector<ExportSection> sections = sample_sections();
  // The literal is split because a hex escape takes in as many hex digits as follow it: "\x01b"
  // would be read as a single escape and swallow the "b".
  sections.push_back({"控制\x07字符", {"备注"}, {{"a\x01" "b\x1F"}}});
  // An empty title gives the fallback sheet name. The values 1 and 2 have no headers above them
  // and are not written, and each merged range shrinks to a single cell, which openpyxl prints as
  // "A1" and "A2".
  sections.push_back({"", {}, {{1, 2}}});
  auto path = write_xlsx(dir / "book.xlsx", sections, "分析", "高一(1)班 · 2024");
  velkor::testing::write_file(dir / "check.py", OPENPYXL_SCRIPT);
  // Error output is joined to normal output, so a Python traceback ends up in the failure message
  // below.
  std::string cmd = "/usr/bin/python3 '" + (dir / "check.py").string() + "' '" + path.string() + "' 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe is closed only after it has been read to the end. Closing it earlier could stop the
  // script in the middle of its output and give a failing status.
  int status = pclose(p);
  ASSERT_EQ(status, 0) << out;

  std::map<std::string, std::string> got;
  size_t start = 0;
  // Lines are split at their first "=", so a value may contain more of them: "style.A1=bold=True
  // ..." has the key "style.A1" and keeps the rest whole. If the last line has no line break,
  // substr stops at the end of the text and the loop finishes.
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    size_t eq = line.find('=');
    if (eq != std::string::npos) got[line.substr(0, eq)] = line.substr(eq + 1);
    start = end == std::string::npos ? out.size() : end + 1;
  }
  // Only selected keys are checked, and other printed lines are ignored. The type before each
  // value matters: 88.0 has to come back as a float and 3 as an int. A rise is red (FFC62828) and
  // a fall green (FF17864B), and row 5 has the stripe fill.
  std::map<std::string, std::string> want = {
      {"sheets", "班级概况|成绩 & 排名|控制字符|工作表"},
      {"控制字符.A4", "str:'ab'"},
      {"工作表.merged", "A1,A2"},
      {"title", "分析"},
      {"班级概况.freeze", "A4"},
      {"班级概况.merged", "A1:B1,A2:B2"},
      {"班级概况.A1", "str:'班级概况'"},
      {"班级概况.A5", "str:'学生人数'"},
      {"班级概况.B5", "int:3"},
      {"成绩 & 排名.freeze", "A4"},
      {"成绩 & 排名.merged", "A1:D1,A2:D2"},
      {"成绩 & 排名.filter", "A3:D6"},
      {"成绩 & 排名.A2", "str:'高一(1)班 · 2024'"},
      {"成绩 & 排名.D3", "str:'名次变化'"},
      {"成绩 & 排名.A4", "str:'001'"},
      {"成绩 & 排名.C4", "float:95.5"},
      {"成绩 & 排名.C5", "str:''"},
      {"成绩 & 排名.C6", "float:88.0"},
      {"成绩 & 排名.D5", "int:-1"},
      {"style.A1", "bold=True color=FFFFFFFF fill=FF1E3A5F h=left"},
      {"style.A3", "bold=True color=FFFFFFFF fill=FF2563EB h=center"},
      {"style.C4", "bold=False color=FF243247 fill=None h=right"},
      {"style.D4", "bold=True color=FFC62828 fill=None h=center"},
      {"style.D5", "bold=True color=FF17864B fill=FFF3F6FB h=center"},
      {"style.D6", "bold=False color=FF94A3B8 fill=None h=center"},
      {"style.B5", "bold=False color=FF243247 fill=FFF3F6FB h=left"},
      {"label", "bold=True fill=FFE8F0FE"},
      {"width.B", "12.0"},
  };
  // Looking up an absent key yields an empty text, so a line the script did not print shows up as
  // a mismatch.
  for (const auto& [key, value] : want) EXPECT_EQ(got[key], value) << key << "\n" << out;
}

}  // namespace
}  // namespace velkor::xlsx_writer
