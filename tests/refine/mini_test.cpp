// Powell's method on quadratics with known minima: the direction replacement, the
// convergence without a report, the step rescaling and the return to the best record.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pattern/reflcols.hpp"
#include "refine/cdtables.hpp"
#include "refine/cholesky.hpp"
#include "refine/mini.hpp"
#include "refine/model.hpp"
#include "shared/controls.hpp"
#include "tests/refine/cd_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using cd_test::FunctionObjective;
using cd_test::Fn;

struct MiniRun {
  refine::Ending ending = refine::Ending::kIterations;
  std::vector<double> x;
  int iter = 0, nrepl = 0, nfunct = 0, reports = 0;
  double of = 0.0, step = 0.0;
  std::string listing;
};

MiniRun run(int n, const Fn& f, std::vector<double> x, double step, double acc, int miter,
            FunctionObjective* obj = nullptr) {
  refine_test::Fresh fx;
  cd_test::variables(n);
  auto& c = tm().controls();
  c.STEP = step;
  c.ACC = acc;
  c.MITER = miter;
  FunctionObjective local(n, f);
  FunctionObjective& o = obj != nullptr ? *obj : local;
  std::vector<double> full = x;  // parameter i is variable i
  const refine::Ending ending = refine::mini(tm(), o, full, n, x);
  const auto& T = tm().condir_tables();
  return {ending, x, T.ITER, T.NREPL, T.NFUNCT, o.reports, T.OF, c.STEP, fx.out.str()};
}

// 0.5 + u'Hu with u = v - (1, 2): strongly correlated variables.
double valley2(const std::vector<double>& v) {
  const double a = v[1] - 1.0, b = v[2] - 2.0;
  return 0.5 + a * a + b * b + 1.8 * a * b;
}

// 0.25 + u'Hu with u = v - (1, -2, 0.5), H positive definite with every pair correlated.
double bowl3(const std::vector<double>& v) {
  const double a = v[1] - 1.0, b = v[2] + 2.0, c = v[3] - 0.5;
  return 0.25 + a * a + 2.0 * b * b + 1.5 * c * c + 1.2 * a * b + 0.6 * a * c + 1.4 * b * c;
}

TEST(Mini, CorrelatedQuadraticInTwoDimensionsReplacesTheLastDirectionInTheFirstIteration) {
  // From (3, 0) = (1, 2) + (2, -2), with exact line minima: decreases 0.04 and 0.1444
  // (m = N = 2), f1 = 1.1156, the extrapolation (2.6, 0.76) gives 1.0264 < f0 = 1.3, and
  // Powell's test 2(f0 - 2 f1 + fE)((f0 - f1 - D)/(fE - f0))^2 = 0.0041 < D = 0.1444.
  const auto one = run(2, valley2, {0.0, 3.0, 0.0}, 0.5, 1e-6, 1);
  EXPECT_EQ(one.iter, 1);
  EXPECT_EQ(one.reports, 1);
  EXPECT_EQ(one.nrepl, 1);

  const auto all = run(2, valley2, {0.0, 3.0, 0.0}, 0.5, 1e-7, 100);
  EXPECT_LT(all.iter, 100);             // converged
  EXPECT_EQ(all.reports, all.iter);     // the converged iteration has no report
  EXPECT_NEAR(all.x[1], 1.0, 2e-3);
  EXPECT_NEAR(all.x[2], 2.0, 2e-3);
  EXPECT_NEAR(all.of, 0.5, 1e-6);
}

TEST(Mini, SeparableQuadraticNeverPassesPowellsTest) {
  // Axis searches reach the minimum at once; the reflected start point is as high as
  // the start, so no direction is replaced.
  const Fn separable = [](const std::vector<double>& v) {
    return (v[1] - 1) * (v[1] - 1) + 4 * (v[2] + 3) * (v[2] + 3);
  };
  const auto r = run(2, separable, {0.0, 2.0, 1.0}, 0.5, 1e-6, 20);
  EXPECT_EQ(r.nrepl, 0);
  EXPECT_NEAR(r.x[1], 1.0, 1e-3);
  EXPECT_NEAR(r.x[2], -3.0, 1e-3);
}

