#include "pattern/ycalpt.hpp"
#include "pattern/model.hpp"
#include "pattern/walk.hpp"
#include "shared/vec1.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "tests/pattern/upd_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

// Legendre polynomials P_0..P_5 in closed form.
double legendre(int n, double x) {
  switch (n) {
    case 0: return 1.0;
    case 1: return x;
    case 2: return 0.5 * (3 * x * x - 1);
    case 3: return 0.5 * (5 * x * x * x - 3 * x);
    case 4: return (35 * std::pow(x, 4) - 30 * x * x + 3) / 8;
    default: return (63 * std::pow(x, 5) - 70 * x * x * x + 15 * x) / 8;
  }
}

TEST(Legendre, ClenshawSumAndUpwardRecurrenceAgreeWithClosedForms) {
  double s = -1.0;
  const double c3[] = {1.0, 0.0, 1.0};
  pattern::legsum(0.5, 2, c3, s);
  EXPECT_DOUBLE_EQ(s, 0.875);
  pattern::legsum(0.5, -1, c3, s);
  EXPECT_EQ(s, 0.0);

  const double c[] = {0.3, -1.2, 2.5, 0.7, -0.4, 1.1};
  for (double x : {-1.0, -0.37, 0.0, 0.5, 0.91, 1.0}) {
    SCOPED_TRACE(x);
    for (int n = 0; n <= 5; ++n) {
      double want = 0.0;
      for (int k = 0; k <= n; ++k) want += c[k] * legendre(k, x);
      pattern::legsum(x, n, c, s);
      EXPECT_NEAR(s, want, 1e-13);
    }
    std::vector<double> p(7, -9.0);
    pattern::legpoly(x, p, 6);
    for (int j = 1; j <= 6; ++j) EXPECT_NEAR(p[ix(j)], legendre(j - 1, x), 1e-13);
  }
  std::vector<double> p(4, -9.0);
  pattern::legpoly(0.25, p, 0);  // P(1) and P(2) whatever N is
  EXPECT_EQ(p[1], 1.0);
  EXPECT_EQ(p[2], 0.25);
  EXPECT_EQ(p[3], -9.0);
}

TEST(Roughness, ModelsAtTheirFixedPoints) {
  const double q[4] = {0.3, 0.6, 0.2, 0.7};
  const double zero_q3[4] = {0.3, 0.6, 0.2, 0.0};
  const double pi = 3.14159265358979;
  EXPECT_EQ(pattern::roughness(0, 0.4, q, 5.0), 1.0);
  EXPECT_DOUBLE_EQ(pattern::roughness(2, 0.4, zero_q3, 5.0), 1.0);
  // At theta = 90 degrees (t = 1) models 1 to 3 give 1 and model 4 1 - 2 q0 q1 (1 - q1).
  for (int m : {1, 2, 3}) EXPECT_NEAR(pattern::roughness(m, pi, q, 5.0), 1.0, 1e-6) << m;
  EXPECT_NEAR(pattern::roughness(4, pi, q, 5.0), 1.0 - 2 * 0.3 * 0.6 * 0.4, 1e-12);
  // Away from it, model 1 mixes the linear model (theta - pi/2) and model 3.
  const double x = 0.8, th = 0.4, t = 1.0 / std::sin(th);
  const double m3 = 1.0 - 0.3 * (std::exp(-0.6) - std::exp(-0.6 * t));
  EXPECT_NEAR(pattern::roughness(3, x, q, 5.0), m3, 1e-12);
  EXPECT_NEAR(pattern::roughness(1, x, q, 5.0), 0.8 * (1.0 + 0.7 * (th - 1.570796)) + 0.2 * m3, 1e-12);
  EXPECT_NEAR(pattern::roughness(2, x, q, 5.0), 1.0 + 0.7 * (1.570796 - th), 1e-12);
  EXPECT_EQ(pattern::roughness(7, x, q, 5.0), 5.0);
}

