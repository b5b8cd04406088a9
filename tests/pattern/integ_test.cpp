// Romberg quadrature, Neville extrapolation, the trapezoid and Simpson net areas and the
// intensity-extraction step, checked against exact integrals of polynomials and of a
// normalised Gaussian, and against the apportioning rules computed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "shared/vec1.hpp"
#include "tests/pattern/integ_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;
using integ_test::Pattern;

int g_calls = 0;
double constant_three(pattern::Model&, double, int, const std::vector<double>&) {
  ++g_calls;
  return 3.0;
}
double pole_at_zero(pattern::Model&, double x, int, const std::vector<double>&) { return 1.0 / x; }
double quartic(pattern::Model&, double x, int, const std::vector<double>&) { return 1.0 + x + x * x * x * x; }

// Two successive extrapolations must pass and agree: a constant is exact at stage 5
// and confirmed at stage 6, after 33 values.
TEST(Romberg, ConstantConvergesAtStageSixWithThirtyThreeValues) {
  const std::vector<double> A(3, 0.0);
  g_calls = 0;
  double ss = 0.0;
  pattern::QROMB(tm(), constant_three, 0, 1.0, 2.5, ss, A);
  EXPECT_DOUBLE_EQ(ss, 4.5);
  EXPECT_EQ(g_calls, 33);
}

TEST(Romberg, IntegralsAgainstClosedForms) {
  const std::vector<double> A(3, 0.0);
  double ss = 0.0;
  pattern::QROMB(tm(), quartic, 0, 0.0, 2.0, ss, A);
  EXPECT_NEAR(ss, 2.0 + 2.0 + 32.0 / 5.0, 2e-5 * 10.4);
  // A normalised Gaussian over +-4 FWHM holds all but ~1e-20 of its area. The first
  // five-stage extrapolation passes its own error test although its coarsest stages
  // straddle the peak (1.0013880); the next one does not agree with it, and the
  // integral goes on to the converged value.
  Pattern p;
  const int k = p.reflection(0.5, 0.01, 1.0);
  pattern::QROMB(tm(), integ_test::gauss, k, 0.46, 0.54, ss, A);
  EXPECT_NEAR(ss, 1.0, 2e-5);
}

// Narrow peaks anywhere in ranges of any width (0.5 to 6.5 FWHM on either side) reach
// the 2e-5 target against the closed form (erf); the first extrapolation alone missed
// it by up to 3e-3.
TEST(Romberg, NarrowPeaksInRangesOfAnyWidthReachTheTarget) {
  Pattern p;
  const std::vector<double> A(3, 0.0);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  double worst = 0.0;
  for (int t = 0; t < 500; ++t) {
    const double w = 0.001 + 0.02 * U(gen);
    tm().reflections().NREFL = 0;
    const int k = p.reflection(0.5, w, 1.0);
    const double lo = 0.5 - w * (0.5 + 6.0 * U(gen)), hi = 0.5 + w * (0.5 + 6.0 * U(gen));
    double ss = 0.0;
    pattern::QROMB(tm(), integ_test::gauss, k, lo, hi, ss, A);
    const double s = w / (2.0 * std::sqrt(2.0 * std::log(2.0))) * std::sqrt(2.0);
    const double exact = 0.5 * (std::erf((hi - 0.5) / s) - std::erf((lo - 0.5) / s));
    worst = std::max(worst, std::abs(ss - exact) / exact);
  }
  EXPECT_LT(worst, 2e-5);
}

TEST(Romberg, NonConvergenceStopsTheJob) {
  std::ostringstream out;
  tm().set_listing(&out);
  const std::vector<double> A(3, 0.0);
  double ss = 0.0;
  EXPECT_NE(test_support::stop_status(tm(), [&] { pattern::QROMB(tm(), pole_at_zero, 0, 0.0, 1.0, ss, A); }), -1);
  EXPECT_NE(out.str().find("Too many steps in SUBROUTINE QROMB"), std::string::npos);
  tm().set_listing(nullptr);
}

TEST(Neville, QuarticThroughFivePointsIsExactAtZero) {
  const double xa[] = {1.0, 0.25, 0.0625, 0.015625, 0.00390625};
  double ya[5];
  for (int i = 0; i < 5; ++i) ya[i] = 2.0 - 3.0 * xa[i] + xa[i] * xa[i] * xa[i] * xa[i];
  double y = 0.0, dy = 0.0;
  pattern::POLINT(xa, ya, 5, 0.0, y, dy);
  EXPECT_NEAR(y, 2.0, 1e-12);
  pattern::POLINT(xa, ya, 5, 0.5, y, dy);
  EXPECT_NEAR(y, 2.0 - 1.5 + 0.0625, 1e-12);
}