TEST(Mini, CorrelatedQuadraticInThreeDimensionsConverges) {
  const auto r = run(3, bowl3, {0.0, 4.0, 1.0, -2.0}, 0.3, 1e-8, 200);
  EXPECT_LT(r.iter, 200);
  EXPECT_GE(r.nrepl, 1);
  EXPECT_EQ(r.reports, r.iter);
  EXPECT_NEAR(r.x[1], 1.0, 1e-3);
  EXPECT_NEAR(r.x[2], -2.0, 1e-3);
  EXPECT_NEAR(r.x[3], 0.5, 1e-3);
  EXPECT_NEAR(r.of, 0.25, 1e-7);
}

TEST(Mini, NoVariableEvaluatesAndPrintsTheStartThenConverges) {
  FunctionObjective obj(0, [](const std::vector<double>&) { return 2.5; });
  const auto r = run(0, nullptr, {0.0}, 0.5, 1e-6, 5, &obj);
  EXPECT_EQ(r.iter, 0);
  EXPECT_EQ(r.reports, 0);
  EXPECT_EQ(r.nfunct, 1);
  EXPECT_EQ(obj.trials.size(), 1U);
  EXPECT_EQ(r.listing, "\n           Calculation from initial parameters\n           OF =  2.50000    \n");
}

TEST(Mini, StepFollowsTheDecreaseOfTheIteration) {
  // STEP = 0.4 sqrt(f0 - OF), at most 1: a decrease of 0.01 gives 0.04, one of 49 gives 1.
  const Fn f = [](const std::vector<double>& v) { return (v[1] - 3.0) * (v[1] - 3.0) + 1.0; };
  const auto small = run(1, f, {0.0, 2.9}, 0.1, 1e-9, 1);
  EXPECT_EQ(small.iter, 1);
  EXPECT_DOUBLE_EQ(small.step, 0.4 * std::sqrt(f({0.0, 2.9}) - small.of));
  EXPECT_NEAR(small.step, 0.04, 1e-4);
  const auto large = run(1, f, {0.0, 10.0}, 0.1, 1e-9, 1);
  EXPECT_EQ(large.step, 1.0);
}

TEST(Mini, MiterOneAllowsOneIterationAndOneReport) {
  const auto r = run(3, bowl3, {0.0, 4.0, 1.0, -2.0}, 0.3, 1e-12, 1);
  EXPECT_EQ(r.iter, 1);
  EXPECT_EQ(r.reports, 1);
}

TEST(Mini, AReportThatRaisesTheObjectiveEndsTheMethodAtTheBestRecord) {
  // As a re-estimation of Le Bail intensities that makes the fit worse: the second
  // report adds 1 to the objective, so the method goes back to the first report's point.
  FunctionObjective obj(2, valley2);
  obj.keep = true;
  obj.raise_step = 1.0;
  const auto r = run(2, valley2, {0.0, 3.0, 0.0}, 0.5, 1e-12, 10, &obj);
  EXPECT_EQ(r.iter, 2);
  EXPECT_EQ(r.ending, refine::Ending::kLeBailRise);
  EXPECT_EQ(obj.restores, 1);
  ASSERT_EQ(obj.reported.size(), 2U);
  EXPECT_EQ(r.x, obj.reported[0]);
  EXPECT_EQ(r.of, valley2(obj.reported[0]));
  const std::string expect_tail = "\n           The objective function is greater than the minimum one.\n";
  const auto at = r.listing.find(expect_tail);
  ASSERT_NE(at, std::string::npos) << r.listing;
  const std::string tail = r.listing.substr(at + expect_tail.size());
  EXPECT_EQ(tail.rfind("           OF(min) =", 0), 0U) << tail;
  EXPECT_NE(tail.find("  OF ="), std::string::npos) << tail;
  EXPECT_NE(tail.find("\n           Arrays A and YINC (integrated intensities) have been restored.\n"),
            std::string::npos);
}

