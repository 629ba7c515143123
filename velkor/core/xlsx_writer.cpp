// The workbook writer: styles part, worksheet parts and the package.
#include "velkor/core/xlsx_writer.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "velkor/core/files.hpp"
#include "velkor/core/text.hpp"

namespace velkor::xlsx_writer {

namespace {

// Each XML part starts with this declaration.
constexpr const char* DECLARATION = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr const char* MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";
// A prefix, not a whole type: the relationship builders append "worksheet", "styles",
// "officeDocument" or "extended-properties" to it.
constexpr const char* REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Deflate level of the members: zlib's default balance of size and speed
// (libzip's own default is the slow level 9).
constexpr zip_uint32_t DEFLATE_LEVEL = 3;

// ---- escaping --------------------------------------------------------------------

// How append_xml writes special characters.
enum class Escape { NONE, TEXT, ATTRIBUTE };

// Whether XML 1.0 can carry the character `cp`, decoded from `bytes`: not
// the C0 controls other than tab, LF and CR, not U+FFFE and U+FFFF, and no
// byte that is not part of valid UTF-8 (which decodes to U+FFFD by itself).
bool xml_char(char32_t cp, std::string_view bytes) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  if (cp == 0xFFFD) return bytes == "\xEF\xBF\xBD";
  return cp != 0xFFFE && cp != 0xFFFF;
}

// Appends `s` for an XML part: every character that XML 1.0 does not allow
// is dropped, so that the part always parses; then "&", "<" and ">" become
// entities (and in an attribute value the double quote).
void append_xml(std::string& out, std::string_view s, Escape mode) {
  // ASCII is handled byte by byte without the decoder; longer sequences are decoded only to be
  // judged, and their original bytes are copied. Dropping happens in every mode, so Escape::NONE
  // still filters the text even though it writes no entities.
  size_t pos = 0;
  while (pos < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      ++pos;
      // Empty bytes are enough here, because xml_char looks at them only for U+FFFD, which an
      // ASCII byte cannot be.
      if (!xml_char(c, {})) continue;
      if (mode != Escape::NONE) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"' && mode == Escape::ATTRIBUTE) out += "&quot;";
        else out += static_cast<char>(c);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    size_t start = pos;
    char32_t cp = text::next_code_point(s, pos);
    std::string_view bytes = s.substr(start, pos - start);
    if (xml_char(cp, bytes)) out.append(bytes);
  }
}

// Where a cell's text is cut so that, with "…" after it, the cell holds at
// most MAX_CELL_UNITS of the characters that append_xml writes; npos when
// the whole text fits.
size_t cell_cut(std::string_view s) {
  if (s.size() <= MAX_CELL_UNITS) return std::string_view::npos;  // a character never has more units than bytes
  // Units are UTF-16 units, so a character above U+FFFF counts 2. The cut is noted at the first
  // character that would leave no unit for "…", but it is used only if the text then passes the
  // full limit. With a limit of 5, "abcde" reaches 5 units and gives npos, while "abcdef" notes
  // offset 4 at "e", passes the limit at "f" and is written as "abcd…".
  size_t units = 0, pos = 0, cut = std::string_view::npos;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t cp = text::next_code_point(s, pos);
    // Dropped characters are not counted, so this test must stay the same as the one in
    // append_xml; otherwise the cut would not match what is written.
    if (!xml_char(cp, s.substr(start, pos - start))) continue;
    units += cp > 0xFFFF ? 2 : 1;
    // The start of the character is taken, so the cut never falls inside a UTF-8 sequence or
    // between the two units of one character.
    if (units > MAX_CELL_UNITS - 1 && cut == std::string_view::npos) cut = start;  // no room beside "…"
    if (units > MAX_CELL_UNITS) return cut;
  }
  return std::string_view::npos;
}

std::string escaped(std::string_view s, Escape mode = Escape::TEXT) {
  std::string out;
  out.reserve(s.size());
  append_xml(out, s, mode);
  return out;
}

// ---- styles ------------------------------------------------------------------------

std::string font(int size, const char* color, bool bold = false) {
  // The color is eight hex digits, alpha first, so "FF" at the front means opaque. The size is in
  // points.
  return "<font><sz val=\"" + text::int_text(size) + "\"/>" + (bold ? "<b/>" : "") + "<color rgb=\"" + color +
         "\"/><name val=\"微软雅黑\"/><family val=\"2\"/></font>";
}

