// The XLSX roster reader: the first worksheet of a workbook as cell texts.
//
// The package is read in place with libzip, member by exact name, and each XML
// part is streamed through expat; nothing is extracted to disk and no part is
// held whole in memory.  Hostile files meet three limits: a member may unpack
// to at most MAX_MEMBER_BYTES (checked against the declared size and again
// while reading, since the declared size can lie), the sheet's table may hold
// at most MAX_SHEET_CELLS cells, fillers included (a cell at column XFD of
// every row would otherwise allocate gigabytes from a small file), a part
// may not declare a document type (no spreadsheet part has one, and its
// entities are how a few kilobytes expand to gigabytes), and elements may
// nest at most MAX_XML_DEPTH deep.
#include <expat.h>
#include <zip.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velkor/importers.hpp"
#include "velkor/text.hpp"

namespace velkor::importers {

namespace {

#define MAIN_NS "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
#define REL_NS "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
// Expat's names for namespace-qualified elements and attributes: "uri}local".
constexpr std::string_view E_SI = MAIN_NS "}si";
constexpr std::string_view E_T = MAIN_NS "}t";
constexpr std::string_view E_SHEETS = MAIN_NS "}sheets";
constexpr std::string_view E_ROW = MAIN_NS "}row";
constexpr std::string_view E_C = MAIN_NS "}c";
constexpr std::string_view E_V = MAIN_NS "}v";
constexpr std::string_view E_IS = MAIN_NS "}is";
constexpr std::string_view A_REL_ID = REL_NS "}id";

constexpr const char* SHARED_STRINGS = "xl/sharedStrings.xml";
constexpr const char* WORKBOOK = "xl/workbook.xml";
constexpr const char* WORKBOOK_RELS = "xl/_rels/workbook.xml.rels";
constexpr const char* DEFAULT_SHEET = "xl/worksheets/sheet1.xml";

const char* attr(const char** attrs, std::string_view name) {
  for (; *attrs; attrs += 2)
    if (name == attrs[0]) return attrs[1];
  return nullptr;
}

// ---- the archive -------------------------------------------------------------

class Archive {
 public:
  explicit Archive(const std::filesystem::path& path) : name_(path.filename().string()) {
    int code = 0;
    zip_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (zip_) return;
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string detail;
    switch (code) {
      case ZIP_ER_NOENT: detail = "文件不存在"; break;
      case ZIP_ER_NOZIP: detail = "不是有效的 XLSX 工作簿（不是 ZIP 格式，或文件不完整）"; break;
      case ZIP_ER_INCONS: detail = "工作簿文件已损坏"; break;
      default: detail = zip_error_strerror(&err);
    }
    zip_error_fini(&err);
    throw std::runtime_error("无法打开工作簿“" + name_ + "”：" + detail);
  }
  ~Archive() { zip_discard(zip_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool has(const std::string& member) const { return zip_name_locate(zip_, member.c_str(), 0) >= 0; }

  // Streams the member's bytes to `sink` in chunks.
  template <class Sink>
  void read(const std::string& member, Sink&& sink) {
    zip_int64_t index = zip_name_locate(zip_, member.c_str(), 0);
    if (index < 0) throw std::runtime_error("工作簿中缺少 " + member);
    zip_stat_t st;
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > MAX_MEMBER_BYTES)
      too_large(member);
    zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
    if (!f) fail(member, zip_strerror(zip_));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
    std::vector<char> buf(1 << 16);
    uint64_t total = 0;
    for (;;) {
      zip_int64_t n = zip_fread(f, buf.data(), buf.size());
      if (n < 0) fail(member, zip_file_strerror(f));
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      if (total > MAX_MEMBER_BYTES) too_large(member);
      sink(buf.data(), static_cast<size_t>(n));
    }
  }

 private:
  [[noreturn]] void fail(const std::string& member, const char* why) {
    throw std::runtime_error("读取工作簿“" + name_ + "”中的 " + member + " 失败：" + why);
  }
  [[noreturn]] void too_large(const std::string& member) {
    throw std::runtime_error("工作簿“" + name_ + "”中的 " + member + " 解压后超过 " +
                             text::int_text(static_cast<int64_t>(MAX_MEMBER_BYTES >> 20)) +
                             " MB，不像是名单文件，已拒绝读取");
  }

  std::string name_;
  zip_t* zip_ = nullptr;
};

// ---- streaming XML -------------------------------------------------------------

// Receives the events of one part.  Element names are "uri}local" for
// qualified names and plain "local" otherwise; so are attribute names.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end() = 0;
  virtual void text(std::string_view s) = 0;
};

// A part that no spreadsheet program writes and that is refused as a whole,
// wherever it stands in the package.
struct HostilePart : std::runtime_error {
  HostilePart(const std::string& member, const std::string& what)
      : std::runtime_error("工作簿中的 " + member + " " + what + "，不像是正常的工作簿，已拒绝读取") {}
};

// Parses one member of the archive through `handler`.  Any error (a broken
// archive, malformed XML, an exception from the handler) ends the parse and
// is thrown.
void parse_member(Archive& zip, const std::string& member, XmlHandler& handler) {
  struct Ctx {
    XML_Parser parser;
    XmlHandler* handler;
    const std::string* member;
    std::exception_ptr error;
    size_t depth = 0;
    void stop(std::exception_ptr e) {
      if (!error) error = std::move(e);
      XML_StopParser(parser, XML_FALSE);
    }
  };
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, '}'), XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  Ctx ctx{parser.get(), &handler, &member, nullptr};
  XML_SetUserData(parser.get(), &ctx);
  // Exceptions must not cross expat's C frames: keep the first and stop.
  XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* c = static_cast<Ctx*>(data);
    c->stop(std::make_exception_ptr(HostilePart(*c->member, "含有文档类型声明（DOCTYPE）")));
  });
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* c = static_cast<Ctx*>(data);
        if (c->error) return;  // expat may still report events after a stop
        if (++c->depth > MAX_XML_DEPTH) {
          c->stop(std::make_exception_ptr(HostilePart(
              *c->member, "元素嵌套超过 " + text::int_text(static_cast<int64_t>(MAX_XML_DEPTH)) + " 层")));
          return;
        }
        try {
          c->handler->start(name, attrs);
        } catch (...) {
          c->stop(std::current_exception());
        }
      },
      [](void* data, const XML_Char*) {
        auto* c = static_cast<Ctx*>(data);
        if (c->error) return;
        --c->depth;
        try {
          c->handler->end();
        } catch (...) {
          c->stop(std::current_exception());
        }
      });
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int len) {
    auto* c = static_cast<Ctx*>(data);
    if (c->error) return;
    try {
      c->handler->text(std::string_view(s, static_cast<size_t>(len)));
    } catch (...) {
      c->stop(std::current_exception());
    }
  });

  auto check = [&](XML_Status status) {
    if (ctx.error) std::rethrow_exception(ctx.error);
    if (status != XML_STATUS_ERROR) return;
    throw std::runtime_error("工作簿中的 " + member + " 不是有效的 XML（第 " +
                             text::int_text(static_cast<int64_t>(XML_GetCurrentLineNumber(parser.get()))) +
                             " 行：" + XML_ErrorString(XML_GetErrorCode(parser.get())) + "）");
  };
  zip.read(member, [&](const char* data, size_t n) {
    check(XML_Parse(parser.get(), data, static_cast<int>(n), XML_FALSE));
  });
  check(XML_Parse(parser.get(), "", 0, XML_TRUE));
}