// A model term that the report changes, as the re-estimation of Le Bail intensities
// does: the k-th report lowers it by drops[k] after printing the value, and the variables
// start at the minimum of the rest, so every iteration finds nothing to move. The
// method converges only after a reported iteration whose change of the model moved the
// objective by no more than ACC, the one before it having moved it no more either:
// a drop of 0 after one of 0.3 is not yet enough, since that iteration began 0.3 lower
// than the one before.
TEST(Mini, WithTheModelChangedByTheReportConvergenceWaitsForAReportThatMovesNothing) {
  class Reestimating : public FunctionObjective {
   public:
    explicit Reestimating(std::vector<double> drops)
        : FunctionObjective(2, valley2), drops_(std::move(drops)) {
      keep = true;
    }
    double value(std::vector<double>& full, int refresh) override {
      return FunctionObjective::value(full, refresh) + model_;
    }
    double report(std::vector<double>& full, std::vector<double>& x, refine::CdBest& best) override {
      const double printed = FunctionObjective::report(full, x, best);
      const auto k = static_cast<std::size_t>(reports - 1);
      model_ -= k < drops_.size() ? drops_[k] : 0.0;
      auto& T = tm().condir_tables();
      T.OF = value(full, 1);
      return printed;
    }
    void save_model(std::vector<double>& into) const override { into.assign(1, model_); }
    void restore_model(const std::vector<double>& from) override { model_ = from.at(0); }

   private:
    std::vector<double> drops_;
    double model_ = 10.0;
  };
  struct Case {
    std::vector<double> drops;
    int reports;  // the last one moved the objective by no more than ACC
  };
  // Drops relative to an objective of about 10: ACC 1e-6 is 1e-5 absolute.
  const Case cases[] = {
      {{}, 2},                        // the first report's iteration has none before it
      {{0.5, 0.0}, 3},                // the iteration after a drop of 0, its own report dropping 0
      {{0.5, 0.0, 0.3}, 5},           // that report drops 0.3: on, and once more after 0
      {{0.5, 0.0, 0.3, 0.0, 0.2}, 7},
      {{0.5, 4e-6, 4e-6}, 3},         // drops within ACC count as none
  };
  for (const auto& c : cases) {
    Reestimating f(c.drops);
    const auto r = run(2, nullptr, {0.0, 1.0, 2.0}, 0.1, 1e-6, 50, &f);
    SCOPED_TRACE(c.reports);
    EXPECT_EQ(r.ending, refine::Ending::kConvergedAcc);
    EXPECT_EQ(r.reports, c.reports);
    EXPECT_EQ(r.iter, c.reports);
    EXPECT_EQ(f.restores, 0);
  }
}

TEST(Mini, ReachesAMinimumNextToTheEdgeOfTheRegionWhereTheObjectiveIsDefined) {
  // Correlated, with the objective refused for v(2) <= 0.05 (as a width squared below
  // 0) and its minimum at (1, 0.1), just inside. From (3, 0.2) the first steps along
  // v(2) cross the edge; they are shortened, and the method ends at the minimum on its
  // convergence test.
  const Fn edge = [](const std::vector<double>& v) {
    if (v[2] <= 0.05) return refine::kRejectedValue;
    const double a = v[1] - 1.0, b = v[2] - 0.1;
    return 2.0 + a * a + 100.0 * b * b + 15.0 * a * b;
  };
  const auto r = run(2, edge, {0.0, 3.0, 0.2}, 1.0, 1e-9, 200);
  EXPECT_EQ(r.ending, refine::Ending::kConvergedAcc);
  EXPECT_NEAR(r.x[1], 1.0, 1e-3);
  EXPECT_NEAR(r.x[2], 0.1, 1e-4);
  EXPECT_NEAR(r.of, 2.0, 1e-8);
}

TEST(Mini, SearchesThatCannotMoveEndTheMethodWithoutConverging) {
  // Defined only at the start point: no search can look along its direction, the
  // iteration stays where it was, and that is reported as a stop, not as convergence.
  const std::vector<double> start{0.0, 0.5, 2.0};
  const Fn point = [start](const std::vector<double>& v) {
    return v[1] == start[1] && v[2] == start[2] ? 3.0 : refine::kRejectedValue;
  };
  const auto r = run(2, point, start, 0.5, 1e-6, 20);
  EXPECT_EQ(r.ending, refine::Ending::kSearchesFailed);
  EXPECT_EQ(r.x, start);
  EXPECT_EQ(r.of, 3.0);
  EXPECT_EQ(r.iter, 0);
  // And the reference endings: the test met, the iterations used up.
  EXPECT_EQ(run(2, valley2, {0.0, 3.0, 0.0}, 0.5, 1e-7, 100).ending, refine::Ending::kConvergedAcc);
  EXPECT_EQ(run(3, bowl3, {0.0, 4.0, 1.0, -2.0}, 0.3, 1e-12, 1).ending, refine::Ending::kIterations);
}

