// The XLSX roster reader: the first worksheet of a workbook as cell texts.
//
// The package is read in place with libzip, member by exact name, and each XML
// part is streamed through expat; nothing is extracted to disk and no part is
// held whole in memory.  A small file can describe a huge table, so what a
// workbook may cost is bounded as it is read: a member may unpack to at most
// MAX_MEMBER_BYTES (checked against the declared size and again while
// reading, since the declared size can lie); the sheet's table may hold at
// most MAX_SHEET_CELLS cells, fillers included (a cell far to the right in
// every row costs a filler for each column before it), and at most
// MAX_READ_ROWS rows that hold text; a cell may hold at most
// MAX_CELL_CHARS characters and the cells MAX_SHEET_TEXT_BYTES of text in all
// (a long shared string shown in many cells is copied into each, and again
// into the students and warnings); a part may not declare a document type
// (no spreadsheet part has one, and its entities can expand a few kilobytes
// to gigabytes); elements may nest at most MAX_XML_DEPTH deep and at most
// MAX_XML_NAMESPACES namespace declarations may be in scope at once.
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/core/importers.hpp"
#include "velkor/core/files.hpp"
#include "velkor/core/text.hpp"

namespace velkor::importers {

namespace {

#define MAIN_NS "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
#define REL_NS "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
#define XML_NS "http://www.w3.org/XML/1998/namespace"
#define XMLNS_NS "http://www.w3.org/2000/xmlns/"

constexpr const char* SHARED_STRINGS = "xl/sharedStrings.xml";
constexpr const char* WORKBOOK = "xl/workbook.xml";
constexpr const char* WORKBOOK_RELS = "xl/_rels/workbook.xml.rels";
constexpr const char* DEFAULT_SHEET = "xl/worksheets/sheet1.xml";
constexpr const char* STYLES = "xl/styles.xml";

// Whether the NUL-terminated `s` is `word`: the names compared here are a
// few letters long, and this runs for every element of a sheet.
inline bool same(const char* s, std::string_view word) {
  for (char c : word)
    if (*s++ != c) return false;
  return *s == '\0';
}

// Where the prefix of a qualified name ends, or null when it has none.
inline const char* colon_of(const char* name) {
  for (; *name; ++name)
    if (*name == ':') return name;
  return nullptr;
}


// ---- the archive -------------------------------------------------------------

class Archive {
 public:
  explicit Archive(const std::filesystem::path& path) : name_(path.filename().string()) {
    // Opened here, so that a file the system refuses is told by its errno.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = EISDIR;
    }
    if (fd < 0) throw std::runtime_error("无法打开工作簿“" + name_ + "”：" + files::error_text(errno));
    int code = 0;
    zip_ = zip_fdopen(fd, 0, &code);  // always read-only
    if (zip_) return;
    ::close(fd);
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string detail;
    switch (code) {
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

  // Streams the member's bytes in chunks: `room()` gives where the next
  // chunk goes and how many bytes it may take (CHUNK or more), `take(n)` the
  // n bytes read into it, and 0 once the member ends.
  static constexpr size_t CHUNK = 1 << 18;
  template <class Room, class Take>
  void read(const std::string& member, Room&& room, Take&& take) {
    zip_int64_t index = zip_name_locate(zip_, member.c_str(), 0);
    if (index < 0) throw std::runtime_error("工作簿中缺少 " + member);
    zip_stat_t st;
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > MAX_MEMBER_BYTES)
      too_large(member);
    zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
    if (!f) fail(member, zip_strerror(zip_));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
    uint64_t total = 0;
    for (;;) {
      auto [where, size] = room();
      zip_int64_t n = zip_fread(f, where, size);
      if (n < 0) fail(member, zip_file_strerror(f));
      total += static_cast<uint64_t>(n);
      if (total > MAX_MEMBER_BYTES) too_large(member);
      take(static_cast<size_t>(n));
      if (n == 0) break;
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

// The namespaces this reader looks for; every other one is OTHER.
enum class Ns { NONE, MAIN, REL, OTHER };

// An element's name: its namespace and its local part.
struct Name {
  Ns ns;
  const char* local;
  bool is(std::string_view l) const { return ns == Ns::MAIN && same(local, l); }
};

// Namespace declarations in scope.  Expat's own namespace processing builds
// "uri}local" strings for every element and attribute and hashes them; a
// roster sheet has tens of thousands of elements with a few declarations on
// the root, so resolving prefixes here is cheaper.  The same misuses are
// refused: an unbound prefix, an undeclared one, and a binding of the
// reserved prefixes or namespaces.
//
// Each prefix maps to its bindings, innermost last, in a table ordered by
// prefix: resolving one costs a few comparisons however many are declared,
// and no choice of prefixes makes it dearer.  A hash table would let a file
// pick prefixes that all fall into one bucket (std::hash is not seeded), so
// that every look-up walks the whole chain.  More than MAX_XML_NAMESPACES
// declarations in scope are refused: no workbook declares more than a few
// dozen, and each costs memory.
class Namespaces {
 public:
  // What open() gives for a declaration beyond MAX_XML_NAMESPACES in scope
  // (expat has no code of its own for it).
  static constexpr XML_Error TOO_MANY = XML_ERROR_NO_MEMORY;

  // Takes the declarations among the attributes of an element that opens and
  // checks the prefixes of its other attributes.
  // `depth` is the element's own, from 1 for the root.
  XML_Error open(const char** attrs, size_t depth) {
    // Most elements of a sheet carry only plain attributes (r, t, s): no
    // declaration and no prefix to check.
    for (const char** a = attrs; *a; a += 2) {
      if (a[0][0] == 'x' || colon_of(a[0])) return open_declaring(attrs, depth);
    }
    return XML_ERROR_NONE;
  }

  // Drops the declarations of the element at `depth` that closes.
  void close(size_t depth) {
    if (declared_.empty() || declared_.back().depth != depth) return;
    while (!declared_.empty() && declared_.back().depth == depth) {
      Scopes::iterator scope = declared_.back().scope;
      declared_.pop_back();
      scope->second.pop_back();
      if (scope->first.empty()) default_ = scope->second.empty() ? Ns::NONE : scope->second.back();
      if (scope->second.empty()) {
        if (last_ == &*scope) last_ = nullptr;
        scopes_.erase(scope);
      }
    }
  }

  // The name of an element: an unprefixed one is in the default namespace.
  // False when its prefix is not bound.
  bool element(const char* qname, Name& out) const {
    const char* colon = colon_of(qname);
    if (!colon) {
      out = {default_, qname};
      return true;
    }
    std::string_view prefix(qname, colon - qname);
    out.local = colon + 1;
    out.ns = Ns::NONE;
    if (const Ns* ns = bound(prefix)) {
      out.ns = *ns;
      return true;
    }
    return prefix == "xml";
  }

  // The value of the attribute `local` in namespace `ns` (never NONE), or null.
  const char* attr(const char** attrs, Ns ns, std::string_view local) const {
    for (; *attrs; attrs += 2) {
      const char* colon = colon_of(attrs[0]);
      if (!colon || !same(colon + 1, local)) continue;
      const Ns* bound_ns = bound(std::string_view(attrs[0], colon - attrs[0]));
      if (bound_ns && *bound_ns == ns) return attrs[1];
    }
    return nullptr;
  }

 private:
  // Each prefix in scope (empty for the default namespace) with its
  // bindings, innermost last; looked up by the view of a name, without
  // making a string of it.
  using Scopes = std::map<std::string, std::vector<Ns>, std::less<>>;

  // open() for an element that declares a namespace or has a prefixed
  // attribute.
  [[gnu::noinline]] XML_Error open_declaring(const char** attrs, size_t depth) {
    bool prefixed = false;
    for (const char** a = attrs; *a; a += 2) {
      const char* n = a[0];
      if (n[0] != 'x' || std::strncmp(n, "xmlns", 5) != 0 || (n[5] != ':' && n[5] != '\0')) {
        prefixed = prefixed || colon_of(n);
        continue;
      }
      std::string_view prefix = n[5] ? std::string_view(n + 6) : std::string_view();
      std::string_view uri = a[1];
      if (prefix == "xmlns" || uri == XMLNS_NS || (prefix == "xml") != (uri == XML_NS))
        return prefix == "xmlns" ? XML_ERROR_RESERVED_PREFIX_XMLNS
               : prefix == "xml" ? XML_ERROR_RESERVED_PREFIX_XML
                                 : XML_ERROR_RESERVED_NAMESPACE_URI;
      if (!prefix.empty() && uri.empty()) return XML_ERROR_UNDECLARING_PREFIX;
      if (declared_.size() == MAX_XML_NAMESPACES) return TOO_MANY;
      Ns ns = uri.empty() ? Ns::NONE : uri == MAIN_NS ? Ns::MAIN : uri == REL_NS ? Ns::REL : Ns::OTHER;
      Scopes::iterator scope = scopes_.find(prefix);
      if (scope == scopes_.end()) scope = scopes_.emplace(prefix, std::vector<Ns>()).first;
      scope->second.push_back(ns);
      declared_.push_back({scope, depth});
      if (prefix.empty()) default_ = ns;
    }
    for (const char** a = attrs; prefixed && *a; a += 2) {
      const char* colon = colon_of(a[0]);
      if (!colon || std::strncmp(a[0], "xmlns:", 6) == 0) continue;
      std::string_view prefix(a[0], colon - a[0]);
      if (prefix != "xml" && !bound(prefix)) return XML_ERROR_UNBOUND_PREFIX;
    }
    return XML_ERROR_NONE;
  }

  // The innermost binding of `prefix`, or null when it has none.
  // A part that uses prefixes mostly uses one for every element, so the
  // last prefix found is tried first.
  const Ns* bound(std::string_view prefix) const {
    if (!last_ || last_->first != prefix) {
      Scopes::const_iterator scope = scopes_.find(prefix);
      if (scope == scopes_.end()) return nullptr;
      last_ = &*scope;
    }
    return &last_->second.back();
  }

  // A declaration in scope: its prefix's entry (an entry of the map stays
  // where it is while others come and go) and the depth of the element that
  // made it.
  struct Declared {
    Scopes::iterator scope;
    size_t depth;
  };
  Scopes scopes_;                   // every entry has a binding
  mutable const Scopes::value_type* last_ = nullptr;  // the entry that bound() found last
  std::vector<Declared> declared_;  // in the order made, innermost last
  Ns default_ = Ns::NONE;           // the innermost default namespace
};

// The attributes of an element that opens.
struct Attributes {
  const char** list;  // name, value, name, value, ..., null
  const Namespaces& namespaces;

  // The value of an attribute without a prefix (such an attribute is in no
  // namespace), or null.
  const char* get(std::string_view name) const {
    for (const char** a = list; *a; a += 2)
      if (same(a[0], name)) return a[1];
    return nullptr;
  }
  const char* get(Ns ns, std::string_view local) const { return namespaces.attr(list, ns, local); }
};

// A part that no spreadsheet program writes and that is refused as a whole,
// wherever it stands in the package.
struct HostilePart : std::runtime_error {
  HostilePart(const std::string& member, const std::string& what)
      : std::runtime_error("工作簿中的 " + member + " " + what + "，不像是正常的工作簿，已拒绝读取") {}
};

std::string xml_error(const std::string& member, XML_Parser parser, XML_Error code) {
  return "工作簿中的 " + member + " 不是有效的 XML（第 " +
         text::int_text(static_cast<int64_t>(XML_GetCurrentLineNumber(parser))) + " 行：" + XML_ErrorString(code) +
         "）";
}

// One part on its way through expat to a handler, which receives the events
// of the part: start(const Name&, const Attributes&), end() and
// text(std::string_view).  The handler's type is known here, so expat's
// callbacks call it directly: a roster sheet brings tens of thousands of
// events.  Exceptions must not cross expat's C frames: a callback keeps the
// first and stops the parse, and feed() throws it.
template <class Handler>
class PartParser {
 public:
  PartParser(const std::string& member, Handler& handler)
      : parser_(XML_ParserCreate(nullptr), XML_ParserFree), handler_(handler), member_(member) {
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_.get(), this);
    XML_SetStartDoctypeDeclHandler(parser_.get(), on_doctype);
    XML_SetElementHandler(parser_.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser_.get(), on_text);
  }
  PartParser(const PartParser&) = delete;
  PartParser& operator=(const PartParser&) = delete;

  // Streams the member through the parser.  Any error (a broken archive,
  // malformed XML, an exception from the handler) ends the parse and is
  // thrown.
  void feed(Archive& zip) {
    // The member inflates straight into expat's own buffer.  Expat tokenises
    // a token that a chunk leaves unfinished again from its start with every
    // later chunk, so a huge token (a start tag of millions of attributes)
    // fed in fixed chunks costs time that grows with its square.  A chunk as
    // large as the unfinished part keeps the work linear, whatever the size
    // of a token.
    uint64_t fed = 0;
    zip.read(
        member_,
        [&] {
          XML_Index done = XML_GetCurrentByteIndex(parser_.get());
          uint64_t waiting = done < 0 ? 0 : fed - static_cast<uint64_t>(done);
          size_t size = static_cast<size_t>(std::max<uint64_t>(Archive::CHUNK, waiting));
          void* room = XML_GetBuffer(parser_.get(), static_cast<int>(size));
          if (!room) throw std::bad_alloc();
          return std::pair(room, size);
        },
        [&](size_t n) {
          fed += n;
          check(XML_ParseBuffer(parser_.get(), static_cast<int>(n), n == 0 ? XML_TRUE : XML_FALSE));
        });
  }

 private:
  static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* p = static_cast<PartParser*>(data);
    p->stop(std::make_exception_ptr(HostilePart(p->member_, "含有文档类型声明（DOCTYPE）")));
  }

  static void on_start(void* data, const XML_Char* qname, const XML_Char** attrs) {
    auto* p = static_cast<PartParser*>(data);
    if (p->error_) return;  // expat may still report events after a stop
    try {
      if (++p->depth_ > MAX_XML_DEPTH) return p->too_deep();
      Name name;
      XML_Error bad = p->namespaces_.open(attrs, p->depth_);
      if (bad == XML_ERROR_NONE && !p->namespaces_.element(qname, name)) bad = XML_ERROR_UNBOUND_PREFIX;
      if (bad == Namespaces::TOO_MANY) return p->too_many_namespaces();
      if (bad != XML_ERROR_NONE) return p->malformed(bad);
      p->handler_.start(name, Attributes{attrs, p->namespaces_});
    } catch (...) {
      p->stop(std::current_exception());
    }
  }

  static void on_end(void* data, const XML_Char*) {
    auto* p = static_cast<PartParser*>(data);
    // Expat still ends an empty element whose start stopped the parse.
    if (p->error_) return;
    try {
      p->namespaces_.close(p->depth_--);
      p->handler_.end();
    } catch (...) {
      p->stop(std::current_exception());
    }
  }

  static void on_text(void* data, const XML_Char* s, int len) {
    auto* p = static_cast<PartParser*>(data);
    if (p->error_) return;
    try {
      p->handler_.text(std::string_view(s, static_cast<size_t>(len)));
    } catch (...) {
      p->stop(std::current_exception());
    }
  }

  void stop(std::exception_ptr e) {
    if (!error_) error_ = std::move(e);
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  void check(XML_Status status) {
    if (error_) std::rethrow_exception(error_);
    if (status != XML_STATUS_ERROR) return;
    throw std::runtime_error(xml_error(member_, parser_.get(), XML_GetErrorCode(parser_.get())));
  }

  // The rare ways out, kept apart from the path that every element takes.
  [[gnu::cold, gnu::noinline]] void too_deep() {
    stop(std::make_exception_ptr(
        HostilePart(member_, "元素嵌套超过 " + text::int_text(static_cast<int64_t>(MAX_XML_DEPTH)) + " 层")));
  }
  [[gnu::cold, gnu::noinline]] void too_many_namespaces() {
    stop(std::make_exception_ptr(HostilePart(
        member_, "同时声明的命名空间超过 " + text::int_text(static_cast<int64_t>(MAX_XML_NAMESPACES)) + " 个")));
  }
  [[gnu::cold, gnu::noinline]] void malformed(XML_Error code) {
    stop(std::make_exception_ptr(std::runtime_error(xml_error(member_, parser_.get(), code))));
  }

  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser_;
  Handler& handler_;
  const std::string& member_;
  Namespaces namespaces_;
  std::exception_ptr error_;  // the first error, which ends the parse
  size_t depth_ = 0;          // of the element open innermost, from 1 for the root
};

// Parses one member of the archive through `handler` (see PartParser).
template <class Handler>
void parse_member(Archive& zip, const std::string& member, Handler& handler) {
  PartParser<Handler>(member, handler).feed(zip);
}

// Tracks open elements and where character data goes.  An element's text is
// what stands before its first child element (what follows a child is that
// child's tail and belongs to nobody here).
class TextCollector {
 public:
  void text(std::string_view s) {
    if (target_) target_->append(s);
  }

 protected:
  // Called by start() of a derived handler once it knows the element's kind
  // and where its text goes (null: nowhere).
  void open(int kind, std::string* target) {
    kinds_.push_back(static_cast<uint8_t>(kind));
    target_ = target;
  }
  // Called by end() of a derived handler: the kind of the element that ends.
  // Its parent's text has ended at its first child, so text goes nowhere
  // until the next element opens.
  int close() {
    int kind = kinds_.back();
    kinds_.pop_back();
    target_ = nullptr;
    return kind;
  }
  size_t depth() const { return kinds_.size(); }
  int parent_kind() const { return kinds_.empty() ? 0 : kinds_.back(); }

 private:
  std::vector<uint8_t> kinds_;  // of the open elements, innermost last
  std::string* target_ = nullptr;
};

// ---- shared strings ---------------------------------------------------------------

// Every string of the table, end to end in one buffer: a shared-string part
// of millions of tiny items then costs eight bytes per item, not an object.
// Each string is kept trimmed, as every cell that shows it is: a roster
// refers to the few gender strings thousands of times.
struct SharedStrings {
  std::string pool;
  std::vector<size_t> starts;

  size_t size() const { return starts.size(); }
  std::string_view at(size_t i) const {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : pool.size();
    return std::string_view(pool).substr(starts[i], end - starts[i]);
  }
};

// A string's text is its own runs; the phonetic runs (rPh) that spreadsheet
// programs add as a reading aid are not part of it.
class SharedStringsHandler : public TextCollector {
 public:
  explicit SharedStringsHandler(SharedStrings& out) : out_(out) {}
  void start(const Name& name, const Attributes&) {
    if (depth() == 1 && name.is("si")) {
      out_.starts.push_back(out_.pool.size());
      ++in_si_;
      open(SI, nullptr);
    } else if (name.is("rPh")) {
      ++in_rph_;
      open(RPH, nullptr);
    } else if (name.is("t") && in_si_ > 0 && in_rph_ == 0) {
      open(OTHER, &out_.pool);
    } else {
      open(OTHER, nullptr);
    }
  }
  void end() {
    int kind = close();
    if (kind == SI) {
      --in_si_;
      trim_last();
    } else if (kind == RPH) {
      --in_rph_;
    }
  }

 private:
  enum { OTHER = 0, SI = 1, RPH = 2 };

  // Trims the string that just ended, in place at the end of the pool.
  void trim_last() {
    const size_t begin = out_.starts.back();
    std::string_view whole = std::string_view(out_.pool).substr(begin);
    std::string_view kept = text::trim_view(whole);
    out_.pool.erase(begin, static_cast<size_t>(kept.data() - whole.data()));
    out_.pool.resize(begin + kept.size());
  }

  SharedStrings& out_;
  int in_si_ = 0, in_rph_ = 0;
};

// ---- workbook and relationships ---------------------------------------------------

// The relationship id of the first child of the root's first `sheets` child.
class WorkbookHandler : public TextCollector {
 public:
  void start(const Name& name, const Attributes& attrs) {
    int kind = OTHER;
    if (depth() == 1 && name.is("sheets") && !sheets_seen_) {
      sheets_seen_ = true;
      kind = SHEETS;
    } else if (depth() == 2 && parent_kind() == SHEETS && !first_seen_) {
      first_seen_ = true;
      const char* id = attrs.get(Ns::REL, "id");
      if (id) sheet_id = id;
    } else if (depth() == 1 && name.is("workbookPr")) {
      const char* d = attrs.get("date1904");
      date1904 = d && (same(d, "1") || same(d, "true"));
    }
    open(kind, nullptr);
  }
  void end() { close(); }
  std::string sheet_id;
  bool date1904 = false;  // dates count their days from 1904-01-01

 private:
  enum { OTHER = 0, SHEETS = 1 };
  bool sheets_seen_ = false, first_seen_ = false;
};

// The Target of the first child of the root whose Id is the given id.
class RelsHandler : public TextCollector {
 public:
  explicit RelsHandler(std::string id) : id_(std::move(id)) {}
  void start(const Name&, const Attributes& attrs) {
    if (depth() == 1 && !target) {
      const char* id = attrs.get("Id");
      if (id && id_ == id) {
        const char* t = attrs.get("Target");
        target = t ? t : "";
      }
    }
    open(0, nullptr);
  }
  void end() { close(); }
  std::optional<std::string> target;

 private:
  std::string id_;
};

// ---- dates ------------------------------------------------------------------------

// How a number format shows a number that is a date or a time.  A sheet
// stores a date as its serial number; a roster quotes it as the sheet shows
// it, in the program's own form (2026-09-01, 08:30).
struct DateFormat {
  bool date = false, time = false, seconds = false, elapsed = false;
};

// The date formats among the built-in number formats, by id: the common
// ones and those of the Chinese, Japanese and Korean locales.
std::optional<DateFormat> builtin_date_format(int64_t id) {
  DateFormat f;
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 54) || id == 57 ||
      id == 58) {
    f.date = true;
  } else if (id == 22) {
    f.date = f.time = true;
  } else if (id == 18 || id == 20 || id == 32 || id == 34 || id == 55) {
    f.time = true;
  } else if (id == 19 || id == 21 || id == 33 || id == 35 || id == 45 || id == 47 || id == 56) {
    f.time = f.seconds = true;
  } else if (id == 46) {
    f.time = f.seconds = f.elapsed = true;
  } else {
    return std::nullopt;
  }
  return f;
}

// What a format code shows, read from its first section: y and d (or m
// without h and s) show a date, h and s a time.  Quoted text, escaped
// characters and what stands in brackets (a colour, a locale) show nothing
// of the number, but for the elapsed hours of "[h]".
std::optional<DateFormat> custom_date_format(std::string_view code) {
  DateFormat f;
  bool y = false, d = false, m = false, h = false, sec = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // an escaped character, a space as wide as one, a fill
    } else if (c == '[') {
      size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      std::string inside = text::ascii_lower(code.substr(i + 1, close - i - 1));
      if (!inside.empty() && inside.find_first_not_of(inside[0]) == std::string::npos &&
          (inside[0] == 'h' || inside[0] == 'm' || inside[0] == 's')) {
        f.elapsed = true;
        h = h || inside[0] == 'h';
        sec = sec || inside[0] == 's';
      }
      i = close;
    } else if (c == 'G' || c == 'g') {
      if (text::ascii_lower(code.substr(i, 7)) == "general") return std::nullopt;
    } else {
      switch (c) {
        case 'y': case 'Y': y = true; break;
        case 'd': case 'D': d = true; break;
        case 'm': case 'M': m = true; break;
        case 'h': case 'H': h = true; break;
        case 's': case 'S': sec = true; break;
        default: break;
      }
    }
  }
  f.date = y || d || (m && !h && !sec);
  f.time = h || sec || f.elapsed;
  f.seconds = sec;
  if (!f.date && !f.time) return std::nullopt;
  return f;
}

