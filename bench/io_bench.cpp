// Reading rosters and writing exports, beside the same work done by openpyxl
// (through /usr/bin/python3, bench/openpyxl_bench.py) and, for the workbook,
// by libxlsxwriter when it is installed (scripts/install-deps.sh --dev).  The
// roster read also has its floor: inflating and parsing with empty handlers.
//
//   roster: 5,000 students (学号, 姓名, 性别, 备注) as a workbook with a shared
//           string table, as spreadsheet programs write it, and as CSV;
//   export: 6 sections x 2,000 rows x 10 columns (texts, integers, doubles);
//   hostile workbooks (bench_workbooks.hpp) at three sizes each: 999 namespace
//           prefixes, ordinary, colliding in a std::hash map, or used in
//           turn, over 62,000 to 6.2 million elements, and one row of 44,700
//           to 4.47 million cells; each beside the expat floor of its file;
//           imported whole: 10,000 to 2.2 million rows of one name each
//           (refused beyond 10,000), and one cell 40,000 to 4 million
//           columns to the right (peak memory: the hostile_xlsx tool).
#include <benchmark/benchmark.h>
#include <expat.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_workbooks.hpp"
#include "tests/support/workbook_parts.hpp"
#include "velkor/core/exporter.hpp"
#include "velkor/core/importers.hpp"

#ifdef VELKOR_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace {

namespace fs = std::filesystem;
using velkor::ExportSection;
using velkor::Value;

// The same formulas as openpyxl_bench.py, so both sides write the same data.
const char32_t SURNAMES[] = U"赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜";
const char32_t GIVEN[] = U"伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超兰霞平刚桂辉";
const std::vector<std::string> HEADERS = {"学号", "姓名", "语文", "数学", "英语",
                                          "总分", "名次", "名次变化", "与均分差", "状态"};
const char* const STATES[] = {"进步", "退步", "持平", "缺考"};
constexpr int SECTIONS = 6, ROWS = 2000, ROSTER = 5000;

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

std::string name(int i) {
  const size_t ns = std::size(SURNAMES) - 1, ng = std::size(GIVEN) - 1;
  return utf8(SURNAMES[i % ns]) + utf8(GIVEN[(i * 7) % ng]) + utf8(GIVEN[(i * 13 + 5) % ng]);
}

// Roster names are unique, as the import keeps only the first of a name.
std::string roster_name(int i) {
  const int ns = static_cast<int>(std::size(SURNAMES) - 1), ng = static_cast<int>(std::size(GIVEN) - 1);
  return utf8(SURNAMES[i % ns]) + utf8(GIVEN[(i / ns) % ng]) + utf8(GIVEN[(i / ns / ng) % ng]);
}

std::string student_no(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "2024%04d", i);
  return buf;
}

std::vector<ExportSection> export_sections() {
  std::vector<ExportSection> sections;
  for (int s = 0; s < SECTIONS; ++s) {
    ExportSection sec{"成绩" + std::to_string(s), HEADERS, {}};
    for (int i = 0; i < ROWS; ++i) {
      double a = ((i * 37 + s * 11) % 1000) / 10.0, b = ((i * 53 + s * 17) % 1000) / 10.0,
             c = ((i * 71 + s * 23) % 1000) / 10.0, total = a + b + c;
      sec.rows.push_back({student_no(i), name(i), a, b, c, total, i + 1, (i * 7) % 11 - 5, total - 150.0,
                          STATES[i % 4]});
    }
    sections.push_back(std::move(sec));
  }
  return sections;
}

// The inputs, in a temporary folder that goes when the program ends.
struct Files {
  fs::path dir, roster_xlsx, roster_csv;
  ~Files() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// A roster workbook as spreadsheet programs write it: every text in the
// shared string table, numbers inline.
void write_roster_workbook(const fs::path& path) {
  const std::string& decl = velkor::testing::WORKBOOK_XML_DECL;
  const std::string& ns = velkor::testing::WORKBOOK_MAIN_NS;
  std::vector<std::string> strings = {"学号", "姓名", "性别", "备注", "男", "女", "班干部"};
  std::string sheet = decl + "<worksheet xmlns=\"" + ns + "\"><sheetData><row r=\"1\">";
  for (int c = 0; c < 4; ++c)
    sheet += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + "1\" t=\"s\"><v>" + std::to_string(c) + "</v></c>";
  sheet += "</row>";
  for (int i = 0; i < ROSTER; ++i) {
    std::string r = std::to_string(i + 2);
    strings.push_back(roster_name(i));
    sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + student_no(i) + "</v></c><c r=\"B" + r +
             "\" t=\"s\"><v>" + std::to_string(strings.size() - 1) + "</v></c><c r=\"C" + r + "\" t=\"s\"><v>" +
             std::to_string(4 + i % 2) + "</v></c>" +
             (i % 10 == 0 ? "<c r=\"D" + r + "\" t=\"s\"><v>6</v></c>" : std::string()) + "</row>";
  }
  sheet += "</sheetData></worksheet>";
  std::string sst = decl + "<sst xmlns=\"" + ns + "\" count=\"" + std::to_string(strings.size()) + "\">";
  for (const auto& s : strings) sst += "<si><t>" + s + "</t></si>";
  sst += "</sst>";
  velkor::bench::write_package(path, velkor::testing::workbook_parts(sheet, sst));
}

void make_inputs(Files& out) {
  char tmpl[] = "/tmp/velkor-io-bench-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  out.dir = tmpl;
  out.roster_xlsx = out.dir / "roster.xlsx";
  out.roster_csv = out.dir / "roster.csv";
  write_roster_workbook(out.roster_xlsx);
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < ROSTER; ++i)
    rows.push_back({student_no(i), roster_name(i), i % 2 ? "女" : "男", i % 10 == 0 ? "班干部" : ""});
  velkor::exporter::write_csv(out.roster_csv, {"学号", "姓名", "性别", "备注"}, rows);
}