// Two widths' parameters (U and W of a width U t**2 + W, at t = 1), refused where the
// width v(1) + v(2) is not above 0, with the objective's own minimum (1, -2) beyond that
// edge: the lowest point the region allows lies on the edge, at (1.8, -1.8), where the
// objective is 1.8. The closing check's Gauss-Newton step goes to (1, -2) and is refused
// for the width; with the width's parameters dropped from it nothing was left to search
// along, and the method stopped where the searches had left it on the edge.
class WidthEdgeBowl : public FunctionObjective {
 public:
  WidthEdgeBowl()
      : FunctionObjective(2, [this](const std::vector<double>& v) {
          refused_ = !(v[1] + v[2] > 0.0);
          auto& status = tm().profile_status();
          status.clear_widths();
          if (refused_) {
            status.WIDTHS = {1, 2};
            status.WIDTH_TERMS = {1.0, 1.0};
          }
          return refused_ ? refine::kRejectedValue : value_at(v);
        }) {}
  static double value_at(const std::vector<double>& v) {
    const double a = v[1] - 1.0, b = v[2] + 2.0;
    return 1.0 + a * a + 4.0 * b * b;
  }
  double refused_width(const std::vector<double>& full) const override {
    return refused_ ? full[1] + full[2] : std::nan("");
  }
  bool least_squares_step(std::vector<double>& full, refine::LeastSquaresStep& ls) override {
    ++checks;
    ls.value = (*this).value(full, 1);
    const double a = 1.0 - full[1], b = -2.0 - full[2];
    ls.shift = {0.0, a, b};
    ls.reduction = a * a + 4.0 * b * b;
    ls.normal = {0.0, 1.0, 0.0, 4.0};  // packed: (1,1), (1,2), (2,2)
    return true;
  }
  int checks = 0;

 private:
  bool refused_ = false;
};

TEST(Mini, AClosingStepRefusedForAWidthGoesOnAlongTheWidthsEdge) {
  for (const std::vector<double>& start : {std::vector<double>{0.0, 3.0, 0.5}, std::vector<double>{0.0, 0.2, 2.0}}) {
    SCOPED_TRACE(start[1]);
    WidthEdgeBowl f;
    const auto r = run(2, WidthEdgeBowl::value_at, start, 1.0, 1e-6, 100, &f);
    EXPECT_GE(f.checks, 1);
    EXPECT_NEAR(r.x[1], 1.8, 2e-3);
    EXPECT_NEAR(r.x[2], -1.8, 2e-3);
    EXPECT_NEAR(r.of, 1.8, 1e-4);
  }
}

// A least-squares objective, 1 + (v - v*)'H(v - v*), whose normal equations the closing
// check of the method can build: normal matrix H, right-hand side H(v* - v), so that the
// Gauss-Newton step is v* - v and predicts the reduction f(v) - 1. Refused where
// v(1) + v(2) <= 0, as a width squared below 0 (linear in U, V, W). `step` and
// `predicted`, when given, override the check's step and its reduction (a model of the
// objective that does not hold).
class EdgedBowl : public FunctionObjective {
 public:
  EdgedBowl() : FunctionObjective(2, value_at) {}
  static double value_at(const std::vector<double>& v) {
    if (v[1] + v[2] <= 0.0) return refine::kRejectedValue;
    const double a = v[1] - 2.0, b = v[2] + 1.0;
    return 1.0 + 1.5 * a * a + 8.0 * a * b + 11.0 * b * b;
  }
  bool least_squares_step(std::vector<double>& full, refine::LeastSquaresStep& ls) override {
    ++checks;
    ls.value = value_at(full);
    const double a = 2.0 - full[1], b = -1.0 - full[2];
    ls.shift = {0.0, a, b};
    // shift.RHS = shift'H(v* - v)
    ls.reduction = a * (1.5 * a + 4.0 * b) + b * (4.0 * a + 11.0 * b);
    if (!step.empty()) {
      ls.shift = step;
      ls.reduction = predicted;
    }
    return true;
  }
  int checks = 0;
  std::vector<double> step;
  double predicted = 0.0;
};

