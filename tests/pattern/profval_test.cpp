/*
 * Checks the peak profile routine profval by properties that need no stored numbers: unit area,
 * half height at the half widths, and derivatives that match central differences. The fixture puts
 * one reflection into the shared job from tm(); a case then picks the profile with NPRFN and
 * NASYM, writes the reflection's columns, and calls profval, which reads them back from the job.
 * The derivatives land in the job's single PRFDRV array, so a case must copy them before it
 * evaluates the profile again. Later cases compare alternative ways to the same value, either by
 * exact bits or with the derivatives switched off.
 */
#include "pattern/profval.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cmath>
#include <functional>
#include <vector>

#include "pattern/asym.hpp"
#include "pattern/model.hpp"
#include "pattern/profpar.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/reflections.hpp"
#include "tests/pattern/simpson.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

// The job's own profile routine for reflection 1, in the job the test has set up, its
// derivatives into the job's PRFDRV.
double profval(double tt, const std::vector<double>& A) {
  return pattern::profval(tm(), tt, 1, A, tm().profile_derivatives());
}

constexpr double kTT = 0.5;  // 2-theta of the test reflection, radians

using pattern_test::simpson;

// Peak height of a unit-area pseudo-Voigt with Lorentzian fraction e, in units of the pure
// Lorentzian height 2/(pi W). D(1) = 1, and D(0) = sqrt(pi ln 2), about 1.476, because a Gaussian
// of the same area and width is taller.
double D(double e) { return e + std::sqrt(M_PI * std::log(2.0)) * (1.0 - e); }

// One reflection, entry 1; the profile columns are filled by the cases from the
// defining formulas of each profile (not by the set-up routines).
class ProfvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& R = tm().reflections();
    R.NREFL = 1;
    R.TWOTH[1] = kTT;
    R.IPHASE[1] = 1;
    // IPK starts at 0; the relaxed cases that give separate Lorentzian and Gaussian widths raise
    // it to 1 themselves.
    R.IPK[1] = 0;
    tm().param_index().KPHBEG[1] = 21;
    // One element more than kMaxPar, because parameters are indexed from 1. With KPHBEG at 21,
    // parameter k of the phase is A[21 + k].
    A.assign(shared::kMaxPar + 1, 0.0);
  }

 public:
  // Split pseudo-Voigt: common width W (relaxed: Lorentzian WL and Gaussian WG).
  void split_pv(double asym, double W, double etal, double etah, double shift, double WL = 0, double WG = 0) {
    auto& C = tm().reflcols();
    C.PSHIFT1[1] = shift;
    C.ASYM[1] = asym;
    C.FWHMSP[1] = W;
    C.ETAL[1] = etal;
    C.ETAH[1] = etah;
    C.FWHMRL[1] = WL;
    C.FWHMRG[1] = WG;
    // Only a positive WL selects the two separate widths. Otherwise W serves both components, and
    // B[3] and B[4] are left as they were.
    const bool relaxed = WL > 0;
    for (int s = 1; s <= 2; ++s) {
      auto& B = C.PRFSIDE[1][static_cast<std::size_t>(s)];
      // Seen from side s, a is its own half width over the other side's, so the high side takes 1
      // / asym. The fractions es and eo swap in the same way, which lets one set of formulas serve
      // both sides.
      const double a = s == 1 ? asym : 1 / asym, es = s == 1 ? etal : etah, eo = s == 1 ? etah : etal;
      // Makes the total area 1 and, with a common width, the two heights at the centre equal: B[1]
      // * D(es) comes out as the same expression from either side. For a = 1 and equal fractions
      // it is 1.
      B[1] = (1 + a) * D(eo) / (D(es) + a * D(eo));
      const double r = (1 + a) / a;
      // Inverse square of this side's half width a W / (1 + a). With a = 1 and W = 0.004 the half
      // width is 0.002 and B[2] is 250000.
      B[2] = r * r / (W * W);
      if (relaxed) {
        B[3] = r * r / (WL * WL);
        B[4] = -std::log(2.0) * r * r / (WG * WG);
      }
      // B[5] and B[6] are the centre heights of the Lorentzian and Gaussian parts, each weighted
      // by its fraction. Each divides by its own width, so a side's area does not depend on the
      // widths.
      B[5] = es * 2 / M_PI / (relaxed ? WL : W);
      B[6] = (1 - es) * 2 * std::sqrt(std::log(2.0) / M_PI) / (relaxed ? WG : W);
    }
  }

  // Split Pearson VII with the value and the position, asymmetry and width members.
  void split_p7(double asym, double W, double mL, double mH, double shift) {
    auto& C = tm().reflcols();
    C.PSHIFT1[1] = shift;
    C.ASYM[1] = asym;
    C.FWHMSP[1] = W;
    // Integral of one Pearson VII side, up to the factor sqrt(pi) / 2 times its half width. It
    // needs m > 0.5, since below that the tails have no finite area.
    auto G = [](double m) { return std::tgamma(m - 0.5) / (std::tgamma(m) * std::sqrt(std::pow(2.0, 1 / m) - 1)); };
    for (int s = 1; s <= 2; ++s) {
      auto& B = C.PRFSIDE[1][static_cast<std::size_t>(s)];
      const double a = s == 1 ? asym : 1 / asym, ms = s == 1 ? mL : mH, mo = s == 1 ? mH : mL;
      const double T = a * G(ms) + G(mo), p = std::pow(2.0, 1 / ms) - 1;
      const double r = (1 + a) / a;
      // Height at the centre. Swapping sides turns a into 1 / a and T into T / a, which leaves
      // this value unchanged, so the two sides meet whatever their exponents.
      B[1] = 2 * (1 + a) / (std::sqrt(M_PI) * W * T);
      B[2] = r * r / (W * W);
      B[7] = ms;
      // The factor p = 2^(1/m) - 1 makes (1 + B[8] x^2)^(-m) equal to (1 + p)^(-m) = 1/2 at the
      // half width.
      B[8] = B[2] * p;
      B[9] = 2 * ms * B[8];
      // Logarithmic derivative of the height B[1] with respect to this side's a. B[11] and B[12]
      // carry the matching changes of the shape term with a and W; B[11] still lacks the division
      // by W^2.
      B[10] = 1 / (1 + a) - G(ms) / T;
      B[11] = 2 * ms * p * (1 + a) / (a * a * a);
      B[12] = 2 * ms * p * r * r / (W * W * W);
      const double e = 1e-6;
      // G is differentiated numerically, so B[13] and B[15], the height's dependence on the two
      // exponents, carry a small difference error.
      auto dG = [&](double m) { return (G(m + e) - G(m - e)) / (2 * e); };
      B[13] = a * dG(ms) / T;
      B[14] = std::log(2.0) * std::pow(2.0, 1 / ms) * B[2] / ms;
      B[15] = dG(mo) / T;
    }
  }

 protected:
  std::vector<double> A;
};