// The date formats of a workbook's cell styles, by style index.
class StylesHandler : public TextCollector {
 public:
  void start(const Name& name, const Attributes& attrs) {
    int kind = OTHER;
    if (depth() == 1 && name.is("numFmts")) {
      kind = NUM_FMTS;
    } else if (depth() == 1 && name.is("cellXfs")) {
      kind = CELL_XFS;
    } else if (depth() == 2 && parent_kind() == NUM_FMTS && name.is("numFmt")) {
      const char* id = attrs.get("numFmtId");
      const char* code = attrs.get("formatCode");
      if (id && code) custom_.emplace_back(number(id), custom_date_format(code));
    } else if (depth() == 2 && parent_kind() == CELL_XFS && name.is("xf")) {
      const char* id = attrs.get("numFmtId");
      xf_formats_.push_back(id ? number(id) : 0);
    }
    open(kind, nullptr);
  }
  void end() { close(); }

  // The date format of each style, nothing for a style that shows no date.
  std::vector<std::optional<DateFormat>> date_styles() const {
    std::vector<std::optional<DateFormat>> styles;
    styles.reserve(xf_formats_.size());
    for (int64_t id : xf_formats_) {
      auto custom = std::find_if(custom_.rbegin(), custom_.rend(), [&](const auto& c) { return c.first == id; });
      styles.push_back(custom != custom_.rend() ? custom->second : builtin_date_format(id));
    }
    return styles;
  }

