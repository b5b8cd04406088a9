#include "pattern/window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "shared/vec1.hpp"
#include "tests/pattern/upd_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

constexpr double kDegPerRad = 57.29578;

class Window : public upd_test::Tables {
 protected:
  // Phase 1's profile block at offsets 1..7 after its scale factor at A(21).
  static void set_profile(const std::vector<double>& p) {
    tm().param_index().KPHBEG[1] = 21;
    for (std::size_t i = 0; i < p.size(); ++i) tm().params().A[21 + 1 + i] = p[i];
  }
  static double run() { return pattern::chkfwhm(tm(), tm().params().A); }
};

// At TTMAX = 90 degrees theta is 45 degrees: tan = 1 and cos**2 = 1/2, so the TCH
// widths are H = U + V + W + 2P and L = sqrt(2) X + Y; for the split profiles
// 1/sin = sqrt(2) and 1/sin**2 = 2 cancel the c6 and c7 terms, leaving M = c5.
TEST_F(Window, UpperLimitFromThePeakWidthAtTheHighestAngle) {
  struct Case {
    int nprfn;
    std::vector<double> par;
    double widening;  // radians added to TTMAX
  };
  const double tcH = 1e-4 + 2e-5 + 3e-5 + 2.0 * 1e-5;
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0}, 0.0},
      {0, {1e-4, 2e-5, 3e-5, 1e-5, 1e-3, 9.0, 2e-3}, 2.0 * (2.35482 * std::sqrt(tcH) + std::sqrt(2.0) * 1e-3 + 2e-3)},
      {1, {1e-4, 2e-5, 3e-5, 9.0, 0.5, 7.0, 7.0}, 4.0 * std::sqrt(1.5e-4) * 0.5 / 1.5},
      {3, {1e-4, 0, 0, 0, 1.0, 0, 0}, 4.0 * 0.01 * 0.5},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.nprfn);
    tm().controls().NPRFN = t.nprfn;
    tm().pattern_data().TTMAX = 0.5 * M_PI;
    set_profile(t.par);
    // c6 and c7 leave a residue of the order of 1e-7 from the single-precision sqrt(2).
    EXPECT_NEAR(run(), (0.5 * M_PI + t.widening) * kDegPerRad, 1e-5);
  }
}

TEST_F(Window, NegativeWidthStopsTheJob) {
  struct Case {
    int nprfn;
    std::vector<double> par;
    std::string message;
  };
  const std::string tch =
      "Negative FWHM(Gauss)**2 and/or FWHM(Lorentz) resulted from the current profileparameters at the highest "
      "angle: at 2-theta = 90 degrees U tan**2(theta) + V tan(theta) + W + P/cos**2(theta) = ";
  const std::string split = "A Negative FWHM resulted from the current profile parameters at the highest angle";
  const Case cases[] = {
      // negative X
      {0, {0, 0, 1e-4, 0, -1e-3, 0, 0}, tch + "0.328281 degrees**2 and X/cos(theta) + Y tan(theta) = -0.0810285 degrees"},
      // negative Gaussian width
      {0, {0, 0, -1e-4, 0, 0, 0, 0}, tch + "-0.328281 degrees**2 and X/cos(theta) + Y tan(theta) = 0 degrees"},
      // V tan + W = -9e-4 rad**2 at 2-theta = 90: -9e-4 (180/pi)**2 = -2.954526 degrees**2.
      {2, {0, -1e-3, 1e-4, 0, 1, 0, 0},
       split + ": at 2-theta = 90 degrees FWHM**2 = U tan**2(theta) + V tan(theta) + W = -2.95453 degrees**2"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.message);
    out_.str("");
    tm().controls().NPRFN = t.nprfn;
    tm().pattern_data().TTMAX = 0.5 * M_PI;
    set_profile(t.par);
    EXPECT_NE(test_support::stop_status(tm(), [&] { run(); }), -1);
    EXPECT_NE(out_.str().find("           " + t.message + "\n"), std::string::npos) << out_.str();
  }
}

