// Per-reflection profile parameters. The profiles built from them are checked against
// what a profile must be, computed independently here: unit area by numerical
// quadrature, half height at the half widths, continuity at the peak, and every
// derivative factor against finite differences of the profile value under a change
// of the parameter it belongs to. The refusal messages are checked text for text.
#include <gtest/gtest.h>

#include "numlib/machine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/metric.hpp"
#include "pattern/profpar.hpp"
#include "pattern/model.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "tests/support/test_job.hpp"
#include "tests/support/degree.hpp"
#include "tests/pattern/simpson.hpp"

using test_support::tm;

namespace {

using test_support::kDeg;
using pattern_test::kBlock;

using pattern_test::simpson;

// Integral of f over x >= 0 (sign +1) or x <= 0 (sign -1), through x = h t / (1 - t).
double half_line(const std::function<double(double)>& f, double h, int sign) {
  auto g = [&](double t) {
    t = std::min(t, 1.0 - 1e-9);  // the limit at t = 1 (finite for a Lorentzian tail)
    const double x = h * t / (1.0 - t);
    return f(sign * x) * h / ((1.0 - t) * (1.0 - t));
  };
  return simpson(g, 0.0, 1.0, 40000);
}

class ProfPar : public ::testing::Test {
 protected:
  std::ostringstream out;
  std::vector<double>& A = tm().params().A;

  void SetUp() override {
    tm().reflections().hold(4000);  // entries the tests fill by hand
    tm().params().hold(200);        // parameter slots the tests fill by hand
    // The first machine-constant request of a run writes its one-time line: make it
    // before the listing is captured.
    numlib::r1mach(4);
    tm().set_listing(&out);
    tm().controls().NPHASE = 1;
    tm().param_index().KPHBEG[1] = kBlock;
    tm().metric().GREC[1] = {1.0 / 16, 1.0 / 16, 1.0 / 16, 0.0, 0.0, 0.0};  // cubic, a = 4
  }
  void TearDown() override { tm().set_listing(nullptr); }

