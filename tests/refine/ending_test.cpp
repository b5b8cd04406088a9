// What the e.s.d.s say of a refined scale factor at the end of a fit: within its e.s.d.
// of zero (on its magnitude), the phase's calculated peaks are lost when no reflection
// of the phase has its centre among the points in use, and the phase is merely not
// detected when one has; a scale beyond its e.s.d., of either sign, is neither. And the
// ending's line and verdict follow from the state kept, the lost peaks included.
#include "refine/ending.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "pattern/measured.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/update.hpp"
#include "refine/tables.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"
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

// The ending line of a nearly singular fit blames what made the matrix so: the data,
// in the words that readers of the listing match, or a width pinned at zero, whether the
// fit stopped short of a minimum or with its objective steady.
TEST(ScaleJudgement, ANearlySingularLineBlamesThePinnedWidthOrElseTheData) {
  const std::string pin =
      "the Gaussian width of phase 1 is pinned at zero at reflection 4 3 3 (2-theta = 87.376 deg), where its "
      "parameters named above cannot move further";
  const struct {
    refine::Ending kind;
    std::string pinned;
    std::string line;
  } cases[] = {
      {refine::Ending::kCycles, "",
       "Refinement stopped after NCYCL =   1 cycles; not converged. The normal matrix is nearly singular: the "
       "parameters named above are not determined by the data."},
      {refine::Ending::kCycles, pin,
       "Refinement stopped after NCYCL =   1 cycles; not converged. The normal matrix is nearly singular: " + pin +
           "; not a lack of data."},
      {refine::Ending::kAtMinimum, "",
       "Refinement stopped with the objective function steady at a nearly singular normal matrix: the parameters "
       "named above are not determined by the data; not converged."},
      {refine::Ending::kConverged, pin,
       "Refinement stopped with the objective function steady at a nearly singular normal matrix: " + pin +
           ", not a lack of data; not converged."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    refine::RefinementEnding e;
    e.known = true;
    e.kind = c.kind;
    e.count = 1;
    e.nearly_singular = true;
    e.pinned = c.pinned;
    EXPECT_EQ(refine::line_of(e), c.line);
    EXPECT_FALSE(refine::converged(e));
    // Kept from an earlier matrix, a cause says nothing of a matrix not nearly singular.
    e.nearly_singular = false;
    EXPECT_EQ(refine::line_of(e).find("nearly singular"), std::string::npos);
  }
}

// A near-dependence is blamed on a pinned width only where it holds two or more of the
// width's parameters and the width squared is at zero, against its terms, at a
// reflection among the points in use. The TCH phase's U, V, W are set so that sigma**2
// = a (tan(theta) - t0)**2 with t0 = tan(theta) of one reflection: zero there by
// construction, (a small W added to keep it above zero); a W larger by a millionth of
// its terms leaves the width room.
TEST(PinnedWidth, NamedOnlyForADependenceOfTheWidthAtAReflectionWhereItIsZero) {
  fd_test::Harness h(fd_test::tch_axial_job());
  const int s = fd_test::Harness::par(1, 0), u = fd_test::Harness::par(1, 1), v = fd_test::Harness::par(1, 2),
            w = fd_test::Harness::par(1, 3);
  h.codes({s, u, v, w});
  auto& A = tm().params().A;
  ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
  const auto& R = tm().reflections();
  ASSERT_GT(R.NREFL, 2);
  // A reflection in the middle of the pattern, and it as the text may give it: it or
  // another at its angle (the phase is acentric: h k l and -h -k -l are two entries).
  const int k = R.IORDER(R.NREFL / 2);
  const double t0 = std::tan(R.THETA(k));
  std::vector<std::string> at;
  for (int i = 1; i <= R.NREFL; ++i) {
    if (R.THETA(i) != R.THETA(k)) continue;
    char text[64];
    std::snprintf(text, sizeof text, "reflection %d %d %d (2-theta = %.3f deg)", R.IH(i), R.IK(i), R.IL(i),
                  R.TWOTH(i) * shared::kDataRadToDeg);
    at.emplace_back(text);
  }
  const double a = 0.004 * fd_test::kDeg * fd_test::kDeg;

  const std::vector<double>& all = h.job().X;
  const std::vector<double> y(all.size(), 1.0);
  const std::vector<double> none{0.0, 1.0e-3, 2.0e-3};  // two points below every peak
  const pattern::MeasuredView in_data{all, y, y, h.job().NSTEP, h.job().NSTEP};
  const pattern::MeasuredView below{none, none, none, 2, 2};
  const auto var = [](int j) { return tm().params().NVARNO[ix(j)]; };

  const struct {
    const char* what;
    std::vector<int> named;  // the parameters of the dependence
    double room;             // W above a t0**2, in units of a t0**2
    bool in_data;
    bool blamed;
  } cases[] = {
      {"U, V, W at a pinned width", {w, v, u}, 1.0e-12, true, true},
      {"W and V", {w, v}, 1.0e-12, true, true},
      {"W and the scale", {w, s}, 1.0e-12, true, false},
      {"the width given room", {w, v, u}, 1.0e-6, true, false},
      {"the reflection outside the points in use", {w, v, u}, 1.0e-12, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> B(A.begin(), A.end());
    B[ix(u)] = a;
    B[ix(v)] = -2.0 * a * t0;
    B[ix(w)] = a * t0 * t0 * (1.0 + c.room);
    refine::Dependence d;
    d.ratio = 1.0e-11;
    for (const int j : c.named) d.variables.push_back(var(j));
    const std::string text = refine::pinned_width(tm(), B, d, c.in_data ? in_data : below);
    if (!c.blamed) {
      EXPECT_EQ(text, "");
      continue;
    }
    const std::string start = "the Gaussian width of phase 1 is pinned at zero at ";
    const std::string end = ", where its parameters named above cannot move further";
    ASSERT_GT(text.size(), start.size() + end.size()) << text;
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    const std::string where = text.substr(start.size(), text.size() - start.size() - end.size());
    EXPECT_NE(std::find(at.begin(), at.end(), where), at.end()) << where;
  }
}

}  // namespace