// The walk over the reflections with a flat unit profile, so that each point's value
// is the sum of the YINC of the reflections it visits (powers of two tell them apart).
class Walk : public upd_test::Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    tm().profile_function() = [](const pattern::Model&, double, int, const std::vector<double>&,
                                 pattern::ProfileDerivatives&) { return 1.0; };
    tm().controls().NBKGD = 2;  // background as stored
  }
  // Reflections in IORDER order with the given ranges; YINC of the j-th is 2**(j-1).
  static void ranges(const std::vector<std::array<double, 2>>& lim) {
    auto& R = tm().reflections();
    auto& C = tm().reflcols();
    R.NREFL = static_cast<int>(lim.size());
    for (int j = 1; j <= R.NREFL; ++j) {
      const int k = R.NREFL + 1 - j;  // table order reversed: the walk must follow IORDER
      R.IORDER[ix(j)] = k;
      C.TTLIM[ix(k)][1] = lim[ix(j - 1)][0];
      C.TTLIM[ix(k)][2] = lim[ix(j - 1)][1];
      C.YINC[ix(k)] = std::ldexp(1.0, j - 1);
    }
  }
  // y at the points xs, one pass from point 1.
  static std::vector<double> pass(const std::vector<double>& xs) {
    std::vector<double> x(xs.size() + 1, 0.0);
    for (std::size_t i = 0; i < xs.size(); ++i) x[i + 1] = xs[i];
    std::vector<double> y;
    pattern::ReflectionWalk walk;
    for (int i = 1; i <= static_cast<int>(xs.size()); ++i)
      y.push_back(pattern::ycalpt(tm(), x, i, tm().params().A, walk));
    return y;
  }
};

TEST_F(Walk, ClosedRanges) {
  ranges({{0.2, 0.4}, {0.3, 0.6}, {0.8, 1.0}});
  const auto y = pass({0.1, 0.2, 0.35, 0.4, 0.5, 0.6, 0.7, 0.8, 1.0, 1.1});
  const std::vector<double> want{0, 1, 3, 3, 2, 2, 0, 4, 4, 0};
  EXPECT_EQ(y, want);
}

// A broad range stays in the sum after a narrower, later one has ended.
TEST_F(Walk, ABroadReflectionCountsAfterANarrowOneHasEnded) {
  ranges({{0.5, 1.0}, {0.8, 0.9}});
  EXPECT_EQ(pass({0.95, 0.96}), (std::vector<double>{1, 1}));
}

// A range that begins below the point counts although an earlier one begins above it.
TEST_F(Walk, ARangeListedAfterOneThatBeginsAboveThePointCounts) {
  ranges({{0.5, 0.7}, {0.3, 0.8}});
  EXPECT_EQ(pass({0.4, 0.6}), (std::vector<double>{2, 3}));
}

// Every reflection whose range holds the point, whatever the ranges look like: random
// nested and crossing ranges against a brute-force sum, points in ascending order, in
// reverse and one at a time (the walk starts again when a point lies below the last).
TEST_F(Walk, EveryCoveringRangeAgainstBruteForce) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> centre(0.0, 1.0), half(0.001, 0.3);
  std::vector<std::array<double, 2>> lim;
  for (int j = 0; j < 40; ++j) {
    const double c = centre(gen), h = half(gen);
    lim.push_back({c - h, c + h * (0.2 + centre(gen))});
  }
  ranges(lim);
  std::vector<double> xs;
  for (int i = 0; i <= 300; ++i) xs.push_back(-0.2 + 1.5 * i / 300.0);
  for (const auto& l : lim) xs.insert(xs.end(), {l[0], l[1]});  // closed ends
  std::vector<double> want;
  for (double x : xs) {
    double s = 0.0;
    for (std::size_t j = 0; j < lim.size(); ++j)
      if (lim[j][0] <= x && x <= lim[j][1]) s += std::ldexp(1.0, static_cast<int>(j));
    want.push_back(s);
  }
  std::vector<double> sorted = xs;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> want_sorted;
  for (double x : sorted) want_sorted.push_back(want[static_cast<std::size_t>(std::find(xs.begin(), xs.end(), x) - xs.begin())]);
  EXPECT_EQ(pass(sorted), want_sorted);
  EXPECT_EQ(pass(xs), want);  // unsorted: ends of ranges after the grid
  // Runs of a pass that start anywhere, each with a walk on the order and the room the
  // pass lends: the sums of one walk from the first point.
  auto m = tm();
  const std::vector<int> order = pattern::walk_order(m);
  pattern::PeakCache room;
  for (std::size_t from = 0; from < sorted.size(); ++from) {  // the ends of ranges among them
    std::vector<double> x{0.0};
    x.insert(x.end(), sorted.begin() + static_cast<long>(from), sorted.end());
    pattern::ReflectionWalk walk(order, room);
    for (std::size_t i = 1; i < x.size(); ++i)
      ASSERT_EQ(pattern::ycalpt(m, x, static_cast<int>(i), tm().params().A, walk), want_sorted[from + i - 1])
          << "run from " << from << ", point " << x[i];
  }
  for (std::size_t i = 0; i < xs.size(); ++i) {
    std::vector<double> one{0.0, xs[i]};
    EXPECT_EQ(pattern::ycalpt(tm(), one, 1, tm().params().A), want[i]) << xs[i];
  }
}

