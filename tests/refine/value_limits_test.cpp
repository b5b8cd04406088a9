// Values the reader of the control input refuses are kept out of the fit: rd (NPRFN 0,
// NASYM 0) at or below 0 and a negative occupancy, of parameters the fit moves; a
// least-squares trial puts them back to the values before its step, and the objective
// refuses them as it refuses widths the profile refuses.
#include "refine/value_limits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/update.hpp"
#include "refine/aoffn.hpp"
#include "refine/condir.hpp"
#include "refine/model.hpp"
#include "refine/tables.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/derivatives_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

fd_test::JobSpec rd_and_sites_job() { return fd_test::tch_axial_job(); }

TEST(ValueLimits, RdAtOrBelowZeroAndANegativeOccupancyOfAMovedParameterAreNamed) {
  fd_test::Harness h(rd_and_sites_job());
  const int rd = fd_test::Harness::par(1, 10), g2 = h.site(1);
  h.codes({rd, g2});
  auto& A = tm().params().A;
  EXPECT_EQ(refine::refused_value(tm(), A).i, 0);

  A[ix(rd)] = 0.0;
  const auto r = refine::refused_value(tm(), A);
  EXPECT_EQ(r.i, rd);
  EXPECT_EQ(r.text.rfind("rd, parameter " + std::to_string(rd), 0), 0U) << r.text;
  EXPECT_NE(r.text.find(", to 0, a value the control input refuses (not above 0)"), std::string::npos) << r.text;

  A[ix(rd)] = 0.015;
  A[ix(g2)] = -0.01;
  const auto g = refine::refused_value(tm(), A);
  EXPECT_EQ(g.i, g2);
  EXPECT_NE(g.text.find("the occupancy g, parameter " + std::to_string(g2)), std::string::npos) << g.text;
  EXPECT_NE(g.text.find("(negative)"), std::string::npos) << g.text;
  // An occupancy of 0 is taken.
  A[ix(g2)] = 0.0;
  EXPECT_EQ(refine::refused_value(tm(), A).i, 0);
}

// A fixed parameter is the user's own value, which the reader has taken already.
TEST(ValueLimits, AFixedParameterIsNotTheFitsToRefuse) {
  fd_test::Harness h(rd_and_sites_job());
  const int rd = fd_test::Harness::par(1, 10);
  h.codes({fd_test::Harness::par(1, 9)});
  tm().params().A[ix(rd)] = -0.01;
  EXPECT_EQ(refine::refused_value(tm(), tm().params().A).i, 0);
}

TEST(ValueLimits, ATrialHoldsTheRefusedValuesAtTheirValuesBeforeTheStepAndMovesTheOthers) {
  fd_test::Harness h(rd_and_sites_job());
  const int rs = fd_test::Harness::par(1, 9), rd = fd_test::Harness::par(1, 10), g1 = h.site(0);
  h.codes({rs, rd, g1});
  const std::vector<double> before = tm().params().A;
  std::vector<double> trial = before;
  trial[ix(rs)] = -0.005;  // rs below 0 is taken
  trial[ix(rd)] = -0.002;
  trial[ix(g1)] = -0.3;
  tm().tables().HELD.clear();
  std::vector<int> held = refine::hold_refused_values(tm(), trial, before);
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<int>{std::min(rd, g1), std::max(rd, g1)}));
  EXPECT_EQ(trial[ix(rs)], -0.005);
  EXPECT_EQ(trial[ix(rd)], before[ix(rd)]);
  EXPECT_EQ(trial[ix(g1)], before[ix(g1)]);
  EXPECT_EQ(refine::refused_value(tm(), trial).i, 0);
  // The last one put back is the one the cycle's note names.
  EXPECT_NE(tm().tables().HELD.find("the occupancy g"), std::string::npos) << tm().tables().HELD;

  std::ostringstream out;
  tm().set_listing(&out);
  refine::note_held_value(tm(), "Cycle # 4");
  refine::note_held_value(tm(), "Cycle # 5");
  tm().set_listing(nullptr);
  const std::string listing = out.str();
  EXPECT_EQ(listing.find("\n           Cycle # 4: a step would take the occupancy g, parameter " + std::to_string(g1)),
            0U)
      << listing;
  EXPECT_NE(listing.find("; the fit holds it at its value before the step.\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Cycle # 5"), std::string::npos);
}

