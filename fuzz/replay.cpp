// Feeds every saved input to its fuzz target: the seed corpus in
// <fuzz folder>/corpus/<target>/ and the reproducers of past findings in
// <fuzz folder>/reproducers/<target>/.  Built with the normal compiler and the
// tests; a finding aborts it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "fuzz/fuzz.hpp"

namespace velkor::fuzz {

namespace {

std::vector<std::pair<std::string, Target>>& targets() {
  static std::vector<std::pair<std::string, Target>> all;
  return all;
}

}  // namespace

bool register_target(const char* name, Target target) {
  targets().emplace_back(name, target);
  return true;
}

}  // namespace velkor::fuzz

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  auto& targets = velkor::fuzz::targets();
  std::sort(targets.begin(), targets.end());
  int status = 0;
  for (const auto& [name, target] : targets) {
    if (!fs::is_directory(root / "corpus" / name)) {
      std::fprintf(stderr, "%s: no seed corpus at %s\n", name.c_str(), (root / "corpus" / name).c_str());
      status = 1;
    }
    size_t inputs = 0;
    for (const char* kind : {"corpus", "reproducers"}) {
      fs::path dir = root / kind / name;
      if (!fs::is_directory(dir)) continue;
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != ".gitkeep") files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s < %s\n", name.c_str(), file.c_str());
        target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++inputs;
      }
    }
    std::printf("%s: %zu inputs\n", name.c_str(), inputs);
  }
  return status;
}