  // Reflection k of phase 1 at 2-theta (degrees).
  void refl(int k, double twoth_deg, int ka1ref = 0, int ipk = 0) {
    auto& r = tm().reflections();
    r.NREFL = std::max(r.NREFL, k);
    r.IPHASE[k] = 1;
    r.IH[k] = 1;
    r.TWOTH[k] = twoth_deg * kDeg;
    r.THETA[k] = 0.5 * twoth_deg * kDeg;
    r.DSPAC[k] = 4.0;
    r.KA1REF[k] = ka1ref;
    r.IPK[k] = ipk;
  }
  double& par(int offset) { return A[kBlock + offset]; }
  const std::array<double, 17>& side(int k, int s) { return tm().reflcols().PRFSIDE[k][s]; }
};

// ---------------------------------------------------------------------------------
// TCH pseudo-Voigt

struct TchCase {
  const char* name;
  double W, X, Y;  // sigma**2 (rad**2) and the Lorentzian terms (rad)
};
const TchCase kTch[] = {
    {"MostlyGaussian", 6.0e-7, 1.0e-4, 0.0},
    {"Mixed", 4.0e-7, 6.0e-4, 3.0e-4},
    {"MostlyLorentzian", 2.0e-8, 2.0e-3, 1.0e-3},
    {"PureGaussian", 5.0e-7, 0.0, 0.0},
};

// Reflection 1 at 2-theta 52 degrees with the profile of the case; the status.
class Tch : public ProfPar {
 protected:
  int tch_at_52(const TchCase& tc) {
    refl(1, 52.0);
    par(3) = tc.W;
    par(5) = tc.X;
    par(7) = tc.Y;
    int ierr = 1;
    pattern::prede0(tm(), 1, A, ierr);
    return ierr;
  }
};

TEST_F(Tch, PseudoVoigtHasUnitAreaAndHalfHeightAtHalfFwhm) {
  for (const auto& tc : kTch) {
    SCOPED_TRACE(tc.name);
    ASSERT_EQ(tch_at_52(tc), 1);
    const auto& c = tm().reflcols();
    const double H = c.FWHM[1], eta = c.ETA[1];
    auto v = [](double x) {
      double V, dx, ds, dl;
      pattern::tchpv(tm(), 1, x, V, dx, ds, dl);
      return V;
    };
    EXPECT_NEAR(v(0.5 * H) / v(0.0), 0.5, 1e-6);
    EXPECT_NEAR(v(-0.5 * H) / v(0.0), 0.5, 1e-6);
    // Over +-R: the Lorentzian's share of its area, the Gaussian's whole area plus
    // the exp(-20) floor beyond the clip point.
    const double R = 50.0 * H;
    const double xc = H * std::sqrt(20.0 / (4.0 * std::numbers::ln2));
    const double expect = eta * (2.0 / std::numbers::pi) * std::atan(2.0 * R / H) +
                          (1.0 - eta) * (std::erf(std::sqrt(20.0)) +
                                         0.9394373 * std::exp(-20.0) * (2.0 * R - 2.0 * xc) / H);
    EXPECT_NEAR(simpson(v, -R, R, 400000), expect, 2e-6);
  }
}

TEST_F(Tch, DerivativesMatchFiniteDifferences) {
  auto m = tm();
  const double theta = 26.0 * kDeg;
  for (const auto& tc : kTch) {
    ASSERT_EQ(tch_at_52(tc), 1);
    int ierr = 1;
    const double H = tm().reflcols().FWHM[1];
    for (double xr : {0.0, 0.3, 1.0, 2.0}) {
      SCOPED_TRACE(std::string(tc.name) + " at x/H = " + std::to_string(xr));
      const double x = xr * H;
      auto value = [&]() {
        pattern::prede0(m, 1, A, ierr);
        double V, d1, d2, d3;
        pattern::tchpv(m, 1, x, V, d1, d2, d3);
        return V;
      };
      double V, dvdx, dvds2, dvdl;
      pattern::prede0(m, 1, A, ierr);
      pattern::tchpv(m, 1, x, V, dvdx, dvds2, dvdl);
      const double scale = V / H;

      const double hx = 1e-5 * H;
      double vp, vm, d;
      pattern::tchpv(m, 1, x + hx, vp, d, d, d);
      pattern::tchpv(m, 1, x - hx, vm, d, d, d);
      EXPECT_NEAR(dvdx, (vp - vm) / (2 * hx), 1e-6 * scale + 1e-9 * std::fabs(dvdx));

      // sigma**2 = W here, so W moves sigma**2 one to one.
      const double hw = 1e-5 * tc.W;
      par(3) = tc.W + hw;
      vp = value();
      par(3) = tc.W - hw;
      vm = value();
      par(3) = tc.W;
      EXPECT_NEAR(dvds2, (vp - vm) / (2 * hw), 1e-6 * std::fabs(dvds2) + 1e-6 * V / tc.W);

      // L = X / cos(theta) + Y tan(theta).
      const double hl = 1e-6;
      par(5) = tc.X + hl * std::cos(theta);
      vp = value();
      par(5) = tc.X - hl * std::cos(theta);
      vm = value();
      par(5) = tc.X;
      if (tc.X > 0.0) {
        EXPECT_NEAR(dvdl, (vp - vm) / (2 * hl), 1e-5 * std::fabs(dvdl) + 1e-5 * V / H);
      }
    }
  }
}

TEST_F(ProfPar, TchWithoutLorentzianIsAPureGaussian) {
  refl(1, 40.0);
  par(3) = 5.0e-7;
  int ierr = 1;
  pattern::prede0(tm(), 1, A, ierr);
  ASSERT_EQ(ierr, 1);
  const auto& c = tm().reflcols();
  EXPECT_NEAR(c.FWHM[1], 2.35482 * std::sqrt(5.0e-7), 1e-15);
  EXPECT_EQ(c.ETA[1], 0.0);
  EXPECT_NEAR(c.TCHDRV[1][6], 1.36603 / c.FWHM[1], 1e-9 / c.FWHM[1]);
  EXPECT_NEAR(c.TCHDRV[1][1], 1.0 / std::tan(40.0 * kDeg), 1e-12);
}

TEST_F(ProfPar, TchFloorsTinyGaussianWidthButNotItsDerivativeFactor) {
  refl(1, 40.0);
  par(3) = 1.0e-16;  // sqrt = 1e-8, below the 1e-7 floor
  par(5) = 1.0e-3;
  int ierr = 1;
  pattern::prede0(tm(), 1, A, ierr);
  ASSERT_EQ(ierr, 1);
  const auto& c = tm().reflcols();
  EXPECT_EQ(c.FWHMG[1], 1.0e-7);
  const double g0 = 2.35482e-8;
  EXPECT_NEAR(c.TCHDRV[1][7], 2.7725887 * c.TCHDRV[1][3] / g0, 1e-9 * std::fabs(c.TCHDRV[1][7]));
}

TEST_F(ProfPar, TchPeakShiftAndSimpsonSetUp) {
  auto m = tm();
  tm().controls().NASYM = 1;
  A[1] = 1.0e-3;
  A[2] = 2.0e-3;
  A[3] = 3.0e-3;
  par(3) = 5.0e-7;
  par(5) = 1.0e-3;
  par(9) = 0.05;  // As
  const double theta = 15.0 * kDeg;
  refl(1, 30.0);
  int ierr = 1;
  pattern::prede0(m, 1, A, ierr);
  ASSERT_EQ(ierr, 1);
  const auto& c = tm().reflcols();
  EXPECT_NEAR(c.PSHIFT0[1], 1e-3 + 2e-3 * std::cos(theta) + 3e-3 * std::sin(2 * theta), 1e-15);
  // n = trunc(2.5 |As cot 2theta| / (L + G0)).
  const double L = 1.0e-3 / std::cos(theta), G0 = 2.35482 * std::sqrt(5.0e-7);
  const int n = static_cast<int>(2.5 * 0.05 / std::tan(2 * theta) / (L + G0));
  ASSERT_GT(n, 1);
  EXPECT_NEAR(c.SIMPAR[1][1], 0.05 / std::tan(2 * theta), 1e-12);
  EXPECT_EQ(c.SIMPAR[1][2], 2.0 * n + 1);
  EXPECT_DOUBLE_EQ(c.SIMPAR[1][3], 1.0 / (6.0 * n));
  EXPECT_EQ(c.SIMPAR[1][4], 4.0 * n * n);

  tm().radiation().NTRAN = 2;
  pattern::prede0(m, 1, A, ierr);
  EXPECT_NEAR(c.PSHIFT0[1], 1e-3 + 2e-3 * std::sin(theta) + 3e-3 * std::sin(2 * theta), 1e-15);

  // At 2-theta = 90 degrees (within 0.001 degree of theta = 45) no asymmetry.
  refl(1, 90.0015);
  pattern::prede0(m, 1, A, ierr);
  EXPECT_EQ(c.TCHDRV[1][1], 0.0);
  EXPECT_EQ(c.SIMPAR[1][1], 0.0);
  EXPECT_EQ(c.SIMPAR[1][2], 3.0);
  // No asymmetry parameter: three points.
  refl(1, 30.0);
  par(9) = 0.0;
  pattern::prede0(m, 1, A, ierr);
  EXPECT_EQ(c.SIMPAR[1][2], 3.0);
  EXPECT_DOUBLE_EQ(c.SIMPAR[1][3], 1.0 / 6.0);
  EXPECT_EQ(c.SIMPAR[1][4], 4.0);
  // A huge asymmetry keeps the Simpson count an int.
  par(9) = 1.0e300;
  pattern::prede0(m, 1, A, ierr);
  EXPECT_EQ(ierr, 1);
  EXPECT_GT(c.SIMPAR[1][2], 1.0e9);
}

TEST_F(ProfPar, TchRefusesUnusableWidths) {
  struct Case {
    const char* name;
    double U, V, W, P, X, Xe;
    int phase;
    const char* message;
  } cases[] = {
      {"ZeroGaussian", 0, 0, 0, 0, 1e-3, 0, 1, "Inappropriate U, V, W, P for phase No. 1"},
      {"NegativeGaussian", 0, 0, 1e-7, -2e-7, 1e-3, 0, 12, "Inappropriate U, V, W, P for phase No.12"},
      {"NegativeLorentzian", 0, 0, 5e-7, 0, -1e-4, 0, 1, "Inappropriate X, Xe, Y, Ye for phase No. 1"},
      {"NegativeAlongAxis", 0, 0, 5e-7, 0, 1e-4, -2e-4, 1, "Inappropriate X, Xe, Y, Ye for phase No. 1"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    tm().param_index().KPHBEG[tc.phase] = kBlock;
    tm().metric().GREC[tc.phase] = tm().metric().GREC[1];
    tm().phases()[tc.phase].IANAX = {1, 0, 0};
    tm().phase_refresh().ANVSQ[tc.phase] = 1.0 / 16;
    refl(1, 40.0);
    tm().reflections().IPHASE[1] = tc.phase;
    par(1) = tc.U, par(2) = tc.V, par(3) = tc.W, par(4) = tc.P, par(5) = tc.X, par(6) = tc.Xe;
    int ierr = 1;
    pattern::prede0(tm(), 1, A, ierr);
    EXPECT_EQ(ierr, -1);
    // The message goes on to name the reflection's angle and the widths found there.
    const std::string& text = tm().profile_status().MSGTXT;
    EXPECT_EQ(text.substr(0, std::string(tc.message).size()), tc.message);
    EXPECT_EQ(text.substr(std::string(tc.message).size(), 25), ": at 2-theta = 40 degrees") << text;
  }
  EXPECT_EQ(out.str(), "");
}

// COSANI against the angle of the two vectors in Cartesian coordinates of a
// triclinic cell.
TEST_F(ProfPar, AnisotropicFactorIsCosineToTheAxis) {
  const std::array<double, 6> cell = {5.1, 6.3, 7.2, 81.0, 97.0, 104.0};
  double det = 0.0;
  tm().metric().GREC[1] = crystal::syminv(crystal::cell_metric(cell), det);
  // Direct axes in Cartesian form, then reciprocal axes a* = b x c / V ...
  const double ca = std::cos(cell[3] * kDeg), cb = std::cos(cell[4] * kDeg), cg = std::cos(cell[5] * kDeg);
  const double sg = std::sin(cell[5] * kDeg);
  using V3 = std::array<double, 3>;
  const V3 a = {cell[0], 0, 0}, b = {cell[1] * cg, cell[1] * sg, 0};
  const double cx = cell[2] * cb, cy = cell[2] * (ca - cb * cg) / sg;
  const V3 c = {cx, cy, std::sqrt(cell[2] * cell[2] - cx * cx - cy * cy)};
  auto cross = [](V3 u, V3 v) { return V3{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]}; };
  auto dot = [](V3 u, V3 v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const double vol = dot(a, cross(b, c));
  const V3 as = cross(b, c), bs = cross(c, a), cs = cross(a, b);
  auto recip = [&](int h, int k, int l) {
    V3 r;
    for (int i = 0; i < 3; ++i) r[i] = (h * as[i] + k * bs[i] + l * cs[i]) / vol;
    return r;
  };
  const std::array<int, 3> axis = {1, -1, 2};
  tm().phases()[1].IANAX = axis;
  const V3 u = recip(axis[0], axis[1], axis[2]);
  tm().phase_refresh().ANVSQ[1] = dot(u, u);
  for (auto hkl : {std::array<int, 3>{1, 0, 0}, {2, 1, -3}, {0, 1, 1}, {-1, 1, -2}}) {
    auto& r = tm().reflections();
    refl(1, 30.0);
    r.IH[1] = hkl[0], r.IK[1] = hkl[1], r.IL[1] = hkl[2];
    const V3 s = recip(hkl[0], hkl[1], hkl[2]);
    r.DSPAC[1] = 1.0 / std::sqrt(dot(s, s));
    pattern::anisbr(tm(), 1);
    EXPECT_NEAR(tm().reflcols().COSANI[1], std::fabs(dot(s, u)) / std::sqrt(dot(s, s) * dot(u, u)), 1e-12);
  }
  // No axis: no anisotropic broadening.
  tm().phase_refresh().ANVSQ[1] = 0.0;
  tm().phases()[1].IANAX = {0, 0, 0};
  pattern::anisbr(tm(), 1);
  EXPECT_EQ(tm().reflcols().COSANI[1], 0.0);
}

// ---------------------------------------------------------------------------------
// Split pseudo-Voigt

// The profile as the side table describes it.
double split_pv(int k, double x) {
  const auto& m = tm().reflcols().PRFSIDE[k][x <= 0.0 ? 1 : 2];
  const double x2 = x * x;
  if (tm().controls().NPRFN == 2 && tm().reflections().IPK[k] > 0)
    return m[1] * (m[5] / (1.0 + m[3] * x2) + m[6] * std::exp(m[4] * x2));
  return m[1] * (m[5] / (1.0 + m[2] * x2) + m[6] * std::exp(-0.6931472 * m[2] * x2));
}

TEST_F(ProfPar, SplitPseudoVoigtHasUnitAreaAndTheGivenHalfWidths) {
  tm().controls().NPRFN = 1;
  struct Case {
    double a0, etaL, etaH;
  } cases[] = {{1.0, 0.5, 0.5}, {1.0, 0.0, 1.0}, {0.6, 0.3, 0.8}, {2.5, 1.0, 0.2}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << "a " << tc.a0 << " etaL " << tc.etaL << " etaH " << tc.etaH);
    refl(1, 90.0);  // the asymmetry is a0 at 2-theta = 90
    par(3) = 4.0e-6;
    par(5) = tc.a0;
    par(6) = 0.3;
    par(7) = -0.2;
    par(9) = tc.etaL;
    par(11) = tc.etaH;
    int ierr = 1;
    pattern::prede12(tm(), 1, A, ierr);
    ASSERT_EQ(ierr, 1);
    const auto& c = tm().reflcols();
    const double W = c.FWHMSP[1], a = c.ASYM[1];
    EXPECT_NEAR(W, 2.0e-3, 1e-15);
    EXPECT_NEAR(a, tc.a0, 1e-6);
    auto v = [](double x) { return split_pv(1, x); };
    const double hl = a * W / (1 + a), hh = W / (1 + a);
    EXPECT_NEAR(v(-hl) / v(0.0), 0.5, 1e-6);
    EXPECT_NEAR(v(hh) / v(0.0), 0.5, 1e-6);
    EXPECT_NEAR(v(1e-12) / v(0.0), 1.0, 1e-6);  // continuous at the peak
    EXPECT_NEAR(half_line(v, hl, -1) + half_line(v, hh, 1), 1.0, 1e-6);
    EXPECT_NEAR(a * side(1, 1)[1] + side(1, 2)[1], 1 + a, 1e-12);
  }
}

TEST_F(ProfPar, RelaxedSplitPseudoVoigtWithOwnWidthsHasUnitArea) {
  tm().controls().NPRFN = 2;
  tm().relaxed_reflections().JPK[1] = 100;
  A[100] = 1.5e-3;  // FWHMRL
  A[101] = 2.5e-3;  // FWHMRG
  A[102] = 1.7;     // ASYM
  A[103] = 0.4;
  A[104] = 0.6;
  refl(1, 60.0, 0, 1);
  par(3) = 4.0e-6;
  par(5) = 1.0;
  int ierr = 1;
  pattern::prede12(tm(), 1, A, ierr);
  ASSERT_EQ(ierr, 1);
  const auto& c = tm().reflcols();
  EXPECT_EQ(c.FWHMRL[1], 1.5e-3);
  EXPECT_EQ(c.FWHMRG[1], 2.5e-3);
  EXPECT_EQ(c.ASYM[1], 1.7);
  auto v = [](double x) { return split_pv(1, x); };
  EXPECT_NEAR(half_line(v, 1e-3, -1) + half_line(v, 1e-3, 1), 1.0, 1e-6);
}

TEST_F(ProfPar, SplitPeakShiftFunctions) {
  tm().controls().NPRFN = 1;
  const double t[4] = {1e-3, -2e-3, 3e-3, 4e-3};
  for (int i = 0; i < 4; ++i) A[i + 1] = t[i];
  par(3) = 4.0e-6;
  par(5) = 1.0;
  const double tt = 70.0 * kDeg, th = 35.0 * kDeg, x2 = 0.3, xt = -0.4;
  auto legendre = [&](double x) {
    return t[0] + t[1] * x + t[2] * (1.5 * x * x - 0.5) + t[3] * (2.5 * x * x * x - 1.5 * x);
  };
  const double expect[] = {
      t[0],
      t[0] + t[1] * std::cos(tt) + t[2] * std::sin(tt) + t[3] * std::tan(th),
      t[0] + t[1] * tt + t[2] * tt * tt + t[3] * tt * tt * tt,
      t[0] + t[1] * std::tan(th) + t[2] * std::pow(std::tan(th), 2) + t[3] * std::pow(std::tan(th), 3),
      legendre(x2),
      legendre(xt),
      0.123,  // any other value leaves the column as it was
  };
  for (int nshift = 0; nshift <= 6; ++nshift) {
    SCOPED_TRACE(nshift);
    tm().controls().NSHIFT = nshift;
    refl(1, 70.0);
    tm().reflections().X2TH[1] = x2;
    tm().reflections().XTANT[1] = xt;
    tm().reflcols().PSHIFT1[1] = 0.123;
    double h2 = 0.0;
    int ierr = 1;
    pattern::splitcom(tm(), 1, A, h2, ierr);
    ASSERT_EQ(ierr, 1);
    EXPECT_NEAR(tm().reflcols().PSHIFT1[1], expect[nshift], 1e-15);
  }
}

TEST_F(ProfPar, SplitAsymmetryAndWidthFormulas) {
  tm().controls().NPRFN = 1;
  tm().phases()[1].IANAX = {0, 0, 1};
  tm().phase_refresh().ANVSQ[1] = 1.0 / 16;
  auto& r = tm().reflections();
  refl(1, 50.0);
  r.IH[1] = 1, r.IL[1] = 1;
  r.DSPAC[1] = 4.0 / std::sqrt(2.0);  // cos to the axis = 1/sqrt(2)
  const double U = 1e-6, V = -2e-7, W = 3e-6, Ue = 2e-6, Pe = 5e-7, a0 = 1.1, a1 = 0.2, a2 = -0.05;
  par(1) = U, par(2) = V, par(3) = W, par(13) = Ue, par(14) = Pe;
  par(5) = a0, par(6) = a1, par(7) = a2;
  double h2 = 0.0;
  int ierr = 1;
  pattern::splitcom(tm(), 1, A, h2, ierr);
  ASSERT_EQ(ierr, 1);
  const double th = 25.0 * kDeg, t = std::tan(th), c2 = 0.5;
  const double expect = (U + Ue * c2) * t * t + V * t + W + Pe * c2 / (std::cos(th) * std::cos(th));
  EXPECT_NEAR(h2, expect, 1e-18);
  EXPECT_NEAR(tm().reflcols().FWHMSP[1], std::sqrt(expect), 1e-15);
  const double s = std::sin(th);
  EXPECT_NEAR(tm().reflcols().ASYM[1], a0 + a1 * (std::sqrt(2.0) - 1 / s) + a2 * (2 - 1 / (s * s)), 1e-7);
}

TEST_F(ProfPar, SplitPseudoVoigtRefusals) {
  tm().controls().NPRFN = 1;
  const std::string negative_width =
      "Negative FWHM**2 resulted from U, V, W, Ue, Pe for phase No. 1: at 2-theta = 90 degrees (reflection 1 0 0) "
      "the FWHM**2 = (U + Ue cos**2(phi)) tan**2(theta) + V tan(theta) + W + Pe cos**2(phi)/cos**2(theta) is "
      "-0.00328281 degrees**2, negative; U, V, W = 0 0 -0.00328281 are parameters 22 to 24; Ue, Pe = 0 0 are "
      "parameters 34 and 35";
  struct Case {
    const char* name;
    double w, a0, etaL, etaH;
    int nprint;
    int ierr;
    std::string message;
    const char* listing;  // a text the listing must hold ("" none at all)
  } cases[] = {
      {"AsymAtLimit", 4e-6, 40.0, 0.0, 1.0, 1, 1, "", ""},
      {"AsymAboveLimit", 4e-6, 40.0001, 0.5, 0.5, 1, -1,
       "An invalid assymetry parameter, A, resulted from profile parameters for phase No. 1", "ASYM = "},
      {"AsymZero", 4e-6, 0.0, 0.5, 0.5, 0, -1,
       "An invalid assymetry parameter, A, resulted from profile parameters for phase No. 1", ""},
      {"LowSide", 4e-6, 1.0, -0.01, 1.5, 1, -1,
       "An invalid Lorentzian fraction, eta, for a lower-angle side resulted from profile parameters for phase No. 1",
       "ETAL = "},
      {"HighSide", 4e-6, 1.0, 1.0, 1.01, 0, -1,
       "An invalid Lorentzian fraction, eta, for a higher-angle side resulted from profile parameters for phase No. 1",
       ""},
      // W = -1e-6 rad**2 = -1e-6 (180/pi)**2 = -0.00328281 degrees**2 at the reflection's
      // 2-theta of 90 degrees; the phase's block begins at 21.
      {"NegativeWidth", -1e-6, 1.0, 0.5, 0.5, 1, -1, negative_width, "H**2 = "},
      {"NegativeWidthQuiet", -1e-6, 1.0, 0.5, 0.5, 0, -1, negative_width, ""},
      {"ZeroWidth", 0.0, 1.0, 0.5, 0.5, 0, -1,
       "A non-positive FWHM resulted from profile parameters for phase No. 1: at 2-theta = 90 degrees (reflection 1 0 "
       "0) the FWHM = 0 degrees, not above 0",
       ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    out.str("");
    tm().profile_status().MSGTXT.clear();
    tm().controls().NPRINT = tc.nprint;
    refl(1, 90.0);
    par(3) = tc.w, par(5) = tc.a0, par(9) = tc.etaL, par(11) = tc.etaH;
    int ierr = 1;
    pattern::prede12(tm(), 1, A, ierr);
    EXPECT_EQ(ierr, tc.ierr);
    EXPECT_EQ(tm().profile_status().MSGTXT, tc.message);
    if (*tc.listing) {
      EXPECT_NE(out.str().find("           I =     1,  PHASE =     1\n"), std::string::npos) << out.str();
      EXPECT_NE(out.str().find(tc.listing), std::string::npos) << out.str();
    } else {
      EXPECT_EQ(out.str(), "");
    }
  }
}

TEST_F(ProfPar, RelaxedReflectionTakesOwnOrPhaseValues) {
  auto m = tm();
  tm().controls().NPRFN = 1;
  tm().relaxed_reflections().JPK[1] = 100;
  par(3) = 4.0e-6, par(5) = 1.2, par(9) = 0.3, par(11) = 0.6;
  // K-alpha1 entry: own width 0 (take the phase's), own ASYM coded 3 (phase's),
  // own mixing values given.
  A[100] = 0.0;
  A[101] = 2.0;
  tm().params().IDIN[101] = shared::kFromProfile;
  A[102] = 0.45;
  A[103] = 0.55;
  refl(1, 90.0, 0, 1);
  int ierr = 1;
  pattern::prede12(m, 1, A, ierr);
  ASSERT_EQ(ierr, 1);
  const auto& c = tm().reflcols();
  EXPECT_NEAR(A[100], 2.0e-3, 1e-15);
  EXPECT_EQ(c.FWHMSP[1], A[100]);
  EXPECT_NEAR(A[101], 1.2, 1e-7);
  EXPECT_EQ(c.ASYM[1], A[101]);
  EXPECT_EQ(c.ETAL[1], 0.45);
  EXPECT_EQ(c.ETAH[1], 0.55);

  // Its K-alpha2 entry copies the partner and leaves the parameters alone.
  const std::vector<double> before(A.begin() + 100, A.begin() + 104);
  A[100] = 7.0;  // would be a refusal if it were read
  refl(2, 90.3, 1, 1);
  pattern::prede12(m, 2, A, ierr);
  ASSERT_EQ(ierr, 1);
  EXPECT_EQ(A[100], 7.0);
  EXPECT_EQ(c.FWHMSP[2], c.FWHMSP[1]);
  EXPECT_EQ(c.ASYM[2], c.ASYM[1]);
  EXPECT_EQ(c.ETAL[2], 0.45);
  EXPECT_EQ(c.ETAH[2], 0.55);

  // A relaxed width refined below zero is refused, naming it in degrees: -1e-3 rad is
  // -0.0572958 degrees.
  A[100] = -1.0e-3;
  refl(1, 90.0, 0, 1);
  pattern::prede12(m, 1, A, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(tm().profile_status().MSGTXT,
            "A non-positive FWHM resulted from profile parameters for phase No. 1: at 2-theta = 90 degrees (reflection "
            "1 0 0) the FWHM = -0.0572958 degrees, not above 0");
}

// ---------------------------------------------------------------------------------
// Split Pearson VII

double pvii(int k, double x) {
  const auto& m = tm().reflcols().PRFSIDE[k][x <= 0.0 ? 1 : 2];
  return m[1] / std::pow(1.0 + m[8] * x * x, m[7]);
}

// The decay value whose converted exponent is m (larger root of the conversion).
double decay_for(double m) {
  const double b = m + 1.517;
  return (b + std::sqrt(b * b - 4 * 0.98 * 1.578)) / (2 * 0.98);
}

TEST_F(ProfPar, SplitPearsonHasUnitAreaAndTheGivenHalfWidths) {
  tm().controls().NPRFN = 3;
  struct Case {
    double a, mL, mH;
  } cases[] = {{1.0, 1.5, 1.5}, {0.5, 1.2, 4.0}, {2.5, 20.0, 2.0}, {1.3, 8.0, 33.0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << "a " << tc.a << " mL " << tc.mL << " mH " << tc.mH);
    refl(1, 90.0);
    par(3) = 4.0e-6, par(5) = tc.a;
    par(9) = decay_for(tc.mL), par(11) = decay_for(tc.mH);
    int ierr = 1;
    pattern::prede3(tm(), 1, A, ierr);
    ASSERT_EQ(ierr, 1);
    ASSERT_NEAR(side(1, 1)[7], tc.mL, 1e-9);
    ASSERT_NEAR(side(1, 2)[7], tc.mH, 1e-9);
    const double W = 2.0e-3, hl = tc.a * W / (1 + tc.a), hh = W / (1 + tc.a);
    auto v = [](double x) { return pvii(1, x); };
    EXPECT_NEAR(v(-hl) / v(0.0), 0.5, 1e-6);
    EXPECT_NEAR(v(hh) / v(0.0), 0.5, 1e-6);
    EXPECT_DOUBLE_EQ(side(1, 1)[1], side(1, 2)[1]);
    EXPECT_NEAR(half_line(v, hl, -1) + half_line(v, hh, 1), 1.0, 2e-6);
  }
  // Symmetric: member 1 = 2 / (sqrt(pi) W G(m)), G from the library gamma function.
  const double m = side(1, 1)[7];
  (void)m;
  refl(1, 90.0);
  par(5) = 1.0, par(9) = par(11) = decay_for(2.5);
  int ierr = 1;
  pattern::prede3(tm(), 1, A, ierr);
  const double g = std::tgamma(2.0) / (std::tgamma(2.5) * std::sqrt(std::exp2(1 / 2.5) - 1));
  EXPECT_NEAR(side(1, 1)[1], 2.0 / (std::sqrt(std::numbers::pi) * 2.0e-3 * g), 1e-6 * side(1, 1)[1]);
}

TEST_F(ProfPar, SmallestConvertedExponent) {
  tm().controls().NPRFN = 3;
  refl(1, 90.0);
  par(3) = 4.0e-6, par(5) = 1.0, par(9) = 1.269, par(11) = 1.269;
  int ierr = 1;
  pattern::prede3(tm(), 1, A, ierr);
  ASSERT_EQ(ierr, 1);
  EXPECT_NEAR(side(1, 1)[7], 0.970, 0.001);
  EXPECT_NEAR(side(1, 1)[16], 0.98 - 1.578 / (1.269 * 1.269), 1e-12);
}

TEST_F(ProfPar, GammaDerivativeFromTheTable) {
  // Gamma'(x) = Gamma(x) psi(x), psi from Abramowitz & Stegun table 6.1.
  struct Case {
    double x, psi;
  } cases[] = {{1.0, -0.5772156649}, {2.0, 0.4227843351}, {1.5, 0.0364899740}, {10.0, 2.2517525891},
               {0.6, -1.5406192138}, {34.9, 3.5381}};
  for (const auto& tc : cases) {
    const double want = std::tgamma(tc.x) * tc.psi;
    EXPECT_NEAR(pattern::gamtab(tm(), tc.x), want, (tc.x > 30 ? 1e-4 : 1e-6) * std::fabs(want) + 1e-8) << tc.x;
  }
}

// Derivatives of the split Pearson VII value with respect to the position, the
// asymmetry ratio, the width and both exponents, from the side-table members, against
// finite differences of the value after changing the phase parameters.
TEST_F(ProfPar, SplitPearsonDerivativeMembersMatchFiniteDifferences) {
  tm().controls().NPRFN = 3;
  const double a0 = 1.4, w2 = 4.0e-6, dL = decay_for(1.8), dH = decay_for(3.2);
  auto setup = [&](double a, double w, double ml, double mh) {
    refl(1, 90.0);
    par(3) = w, par(5) = a, par(9) = ml, par(11) = mh;
    int ierr = 1;
    pattern::prede3(tm(), 1, A, ierr);
    ASSERT_EQ(ierr, 1);
  };
  for (double xr : {-1.7, -0.4, 0.3, 1.2, 3.0}) {
    SCOPED_TRACE(xr);
    setup(a0, w2, dL, dH);
    const auto& c = tm().reflcols();
    const double W = c.FWHMSP[1], A0 = c.ASYM[1];
    const double x = xr * W;
    const int s = x <= 0 ? 1 : 2;
    const auto m = side(1, s);
    const auto o = side(1, 3 - s);
    const double V = pvii(1, x), Q = 1 + m[8] * x * x, as = s == 1 ? A0 : 1 / A0;
    const double dvdx = -V * m[9] * x / Q;
    const double dvda_side = V * (m[10] + m[11] * x * x / (W * W * Q));
    const double dvdasym = s == 1 ? dvda_side : -dvda_side / (A0 * A0);
    const double dvdw = V * (x * x * m[12] / Q - 1 / W);
    const double dvdm_own = -V * (m[13] + std::log(Q) - m[14] * x * x / Q);
    const double dvdm_other = -V * m[15];
    (void)as;
    (void)o;

    const double hx = 1e-6 * W;
    EXPECT_NEAR(dvdx, (pvii(1, x + hx) - pvii(1, x - hx)) / (2 * hx), 1e-6 * V / W);

    const double ha = 1e-6;
    setup(a0 + ha, w2, dL, dH);
    double vp = pvii(1, x);
    setup(a0 - ha, w2, dL, dH);
    double vm = pvii(1, x);
    EXPECT_NEAR(dvdasym, (vp - vm) / (2 * ha), 1e-6 * V) << "asymmetry";

    // FWHMSP = sqrt(W), so dV/dFWHMSP = dV/dW 2 sqrt(W).
    const double hw = 1e-6 * w2;
    setup(a0, w2 + hw, dL, dH);
    vp = pvii(1, x);
    setup(a0, w2 - hw, dL, dH);
    vm = pvii(1, x);
    EXPECT_NEAR(dvdw, (vp - vm) / (2 * hw) * 2 * std::sqrt(w2), 1e-6 * V / W) << "width";

    // dV/d(decay) = dV/dm x member 16.
    const double hm = 1e-5;
    const double own0 = s == 1 ? dL : dH;
    auto vary = [&](bool own, double d) {
      const double l = (own == (s == 1)) ? dL + d : dL;
      const double h = (own == (s == 1)) ? dH : dH + d;
      setup(a0, w2, l, h);
      return pvii(1, x);
    };
    (void)own0;
    EXPECT_NEAR(dvdm_own * m[16], (vary(true, hm) - vary(true, -hm)) / (2 * hm), 1e-6 * V) << "own exponent";
    EXPECT_NEAR(dvdm_other * o[16], (vary(false, hm) - vary(false, -hm)) / (2 * hm), 1e-6 * V)
        << "other exponent";
  }
}

TEST_F(ProfPar, SplitPearsonRefusalsAndRelaxedExponents) {
  tm().controls().NPRFN = 3;
  tm().relaxed_reflections().JPK[1] = 100;
  par(3) = 4.0e-6, par(5) = 1.0, par(9) = 2.0, par(11) = 2.0;
  struct Case {
    const char* name;
    double asym, ml, mh;
    int ierr;
    const char* message;
  } cases[] = {
      {"ExponentAtLimit", 1.0, 35.0, 1.0, 1, ""},
      {"LowAboveLimit", 1.0, 35.0001, 1.0, -1,
       "An invalid decay parameter, m, for a lower-angle side resulted from profile parameters for phase No. 1"},
      {"LowAtHalf", 1.0, 0.5, 1.0, -1,
       "An invalid decay parameter, m, for a lower-angle side resulted from profile parameters for phase No. 1"},
      {"HighNegative", 1.0, 1.0, -0.2, -1,
       "An invalid decay parameter, m, for a higher-angle side resulted from profile parameters for phase No. 1"},
      {"AsymFirst", 41.0, 50.0, 50.0, -1,
       "An invalid assymetry parameter, A, resulted from profile parameters for phase No. 1"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    tm().profile_status().MSGTXT.clear();
    A[100] = 2.0e-3, A[101] = tc.asym, A[102] = tc.ml, A[103] = tc.mh;
    refl(1, 90.0, 0, 1);
    int ierr = 1;
    pattern::prede3(tm(), 1, A, ierr);
    EXPECT_EQ(ierr, tc.ierr);
    EXPECT_EQ(tm().profile_status().MSGTXT, tc.message);
    if (tc.ierr == 1) {
      EXPECT_EQ(side(1, 1)[7], tc.ml);
      EXPECT_EQ(side(1, 2)[7], tc.mh);
    }
  }
  // An own exponent of 0 takes the phase-derived one, into A and the table; member 16
  // keeps the phase's slope.
  A[100] = 0.0, A[101] = 0.0, A[102] = 0.0, A[103] = 3.0;
  refl(1, 90.0, 0, 1);
  int ierr = 1;
  pattern::prede3(tm(), 1, A, ierr);
  ASSERT_EQ(ierr, 1);
  const double ml = 0.98 * 2.0 + 1.578 / 2.0 - 1.517;
  EXPECT_NEAR(A[102], ml, 1e-15);
  EXPECT_EQ(side(1, 1)[7], A[102]);
  EXPECT_EQ(side(1, 2)[7], 3.0);
  EXPECT_NEAR(side(1, 2)[16], 0.98 - 1.578 / 4.0, 1e-15);
  EXPECT_NEAR(A[100], 2.0e-3, 1e-15);
  EXPECT_NEAR(A[101], 1.0, 1e-15);
  EXPECT_EQ(out.str(), "");  // NPRINT 0
}

}  // namespace
