// Shared pieces of the fuzz targets: bytes to lines, and a sink for the listing.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "shared/model.hpp"

namespace fuzz {

inline std::vector<std::string> lines_of(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back() += static_cast<char>(data[i]);
  }
  return lines;
}

// Keeps the listing of one input out of the terminal and from growing without end.
struct QuietListing {
  explicit QuietListing(shared::Model& m) : m_(m) { m_.set_listing(&sink); }
  ~QuietListing() { m_.set_listing(nullptr); }
  QuietListing(const QuietListing&) = delete;
  QuietListing& operator=(const QuietListing&) = delete;
  std::ostringstream sink;

 private:
  shared::Model m_;
};

// A folder of this process for the files a reader opens by name. It goes when the
// process ends normally (the fuzzer's time limit); tools/run-fuzz.sh also runs the
// targets under a temporary folder of its own that it removes after a crash as well.
inline const std::filesystem::path& scratch_dir() {
  struct Scratch {
    std::filesystem::path path;
    Scratch() : path(std::filesystem::temp_directory_path() / ("vornik_fuzz_" + std::to_string(::getpid()))) {
      std::filesystem::create_directories(path);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Scratch dir;
  return dir.path;
}

// Writes the bytes to the file `name` of the scratch folder; returns its path.
inline std::string scratch_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const auto path = scratch_dir() / name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path.string();
}

}  // namespace fuzz
