// The objective function: which points it keeps for each background switch, OF by hand
// with the data's weights and with 1/yobs, the penalty of the restraints, and a refused
// refresh that leaves everything as it was.
#include "refine/aoffn.hpp"
#include "refine/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "refine/restraints.hpp"
#include "shared/vec1.hpp"
#include "shared/weights.hpp"
#include "tests/refine/restraint_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

// Ten points at 0.1, 0.2, ..., 1.0 and three reflections by ascending 2-theta with the
// ranges [0.2, 0.4], [0.6, 0.7] and the wider [0.45, 0.9], intensities 10, 20 and 40, a
// flat profile of height 1 and the stored background 1 at every point.
//
// Kept by the compaction: 0.2 to 0.4 (0.2 and 0.4 on the limits of the first range), 0.5
// (below the second range but inside the wider third one, whose profile it carries), 0.6
// to 0.9; dropped: 0.1 (before the first range) and 1.0 (after the last range).
class Objective : public rst_test::Tables {
 protected:
  static constexpr int kSteps = 10;
  static double x(int i) { return 0.1 * i; }

  void SetUp() override {
    rst_test::Tables::SetUp();
    tm().profile_function() = [](const pattern::Model&, double, int, const std::vector<double>&,
                                 pattern::ProfileDerivatives&) { return 1.0; };
    auto& d = tm().pattern_data();
    for (int i = 1; i <= kSteps; ++i) {
      X[ix(i)] = x(i);
      d.BKG[ix(i)] = 1.0;
    }
    Y = {0, 5, 12, 10, 14, 9, 60, 63, 40, 44, 3};
    Y.resize(X.size(), 0.0);
    tm().reflections().hold(3);
    reflection(1, x(2), x(4), 10.0);
    reflection(2, x(6), x(7), 20.0);
    reflection(3, 0.45, x(9), 40.0);
    tm().reflections().NREFL = 3;
  }
  static void reflection(int k, double lo, double hi, double yinc) {
    auto& R = tm().reflections();
    auto& C = tm().reflcols();
    R.IORDER[ix(k)] = k;
    R.IPHASE[ix(k)] = 1;
    R.TWOTH[ix(k)] = 0.5 * (lo + hi);
    C.TTLIM[ix(k)][1] = lo;
    C.TTLIM[ix(k)][2] = hi;
    C.YINC[ix(k)] = yinc;
  }
  double call(int nupdat = 0) {
    return refine::aoffn(tm(), pattern::Measured{X, Y, YCAL, kSteps, NPTS}, tm().params().A, nupdat, IOK);
  }

  std::vector<double> X = std::vector<double>(kSteps + 2, 0.0);
  std::vector<double> Y;
  std::vector<double> YCAL = std::vector<double>(kSteps + 2, -1.0);
  int NPTS = -1;
  int IOK = -7;
};

TEST_F(Objective, PointsKeptForEachBackgroundSwitch) {
  struct Case {
    int nbkgd;
    std::vector<int> kept;  // original point numbers, in order
  };
  const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<int> inside = {2, 3, 4, 5, 6, 7, 8, 9};
  const Case cases[] = {{0, all}, {3, all}, {1, inside}, {2, inside}};
  const std::vector<double> X0 = X, Y0 = Y;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nbkgd);
    X = X0;
    Y = Y0;
    tm().point_record() = {};
    tm().controls().NBKGD = c.nbkgd;
    for (int i = 1; i <= kSteps; ++i) tm().pattern_data().BKGX[ix(i)] = 100.0 + i;  // moves with its point
    // The job keeps the full pattern when NBKGD is 1; with 2 the first call keeps it.
    if (c.nbkgd == 1) shared::write_point_record(tm(), X, Y, kSteps);
    // Twice: a second call sees the same points (the first one's compaction is undone).
    for (int pass = 1; pass <= 2; ++pass) {
      call();
      EXPECT_EQ(IOK, 1);
      ASSERT_EQ(NPTS, static_cast<int>(c.kept.size()));
      for (int n = 1; n <= NPTS; ++n) {
        const int i = c.kept[ix(n - 1)];
        EXPECT_EQ(X[ix(n)], x(i));
        EXPECT_EQ(Y[ix(n)], Y0[ix(i)]);
        EXPECT_EQ(tm().pattern_data().BKGX[ix(n)], 100.0 + i);
      }
    }
  }
}

