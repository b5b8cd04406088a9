#include "refine/dshift.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "pattern/profval.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/ycalpt.hpp"
#include "refine/model.hpp"
#include "shared/vec1.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"

namespace refine {

using shared::ix;

namespace {


// The individual peak of reflection k: its first parameter, or 0 for an ordinary
// reflection.
int peak_first(const Model& m, int k) {
  const int n = m.reflections().IPK[ix(k)];
  return n > 0 ? m.relaxed_reflections().JPK[ix(n)] : 0;
}

// The entry whose profile values a reflection's phase-derived columns come from: a
// K-alpha2 copy of an individual peak takes its K-alpha1 entry's, the others their own.
int profile_entry(const Model& m, int k) {
  const auto& R = m.reflections();
  return R.IPK[ix(k)] > 0 && R.KA1REF[ix(k)] != 0 ? R.KA1REF[ix(k)] : k;
}

// A column of an individual peak stands for its own parameter j0 + i unless the input
// code 3 takes it from the phase; `phase` adds the phase route, `own` the term of the
// peak's own parameter (derivative by the column times YINC).
template <class PhaseRoute>
void column(const Model& m, std::vector<double>& DERIV, const CycleDerivatives& D, int j0, int i, double own,
            PhaseRoute phase) {
  if (j0 == 0 || m.params().IDIN[ix(j0 + i)] == shared::kFromProfile) {
    phase();
    return;
  }
  addpar(m, DERIV, D, j0 + i, own);
}

// tan and cos of the Bragg angle of reflection k, as the cycle's tables hold them.
double tan_theta(const Model& m, const CycleDerivatives& D, int k) {
  return ix(k) < D.TANTH.size() ? D.TANTH[ix(k)] : std::tan(m.reflections().THETA[ix(k)]);
}
double cos_theta(const Model& m, const CycleDerivatives& D, int k) {
  return ix(k) < D.COSTH.size() ? D.COSTH[ix(k)] : std::cos(m.reflections().THETA[ix(k)]);
}

// Phase route of the width of the entry kp: d/d(FWHM) = e2, and FWHM**2 =
// (U + Ue cos**2) t**2 + V t + W + Pe (cos / cos theta)**2.
void phase_width(const Model& m, std::vector<double>& DERIV, const CycleDerivatives& D, int kk, int kp, double e2) {
  const auto& C = m.reflcols();
  const auto k = ix(kp);
  const double t = tan_theta(m, D, kp), ct = cos_theta(m, D, kp);
  const double r = 0.5 * e2 / C.FWHMSP[k];
  const double ca = C.COSANI[k];
  adddrv(m, DERIV, D, kk, 1, r * t * t);
  adddrv(m, DERIV, D, kk, 2, r * t);
  adddrv(m, DERIV, D, kk, 3, r);
  adddrv(m, DERIV, D, kk, 13, r * ca * ca * t * t);
  adddrv(m, DERIV, D, kk, 14, r * (ca / ct) * (ca / ct));
}

}  // namespace

void dshfun(const Model& m, double t, std::vector<double>& DERIV, const CycleDerivatives& D, int kk, const Prfdrv& d) {
  const auto& R = m.reflections();
  const auto k = ix(kk);
  const double g = m.reflcols().YINC[k] * d[pattern::position_derivative(m.controls().NPRFN)];
  const double tt = R.TWOTH[k];
  // f[1..4]: the shift function's terms, 1-based as legpoly fills them.
  std::array<double, 5> f{0.0, 1.0, 0.0, 0.0, 0.0};
  switch (m.controls().NSHIFT) {
    case 0: break;
    case 1: f = {0.0, 1.0, std::cos(tt), std::sin(tt), t}; break;
    case 2: f = {0.0, 1.0, tt, tt * tt, tt * tt * tt}; break;
    case 3: f = {0.0, 1.0, t, t * t, t * t * t}; break;
    case 4: pattern::legpoly(R.X2TH[k], f, 4); break;
    case 5: pattern::legpoly(R.XTANT[k], f, 4); break;
    default: return;
  }
  const int n = m.controls().NSHIFT == 0 ? 1 : 4;
  for (int i = 1; i <= n; ++i) {
    addpar(m, DERIV, D, i, g * f[ix(i)]);
  }
}

void dfwhm(const Model& m, std::vector<double>& DERIV, const CycleDerivatives& D, int kk, const Prfdrv& d) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto k = ix(kk);
  const int kp = profile_entry(m, kk);
  const double y = C.YINC[k];
  const double sn = ix(kp) < D.SINTH.size() ? D.SINTH[ix(kp)] : std::sin(R.THETA[ix(kp)]);
  const int j0 = peak_first(m, kk);
  const bool relaxed2 = m.controls().NPRFN == 2 && j0 != 0;

