// The photo store, the normalisation of a picture into a photo, and the bulk
// import.  The two converters live in photos_gdiplus.cpp and, behind
// photos_library.cpp, in the module of velkor/magick/.
#include "velkor/core/photos.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <system_error>
#include <unordered_map>

#include "velkor/core/config.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/files.hpp"
#include "velkor/core/photos_internal.hpp"
#include "velkor/core/text.hpp"

namespace velkor::photos {

namespace fs = std::filesystem;

namespace {

// The suffix of a file name: from its last dot on, when that dot is neither
// the first nor the last character; otherwise empty.
std::string_view suffix_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

std::string_view stem_of(std::string_view name) { return name.substr(0, name.size() - suffix_of(name).size()); }

std::string field_text(const Row& r, std::string_view key) {
  return r.has(key) ? text::trim(r[key].str()) : std::string();
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; false when closing reports an error (a delayed write error).
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Temporary photos of a run that ended before renaming them: ours by name
// (".velkor-photo-<pid>-<n>.tmp", or ".<id>.png.<pid>-<n>.tmp" as earlier
// versions named them) and made by a process that is no longer running.
bool is_stale_temp(const std::string& name) {
  long pid = 0;
  if (files::is_temp_name(name, "photo", &pid)) return files::temp_owner_gone(pid);
  static const std::regex earlier(R"(\.[0-9]+\.png\.([0-9]{1,9})-[0-9]+\.tmp)");
  std::smatch m;
  return std::regex_match(name, m, earlier) && files::temp_owner_gone(std::stol(m[1].str()));
}

// Removes the stale temporaries of the photo folder: a run that was killed
// while it wrote a photo leaves one behind.
void remove_stale_temps(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && is_stale_temp(it->path().filename().string())) {
      std::error_code rm_ec;
      fs::remove(it->path(), rm_ec);
    }
  }
}

// The size that the header of a PNG (its size) or a GIF (its canvas, or its
// first frame when that has more pixels) declares, read here so that the
// plain copy is checked without the converter module: whoever shows the
// stored copy allocates them all.  Nothing for other content or a header cut
// short; a GIF cut short before its first frame gives its canvas.
std::optional<PictureSize> png_gif_size(const fs::path& src) {
  std::ifstream in(src, std::ios::binary);
  unsigned char h[24] = {};
  in.read(reinterpret_cast<char*>(h), sizeof h);
  const std::string_view head(reinterpret_cast<const char*>(h), static_cast<size_t>(in.gcount()));
  auto be32 = [](const unsigned char* p) {
    return uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3];
  };
  auto le16 = [](const unsigned char* p) { return uint64_t{p[0]} | uint64_t{p[1]} << 8; };
  if (head.size() >= 24 && head.starts_with("\x89PNG\r\n\x1A\n") && head.substr(12, 4) == "IHDR")
    return PictureSize{be32(h + 16), be32(h + 20)};
  if (head.size() < 13 || !(head.starts_with("GIF87a") || head.starts_with("GIF89a"))) return std::nullopt;
  const PictureSize canvas{le16(h + 6), le16(h + 8)};
  // The blocks before the first frame: the global colour table, then
  // extensions made of sub-blocks, each led by its length.
  in.clear();
  in.seekg(13);
  if (h[10] & 0x80) in.ignore(3 << ((h[10] & 7) + 1));
  for (;;) {
    int block = in.get();
    if (block == 0x2C) {
      unsigned char d[8];
      if (!in.read(reinterpret_cast<char*>(d), sizeof d)) return canvas;
      return _larger(canvas, {le16(d + 4), le16(d + 6)});
    }
    if (block != 0x21 || in.get() == EOF) return canvas;
    for (int n; (n = in.get()) > 0;) in.ignore(n);
    if (!in) return canvas;
  }
}

// The size that the frame header of a JPEG declares, read here so that a
// JPEG beyond the pixel cap is refused for its size without the converter
// module too.  Nothing for other content or a header cut short.
std::optional<PictureSize> jpeg_size(const fs::path& src) {
  std::FILE* file = std::fopen(src.c_str(), "rbe");
  if (!file) return std::nullopt;
  std::optional<JpegShape> shape = _jpeg_shape(file);
  std::fclose(file);
  if (!shape) return std::nullopt;
  return PictureSize{shape->width, shape->height};
}

