// The Le Bail re-estimation at the high-angle end of the data: a reflection whose profile
// range runs past the last point (status 3 for it and every later one) is still measured
// by the points its range holds, and one whose range holds no point keeps its intensity.
// Dropping them to the floor (the doublet step saw IOBS = 0) left the peaks of the last
// few tenths of a degree to the background; on a simulated forsterite pattern that bent
// the refined background and widths and ended the fit at S = 1.17 instead of 1.0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern/model.hpp"
#include "tests/pattern/integ_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using integ_test::Pattern;
using shared::ix;

// Observed counts twice the calculated ones at every point: every reflection that is
// measured doubles, whatever share of its range lies inside the data.
void observe_twice(Pattern& p) {
  p.calculate();
  for (int i = 1; i <= p.n; ++i) p.yobs[ix(i)] = 2.0 * p.ycal[ix(i)];
}

TEST(ObsintAtTheEnd, RangesPastTheLastPointAreMeasuredByThePointsTheyHold) {
  // Points 0.30 .. 0.4995 rad. Reflection 1 lies inside; reflection 2's range
  // (0.481 .. 0.513) runs past the last point; reflection 3's (0.514 .. 0.546) holds none.
  struct Line {
    double twoth, yinc;
  };
  const Line lines[] = {{0.400, 100.0}, {0.497, 40.0}, {0.530, 30.0}};
  const double expected[] = {200.0, 80.0, 30.0};
  for (const double r12 : {0.0, 0.5}) {
    SCOPED_TRACE("R12 = " + std::to_string(r12));
    Pattern p;
    p.points(400, 0.30, 0.0005);
    tm().radiation().R12 = r12;
    auto& r = tm().reflections();
    std::vector<int> k1, k2;
    for (const auto& l : lines) {
      k1.push_back(p.reflection(l.twoth, 0.004, l.yinc));
      if (r12 > 0.0) {
        // The K-alpha2 line 0.002 rad higher, its factor R12 x XLP(m)/XLP(k) = 0.45 of K-alpha1's.
        const int m = p.reflection(l.twoth + 0.002, 0.004, 0.45 * l.yinc);
        r.KA1REF[ix(m)] = k1.back();
        r.XLP[ix(m)] = 0.9;
        k2.push_back(m);
      }
    }
    observe_twice(p);
    pattern::obsint(tm(), p.A, p.x, p.ycal, p.yobs, p.n);
    const auto& c = tm().reflcols();
    for (std::size_t j = 0; j < k1.size(); ++j) {
      SCOPED_TRACE(j + 1);
      EXPECT_NEAR(c.YINC[ix(k1[j])], expected[j], 1e-9 * expected[j]);
      if (r12 > 0.0) {
        EXPECT_NEAR(c.YINC[ix(k2[j])], 0.45 * expected[j], 1e-9 * expected[j]);
      }
    }
    // The statuses still tell which ranges run past the data.
    EXPECT_EQ(c.IRSTAT[ix(k1[0])], 0);
    EXPECT_EQ(c.IRSTAT[ix(k1[1])], 3);
    EXPECT_EQ(c.IRSTAT[ix(k1[2])], 3);
  }
}

// A K-alpha1 line measured in full whose K-alpha2 partner's range holds no point: the
// measured line alone gives the shared factor. Counting the partner's calculated
// intensity against an observed intensity of 0 lowered the factor at every
// re-estimation.
TEST(ObsintAtTheEnd, AnUnmeasuredPartnerLineDoesNotDragItsReflectionDown) {
  Pattern p;
  p.points(400, 0.30, 0.0005);  // last point 0.4995
  tm().radiation().R12 = 0.5;
  auto& r = tm().reflections();
  const int k = p.reflection(0.490, 0.004, 60.0, 1, 0.482, 0.498);
  const int m = p.reflection(0.510, 0.004, 27.0, 1, 0.502, 0.518);
  r.KA1REF[ix(m)] = k;
  r.XLP[ix(m)] = 0.9;
  observe_twice(p);
  pattern::obsint(tm(), p.A, p.x, p.ycal, p.yobs, p.n);
  const auto& c = tm().reflcols();
  EXPECT_NEAR(c.YINC[ix(k)], 120.0, 1e-9 * 120.0);
  EXPECT_NEAR(c.YINC[ix(m)], 54.0, 1e-9 * 54.0);
  EXPECT_EQ(c.IRSTAT[ix(k)], 0);
  EXPECT_EQ(c.IRSTAT[ix(m)], 3);
}

}  // namespace