 private:
  enum { OTHER = 0, NUM_FMTS = 1, CELL_XFS = 2 };
  static int64_t number(const char* s) { return text::parse_int(s).value_or(-1); }
  std::vector<std::pair<int64_t, std::optional<DateFormat>>> custom_;
  std::vector<int64_t> xf_formats_;
};

// The days from 1970-01-01 to a civil date, and back (Howard Hinnant's
// algorithms for the proleptic Gregorian calendar).
std::array<int64_t, 3> civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2), m, d};
}

std::string two_digits(int64_t v) { return (v < 10 ? "0" : "") + text::int_text(v); }

// A serial number as a date format shows it, or nothing when it is no date
// the sheet can show (negative, past the year 9999, day 0 of 1900).
std::optional<std::string> date_text(double serial, const DateFormat& f, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) return std::nullopt;
  int64_t days = static_cast<int64_t>(std::floor(serial));
  int64_t secs = static_cast<int64_t>(std::nearbyint((serial - static_cast<double>(days)) * 86400));
  if (secs >= 86400) ++days, secs -= 86400;
  std::string out;
  if (f.date) {
    std::array<int64_t, 3> ymd;
    if (date1904) ymd = civil_from_days(days - 24107);
    else if (days == 0) return std::nullopt;
    else if (days == 60) ymd = {1900, 2, 29};  // a day the 1900 system counts, as the sheet shows it
    else ymd = civil_from_days(days - (days < 60 ? 25568 : 25569));
    out = text::int_text(ymd[0]) + "-" + two_digits(ymd[1]) + "-" + two_digits(ymd[2]);
    if (!f.time || secs == 0) return out;
    out += ' ';
  }
  const int64_t hours = secs / 3600 + (f.elapsed && !f.date ? days * 24 : 0);
  out += two_digits(hours) + ":" + two_digits(secs / 60 % 60);
  if (f.seconds) out += ":" + two_digits(secs % 60);
  return out;
}