// OF by hand over the kept points: y_calc is 1 + 10 (0.2 to 0.4), 1 + 20 + 40 (0.6, 0.7,
// where the second and third ranges overlap) or 1 + 40 (0.5, 0.8, 0.9).
TEST_F(Objective, WeightedSumOfSquaresByHandWithBothWeightRules) {
  tm().controls().NBKGD = 2;
  const std::vector<double> X0 = X, Y0 = Y;
  const auto fresh = [&] {
    X = X0;
    Y = Y0;
    tm().point_record() = {};
  };
  const double w_yobs =
      1.0 / 12 + 1.0 / 10 + 9.0 / 14 + 1024.0 / 9 + 1.0 / 60 + 4.0 / 63 + 1.0 / 40 + 9.0 / 44;
  EXPECT_NEAR(call(), w_yobs, 1e-13);
  EXPECT_EQ(NPTS, 8);
  const std::vector<double> ycal = {11, 11, 11, 41, 61, 61, 41, 41};
  for (int n = 1; n <= 8; ++n) EXPECT_DOUBLE_EQ(YCAL[ix(n)], ycal[ix(n - 1)]);
  EXPECT_EQ(YCAL[9], -1.0);  // beyond NPTS nothing is written

  // The data's weights, 0.5 + i/10 at point i, compacted with their points.
  auto& d = tm().pattern_data();
  fresh();
  for (int i = 1; i <= kSteps; ++i) d.WEIGHT[ix(i)] = 0.5 + 0.1 * i;
  const double given = 0.7 * 1 + 0.8 * 1 + 0.9 * 9 + 1.0 * 1024 + 1.1 * 1 + 1.2 * 4 + 1.3 * 1 + 1.4 * 9;
  EXPECT_NEAR(call(), given, 1e-11);

  // A point without a positive count under 1/yobs has weight 0: never inf or NaN.
  d.WEIGHT.assign(d.WEIGHT.size(), 0.0);
  fresh();
  Y[3] = 0.0;
  const double of = call();
  EXPECT_TRUE(std::isfinite(of));
  EXPECT_NEAR(of, w_yobs - 1.0 / 10, 1e-13);
  EXPECT_EQ(shared::point_weight(false, 0.0, 0.0), 0.0);
  EXPECT_EQ(shared::point_weight(false, 0.0, -4.0), 0.0);
  EXPECT_EQ(shared::point_weight(false, 0.0, 4.0), 0.25);
  EXPECT_EQ(shared::point_weight(true, 0.3, 0.0), 0.3);
}

// With the fixed per-point background of NBKGD 2, a point dropped under one set of ranges
// comes back when the ranges move to cover it.
TEST_F(Objective, DroppedPointComesBackWhenARangeWidens) {
  tm().controls().NBKGD = 2;
  call();
  EXPECT_EQ(NPTS, 8);
  tm().reflcols().TTLIM[3][2] = x(10);
  call();
  EXPECT_EQ(NPTS, 9);
  EXPECT_EQ(X[9], x(10));
  EXPECT_EQ(Y[9], 3.0);
}

TEST_F(Objective, PenaltyOfTheRestraintsAddsToOF) {
  tm().controls().NBKGD = 0;
  const double of = call();
  EXPECT_EQ(tm().restraint_tables().PF, 0.0);  // NCONS 0

  // One distance restraint in a cubic cell of edge 2: v = 1, EXPCTD 1.5, DEVDA 0.1, so
  // t = -0.4 and PF = T t**2 = 0.48 with T = 3.
  tm().controls().NPHASE = 1;
  tm().metric().GMET[1] = {4, 4, 4, 0, 0, 0};
  auto& R = tm().restraint_tables();
  R.RSTPHS = 1;
  R.RSTPAR = {0, 46, 51};
  R.reserve_restraints(1);
  R.NSCONS[1] = {0, 1, 1, 2, 0};
  R.RSTOP[1][1] = R.RSTOP[1][2] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  R.EXPCTD[1] = 1.5;
  R.DEVDA[1] = 0.1;
  tm().params().A[46] = 0.1;
  tm().params().A[51] = 0.6;
  tm().controls().NCONS = 1;
  tm().controls().T = 3.0;
  EXPECT_NEAR(call(), of + 0.48, 1e-12);
  EXPECT_NEAR(R.PF, 0.48, 1e-12);
}

// A refresh that fails (here a reflection without a Bragg angle, d = 0) returns the
// single-precision 1.0E20 and touches neither the points, YCAL, NPTS nor PF.
TEST_F(Objective, RefusedRefreshLeavesEverythingAsItWas) {
  tm().controls().NBKGD = 1;
  shared::write_point_record(tm(), X, Y, kSteps);
  call();
  ASSERT_EQ(NPTS, 8);
  tm().restraint_tables().PF = 0.25;

  tm().controls().NPHASE = 1;
  auto& K = tm().param_index();
  K.KPHBEG[1] = 21;
  auto& A = tm().params().A;
  for (int m = 1; m <= 3; ++m) A[ix(21 + K.KCELL[ix(m)])] = 0.04;  // a cubic cell of 5 A
  tm().phases()[1].LAUEG = 14;
  tm().phase_refresh().NEWLAT[1] = 1;  // peak positions from the cell: (000) has none

  const auto X0 = X, Y0 = Y, YCAL0 = YCAL;
  const auto BKGX0 = tm().pattern_data().BKGX;
  EXPECT_EQ(call(1), static_cast<double>(1.0e20F));
  EXPECT_EQ(IOK, pattern::kRefreshNoDSpacing);
  EXPECT_EQ(NPTS, 8);
  EXPECT_EQ(X, X0);
  EXPECT_EQ(Y, Y0);
  EXPECT_EQ(YCAL, YCAL0);
  EXPECT_EQ(tm().pattern_data().BKGX, BKGX0);
  EXPECT_EQ(tm().restraint_tables().PF, 0.25);
}

}  // namespace