std::string fill(const char* fg) {
  // In a solid pattern fill the visible color is fgColor, not bgColor.
  return std::string("<fill><patternFill patternType=\"solid\"><fgColor rgb=\"") + fg +
         "\"/><bgColor indexed=\"64\"/></patternFill></fill>";
}

std::string border(const char* color) {
  std::string out = "<border>";
  // The schema fixes the order of the sides: left, right, top, bottom, and the diagonal after
  // them.
  for (const char* side : {"left", "right", "top", "bottom"})
    out += std::string("<") + side + " style=\"thin\"><color rgb=\"" + color + "\"/></" + side + ">";
  return out + "<diagonal/></border>";
}

// One cell format as positions in the lists that build_styles writes: font 0 to 8, fill 0 to 5,
// border 0 or 1. Moving a font, fill or border there changes the look of every format that points
// at it.
struct Xf {
  int font, fill, border;
  const char* horizontal;
};
// Formats 1 to 16; format 0 is written by itself.
constexpr std::array<Xf, 16> CELL_FORMATS = {{
    {1, 3, 0, "left"},    // S_TITLE
    {7, 0, 0, "left"},    // S_SUBTITLE
    {2, 2, 1, "center"},  // S_HEADER
    {3, 0, 1, "left"},    // S_BODY
    {3, 0, 1, "center"},  // S_CENTER
    {3, 0, 1, "right"},   // S_NUMBER
    {4, 0, 1, "center"},  // S_UP
    {5, 0, 1, "center"},  // S_DOWN
    {8, 0, 1, "center"},  // S_MUTED
    {6, 5, 1, "left"},    // S_LABEL
    {3, 4, 1, "left"},    // S_BODY_ALT
    {3, 4, 1, "center"},  // S_CENTER_ALT
    {3, 4, 1, "right"},   // S_NUMBER_ALT
    {4, 4, 1, "center"},  // S_UP_ALT
    {5, 4, 1, "center"},  // S_DOWN_ALT
    {8, 4, 1, "center"},  // S_MUTED_ALT
}};

// Builds the whole styles part. Fonts, fills, borders and formats are referred to by position, so
// a new one belongs at the end of its list. The counts 9, 6, 2 and 17 are written by hand and must
// follow any change; 17 is format 0 plus the 16 entries of CELL_FORMATS.
std::string build_styles() {
  std::string s = DECLARATION;
  s += std::string("<styleSheet xmlns=\"") + MAIN_NS + "\">";
  s += "<fonts count=\"9\">";
  s += font(10, "FF1F2937");        // default
  s += font(14, "FFFFFFFF", true);  // title
  s += font(10, "FFFFFFFF", true);  // header
  s += font(10, "FF243247");        // body
  s += font(10, "FFC62828", true);  // up
  s += font(10, "FF17864B", true);  // down
  s += font(10, "FF1E3A5F", true);  // label
  s += font(9, "FF64748B");         // subtitle
  s += font(10, "FF94A3B8");        // muted
  s += "</fonts><fills count=\"6\">";
  // Spreadsheet programs reserve the first two fills for "none" and "gray125", so the program's
  // own colors start at position 2: title bar 2 and 3 for the header fill and title fill order
  // used in CELL_FORMATS, 4 for stripes, 5 for labels.
  s += "<fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>";
  s += fill("FF2563EB") + fill("FF1E3A5F") + fill("FFF3F6FB") + fill("FFE8F0FE");
  s += "</fills><borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>";
  s += border("FFD6DEE8");
  s += "</borders>";
  s += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
  s += "<cellXfs count=\"17\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
  // The position of an xf element in this list is the number that a cell's s attribute carries.
  // Entry id - 1 of the table therefore becomes format id, and the table has to stay in the order
  // of the S_ constants.
  for (size_t id = 1; id <= CELL_FORMATS.size(); ++id) {
    const Xf& x = CELL_FORMATS[id - 1];
    s += "<xf numFmtId=\"0\" fontId=\"" + text::int_text(x.font) + "\" fillId=\"" + text::int_text(x.fill) +
         "\" borderId=\"" + text::int_text(x.border) + "\" xfId=\"0\" applyFont=\"1\"";
    // Position 0 means no fill and no border, so there is nothing to apply.
    if (x.fill) s += " applyFill=\"1\"";
    if (x.border) s += " applyBorder=\"1\"";
    s += std::string(" applyAlignment=\"1\"><alignment horizontal=\"") + x.horizontal + "\" vertical=\"center\"";
    // Headers wrap instead of being indented. Other left and right aligned formats get an indent
    // of 1 to keep text off the cell's edge; in centered ones it would serve no purpose.
    if (id == S_HEADER) s += " wrapText=\"1\"";
    else if (std::string_view(x.horizontal) != "center") s += " indent=\"1\"";
    s += "/></xf>";
  }
  s += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"常规\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
  s += "</styleSheet>";
  return s;
}