// Tracks open elements and where character data goes.  An element's text is
// what stands before its first child element (what follows a child is that
// child's tail and belongs to nobody here).
class TextCollector : public XmlHandler {
 protected:
  struct Frame {
    int kind = 0;
    std::string* target = nullptr;
  };
  // Called by start() of a derived handler after it decided the new frame.
  void open(int kind, std::string* target) {
    if (!stack_.empty()) stack_.back().target = nullptr;
    stack_.push_back({kind, target});
  }
  void text(std::string_view s) override {
    if (!stack_.empty() && stack_.back().target) stack_.back().target->append(s);
  }
  size_t depth() const { return stack_.size(); }
  int parent_kind() const { return stack_.empty() ? 0 : stack_.back().kind; }
  std::vector<Frame> stack_;
};

// ---- shared strings ---------------------------------------------------------------

// Every string of the table, end to end in one buffer: a shared-string part
// of millions of tiny items then costs eight bytes per item, not an object.
struct SharedStrings {
  std::string pool;
  std::vector<size_t> starts;

  size_t size() const { return starts.size(); }
  std::string_view at(size_t i) const {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : pool.size();
    return std::string_view(pool).substr(starts[i], end - starts[i]);
  }
};

class SharedStringsHandler : public TextCollector {
 public:
  explicit SharedStringsHandler(SharedStrings& out) : out_(out) {}
  void start(std::string_view name, const char**) override {
    if (depth() == 1 && name == E_SI) {
      out_.starts.push_back(out_.pool.size());
      open(SI, nullptr);
    } else if (name == E_T && in_si_ > 0) {
      open(OTHER, &out_.pool);
    } else {
      open(OTHER, nullptr);
    }
    if (stack_.back().kind == SI) ++in_si_;
  }
  void end() override {
    if (stack_.back().kind == SI) --in_si_;
    stack_.pop_back();
  }