// The points a range holds, against the standard bisections: ties at the limits, runs of
// equal angles, limits outside the pattern, NaN limits and empty patterns.
TEST(PointsInRange, AgreeWithLowerAndUpperBound) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> step(0, 2);  // 0: a repeated angle
  const double nan = std::nan("");
  for (int npts : {0, 1, 2, 3, 7, 64, 1000}) {
    std::vector<double> X(static_cast<std::size_t>(npts) + 1, -99.0);  // X(0) unused
    for (int i = 1; i <= npts; ++i) X[static_cast<std::size_t>(i)] = i == 1 ? 10.0 : X[i - 1u] + 0.01 * step(gen);
    std::vector<double> limits{nan, -1.0, 1e9};
    for (int i = 1; i <= npts; ++i) {
      limits.push_back(X[static_cast<std::size_t>(i)]);
      limits.push_back(X[static_cast<std::size_t>(i)] + 0.005);
    }
    const auto first = X.begin() + 1, last = X.end();
    for (const double lo : limits)
      for (const double hi : {lo, lo + 0.02, nan, 1e9}) {
        const auto span = pattern::points_in_range(X, npts, lo, hi);
        EXPECT_EQ(span.first, static_cast<std::size_t>(std::lower_bound(first, last, lo) - X.begin()))
            << npts << " " << lo;
        EXPECT_EQ(span.last, static_cast<std::size_t>(std::upper_bound(first, last, hi) - X.begin()))
            << npts << " " << hi;
      }
  }
}

TEST_F(Walk, APassStartsAgainAtPointOne) {
  ranges({{0.1, 0.2}});
  EXPECT_EQ(pass({0.15, 0.3}), (std::vector<double>{1, 0}));
  EXPECT_EQ(pass({0.15}), (std::vector<double>{1}));
}

// Result = BKG + sum ABSFAC WIDFAC SRFAC: the correction factors act on the reflection
// sum only, and the background is recomputed only for NBKGD 0 and 3.
TEST_F(Walk, BackgroundAndCorrectionFactors) {
  ranges({{0.0, 1.0}});
  auto& d = tm().pattern_data();
  auto& A = tm().params().A;
  auto& K = tm().param_index();
  d.ABSFAC[1] = 2.0;
  d.WIDFAC[1] = 3.0;
  d.BKGX[1] = 0.5;
  d.BKGF[1] = 7.0;
  A[ix(K.KBKG)] = 10.0;
  A[ix(K.KBKG + 1)] = 4.0;
  A[ix(K.KBKG + 2)] = 100.0;  // beyond NBGUSE: not used
  tm().params().NBGUSE = 1;
  tm().radiation().NSURFR = 2;
  A[ix(K.KQ0 + 3)] = 0.5;
  const double sr = 1.0 + 0.5 * (1.570796 - 0.25);
  struct Case {
    int nbkgd;
    double bkg;
  };
  for (const Case t : {Case{0, 12.0}, Case{3, 19.0}, Case{1, 5.0}, Case{2, 5.0}}) {
    SCOPED_TRACE(t.nbkgd);
    tm().controls().NBKGD = t.nbkgd;
    d.BKG[1] = 5.0;
    const double y = pass({0.5})[0];
    EXPECT_NEAR(d.SRFAC[1], sr, 1e-12);
    EXPECT_DOUBLE_EQ(d.BKG[1], t.bkg);
    EXPECT_NEAR(y, t.bkg + 1.0 * 2.0 * 3.0 * sr, 1e-12);
  }
  tm().params().NBGUSE = -1;
  EXPECT_EQ(pattern::bkgpoly(tm(), A, 0.5), 0.0);
}

}  // namespace
