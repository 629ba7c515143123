// The parts of a workbook package around its first worksheet, as spreadsheet
// programs write them: for the tests' and the benchmarks' workbooks.
// Header-only, so that a benchmark can use it without the tests' library.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velkor::testing {

inline const std::string WORKBOOK_XML_DECL = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
inline const std::string WORKBOOK_MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The members of a package whose first (and only) sheet is `sheet`, a whole
// worksheet part, with the shared strings `shared_strings` and, when not
// empty, the styles `styles` (whole parts as well).
inline std::vector<std::pair<std::string, std::string>> workbook_parts(const std::string& sheet,
                                                                       const std::string& shared_strings,
                                                                       const std::string& styles = "") {
  const std::string& decl = WORKBOOK_XML_DECL;
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string type = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::string types = decl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
                             "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                             "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + type + "sheet.main+xml\"/>"
                             "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + type +
                      "worksheet+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + type +
                      "sharedStrings+xml\"/>";
  std::string rels = decl + "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                     "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
                     "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  if (!styles.empty()) {
    types += "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + type + "styles+xml\"/>";
    rels += "<Relationship Id=\"rId3\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>";
  }
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", types + "</Types>"},
      {"_rels/.rels", decl + "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", decl + "<workbook xmlns=\"" + WORKBOOK_MAIN_NS + "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"名单\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", rels + "</Relationships>"},
      {"xl/sharedStrings.xml", shared_strings},
      {"xl/worksheets/sheet1.xml", sheet},
  };
  if (!styles.empty()) parts.emplace_back("xl/styles.xml", styles);
  return parts;
}

}  // namespace velkor::testing
