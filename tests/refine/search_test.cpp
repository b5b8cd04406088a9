// The line search on functions of one step t: its trial sequence (doubling steps, the
// reversal, parabolas), where it ends, and its print-level-2 messages.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "refine/aoffn.hpp"
#include "refine/cdtables.hpp"
#include "refine/search.hpp"
#include "pattern/reflcols.hpp"
#include "refine/model.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "tests/refine/cd_fixture.hpp"
#include "tests/support/test_job.hpp"
#include "tests/support/nan.hpp"

using test_support::tm;

namespace {

using cd_test::FunctionObjective;
using cd_test::Fn;

using test_support::kNaN;

struct SearchRun {
  std::vector<double> trials;  // the steps t asked for, in order
  double t_end = 0.0;          // the step of xnew
  double fnew = 0.0;
  int nfunct = 0;
  std::string listing;
  refine::SearchEnd ending = refine::SearchEnd::kNoGain;
};

// One search from x = x0 along w = step, entering value OF (f(x0) when not given), the
// last evaluation at `aprev` (never evaluated when not given).
SearchRun run(const Fn& f, int print_level = 2, double x0 = 0.0, double step = 1.0, double of = kNaN,
              double aprev = kNaN) {
  refine_test::Fresh fx;
  cd_test::variables(1);
  auto& T = tm().condir_tables();
  T.print_level = print_level;
  const std::vector<double> x{0.0, x0}, w{0.0, step};
  T.OF = std::isnan(of) ? f(x) : of;
  T.APREV = {0.0, aprev};
  FunctionObjective obj(1, f);
  std::vector<double> full(2, 0.0), xnew(2, 0.0);
  SearchRun r;
  r.ending = refine::search(tm(), obj, full, 1, x, w, xnew, r.fnew);
  for (const auto& v : obj.trials) r.trials.push_back((v[1] - x0) / step);
  r.t_end = (xnew[1] - x0) / step;
  r.nfunct = T.NFUNCT;
  r.listing = fx.out.str();
  return r;
}

const std::string kIndependent = "\n           Search failed.  Function value independent of searchdirection.\n";
const std::string kRounding = "\n           Search failed.  Location of minimum limited by rounding.\n";

TEST(Search, QuadraticBracketsByDoublingThenParabolasAndEndsAtTheBetterPointWhenATrialRepeats) {
  // Minimum 1 at t = 2.5: steps 1, 3, 7 bracket it, the midpoint 5 of the last interval
  // is tried, and the parabola through 1, 3, 5 hits 2.5 exactly. The next parabola gives
  // 2.5 again, the point just evaluated: the search ends there, not at the entering point.
  const auto r = run([](const std::vector<double>& v) { return (v[1] - 2.5) * (v[1] - 2.5) + 1.0; });
  EXPECT_EQ(r.trials, (std::vector<double>{1.0, 3.0, 7.0, 5.0, 2.5}));
  EXPECT_EQ(r.t_end, 2.5);
  EXPECT_EQ(r.fnew, 1.0);
  EXPECT_EQ(r.nfunct, 5);
  EXPECT_EQ(r.listing, "");
}

TEST(Search, FirstStepRisingReversesAndBothRisingGivesTheParabolaThroughMinusOneZeroOne) {
  // (t + 0.2)^2: f(1) and f(-1) exceed f(0); the vertex of the parabola through -1, 0, 1
  // is -0.2.
  const auto r = run([](const std::vector<double>& v) { return (v[1] + 0.2) * (v[1] + 0.2); });
  ASSERT_GE(r.trials.size(), 3U);
  EXPECT_EQ(r.trials[0], 1.0);
  EXPECT_EQ(r.trials[1], -1.0);
  EXPECT_NEAR(r.trials[2], -0.2, 1e-15);
  EXPECT_NEAR(r.t_end, -0.2, 1e-12);
  EXPECT_LT(r.fnew, 1e-20);
  EXPECT_EQ(r.listing, "");
}

TEST(Search, QuarticClosesInWithinTheToleranceOnTheObjective) {
  // (t - 1.7)^4 + 1 is flat at its minimum: the search stops once a parabola step
  // changes the value by less than 0.001 of it.
  const auto f = [](const std::vector<double>& v) { return std::pow(v[1] - 1.7, 4) + 1.0; };
  const auto r = run(f);
  ASSERT_GE(r.trials.size(), 3U);
  EXPECT_EQ(r.trials[0], 1.0);
  EXPECT_EQ(r.trials[1], 3.0);
  EXPECT_LT(r.fnew, f({0.0, 1.0}));
  EXPECT_NEAR(r.fnew, 1.0, 1e-3);
  EXPECT_EQ(r.fnew, f({0.0, r.t_end}));
  EXPECT_EQ(static_cast<int>(r.trials.size()), r.nfunct);
}

TEST(Search, ConstantEndsAtTheEnteringPointAsIndependentOfTheDirection) {
  const Fn c = [](const std::vector<double>&) { return 4.0; };
  const auto r = run(c);
  EXPECT_EQ(r.trials, (std::vector<double>{1.0}));
  EXPECT_EQ(r.t_end, 0.0);
  EXPECT_EQ(r.fnew, 4.0);
  EXPECT_EQ(r.listing, kIndependent);  // the first component of w is not 0: no more
  EXPECT_EQ(run(c, 1).listing, "");    // messages only at print level 2
}

TEST(Search, MonotoneDecreasingFollowsTheDoublingStepsUntilTheValuesNoLongerDiffer) {
  // exp(t) falls towards negative t: 1 rises, then -1, -3, ..., -1023 fall, and at
  // -2047 the value is 0 as at -1023 (underflow).
  const auto r = run([](const std::vector<double>& v) { return std::exp(v[1]); });
  std::vector<double> expected{1.0};
  for (double t = -1.0; t >= -2047.0; t = 2.0 * t - 1.0) expected.push_back(t);
  EXPECT_EQ(r.trials, expected);
  EXPECT_EQ(r.t_end, -1023.0);
  EXPECT_EQ(r.fnew, 0.0);
  EXPECT_EQ(r.listing, kIndependent);
}

TEST(Search, UnboundedDecreaseEndsAtTheLastFiniteStep) {
  // -t has no minimum: the steps double until they overflow; the infinite step is
  // refused like a refused parameter set and the search keeps its last finite point.
  const auto r = run([](const std::vector<double>& v) { return -v[1]; });
  EXPECT_TRUE(std::isfinite(r.t_end));
  EXPECT_GT(r.t_end, 1e300);
  EXPECT_EQ(r.fnew, -r.t_end);
}

TEST(Search, RefusedRegionAndNaNCountAsHigherValuesAlike) {
  // Beyond t = 2.8 the objective refuses the parameters (the 1.0E20 sentinel) or gives
  // NaN: the search stays on the accepted side, the same way for both.
  const auto region = [](double bad) {
    return [bad](const std::vector<double>& v) { return v[1] < 2.8 ? (v[1] - 2.5) * (v[1] - 2.5) : bad; };
  };
  const auto refused = run(region(refine::kRejectedValue));
  const auto nan = run(region(kNaN));
  EXPECT_EQ(refused.trials[0], 1.0);
  EXPECT_EQ(refused.trials[1], 3.0);
  for (double t : refused.trials) EXPECT_TRUE(std::isfinite(t));
  EXPECT_LT(refused.t_end, 2.8);
  EXPECT_LE(refused.fnew, 2.25);  // f(1)
  EXPECT_EQ(nan.trials, refused.trials);
  EXPECT_EQ(nan.t_end, refused.t_end);
  EXPECT_EQ(nan.fnew, refused.fnew);
  EXPECT_EQ(nan.listing, refused.listing);
}

TEST(Search, MinimumBetweenRefusedStepsOnBothSidesIsFoundInsideTheRegion) {
  // As widths whose squares turn negative a little way from the entering point: the
  // objective is defined only for |t| < 0.3, its minimum at t = 0.2. The steps +1 and -1
  // are both refused; each is moved back towards the entering point until the objective
  // is defined, and the search goes on inside the region to the minimum.
  const Fn f = [](const std::vector<double>& v) {
    return std::fabs(v[1]) < 0.3 ? 1.0 + (v[1] - 0.2) * (v[1] - 0.2) : refine::kRejectedValue;
  };
  const auto r = run(f, 0);
  EXPECT_EQ(r.ending, refine::SearchEnd::kLower);
  EXPECT_NEAR(r.t_end, 0.2, 0.02);
  EXPECT_LT(r.fnew, 1.0 + 4e-4);
  for (double t : r.trials) EXPECT_TRUE(std::isfinite(t));
  EXPECT_LT(r.nfunct, 40);
}

// A width at some reflection, linear in the parameters as the profile's are, refused
// where it is not above 0; `skew` offsets the width the objective gives for the edge's
// location from the one it refuses with (the angle the cell moves).
class WidthObjective : public FunctionObjective {
 public:
  WidthObjective(Fn f, Fn width, double skew = 0.0)
      : FunctionObjective(1, [this, f](const std::vector<double>& v) {
          refused_ = !(width_(v) > 0.0);
          return refused_ ? refine::kRejectedValue : f(v);
        }),
        width_(std::move(width)),
        skew_(skew) {}
  double refused_width(const std::vector<double>& full) const override {
    return refused_ ? width_(full) + skew_ : std::nan("");
  }

