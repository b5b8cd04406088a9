// The reflection set of every evaluation is the one a fresh start at its parameters
// would generate (pattern::keep_generated_set, called by the refresh): an entry whose
// d-spacing leaves the generation window gets a range that covers no point, and takes
// its own again when it comes back.
#include <gtest/gtest.h>

#include <vector>

#include "pattern/reflcols.hpp"
#include "pattern/update.hpp"
#include "pattern/window.hpp"
#include "shared/controls.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/derivatives_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

// The reflection set of an evaluation follows the generation window at its parameters
// (pattern::keep_generated_set); an entry that leaves it and comes back takes its range
// again, even where its phase's profiles are not refreshed (only phase 1's widths,
// which move the window's upper end, refined; split profiles, ranges in FWHMs).
TEST(GenerationWindow, AnEntryBackInTheWindowTakesItsRangeAgain) {
  fd_test::JobSpec js;
  js.NPRFN = 1;
  js.PC = 8.0;
  js.ttlo = 20.0;
  js.tthi = 60.0;
  js.species = {{20.0, 4.0, 2.0, 0.0}, {8.0, 2.0, 0.5, 0.6}};
  const double r2 = fd_test::kDeg * fd_test::kDeg;
  fd_test::PhaseSpec one = fd_test::p212121(), two = fd_test::p212121();
  two.cell = {4.3, 5.5, 6.1, 90, 90, 90};
  one.prof = {0, 0.0, 0.0, 6.25 * r2, 0, 1.0, 0.0, 0.0, 0, 0.5, 0.0, 0.5, 0.0, 0, 0};
  two.prof = {0, 0.03 * r2, -0.01 * r2, 0.02 * r2, 0, 1.15, 0.02, 0.01, 0, 0.4, 0.1, 0.6, -0.1, 0, 0};
  js.phases = {one, two};
  fd_test::Harness h(js);
  auto& c = tm().controls();
  auto& d = tm().pattern_data();
  auto& A = tm().params().A;
  // The window of the data's upper end at 40 degrees: with phase 1's FWHM of 2.5
  // degrees it reaches 45 degrees (TTMAX + 4 FWHM mu/(mu + 1), mu = 1).
  d.TTMAX = 40.0 * fd_test::kDeg;
  c.TTGMIN = js.ttlo;
  c.TTGMAX = pattern::chkfwhm(tm(), A);
  ASSERT_NEAR(c.TTGMAX, 45.0, 0.01);
  ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
  const auto& R = tm().reflections();
  int k2 = 0;
  for (int k = 1; k <= R.NREFL && k2 == 0; ++k)
    if (R.IPHASE(k) == 2 && R.TWOTH(k) > 41.0 * fd_test::kDeg && R.TWOTH(k) < 44.0 * fd_test::kDeg) k2 = k;
  ASSERT_NE(k2, 0);
  const auto range = tm().reflcols().TTLIM(k2);
  ASSERT_LT(range[1], range[2]);

  // Phase 1's widths alone are refined: phase 2's profiles are not refreshed.
  auto& F = tm().phase_refresh();
  F.NEWLAT.fill(0);
  F.NEWPO.fill(0);
  F.NEWSF.fill(0);
  F.NEWPRF.fill(0);
  F.NEWPRF[1] = 1;
  const int W = fd_test::Harness::par(1, 3);
  A[ix(W)] = 0.0001 * r2;  // the window ends near 40 degrees
  ASSERT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
  // Out of the window: its range covers no point of the data.
  EXPECT_GT(tm().reflcols().TTLIM(k2)[1], d.TTMAX);
  EXPECT_GE(tm().reflcols().TTLIM(k2)[2], tm().reflcols().TTLIM(k2)[1]);
  A[ix(W)] = 6.25 * r2;
  ASSERT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
  EXPECT_EQ(tm().reflcols().TTLIM(k2)[1], range[1]);
  EXPECT_EQ(tm().reflcols().TTLIM(k2)[2], range[2]);
}

}  // namespace