// ---- the worksheet ------------------------------------------------------------------

// Builds the table while the sheet streams by.  A roster sheet has thousands
// of cells, so nothing here allocates per cell: the open cells and the cells
// of the open rows live in vectors that keep their capacity, and the table
// gets each row at its width, in one allocation, when it ends.
//
// A cell's text goes to its column of the row as soon as the cell ends, so a
// row holds one text per column however many cells repeat it (millions of
// cells in column A cost one text, not one each until the row ends), and the
// sheet's cells, fillers included, are counted as a row grows, so a table too
// large is refused before it is made.
class SheetHandler : public TextCollector {
 public:
  // `date_styles`: the date format of each cell style, by index; a number
  // under one is shown as a date.
  // `numbers`, when given, gets each row's number in the sheet: its own (the
  // attribute r), or the one after the row before it.
  SheetHandler(const SharedStrings& strings, const std::vector<std::optional<DateFormat>>& date_styles,
               bool date1904, CellTable& table, std::vector<size_t>* numbers)
      : strings_(strings), date_styles_(date_styles), date1904_(date1904), table_(table), numbers_(numbers) {}

  void start(const Name& name, const Attributes& attrs) {
    if (name.is("row")) {
      open_row();
      if (numbers_) {
        const char* r = nullptr;
        for (const char** a = attrs.list; *a && !r; a += 2)
          if (same(a[0], "r")) r = a[1];
        // The attribute is a number in ASCII digits.
        uint64_t n = 0;
        const char* end = r ? r + std::strlen(r) : nullptr;
        const bool given = r && std::from_chars(r, end, n).ptr == end && n > 0 && n <= MAX_SHEET_ROW;
        last_number_ = given ? static_cast<size_t>(n) : last_number_ + 1;
        numbers_->push_back(last_number_);
      }
      open(ROW, nullptr);
    } else if (name.is("c") && parent_kind() == ROW) {
      if (open_cells_ == cells_.size()) cells_.emplace_back();
      Cell& cell = cells_[open_cells_++];
      // A cell's own attributes, in one pass (expat refuses a repeated one).
      const char* r = nullptr;
      const char* t = nullptr;
      const char* style = nullptr;
      for (const char** a = attrs.list; *a; a += 2) {
        if (!r && same(a[0], "r")) r = a[1];
        else if (!t && same(a[0], "t")) t = a[1];
        else if (!style && same(a[0], "s")) style = a[1];
      }
      cell.column = col_index(r ? r : "");
      cell.type = !t            ? NO_TYPE
                  : same(t, "s") ? SHARED
                  : same(t, "inlineStr") ? INLINE
                  : same(t, "n") ? NO_TYPE
                                 : OTHER_TYPE;
      cell.date = nullptr;
      if (style && !date_styles_.empty()) {
        std::optional<int64_t> index = text::parse_int(style);
        if (index && *index >= 0 && static_cast<uint64_t>(*index) < date_styles_.size() &&
            date_styles_[static_cast<size_t>(*index)])
          cell.date = &*date_styles_[static_cast<size_t>(*index)];
      }
      cell.v_seen = cell.is_seen = cell.in_is = false;
      cell.v.clear();
      cell.is_text.clear();
      open(CELL, nullptr);
    } else if (name.is("v") && parent_kind() == CELL && !open_cell().v_seen) {
      open_cell().v_seen = true;
      open(OTHER, &open_cell().v);
    } else if (name.is("is") && parent_kind() == CELL && !open_cell().is_seen) {
      open_cell().is_seen = true;
      open_cell().in_is = true;
      open(IS, nullptr);
    } else if (name.is("rPh")) {
      ++in_rph_;
      open(RPH, nullptr);
    } else if (name.is("t") && open_cells_ > 0 && open_cell().in_is && in_rph_ == 0) {
      open(OTHER, &open_cell().is_text);
    } else {
      open(OTHER, nullptr);
    }
  }