 private:
  enum { OTHER = 0, SI = 1 };
  SharedStrings& out_;
  int in_si_ = 0;
};

// ---- workbook and relationships ---------------------------------------------------

// The relationship id of the first child of the root's first `sheets` child.
class WorkbookHandler : public TextCollector {
 public:
  void start(std::string_view name, const char** attrs) override {
    int kind = OTHER;
    if (depth() == 1 && name == E_SHEETS && !sheets_seen_) {
      sheets_seen_ = true;
      kind = SHEETS;
    } else if (depth() == 2 && parent_kind() == SHEETS && !first_seen_) {
      first_seen_ = true;
      const char* id = attr(attrs, A_REL_ID);
      if (id) sheet_id = id;
    }
    open(kind, nullptr);
  }
  void end() override { stack_.pop_back(); }
  std::string sheet_id;

 private:
  enum { OTHER = 0, SHEETS = 1 };
  bool sheets_seen_ = false, first_seen_ = false;
};

// The Target of the first child of the root whose Id is the given id.
class RelsHandler : public TextCollector {
 public:
  explicit RelsHandler(std::string id) : id_(std::move(id)) {}
  void start(std::string_view, const char** attrs) override {
    if (depth() == 1 && !target) {
      const char* id = attr(attrs, "Id");
      if (id && id_ == id) {
        const char* t = attr(attrs, "Target");
        target = t ? t : "";
      }
    }
    open(0, nullptr);
  }
  void end() override { stack_.pop_back(); }
  std::optional<std::string> target;

 private:
  std::string id_;
};

// ---- the worksheet ------------------------------------------------------------------

class SheetHandler : public TextCollector {
 public:
  SheetHandler(const SharedStrings& strings, CellTable& table) : strings_(strings), table_(table) {}

  void start(std::string_view name, const char** attrs) override {
    if (name == E_ROW) {
      rows_.push_back({table_.size(), {}});
      table_.emplace_back();
      open(ROW, nullptr);
    } else if (name == E_C && parent_kind() == ROW) {
      Cell cell;
      const char* r = attr(attrs, "r");
      cell.column = col_index(r ? r : "");
      const char* t = attr(attrs, "t");
      cell.has_type = t != nullptr;
      if (t) cell.type = t;
      cells_.push_back(std::move(cell));
      open(CELL, nullptr);
    } else if (name == E_V && parent_kind() == CELL && !cells_.back().v_seen) {
      cells_.back().v_seen = true;
      open(OTHER, &cells_.back().v);
    } else if (name == E_IS && parent_kind() == CELL && !cells_.back().is_seen) {
      cells_.back().is_seen = true;
      cells_.back().in_is = true;
      open(IS, nullptr);
    } else if (name == E_T && !cells_.empty() && cells_.back().in_is) {
      open(OTHER, &cells_.back().is_text);
    } else {
      open(OTHER, nullptr);
    }
  }

  void end() override {
    int kind = stack_.back().kind;
    stack_.pop_back();
    if (kind == IS) cells_.back().in_is = false;
    else if (kind == CELL) end_cell();
    else if (kind == ROW) end_row();
  }

 private:
  enum { OTHER = 0, ROW = 1, CELL = 2, IS = 3 };
  struct Cell {
    int64_t column = 0;
    bool has_type = false;
    std::string type;
    bool v_seen = false, is_seen = false, in_is = false;
    std::string v, is_text;
  };
  struct OpenRow {
    size_t slot;  // the row's place in the table, taken when it opened
    std::vector<std::pair<int64_t, std::string>> cells;
  };