TEST(Mini, ASearchDrivenToTheEdgeOfTheRegionDoesNotEndTheMethodShortOfTheMinimum) {
  // From (0, 1) the line minimum along v(1) lies at -10/3, beyond the edge at -1: the
  // first search ends at the edge. There both axes rise into the region and are refused
  // out of it, while the way down to the minimum (2, -1) runs along the edge, (3, -2):
  // the iterations stay there, and the method used to end there, short of the minimum
  // (its searches refused). The closing least-squares check finds the descent it
  // predicts, the method goes on along it, and ends at the minimum, where the check finds
  // none.
  EdgedBowl f;
  const auto r = run(2, EdgedBowl::value_at, {0.0, 0.0, 1.0}, 1.0, 1e-6, 50, &f);
  EXPECT_EQ(r.ending, refine::Ending::kConvergedAcc);
  EXPECT_NEAR(r.x[1], 2.0, 1e-3);
  EXPECT_NEAR(r.x[2], -1.0, 1e-3);
  EXPECT_NEAR(r.of, 1.0, 1e-6);
  EXPECT_GE(f.checks, 2);
}

TEST(Mini, AClosingCheckThatPredictsADescentTheSearchesCannotFindIsAStall) {
  // At the minimum (2, -1) a check whose step goes across the valley predicts a
  // reduction; no search along it, nor along fresh axes, finds anything lower: the method
  // says it stopped without converging, where its own test alone would say converged.
  EdgedBowl f;
  f.step = {0.0, 0.5, 0.5};
  f.predicted = 0.1;
  const auto r = run(2, EdgedBowl::value_at, {0.0, 2.0, -1.0}, 0.1, 1e-6, 50, &f);
  EXPECT_EQ(r.ending, refine::Ending::kSearchesFailed);
  // The second, after a restart from the check's directions that gained nothing, sends
  // the method back to the axes; the third, after they gained nothing too, ends it.
  EXPECT_EQ(f.checks, 3);
  EXPECT_NEAR(r.x[1], 2.0, 1e-6);
  EXPECT_NEAR(r.x[2], -1.0, 1e-6);
  EXPECT_FALSE(refine::reaches_minimum(r.ending));
}

TEST(Mini, ConvergenceTestIsRelativeAboveAccAndAbsoluteBelow) {
  const double acc = 1e-3;
  const std::vector<double> x0{0.0, 100.0, 0.0}, near{0.0, 100.05, 0.0009}, far{0.0, 100.2, 0.0};
  const std::vector<double> off_zero{0.0, 100.0, 0.002};
  EXPECT_TRUE(refine::cnvacc(10.0, 9.995, x0, near, 2, acc));
  EXPECT_FALSE(refine::cnvacc(10.0, 9.98, x0, near, 2, acc));      // objective 2e-3 relative
  EXPECT_FALSE(refine::cnvacc(10.0, 10.0, x0, far, 2, acc));       // variable 2e-3 relative
  EXPECT_FALSE(refine::cnvacc(10.0, 10.0, x0, off_zero, 2, acc));  // variable from 0 by 2e-3
  EXPECT_TRUE(refine::cnvacc(5e-4, 0.0, x0, x0, 2, acc));          // |f0| <= ACC: absolute
  EXPECT_FALSE(refine::cnvacc(5e-4, -1e-3, x0, x0, 2, acc));
}

}  // namespace

namespace steps_test {

// A smooth correlated bowl plus steps of kSize where v(1) or v(2) crosses a multiple of
// kEvery, alternately up and down (no slope on average), as the pattern's objective steps
// where a profile range gains or loses a data point. hold_steps() holds the steps at
// the point where it is called; the report evaluates afresh.
class SteppedObjective : public FunctionObjective {
 public:
  static double bowl(const std::vector<double>& v) {
    const double a = v[1] - 1.0, b = v[2] - 2.0;
    return 1000.0 + 100.0 * (a * a + b * b + 1.8 * a * b);
  }
  static double steps(const std::vector<double>& v) {
    double s = 0.0;
    for (int i = 1; i <= 2; ++i) s += kSize * static_cast<double>(static_cast<long>(std::floor(v[i] / kEvery)) % 2);
    return s;
  }
  SteppedObjective() : FunctionObjective(2, [](const std::vector<double>& v) { return bowl(v); }) {}

  double value(std::vector<double>& full, int refresh) override {
    const double smooth = FunctionObjective::value(full, refresh);
    return smooth + steps(held_ && !reporting_ ? anchor_ : full);
  }
  // As the pattern's objective, which holds the ranges of its last evaluation.
  void hold_steps() override {
    held_ = true;
    anchor_ = trials.back();
  }
  double report(std::vector<double>& full, std::vector<double>& x, refine::CdBest& best) override {
    reporting_ = true;
    const double printed = FunctionObjective::report(full, x, best);
    reporting_ = false;
    return printed;
  }
  static constexpr double kSize = 1.0;
  static constexpr double kEvery = 1.0e-3;