  void end() {
    int kind = close();
    if (kind == RPH) --in_rph_;
    else if (kind == IS) open_cell().in_is = false;
    else if (kind == CELL) end_cell();
    else if (kind == ROW) end_row();
  }

 private:
  enum { OTHER = 0, ROW = 1, CELL = 2, IS = 3, RPH = 4 };
  enum Type { NO_TYPE, SHARED, INLINE, OTHER_TYPE };
  struct Cell {
    int64_t column = 0;
    Type type = NO_TYPE;
    const DateFormat* date = nullptr;  // the date format of a number cell, if it has one
    bool v_seen = false, is_seen = false, in_is = false;
    std::string v, is_text;
  };
  Cell& open_cell() { return cells_[open_cells_ - 1]; }

  void end_cell() {
    const Cell& cell = cells_[--open_cells_];
    std::string_view value;
    // A shared string is held trimmed.
    const bool shared = cell.type == SHARED && cell.v_seen && shared_index(cell.v, value);
    if (!shared) value = text::trim_view(cell.type == INLINE ? cell.is_text : cell.v);
    if (value.empty()) return;
    std::optional<std::string> date;
    if (cell.date && cell.type == NO_TYPE) {
      if (std::optional<double> serial = text::parse_number(value)) date = date_text(*serial, *cell.date, date1904_);
      if (date) value = *date;
    }
    count_text(value);
    // The cell's row is the innermost open one: a cell opens only inside a
    // row, and a row opened within the cell has ended with it.
    std::vector<std::string>& row = open_rows_[slots_.size() - 1];
    const uint64_t column = static_cast<uint64_t>(cell.column);
    if (column >= row.size()) {
      count_cells(column + 1 - std::max<uint64_t>(row.size(), 1));
      row.resize(static_cast<size_t>(column + 1));
    }
    row[static_cast<size_t>(column)].assign(value);  // a later cell of the column replaces an earlier one
  }

