/*
 * Packs in-memory (name, content) pairs into a ZIP archive with libzip and reads names or single
 * members back, next to plain whole-file reading and writing in binary mode. Each function opens
 * and releases its own handle, so calls share no state except the files on disk. An archive that
 * cannot be opened, filled or closed ends in std::runtime_error.
 */
#include "tests/support/zip_fixture.hpp"

#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velkor::testing {

void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : members) {
    // The final 0 leaves the buffer with the caller, and libzip reads it only in zip_close.
    // Binding by reference keeps the pointer on the caller's string, which must stay unchanged
    // until then.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t i = src ? zip_file_add(za, name.c_str(), src, 0) : -1;
    if (i < 0) {
      // zip_file_add takes over the source only when it succeeds, so after a failure it is still
      // ours to free.
      if (src) zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  // A failed zip_close leaves the handle open, so it still has to be discarded.
  if (zip_close(za) != 0) {
    zip_discard(za);
    throw std::runtime_error("zip_close failed");
  }
}

namespace {
zip_t* open_read(const std::filesystem::path& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!za) throw std::runtime_error("cannot open archive " + path.string());
  return za;
}
}  // namespace

std::vector<std::string> zip_names(const std::filesystem::path& path) {
  zip_t* za = open_read(path);
  std::vector<std::string> names;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) names.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
  zip_discard(za);
  return names;
}

std::string zip_member(const std::filesystem::path& path, const std::string& name) {
  zip_t* za = open_read(path);
  zip_file_t* f = zip_fopen(za, name.c_str(), 0);
  if (!f) {
    zip_discard(za);
    throw std::runtime_error("no member " + name);
  }
  std::string out;
  char buf[8192];
  zip_int64_t n;
  while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  zip_fclose(f);
  zip_discard(za);
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace velkor::testing
