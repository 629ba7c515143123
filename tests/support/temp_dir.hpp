// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace velkor::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` inside the folder, as text.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs `write` while no file may grow beyond `limit` bytes, as on a disk that
// fills up part-way, and says whether it threw std::runtime_error.
bool throws_when_disk_fills(size_t limit, const std::function<void()>& write);

// Runs `write` as a user to whom file permissions apply: this process when
// it is not root, else the same process with the effective user "nobody"
// for the duration (root may write any file).  Files the test makes before
// stay root's.
void without_root(const std::function<void()>& write);

}  // namespace velkor::testing