// Why the plain copy, the only way without a converter, did not store `src`.
Refusal::Kind copy_refusal(const fs::path& src) {
  std::string suffix = text::ascii_lower(suffix_of(src.filename().string()));
  if (suffix != ".png" && suffix != ".gif") return Refusal::NO_CONVERTER;
  std::optional<PictureSize> size = png_gif_size(src);
  if (!size || size->pixels() == 0) return Refusal::UNREADABLE;  // no PNG or GIF, or one cut short
  return Refusal::NOT_SAVED;
}

std::string refusal_reason(Refusal::Kind kind) {
  static_assert(MAX_PIXELS == 100'000'000, "the reason names the pixel cap");
  switch (kind) {
    case Refusal::UNREADABLE: return "不是能导入的图片，或文件已损坏。";
    case Refusal::OVER_CAP: return "图片太大（超过 1 亿像素），无法转换；请缩小后再导入。";
    case Refusal::TOO_LARGE: return "图片太大，无法转换；请缩小后再导入，或另存为普通 JPEG 图片。";
    case Refusal::NO_CONVERTER:
      return "图片转换组件（libvelkor_magick.so）无法加载，\n只有 PNG 和 GIF 图片能原样导入；重新安装本程序即可恢复。";
    case Refusal::NOT_SAVED: return "照片无法写入数据文件夹（磁盘已满，或没有写入权限）。";
  }
  return {};
}

}  // namespace

// ---- the store ---------------------------------------------------------------------

std::string photo_dir() {
  fs::path dir = fs::path(config::DATA_DIR()) / PHOTO_SUBDIR;
  fs::create_directories(dir);
  return dir.string();
}

std::optional<std::string> photo_path(std::string_view filename) {
  std::string name = text::trim(filename);
  if (!is_bare_file_name(name)) return std::nullopt;
  fs::path candidate = fs::path(photo_dir()) / name;
  std::error_code ec;
  if (!fs::exists(candidate, ec)) return std::nullopt;
  return candidate.string();
}

