// What the e.s.d.s say of a refined scale factor at the end of a fit: within its e.s.d.
// of zero (on its magnitude), the phase's calculated peaks are lost when no reflection
// of the phase has its centre among the points in use, and the phase is merely not
// detected when one has; a scale beyond its e.s.d., of either sign, is neither. And the
// ending's line and verdict follow from the state kept, the lost peaks included.
#include "refine/ending.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pattern/measured.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/update.hpp"
#include "refine/tables.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/derivatives_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

// The highest profile centre of the phase's reflections (radians).
double top_centre() {
  const auto& R = tm().reflections();
  const auto& C = tm().reflcols();
  double top = 0.0;
  for (int k = 1; k <= R.NREFL; ++k) top = std::max(top, R.TWOTH(k) - C.PSHIFT0(k));
  return top;
}

TEST(ScaleJudgement, LostOnlyWhereThePeaksHaveLeftTheDataAndNeverBeyondTheEsd) {
  fd_test::Harness h(fd_test::tch_axial_job());
  const int s = fd_test::Harness::par(1, 0);
  h.codes({s});
  auto& A = tm().params().A;
  ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
  ASSERT_GT(tm().reflections().NREFL, 0);

  // The data as built (every centre among them), and points above every centre.
  const std::vector<double>& all = h.job().X;
  const double top = top_centre();
  ASSERT_LT(top, all[ix(h.job().NSTEP)] - 0.5 * fd_test::kDeg);
  std::vector<double> above{0.0};
  for (double x = top + 0.2 * fd_test::kDeg; x < top + 2.0 * fd_test::kDeg; x += 0.02 * fd_test::kDeg)
    above.push_back(x);
  const int n_above = static_cast<int>(above.size()) - 1;
  const std::vector<double> y_all(all.size(), 1.0), y_above(above.size(), 1.0);
  const pattern::MeasuredView in_data{all, y_all, y_all, h.job().NSTEP, h.job().NSTEP};
  const pattern::MeasuredView beyond{above, y_above, y_above, n_above, n_above};

  const struct {
    const char* what;
    double value, su;
    bool peaks_in_data;
    bool lost, undetected;
  } cases[] = {
      {"within its e.s.d., peaks in the data", 4.0e-4, 1.0e-3, true, false, true},
      {"within its e.s.d., peaks out of the data", 4.0e-4, 1.0e-3, false, true, false},
      {"negative within its e.s.d., peaks in the data", -4.0e-4, 1.0e-3, true, false, true},
      {"negative within its e.s.d., peaks out of the data", -4.0e-4, 1.0e-3, false, true, false},
      // A negative scale beyond its e.s.d. is no phase the data cannot show.
      {"negative beyond its e.s.d., peaks in the data", -2.0e-3, 1.0e-3, true, false, false},
      {"negative beyond its e.s.d., peaks out of the data", -2.0e-3, 1.0e-3, false, false, false},
      {"beyond its e.s.d., peaks out of the data", 2.0e-3, 1.0e-3, false, false, false},
      {"no e.s.d.", 4.0e-4, 0.0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> value(A.begin(), A.end()), su(value.size(), 0.0);
    value[ix(s)] = c.value;
    su[ix(s)] = c.su;
    // The intensities are those of the tables, at their own scale: the judgement reads
    // where the peaks are, not how strong they are.
    const auto j = refine::judge_scales(tm(), value, su, c.peaks_in_data ? in_data : beyond);
    const std::string named = "parameter " + std::to_string(s) + " (";
    const std::string values = (c.value < 0.0 ? "-" : "") + std::string("4.00E-04 within its e.s.d. 1.00E-03 of zero");
    EXPECT_EQ(!j.lost.empty(), c.lost) << j.lost;
    EXPECT_EQ(!j.undetected.empty(), c.undetected) << j.undetected;
    for (const std::string* text : {&j.lost, &j.undetected}) {
      if (text->empty()) continue;
      EXPECT_EQ(text->rfind(named, 0), 0U) << *text;
      EXPECT_NE(text->find(" = " + values), std::string::npos) << *text;
    }
  }
}

// The ending's line and verdict are functions of the state kept: a nearly singular
// matrix found after the line keeps the lost peaks in it, and the note names a phase
// not detected under a convergence.
TEST(ScaleJudgement, TheLineAndTheVerdictFollowTheKeptState) {
  refine::RefinementEnding e;
  e.known = true;
  e.kind = refine::Ending::kConverged;
  EXPECT_TRUE(refine::converged(e));
  EXPECT_EQ(refine::line_of(e), refine::ending_line(refine::Ending::kConverged));
  EXPECT_TRUE(refine::undetected_note(e).empty());

  e.undetected = "parameter 45 (Scale factor, s, phase 2) = 6.00E-08 within its e.s.d. 1.50E-07 of zero";
  EXPECT_TRUE(refine::converged(e));
  EXPECT_EQ(refine::line_of(e), refine::ending_line(refine::Ending::kConverged));
  EXPECT_EQ(refine::undetected_note(e),
            "Scale factor within its e.s.d. of zero, its phase's calculated peaks in the data: " +
                e.undetected + ".");

  e.lost = "parameter 21 (Scale factor, s, phase 1) = 1.50E-05 within its e.s.d. 1.92E-05 of zero";
  EXPECT_FALSE(refine::converged(e));
  EXPECT_EQ(refine::line_of(e), "Refinement stopped where the calculated peaks are lost: " + e.lost + "; not converged.");
  e.nearly_singular = true;
  EXPECT_FALSE(refine::converged(e));
  EXPECT_EQ(refine::line_of(e).rfind("Refinement stopped where the calculated peaks are lost: " + e.lost, 0), 0U);
  EXPECT_NE(refine::line_of(e).find("The normal matrix is nearly singular"), std::string::npos);

  e.kind = refine::Ending::kCycles;
  e.count = 5;
  e.nearly_singular = false;
  EXPECT_FALSE(refine::converged(e));
  EXPECT_EQ(refine::line_of(e), refine::ending_line(refine::Ending::kCycles, 5) +
                                    " The calculated peaks are lost: " + e.lost + ".");
}

}  // namespace
