#include "numlib/sfmin.hpp"

#include <algorithm>
#include <cmath>

#include "numlib/errpkg.hpp"
#include "numlib/model.hpp"
#include "numlib/machine.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"

namespace numlib {
namespace {

// Golden-section fraction (3 - sqrt 5) / 2.
const double kGolden = (3.0 - std::sqrt(5.0)) / 2.0;

// Magnitude of a with the sign of b; a negative zero counts as negative.
double sign(double a, double b) { return std::copysign(std::fabs(a), b); }

// Takes the value fu at the last trial point u into the bracket and the three best points.
void take_value(SfminState& s, double fu) {
  const double u = s.u;
  if (fu < s.fx) {
    if (u >= s.x)
      s.a = s.x;
    else
      s.b = s.x;
  } else if (fu == s.fx) {
    // Equal values: keep the shorter of the two brackets either point allows.
    const double hi = std::max(u, s.x);
    const double lo = std::min(u, s.x);
    if (s.b - lo > hi - s.a)
      s.b = hi;
    else
      s.a = lo;
  } else {
    if (u < s.x)
      s.a = u;
    else
      s.b = u;
    if (fu <= s.fw || s.w == s.x) {
      s.v = s.w;
      s.fv = s.fw;
      s.w = u;
      s.fw = fu;
    } else if (fu <= s.fv || s.v == s.x || s.v == s.w) {
      s.v = u;
      s.fv = fu;
    }
    return;
  }
  s.v = s.w;
  s.fv = s.fw;
  s.w = s.x;
  s.fw = s.fx;
  s.x = u;
  s.fx = fu;
}

// One step: either the final answer (MODE 2 or 3) or the next trial point (MODE 1).
void main_step(SfminState& s, double& X, double& XORF, int& MODE) {
  const double xm = 0.5 * (s.a + s.b);
  const double tol1 = s.sqeps * std::fabs(s.x) + s.abstol;
  const double tol2 = 2.0 * tol1;
  if (std::fabs(s.x - xm) <= tol2 - 0.5 * (s.b - s.a)) {
    X = s.x;
    XORF = s.fx;
    MODE = (s.b - s.a <= 3.0 * s.tola || s.tola == 0.0) ? 2 : 3;
    return;
  }
  bool parabolic = false;
  if (std::fabs(s.e) > tol1) {
    const double r = (s.x - s.w) * (s.fx - s.fv);
    double q = (s.x - s.v) * (s.fx - s.fw);
    double p = (s.x - s.v) * q - (s.x - s.w) * r;
    q = 2.0 * (q - r);
    if (q > 0.0) p = -p;
    q = std::fabs(q);
    if (std::fabs(p) < std::fabs(0.5 * q * s.e) && p > q * (s.a - s.x) && p < q * (s.b - s.x)) {
      parabolic = true;
      s.e = s.d;
      s.d = p / q;
      const double u = s.x + s.d;
      if (u - s.a < tol2 || s.b - u < tol2) s.d = sign(tol1, xm - s.x);
    }
  }
  if (!parabolic) {
    // Golden section; from the fourth such step on, an end that has not moved since
    // the start is probed, first one tolerance inside it, then the end itself.
    ++s.IC;
    bool golden = true;
    if (s.IC >= 4) {
      if (s.a == s.a0) {
        if (s.IC == 4) {
          s.d = s.e = (s.a + s.sqeps * std::fabs(s.a) + s.abstol) - s.x;
          golden = false;
        } else if (s.b == s.w) {
          s.d = s.e = s.a - s.x;
          golden = false;
        }
      } else if (s.b == s.b0) {
        if (s.IC == 4) {
          s.d = s.e = (s.b - s.sqeps * std::fabs(s.b) - s.abstol) - s.x;
          golden = false;
        } else if (s.a == s.w) {
          s.d = s.e = s.b - s.x;
          golden = false;
        }
      } else {
        s.IC = -99;
      }
    }
    if (golden) {
      s.e = (s.x >= xm) ? s.a - s.x : s.b - s.x;
      s.d = kGolden * s.e;
    }
  }
  double u = 0.0;
  if (std::fabs(s.d) >= tol1) {
    u = s.x + s.d;
  } else {
    // Never closer than 0.95 tolerance, and never outside the bracket.
    const double t = (s.b - s.a > 3.0 * tol1) ? tol2 : tol1;
    u = s.x + sign(0.95 * t, s.d);
    u = std::min(s.b, std::max(s.a, u));
  }
  s.u = u;
  X = u;
  MODE = 1;
}

}  // namespace

void sfmin(numlib::Model& m, double& X, double& XORF, int& MODE, double XTOL) { sfmin(m, m.sfmin_state(), X, XORF, MODE, XTOL); }

void sfmin(numlib::Model& m, SfminState& s, double& X, double& XORF, int& MODE, double XTOL) {
  if (MODE < 0) {
    s.trace = -MODE - 1;
    return;
  }
  if (s.trace > 0) {
    --s.trace;
    fortio::write(m.listing(), "(' In SFMIN -- X=',1P,E15.8,' XORF=',E15.8,' IC=',I3)", X,
                  XORF, s.IC);
  }
  if (MODE == 0) {
    // An interval without finite ends (or too wide to halve) can never be narrowed:
    // refused like a misuse, so the caller stops instead of searching for ever.
    if (!std::isfinite(X) || !std::isfinite(XORF) || !std::isfinite(XORF - X)) {
      ermreal(m, "SFMIN", MODE, 0, "X or XORF not finite", "X", X, ',');
      serv1(m, "XORF", XORF, '.');
      MODE = 4;
      return;
    }
    // The relative tolerance is the square root of the spacing of the arithmetic the
    // function values are computed in (double): near a minimum f changes with the
    // square of the step, so no finer position can be told apart. The spacing of
    // single precision would allow the answer to stray about 0.04 degree at high
    // angles, more than a narrow peak's half width.
    if (s.sqeps == 0.0) {
      machine_note(m);
      s.sqeps = std::sqrt(d1mach(4));
    }
    s.a = std::min(X, XORF);
    s.b = std::max(X, XORF);
    s.a0 = s.a;
    s.b0 = s.b;
    s.tola = XTOL > 0.0 ? XTOL : 0.0;  // a NaN tolerance counts as none
    const double eps = s.sqeps * s.sqeps;
    s.abstol = s.tola / 3.0 + eps * eps;
    if (s.abstol == 0.0) s.abstol = eps;
    s.x = s.w = s.v = s.a + kGolden * (s.b - s.a);
    s.u = s.x;
    s.d = 0.0;
    s.e = 0.0;
    s.IC = 0;
    s.phase = 1;
    X = s.x;
    MODE = 1;
    return;
  }
  if (MODE != 1 || s.phase == 0) {
    ermint(m, "SFMIN", MODE, 0, "MODE not in the range [0:1]", "MODE", MODE, '.');
    MODE = 4;
    return;
  }
  if (s.phase == 1) {
    s.fx = s.fw = s.fv = XORF;
    s.phase = 2;
  } else {
    take_value(s, XORF);
  }
  main_step(s, X, XORF, MODE);
}

}  // namespace numlib