// Central difference of the profile at tt when `set` rebuilds the columns for a
// parameter value.
double fd(const std::function<void(double)>& set, double x, double h, double tt, const std::vector<double>& A) {
  set(x + h);
  const double up = profval(tt, A);
  set(x - h);
  const double dn = profval(tt, A);
  set(x);
  // The columns are back at x by now, so the next difference starts from the unperturbed profile.
  return (up - dn) / (2 * h);
}

TEST_F(ProfvalTest, SplitPseudoVoigtHasUnitAreaAndJoinsAtTheCentre) {
  struct Case {
    int nprfn;
    double asym, W, etal, etah;
  };
  // A symmetric peak, a skewed one with unequal fractions, and one that is purely Lorentzian below
  // the centre and purely Gaussian above. The last has NPRFN 2 but IPK 0 and a common width.
  for (auto c : {Case{1, 1.0, 0.004, 0.5, 0.5}, Case{1, 2.5, 0.003, 0.2, 0.9}, Case{2, 0.4, 0.005, 1.0, 0.0}}) {
    tm().controls().NPRFN = c.nprfn;
    const double shift = 0.001;
    split_pv(c.asym, c.W, c.etal, c.etah, shift);
    const double centre = kTT - shift, L = 0.3;
    const double area = simpson([&](double t) { return profval(t, A); }, centre - L, centre + L, 400000);
    // Lorentzian tails beyond +-L: side factor x (2/pi) eta h / L asymptotically.
    const double hl = c.asym * c.W / (1 + c.asym), hh = c.W / (1 + c.asym);
    const auto& B = tm().reflcols().PRFSIDE[1];
    // Exact Lorentzian integral from L to infinity for each side. In the first case each side adds
    // about 79.6 * 0.002 * 0.00667 = 0.00106, far above the 1e-6 tolerance; the Gaussian part is
    // negligible there.
    const double tails = B[1][1] * B[1][5] * hl * (M_PI / 2 - std::atan(L / hl)) +
                         B[2][1] * B[2][5] * hh * (M_PI / 2 - std::atan(L / hh));
    EXPECT_NEAR(area + tails, 1.0, 1e-6) << c.asym;
    // The centre itself is on the low-angle side; the high side meets it.
    const double v0 = profval(centre, A);
    EXPECT_NEAR(profval(centre + 1e-12, A), v0, 1e-6 * v0);
    // Half height at the half widths of each side.
    EXPECT_NEAR(profval(centre - hl, A), v0 / 2, 1e-6 * v0);
    EXPECT_NEAR(profval(centre + hh, A), v0 / 2, 1e-6 * v0);
  }
}

