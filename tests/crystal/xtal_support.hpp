// Test support for the species and symmetry readers: a captured listing, the error
// stop's message, a control input of given lines, and VORNIK pointing at a folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "tests/support/listing_capture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace xtal_test {

inline const std::string kDataDir = std::string(VORNIK_TEST_DIR) + "/crystal/data";

using test_support::ListingCapture;

// Runs `f`; when it ends through the error stop, the message line (without its
// 11-column indent; "" for a blank message), otherwise std::nullopt.
inline std::optional<std::string> stop_message(const std::function<void()>& f, std::string* listing = nullptr) {
  ListingCapture cap;
  try {
    f();
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
    const std::string s = cap.out.str();
    if (listing) *listing = s;
    // "\n\n" + 11 blanks + message + "\n", then the end-of-job lines.
    const std::string tail = "\n\n\n\n" + std::string(7, ' ') + "*** End of job ***";
    const std::size_t e = s.find(tail);
    if (e == std::string::npos || e == 0) return std::string();
    const std::size_t b = s.rfind('\n', e - 1);
    const std::size_t start = b == std::string::npos ? 0 : b + 1;
    const std::string line = s.substr(start, e - start);
    const bool after_two_empty = start >= 2 && s[start - 1] == '\n' && s[start - 2] == '\n';
    if (!after_two_empty || line.compare(0, 11, std::string(11, ' ')) != 0) return std::string();
    return line.substr(11);
  }
  if (listing) *listing = cap.out.str();
  return std::nullopt;
}

// The control input holds `lines`, read from the first.
inline void set_ins(std::vector<std::string> lines) { tm().ins() = fortio::RecordFile(std::move(lines)); }

// VORNIK names `dir` while the object lives.
class ScopedVornik {
 public:
  explicit ScopedVornik(const std::string& dir) {
    if (const char* v = std::getenv("VORNIK")) old_ = v;
    if (dir.empty())
      unsetenv("VORNIK");
    else
      setenv("VORNIK", dir.c_str(), 1);
  }
  ~ScopedVornik() {
    if (old_)
      setenv("VORNIK", old_->c_str(), 1);
    else
      unsetenv("VORNIK");
  }
  ScopedVornik(const ScopedVornik&) = delete;
  ScopedVornik& operator=(const ScopedVornik&) = delete;

 private:
  std::optional<std::string> old_;
};

// A fresh folder under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    path_ = std::filesystem::temp_directory_path() / ("xtal_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path() const { return path_.string(); }
  void write(const std::string& name, const std::vector<std::string>& lines) const {
    std::ofstream f(path_ / name);
    for (const auto& l : lines) f << l << '\n';
  }

 private:
  std::filesystem::path path_;
};

}  // namespace xtal_test