TEST(Neville, EqualAbscissaeStopTheJob) {
  std::ostringstream out;
  tm().set_listing(&out);
  const double xa[] = {1.0, 1.0, 0.5};
  const double ya[] = {1.0, 2.0, 3.0};
  double y = 0.0, dy = 0.0;
  EXPECT_NE(test_support::stop_status(tm(), [&] { pattern::POLINT(xa, ya, 3, 0.0, y, dy); }), -1);
  EXPECT_NE(out.str().find("Failure in SUBROUTINE POLINT"), std::string::npos);
  tm().set_listing(nullptr);
}

// A cubic in x: Simpson's rule integrates it exactly, so the sum over the chosen points
// tells which points and weights were used.
double cubic(double x) { return 2.0 + x - 3.0 * x * x + 5.0 * x * x * x; }
double cubic_integral(double a, double b) {
  auto F = [](double x) { return 2.0 * x + x * x / 2.0 - x * x * x + 1.25 * x * x * x * x; };
  return F(b) - F(a);
}

struct SimpsonCase {
  const char* what;
  double lo, hi;             // range, in units of point numbers (point i at x = i h)
  int first, last;           // points integrated
  int cursor;                // ICUR after the call
};

TEST(Simpson, PointsAndWeightsChosenForEvenIntervals) {
  const SimpsonCase cases[] = {
      {"10..20 even", 9.5, 20.5, 10, 20, 10},
      {"10..19 odd: one point added before", 9.5, 19.5, 9, 19, 10},
      {"1..10 odd at the start: first point dropped", 0.5, 10.5, 2, 10, 1},
  };
  const double h = 0.01;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pattern p;
    p.points(40, h, h);  // point i at x = i h
    for (int i = 1; i <= p.n; ++i) p.yobs[ix(i)] = cubic(p.x[ix(i)]);
    const int k = p.reflection(0.15, 0.02, 1.0, 1, c.lo * h, c.hi * h);
    tm().profile_function() = [](const pattern::Model&, double, int, const std::vector<double>&,
                                 pattern::ProfileDerivatives&) { return 1.0; };
    int icur = 1;
    const auto a = pattern::areavs(tm(), k, p.view(), icur, p.A, 0);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(icur, c.cursor);
    const double exact = cubic_integral(c.first * h, c.last * h);
    EXPECT_NEAR(a->SUMO, exact, 1e-6 * std::abs(exact));
    EXPECT_EQ(a->SUMC, 0.0);
    EXPECT_DOUBLE_EQ(a->SUMP, c.last - c.first + 1);  // the profile is 1 at every point
  }
}

TEST(Simpson, StepChangeMakesTwoRegionsSharingAPoint) {
  Pattern p;
  // Step 0.01 up to point 14, then 0.02: regions 10..14 and 14..20.
  p.points(30, 0.0, 0.0);
  double x = 0.0;
  for (int i = 1; i <= p.n; ++i) {
    p.x[ix(i)] = x;
    x += i < 14 ? 0.01 : 0.02;
  }
  for (int i = 1; i <= p.n; ++i) p.yobs[ix(i)] = cubic(p.x[ix(i)]);
  const int k = p.reflection(0.2, 0.02, 1.0, 1, p.x[10] - 0.001, p.x[20] + 0.001);
  int icur = 1;
  const auto a = pattern::areavs(tm(), k, p.view(), icur, p.A, 0);
  ASSERT_TRUE(a.has_value());
  EXPECT_NEAR(a->SUMO, cubic_integral(p.x[10], p.x[20]), 1e-6);
  EXPECT_EQ(icur, 10);

  // A second change inside the range is refused.
  p.x[18] += 0.005;
  icur = 1;
  EXPECT_NE(test_support::stop_status(tm(), [&] {
    pattern::areavs(tm(), k, p.view(), icur, p.A, 0);
  }), -1);
  EXPECT_NE(p.out.str().find("Too large NREGION. Is the first line in *.int 'GENERAL$'?"), std::string::npos);
}