 private:
  Fn width_;
  double skew_;
  bool refused_ = false;
};

// One search from t = 0 along t as run() makes it, on a WidthObjective.
SearchRun run_at_width(const Fn& f, const Fn& width, double skew = 0.0) {
  refine_test::Fresh fx;
  cd_test::variables(1);
  auto& T = tm().condir_tables();
  T.print_level = 0;
  const std::vector<double> x{0.0, 0.0}, w{0.0, 1.0};
  T.OF = f(x);
  WidthObjective obj(f, width, skew);
  std::vector<double> full(2, 0.0), xnew(2, 0.0);
  SearchRun r;
  r.ending = refine::search(tm(), obj, full, 1, x, w, xnew, r.fnew);
  for (const auto& v : obj.trials) r.trials.push_back(v[1]);
  r.t_end = xnew[1];
  r.nfunct = T.NFUNCT;
  return r;
}

TEST(Search, AStepRefusedForAWidthGoesToJustInsideTheEdgeTheWidthsLocate) {
  // The width 0.37 - t reaches 0 at t = 0.37 (a Gaussian sigma**2 vanishing at a high
  // angle). Halving back from the refused first step used to creep up on the edge from
  // inside, a refused step and an accepted one each time, and end short of it.
  struct Case {
    const char* what;
    Fn f;
    double skew;    // of the width the objective gives for the edge's location
    double end_lo;  // where the search must end
    double end_hi;
    int most;  // evaluations at most
  };
  const Fn width = [](const std::vector<double>& v) { return 0.37 - v[1]; };
  const Fn falling = [](const std::vector<double>& v) { return 5.0 - v[1]; };
  const Case cases[] = {
      // The refused step 1, then the edge's step (where the width is 1 % of its value at
      // t = 0): lower, and the end (no step beyond).
      {"falling up to the edge", falling, 0.0, 0.37 * (1.0 - 2e-2), 0.37, 2},
      // Higher at the edge's step than at t = 0: the other way, and the parabolas find
      // the minimum inside.
      {"a minimum inside", [](const std::vector<double>& v) { return (v[1] - 0.15) * (v[1] - 0.15); }, 0.0,
       0.15 - 1e-3, 0.15 + 1e-3, 30},
      // The edge located beyond the true one: its step is refused too, each one nearer;
      // the search then halves from the nearest, and goes on inside.
      {"an edge located beyond the true one", falling, 0.01, 0.3, 0.37, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_at_width(c.f, width, c.skew);
    EXPECT_EQ(r.ending, refine::SearchEnd::kLower);
    EXPECT_GE(r.t_end, c.end_lo);
    EXPECT_LE(r.t_end, c.end_hi);
    EXPECT_EQ(r.fnew, c.f({0.0, r.t_end}));
    EXPECT_LE(r.nfunct, c.most);
    ASSERT_FALSE(r.trials.empty());
    EXPECT_EQ(r.trials[0], 1.0);
  }
  // The edge on the negative side, after a first step that rises.
  const auto back = run_at_width([](const std::vector<double>& v) { return 5.0 + v[1]; },
                                 [](const std::vector<double>& v) { return 0.37 + v[1]; });
  EXPECT_NEAR(back.t_end, -0.37, 0.37 * 2e-2);
  EXPECT_LE(back.nfunct, 4);
}

TEST(Search, EndingsTellANoGainFromASearchThatCouldNotLook) {
  struct Case {
    const char* what;
    Fn f;
    refine::SearchEnd ending;
  };
  const Case cases[] = {
      {"a lower point", [](const std::vector<double>& v) { return (v[1] - 2.5) * (v[1] - 2.5); },
       refine::SearchEnd::kLower},
      {"the minimum at the entering point", [](const std::vector<double>& v) { return 1.0 + v[1] * v[1]; },
       refine::SearchEnd::kNoGain},
      {"refused on both sides, however close",
       [](const std::vector<double>& v) { return v[1] == 0.0 ? 1.0 : refine::kRejectedValue; },
       refine::SearchEnd::kFailed},
      {"not a number on both sides", [](const std::vector<double>& v) { return v[1] == 0.0 ? 1.0 : kNaN; },
       refine::SearchEnd::kFailed},
  };
  for (const auto& c : cases) {
    const auto r = run(c.f, 0);
    EXPECT_EQ(r.ending, c.ending) << c.what;
    if (c.ending != refine::SearchEnd::kLower) {
      EXPECT_EQ(r.t_end, 0.0) << c.what;
      EXPECT_EQ(r.fnew, c.f({0.0, 0.0})) << c.what;
    }
    EXPECT_LT(r.nfunct, 100) << c.what;  // halving towards the entering point stops
  }
  // A search that cannot take a single step (the step moves no parameter) looked nowhere.
  const auto still = run([](const std::vector<double>& v) { return v[1] * v[1]; }, 0, 1.0, 1e-17, 1.0, 1.0);
  EXPECT_EQ(still.ending, refine::SearchEnd::kFailed);
}

TEST(Search, AStepTooSmallToMoveTheLastEvaluatedPointEndsWithoutAnEvaluation) {
  const auto r = run([](const std::vector<double>& v) { return v[1] * v[1]; }, 2, 1.0, 1e-17, 1.0, 1.0);
  EXPECT_TRUE(r.trials.empty());
  EXPECT_EQ(r.nfunct, 0);
  EXPECT_EQ(r.t_end, 0.0);
  EXPECT_EQ(r.fnew, 1.0);
  EXPECT_EQ(r.listing, "");
}

TEST(Search, MinimumAtTheEnteringPointReducesTheToleranceThenFailsOnRounding) {
  // The entering value 1e-30 lies just above f(0) = 0 (as after a refresh that moved
  // it): the parabola through -1, 0, 1 ends at the entering point itself, so the
  // tolerance is reduced once and the unchanged step ends the search as a rounding
  // failure at the entering point.
  const auto r = run([](const std::vector<double>& v) { return v[1] * v[1]; }, 2, 0.0, 1.0, 1e-30);
  EXPECT_EQ(r.trials, (std::vector<double>{1.0, -1.0, 0.0}));
  EXPECT_EQ(r.t_end, 0.0);
  EXPECT_EQ(r.fnew, 1e-30);
  EXPECT_EQ(r.listing, kRounding + "\n           Tolerance reduced 1 time(s)\n");
}

TEST(Search, NoImprovementAlongALaterCoordinateWritesTheGradientStepMessage) {
  refine_test::Fresh fx;
  cd_test::variables(2);
  auto& T = tm().condir_tables();
  T.print_level = 2;
  T.ITER = 3;
  T.NFUNCT = 7;
  T.OF = 4.0;
  FunctionObjective obj(2, [](const std::vector<double>&) { return 4.0; });
  const std::vector<double> x{0.0, 0.5, 0.5}, w{0.0, 0.0, 1.0};
  std::vector<double> full(3, 0.0), xnew(3, 0.0);
  double fnew = 0.0;
  refine::search(tm(), obj, full, 2, x, w, xnew, fnew);
  EXPECT_EQ(xnew, x);
  EXPECT_EQ(fx.out.str(), kIndependent +
                              "\n           Search failed on a gradient step.  Search terminated.\n\n"
                              "           ITER   =  3     NFUNCT =     8     NDRV   =  0\n"
                              "           OF =  4.00000    \n\n");
}

// The flags of the two phases after one setnwc call: which parameters are refined,
// which of them (or of the fixed ones) moved since the last evaluation.
struct SearchFlagCase {
  const char* what;
  int nmode;
  std::vector<int> refined, moved;
  std::array<int, 2> lat, prf, po, sf;  // phase 1, phase 2
};

TEST(Setnwc, FlagsFollowTheParametersThatChanged) {
  // Global block 1..20 (shifts 1..8, background 9..20), one individual peak 21..24,
  // phase 1 at 25 (scale), profile 26..39, orientation 40..41, cell 42..47, structure
  // 48..52; phase 2 the same from 53.
  const std::vector<SearchFlagCase> cases = {
      {"scale factor only", 0, {25}, {25}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {"background only", 0, {9, 10}, {9, 10}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {"lattice, Rietveld", 0, {42, 43}, {43}, {1, 0}, {1, 0}, {0, 0}, {1, 0}},
      {"lattice, Le Bail", 4, {42}, {42}, {1, 0}, {1, 0}, {0, 0}, {0, 0}},
      {"lattice and structure, Le Bail", 4, {42, 50}, {42, 50}, {1, 0}, {1, 0}, {0, 0}, {0, 0}},
      {"refined profile parameter, unchanged", 0, {26}, {}, {0, 0}, {1, 0}, {0, 0}, {0, 0}},
      {"refined individual peak, unchanged", 0, {22}, {}, {0, 0}, {1, 1}, {0, 0}, {0, 0}},
      {"zero shift changed", 0, {1}, {1}, {0, 0}, {1, 1}, {0, 0}, {0, 0}},
      {"zero shift refined, unchanged", 0, {1}, {}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {"orientation of phase 2", 0, {68}, {68}, {0, 0}, {0, 0}, {0, 1}, {0, 0}},
      {"structure of phase 2", 0, {78}, {78}, {0, 0}, {0, 0}, {0, 0}, {0, 1}},
      {"a fixed cell constant moved", 0, {}, {42}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
  };
  for (const auto& fc : cases) {
    refine_test::Fresh fx;
    refine_test::two_phases_after_one_peak();
    tm().controls().NMODE = fc.nmode;
    auto& P = tm().params();
    constexpr int npar = 80;
    for (const int i : fc.refined) P.ID[static_cast<std::size_t>(i)] = shared::kRefined;
    std::vector<double> full(npar + 1, 0.5);
    tm().condir_tables().APREV = full;
    for (const int i : fc.moved) full[static_cast<std::size_t>(i)] += 0.25;
    auto& F = tm().phase_refresh();
    for (int p = 1; p <= 2; ++p) F.NEWLAT[static_cast<std::size_t>(p)] = F.NEWPRF[static_cast<std::size_t>(p)] =
        F.NEWPO[static_cast<std::size_t>(p)] = F.NEWSF[static_cast<std::size_t>(p)] = 7;
    refine::setnwc(tm(), full, npar);
    EXPECT_EQ((std::array<int, 2>{F.NEWLAT[1], F.NEWLAT[2]}), fc.lat) << fc.what;
    EXPECT_EQ((std::array<int, 2>{F.NEWPRF[1], F.NEWPRF[2]}), fc.prf) << fc.what;
    EXPECT_EQ((std::array<int, 2>{F.NEWPO[1], F.NEWPO[2]}), fc.po) << fc.what;
    EXPECT_EQ((std::array<int, 2>{F.NEWSF[1], F.NEWSF[2]}), fc.sf) << fc.what;
    EXPECT_EQ(tm().condir_tables().APREV, full) << fc.what;
  }
}

}  // namespace