TEST_F(ProfvalTest, SplitPseudoVoigtDerivativesAgreeWithCentralDifferences) {
  tm().controls().NPRFN = 1;
  double asym = 1.7, W = 0.004, el = 0.3, eh = 0.7;
  const double shift = 0.0005;
  split_pv(asym, W, el, eh, shift);
  const auto& d = tm().profile_derivatives().PRFDRV;
  for (double off : {-0.006, -0.002, -0.0004, 0.0, 0.0003, 0.0015, 0.005}) {
    const double tt = kTT - shift + off;
    profval(tt, A);
    // A copy, because d refers to the job's array and the profval calls inside the differences
    // overwrite it.
    const auto got = d;
    const double h = 1e-7;
    if (off != 0.0) {  // the sides' curvatures differ at the centre
      EXPECT_NEAR(got[7], (profval(tt + h, A) - profval(tt - h, A)) / (2 * h), 1e-4 * std::abs(got[7]) + 1) << off;
    }
    EXPECT_NEAR(got[8], fd([&](double x) { split_pv(x, W, el, eh, shift); }, asym, 1e-6, tt, A), 1e-3) << off;
    EXPECT_NEAR(got[9], fd([&](double x) { split_pv(asym, x, el, eh, shift); }, W, 1e-9, tt, A),
                1e-4 * std::abs(got[9]) + 10)
        << off;
    // Members 12 and 13 are the low-side and high-side fractions on whichever side the point lies.
    // Both matter everywhere, since each fraction enters the normalisation B[1] of both sides.
    EXPECT_NEAR(got[12], fd([&](double x) { split_pv(asym, W, x, eh, shift); }, el, 1e-6, tt, A), 1e-3) << off;
    EXPECT_NEAR(got[13], fd([&](double x) { split_pv(asym, W, el, x, shift); }, eh, 1e-6, tt, A), 1e-3) << off;
  }
}

TEST_F(ProfvalTest, RelaxedSplitPseudoVoigtUsesItsOwnWidths) {
  tm().controls().NPRFN = 2;
  tm().reflections().IPK[1] = 1;
  double asym = 0.8, el = 0.6, eh = 0.4, WL = 0.003, WG = 0.005;
  split_pv(asym, 0.0, el, eh, 0.0, WL, WG);
  const double L = 0.3;
  // Each side apart: the value jumps at the centre.
  const double area = simpson([&](double t) { return profval(t, A); }, kTT - L, kTT, 200000) +
                      simpson([&](double t) { return profval(t, A); }, kTT + 1e-15, kTT + L, 200000);
  const auto& B = tm().reflcols().PRFSIDE[1];
  // Half widths from WL alone, because only the Lorentzian part reaches beyond L.
  const double hl = asym * WL / (1 + asym), hh = WL / (1 + asym);
  const double tails = B[1][1] * B[1][5] * hl * (M_PI / 2 - std::atan(L / hl)) +
                       B[2][1] * B[2][5] * hh * (M_PI / 2 - std::atan(L / hh));
  EXPECT_NEAR(area + tails, 1.0, 1e-6);
  // Different widths: the two heights at the centre differ.
  EXPECT_GT(std::abs(profval(kTT, A) - profval(kTT + 1e-12, A)), 1.0);

  const auto& d = tm().profile_derivatives().PRFDRV;
  for (double off : {-0.004, -0.001, 0.0, 0.0008, 0.003}) {
    const double tt = kTT + off;
    profval(tt, A);
    const auto got = d;
    const double h = 1e-7;
    if (off != 0.0) {  // the value jumps at the centre
      EXPECT_NEAR(got[7], (profval(tt + h, A) - profval(tt - h, A)) / (2 * h), 1e-4 * std::abs(got[7]) + 1) << off;
    }
    EXPECT_NEAR(got[8], fd([&](double x) { split_pv(x, 0.0, el, eh, 0.0, WL, WG); }, asym, 1e-6, tt, A), 1e-3)
        << off;
    EXPECT_NEAR(got[10], fd([&](double x) { split_pv(asym, 0.0, el, eh, 0.0, x, WG); }, WL, 1e-9, tt, A),
                1e-4 * std::abs(got[10]) + 10)
        << off;
    EXPECT_NEAR(got[11], fd([&](double x) { split_pv(asym, 0.0, el, eh, 0.0, WL, x); }, WG, 1e-9, tt, A),
                1e-4 * std::abs(got[11]) + 10)
        << off;
    EXPECT_NEAR(got[12], fd([&](double x) { split_pv(asym, 0.0, x, eh, 0.0, WL, WG); }, el, 1e-6, tt, A), 1e-3);
    EXPECT_NEAR(got[13], fd([&](double x) { split_pv(asym, 0.0, el, x, 0.0, WL, WG); }, eh, 1e-6, tt, A), 1e-3);
  }
}

