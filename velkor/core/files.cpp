#include "velkor/core/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "velkor/core/text.hpp"

namespace velkor::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PREFIX = ".velkor-";
constexpr std::string_view SUFFIX = ".tmp";

// Reads a run of ASCII digits at the front of `s` into `value`; false when
// there is none or it does not fit.
bool take_number(std::string_view& s, long& value) {
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  return true;
}

// The file types a teacher meets, whose suffix an export replaces: tables,
// documents, text, web pages and PDF of the office programs in use at
// schools.  Any other ending after a dot ("2024.Q1", "Class 7.B", "期中.v2")
// is part of the name: a rule by shape (a few letters and digits) took such
// names for file types and wrote "2024.Q1" and "2024.Q2" to one file.
constexpr std::string_view FILE_TYPES[] = {
    "csv",  "tsv",  "txt",  "prn", "dif", "slk", "xls", "xlsx", "xlsm", "xlsb", "xlt", "xltx", "xltm", "ods",
    "fods", "et",   "ett",  "doc", "docx", "docm", "dot", "dotx", "odt", "rtf", "wps", "wpt", "ppt", "pptx",
    "odp",  "dps",  "pdf",  "htm", "html", "mht", "mhtml", "xml", "json",
};

// Whether `s` (without its dot) is the suffix of one of FILE_TYPES, in any
// letter case.
bool type_suffix(std::string_view s) {
  std::string lower = text::ascii_lower(s);
  for (std::string_view type : FILE_TYPES)
    if (lower == type) return true;
  return false;
}

}  // namespace

fs::path export_path(const fs::path& path, std::string_view suffix) {
  fs::path target = path;
  while (target.has_relative_path() && target.filename().empty()) target = target.parent_path();
  std::string name = target.filename().string();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    std::string_view type = std::string_view(name).substr(dot);
    if (text::ascii_lower(type) == text::ascii_lower(suffix)) return target;
    if (type_suffix(type.substr(1))) name.resize(dot);
  }
  return target.parent_path() / (name + std::string(suffix));
}

std::optional<std::string_view> error_phrase(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "没有访问权限";
    case EROFS: return "磁盘是只读的";
    case ENOSPC:
    case EDQUOT: return "磁盘空间已满";
    case ENOENT: return "找不到该文件或文件夹";
    case ENOTDIR: return "路径中有一项不是文件夹";
    case EISDIR: return "这是一个文件夹，不是文件";
    case EBUSY:
    case ETXTBSY: return "文件正被其他程序使用";
    case ELOOP: return "文件链接形成了循环";
    default: return std::nullopt;
  }
}

std::string error_text(int err, std::string_view where) {
  std::string system = std::strerror(err);
  std::optional<std::string_view> phrase = error_phrase(err);
  if (!phrase) return std::string(where) + system;
  return std::string(*phrase) + std::string(where) + "（" + system + "）";
}

std::string error_text(const std::error_code& code, std::string_view where) {
  if (code.category() == std::generic_category() || code.category() == std::system_category())
    return error_text(code.value(), where);
  return std::string(where) + code.message();
}

std::runtime_error write_error(const fs::path& path, std::string_view reason) {
  return std::runtime_error("无法写入文件“" + path.string() + "”：" + std::string(reason));
}

std::runtime_error write_error(const fs::path& path, int err) { return write_error(path, error_text(err)); }

std::string temp_name(std::string_view kind, long pid, int n) {
  return std::string(PREFIX) + std::string(kind) + "-" + std::to_string(pid) + "-" + std::to_string(n) +
         std::string(SUFFIX);
}

bool is_temp_name(std::string_view name, std::string_view kind, long* pid) {
  if (!name.starts_with(PREFIX)) return false;
  name.remove_prefix(PREFIX.size());
  if (!name.starts_with(kind) || name.substr(kind.size(), 1) != "-") return false;
  name.remove_prefix(kind.size() + 1);
  long owner = 0, n = 0;
  if (!take_number(name, owner) || !name.starts_with("-")) return false;
  name.remove_prefix(1);
  if (!take_number(name, n) || name != SUFFIX) return false;
  if (pid) *pid = owner;
  return true;
}

bool temp_owner_gone(long pid) {
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int write_target(const fs::path& path, fs::path& target) {
  fs::path p = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      break;  // a new file (a missing folder shows when it is made)
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == 40) return ELOOP;
      std::error_code ec;
      fs::path to = fs::read_symlink(p, ec);
      if (ec) return ec.value();
      p = to.is_absolute() ? to : p.parent_path() / to;
      continue;
    }
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode)) {
      // Opening for writing, without truncating, asks exactly what a write
      // in place would ask: permission bits, ACLs, a read-only mount.
      int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return errno;
      ::close(fd);
    }
    break;
  }
  target = p;
  return 0;
}

int TempFile::create(const fs::path& target, std::string_view kind) {
  discard();
  fs::path folder = target.parent_path();
  for (int n = 0; n < 100; ++n) {
    fs::path candidate = folder / temp_name(kind, static_cast<long>(::getpid()), n);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    path_ = candidate;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    ::close(fd);
    return 0;
  }
  return EEXIST;
}

int TempFile::write(std::string_view data) {
  int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

int TempFile::commit(const fs::path& target) {
  int err = 0;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) err = errno;
  if (fd >= 0 && ::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(path_.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    discard();
    return err;
  }
  path_.clear();
  return 0;
}

void TempFile::discard() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace velkor::files