TEST(Simpson, RangePastTheDataMarksThisAndLaterReflections) {
  Pattern p;
  p.points(20, 0.01, 0.01);
  const int k1 = p.reflection(0.05, 0.01, 1.0, 1, 0.03, 0.07);
  const int k2 = p.reflection(0.19, 0.01, 1.0, 1, 0.15, 0.25);
  const int k3 = p.reflection(0.22, 0.01, 1.0, 2, 0.20, 0.30);
  int icur = 1;
  EXPECT_FALSE(pattern::areavs(tm(), k2, p.view(), icur, p.A, 0).has_value());
  const auto& st = tm().reflcols().IRSTAT;
  EXPECT_EQ(st[ix(k1)], 0);
  EXPECT_EQ(st[ix(k2)], 3);
  EXPECT_EQ(st[ix(k3)], 3);
}

TEST(Simpson, RangeWithoutPointsLeavesAreasZeroAndCursorUsable) {
  Pattern p;
  p.points(20, 0.01, 0.01);
  const int k = p.reflection(0.055, 0.001, 1.0, 1, 0.0551, 0.0559);
  int icur = 3;
  const auto a = pattern::areavs(tm(), k, p.view(), icur, p.A, 0);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(icur, 3);
  EXPECT_EQ(a->SUMO, 0.0);
  EXPECT_EQ(a->SUMC, 0.0);
}

TEST(Trapezoid, CursorPointsEnterTheSumButNotTheAreas) {
  Pattern p;
  p.points(30, 0.01, 0.01);
  for (int i = 1; i <= p.n; ++i) {
    p.yobs[ix(i)] = 3.0 + 2.0 * p.x[ix(i)];  // linear: the trapezoid rule is exact
    p.ycal[ix(i)] = 1.0;
  }
  const int k = p.reflection(0.15, 0.02, 1.0, 1, 0.0995, 0.2005);
  tm().profile_function() = [](const pattern::Model&, double, int, const std::vector<double>&,
                               pattern::ProfileDerivatives&) { return 1.0; };
  int icur = 7;
  const pattern::NetAreas s = pattern::hrpdint(tm(), k, p.view(), icur, p.A, 0);
  EXPECT_EQ(icur, 10);
  EXPECT_DOUBLE_EQ(s.SUMP, 14.0);  // points 7..20
  const double a = p.x[10], b = p.x[20];
  EXPECT_NEAR(s.SUMO, 3.0 * (b - a) + (b * b - a * a), 1e-12);
  EXPECT_NEAR(s.SUMC, b - a, 1e-12);
}

TEST(Trapezoid, CurveRecordsEndWithOneSeparatorEachOnlyWhenWriting) {
  Pattern p;
  p.points(5, 10.0 * 0.01745329, 0.01745329);
  auto& plot = tm().plot_text().emplace();
  tm().controls().NPAT = 5;
  tm().pattern_data().PLTOPT[27] = 1;
  tm().profile_function() = [](const pattern::Model&, double, int, const std::vector<double>&,
                               pattern::ProfileDerivatives&) { return 2.0; };
  tm().pattern_data().BKG[2] = 1.0;
  const int k = p.reflection(p.x[2], 0.01, 1.5, 1, p.x[1] + 0.001, p.x[2] + 0.001);
  int icur = 1;
  pattern::hrpdint(tm(), k, p.view(), icur, p.A, 0);
  EXPECT_EQ(plot.str(), "");
  icur = 1;
  pattern::hrpdint(tm(), k, p.view(), icur, p.A, 1);
  EXPECT_EQ(plot.str(), " 10.000  3.00000E+0\n 11.000  4.00000E+0\nNaN NaN\n");
  tm().plot_text().reset();
}