// ---- style choice ---------------------------------------------------------------------

constexpr std::array<std::string_view, 4> UP_HEADERS = {"名次变化", "与均分差", "进步之星(前3)", "分数变化"};
constexpr std::array<std::string_view, 1> DOWN_HEADERS = {"退步较多(前3)"};
constexpr std::array<std::string_view, 3> UP_WORDS = {"上升", "进步", "↑"};
constexpr std::array<std::string_view, 3> DOWN_WORDS = {"退步", "↓", "下降"};
constexpr std::array<std::string_view, 11> CENTER_HEADERS = {"学号",     "名次",     "首场名次", "最近名次",
                                                             "可比人数", "进步人数", "持平人数", "退步人数",
                                                             "满分",     "合计",     "参考人数"};

template <size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  // Whole match, used for headers; holds_any below looks for a part, used for cell texts.
  return std::find(list.begin(), list.end(), s) != list.end();
}

template <size_t N>
bool holds_any(std::string_view s, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text::contains(s, w); });
}

// ---- worksheet ------------------------------------------------------------------------

// Appends one cell; true when its text was longer than a cell holds and was cut.
bool append_cell(std::string& out, std::string_view ref, const Value& value, int style) {
  // Three shapes of cell come out of this: an empty one that carries only its style, a numeric
  // one, and one with inline text. Inline text keeps each worksheet complete in itself, with no
  // shared strings part to build. The style number is written in all three, so blank cells keep
  // their border and stripe.
  out += "<c r=\"";
  out.append(ref);
  out += "\" s=\"";
  out += text::int_text(style);
  if (value.is_null()) {
    out += "\"/>";
    return false;
  }
  // Infinity and NaN have no numeric cell form, so they go on to the text branch and appear as
  // "inf", "-inf" or "nan".
  if (value.is_int() || (value.is_double() && std::isfinite(value.as_double()))) {
    out += "\"><v>";
    out += value.str();
    out += "</v></c>";
    return false;
  }
  // Without xml:space="preserve" a reader may drop white space at the ends of the text.
  out += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
  std::string owned;
  // Assigning to owned keeps the converted text alive for as long as the view t is used; a text
  // value is viewed in place without a copy.
  std::string_view t = value.is_text() ? std::string_view(value.as_text()) : std::string_view(owned = value.str());
  // The cut is measured on the raw text, before escaping, because the cell limit counts characters
  // and not the entities that stand for them. With npos, substr gives the whole text.
  size_t cut = cell_cut(t);
  append_xml(out, t.substr(0, cut), Escape::TEXT);
  if (cut != std::string_view::npos) out += "…";
  out += "</t></is></c>";
  return cut != std::string_view::npos;
}

// Where a sheet's table ends: the column letters of its last header (A when
// there is none) and the number of its last data row (the header row when
// there is none).  The dimension, the merges, the auto filter and the
// filter's defined name end there.
struct TableEnd {
  std::string col, row;
};
TableEnd table_end(size_t headers, size_t rows) {
  // Three rows come before the data (title, subtitle, headers), so 10 data rows end at row 13.
  // With 4 headers and 10 rows the result is "D" and "13". The minimum of 1 matters because
  // col_letter(0) is empty and would leave a reference such as "A1:13".
  return {col_letter(std::max<int64_t>(1, static_cast<int64_t>(headers))),
          text::int_text(std::max<int64_t>(3, static_cast<int64_t>(rows) + 3))};
}

