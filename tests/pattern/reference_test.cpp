// The profile model against values computed independently by
// tools/gen_pattern_fixtures.py: the TCH width and mixing parameter from the published
// polynomials, the axial-divergence profile by adaptive quadrature of the published
// weight function, and integrals over a profile range by scipy's quadrature.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "pattern/asym.hpp"
#include "pattern/integ.hpp"
#include "pattern/model.hpp"
#include "pattern/profpar.hpp"
#include "pattern/profval.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/pattern/fixture_lines.hpp"
#include "tests/pattern/simpson.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

// The numeric rows of a fixture under tests/pattern/data.
std::vector<std::vector<double>> rows(const std::string& name) {
  std::vector<std::vector<double>> out;
  for (const auto& line : pattern_test::fixture_lines(name)) out.push_back(pattern_test::numbers(line));
  return out;
}

using pattern_test::kBlock;

// One reflection of phase 1 at 2-theta tt (radians), entry 1.
void one_reflection(double tt) {
  auto& r = tm().reflections();
  r.hold(1);
  r.NREFL = 1;
  r.IPHASE[1] = 1;
  r.IH[1] = 1;
  r.TWOTH[1] = tt;
  r.THETA[1] = 0.5 * tt;
  r.DSPAC[1] = 2.0;
  tm().controls().NPHASE = 1;
  tm().param_index().KPHBEG[1] = kBlock;
  tm().params().hold(kBlock + tm().param_index().KOVB);  // the phase's block without sites
}

// Width and mixing parameter of the TCH pseudo-Voigt at Gaussian and Lorentzian widths
// from pure Gaussian to Lorentzian-dominated (L up to 50 G).
TEST(Reference, TchWidthAndMixingFromThePublishedPolynomials) {
  const auto table = rows("tch_widths.txt");
  ASSERT_EQ(table.size(), 24u);
  const double theta = 30.0 * std::numbers::pi / 180.0;
  for (const auto& t : table) {
    const double G = t[0], L = t[1], H = t[2], eta = t[3];
    SCOPED_TRACE(std::to_string(G) + " " + std::to_string(L));
    one_reflection(2.0 * theta);
    auto& A = tm().params().A;
    std::fill(A.begin(), A.end(), 0.0);
    A[ix(kBlock + 3)] = (G / 2.35482) * (G / 2.35482);  // W: sigma**2 = W
    A[ix(kBlock + 5)] = L * std::cos(theta);            // X: L = X / cos theta
    int ierr = 1;
    pattern::prede0(tm(), 1, A, ierr);
    ASSERT_EQ(ierr, 1);
    EXPECT_NEAR(tm().reflcols().FWHM[1], H, 1e-12 * H);
    EXPECT_NEAR(tm().reflcols().ETA[1], eta, 1e-12);
  }
}

// The axial-divergence profile at 10, 45, 90, 120 and 150 degrees, from the low-angle
// tail through the peak to the high-angle tail, within 1e-3 of the peak height. Above
// 90 degrees the asymmetry lies on the high-angle side and needs as many quadrature
// points as its mirror image below 90 degrees.
TEST(Reference, AxialDivergenceProfileAgainstQuadratureOfTheWeightFunction) {
  const auto table = rows("fcj_profiles.txt");
  ASSERT_EQ(table.size(), 305u);
  std::map<double, std::vector<std::vector<double>>> by_peak;
  for (const auto& t : table) by_peak[t[0]].push_back(t);
  ASSERT_EQ(by_peak.size(), 5u);
  for (const auto& [ttp, pts] : by_peak) {
    SCOPED_TRACE(ttp);
    double peak = 0.0;
    for (const auto& t : pts) peak = std::max(peak, t[6]);
    double worst = 0.0;
    for (const auto& t : pts) {
      const double P = pattern::fcjasym(t[2], t[1], t[3], t[4], t[5], ttp, 1).P;
      worst = std::max(worst, std::abs(P - t[6]));
    }
    EXPECT_LT(worst, 1e-3 * peak);
  }
}

// Integrated intensity of one reflection by the Romberg quadrature of its profile over
// its range: a Gaussian (a wide range and one narrower than its peak on one side), a
// Lorentzian-rich pseudo-Voigt, and peaks made asymmetric by a parabolic displacement
// towards either side.
TEST(Reference, IntegratedIntensitiesAgainstAdaptiveQuadrature) {
  const auto table = rows("romberg_integrals.txt");
  ASSERT_EQ(table.size(), 5u);
  const double centre = 0.5;
  for (const auto& t : table) {
    const double H = t[0], eta = t[1], s = t[2];
    const int n = static_cast<int>(t[3]);
    SCOPED_TRACE(std::to_string(H) + " " + std::to_string(eta) + " " + std::to_string(s));
    one_reflection(centre);
    tm().controls().NPRFN = 0;
    tm().controls().NASYM = 1;
    auto& c = tm().reflcols();
    c.FWHM[1] = H;
    c.ETA[1] = eta;
    c.FWHMG[1] = H / 2.35482;
    c.TCHDRV[1][2] = H * H * 0.18033689;
    c.YINC[1] = 1.0;
    const int m = std::max(n, 1);  // no displacement: three coincident Simpson points
    c.SIMPAR[1] = {0.0, n == 0 ? 0.0 : s, 2.0 * m + 1.0, 1.0 / (6.0 * m), 4.0 * m * m};
    tm().factor_table() = {};  // unit correction factors
    tm().profile_function() = pattern::profval;
    double ss = 0.0;
    pattern::QROMB(tm(), pattern::prfint, 1, centre + t[4], centre + t[5], ss, tm().params().A);
    EXPECT_NEAR(ss, t[6], 1e-5 * t[6]);
  }
}

}  // namespace