// The end test takes the region that begins highest, in whatever order the regions
// were given: every order of the same four regions gives the same answers.
// In a pass over the reflections in ascending 2-theta, a broad range after a narrow one
// begins below the cursor the narrow one left: both integrators take the cursor back,
// and the broad reflection's areas are those of its whole range, as if it came first.
TEST(OverlapPass, ABroadRangeAfterANarrowOneKeepsAllItsPoints) {
  for (const bool trapezoid : {false, true}) {
    SCOPED_TRACE(trapezoid ? "trapezoid" : "Simpson");
    Pattern p;
    auto m = tm();  // the pattern's own job
    p.points(40, 0.01, 0.01);  // point i at x = i / 100
    for (int i = 1; i <= p.n; ++i) p.yobs[ix(i)] = cubic(p.x[ix(i)]);
    tm().pattern_data().INTFMT = trapezoid ? "OVLP    " : "        ";
    const int narrow = p.reflection(0.20, 0.01, 1.0, 1, 0.185, 0.215);
    const int broad = p.reflection(0.21, 0.05, 1.0, 1, 0.085, 0.335);
    tm().profile_function() = [](const pattern::Model&, double, int, const std::vector<double>&,
                                 pattern::ProfileDerivatives&) { return 1.0; };
    int icur = 1;
    pattern::NetAreas first, second, alone;
    ASSERT_EQ(pattern::net_areas(m, narrow, p.view(), icur, false, first, p.A, 0),
              pattern::AreaStep::measured);
    ASSERT_EQ(pattern::net_areas(m, broad, p.view(), icur, false, second, p.A, 0),
              pattern::AreaStep::measured);
    int fresh = 1;
    pattern::net_areas(m, broad, p.view(), fresh, false, alone, p.A, 0);
    EXPECT_GT(alone.SUMO, 0.0);
    EXPECT_EQ(second.SUMO, alone.SUMO);
    // (The trapezoid rule's plain sum also takes the points from the cursor on.)
    EXPECT_EQ(second.SUMP, trapezoid ? 25.0 : alone.SUMP);  // points 9..33
    EXPECT_EQ(icur, fresh);
  }
}

TEST(EndTest, TheRegionThatBeginsHighestWhateverTheOrder) {
  Pattern p;
  auto m = tm();  // the pattern's own job
  auto& pd = tm().pattern_data();
  std::array<std::array<double, 2>, 4> regions{{{10, 20}, {30, 35}, {40, 45}, {50, 60}}};
  pd.NEXREG = 4;
  int orders = 0;
  do {
    for (int i = 1; i <= 4; ++i) pd.EXREG[ix(i)] = regions[ix(i - 1)];
    SCOPED_TRACE(regions[0][0] + 100 * regions[3][0]);
    EXPECT_TRUE(pattern::data_end_before_region(m, 48.0 * 0.01745329));
    EXPECT_FALSE(pattern::data_end_before_region(m, 52.0 * 0.01745329));
    ++orders;
  } while (std::next_permutation(regions.begin(), regions.end()));
  EXPECT_EQ(orders, 24);
  pd.NEXREG = 0;
  EXPECT_FALSE(pattern::data_end_before_region(m, 0.0));
}

TEST(Excluded, StrictComparisonsOfTheRangeWithARegion) {
  Pattern p;
  auto m = tm();  // the pattern's own job
  auto& pd = tm().pattern_data();
  pd.NEXREG = 1;
  pd.EXREG[1] = {30, 40};
  const double d = 0.01745329;
  EXPECT_TRUE(pattern::range_touches_excluded(m, 32 * d, 38 * d));   // inside
  EXPECT_TRUE(pattern::range_touches_excluded(m, 25 * d, 35 * d));   // upper end inside
  EXPECT_TRUE(pattern::range_touches_excluded(m, 25 * d, 45 * d));   // spans the region
  EXPECT_FALSE(pattern::range_touches_excluded(m, 30 * d, 40 * d));  // equal limits
  EXPECT_FALSE(pattern::range_touches_excluded(m, 41 * d, 45 * d));
}

// Single wavelength: two separated reflections, observed = 2 x calculated at every
// point (background included): every point gives each reflection twice its share.
TEST(Obsint, SingleWavelengthRescalesToTheObservedArea) {
  Pattern p;
  p.points(400, 0.30, 0.0005);
  auto& pd = tm().pattern_data();
  for (int i = 1; i <= p.n; ++i) pd.BKG[ix(i)] = 5.0;
  const int k1 = p.reflection(0.35, 0.004, 100.0);
  const int k2 = p.reflection(0.42, 0.004, 40.0);
  const int k3 = p.reflection(0.38, 0.004, 70.0, 2);  // other phase: untouched
  p.calculate();
  for (int i = 1; i <= p.n; ++i) p.yobs[ix(i)] = 2.0 * p.ycal[ix(i)];
  pattern::obsint(tm(), p.A, p.x, p.ycal, p.yobs, p.n);
  const auto& c = tm().reflcols();
  EXPECT_NEAR(c.ICAL[ix(k1)], 100.0, 100.0 * 2e-3);  // Romberg's accuracy on a narrow peak
  EXPECT_NEAR(c.IOBS[ix(k1)], 2.0 * c.ICAL[ix(k1)], 1e-9 * c.ICAL[ix(k1)]);
  EXPECT_NEAR(c.YINC[ix(k1)], 200.0, 1e-9 * 200.0);
  EXPECT_NEAR(c.YINC[ix(k2)], 80.0, 1e-9 * 80.0);
  EXPECT_EQ(c.YINC[ix(k3)], 70.0);
  EXPECT_EQ(c.ICAL[ix(k3)], 0.0);
  EXPECT_EQ(c.IRSTAT[ix(k1)], 0);
}

