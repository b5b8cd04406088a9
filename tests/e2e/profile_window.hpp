// VORNIK's profile fit (tests/e2e/data/refine/forsterite_profile.ins) of the four
// lowest-angle reflections of the noisy forsterite pattern: the window 15 to 24.6 degrees
// of forsterite_xray.int, which holds those four reflections and no tail of the next one
// (25.46 degrees).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "vornik_run.hpp"

namespace e2e {

inline const std::string& refine_dir() {
  static const std::string dir = std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/";
  return dir;
}

// The window, in the same layout, written to `path`; with `expected`, the counts are the
// expected ones (the simulation itself, scaled) instead of the noisy ones.
inline void write_profile_window(const std::string& path, bool expected) {
  std::ifstream in(refine_dir() + "forsterite_xray.int");
  std::ifstream exp(refine_dir() + "forsterite_xray.int.expected");
  std::string layout;
  int n = 0;
  in >> layout >> n;
  std::ofstream out(path);
  out << layout << "\n481\n";
  out.precision(10);
  for (int i = 0; i < 481; ++i) {
    double tt = 0.0, y = 0.0, e = 0.0;
    in >> tt >> y;
    exp >> e;
    out << tt << ' ' << (expected ? e : y) << '\n';
  }
}

// VORNIK's profile fit of the window (noisy or expected counts): its listing.
inline Job fit_profile_window(bool expected) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const std::string window = ::testing::TempDir() + "vornik_profile_" + std::to_string(::getpid()) +
                             (expected ? "_expected" : "_noisy") + ".int";
  write_profile_window(window, expected);
  const auto job = run_vornik_args("'" + refine_dir() + "forsterite_profile.ins' '" + window + "'");
  std::remove(window.c_str());
  return job;
}

}  // namespace e2e