  // Refuses a cell longer than a spreadsheet cell can be, and more text in
  // all than MAX_SHEET_TEXT_BYTES, before any of it is copied into the table.
  // A shared string counts for every cell that shows it: each of them
  // becomes a copy in the table, and then in the students and the warnings.
  void count_text(std::string_view value) {
    if (value.size() > MAX_CELL_CHARS && text::length(value) > MAX_CELL_CHARS)
      refuse("有单元格超过 " + text::int_text(static_cast<int64_t>(MAX_CELL_CHARS)) + " 个字符（单元格的上限）");
    text_bytes_ += value.size();
    if (text_bytes_ > MAX_SHEET_TEXT_BYTES)
      refuse("单元格中的文字共超过 " + text::int_text(static_cast<int64_t>(MAX_SHEET_TEXT_BYTES >> 20)) + " MB");
  }

  [[noreturn, gnu::cold]] static void refuse(const std::string& what) {
    throw RosterTooLarge("工作表" + what, what);
  }

  // An "s" cell whose value is a run of digits: the shared string at that
  // index, or nothing past the end of the table.  False for any other value.
  bool shared_index(std::string_view v, std::string_view& out) const {
    std::string_view t = text::trim_view(v);
    if (t.empty()) return false;
    uint64_t index = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      index = index > UINT64_MAX / 20 ? UINT64_MAX / 20 : index * 10 + static_cast<uint64_t>(c - '0');
    }
    out = index < strings_.size() ? strings_.at(index) : std::string_view();
    return true;
  }

  // A row takes its place in the table when it opens, so that rows nested
  // in it come after it; an empty row counts as one cell.
  void open_row() {
    count_cells(1);
    if (slots_.size() == open_rows_.size()) open_rows_.emplace_back();
    slots_.push_back(table_.size());
    table_.emplace_back();
  }

  // A roster's row of a few cells is copied into the table at its width and
  // the open row keeps its room for the next; a wider row hands its cells
  // over whole, so that they are never held twice and the open row does not
  // keep room for millions of cells.
  void end_row() {
    std::vector<std::string>& cells = open_rows_[slots_.size() - 1];
    if (!cells.empty() && ++rows_with_text_ > MAX_READ_ROWS)
      refuse("超过 " + text::int_text(static_cast<int64_t>(MAX_READ_ROWS)) + " 行（一个班级不会有这么多学生）");
    std::vector<std::string>& row = table_[slots_.back()];
    if (cells.capacity() > REUSED_ROW_CELLS) {
      row.swap(cells);  // the table's row is empty and holds no room
    } else {
      row.assign(std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
      cells.clear();
    }
    slots_.pop_back();
  }
  static constexpr size_t REUSED_ROW_CELLS = 256;

  // Counts `n` more cells of the table and refuses it beyond MAX_SHEET_CELLS.
  void count_cells(uint64_t n) {
    cells_used_ += n;
    if (cells_used_ > MAX_SHEET_CELLS)
      refuse("过大（超过 " + text::int_text(static_cast<int64_t>(MAX_SHEET_CELLS)) + " 个单元格）");
  }

  const SharedStrings& strings_;
  const std::vector<std::optional<DateFormat>>& date_styles_;
  const bool date1904_;
  CellTable& table_;
  std::vector<size_t>* numbers_;
  size_t last_number_ = 0;
  static constexpr uint64_t MAX_SHEET_ROW = 1'048'576;  // the last row a worksheet has
  std::vector<size_t> slots_;  // the table places of the open rows, innermost last
  std::vector<std::vector<std::string>> open_rows_;  // their cells by column; [0, slots_.size()) in use
  std::vector<Cell> cells_;  // [0, open_cells_) are open
  size_t open_cells_ = 0;
  uint64_t cells_used_ = 0;  // of the table so far, fillers and open rows included
  uint64_t text_bytes_ = 0;  // of the cells taken so far
  size_t rows_with_text_ = 0;  // of the rows ended so far
  int in_rph_ = 0;  // open phonetic runs: their text is not the cell's
};