// Points kept: exactly those inside at least one range, boundaries included, when the
// upper limits ascend; the per-point tables move with them.
TEST_F(Window, TrimKeepsThePointsInsideSomeRange) {
  auto& R = tm().reflections();
  auto& C = tm().reflcols();
  R.NREFL = 3;
  const double lim[4][2] = {{0, 0}, {1.0, 2.0}, {1.5, 3.0}, {4.0, 5.0}};
  for (int k = 1; k <= 3; ++k) {
    R.IORDER[ix(k)] = k;
    C.TTLIM[ix(k)][1] = lim[k][0];
    C.TTLIM[ix(k)][2] = lim[k][1];
  }
  const std::vector<double> x0{0, 0.5, 1.0, 1.7, 3.0, 3.5, 4.0, 5.0, 5.5};
  const int n0 = 8;
  auto& d = tm().pattern_data();
  auto fill = [&](std::vector<double>& x, std::vector<double>& y) {
    x = x0;
    y.assign(x0.size(), 0.0);
    for (int i = 1; i <= n0; ++i) {
      y[ix(i)] = 10.0 * i;
      d.BKG[ix(i)] = 100.0 * i;
      d.BKGX[ix(i)] = 0.1 * i;
      d.ABSFAC[ix(i)] = 1.0 + i;
      d.WIDFAC[ix(i)] = 2.0 + i;
      d.SRFAC[ix(i)] = 3.0 + i;
      d.WEIGHT[ix(i)] = 0.5 * i;
    }
  };
  std::vector<double> x, y;

  tm().controls().NBKGD = 2;
  fill(x, y);
  ASSERT_EQ(pattern::trimpat(tm(), n0, x, y), 5);
  const int kept[] = {2, 3, 4, 6, 7};
  for (int n = 1; n <= 5; ++n) {
    const int i = kept[n - 1];
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(x[ix(n)], x0[ix(i)]);
    EXPECT_DOUBLE_EQ(y[ix(n)], 10.0 * i);
    EXPECT_DOUBLE_EQ(d.BKG[ix(n)], 100.0 * i);
    EXPECT_DOUBLE_EQ(d.BKGX[ix(n)], 0.1 * i);
    EXPECT_DOUBLE_EQ(d.ABSFAC[ix(n)], 1.0 + i);
    EXPECT_DOUBLE_EQ(d.WIDFAC[ix(n)], 2.0 + i);
    EXPECT_DOUBLE_EQ(d.SRFAC[ix(n)], 3.0 + i);
    EXPECT_DOUBLE_EQ(d.WEIGHT[ix(n)], 0.5 * i);
  }

  tm().controls().NBKGD = 3;
  fill(x, y);
  EXPECT_EQ(pattern::trimpat(tm(), n0, x, y), n0);
  EXPECT_EQ(x, x0);
}

// Any range that holds a point keeps it, also a broad one that begins before a narrow
// one and ends after it, and one listed after a range that begins above the point.
TEST_F(Window, TrimKeepsPointsOfBroadRangesAroundNarrowOnes) {
  auto& R = tm().reflections();
  auto& C = tm().reflcols();
  tm().controls().NBKGD = 2;
  R.NREFL = 3;
  const double lim[4][2] = {{0, 0}, {1.0, 1.2}, {0.9, 4.5}, {3.0, 3.2}};
  for (int k = 1; k <= 3; ++k) {
    R.IORDER[ix(k)] = k;
    C.TTLIM[ix(k)][1] = lim[k][0];
    C.TTLIM[ix(k)][2] = lim[k][1];
  }
  std::vector<double> x{0, 0.5, 0.95, 1.1, 2.0, 3.1, 4.0, 4.5, 4.6};
  std::vector<double> y(x.size(), 1.0);
  ASSERT_EQ(pattern::trimpat(tm(), 8, x, y), 6);
  EXPECT_EQ(std::vector<double>(x.begin() + 1, x.begin() + 7), (std::vector<double>{0.95, 1.1, 2.0, 3.1, 4.0, 4.5}));
}

}  // namespace
