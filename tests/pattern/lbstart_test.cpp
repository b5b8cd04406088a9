// Le Bail start values on patterns built from known intensity factors: the estimate
// must give back the factors (isolated peaks) or share the net peak height as the
// multiplicities say (coincident peaks).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pattern/lbstart.hpp"
#include "pattern/model.hpp"
#include "shared/vec1.hpp"
#include "tests/pattern/integ_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;
using integ_test::Pattern;

constexpr double kBkg = 5.0;

// 401 points 0.30..0.50 rad; the observed pattern is the background plus the model of
// the reflections as they stand, then their factors are spoiled so that only lbstart
// can give them back.
struct StartPattern : Pattern {
  StartPattern() {
    points(401, 0.30, 0.0005);
    for (int i = 1; i <= n; ++i) tm().pattern_data().BKG[ix(i)] = kBkg;
    tm().controls().NPRFN = 1;
  }
  void observe(double widfac = 1.0) {
    calculate();
    for (int i = 1; i <= n; ++i) {
      tm().pattern_data().WIDFAC[ix(i)] = widfac;
      yobs[ix(i)] = kBkg + widfac * (ycal[ix(i)] - kBkg);
    }
  }
  void run() { pattern::lbstart(tm(), A, x, yobs, n); }
};

TEST(LeBailStart, IsolatedPeakGivesBackItsFactor) {
  StartPattern p;
  const int k = p.reflection(0.35, 0.004, 50.0);
  tm().reflections().MULT[ix(k)] = 6.0;
  p.observe(0.8);
  tm().reflcols().YINC[ix(k)] = 1.0;
  p.run();
  // (y - b) MULT / (MULT prof a w) with y - b = 0.8 x 50 prof: 50.
  EXPECT_NEAR(tm().reflcols().YINC[ix(k)], 50.0, 1e-9);
}

TEST(LeBailStart, CoincidentPeaksShareByMultiplicityOrEqually) {
  for (int incmult : {0, 1}) {
    SCOPED_TRACE(incmult);
    StartPattern p;
    tm().controls().INCMULT = incmult;
    auto& r = tm().reflections();
    const int k1 = p.reflection(0.40, 0.004, 30.0);
    const int k2 = p.reflection(0.40, 0.004, 60.0);
    r.MULT[ix(k1)] = 6.0;
    r.MULT[ix(k2)] = 12.0;
    p.observe();  // net height 90 prof at the peak
    p.run();
    const auto& c = tm().reflcols();
    if (incmult == 0) {
      EXPECT_NEAR(c.YINC[ix(k1)], 30.0, 1e-9);
      EXPECT_NEAR(c.YINC[ix(k2)], 60.0, 1e-9);
    } else {
      EXPECT_NEAR(c.YINC[ix(k1)], 45.0, 1e-9);
      EXPECT_NEAR(c.YINC[ix(k2)], 45.0, 1e-9);
    }
  }
}

TEST(LeBailStart, OtherPhaseSharesThePeakButKeepsItsFactor) {
  StartPattern p;
  const int k1 = p.reflection(0.40, 0.004, 30.0);
  const int k2 = p.reflection(0.40, 0.004, 20.0, 2);
  p.observe();
  p.run();
  const auto& c = tm().reflcols();
  // Net height 50 prof shared by two unit multiplicities: 25 for phase 1.
  EXPECT_NEAR(c.YINC[ix(k1)], 25.0, 1e-9);
  EXPECT_EQ(c.YINC[ix(k2)], 20.0);
}

TEST(LeBailStart, KAlpha2PartnerFollowsOnlyWithR12) {
  for (double r12 : {0.5, 0.0}) {
    SCOPED_TRACE(r12);
    StartPattern p;
    auto& r = tm().reflections();
    const int k = p.reflection(0.35, 0.004, 50.0);
    const int m = p.reflection(0.45, 0.004, 7.0);  // far away: its own peak is not at k's
    r.KA1REF[ix(m)] = k;
    r.XLP[ix(m)] = 0.9;
    p.observe();
    tm().radiation().R12 = r12;
    p.run();
    const auto& c = tm().reflcols();
    EXPECT_NEAR(c.YINC[ix(k)], 50.0, 1e-9);
    EXPECT_NEAR(c.YINC[ix(m)], r12 == 0.0 ? 7.0 : 0.5 * 50.0 * 0.9, 1e-9);
  }
}

