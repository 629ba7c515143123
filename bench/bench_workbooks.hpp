// Workbooks for the reader's benchmarks in io_bench and the hostile_xlsx
// tool: a package writer, and workbooks that are small on disk and describe
// what would be costly to read without the reader's limits, made from a few
// parameters:
//
//   prefix flood: a part whose root declares many namespace prefixes and
//                 then uses one of them, or each in turn, in millions of
//                 empty elements; the prefixes are either ordinary or chosen
//                 so that libstdc++'s std::hash puts them all in one bucket
//                 of an unordered_map;
//   long row:     one row of millions of cells <c><v>1</v></c>, all of them
//                 in column A, so the row's table holds a single cell;
//   many names:   millions of rows of one name each, every name a different
//                 five letters;
//   far cell:     one row of a single cell millions of columns to the
//                 right, so the row's table holds millions of empty fillers.
#pragma once

#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkor::bench {

using Members = std::vector<std::pair<std::string, std::string>>;

inline const std::string XML_DECL = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
inline const std::string MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Writes the members, in order and deflated, as a ZIP archive at `path`.
inline void write_package(const std::filesystem::path& path, const Members& members) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) throw std::runtime_error("zip_open " + path.string());
  for (const auto& [name, data] : members) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!src || zip_file_add(za, name.c_str(), src, 0) < 0) {
      zip_discard(za);
      throw std::runtime_error("zip_file_add " + name);
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close " + path.string());
}

// The i-th name of four ASCII letters (i below 52^4).
inline std::string four_letters(size_t i) {
  static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string name(4, 'a');
  for (size_t k = 4; k-- > 0; i /= LETTERS.size()) name[k] = LETTERS[i % LETTERS.size()];
  return name;
}

// Prefixes to declare, in order, and the one that the flood uses.
struct Prefixes {
  std::vector<std::string> declared;
  std::string used;
};

// `count` prefixes of four letters.  Ordinary ones are the first names in
// order; colliding ones all fall into one bucket of an unordered_map of
// `count` strings hashed by std::hash (unseeded in libstdc++, so a file can
// aim at it), and the one used is the last that a look-up walks to.
inline Prefixes flood_prefixes(size_t count, bool colliding) {
  struct Hash {
    size_t operator()(const std::string& s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, int, Hash>;
  Prefixes out;
  if (!colliding) {
    for (size_t i = 0; out.declared.size() < count; ++i) out.declared.push_back(four_letters(i));
    out.used = out.declared.back();
    return out;
  }
  Map sized;
  for (size_t i = 0; i < count; ++i) sized.emplace(four_letters(i), 0);
  const size_t buckets = sized.bucket_count();
  for (size_t i = 0; out.declared.size() < count; ++i) {
    std::string name = four_letters(i);
    if (name[0] != 'x' && name[0] != 'X' && Hash{}(name) % buckets == 0) out.declared.push_back(std::move(name));
  }
  Map declared;
  for (const std::string& p : out.declared) declared.emplace(p, 0);
  if (declared.bucket_count() != buckets) throw std::logic_error("the map grew otherwise than expected");
  for (auto it = declared.cbegin(0); it != declared.cend(0); ++it) out.used = it->first;
  return out;
}

struct FloodShape {
  bool colliding = false;          // prefixes that share a bucket, else ordinary ones
  bool cycling = false;            // every prefix in turn, else the one of Prefixes::used
  bool in_shared_strings = false;  // the flood in the shared strings, else in the sheet
};

// A workbook whose sheet (or shared string part) declares `prefixes`
// namespace prefixes on its root and uses them in `elements` empty elements.
// The workbook reads as one row: 甲.
inline Members prefix_flood(size_t prefixes, size_t elements, FloodShape shape) {
  const Prefixes p = flood_prefixes(prefixes, shape.colliding);
  const std::string& u = p.used;
  std::string declarations;
  for (const std::string& name : p.declared) declarations += " xmlns:" + name + "=\"" + MAIN_NS + "\"";
  std::string flood;
  flood.reserve(elements * (u.size() + 5));
  for (size_t i = 0; i < elements; ++i) flood += "<" + (shape.cycling ? p.declared[i % prefixes] : u) + ":x/>";
  if (!shape.in_shared_strings) {
    return {{"xl/worksheets/sheet1.xml", XML_DECL + "<" + u + ":worksheet" + declarations + "><" + u + ":sheetData><" + u +
                                             ":row><" + u + ":c t=\"inlineStr\"><" + u + ":is><" + u + ":t>甲</" + u +
                                             ":t></" + u + ":is></" + u + ":c></" + u + ":row>" + flood + "</" + u +
                                             ":sheetData></" + u + ":worksheet>"}};
  }
  return {{"xl/sharedStrings.xml", XML_DECL + "<" + u + ":sst" + declarations + ">" + flood + "<" + u + ":si><" + u +
                                       ":t>甲</" + u + ":t></" + u + ":si></" + u + ":sst>"},
          {"xl/worksheets/sheet1.xml", XML_DECL + "<worksheet xmlns=\"" + MAIN_NS +
                                           "\"><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>"}};
}

// A workbook of one row of `cells` cells, every one of them <c><v>1</v></c>.
inline Members long_row(size_t cells) {
  std::string sheet = XML_DECL + "<worksheet xmlns=\"" + MAIN_NS + "\"><sheetData><row>";
  sheet.reserve(sheet.size() + cells * 15 + 64);
  for (size_t i = 0; i < cells; ++i) sheet += "<c><v>1</v></c>";
  sheet += "</row></sheetData></worksheet>";
  return {{"xl/worksheets/sheet1.xml", std::move(sheet)}};
}

// The i-th name of five lower-case letters (i below 26^5).
inline std::string five_letters(size_t i) {
  std::string name(5, 'a');
  for (size_t k = 5; k-- > 0; i /= 26) name[k] = static_cast<char>('a' + i % 26);
  return name;
}

// A workbook of `rows` rows, each a different name of five letters, as the
// stored value of a cell without a type: the shortest form of a row, so
// that 2.2 million rows fit in a sheet part under the reader's limit.
inline Members many_names(size_t rows) {
  std::string sheet = XML_DECL + "<worksheet xmlns=\"" + MAIN_NS + "\"><sheetData>";
  sheet.reserve(sheet.size() + rows * 30 + 64);
  for (size_t i = 0; i < rows; ++i) sheet += "<row><c><v>" + five_letters(i) + "</v></c></row>";
  sheet += "</sheetData></worksheet>";
  return {{"xl/worksheets/sheet1.xml", std::move(sheet)}};
}

// The reference of the cell in row 1 of the column `column` (from 0).
inline std::string cell_ref(size_t column) {
  std::string letters;
  for (size_t n = column + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  return letters + "1";
}

// A workbook of one row holding one cell, at the column `column` (from 0):
// HSOCT, 3,999,989, is the last that the reader's cell limit lets through.
inline Members far_cell(size_t column) {
  return {{"xl/worksheets/sheet1.xml", XML_DECL + "<worksheet xmlns=\"" + MAIN_NS + "\"><sheetData><row><c r=\"" +
                                           cell_ref(column) + "\"><v>1</v></c></row></sheetData></worksheet>"}};
}

}  // namespace velkor::bench