// The worksheet part of the first sheet in workbook order, or the default
// part when the workbook or its relationships do not lead to a member; and
// whether the workbook counts dates from 1904.
std::string first_sheet_part(Archive& zip, bool& date1904) {
  std::string part = DEFAULT_SHEET;
  try {
    WorkbookHandler wb;
    parse_member(zip, WORKBOOK, wb);
    date1904 = wb.date1904;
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

CellTable read_xlsx_rows(const std::filesystem::path& path, std::vector<size_t>* row_numbers) {
  Archive zip(path);
  SharedStrings strings;
  if (zip.has(SHARED_STRINGS)) {
    SharedStringsHandler h(strings);
    parse_member(zip, SHARED_STRINGS, h);
  }
  bool date1904 = false;
  std::string part = first_sheet_part(zip, date1904);
  if (!zip.has(part)) throw std::runtime_error("工作簿中没有找到工作表（" + part + "）");
  // The styles say which numbers are dates; without them every number is
  // taken as it is stored.
  std::vector<std::optional<DateFormat>> date_styles;
  if (zip.has(STYLES)) {
    try {
      StylesHandler styles;
      parse_member(zip, STYLES, styles);
      date_styles = styles.date_styles();
    } catch (const HostilePart&) {
      throw;
    } catch (const std::exception&) {
      date_styles.clear();  // a damaged style part: the numbers as they are stored
    }
  }
  CellTable table;
  if (row_numbers) row_numbers->clear();
  SheetHandler h(strings, date_styles, date1904, table, row_numbers);
  parse_member(zip, part, h);
  return table;
}

}  // namespace velkor::importers