TEST(LeBailStart, LocatedMaximumForTheTchProfile) {
  StartPattern p;
  tm().controls().NPRFN = 0;
  const int k = p.reflection(0.40, 0.004, 50.0);
  tm().reflcols().PSHIFT0[ix(k)] = 0.0013;  // peak between two points
  p.observe();
  p.run();
  // The maximum is found to 0.0005 degree; the quadratic interpolation of the observed
  // peak between points costs a little more.
  EXPECT_NEAR(tm().reflcols().YINC[ix(k)], 50.0, 50.0 * 2e-3);
}

TEST(LeBailStart, PeakOutsideItsOwnRangeKeepsTheFactor) {
  StartPattern p;
  const int k = p.reflection(0.40, 0.004, 50.0, 1, 0.41, 0.42);
  p.observe();
  tm().reflcols().YINC[ix(k)] = 3.0;
  p.run();
  EXPECT_EQ(tm().reflcols().YINC[ix(k)], 3.0);
}

}  // namespace

namespace {

// Every reflection whose range holds a peak shares it: a broad reflection of another
// phase stays in the share of every phase-1 peak under it, also after a narrower
// reflection between them has ended.
TEST(LeBailStart, ABroadReflectionSharesEveryPeakUnderIt) {
  StartPattern p;
  const int broad = p.reflection(0.39, 0.02, 40.0, 2);     // range 0.31..0.47
  const int narrow = p.reflection(0.392, 0.002, 10.0, 2);  // range 0.384..0.400
  const int k1 = p.reflection(0.42, 0.004, 30.0);
  const int k2 = p.reflection(0.43, 0.004, 20.0);
  auto& r = tm().reflections();
  r.MULT[ix(k1)] = 2.0;
  r.MULT[ix(k2)] = 4.0;
  p.observe();
  p.run();
  const auto& c = tm().reflcols();
  for (const int k : {k1, k2}) {
    SCOPED_TRACE(k);
    const double x0 = r.TWOTH[ix(k)];  // a data point: the observed value is exact there
    double net = 0.0, share = 0.0;
    for (const int j : {broad, narrow, k1, k2}) {
      const double g = integ_test::gauss(tm(), x0, j, p.A);
      net += (j == k1 ? 30.0 : j == k2 ? 20.0 : c.YINC[ix(j)]) * g;
      if (c.TTLIM[ix(j)][1] <= x0 && x0 <= c.TTLIM[ix(j)][2]) share += g * r.MULT[ix(j)];
    }
    EXPECT_NEAR(c.YINC[ix(k)], net * r.MULT[ix(k)] / share, 1e-9 * net);
  }
}

// A start intensity is never negative: a peak whose observed intensity lies below the
// background starts at 0, and so does one beyond the measured points.
TEST(LeBailStart, NoNegativeStartValuesAndNoneBeyondTheData) {
  StartPattern p;
  const int below = p.reflection(0.35, 0.004, 50.0);
  const int beyond = p.reflection(0.52, 0.004, 50.0, 1, 0.50, 0.54);
  p.observe();
  for (int i = 1; i <= p.n; ++i)
    if (std::abs(p.x[ix(i)] - 0.35) < 0.02) p.yobs[ix(i)] = kBkg - 3.0;
  tm().reflcols().YINC[ix(beyond)] = 7.0;
  p.run();
  EXPECT_EQ(tm().reflcols().YINC[ix(below)], 0.0);
  EXPECT_EQ(tm().reflcols().YINC[ix(beyond)], 0.0);
}

}  // namespace