// Writes a worksheet in one pass, in the element order that the schema demands: dimension, views,
// columns, data, filter, merges, margins. The headers set the number of columns: longer rows lose
// their extra values and shorter ones are filled up. With null_as_empty_text, null and absent
// values become empty text cells instead of cells without content. cut_cells is added to, not
// reset, so one counter can run over several sheets.
std::string sheet_xml_impl(const Value& title, const Value& subtitle, const std::vector<std::string>& headers,
                           const std::vector<std::vector<Value>>& rows, const std::vector<int>& col_widths,
                           bool null_as_empty_text, size_t& cut_cells) {
  const auto [last_col, last_row] = table_end(headers.size(), rows.size());
  // The column letters are worked out once here, since every data row needs them again.
  std::vector<std::string> letters;
  letters.reserve(headers.size());
  for (size_t c = 1; c <= headers.size(); ++c) letters.push_back(col_letter(static_cast<int64_t>(c)));
  // A first header of "项目" marks a table whose first column names its rows; that column then gets
  // S_LABEL in every data row, with no striping and no look at the value.
  const bool label_first = !headers.empty() && headers[0] == "项目";
  const Value empty_text{std::string()};
  const Value null_value;

  std::string s;
  s.reserve(512 + rows.size() * headers.size() * 48);
  s += DECLARATION;
  s += std::string("<worksheet xmlns=\"") + MAIN_NS + "\">";
  s += "<dimension ref=\"A1:" + last_col + last_row + "\"/>";
  // The split after row 3 keeps title, subtitle and headers in view while the data scrolls from A4
  // on. Adding a row above the data means changing this, the + 4 below, table_end and the filter's
  // "A3" together.
  s += "<sheetViews><sheetView showGridLines=\"0\" workbookViewId=\"0\"><pane ySplit=\"3\" topLeftCell=\"A4\" "
       "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"20\"/>";
  // An empty cols element is not allowed by the schema, and spreadsheet
  // programs then call the file damaged: a sheet without widths has none.
  if (!col_widths.empty()) {
    s += "<cols>";
    for (size_t i = 0; i < col_widths.size(); ++i) {
      std::string n = text::int_text(static_cast<int64_t>(i + 1));
      s += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + text::int_text(col_widths[i]) +
           "\" customWidth=\"1\"/>";
    }
    s += "</cols>";
  }
  s += "<sheetData>";
  s += "<row r=\"1\" ht=\"34\" customHeight=\"1\">";
  cut_cells += append_cell(s, "A1", title, S_TITLE);
  s += "</row><row r=\"2\" ht=\"22\" customHeight=\"1\">";
  cut_cells += append_cell(s, "A2", subtitle, S_SUBTITLE);
  s += "</row><row r=\"3\" ht=\"28\" customHeight=\"1\">";
  for (size_t c = 0; c < headers.size(); ++c)
    cut_cells += append_cell(s, letters[c] + "3", Value(headers[c]), S_HEADER);
  s += "</row>";
  std::string ref;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Data index 0 is sheet row 4. Odd sheet rows are striped, so the first data row is plain and
    // the second, row 5, is shaded.
    const int64_t n = static_cast<int64_t>(i) + 4;
    const std::string num = text::int_text(n);
    const bool stripe = n % 2 == 1;
    s += "<row r=\"" + num + "\" ht=\"21\" customHeight=\"1\">";
    const auto& row = rows[i];
    for (size_t c = 0; c < headers.size(); ++c) {
      const Value* value = c < row.size() ? &row[c] : nullptr;
      // The order of these two tests matters: an absent value is first offered the empty text, and
      // only when that is not wanted does it become null. After both, value is never a null
      // pointer.
      if (null_as_empty_text && (!value || value->is_null())) value = &empty_text;
      if (!value) value = &null_value;
      int style = (c == 0 && label_first) ? S_LABEL : style_for(*value, headers[c], stripe);
      ref.assign(letters[c]).append(num);
      cut_cells += append_cell(s, ref, *value, style);
    }
    s += "</row>";
  }
  s += "</sheetData>";
  s += "<autoFilter ref=\"A3:" + last_col + last_row + "\"/>";
  // Title and subtitle are written only in A1 and A2; the merges spread them over the width of the
  // table.
  s += "<mergeCells count=\"2\"><mergeCell ref=\"A1:" + last_col + "1\"/><mergeCell ref=\"A2:" + last_col +
       "2\"/></mergeCells>";
  s += "<pageMargins left=\"0.3\" right=\"0.3\" top=\"0.5\" bottom=\"0.5\" header=\"0.2\" footer=\"0.2\"/>";
  s += "</worksheet>";
  return s;
}

// ---- package parts ------------------------------------------------------------------------

struct Sheet {
  std::string name;
  std::string xml;
  TableEnd end;
};