TEST(Obsint, NonPositiveAreasAndExcludedRanges) {
  Pattern p;
  p.points(400, 0.30, 0.0005);
  const int k1 = p.reflection(0.35, 0.004, 100.0);
  const int k2 = p.reflection(0.42, 0.004, 40.0);
  tm().pattern_data().NEXREG = 1;
  tm().pattern_data().EXREG[1] = {0.41 / 0.01745329, 0.415 / 0.01745329};
  p.calculate();
  // Nothing observed: with one wavelength YINC drops to the floor, IOBS stays 0.
  pattern::obsint(tm(), p.A, p.x, p.ycal, p.yobs, p.n);
  const auto& c = tm().reflcols();
  EXPECT_EQ(c.YINC[ix(k1)], 1.0E-10);
  EXPECT_EQ(c.IOBS[ix(k1)], 0.0);
  EXPECT_EQ(c.IRSTAT[ix(k1)], 0);
  EXPECT_EQ(c.IRSTAT[ix(k2)], 1);
  EXPECT_EQ(c.IOBS[ix(k2)], c.ICAL[ix(k2)]);
  EXPECT_EQ(c.YINC[ix(k2)], 40.0);
}

TEST(Obsint, DoubletSharesOneFactorScaledByR12) {
  Pattern p;
  p.points(400, 0.30, 0.0005);
  tm().radiation().R12 = 0.5;
  auto& r = tm().reflections();
  const int k1 = p.reflection(0.35, 0.004, 100.0);
  const int m1 = p.reflection(0.352, 0.004, 45.0);
  const int k2 = p.reflection(0.42, 0.004, 40.0);
  const int m2 = p.reflection(0.422, 0.004, 18.0);
  r.KA1REF[ix(m1)] = k1;
  r.KA1REF[ix(m2)] = k2;
  r.XLP[ix(m1)] = 0.9;
  r.XLP[ix(m2)] = 0.9;
  p.calculate();
  // Observed: reflection 1 at three times its calculated height, reflection 2 absent.
  for (int i = 1; i <= p.n; ++i) p.yobs[ix(i)] = p.x[ix(i)] < 0.39 ? 3.0 * p.ycal[ix(i)] : 0.0;
  pattern::obsint(tm(), p.A, p.x, p.ycal, p.yobs, p.n);
  const auto& c = tm().reflcols();
  // IOBS = ICAL x 3 for both lines of reflection 1: the shared factor triples.
  EXPECT_NEAR(c.YINC[ix(k1)], 300.0, 1e-6 * 300.0);
  EXPECT_NEAR(c.YINC[ix(m1)], 300.0 * 0.5 * 0.9, 1e-6 * 135.0);
  // Nothing observed under reflection 2: IOBS = 0, the floor and its partner's copy.
  EXPECT_EQ(c.IOBS[ix(k2)], 0.0);
  EXPECT_EQ(c.YINC[ix(k2)], 1.0E-10);
  EXPECT_DOUBLE_EQ(c.YINC[ix(m2)], 1.0E-10 * 0.5 * 0.9);
}