  void end_cell() {
    Cell cell = std::move(cells_.back());
    cells_.pop_back();
    std::string value;
    if (cell.has_type && cell.type == "s" && cell.v_seen && shared_index(cell.v, value)) {
      // value set by shared_index
    } else if (cell.has_type && cell.type == "inlineStr") {
      value = std::move(cell.is_text);
    } else {
      value = std::move(cell.v);
    }
    value = text::trim(value);
    if (!value.empty()) rows_.back().cells.emplace_back(cell.column, std::move(value));
  }

  // An "s" cell whose value is a run of digits: the shared string at that
  // index, or nothing past the end of the table.  False for any other value.
  bool shared_index(const std::string& v, std::string& out) const {
    std::string t = text::trim(v);
    if (t.empty()) return false;
    uint64_t index = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      index = index > UINT64_MAX / 20 ? UINT64_MAX / 20 : index * 10 + static_cast<uint64_t>(c - '0');
    }
    out = index < strings_.size() ? std::string(strings_.at(index)) : std::string();
    return true;
  }

  void end_row() {
    OpenRow row = std::move(rows_.back());
    rows_.pop_back();
    int64_t last = -1;
    for (const auto& [col, _] : row.cells) last = std::max(last, col);
    uint64_t width = static_cast<uint64_t>(last + 1);
    cells_used_ += std::max<uint64_t>(width, 1);
    if (cells_used_ > MAX_SHEET_CELLS)
      throw std::runtime_error("工作表过大（超过 " + text::int_text(static_cast<int64_t>(MAX_SHEET_CELLS)) +
                               " 个单元格），不像是名单文件，已拒绝读取");
    std::vector<std::string>& out = table_[row.slot];
    out.resize(width);
    for (auto& [col, value] : row.cells) out[static_cast<size_t>(col)] = std::move(value);
  }

  const SharedStrings& strings_;
  CellTable& table_;
  std::vector<OpenRow> rows_;
  std::vector<Cell> cells_;
  uint64_t cells_used_ = 0;
};

// The worksheet part of the first sheet in workbook order, or the default
// part when the workbook or its relationships do not lead to a member.
std::string first_sheet_part(Archive& zip) {
  std::string part = DEFAULT_SHEET;
  try {
    WorkbookHandler wb;
    parse_member(zip, WORKBOOK, wb);
    if (wb.sheet_id.empty() || !zip.has(WORKBOOK_RELS)) return part;
    RelsHandler rels(wb.sheet_id);
    parse_member(zip, WORKBOOK_RELS, rels);
    if (!rels.target) return part;
    std::string_view t = *rels.target;
    while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    std::string candidate = text::starts_with(t, "xl/") ? std::string(t) : "xl/" + std::string(t);
    if (zip.has(candidate)) part = candidate;
  } catch (const HostilePart&) {
    throw;  // not a damaged workbook but a hostile one: refuse it whole
  } catch (const std::exception&) {
    // A workbook part that is missing, malformed or too large leaves the default.
  }
  return part;
}

}  // namespace

int64_t col_index(std::string_view ref) {
  constexpr int64_t CAP = int64_t{1} << 40;  // far beyond any real column, far from overflow
  int64_t value = 0;
  for (char c : ref) {
    int letter;
    if (c >= 'A' && c <= 'Z') letter = c - 'A' + 1;
    else if (c >= 'a' && c <= 'z') letter = c - 'a' + 1;
    else break;
    value = value >= CAP ? CAP : value * 26 + letter;
  }
  return std::max<int64_t>(0, value - 1);
}

CellTable read_xlsx_rows(const std::filesystem::path& path) {
  Archive zip(path);
  SharedStrings strings;
  if (zip.has(SHARED_STRINGS)) {
    SharedStringsHandler h(strings);
    parse_member(zip, SHARED_STRINGS, h);
  }
  std::string part = first_sheet_part(zip);
  if (!zip.has(part)) throw std::runtime_error("工作簿中没有找到工作表（" + part + "）");
  CellTable table;
  SheetHandler h(strings, table);
  parse_member(zip, part, h);
  return table;
}

}  // namespace velkor::importers