TEST_F(ProfvalTest, SplitPearsonSevenHasUnitAreaAndDerivatives) {
  tm().controls().NPRFN = 3;
  double asym = 1.4, W = 0.004, mL = 2.5, mH = 4.0;
  split_p7(asym, W, mL, mH, 0.0);
  const double area = simpson([&](double t) { return profval(t, A); }, kTT - 0.3, kTT + 0.3, 400000);
  // No tail correction here: with exponent 2.5 the slower side falls off as x^-5, leaving far less
  // than 1e-6 beyond 0.3 radians.
  EXPECT_NEAR(area, 1.0, 1e-6);
  const double v0 = profval(kTT, A);
  EXPECT_NEAR(profval(kTT + 1e-12, A), v0, 1e-6 * v0);
  EXPECT_NEAR(profval(kTT - asym * W / (1 + asym), A), v0 / 2, 1e-6 * v0);

  const auto& d = tm().profile_derivatives().PRFDRV;
  for (double off : {-0.005, -0.001, 0.0007, 0.004}) {
    const double tt = kTT + off;
    profval(tt, A);
    const auto got = d;
    const double h = 1e-7;
    EXPECT_NEAR(got[7], (profval(tt + h, A) - profval(tt - h, A)) / (2 * h), 1e-4 * std::abs(got[7]) + 1) << off;
    EXPECT_NEAR(got[8], fd([&](double x) { split_p7(x, W, mL, mH, 0.0); }, asym, 1e-6, tt, A), 1e-3) << off;
    EXPECT_NEAR(got[9], fd([&](double x) { split_p7(asym, x, mL, mH, 0.0); }, W, 1e-9, tt, A),
                1e-4 * std::abs(got[9]) + 10)
        << off;
    // Members 14, 15: the exponent of the point's own side, then of the other.
    const double dmL = fd([&](double x) { split_p7(asym, W, x, mH, 0.0); }, mL, 1e-5, tt, A);
    const double dmH = fd([&](double x) { split_p7(asym, W, mL, x, 0.0); }, mH, 1e-5, tt, A);
    // Unlike the pseudo-Voigt fractions, these two members swap with the side: at off = -0.001
    // member 14 belongs to mL, at off = 0.0007 to mH.
    EXPECT_NEAR(got[14], off < 0 ? dmL : dmH, 1e-3 * (1 + std::abs(got[14]))) << off;
    EXPECT_NEAR(got[15], off < 0 ? dmH : dmL, 1e-3 * (1 + std::abs(got[15]))) << off;
  }
}

// TCH pseudo-Voigt columns for H, eta as prede0 leaves them (sigma**2 given, L from H).
void tch_columns(double G, double L) {
  auto& C = tm().reflcols();
  const double c[6] = {1.0, 2.69269, 2.42843, 4.47163, 0.07842, 1.0};
  // Fifth root of the mixing polynomial, which returns G when L is 0 and L when G is 0. For G =
  // 0.003 and L = 0.002, H is about 0.0042 and the mixing fraction ETA about 0.555.
  const double H = std::pow(c[0] * std::pow(G, 5) + c[1] * std::pow(G, 4) * L + c[2] * G * G * G * L * L +
                                c[3] * G * G * L * L * L + c[4] * G * std::pow(L, 4) + c[5] * std::pow(L, 5),
                            0.2);
  const double q = L / H;
  C.FWHM[1] = H;
  C.ETA[1] = 1.36603 * q - 0.47719 * q * q + 0.11116 * q * q * q;
  C.FWHMG[1] = G / 2.35482;
  C.TCHDRV[1][2] = H * H * 0.18033689;
  C.TCHDRV[1][3] = 1.0;
  C.TCHDRV[1][5] = 0.5;
  C.TCHDRV[1][7] = 0.3;
}