std::string content_types(size_t sheets) {
  std::string s = DECLARATION;
  s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  // Part names must match the member names that write_xlsx gives the archive: sheet1.xml,
  // sheet2.xml and so on. The remaining .xml parts are listed one by one because the default type
  // for that extension is only plain XML.
  for (size_t n = 1; n <= sheets; ++n)
    s += "<Override PartName=\"/xl/worksheets/sheet" + text::int_text(static_cast<int64_t>(n)) +
         ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  s += "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
       "<Override PartName=\"/docProps/core.xml\" "
       "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
       "<Override PartName=\"/docProps/app.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
       "</Types>";
  return s;
}

std::string package_rels() {
  return std::string(DECLARATION) + "<Relationships xmlns=\"" + PKG_REL_NS + "\">" +
         "<Relationship Id=\"rId1\" Type=\"" + REL_TYPE + "officeDocument\" Target=\"xl/workbook.xml\"/>" +
         "<Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
         "Target=\"docProps/core.xml\"/>" +
         "<Relationship Id=\"rId3\" Type=\"" + REL_TYPE + "extended-properties\" Target=\"docProps/app.xml\"/>" +
         "</Relationships>";
}

std::string utc_stamp() {
  // The form is the W3CDTF date that core_props declares, always in UTC as the "Z" says. Its 20
  // characters and the closing NUL fit the buffer.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string core_props(std::string_view title, const std::string& stamp) {
  std::string s = DECLARATION;
  s += "<cp:coreProperties "
       "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  s += "<dc:title>" + escaped(title) + "</dc:title>";
  s += "<dc:creator>Orvane</dc:creator><cp:lastModifiedBy>Orvane</cp:lastModifiedBy>";
  s += "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + stamp + "</dcterms:created>";
  s += "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + stamp + "</dcterms:modified>";
  s += "</cp:coreProperties>";
  return s;
}

std::string app_props(const std::vector<Sheet>& sheets) {
  const std::string n = text::int_text(static_cast<int64_t>(sheets.size()));
  std::string s = DECLARATION;
  s += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
       "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
       "<Application>Velkor</Application><AppVersion>1.0</AppVersion>";
  s += "<TitlesOfParts><vt:vector size=\"" + n + "\" baseType=\"lpstr\">";
  for (const auto& sheet : sheets) s += "<vt:lpstr>" + escaped(sheet.name) + "</vt:lpstr>";
  s += "</vt:vector></TitlesOfParts>";
  s += "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>工作表</vt:lpstr></vt:variant>"
       "<vt:variant><vt:i4>" + n + "</vt:i4></vt:variant></vt:vector></HeadingPairs>";
  s += "</Properties>";
  return s;
}

std::string workbook(const std::vector<Sheet>& sheets) {
  std::string s = DECLARATION;
  s += std::string("<workbook xmlns=\"") + MAIN_NS + "\" xmlns:r=\"" + REL_NS + "\">";
  s += "<bookViews><workbookView xWindow=\"0\" yWindow=\"0\" windowWidth=\"24000\" windowHeight=\"14000\"/>"
       "</bookViews><sheets>";
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string n = text::int_text(static_cast<int64_t>(i + 1));
    // The r:id here is what ties a sheet to its file: "rId1" is looked up in workbook_rels, which
    // points it at worksheets/sheet1.xml. Both number the sheets from 1 in the same order. The
    // name stands inside quotes, hence the attribute escaping.
    s += "<sheet name=\"" + escaped(sheets[i].name, Escape::ATTRIBUTE) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
  }
  s += "</sheets>";
  // Every sheet has an auto filter; spreadsheet programs keep its range in
  // this hidden name as well, and LibreOffice drops a filter without it.
  if (!sheets.empty()) {
    s += "<definedNames>";
    for (size_t i = 0; i < sheets.size(); ++i) {
      // A sheet name in a reference stands between single quotes, and a quote inside it is
      // doubled. A sheet named A'B with 4 headers and 10 rows gives 'A''B'!$A$3:$D$13.
      std::string quoted = "'";
      for (char c : sheets[i].name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      // localSheetId counts the sheets from 0, unlike sheetId and r:id above.
      s += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + text::int_text(static_cast<int64_t>(i)) +
           "\" hidden=\"1\">";
      append_xml(s, quoted + "'!$A$3:$" + sheets[i].end.col + "$" + sheets[i].end.row, Escape::TEXT);
      s += "</definedName>";
    }
    s += "</definedNames>";
  }
  s += "<calcPr calcId=\"124519\"/></workbook>";
  return s;
}

