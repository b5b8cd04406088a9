// Composite Simpson's rule: a second route to the profiles' integrals.
#pragma once

#include <functional>

namespace pattern_test {

// The integral of f over [a, b] with n (even) intervals.
inline double simpson(const std::function<double(double)>& f, double a, double b, int n) {
  const double h = (b - a) / n;
  double s = f(a) + f(b);
  for (int i = 1; i < n; ++i) s += f(a + i * h) * (i % 2 ? 4.0 : 2.0);
  return s * h / 3.0;
}

// The A index of phase 1's scale factor in the one-phase tables the profile tests build.
inline constexpr int kBlock = 21;

}  // namespace pattern_test
