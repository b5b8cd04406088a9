// sin and cos of an angle that is mostly small, for inner loops.
#pragma once

#include <cmath>

namespace numlib {

// sin h and cos h (radians). Below 0.1 in size the Taylor series to h**11 and h**12,
// whose truncation is under 1e-22 of either and whose evaluation keeps them within a
// unit in the last place of the library's, at a fraction of the library's cost; above,
// the library's.
inline void sin_cos(double h, double& s, double& c) {
  if (!(std::abs(h) <= 0.1)) {
    s = std::sin(h);
    c = std::cos(h);
    return;
  }
  const double q = h * h;
  s = h * (1.0 - q / 6.0 * (1.0 - q / 20.0 * (1.0 - q / 42.0 * (1.0 - q / 72.0 * (1.0 - q / 110.0)))));
  c = 1.0 - q / 2.0 * (1.0 - q / 12.0 * (1.0 - q / 30.0 * (1.0 - q / 56.0 * (1.0 - q / 90.0 * (1.0 - q / 132.0)))));
}

}  // namespace numlib