// Any other evaluation at such values (a line search of conjugate directions) is refused
// as the refresh refuses widths: the rejection value, the points untouched.
TEST(ValueLimits, TheObjectiveRefusesThem) {
  fd_test::Harness h(rd_and_sites_job());
  const int rd = fd_test::Harness::par(1, 10);
  h.codes({rd});
  auto& A = tm().params().A;
  ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
  const int n = h.job().NSTEP;
  std::vector<double> X = h.job().X, Y(ix(n) + 1, 100.0), YCAL(ix(n) + 1, -1.0);
  int NPTS = 0, status = 0;
  A[ix(rd)] = -0.001;
  tm().tables().HELD.clear();
  EXPECT_EQ(refine::aoffn(tm(), pattern::Measured{X, Y, YCAL, n, NPTS}, A, 1, status), refine::kRejectedValue);
  EXPECT_EQ(status, pattern::kRefreshRefused);
  EXPECT_EQ(YCAL[1], -1.0);
  EXPECT_EQ(tm().tables().HELD.rfind("rd, parameter", 0), 0U);
  EXPECT_NE(tm().tables().HELD.find("(not above 0); the fit does not go there."), std::string::npos);
  A[ix(rd)] = 0.015;
  EXPECT_LT(refine::aoffn(tm(), pattern::Measured{X, Y, YCAL, n, NPTS}, A, 1, status), refine::kRejectedValue);
  EXPECT_EQ(status, 1);
}

// A trial of a line search of conjugate directions that the profile refuses for a width
// at some reflection is named for the iteration's note, as a least-squares cycle names
// it (the reflection, its angle, the width there, the parameters); the trial's values
// stay as they were tried, and a value refused for another reason keeps its own note.
TEST(ValueLimits, ALineSearchNamesAWidthTheProfileRefuses) {
  fd_test::Harness h(rd_and_sites_job());
  const int W = fd_test::Harness::par(1, 3), rd = fd_test::Harness::par(1, 10);
  h.codes({W, rd});
  auto& A = tm().params().A;
  ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
  const int n = h.job().NSTEP;
  std::vector<double> X = h.job().X, Y(ix(n) + 1, 100.0), YCAL(ix(n) + 1, -1.0);
  refine::PatternObjective f(tm(), X, Y, YCAL, h.job().NPAR, n);
  std::ostringstream listing;
  tm().set_listing(&listing);
  tm().tables().HELD.clear();

  auto full = A;
  full[ix(W)] = -1.0;
  const auto tried = full;
  EXPECT_EQ(f.value(full, 1), refine::kRejectedValue);
  EXPECT_EQ(full, tried);
  const std::string& held = tm().tables().HELD_WIDTH;
  EXPECT_EQ(held.rfind("the widths where the profile refuses them (Inappropriate U, V, W", 0), 0U) << held;
  EXPECT_NE(held.find("at 2-theta = "), std::string::npos) << held;
  EXPECT_NE(held.find("(reflection "), std::string::npos) << held;
  EXPECT_NE(held.find("are parameters"), std::string::npos) << held;
  EXPECT_NE(held.find("); the fit does not go there."), std::string::npos) << held;
  refine::note_held_value(tm(), "Iteration 3");
  EXPECT_EQ(listing.str().find("\n           Iteration 3: a step would take the widths where the profile refuses them ("),
            0U)
      << listing.str();
  EXPECT_TRUE(tm().tables().HELD_WIDTH.empty());

  // rd refused, then a width: each keeps its note, rd's first.
  full = A;
  full[ix(rd)] = -0.001;
  EXPECT_EQ(f.value(full, 1), refine::kRejectedValue);
  EXPECT_EQ(tm().tables().HELD.rfind("rd, parameter", 0), 0U) << tm().tables().HELD;
  full = tried;
  EXPECT_EQ(f.value(full, 1), refine::kRejectedValue);
  listing.str("");
  refine::note_held_value(tm(), "Iteration 4");
  const std::string both = listing.str();
  EXPECT_EQ(both.find("\n           Iteration 4: a step would take rd, parameter"), 0U) << both;
  EXPECT_NE(both.find(".\n           Iteration 4: a step would take the widths where"), std::string::npos) << both;
  // Values the profile takes: no note.
  full = A;
  EXPECT_LT(f.value(full, 1), refine::kRejectedValue);
  EXPECT_TRUE(tm().tables().HELD.empty());
  EXPECT_TRUE(tm().tables().HELD_WIDTH.empty());
  tm().set_listing(nullptr);
}

}  // namespace