TEST_F(ProfvalTest, SimpsonAsymmetryWithThreePointsIsTheOneFourOneRule) {
  tm().controls().NPRFN = 0;
  tm().controls().NASYM = 1;
  tch_columns(0.003, 0.002);
  auto& C = tm().reflcols();
  C.PSHIFT0[1] = 0.0002;
  C.SIMPAR[1] = {0.0, -0.004, 3, 1.0 / 6.0, 4.0};
  const double tt = kTT + 0.001, x0 = tt - kTT + 0.0002;
  double v[3], dx[3], a, b;
  // The offsets grow with the square of the point number: 0, -0.001 and -0.004 from x0 = 0.0012.
  for (int j = 0; j < 3; ++j) pattern::tchpv(tm(), 1, x0 - 0.004 * (j * j / 4.0), v[j], dx[j], a, b);
  EXPECT_NEAR(profval(tt, A), (v[0] + 4 * v[1] + v[2]) / 6, 1e-12 * v[0]);
  const auto& d = tm().profile_derivatives().PRFDRV;
  EXPECT_NEAR(d[1], (dx[0] + 4 * dx[1] + dx[2]) / 6, 1e-9 * std::abs(dx[0]));
  // Each point's slope is weighted by its share of the full offset, 0, 1/4 and 1, times the
  // Simpson weights 1, 4, 1, and without the factor 1/6.
  EXPECT_NEAR(d[4], 4 * 0.25 * dx[1] + dx[2], 1e-9 * std::abs(dx[0]));  // unscaled
  // No Simpson points: nothing.
  C.SIMPAR[1][2] = 0;
  EXPECT_EQ(profval(tt, A), 0.0);
  EXPECT_EQ(d[1], 0.0);
  EXPECT_EQ(d[4], 0.0);
}

TEST_F(ProfvalTest, AxialDivergenceIsTheDegreeProfileScaledToRadians) {
  tm().controls().NPRFN = 0;
  tm().controls().NASYM = 0;
  tch_columns(0.003, 0.002);
  auto& C = tm().reflcols();
  C.PSHIFT0[1] = 0.0001;
  const double centre = kTT - 0.0001;
  // rs = rd = 0: the plain pseudo-Voigt, no asymmetry derivatives.
  A[21 + 9] = A[21 + 10] = 0.0;
  const auto& d = tm().profile_derivatives().PRFDRV;
  const double tt = centre + 0.0012;
  double a, b, e;
  // pvmix works in degrees, so positions and width go in multiplied by 57.29578, and its density
  // per degree needs the same factor to become one per radian.
  EXPECT_NEAR(profval(tt, A),
              57.29578 * pattern::pvmix(tt * 57.29578, centre * 57.29578, C.ETA[1], C.FWHM[1] * 57.29578, a, b, e),
              1e-12);
  EXPECT_EQ(d[5], 0.0);
  EXPECT_EQ(d[6], 0.0);
  // With asymmetry: unit area per radian and dV/dx the slope.
  A[21 + 9] = 0.01;
  A[21 + 10] = 0.02;
  const double area = simpson([&](double t) { return profval(t, A); }, centre - 0.15, centre + 0.15, 60000);
  // The wide tolerance covers the Lorentzian tails cut off at 0.15 radians: about 0.555 * 0.0042 /
  // (pi * 0.15) = 0.0049 in total.
  EXPECT_NEAR(area, 1.0, 5e-3);
  const double h = 1e-7;
  profval(tt, A);
  const double d1 = d[1];
  EXPECT_NEAR(d1, (profval(tt + h, A) - profval(tt - h, A)) / (2 * h), 1e-3 * std::abs(d1));
}

