/*
 * Computes spacing, angles and Lorentz-polarisation factor for one reflection entry, either from
 * indices and GREC (peakpos) or from a refined 2-theta (anglp). Both write into the reflection
 * table and return early with DSPAC = 0 when there is no usable angle, leaving XLP as it was. GREC
 * must be filled before peakpos, and anglp needs the K-alpha1 entry done before its K-alpha2
 * partner.
 */
#include "crystal/peakpos.hpp"

#include <cmath>

#include "crystal/metric.hpp"
#include "crystal/model.hpp"
#include "shared/controls.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"

namespace crystal {

using shared::ix;

namespace {

// S = sin**2 theta cos theta, C = cos**2 2 theta of the entry's angle.
struct LpTerms {
  double S, C;
};
LpTerms lp_terms(double theta) {
  const double s = std::sin(theta);
  const double c2 = std::cos(2.0 * theta);
  return {s * s * std::cos(theta), c2 * c2};
}

}  // namespace

void peakpos(crystal::Model& m, int r) {
  auto& R = m.reflections();
  const auto& rad = m.radiation();
  const int p = R.IPHASE(r);
  // The quadratic form is 1/d**2; it is 0 for indices 0 0 0, which must not reach the division
  // below.
  const double q = m.metric().GREC[ix(p)].quad(R.IH(r), R.IK(r), R.IL(r));
  if (q <= 0.0) {
    R.DSPAC(r) = 0.0;
    return;
  }
  const double d = 1.0 / std::sqrt(q);
  R.SINTL2(r) = 0.25 * q;
  // Bragg's law with half the wavelength: 0.77 over d = 2 gives sin theta = 0.385. Exactly 1 is
  // refused too, since cos theta would be 0 and S a zero divisor.
  const double s = (R.KA1REF(r) == 0 ? rad.HWLEN1 : rad.HWLEN2) / d;
  if (s >= 1.0) {
    R.DSPAC(r) = 0.0;
    return;
  }
  R.DSPAC(r) = d;
  const double theta = std::asin(s);
  R.THETA(r) = theta;
  R.TWOTH(r) = 2.0 * theta;
  R.map_angles(r);

  const auto [S, C] = lp_terms(theta);
  const double cthm = rad.CTHM, pcor = rad.PCOR;
  switch (m.controls().NBEAM) {
    case 0:
      R.XLP(r) = 0.5 / S;
      break;
    case 1:
      if (rad.NTRAN == 2) {
        const double rc = std::sqrt(cthm);
        R.XLP(r) = (pcor * (1.0 + rc * C) / (1.0 + rc) + (1.0 - pcor) * (1.0 + cthm * C) / (1.0 + cthm)) /
                   std::sin(2.0 * theta);
      } else {
        R.XLP(r) = (0.25 + 0.25 * cthm * C) / S;
      }
      break;
    default:
      // PCOR = 0 reduces this to 0.5 / S, as for NBEAM = 0; PCOR = 0.5 gives the NBEAM = 1 form
      // 0.25 + 0.25 * CTHM * C.
      R.XLP(r) = (0.5 - 0.5 * pcor * (1.0 - cthm * C)) / S;
      break;
  }
}

void anglp(crystal::Model& m, int r, const std::vector<double>& A) {
  auto& R = m.reflections();
  const auto& rad = m.radiation();
  const int j = R.KA1REF(r);
  double theta = 0.0;
  if (j != 0) {
        const double s = std::sin(R.THETA(j)) * rad.WLRAT;
    // Written as a negation so that a NaN is caught as well.
    if (!(s < 1.0)) {
      // The K-alpha2 reflection of a peak this close to 180 degrees has no Bragg
      // angle: marked as peakpos marks it, the old angles kept.
      R.DSPAC(r) = 0.0;
      return;
    }
    theta = std::asin(s);
    R.THETA(r) = theta;
    R.TWOTH(r) = 2.0 * theta;
    R.DSPAC(r) = R.DSPAC(j);
    R.SINTL2(r) = R.SINTL2(j);
  } else {
    const int pk = R.IPK(r);
    const int jpk = m.relaxed_reflections().JPK[ix(pk)];
    const int nprfn = m.controls().NPRFN;
    // Other NPRFN values keep the 2-theta already in the table. Angles are in radians.
    if (nprfn == 1 || nprfn == 3) R.TWOTH(r) = A[ix(jpk + 5)];
    if (nprfn == 2) R.TWOTH(r) = A[ix(jpk + 6)];
    theta = 0.5 * R.TWOTH(r);
    R.THETA(r) = theta;
    const double st = std::sin(theta);
    if (!(st > 0.0)) {
      // No d spacing for a 2-theta of 0 or beyond 360 degrees: marked like peakpos does.
      R.DSPAC(r) = 0.0;
      return;
    }
    const double d = rad.HWLEN1 / st;
    R.DSPAC(r) = d;
    R.SINTL2(r) = 0.25 / (d * d);
  }
  const auto [S, C] = lp_terms(theta);
  R.XLP(r) = m.controls().NBEAM == 1 ? (1.0 + rad.CTHM * C) / S : 1.0 / S;
}

}  // namespace crystal