 private:
  bool held_ = false;
  bool reporting_ = false;
  std::vector<double> anchor_;
};

}  // namespace steps_test

// Steps of one unit where the smooth part rises by one unit 0.1 away from its minimum:
// searches that see them (none held) end on a step 0.035 away, below the value at the
// minimum; held through each iteration, the method ends at the minimum itself.
TEST(Mini, StepsHeldThroughEachIterationLetTheMethodReachTheMinimumOfTheSmoothPart) {
  steps_test::SteppedObjective f;
  const auto r = run(2, nullptr, {0.0, 3.0, 0.5}, 0.1, 1e-7, 200, &f);
  EXPECT_EQ(r.ending, refine::Ending::kConvergedAcc);
  EXPECT_NEAR(r.x[1], 1.0, 2e-3);
  EXPECT_NEAR(r.x[2], 2.0, 2e-3);
}

// The edge problem above with variables a thousand times smaller, as the widths U, V, W
// are: a displacement that replaces a direction is scaled to the variables' own sizes,
// so the searches along it take steps like those along the axes. (Scaled to unit length
// in the variables' units, its first step went a thousand sizes into the refused
// region; the searches could not halve their way back inside, and the method stopped
// without converging.)
TEST(Mini, ReplacedDirectionsTakeStepsOfTheVariablesOwnSizes) {
  const Fn small_edge = [](const std::vector<double>& v) {
    const double v1 = 1.0e3 * v[1], v2 = 1.0e3 * v[2];
    if (v2 <= 0.05) return refine::kRejectedValue;
    const double a = v1 - 1.0, b = v2 - 0.1;
    return 2.0 + a * a + 100.0 * b * b + 15.0 * a * b;
  };
  const auto r = run(2, small_edge, {0.0, 3.0e-3, 0.2e-3}, 0.1, 1e-6, 200);
  EXPECT_GE(r.nrepl, 1);
  EXPECT_EQ(r.ending, refine::Ending::kConvergedAcc);
  EXPECT_NEAR(r.x[1], 1.0e-3, 1e-6);
  EXPECT_NEAR(r.x[2], 0.1e-3, 1e-7);
  EXPECT_NEAR(r.of, 2.0, 1e-8);
}

// Starting where least squares ended, with its normal matrix: the start directions are
// conjugate in it and one e.s.d. long, the sizes are the e.s.d.s. Checked against the
// matrix itself: W M W' = I and W'W = M^-1 (so M W'W = I).
TEST(Mini, ConjugateStartDirectionsAreConjugateInTheNormalMatrixAndOneEsdLong) {
  // The Hessian of bowl3 halved (the normal matrix of its residuals), packed.
  const double H[4][4] = {{0, 0, 0, 0}, {0, 1.0, 0.6, 0.3}, {0, 0.6, 2.0, 0.7}, {0, 0.3, 0.7, 1.5}};
  std::vector<double> M(refine::packed_size(3), 0.0);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= j; ++i) M[refine::packed_index(i, j)] = H[i][j];
  std::vector<std::vector<double>> W(4, std::vector<double>(4, 0.0));
  std::vector<double> size(4, 0.0);
  ASSERT_TRUE(refine::conjugate_start(M, 3, W, size));
  for (int i = 1; i <= 3; ++i)
    for (int l = 1; l <= 3; ++l) {
      double wmw = 0.0, mc = 0.0;
      for (int j = 1; j <= 3; ++j)
        for (int k = 1; k <= 3; ++k) {
          wmw += W[i][j] * H[j][k] * W[l][k];
          mc += H[i][j] * W[k][j] * W[k][l];
        }
      EXPECT_NEAR(wmw, i == l ? 1.0 : 0.0, 1e-12) << i << ' ' << l;
      EXPECT_NEAR(mc, i == l ? 1.0 : 0.0, 1e-12) << i << ' ' << l;
    }
  // (M^-1)(1,1) by cofactors: (2.0 * 1.5 - 0.7^2) / det M.
  const double det = 1.0 * (2.0 * 1.5 - 0.49) - 0.6 * (0.6 * 1.5 - 0.7 * 0.3) + 0.3 * (0.6 * 0.7 - 2.0 * 0.3);
  EXPECT_NEAR(size[1], std::sqrt((2.0 * 1.5 - 0.49) / det), 1e-12);

  // Not positive definite: nothing is changed and the axes stay.
  std::vector<double> bad = M;
  bad[refine::packed_index(2, 3)] = 5.0;
  auto W2 = W;
  EXPECT_FALSE(refine::conjugate_start(bad, 3, W2, size));
  EXPECT_EQ(W2, W);
}