std::string workbook_rels(size_t sheets) {
  std::string s = DECLARATION;
  s += std::string("<Relationships xmlns=\"") + PKG_REL_NS + "\">";
  for (size_t i = 1; i <= sheets; ++i) {
    std::string n = text::int_text(static_cast<int64_t>(i));
    s += "<Relationship Id=\"rId" + n + "\" Type=\"" + REL_TYPE + "worksheet\" Target=\"worksheets/sheet" + n +
         ".xml\"/>";
  }
  // The styles part takes the first id after the sheets, so it cannot collide with one: three
  // sheets use rId1 to rId3 and styles gets rId4.
  s += "<Relationship Id=\"rId" + text::int_text(static_cast<int64_t>(sheets + 1)) + "\" Type=\"" + REL_TYPE +
       "styles\" Target=\"styles.xml\"/></Relationships>";
  return s;
}

// The members, in order, as the bytes of a ZIP archive.  The archive is
// built in memory: written to a path, libzip would make a temporary file of
// its own beside the target, under a visible name, and replace the target
// without asking whether the user may write it.
std::string archive_bytes(const std::vector<std::pair<std::string, const std::string*>>& members,
                          const std::function<void(const std::string&)>& fail) {
  // The function given as fail must throw and not return, since the code after each call relies on
  // the step having succeeded. The error object is released before each such throw, with its
  // message copied out first.
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> buffer(zip_source_buffer_create(nullptr, 0, 0, &error),
                                                                zip_source_free);
  if (!buffer) {
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(why);
  }
  zip_t* za = zip_open_from_source(buffer.get(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) {
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(why);
  }
  zip_error_fini(&error);
  zip_source_keep(buffer.get());  // the archive lets go of it on close; we read it afterwards
  // Once the archive is open, a failure must also discard it. The message arrives as a
  // std::string, copied before zip_discard frees the archive that owns the original text.
  auto fail_open = [&](const std::string& why) {
    zip_discard(za);
    fail(why);
  };
  for (const auto& [name, data] : members) {
    // The last argument 0 means libzip neither copies the bytes nor frees them. They are read only
    // at zip_close, so the strings behind members must live and stay unchanged until then.
    zip_source_t* src = zip_source_buffer(za, data->data(), data->size(), 0);
    if (!src) fail_open(zip_strerror(za));
    zip_int64_t index = zip_file_add(za, name.c_str(), src, 0);
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it still has to
      // be freed here.
      zip_source_free(src);
      fail_open(zip_strerror(za));
    }
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0)
      fail_open(zip_strerror(za));
  }
  // The compressing and writing into the buffer happen in this call, so errors in the members can
  // surface as late as here. A failed close leaves the archive open, which is why it too goes
  // through fail_open.
  if (zip_close(za) != 0) fail_open(zip_strerror(za));

  zip_stat_t st;
  if (zip_source_stat(buffer.get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(buffer.get()) != 0)
    fail(zip_error_strerror(zip_source_error(buffer.get())));
  std::string bytes(static_cast<size_t>(st.size), '\0');
  zip_int64_t n = zip_source_read(buffer.get(), bytes.data(), st.size);
  zip_source_close(buffer.get());
  // A short read counts as a failure, so an incomplete archive is never returned.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) fail(zip_error_strerror(zip_source_error(buffer.get())));
  return bytes;
}

// Writes the members, in order, as a new archive at `target` (where a write
// to `path` lands, see files::write_target), through a hidden temporary file
// that replaces the target only once it is complete, so a failure leaves an
// earlier file intact.
void write_archive(const std::filesystem::path& path, const std::filesystem::path& target,
                   const std::vector<std::pair<std::string, const std::string*>>& members) {
  auto fail = [&](const std::string& why) { throw files::write_error(path, why); };
  // The archive is built before the temporary file is created, so a failure in libzip touches
  // nothing on disk.
  std::string bytes = archive_bytes(members, fail);
  files::TempFile temp;
  int err = temp.create(target, "export");
  // Each step runs only if the ones before it gave 0, so the first error code is the one reported.
  // The error names path, the file the caller knows, and not the place a link leads to.
  if (err == 0) err = temp.write(bytes);
  if (err == 0) err = temp.commit(target);
  if (err != 0) throw files::write_error(path, err);
}

}  // namespace

