// Root finder: a zero of a function between two points where it has opposite signs,
// by Brent's method (inverse quadratic interpolation, secant steps and bisection).
#pragma once

#include <functional>

namespace numlib {

// Returns the zero of func in [x1, x2] to within 6e-8 |x| + tol/2. func is called with
// x1, then x2, then once per iteration. When func(x1) and func(x2) have the same sign
// the result is 0, silently: a caller whose interval may not bracket a zero compares
// the result with 0. After 100 iterations without convergence the job ends through
// the error stop, unless `exhausted` is given: it is then set (and left as it is
// otherwise) and the last estimate returned, for a caller that stops the job itself (a
// search on a worker thread). The caller's context travels in the callable itself.
double ZBRENT(const std::function<double(double)>& func, double x1, double x2, double tol,
              bool* exhausted = nullptr);

}  // namespace numlib
