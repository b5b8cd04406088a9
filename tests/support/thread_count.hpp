// VORNIK_THREADS set for the lifetime of a test object, the previous setting back
// afterwards: the parallel loops read it at every loop.
#pragma once

#include <cstdlib>
#include <string>

namespace test_support {

class Threads {
 public:
  explicit Threads(int n) {
    if (const char* s = std::getenv("VORNIK_THREADS")) saved_ = s, had_ = true;
    setenv("VORNIK_THREADS", std::to_string(n).c_str(), 1);
  }
  ~Threads() {
    if (had_)
      setenv("VORNIK_THREADS", saved_.c_str(), 1);
    else
      unsetenv("VORNIK_THREADS");
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace test_support