// A crowded stretch: five reflections of very different sizes in overlapping ranges of
// +-8 FWHM over a background, with noisy counts. By hand (the Rietveld decomposition):
// IOBS(k) = ICAL(k) sum_i v_k(i) yobs(i)/ycal(i) / sum_i v_k(i) over k's range. Repeated
// re-estimation never lowers the Poisson log-likelihood (each one is an EM step with the
// background fixed) and, from counts without noise, comes back to the true intensities;
// sharing the net area of each whole range in the ratio of the calculated areas did
// neither: the weak reflections next to the strong one took its misfit.
TEST(Obsint, DecompositionOfOverlappingReflections) {
  struct Peak {
    double x, yinc;
  };
  const Peak truth[] = {{0.340, 4.0}, {0.346, 0.3}, {0.350, 0.05}, {0.355, 1.5}, {0.362, 0.2}};
  const double w = 0.003;
  auto setup = [&](Pattern& p, double start_factor) {
    p.points(300, 0.30, 0.0003);
    for (int i = 1; i <= p.n; ++i) tm().pattern_data().BKG[ix(i)] = 20.0;
    for (const auto& t : truth) p.reflection(t.x, w, t.yinc * start_factor, 1, t.x - 8 * w, t.x + 8 * w);
  };
  auto loglik = [](const Pattern& p) {
    double l = 0.0;
    for (int i = 1; i <= p.n; ++i) l += p.yobs[ix(i)] * std::log(p.ycal[ix(i)]) - p.ycal[ix(i)];
    return l;
  };
  {
    // One step by hand on the first pattern.
    Pattern p;
    auto m = tm();  // the pattern's own job
    setup(p, 1.0);
    p.calculate();
    std::mt19937 gen(11);
    for (int i = 1; i <= p.n; ++i) p.yobs[ix(i)] = std::poisson_distribution<int>(p.ycal[ix(i)])(gen);
    const std::vector<double> start(tm().reflcols().YINC.begin(), tm().reflcols().YINC.begin() + 6);
    pattern::obsint(m, p.A, p.x, p.ycal, p.yobs, p.n);
    const auto& c = tm().reflcols();
    for (int k = 1; k <= 5; ++k) {
      SCOPED_TRACE(k);
      double num = 0.0, den = 0.0;
      for (int i = 1; i <= p.n; ++i) {
        const double xi = p.x[ix(i)];
        if (xi < c.TTLIM[ix(k)][1] || xi > c.TTLIM[ix(k)][2]) continue;
        const double v = integ_test::gauss(tm(), xi, k, p.A) * start[ix(k)];
        num += v * p.yobs[ix(i)] / p.ycal[ix(i)];
        den += v;
      }
      EXPECT_NEAR(c.IOBS[ix(k)], c.ICAL[ix(k)] * num / den, 1e-12 * c.ICAL[ix(k)]);
      EXPECT_NEAR(c.YINC[ix(k)], start[ix(k)] * num / den, 1e-12 * start[ix(k)]);
    }
    // Re-estimation after re-estimation: the likelihood never falls.
    double before = loglik(p);
    for (int it = 0; it < 30; ++it) {
      p.calculate();
      const double now = loglik(p);
      EXPECT_GE(now, before - 1e-9 * std::abs(before)) << "step " << it;
      before = now;
      pattern::obsint(m, p.A, p.x, p.ycal, p.yobs, p.n);
    }
  }
  {
    // Without noise, from intensities all wrong by a factor 3, back to the truth.
    Pattern p;
    auto m = tm();  // the pattern's own job
    setup(p, 1.0);
    p.calculate();
    p.yobs = p.ycal;
    for (int k = 1; k <= 5; ++k) tm().reflcols().YINC[ix(k)] = (k % 2 == 1 ? 3.0 : 1.0 / 3.0) * truth[k - 1].yinc;
    for (int it = 0; it < 3000; ++it) {
      p.calculate();
      pattern::obsint(m, p.A, p.x, p.ycal, p.yobs, p.n);
    }
    for (int k = 1; k <= 5; ++k) EXPECT_NEAR(tm().reflcols().YINC[ix(k)], truth[k - 1].yinc, 2e-3 * truth[k - 1].yinc) << k;
  }
}

TEST(Obsint, RangeBeyondAnExcludedEndMarksTheRest) {
  Pattern p;
  p.points(400, 0.30, 0.0005);  // last point 0.4995
  tm().pattern_data().NEXREG = 1;
  tm().pattern_data().EXREG[1] = {0.5 / 0.01745329, 0.6 / 0.01745329};
  const int k1 = p.reflection(0.35, 0.004, 100.0);
  const int k2 = p.reflection(0.495, 0.004, 40.0);
  const int k3 = p.reflection(0.55, 0.004, 40.0, 2);
  p.calculate();
  p.yobs = p.ycal;
  pattern::obsint(tm(), p.A, p.x, p.ycal, p.yobs, p.n);
  const auto& c = tm().reflcols();
  EXPECT_EQ(c.IRSTAT[ix(k1)], 0);
  EXPECT_EQ(c.IRSTAT[ix(k2)], 3);
  EXPECT_EQ(c.IRSTAT[ix(k3)], 3);
  EXPECT_NEAR(c.YINC[ix(k1)], 100.0, 1e-9);
}

}  // namespace