// From near the minimum of a quadratic with its normal matrix at hand, one sweep along
// the conjugate directions reaches the minimum and the next finds nothing to move: the
// method converges after one reported iteration, with fewer evaluations than from the
// axes, where the variables' correlations take several iterations.
TEST(Mini, StartedWithTheNormalMatrixAQuadraticConvergesAfterOneSweep) {
  class WithNormalMatrix : public FunctionObjective {
   public:
    WithNormalMatrix() : FunctionObjective(3, bowl3) {}
    std::vector<double> start_normal_matrix(double /*value*/) override {
      return {0.0, 1.0, 0.6, 2.0, 0.3, 0.7, 1.5};  // packed by columns of the upper triangle
    }
  };
  const std::vector<double> start = {0.0, 1.02, -2.03, 0.49};
  WithNormalMatrix f;
  const auto conj = run(3, nullptr, start, 0.1, 1e-7, 50, &f);
  const auto axes = run(3, bowl3, start, 0.1, 1e-7, 50);
  EXPECT_EQ(conj.ending, refine::Ending::kConvergedAcc);
  EXPECT_EQ(conj.iter, 1);
  EXPECT_NEAR(conj.x[1], 1.0, 1e-6);
  EXPECT_NEAR(conj.x[2], -2.0, 1e-6);
  EXPECT_NEAR(conj.x[3], 0.5, 1e-6);
  EXPECT_EQ(axes.ending, refine::Ending::kConvergedAcc);
  EXPECT_GT(axes.iter, conj.iter);
  EXPECT_LT(conj.nfunct, axes.nfunct);
}

// A fold: the objective depends on v(2) only through v(2)**2 (nearly as the profile
// does on the axial asymmetry's extent rs + rd near 0), with residuals v(1) - 1 and
// v(2)**2 - 0.25. At v(2) = 0 its slope by v(2) vanishes and a least-squares model
// sees no curvature along it: the normal matrix is nearly singular in v(2), its
// Gauss-Newton step and its conjugate directions absurdly long along it, and every
// search along them ends where it started (the objective is flat to the search's
// tolerance there). The objective falls from 1.0625 at (1, 0) to 1 at (1, +-0.5).
class Fold : public FunctionObjective {
 public:
  Fold() : FunctionObjective(2, value_at) {}
  static double value_at(const std::vector<double>& v) {
    const double a = v[1] - 1.0, s = v[2] * v[2] - 0.25;
    return 1.0 + a * a + s * s;
  }
  std::vector<double> start_normal_matrix(double /*value*/) override { return {0.0, 1.0, 0.0, 4.0 * kAt * kAt}; }
  bool least_squares_step(std::vector<double>& full, refine::LeastSquaresStep& ls) override {
    ++checks;
    ls.value = value_at(full);
    const double a = full[1] - 1.0, v = full[2] == 0.0 ? kAt : full[2], s = v * v - 0.25;
    ls.shift = {0.0, -a, -s / (2.0 * v)};
    ls.reduction = a * a + s * s;
    ls.normal = {0.0, 1.0, 0.0, 4.0 * v * v};
    return true;
  }
  static constexpr double kAt = 1e-7;  // how near the fold the fit stands
  int checks = 0;
};

TEST(Mini, AStallOnAFoldGoesOnFromTheAxesAndEndsAtTheMinimum) {
  Fold f;
  const auto r = run(2, Fold::value_at, {0.0, 3.0, Fold::kAt}, 0.1, 1e-6, 100, &f);
  EXPECT_EQ(r.ending, refine::Ending::kConvergedAcc);
  EXPECT_NEAR(r.x[1], 1.0, 1e-3);
  EXPECT_NEAR(std::fabs(r.x[2]), 0.5, 1e-3);
  EXPECT_NEAR(r.of, 1.0, 1e-6);
  EXPECT_EQ(f.checks, 3);  // stalled on the fold, then at the minimum
}