const Files& files() {
  static Files f;
  static const bool made = (make_inputs(f), true);
  (void)made;
  return f;
}

const std::vector<ExportSection>& sections() {
  static const std::vector<ExportSection> s = export_sections();
  return s;
}

// ---- ours ----------------------------------------------------------------------------

void BM_read_roster_xlsx(benchmark::State& state) {
  for (auto _ : state) {
    auto r = velkor::importers::parse_roster_file(files().roster_xlsx);
    if (r.students.size() != ROSTER) state.SkipWithError("wrong roster");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_read_roster_xlsx)->Unit(benchmark::kMillisecond);

void BM_read_xlsx_rows(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velkor::importers::read_xlsx_rows(files().roster_xlsx));
}
BENCHMARK(BM_read_xlsx_rows)->Unit(benchmark::kMillisecond);

// The floor of any expat-based reader: the shared strings and the sheet of
// a workbook inflated and run through expat with empty handlers.
void expat_floor(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!za) throw std::runtime_error("zip_open");
    size_t seen = 0;
    for (const char* member : {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
      XML_Parser parser = XML_ParserCreate(nullptr);
      XML_SetUserData(parser, &seen);
      XML_SetElementHandler(
          parser, [](void* seen_, const XML_Char*, const XML_Char**) { ++*static_cast<size_t*>(seen_); },
          [](void*, const XML_Char*) {});
      XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
      zip_file_t* f = zip_fopen(za, member, 0);
      std::vector<char> buf(1 << 16);
      zip_int64_t n;
      while (f && (n = zip_fread(f, buf.data(), buf.size())) > 0) XML_Parse(parser, buf.data(), static_cast<int>(n), 0);
      XML_Parse(parser, "", 0, 1);
      if (f) zip_fclose(f);
      XML_ParserFree(parser);
    }
    zip_discard(za);
    benchmark::DoNotOptimize(seen);
  }
}

void BM_expat_floor_roster_xlsx(benchmark::State& state) { expat_floor(state, files().roster_xlsx); }
BENCHMARK(BM_expat_floor_roster_xlsx)->Unit(benchmark::kMillisecond);

void BM_normalize_roster_rows(benchmark::State& state) {
  const velkor::CellTable rows = velkor::importers::read_xlsx_rows(files().roster_xlsx);
  for (auto _ : state) benchmark::DoNotOptimize(velkor::importers::normalize_rows(rows));
}
BENCHMARK(BM_normalize_roster_rows)->Unit(benchmark::kMillisecond);

void BM_read_roster_csv(benchmark::State& state) {
  for (auto _ : state) {
    auto r = velkor::importers::parse_roster_file(files().roster_csv);
    if (r.students.size() != ROSTER) state.SkipWithError("wrong roster");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_read_roster_csv)->Unit(benchmark::kMillisecond);

// ---- hostile workbooks ---------------------------------------------------------------------

// The workbook `make` gives, written once into the inputs' folder as `name`.
template <class Make>
const fs::path& workbook(const std::string& name, Make&& make) {
  static std::map<std::string, fs::path> made;
  auto [it, is_new] = made.emplace(name, files().dir / (name + ".xlsx"));
  if (is_new) velkor::bench::write_package(it->second, make());
  return it->second;
}

const fs::path& prefix_flood(velkor::bench::FloodShape shape, int64_t elements) {
  return workbook("flood" + std::to_string(shape.colliding) + std::to_string(shape.cycling) + "_" +
                      std::to_string(elements),
                  [&] { return velkor::bench::prefix_flood(999, static_cast<size_t>(elements), shape); });
}

const fs::path& long_row(int64_t cells) {
  return workbook("row_" + std::to_string(cells),
                  [&] { return velkor::bench::long_row(static_cast<size_t>(cells)); });
}

void read_one_row(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    auto r = velkor::importers::read_xlsx_rows(path);
    if (r.size() != 1) state.SkipWithError("wrong table");
    benchmark::DoNotOptimize(r);
  }
}