// ---- public pieces -----------------------------------------------------------------------------

const std::string& styles_xml() {
  // Built on the first call and kept for the life of the program; write_xlsx relies on that when
  // it stores the address of this string.
  static const std::string xml = build_styles();
  return xml;
}

int style_for(const Value& value, std::string_view header, bool stripe) {
  const int plain = stripe ? S_BODY_ALT : S_BODY;
  const int center = stripe ? S_CENTER_ALT : S_CENTER;
  const int number = stripe ? S_NUMBER_ALT : S_NUMBER;
  const int muted = stripe ? S_MUTED_ALT : S_MUTED;
  const int up = stripe ? S_UP_ALT : S_UP;
  const int down = stripe ? S_DOWN_ALT : S_DOWN;

  // This comes first, so a blank cell is muted under every header, and the as_text call below can
  // meet neither null nor a number.
  if (value.is_null_or_empty()) return muted;
  if (is_one_of(header, UP_HEADERS)) {
    if (value.is_number()) {
      double v = value.as_double();
      // Under "与均分差", 3.5 gives up, -2 gives down and 0 gives muted. NaN fails both comparisons
      // and is muted as well.
      return v > 0 ? up : v < 0 ? down : muted;
    }
    const std::string& t = value.as_text();
    // Up words are tested first, so a text that holds both kinds counts as up. One that holds
    // neither is muted.
    return holds_any(t, UP_WORDS) ? up : holds_any(t, DOWN_WORDS) ? down : muted;
  }
  // The header alone decides here: any value that is not blank gets the down style, whatever it
  // says.
  if (is_one_of(header, DOWN_HEADERS)) return down;
  // These two columns differ from UP_HEADERS: a number is judged by its text and not by its sign,
  // and a value with no known word is centered instead of muted, except "缺考".
  if (header == "进退步" || header == "状态") {
    std::string t = value.str();
    if (holds_any(t, UP_WORDS)) return up;
    if (holds_any(t, DOWN_WORDS)) return down;
    return t == "缺考" ? muted : center;
  }
  // Numbers are settled before the centered headers are looked at, so under "名次" a number is right
  // aligned and only a text is centered.
  if (value.is_number()) return number;
  if (is_one_of(header, CENTER_HEADERS)) return center;
  return plain;
}

// A text that is too long is cut here too, but the caller is not told.
std::string cell_xml(std::string_view ref, const Value& value, int style) {
  std::string out;
  append_cell(out, ref, value, style);
  return out;
}

std::string sheet_xml(const Value& title, const Value& subtitle, const std::vector<std::string>& headers,
                      const std::vector<std::vector<Value>>& rows, const std::vector<int>& col_widths) {
  size_t cut_cells = 0;
  // Null and absent values stay cells without content here, while write_xlsx asks for empty texts.
  // The count of cut cells is not passed on.
  return sheet_xml_impl(title, subtitle, headers, rows, col_widths, false, cut_cells);
}

std::string col_letter(int64_t index) {
  std::string out;
  // Letters are digits from 1 to 26 with no zero, hence the - 1 before both the remainder and the
  // division. For 28, the remainder 27 % 26 = 1 gives "B" and 27 / 26 = 1 remains, which gives "A"
  // in front: "AB". An index of 0 or less gives an empty text.
  while (index > 0) {
    int64_t r = (index - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + r));
    index = (index - 1) / 26;
  }
  return out;
}

std::string sheet_name(std::string_view title, std::unordered_set<std::string>& used) {
  // Characters that XML cannot carry go first, so that two titles that
  // differ only by them still get different names.
  std::string cleaned;
  cleaned.reserve(title.size());
  // Going byte by byte is enough, as the forbidden characters are ASCII and no byte of a longer
  // UTF-8 sequence can equal one. The single quote is let through and is doubled later in
  // workbook.
  for (char c : escaped(title, Escape::NONE)) {
    bool forbidden = c == '\\' || c == '/' || c == '*' || c == '?' || c == ':' || c == '[' || c == ']';
    cleaned += forbidden ? '_' : c;
  }
  std::string base = text::trim(cleaned);
  // A title that is empty, or blank after cleaning, gets a fixed name; a second such sheet becomes
  // "工作表_2".
  if (base.empty()) base = "工作表";
  base = text::first_chars(base, 31);
  std::string candidate = base;
  for (int64_t counter = 2; used.count(candidate); ++counter) {
    std::string suffix = "_" + text::int_text(counter);
    // The base is shortened again to make room for the suffix, so the name stays within 31
    // characters. A base of 31 keeps 29 in front of "_2" and 28 in front of "_10". The suffix is
    // ASCII, so its size in bytes is its length in characters.
    candidate = text::first_chars(base, 31 - suffix.size()) + suffix;
  }
  used.insert(candidate);
  return candidate;
}

