// The work of the parallel floor: units of arithmetic like a profile's (an exponential
// and a few multiply-adds each), the same in the floor program and in the benchmark that
// calibrates it, so that a count of units stands for a measured time on one thread.
#pragma once

#include <cmath>

namespace bench {

// Units first..last; the sum keeps the compiler from dropping them.
inline double floor_work(long first, long last) {
  double s = 0.0;
  for (long i = first; i <= last; ++i) {
    const double x = 1e-6 * static_cast<double>(i % 4096) - 2e-3;
    s += std::exp(-x * x) * (1.0 + x * (0.5 + x * 0.25));
  }
  return s;
}

}  // namespace bench