std::optional<std::string> student_photo(const Row& student) {
  if (!student.has("photo")) return std::nullopt;
  // Callers only show the photo: a folder that cannot be made means the
  // photo cannot be shown, not that the view showing it must fail.
  try {
    return photo_path(student["photo"].str());
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

std::optional<std::string> student_photo(const std::optional<Row>& student) {
  if (!student) return std::nullopt;
  return student_photo(*student);
}

// ---- normalisation -------------------------------------------------------------------

bool normalize_photo(const fs::path& src, const fs::path& dst, int max_height, Refusal* why) {
  fs::path folder = dst.parent_path();
  if (!folder.empty()) fs::create_directories(folder);
  const std::optional<PictureSize> size = _declared_size(src);
  auto refuse = [&size, why](Refusal::Kind kind) {
    if (why) *why = {kind, size.value_or(PictureSize{})};
    return false;
  };
  // Every way writes into a fresh file that is moved over `dst` only on
  // success: no way can take an older photo for its own result, and a
  // picture that cannot be converted leaves the older photo in place.
  // A picture that declares more pixels than the cap is refused before any
  // way decodes it: decoding alone would hold the window for many seconds.
  if (size && size->pixels() > MAX_PIXELS) return refuse(Refusal::OVER_CAP);
  files::TempFile tmp;
  if (tmp.create(dst, "photo") != 0) return refuse(Refusal::NOT_SAVED);
  Refusal::Kind kind = Refusal::UNREADABLE;
  bool written =
      _gdi().convert(src, tmp.path(), max_height) || _library_convert(src, tmp.path(), max_height, &kind);
  // The copy stands in for a converter that is not there, never for one
  // that could not read the picture: what a converter cannot decode, every
  // later view of the photo would try to decode again, and fail.  Copied,
  // a picture is shown at its own size, so its header must say what that is.
  if (!written && !converter_available()) {
    written = size && size->pixels() > 0 && _copy_ready(src, tmp.path());
    if (!written) kind = copy_refusal(src);
  }
  if (!written) return refuse(kind);
  if (tmp.commit(dst) != 0) return refuse(Refusal::NOT_SAVED);
  return true;
}

bool converter_available() { return _gdi().ok() || _library_loaded(); }

std::optional<PictureSize> _declared_size(const fs::path& src) {
  std::optional<PictureSize> header = png_gif_size(src);
  if (!header) header = jpeg_size(src);
  std::optional<PictureSize> library = _library_size(src);
  if (header && library) return _larger(*header, *library);
  return header ? header : library;
}

bool _copy_ready(const fs::path& src, const fs::path& dst) {
  std::string suffix = text::ascii_lower(suffix_of(src.filename().string()));
  if (suffix != ".png" && suffix != ".gif") return false;
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  // Only a picture is copied: its content starts with a PNG or GIF signature.
  char buf[1 << 16];
  size_t head = 0;
  while (head < 8) {
    ssize_t n = ::read(in.get(), buf + head, 8 - head);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    head += static_cast<size_t>(n);
  }
  std::string_view start(buf, head);
  bool picture = start == std::string_view("\x89PNG\r\n\x1A\n", 8) || start.substr(0, 6) == "GIF87a" ||
                 start.substr(0, 6) == "GIF89a";
  if (!picture) return false;
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return false;
  if (!write_all(out.get(), buf, head)) return false;
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    if (!write_all(out.get(), buf, static_cast<size_t>(n))) return false;
  }
  return out.close();
}

// ---- matching and bulk import -----------------------------------------------------------

namespace {

// Matches files to students one at a time, in file order, as an import
// goes: a student is served once a file has given it its photo, and a file
// that reaches only served students is told so.
class Matcher {
 public:
  // What matching makes of one file.
  struct Hit {
    std::optional<size_t> student;  // the student it goes to
    std::vector<size_t> served;     // else the students it names, when every one of them is served
  };

  explicit Matcher(const std::vector<Row>& students) {
    for (size_t i = 0; i < students.size(); ++i) {
      add(by_no_, no_at_, field_text(students[i], "student_no"), i);
      add(by_name_, name_at_, field_text(students[i], "name"), i);
    }
  }

  // A student number held by exactly one student, else a name held by
  // exactly one student, else the single student not yet served whose name
  // occurs in the file's stem.
  Hit hit(const fs::path& file) const {
    std::string stem = text::trim(stem_of(file.filename().string()));
    std::optional<size_t> sole_hit = sole(by_no_, no_at_, stem);
    if (!sole_hit) sole_hit = sole(by_name_, name_at_, stem);
    if (sole_hit) return used_.count(*sole_hit) ? Hit{std::nullopt, {*sole_hit}} : Hit{sole_hit, {}};
    std::set<size_t> named, free;
    for (const auto& [name, positions] : by_name_) {
      if (!text::contains(stem, name)) continue;
      for (size_t p : positions) {
        named.insert(p);
        if (!used_.count(p)) free.insert(p);
      }
    }
    if (free.size() == 1) return {*free.begin(), {}};
    if (free.empty()) return {std::nullopt, std::vector<size_t>(named.begin(), named.end())};
    return {};  // several students alike: none of them
  }

  void serve(size_t position) { used_.insert(position); }

 private:
  // Keys in first-seen order, each with the positions that hold it.
  using Index = std::vector<std::pair<std::string, std::vector<size_t>>>;
  using At = std::unordered_map<std::string, size_t>;

  static void add(Index& index, At& at, const std::string& key, size_t pos) {
    if (key.empty()) return;
    auto [it, fresh] = at.try_emplace(key, index.size());
    if (fresh) index.push_back({key, {}});
    index[it->second].second.push_back(pos);
  }

  // The one position of a key held by exactly one student.
  static std::optional<size_t> sole(const Index& index, const At& at, const std::string& key) {
    auto it = at.find(key);
    if (it == at.end() || index[it->second].second.size() != 1) return std::nullopt;
    return index[it->second].second.front();
  }

  Index by_no_, by_name_;
  At no_at_, name_at_;
  std::set<size_t> used_;
};

// How many of `files`, from `from` on, the students that `matcher` has not
// served yet would take if each of them became a photo.
int64_t takes_ahead(Matcher matcher, const std::vector<fs::path>& files, size_t from) {
  int64_t n = 0;
  for (size_t i = from; i < files.size(); ++i) {
    if (std::optional<size_t> student = matcher.hit(files[i]).student) {
      matcher.serve(*student);
      ++n;
    }
  }
  return n;
}

// Whether a file that no student takes can be told to be no picture that
// can be read: only the converter module reads every accepted format.
bool known_unreadable(const fs::path& file) {
  if (!_library_loaded()) return false;
  std::optional<PictureSize> size = _declared_size(file);
  return !size || size->pixels() == 0;
}

}  // namespace

MatchResult match_students(const std::vector<fs::path>& files, const std::vector<Row>& students) {
  Matcher matcher(students);
  MatchResult result;
  for (const fs::path& file : files) {
    std::optional<size_t> student = matcher.hit(file).student;
    if (!student) {
      result.unmatched.push_back(file);
      continue;
    }
    matcher.serve(*student);
    result.matches.emplace_back(file, *student);
  }
  return result;
}

ImportResult import_photos(Database& db, int64_t class_id, const fs::path& folder, ImportResult* progress,
                           const ImportProgress& on_progress) {
  ImportResult local;
  ImportResult& result = progress ? *progress : local;
  result = {};
  std::vector<Row> students = db.list_students(class_id);

  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    if (!entry.is_regular_file(ec)) continue;
    std::string suffix = text::ascii_lower(suffix_of(entry.path().filename().string()));
    if (std::find(SUPPORTED_EXTS.begin(), SUPPORTED_EXTS.end(), suffix) == SUPPORTED_EXTS.end()) continue;
    files.push_back(entry.path());
  }
  // Code-point order of the names: byte order of their UTF-8.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });

  fs::path out_dir = photo_dir();
  remove_stale_temps(out_dir);  // before this import makes temporaries of its own

  // A student is served only once a file has given it its photo: a picture
  // that cannot be converted leaves its student to the next file that names
  // it.  So the files are matched as they are converted, in file order.
  Matcher matcher(students);
  std::vector<std::string> photo_from(students.size());  // the file each served student's photo came from
  int64_t all = takes_ahead(matcher, files, 0), done = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path& file = files[i];
    std::string name = file.filename().string();
    Matcher::Hit hit = matcher.hit(file);
    if (hit.student) {
      const size_t position = *hit.student;
      int64_t id = students[position].id();
      std::string filename = text::int_text(id) + ".png";
      Refusal why;
      if (normalize_photo(file, out_dir / filename, TARGET_HEIGHT, &why)) {
        try {
          db.set_student_photo(id, filename);
        } catch (...) {
          // A file that no record names would stay behind unseen.  A student
          // whose record names it already keeps it: it is that student's photo.
          if (field_text(students[position], "photo") != filename) {
            std::error_code ec;
            fs::remove(out_dir / filename, ec);
          }
          throw;
        }
        matcher.serve(position);
        photo_from[position] = name;
        ++result.imported;
      } else {
        result.failed.push_back(name);
        result.refusals.push_back(why);
        // The files still to come may take this student now, or, naming it
        // beside another, none.
        all = done + 1 + takes_ahead(matcher, files, i + 1);
      }
      if (on_progress) on_progress(++done, all);
      continue;
    }
    // A picture that cannot be read is said to be so, whatever its name
    // says: renamed, it would fail all the same.
    if (known_unreadable(file)) {
      result.failed.push_back(name);
      result.refusals.push_back({Refusal::UNREADABLE});
    } else if (hit.served.empty()) {
      result.unmatched.push_back(name);
    } else {
      ServedFile served{name, {}};
      for (size_t position : hit.served) served.photos_from.push_back(photo_from[position]);
      result.served.push_back(std::move(served));
    }
  }
  result.total = static_cast<int64_t>(files.size());
  return result;
}

