#include "numlib/gamma.hpp"

#include <cmath>
#include <numbers>

#include "numlib/errpkg.hpp"
#include "numlib/model.hpp"
#include "numlib/machine.hpp"

namespace numlib {
namespace {

// W. J. Cody, "Algorithm 715", ACM Trans. Math. Software 19 (1993) 22-32: rational
// minimax approximation of gamma on (1, 2) and the asymptotic series of ln gamma.
constexpr double P[8] = {-1.71618513886549492533811e+0, 2.47656508055759199108314e+1,
                         -3.79804256470945635097577e+2, 6.29331155312818442661052e+2,
                         8.66966202790413211295064e+2,  -3.14512729688483675254357e+4,
                         -3.61444134186911729807069e+4, 6.64561438202405440627855e+4};
constexpr double Q[8] = {-3.08402300119738975254353e+1, 3.15350626979604161529144e+2,
                         -1.01515636749021914166146e+3, -3.10777167157231109440444e+3,
                         2.25381184209801510330112e+4,  4.75584627752788110767815e+3,
                         -1.34659959864969306392456e+5, -1.15132259675553483497211e+5};
constexpr double C[7] = {-1.910444077728e-03,          8.4171387781295e-04,
                         -5.952379913043012e-04,       7.93650793500350248e-04,
                         -2.777777777777681622553e-03, 8.333333333333333331554247e-02,
                         5.7083835261e-03};
constexpr double kLnSqrt2Pi = 0.9189385332046727417803297;
constexpr double kAsymptotic = 12.0;  // the series serves from here upwards

struct GammaLimits {
  double eps = 0.0;   // below it gamma(y) = 1/y to working precision
  double huge = 0.0;  // zero until the limits are computed
  double tiny = 0.0;  // smallest argument whose reciprocal is representable
  double xmax = 0.0;  // largest argument whose gamma is representable
};

// The range served is that of a single-precision result, the precision of the
// profile tables built from it; the arithmetic is double.
const GammaLimits& limits() {
  // Constants of the machine, computed once; read-only afterwards, so threads may share
  // them.
  static const GammaLimits computed = [] {
    GammaLimits g;
    g.eps = d1mach(4);
    const double huge = r1mach(2);
    const double rmin = r1mach(1);
    g.tiny = rmin * huge >= 1.0 ? rmin : 1.0 / huge;
    // Newton on the leading Stirling terms: (x - 1/2) ln x - x + ln sqrt(2 pi) = ln(0.875 huge).
    const double l = std::log(0.875 * huge);
    const double k = 0.5 * std::log(2.0 * std::numbers::pi) - l;
    double x = 0.34 * l;
    for (int it = 0; it < 7; ++it) {
      const double f = (x - 0.5) * std::log(x) + k - x;
      const double fp = std::log(x) - 1.0 + (x - 0.5) / x;
      const double step = f / fp;
      x -= step;
      if (std::fabs(step) < 5e-6 * x) break;
    }
    g.xmax = x;
    g.huge = huge;
    return g;
  }();
  return computed;
}

std::optional<double> refuse(numlib::Model& m, int number, const char* text, double x) {
  ermreal(m, "SGAMMA", number, 0, text, "X", x, '.');
  return std::nullopt;
}

}  // namespace

double sgamma_xmax() { return limits().xmax; }

std::optional<double> SGAMMA(numlib::Model& m, double x) {
  machine_note(m);
  const auto& g = limits();
  if (std::isnan(x)) return std::nullopt;
  bool neg = false;
  double fac = 1.0;
  double y = x;
  if (x <= 0.0) {
    // Reflection: gamma(x) = -pi / (sin(pi r) gamma(1 - x)), r the fractional part of -x.
    y = -x;
    const double y1 = std::trunc(y);
    const double r = y - y1;
    if (r == 0.0) return refuse(m, 1, "POLE AT 0 AND NEG INTEGERS", x);
    // Below tiny the reciprocal of sin(pi r) leaves the range, as for positive x.
    if (y < g.tiny) return refuse(m, 3, "X TOO NEAR TO A SINGULARITY.VALUE WOULD OVERFLOW.", x);
    neg = std::fmod(y1, 2.0) != 0.0;
    fac = -std::numbers::pi / std::sin(std::numbers::pi * r);
    y += 1.0;
  }
  double res = 0.0;
  if (y < g.eps) {
    if (y < g.tiny) return refuse(m, 3, "X TOO NEAR TO A SINGULARITY.VALUE WOULD OVERFLOW.", x);
    res = 1.0 / y;
  } else if (y < kAsymptotic) {
    const double y0 = y;
    double z = 0.0;
    int n = 0;
    if (y < 1.0) {
      z = y;
      y += 1.0;
    } else {
      n = static_cast<int>(y) - 1;
      y -= n;
      z = y - 1.0;
    }
    double num = 0.0;
    double den = 1.0;
    for (int i = 0; i < 8; ++i) {
      num = (num + P[i]) * z;
      den = den * z + Q[i];
    }
    res = num / den + 1.0;
    if (y0 < y) {
      res /= y0;
    } else if (y0 > y) {
      for (int i = 0; i < n; ++i) {
        res *= y;
        y += 1.0;
      }
    }
  } else {
    if (y > g.xmax) {
      ermreal(m, "SGAMMA", 2, 0, "X SO LARGE VALUE WOULD OVERFLOW", "X", x, ',');
      serv1(m, "LIMIT", g.xmax, '.');
      return std::nullopt;
    }
    const double ysq = y * y;
    double sum = C[6];
    for (int i = 0; i < 6; ++i) sum = sum / ysq + C[i];
    sum = sum / y - y + kLnSqrt2Pi + (y - 0.5) * std::log(y);
    res = std::exp(sum);
  }
  if (neg) res = -res;
  if (fac != 1.0) res = fac / res;
  return res;
}

}  // namespace numlib
