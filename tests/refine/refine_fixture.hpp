// Shared set-up of the refinement tests: fresh parameter, phase and refinement tables,
// the listing caught in a string, and the numbers of a committed reference file.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/reflcols.hpp"
#include "refine/tables.hpp"
#include "shared/job_arrays.hpp"
#include "shared/reflections.hpp"
#include "tests/control/params_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace refine_test {

using Fresh = params_test::Fresh;

// Global block 1..20, one individual peak of four parameters (21..24), phase 1 at
// 25..52 (one site at 49..52), phase 2 at 53..80.
inline void two_phases_after_one_peak() {
  auto& K = tm().param_index();
  K.KPH1 = 21;
  K.NPPP = 1;
  K.NPPPAR = 4;
  K.KPHBEG[1] = 25;
  K.KPHEND[1] = 52;
  K.KPHBEG[2] = 53;
  K.KPHEND[2] = 80;
  tm().controls().NPHASE = 2;
  tm().params().hold(K.KPHEND[2]);  // as the placing of the phases does
}

// Every number of a reference file under tests/refine/data in order; lines beginning
// with "#" are comments.
inline std::vector<double> numbers(const std::string& name) {
  std::ifstream in(std::string(VORNIK_TEST_DIR) + "/refine/data/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<double> v;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') continue;
    std::istringstream s(line);
    double x = 0.0;
    while (s >> x) v.push_back(x);
  }
  return v;
}

// Reads consecutive blocks of a number list.
struct Cursor {
  const std::vector<double>& v;
  std::size_t at = 0;
  double next() { return v.at(at++); }
  // n numbers into a 1-based vector (entry 0 unused).
  std::vector<double> block(std::size_t n) {
    std::vector<double> r(n + 1, 0.0);
    for (std::size_t i = 1; i <= n; ++i) r[i] = next();
    return r;
  }
};

}  // namespace refine_test
