/*
 * Gives tests a temporary folder, and runs callbacks under a file-size limit or without root's
 * rights. Both runners change settings of the whole process, so other threads feel them too.
 */
#include "tests/support/temp_dir.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace velkor::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velkor_test_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code forms keep a failed clean-up from throwing out of the destructor.
  std::error_code ec;
  // A test may have made the folder read-only.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

bool throws_when_disk_fills(size_t limit, const std::function<void()>& write) {
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default this signal ends the process; ignored, the oversized write fails with EFBIG
  // instead.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit drops: an unprivileged process could not raise a lowered hard limit again.
  small.rlim_cur = limit;
  setrlimit(RLIMIT_FSIZE, &small);
  bool threw = false;
  try {
    write();
  } catch (const std::runtime_error&) {
    threw = true;
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  return threw;
}

void without_root(const std::function<void()>& write) {
  if (::geteuid() != 0) return write();
  constexpr uid_t NOBODY = 65534;
  if (::seteuid(NOBODY) != 0) throw std::runtime_error("cannot take the user nobody");
  try {
    write();
  } catch (...) {
    (void)::seteuid(0);
    throw;
  }
  if (::seteuid(0) != 0) throw std::runtime_error("cannot return to root");
}

}  // namespace velkor::testing