int text_width(const Value& value) {
  std::string owned;
  std::string_view s;
  if (value.is_text()) {
    s = value.as_text();
  } else {
    owned = value.str();
    s = owned;
  }
  // Counts in half-width columns: characters beyond ASCII take 2, so "学号" is 4. Counting stops at
  // 60, which keeps very long texts cheap, and the final min trims the 61 that a wide character
  // can reach from 59.
  int width = 0;
  size_t pos = 0;
  while (pos < s.size() && width < 60) {
    char32_t cp = text::next_code_point(s, pos);
    width += cp > 127 ? 2 : 1;
  }
  return std::min(width, 60);
}

// The work runs in a fixed order: settle the target and check that it can be written, build all
// sheets, build the parts that describe them, then pack and store everything. The result is the
// path with its export name, not the file a link leads to.
std::filesystem::path write_xlsx(const std::filesystem::path& path, const std::vector<ExportSection>& sections,
                                 std::string_view title, std::string_view subtitle, size_t* cut_cells) {
  const std::filesystem::path target = files::export_path(path, ".xlsx");
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  // A target the user may not write (a read-only file, a folder, a loop of
  // links) is refused before anything is built; a link is written through.
  std::filesystem::path dest;
  if (int err = files::write_target(target, dest)) throw files::write_error(target, err);

  // Every part is complete in memory before the file is touched.
  std::vector<Sheet> sheets;
  sheets.reserve(sections.size());
  std::unordered_set<std::string> used;
  const Value subtitle_value{subtitle};
  // One counter for the whole workbook, raised by each sheet in turn.
  size_t cut = 0;
  for (const ExportSection& section : sections) {
    Sheet sheet;
    sheet.name = sheet_name(section.title, used);
    std::vector<int> widths;
    widths.reserve(section.headers.size());
    for (size_t i = 0; i < section.headers.size(); ++i) {
      int w = text_width(Value(section.headers[i]));
      for (const auto& row : section.rows) {
        // text_width never exceeds 60, so once that is reached no further row can widen the
        // column.
        if (w >= 60) break;
        if (i < row.size()) w = std::max(w, text_width(row[i]));
      }
      // Adds 4 for margin and keeps the result between 9 and 46. A widest text of 4 gives 8 and is
      // raised to 9, 20 gives 24, and anything from 42 up gives 46.
      widths.push_back(std::clamp(w + 4, 9, 46));
    }
    sheet.xml = sheet_xml_impl(Value(section.title), subtitle_value, section.headers, section.rows, widths, true, cut);
    sheet.end = table_end(section.headers.size(), section.rows.size());
    sheets.push_back(std::move(sheet));
  }

  const std::string types = content_types(sheets.size());
  const std::string rels = package_rels();
  const std::string stamp = utc_stamp();
  const std::string core = core_props(title, stamp);
  const std::string app = app_props(sheets);
  const std::string book = workbook(sheets);
  const std::string book_rels = workbook_rels(sheets.size());

  // Only addresses are stored, so the strings above must outlive write_archive, and sheets must
  // not grow from here on, as that could move its elements.
  std::vector<std::pair<std::string, const std::string*>> members = {
      {"[Content_Types].xml", &types}, {"_rels/.rels", &rels},
      {"docProps/core.xml", &core},    {"docProps/app.xml", &app},
      {"xl/workbook.xml", &book},      {"xl/_rels/workbook.xml.rels", &book_rels},
      {"xl/styles.xml", &styles_xml()},
  };
  for (size_t i = 0; i < sheets.size(); ++i)
    members.emplace_back("xl/worksheets/sheet" + text::int_text(static_cast<int64_t>(i + 1)) + ".xml", &sheets[i].xml);
  write_archive(target, dest, members);
  // Reached only after the file is in place; if anything throws earlier, the caller's counter
  // keeps its old value.
  if (cut_cells) *cut_cells = cut;
  return target;
}

}  // namespace velkor::xlsx_writer