// The passes take the axial-divergence profile from the set-ups peak_table made at the
// parameters, without looking again at their inputs: the value and every derivative
// the profile writes are profval's bits, with and without the derivatives.
TEST_F(ProfvalTest, AxialProfileFromTheTableIsProfvalsBits) {
  tm().controls().NPRFN = 0;
  tm().controls().NASYM = 0;
  tch_columns(0.003, 0.002);
  tm().reflcols().PSHIFT0[1] = 0.0001;
  A[21 + 9] = 0.012;
  A[21 + 10] = 0.02;
  pattern::PeakCache* table = pattern::peak_table(tm(), A);
  ASSERT_NE(table, nullptr);
  // Comparing bit patterns is stricter than ==, which would let +0 and -0 pass as equal.
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (const bool values_only : {true, false})
    for (int i = -40; i <= 20; ++i) {
      const double tt = kTT + 0.0005 * i;
      pattern::PeakCache cache;  // set-ups made by profval itself
      pattern::ProfileDerivatives own, lent;
      // An empty cache of its own for each point keeps profval from sharing set-ups with the table
      // under test.
      own.peaks = &cache;
      own.values_only = lent.values_only = values_only;
      const double want = pattern::profval(tm(), tt, 1, A, own);
      const double got = pattern::axial_profile_of(tm(), tt, 1, *table, lent);
      EXPECT_EQ(bits(got), bits(want)) << tt;
      for (std::size_t e = 1; e < own.PRFDRV.size(); ++e)
        EXPECT_EQ(bits(lent.PRFDRV[e]), bits(own.PRFDRV[e])) << tt << " member " << e << " values only " << values_only;
    }
}

TEST_F(ProfvalTest, UnknownProfileFunctionGivesZeroAndKeepsTheDerivatives) {
  tm().controls().NPRFN = 4;
  auto& d = tm().profile_derivatives().PRFDRV;
  // 7.0 is a marker: an element that still holds it was not written.
  d.fill(7.0);
  EXPECT_EQ(profval(kTT, A), 0.0);
  for (std::size_t i = 1; i < d.size(); ++i) EXPECT_EQ(d[i], 7.0);
}

// A caller that reads the value alone gets the same bits without the derivatives, its
// PRFDRV as it left it, for each split profile on both sides and at the centre.
TEST_F(ProfvalTest, ValueAloneIsTheSameBitsAndLeavesTheDerivatives) {
  struct Case {
    const char* name;
    int nprfn;
    // Takes the fixture by reference, so the column setters have to be public: a test class
    // derived from it cannot reach protected members through a ProfvalTest&.
    std::function<void(ProfvalTest&)> columns;
  };
  const Case cases[] = {
      {"split pseudo-Voigt", 1, [](ProfvalTest& t) { t.split_pv(1.7, 0.004, 0.3, 0.7, 0.0005); }},
      {"relaxed split pseudo-Voigt", 2,
       [](ProfvalTest& t) {
         tm().reflections().IPK[1] = 1;
         t.split_pv(0.8, 0.0, 0.6, 0.4, 0.0, 0.003, 0.005);
       }},
      {"split Pearson VII", 3, [](ProfvalTest& t) { t.split_p7(1.4, 0.004, 2.5, 4.0, 0.0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tm().controls().NPRFN = c.nprfn;
    c.columns(*this);
    // Offsets count from kTT, not from the shifted centre. In the first case the centre lies
    // 0.0005 lower, so -0.0004 is already at x = 0.0001 on the high side.
    for (const double off : {-0.004, -0.0004, 0.0, 0.0007, 0.003}) {
      pattern::ProfileDerivatives full, alone;
      alone.values_only = true;
      alone.PRFDRV.fill(7.0);
      const double v = pattern::profval(tm(), kTT + off, 1, A, full);
      EXPECT_EQ(pattern::profval(tm(), kTT + off, 1, A, alone), v) << off;
      EXPECT_NE(full.PRFDRV, alone.PRFDRV);
      for (std::size_t i = 1; i < alone.PRFDRV.size(); ++i) EXPECT_EQ(alone.PRFDRV[i], 7.0) << off << ' ' << i;
    }
  }
}

TEST(Sidex, CentreBelongsToTheLowAngleSide) {
  double X, X2;
  int s;
  // The first two arguments are added to give X, here exactly 0, and a zero counts as side 1. The
  // second call gives 0.3, hence X2 = 0.09 and side 2.
  pattern::sidex(-0.25, 0.25, X, X2, s);
  EXPECT_EQ(X, 0.0);
  EXPECT_EQ(s, 1);
  pattern::sidex(0.1, 0.2, X, X2, s);
  EXPECT_NEAR(X2, 0.09, 1e-15);
  EXPECT_EQ(s, 2);
}

}  // namespace