// A look-up whose cost the file cannot choose: the colliding prefixes cost
// what ordinary ones do, and so does every prefix in turn.
void BM_read_prefix_flood(benchmark::State& state, velkor::bench::FloodShape shape) {
  read_one_row(state, prefix_flood(shape, state.range(0)));
}
void BM_expat_floor_prefix_flood(benchmark::State& state) { expat_floor(state, prefix_flood({}, state.range(0))); }
BENCHMARK_CAPTURE(BM_read_prefix_flood, ordinary, velkor::bench::FloodShape{})
    ->Arg(62'000)->Arg(620'000)->Arg(6'200'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_read_prefix_flood, colliding, velkor::bench::FloodShape{.colliding = true})
    ->Arg(62'000)->Arg(620'000)->Arg(6'200'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_read_prefix_flood, in_turn, velkor::bench::FloodShape{.cycling = true})
    ->Arg(62'000)->Arg(620'000)->Arg(6'200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_expat_floor_prefix_flood)->Arg(62'000)->Arg(620'000)->Arg(6'200'000)->Unit(benchmark::kMillisecond);

// One row whose cells all stand in column A: the row holds one text.
void BM_read_long_row(benchmark::State& state) { read_one_row(state, long_row(state.range(0))); }
void BM_expat_floor_long_row(benchmark::State& state) { expat_floor(state, long_row(state.range(0))); }
BENCHMARK(BM_read_long_row)->Arg(44'700)->Arg(447'000)->Arg(4'470'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_expat_floor_long_row)->Arg(44'700)->Arg(447'000)->Arg(4'470'000)->Unit(benchmark::kMillisecond);

// A roster of one name a row, refused as soon as it has more rows than any
// class, and one far cell, whose row holds millions of empty fillers.
void import_workbook(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(velkor::importers::parse_roster_file(path));
    } catch (const std::runtime_error&) {
      state.counters["refused"] = 1;
    }
  }
}
void BM_import_many_names(benchmark::State& state) {
  import_workbook(state, workbook("names_" + std::to_string(state.range(0)), [&] {
                    return velkor::bench::many_names(static_cast<size_t>(state.range(0)));
                  }));
}
void BM_import_far_cell(benchmark::State& state) {
  import_workbook(state, workbook("far_" + std::to_string(state.range(0)), [&] {
                    return velkor::bench::far_cell(static_cast<size_t>(state.range(0)));
                  }));
}
BENCHMARK(BM_import_many_names)->Arg(10'000)->Arg(220'000)->Arg(2'200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import_far_cell)->Arg(39'999)->Arg(399'999)->Arg(3'999'989)->Unit(benchmark::kMillisecond);

void BM_write_sections_xlsx(benchmark::State& state) {
  const auto& s = sections();
  for (auto _ : state) velkor::exporter::write_sections_xlsx(files().dir / "ours.xlsx", s, "分析", "副标题");
  state.counters["bytes"] = static_cast<double>(fs::file_size(files().dir / "ours.xlsx"));
}
BENCHMARK(BM_write_sections_xlsx)->Unit(benchmark::kMillisecond);

void BM_write_sections_csv(benchmark::State& state) {
  const auto& s = sections();
  for (auto _ : state) velkor::exporter::write_sections_csv(files().dir / "ours.csv", s);
}
BENCHMARK(BM_write_sections_csv)->Unit(benchmark::kMillisecond);

// ---- openpyxl and Python's csv ------------------------------------------------------------

constexpr int PY_REPEATS = 3;

// Runs one task of openpyxl_bench.py PY_REPEATS times in one interpreter and
// reports each repetition's own clock, so start-up and imports are left out.
void run_python(benchmark::State& state, const char* task, const fs::path& path) {
  const fs::path script = fs::path(__FILE__).parent_path() / "openpyxl_bench.py";
  std::string cmd = "/usr/bin/python3 '" + script.string() + "' " + task + " '" + path.string() + "' " +
                    std::to_string(PY_REPEATS) + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  std::vector<double> times;
  std::string out;
  char line[256];
  while (p && std::fgets(line, sizeof line, p)) {
    out += line;
    char* end = nullptr;
    double t = std::strtod(line, &end);
    if (end != line) times.push_back(t);
  }
  int status = p ? pclose(p) : -1;
  if (status != 0 || times.size() != PY_REPEATS) {
    state.SkipWithError(("python3 failed: " + out).c_str());
    for (auto _ : state) {
    }
    return;
  }
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(times[i++ % times.size()]);
}

void BM_openpyxl_read_roster_xlsx(benchmark::State& state) { run_python(state, "read_xlsx", files().roster_xlsx); }
BENCHMARK(BM_openpyxl_read_roster_xlsx)->UseManualTime()->Iterations(PY_REPEATS)->Unit(benchmark::kMillisecond);

void BM_python_csv_read_roster(benchmark::State& state) { run_python(state, "read_csv", files().roster_csv); }
BENCHMARK(BM_python_csv_read_roster)->UseManualTime()->Iterations(PY_REPEATS)->Unit(benchmark::kMillisecond);

void BM_openpyxl_write_sections_xlsx(benchmark::State& state) {
  run_python(state, "write_xlsx", files().dir / "openpyxl.xlsx");
}
BENCHMARK(BM_openpyxl_write_sections_xlsx)->UseManualTime()->Iterations(PY_REPEATS)->Unit(benchmark::kMillisecond);

void BM_python_csv_write_sections(benchmark::State& state) {
  run_python(state, "write_csv", files().dir / "python.csv");
}
BENCHMARK(BM_python_csv_write_sections)->UseManualTime()->Iterations(PY_REPEATS)->Unit(benchmark::kMillisecond);

// ---- libxlsxwriter ------------------------------------------------------------------------

#ifdef VELKOR_HAVE_XLSXWRITER
// The same workbook: merged title and subtitle, frozen and filtered header,
// widths, and a format per cell kind with striped rows.
void BM_libxlsxwriter_write_sections(benchmark::State& state) {
  const auto& secs = sections();
  const std::string path = (files().dir / "libxlsxwriter.xlsx").string();
  for (auto _ : state) {
    lxw_workbook* wb = workbook_new(path.c_str());
    auto make = [&](bool number, bool stripe) {
      lxw_format* f = workbook_add_format(wb);
      format_set_font_name(f, "微软雅黑");
      format_set_font_size(f, 10);
      format_set_font_color(f, 0x243247);
      format_set_border(f, LXW_BORDER_THIN);
      format_set_border_color(f, 0xD6DEE8);
      format_set_align(f, number ? LXW_ALIGN_RIGHT : LXW_ALIGN_LEFT);
      format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
      format_set_indent(f, 1);
      if (stripe) format_set_bg_color(f, 0xF3F6FB);
      return f;
    };
    lxw_format* fmt[2][2] = {{make(false, false), make(false, true)}, {make(true, false), make(true, true)}};
    lxw_format* title = workbook_add_format(wb);
    format_set_bold(title);
    format_set_font_size(title, 14);
    format_set_font_color(title, 0xFFFFFF);
    format_set_bg_color(title, 0x1E3A5F);
    lxw_format* header = workbook_add_format(wb);
    format_set_bold(header);
    format_set_font_color(header, 0xFFFFFF);
    format_set_bg_color(header, 0x2563EB);
    format_set_align(header, LXW_ALIGN_CENTER);
    format_set_text_wrap(header);
    for (const auto& sec : secs) {
      lxw_worksheet* ws = workbook_add_worksheet(wb, sec.title.c_str());
      const lxw_col_t last = static_cast<lxw_col_t>(sec.headers.size() - 1);
      worksheet_merge_range(ws, 0, 0, 0, last, sec.title.c_str(), title);
      worksheet_merge_range(ws, 1, 0, 1, last, "副标题", nullptr);
      worksheet_set_column(ws, 0, last, 12, nullptr);
      for (lxw_col_t c = 0; c <= last; ++c) worksheet_write_string(ws, 2, c, sec.headers[c].c_str(), header);
      for (size_t i = 0; i < sec.rows.size(); ++i) {
        const lxw_row_t r = static_cast<lxw_row_t>(i + 3);
        const bool stripe = (r + 1) % 2 == 1;
        worksheet_set_row(ws, r, 21, nullptr);
        for (lxw_col_t c = 0; c <= last; ++c) {
          const Value& v = sec.rows[i][c];
          if (v.is_number()) worksheet_write_number(ws, r, c, v.as_double(), fmt[1][stripe]);
          else worksheet_write_string(ws, r, c, v.str().c_str(), fmt[0][stripe]);
        }
      }
      worksheet_freeze_panes(ws, 3, 0);
      worksheet_autofilter(ws, 2, 0, static_cast<lxw_row_t>(sec.rows.size() + 2), last);
    }
    if (workbook_close(wb) != LXW_NO_ERROR) state.SkipWithError("libxlsxwriter failed");
  }
}
BENCHMARK(BM_libxlsxwriter_write_sections)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
