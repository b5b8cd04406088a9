/*
 * Narrows a bracket around a sign change until its half-width is within tolerance. b is the
 * current estimate, c the point across the zero and a the previous b; each pass reorders them,
 * tests, chooses a step and calls func once.
 */
#include "numlib/zbrent.hpp"

#include <algorithm>
#include <cmath>

#include "shared/jobend.hpp"

namespace numlib {

// Brent, "Algorithms for Minimization without Derivatives" (1973), chapter 4.
double ZBRENT(const std::function<double(double)>& func, double x1, double x2, double tol, bool* exhausted) {
  constexpr int kMaxIterations = 100;
  constexpr double kRelative = 6.0e-8;
  double a = x1;
  double b = x2;
  double fa = func(a);
  double fb = func(b);
  // An end where func is exactly 0 passes this test and is returned on the first pass.
  if ((fa > 0.0 && fb > 0.0) || (fa < 0.0 && fb < 0.0)) return 0.0;
  double c = b;
  double fc = fb;
  double d = 0.0;
  double e = 0.0;
  for (int iter = 0; iter < kMaxIterations; ++iter) {
    // When b and c no longer straddle the zero, a does so with b.
    if ((fb > 0.0 && fc > 0.0) || (fb < 0.0 && fc < 0.0)) {
      c = a;
      fc = fa;
      d = e = b - a;
    }
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    // For b = 100 and tol = 1e-4 this is 6e-6 + 5e-5 = 5.6e-5.
    const double tol1 = kRelative * std::fabs(b) + 0.5 * tol;
    const double xm = 0.5 * (c - b);
    if (std::fabs(xm) <= tol1 || fb == 0.0) return b;
    if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
      const double s = fb / fa;
      double p = 0.0;
      double q = 0.0;
      if (a == c) {
        p = 2.0 * xm * s;  // secant
        q = 1.0 - s;
      } else {
        q = fa / fc;  // inverse quadratic
        const double r = fb / fc;
        p = s * (2.0 * xm * q * (q - r) - (b - a) * (r - 1.0));
        q = (q - 1.0) * (r - 1.0) * (s - 1.0);
      }
      if (p > 0.0) q = -q;
      p = std::fabs(p);
      // Accepts p / q only short of three quarters of the way to c and under half of e; otherwise
      // bisects.
      if (2.0 * p < std::min(3.0 * xm * q - std::fabs(tol1 * q), std::fabs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = xm;
        e = d;
      }
    } else {
      d = xm;
      e = d;
    }
    a = b;
    fa = fb;
    // Moves at least tol1 towards c, so steps cannot stall.
    b += std::fabs(d) > tol1 ? d : std::copysign(tol1, xm);
    fb = func(b);
  }
  if (exhausted != nullptr) {
    *exhausted = true;
    return b;
  }
  shared::jobend("ZBRENT exceeding maximum iterations");
}

}  // namespace numlib
