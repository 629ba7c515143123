// CSV writers and the workbook entry point of the exports.
#include "velkor/core/exporter.hpp"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

#include "velkor/core/files.hpp"

namespace velkor::exporter {

namespace {

// Writes records in the CSV dialect of the exports, through a buffer, into a
// temporary file beside the target that replaces the target only once it is
// complete.  A failure, or an error thrown while the file is open, leaves the
// target as it was and removes the temporary file.  A target that may not be
// written is refused as a write in place would be; a link is written
// through, so the file it leads to is replaced and the link stays.
class CsvFile {
 public:
  explicit CsvFile(const std::filesystem::path& path) : path_(files::export_path(path, ".csv")) {
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
    if (int err = files::write_target(path_, target_)) fail(err);
    if (int err = temp_.create(target_, "export")) fail(err);
    file_ = std::fopen(temp_.path().c_str(), "wb");
    if (!file_) fail(errno);
  }
  ~CsvFile() {
    if (file_) std::fclose(file_);
  }
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  // One record of texts (headers) or of cell values.
  template <class Cell>
  void record(const std::vector<Cell>& cells) {
    if (!started_) {
      buf_ += "\xEF\xBB\xBF";
      started_ = true;
    }
    if (cells.size() == 1 && is_empty(cells[0])) {
      buf_ += "\"\"\r\n";
    } else {
      for (size_t i = 0; i < cells.size(); ++i) {
        if (i) buf_ += ',';
        put(cells[i]);
      }
      buf_ += "\r\n";
    }
    if (buf_.size() >= (1 << 16)) flush();
  }

  // Flushes the file to disk, closes it and renames it over the target; a
  // failure is thrown (and the target left as it was).
  void close() {
    flush();
    std::FILE* f = file_;
    file_ = nullptr;
    int err = std::fflush(f) != 0 ? errno : 0;
    if (std::fclose(f) != 0 && err == 0) err = errno;
    if (err == 0) err = temp_.commit(target_);
    if (err != 0) fail(err);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static bool is_empty(const std::string& s) { return s.empty(); }
  static bool is_empty(const Value& v) { return v.is_null_or_empty(); }
  void put(const std::string& s) { field(s); }
  // Value::str() gives the dialect's forms: "" for null, decimal integers,
  // shortest doubles; a text is used as it is, without a copy.
  void put(const Value& v) {
    if (v.is_text()) field(v.as_text());
    else if (!v.is_null()) field(v.str());
  }
  void field(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
      buf_.append(s);
      return;
    }
    buf_ += '"';
    for (char c : s) {
      if (c == '"') buf_ += '"';
      buf_ += c;
    }
    buf_ += '"';
  }
  void flush() {
    if (buf_.empty()) return;
    size_t n = std::fwrite(buf_.data(), 1, buf_.size(), file_);
    if (n != buf_.size() || std::fflush(file_) != 0) fail(errno);
    buf_.clear();
  }
  [[noreturn]] void fail(int err) { throw files::write_error(path_, err); }

  std::filesystem::path path_;    // the caller's name given the suffix .csv
  std::filesystem::path target_;  // the file replaced: path_, or where a link there leads
  files::TempFile temp_;
  std::FILE* file_ = nullptr;
  std::string buf_;
  bool started_ = false;
};

}  // namespace

std::filesystem::path write_csv(const std::filesystem::path& path, const std::vector<std::string>& headers,
                                const std::vector<std::vector<Value>>& rows) {
  CsvFile out(path);
  out.record(headers);
  for (const auto& row : rows) out.record(row);
  out.close();
  return out.path();
}

std::filesystem::path write_sections_csv(const std::filesystem::path& path,
                                         const std::vector<ExportSection>& sections) {
  CsvFile out(path);
  for (size_t i = 0; i < sections.size(); ++i) {
    const ExportSection& section = sections[i];
    if (i > 0) out.record(std::vector<std::string>{});
    out.record(std::vector<std::string>{"【" + section.title + "】"});
    out.record(section.headers);
    for (const auto& row : section.rows) out.record(row);
  }
  out.close();
  return out.path();
}

std::filesystem::path write_sections_xlsx(const std::filesystem::path& path,
                                          const std::vector<ExportSection>& sections, std::string_view title,
                                          std::string_view subtitle, size_t* cut_cells) {
  return xlsx_writer::write_xlsx(path, sections, title, subtitle, cut_cells);
}

}  // namespace velkor::exporter