  if (relaxed2) {
    // Own Lorentzian and Gaussian widths, each the phase's FWHM when taken from it.
    column(m, DERIV, D, j0, 0, y * d[10], [&] { phase_width(m, DERIV, D, kk, kp, d[10]); });
    column(m, DERIV, D, j0, 1, y * d[11], [&] { phase_width(m, DERIV, D, kk, kp, d[11]); });
  } else {
    column(m, DERIV, D, j0, 0, y * d[9], [&] { phase_width(m, DERIV, D, kk, kp, d[9]); });
  }
  // ASYM = a0 + a1 (sqrt 2 - 1/sin theta) + a2 (2 - 1/sin**2 theta).
  column(m, DERIV, D, j0, relaxed2 ? 2 : 1, y * d[8], [&] {
    adddrv(m, DERIV, D, kk, 5, d[8]);
    adddrv(m, DERIV, D, kk, 6, d[8] * (1.4142136 - 1.0 / sn));
    adddrv(m, DERIV, D, kk, 7, d[8] * (2.0 - 1.0 / (sn * sn)));
  });
}

void dshift(const Model& m, std::vector<double>& DERIV, double P, double x, const std::vector<double>& A,
            const CycleDerivatives& D, int kk, const Prfdrv& d) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto& ctl = m.controls();
  const auto k = ix(kk);
  const double y = C.YINC[k];
  const double theta = R.THETA[k];
  const double t = tan_theta(m, D, kk);
  const double ct = cos_theta(m, D, kk);
  auto global = [&](int j, double term) { addpar(m, DERIV, D, j, term); };

  if (ctl.NPRFN == 0) {
    // Centre TWOTH - (Z + Ds cos theta (sin theta for NTRAN 2) + Ts sin 2theta).
    const double g = y * d[pattern::position_derivative(ctl.NPRFN)];
    global(1, g);
    // The sines of the reflection are taken once per cycle (D), not at every point.
    const bool tables = k < D.SINTH.size() && k < D.SIN2TH.size();
    global(2, g * (m.radiation().NTRAN == 2 ? (tables ? D.SINTH[k] : std::sin(theta)) : ct));
    global(3, g * (tables ? D.SIN2TH[k] : std::sin(R.TWOTH[k])));
    // sigma**2 = U t**2 + V t + W + P / cos**2; L = (X + Xe c) / cos + (Y + Ye c) t.
    const double ca = C.COSANI[k];
    // The phase's row of destinations is looked up once for the reflection, and a term
    // formed only where it goes, with adddrv's operations.
    const bool planned = k < D.IPHASE.size() && D.ADDSTRIDE > 10;
    const std::size_t row = planned ? ix(D.IPHASE[k] - 1) * ix(D.ADDSTRIDE) : 0;
    const double yk = planned ? D.YINC[k] : 0.0;
    auto put = [&](int offset, auto term) {
      if (!planned) {
        adddrv(m, DERIV, D, kk, offset, term());
        return;
      }
      const int v = D.ADDVAR[row + ix(offset)];
      if (v > 0) {
        DERIV[ix(v)] += yk * term();
      } else if (v < 0) {
        addpar(m, DERIV, D, D.ADDJ[row + ix(offset)], yk * term());
      }
    };
    put(1, [&] { return d[2] * t * t; });
    put(2, [&] { return d[2] * t; });
    put(3, [&] { return d[2]; });
    put(4, [&] { return d[2] / (ct * ct); });
    put(5, [&] { return d[3] / ct; });
    put(6, [&] { return d[3] * ca / ct; });
    put(7, [&] { return d[3] * t; });
    put(8, [&] { return d[3] * ca * t; });
    if (ctl.NASYM == 1) {
      put(9, [&] { return C.SIMPAR[k][3] * d[4] * C.TCHDRV[k][1]; });
    } else {
      put(9, [&] { return d[5]; });
      put(10, [&] { return d[6]; });
    }
    return;
  }
  if (ctl.NPRFN < 1 || ctl.NPRFN > 3) return;

  dshfun(m, t, DERIV, D, kk, d);
  dfwhm(m, DERIV, D, kk, d);

  const int j0 = peak_first(m, kk);
  const bool relaxed2 = ctl.NPRFN == 2 && j0 != 0;
  // Mixing and decay values taken from the phase belong to the entry they come from.
  const auto kp = ix(profile_entry(m, kk));
  const double tt = R.TWOTH[kp];
  if (ctl.NPRFN == 3) {
    // PRFDRV 14 and 15 hold d/dm of the point's own side and of the other side; the
    // exponents m = 0.98 v + 1.578 / v - 1.517 of the decay values v = v0 + v1 2theta.
    double X = 0.0, X2 = 0.0;
    int side = 1;
    pattern::sidex(x - R.TWOTH[k], C.PSHIFT1[k], X, X2, side);
    const double dml = side == 1 ? d[14] : d[15];
    const double dmh = side == 1 ? d[15] : d[14];
    const auto& lo = C.PRFSIDE[kp][1];
    const auto& hi = C.PRFSIDE[kp][2];
    column(m, DERIV, D, j0, 2, y * dml, [&] {
      adddrv(m, DERIV, D, kk, 9, dml * lo[16]);
      adddrv(m, DERIV, D, kk, 10, dml * lo[16] * tt);
    });
    column(m, DERIV, D, j0, 3, y * dmh, [&] {
      adddrv(m, DERIV, D, kk, 11, dmh * hi[16]);
      adddrv(m, DERIV, D, kk, 12, dmh * hi[16] * tt);
    });
  } else {
    const int i0 = relaxed2 ? 3 : 2;
    column(m, DERIV, D, j0, i0, y * d[12], [&] {
      adddrv(m, DERIV, D, kk, 9, d[12]);
      adddrv(m, DERIV, D, kk, 10, d[12] * tt);
    });
    column(m, DERIV, D, j0, i0 + 1, y * d[13], [&] {
      adddrv(m, DERIV, D, kk, 11, d[13]);
      adddrv(m, DERIV, D, kk, 12, d[13] * tt);
    });
  }

  if (j0 != 0 && (ctl.NMODE == 3 || ctl.NMODE == 6)) {
    // YINC is proportional to the square of the intensity parameter.
    const int ji = j0 + (relaxed2 ? 5 : 4);
    const double a = A[ix(ji)];
    addpar(m, DERIV, D, ji, a != 0.0 ? 2.0 * P * y / a : 0.0);
    if (ctl.NMODE == 6) {
      // The peak's own 2-theta places its K-alpha1 entry; a K-alpha2 copy follows by
      // sin theta2 = WLRAT sin theta1.
      const int k1 = R.KA1REF[k];
      const double follow = k1 == 0 ? 1.0 : m.radiation().WLRAT * std::cos(R.THETA[ix(k1)]) / std::cos(theta);
      addpar(m, DERIV, D, ji + 1, -y * d[pattern::position_derivative(ctl.NPRFN)] * follow);
    }
  }
}