std::vector<std::string> failure_texts(const ImportResult& result, size_t at_most) {
  // Each reason with the names it holds, in the order the reasons come.
  // Past the first `at_most` pictures only a reason not yet said takes one:
  // what a later picture failed for is still told, with that picture.
  std::vector<std::pair<Refusal::Kind, std::vector<std::string>>> groups;
  for (size_t i = 0; i < result.failed.size(); ++i) {
    const Refusal why = i < result.refusals.size() ? result.refusals[i] : Refusal{};
    auto group = std::find_if(groups.begin(), groups.end(), [&why](const auto& g) { return g.first == why.kind; });
    if (i >= at_most && group != groups.end()) continue;
    std::string name = result.failed[i];
    if ((why.kind == Refusal::OVER_CAP || why.kind == Refusal::TOO_LARGE) && why.size.pixels() > 0)
      name += "（" + std::to_string(why.size.width) + " × " + std::to_string(why.size.height) + " 像素）";
    if (group == groups.end()) group = groups.insert(groups.end(), {why.kind, {}});
    group->second.push_back(std::move(name));
  }
  std::vector<std::string> texts;
  for (const auto& [kind, names] : groups)
    texts.push_back("图片读取失败：" + text::join(names, "、") + "\n原因：" + refusal_reason(kind));
  return texts;
}

}  // namespace velkor::photos
