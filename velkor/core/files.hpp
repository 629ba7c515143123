// Writing a file whole: the new content goes into a hidden temporary file in
// the target's folder, which is renamed over the target only once it is
// complete.  A reader never sees half a file, and a failure leaves the older
// file as it was.
//
// Every temporary file the program makes is named
// ".velkor-<kind>-<pid>-<n>.tmp": hidden, and recognisably ours, so that one
// left behind by a run that was killed can be told from the user's files.
//
// Errors are returned as errno values; the callers word them with
// error_text.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace velkor::files {

// A system error as the user is told it.  The errors a teacher meets with
// files (no permission, a read-only disk, a full disk, no such file or
// folder, a folder where a file should be, a file in use, a loop of links)
// get a short Chinese phrase, followed by `where` and the system's own text
// in brackets: "没有访问权限（Permission denied）"; any other error is the
// system's text alone, after `where`.
std::string error_text(int err, std::string_view where = {});
std::string error_text(const std::error_code& code, std::string_view where = {});
// The Chinese phrase of error_text, or nothing for an error it leaves to
// the system's words.
std::optional<std::string_view> error_phrase(int err);

// The error of an export writer whose file cannot be written:
// "无法写入文件“path”：" and the reason.
std::runtime_error write_error(const std::filesystem::path& path, std::string_view reason);
std::runtime_error write_error(const std::filesystem::path& path, int err);

// The file an export writes when the user chose `path`: a trailing separator
// dropped ("out/" stands for the folder's own name), and a file name that
// ends in `suffix` (".csv", ".xlsx"), so that the program a teacher opens
// such files with opens it.  A name ending in it, in any letter case, is
// kept; the suffix of another file type a teacher meets ("报告.txt",
// "排名.xlsx", "名单.et", "成绩.PDF") is replaced; any other name keeps all
// it has and gets the suffix appended ("2024.11.10", "2024.Q1" and
// "Class 7.B" become "2024.11.10.csv", "2024.Q1.csv" and "Class 7.B.csv").
// A suffix follows the name's last dot, unless that dot begins the name.
std::filesystem::path export_path(const std::filesystem::path& path, std::string_view suffix);

// The name of temporary file number `n` of process `pid`.
std::string temp_name(std::string_view kind, long pid, int n);

// Whether `name` is a name temp_name gives for `kind`; the process id it
// holds goes to `pid`.
bool is_temp_name(std::string_view name, std::string_view kind, long* pid = nullptr);

// Whether the process that made a temporary file is gone, so that the file
// can only be a leftover.  This process counts as gone: it is asked only
// before it makes temporaries of its own.
bool temp_owner_gone(long pid);

// Where a write to `path` lands, for writers that replace their target: a
// symbolic link is followed to the file it leads to (which may not exist
// yet), and an existing regular file must be one this process may write.
// Returns 0 and sets `target`, or the errno that writing in place would give
// (EACCES for a read-only file, ELOOP for a loop of links, EISDIR for a
// folder).
int write_target(const std::filesystem::path& path, std::filesystem::path& target);

// A new, empty temporary file in the folder of its target; removed again
// unless commit() moves it into place.  Writers write it by path().
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Makes the file beside `target`, with the permission bits of `target`
  // when that is an existing regular file.  Returns 0 or errno.
  int create(const std::filesystem::path& target, std::string_view kind);
  const std::filesystem::path& path() const { return path_; }

  // Writes `data` as the whole content of the file.  Returns 0 or errno.
  int write(std::string_view data);

  // Flushes the file to disk and renames it over `target`.  Returns 0, or
  // errno after removing the file.
  int commit(const std::filesystem::path& target);
  void discard();

 private:
  std::filesystem::path path_;  // empty when there is none
};

}  // namespace velkor::files