void dsurfr(const Model& m, double theta, const std::vector<double>& A, std::vector<double>& DERIV, double W) {
  const auto& par = m.params();
  const int kq0 = m.param_index().KQ0;
  const double q0 = A[ix(kq0)], q1 = A[ix(kq0 + 1)], q2 = A[ix(kq0 + 2)], q3 = A[ix(kq0 + 3)];
  const double s = std::sin(theta);
  const double e1 = std::exp(-q1), e2 = std::exp(-q1 / s);
  std::array<double, 4> dq{};
  std::array<bool, 4> has{};
  switch (m.radiation().NSURFR) {
    case 1:
      dq = {q2 * (e2 - e1), q0 * q2 * (e1 - e2 / s), -q3 * (theta - shared::kDataHalfPi) - q0 * (e1 - e2),
            (1.0 - q2) * (theta - shared::kDataHalfPi)};
      has = {true, true, true, true};
      break;
    case 2:
      dq[3] = shared::kDataHalfPi - theta;
      has[3] = true;
      break;
    case 3:
      dq[0] = e2 - e1;
      dq[1] = q0 * (e1 - e2 / s);
      has[0] = has[1] = true;
      break;
    case 4:
      dq[0] = -q1 * ((1.0 - q1) + (1.0 - q1 / s) / s);
      dq[1] = -q0 * ((1.0 - 2.0 * q1) + (1.0 - 2.0 * q1 / s) / s);
      has[0] = has[1] = true;
      break;
    default:
      return;
  }
  for (int i = 0; i < 4; ++i) {
    const int j = kq0 + i;
    if (has[ix(i)] && par.ID[ix(j)] == shared::kRefined) DERIV[ix(par.NVARNO[ix(j)])] = W * dq[ix(i)];
  }
}

}  // namespace refine
