// What the user is told when an event handler fails: the reason in plain
// Chinese, and the toast that the main window shows for it.
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

#include "velkor/ui/app.hpp"
#include "velkor/core/db.hpp"
#include "velkor/core/files.hpp"
#include "velkor/core/text.hpp"
#include "velkor/ui/tk.hpp"

namespace velkor {

namespace {

constexpr const char* LOCKED = "另一个程序正在使用数据文件，请关闭该程序后重试";
constexpr const char* DISK_FULL = "磁盘空间已满，请腾出空间后重试";

// Technical detail that follows a reason: one line, at most 80 characters.
std::string detail(std::string_view what) {
  std::string line(what.substr(0, what.find('\n')));
  return text::length(line) <= 80 ? line : text::first_chars(line, 79) + "…";
}

// The error nested deepest in `error` (std::throw_with_nested).
std::exception_ptr innermost(std::exception_ptr error) {
  for (;;) {
    try {
      std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
      if (!nested.nested_ptr()) return error;
      error = nested.nested_ptr();
    } catch (...) {
      return error;
    }
  }
}

bool disk_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

std::string database_reason(const DbError& e) {
  switch (e.code()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return LOCKED;
    case SQLITE_FULL:
      return DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "数据文件不能写入（只读或没有权限）";
    case SQLITE_CANTOPEN:
      return "无法打开数据文件";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "数据文件已损坏";
    case SQLITE_IOERR:
      return "读写数据文件时出错";
    default:
      break;
  }
  if (e.is_unique_violation()) return "名称与已有记录重复";
  if (e.is_foreign_key_violation()) return "相关的记录已不存在";
  // What SQLite said, without the statement and the file that follow it.
  std::string_view what = e.what();
  return "数据库出错：" + detail(what.substr(0, what.find(" (")));
}

std::string file_reason(const std::system_error& e) {
  std::string where;
  if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
    if (!fs_error->path1().empty()) where = "：" + fs_error->path1().string();
  const std::error_code& code = e.code();
  if (code.category() != std::generic_category() && code.category() != std::system_category())
    return "操作出错：" + detail(e.what());
  if (disk_full(code.value())) return DISK_FULL;
  if (!files::error_phrase(code.value())) return "读写文件时出错" + where + "（" + code.message() + "）";
  return files::error_text(code, where);
}

}  // namespace

std::string failure_reason(std::exception_ptr error) {
  if (!error) return "未知错误";
  try {
    std::rethrow_exception(innermost(error));
  } catch (const InvalidArgument& e) {
    return e.what();
  } catch (const DbError& e) {
    return database_reason(e);
  } catch (const std::system_error& e) {
    return file_reason(e);
  } catch (const std::bad_alloc&) {
    return "内存不足";
  } catch (const tk::Error& e) {
    return "界面出错：" + detail(e.what());
  } catch (const std::exception& e) {
    return "程序出错：" + detail(e.what());
  } catch (...) {
  }
  return "程序出错";
}

std::string failure_message(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ActionFailed& e) {
    return e.what();
  } catch (...) {
  }
  return "操作失败：" + failure_reason(error);
}

void fail_action(const std::string& message) { std::throw_with_nested(ActionFailed(message)); }

void fail_part_way(int64_t kept, const std::function<void()>& show_kept,
                   std::string (*stopped_text)(int64_t kept, std::string_view reason)) {
  if (kept > 0) {
    try {
      show_kept();
    } catch (const std::exception&) {
      // The failure that ended the action is the one to tell.
    }
  }
  // Still inside the caller's catch block: the current exception is the
  // failure of the action again.
  fail_action(stopped_text(kept, failure_reason(std::current_exception())));
}

void App::report_error(std::exception_ptr error) {
  if (tk::app_alive()) toast(failure_message(error), "error");
}

}  // namespace velkor
