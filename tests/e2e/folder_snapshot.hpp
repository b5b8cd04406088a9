// Every file of a folder (and of its subfolders) with its bytes, and every link with
// its target ("-> target"): what a run must leave as it was.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/read_file.hpp"

namespace e2e {

inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().lexically_relative(dir).string();
    if (e.is_symlink())
      files[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      files[name] = test_support::read_file(e.path());
  }
  return files;
}

}  // namespace e2e
