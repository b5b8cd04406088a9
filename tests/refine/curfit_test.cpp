// The least-squares cycle on a pattern linear in its refined parameters: one
// Gauss-Newton step reaches numpy's weighted least-squares solution, the right-hand
// side is minus half the gradient of the objective, the Marquardt ratio is 1, the
// step halvings and Marquardt updates with their failure texts, and the final
// cycle's inverse.
#include "refine/curfit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "refine/cholesky.hpp"
#include "refine/model.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/linear_model_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

class Cycle : public lsq_test::LinearModel {
 protected:
  // A cycle state that starts at the objective of the current parameters.
  refine::CycleState start_state() {
    refine::CycleState s;
    s.AOF = s.AOFOLD = s.AOFMIN = evaluate();
    tm().tables().ASAVE = tm().params().A;
    return s;
  }
  void cycle(refine::CycleState& s, int c = 1) {
    refine::curfit(tm(), pattern::Measured{X, Y, YCAL, NSTEP, NPTS}, lsq_test::kNpar, tm().params().A, c, s);
  }
};

TEST_F(Cycle, OneGaussNewtonCycleReachesTheWeightedLeastSquaresSolution) {
  tm().controls().NLESQ = 1;
  auto s = start_state();
  cycle(s);
  for (int j = 1; j <= 6; ++j) EXPECT_NEAR(value(j), ref.solution[ix(j)], 1e-8 * std::abs(ref.solution[ix(j)])) << j;
  EXPECT_NEAR(s.AOF, ref.of, 1e-10 * ref.of);
  EXPECT_EQ(s.NFNEV, 1);
  EXPECT_EQ(s.DAMP, 1.0);
  EXPECT_EQ(s.IFAIL, 0);
  EXPECT_EQ(s.AOFMIN, s.AOF);
  // The best point is kept with its intensity factors.
  EXPECT_EQ(tm().tables().ASAVE[21], tm().params().A[21]);
  EXPECT_EQ(tm().tables().YSAVE[1], tm().reflcols().YINC[1]);
}

// Central differences of the objective, exact for a quadratic up to rounding; and the
// normal matrix gathered over the non-zero derivatives equals the dense sum.
TEST_F(Cycle, RightHandSideIsMinusHalfTheGradientAndTheMatrixTheDenseSum) {
  evaluate();
  refine::normal_equations(tm(), X, Y, YCAL, NPTS, tm().params().A);
  const auto rhs = tm().tables().RHS;
  const auto normat = tm().tables().NORMAT;
  auto& A = tm().params().A;
  for (int j = 1; j <= 6; ++j) {
    const auto k = ix(lsq_test::kRefined[j - 1]);
    const double a0 = A[k], h = 1e-3 * std::max(1.0, std::abs(a0));
    A[k] = a0 + h;
    const double up = evaluate();
    A[k] = a0 - h;
    const double down = evaluate();
    A[k] = a0;
    EXPECT_NEAR(rhs[ix(j)], -0.25 * (up - down) / h, 1e-6 * std::abs(rhs[ix(j)])) << j;
  }

  evaluate();
  std::vector<long double> dense(refine::packed_size(6), 0.0L);
  std::vector<double> deriv(7, 0.0);
  const auto point = tm().tables().derivatives(A, 5);
  for (int i = 1; i <= NPTS; ++i) {
    std::fill(deriv.begin(), deriv.end(), 0.0);
    point(i, A, X, deriv);
    const double w = 1.0 / Y[ix(i)];
    for (int j = 1; j <= 6; ++j)
      for (int k = 1; k <= j; ++k) dense[refine::packed_index(k, j)] += w * deriv[ix(j)] * deriv[ix(k)];
  }
  for (int j = 1; j <= 6; ++j)
    for (int k = 1; k <= j; ++k) {
      const auto p = refine::packed_index(k, j);
      EXPECT_NEAR(normat[p], static_cast<double>(dense[p]), 1e-12 * std::abs(static_cast<double>(dense[p])));
    }
  EXPECT_EQ(tm().tables().NORMAT_NVAR, 6);
}

// On a model linear in its parameters the reduction predicted by the step equals the
// actual one, damped or not: Marquardt's ratio is 1.
TEST_F(Cycle, MarquardtRatioIsOneOnALinearModel) {
  auto& T = tm().tables();
  const double of0 = evaluate();
  refine::normal_equations(tm(), X, Y, YCAL, NPTS, tm().params().A);
  T.DIAG.assign(7, 0.0);
  for (int j = 1; j <= 6; ++j) T.DIAG[ix(j)] = T.NORMAT[refine::packed_index(j, j)];
  for (const double lambda : {0.0, 0.3}) {
    SCOPED_TRACE(lambda);
    auto N = T.NORMAT;
    for (int j = 1; j <= 6; ++j) N[refine::packed_index(j, j)] = T.DIAG[ix(j)] * (1.0 + lambda);
    std::vector<double> shift(7, 0.0);
    refine::cholds(6, N, T.COVMAT, 0.0);
    refine::cholsl(6, T.COVMAT, shift, T.RHS);
    const auto start = tm().params().A;
    for (int j = 1; j <= 6; ++j) tm().params().A[ix(lsq_test::kRefined[j - 1])] += shift[ix(j)];
    const double of1 = evaluate();
    tm().params().A = start;
    refine::CycleState st;
    st.LAMBDA = lambda;
    st.AOFOLD = of0;
    st.AOF = of1;
    const double R = refine::lamupd(6, shift, T.RHS, T.DIAG, T.COVMAT, 1, st);
    EXPECT_NEAR(R, 1.0, 1e-8);
    EXPECT_EQ(st.LAMBDA, lambda / 2);  // R > 0.75 halves it (0 stays 0)
    EXPECT_EQ(st.IFAIL, 0);
  }

  // The same inside the cycle: one trial, LAMBDA stays 0.
  tm().controls().NLESQ = 0;
  auto s = start_state();
  cycle(s);
  EXPECT_EQ(s.NFNEV, 1);
  EXPECT_EQ(s.LAMBDA, 0.0);
  EXPECT_EQ(s.PLAMBDA, 0.0);
  EXPECT_NEAR(value(5), ref.solution[5], 1e-8 * ref.solution[5]);
}

// Gauss-Newton from the exact step, an overshooting one (derivatives a third of the
// true ones give three times the step) and an uphill one (derivatives of the wrong
// sign), from a full and from a small step factor.
TEST_F(Cycle, GaussNewtonStepHalvingAndItsFailureTexts) {
  const std::string in11(11, ' ');
  const std::string fail1 =
      in11 + "Cycle # 3\n" + in11 + "Failure.  The objective function does not decrease in this cycle.\n";
  const std::string fail2 =
      in11 + "Cccle # 3\n" + in11 + "The number of failures has reachedthe maximum value (2).\n";
  struct Case {
    double factor, damp_in;
    int nfail_in;
    int nfnev;
    double damp_out;
    int ifail, nfail_out;
    bool failure_text, maximum_text;
  };
  const Case cases[] = {
      {1.0, 1.0, 0, 1, 1.0, 0, 0, false, false},
      {1.0 / 3.0, 1.0, 0, 2, 0.5, 0, 0, false, false},
      {1.0, 0.125, 1, 1, 0.25, 0, 0, false, false},  // doubled once; an improvement clears NFAIL
      {-1.0, 1.0, 0, 6, 0.03125, 1, 1, true, false},
      {-1.0, 1.0, 1, 6, 0.03125, 1, 2, true, true},
  };
  tm().controls().NLESQ = 1;
  const auto start = tm().params().A;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    SCOPED_TRACE(c.damp_in);
    tm().params().A = start;
    out.str("");
    inject(c.factor);
    auto s = start_state();
    s.DAMP = c.damp_in;
    s.NFAIL = c.nfail_in;
    cycle(s, 3);
    EXPECT_EQ(s.NFNEV, c.nfnev);
    EXPECT_EQ(s.DAMP, c.damp_out);
    EXPECT_EQ(s.IFAIL, c.ifail);
    EXPECT_EQ(s.NFAIL, c.nfail_out);
    EXPECT_EQ(out.str().find(fail1) != std::string::npos, c.failure_text) << out.str();
    EXPECT_EQ(out.str().find(fail2) != std::string::npos, c.maximum_text) << out.str();
    if (c.ifail == 0) {
      EXPECT_LE(s.AOF, s.AOFOLD);
    } else {
      // A holds the rejected last trial; the best point is still the start.
      EXPECT_NE(tm().params().A[21], start[21]);
      EXPECT_EQ(tm().tables().ASAVE[21], start[21]);
      EXPECT_EQ(s.AOFMIN, s.AOFOLD);
    }
  }
}

TEST_F(Cycle, MarquardtFailureStageCycleAndOvershoot) {
  tm().controls().NLESQ = 0;
  const auto start = tm().params().A;

  // Uphill for ever: LAMBDA grows until it passes 10000.
  inject(-1.0);
  auto s = start_state();
  cycle(s, 4);
  EXPECT_EQ(s.IFAIL, 1);
  EXPECT_GT(s.LAMBDA, 10000.0);
  EXPECT_GT(s.NFNEV, 2);
  const std::string in11(11, ' ');
  EXPECT_NE(out.str().find(in11 + "Cycle # 4\n" + in11 + "Too large Marquardt parameter\n"), std::string::npos);

  // Three times the step: the first trial rises, R = -3, so LAMBDA starts at
  // (2 - R)/2 = 2.5 times the cut-off; damped trials then go down.
  tm().params().A = start;
  inject(1.0 / 3.0);
  s = start_state();
  cycle(s);
  EXPECT_EQ(s.IFAIL, 0);
  EXPECT_GT(s.NFNEV, 1);
  EXPECT_GT(s.LAMBDC, 0.0);
  EXPECT_LE(s.AOF, s.AOFOLD);

  // A damped trial that goes down: halved outside a stage, kept in a stage cycle.
  inject(1.0);
  for (const bool stage : {false, true}) {
    tm().params().A = start;
    tm().controls().NAUTO = stage ? 1 : 0;
    tm().cycle_lists().NCYCLS = 1;
    s = start_state();
    s.LAMBDA = 3.0;
    s.LAMBDC = 1e-6;
    cycle(s);
    EXPECT_EQ(s.NFNEV, 1);
    EXPECT_EQ(s.PLAMBDA, 3.0);
    EXPECT_EQ(s.LAMBDA, stage ? 3.0 : 1.5);
  }
}

// A cycle's state for Marquardt's rule: LAMBDA, its cut-off, and a trial that took the
// objective from 100 to `aof`.
refine::CycleState damping(double lambda, double lambdc, double aof) {
  refine::CycleState s;
  s.LAMBDA = lambda;
  s.LAMBDC = lambdc;
  s.AOFOLD = 100.0;
  s.AOF = aof;
  return s;
}

// Marquardt's rule on one variable with D = 2, s = 1, g = 1: P = 1 + 2 LAMBDA, and the
// cut-off 1 / (N^-1 D) = 1 when the factor is that of N = D.
TEST(Lamupd, UpdatesOfTheMarquardtParameter) {
  struct Case {
    double lambda, lambdc, actual;  // AOFOLD - AOF = actual, AOFOLD = 100
    int status;
    double lambda_out, lambdc_out;
    int ifail;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.9, 1, 0.0, 0.0, 0},        // R = 0.9: 0 stays 0
      {4.0, 1.0, 8.1, 1, 2.0, 1.0, 0},        // R = 0.9: halved
      {1.5, 1.0, 3.6, 1, 0.0, 1.0, 0},        // halved below the cut-off: 0
      {4.0, 1.0, 6.75, 1, 4.0, 1.0, 0},       // R = 0.75: unchanged
      {4.0, 1.0, 2.25, 1, 4.0, 1.0, 0},       // R = 0.25: unchanged
      {0.0, 0.0, -3.0, 1, 2.5, 1.0, 0},       // R = -3: nu = 5, LAMBDA = 5/2 cut-off
      {0.0, 0.0, 0.1, 1, 1.0, 1.0, 0},        // R = 0.1: nu = 2 at least
      {0.0, 0.0, -20.0, 1, 5.0, 1.0, 0},      // nu = 10 at most
      {0.0, 0.0, -1e20, 0, 5.0, 1.0, 0},      // a refused trial: nu = 10
      {2.0, 0.5, -50.0, 1, 20.0, 0.5, 0},     // R = -10: tenfold
      {1000.0, 0.5, -1e9, 1, 10000.0, 0.5, 0},  // 10000 does not fail
      {2000.0, 0.5, -1e9, 1, 20000.0, 0.5, 1},  // beyond it fails
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lambda);
    SCOPED_TRACE(c.actual);
    std::vector<double> shift{0, 1.0}, rhs{0, 1.0}, diag{0, 2.0}, cov{0, std::sqrt(2.0)};
    auto st = damping(c.lambda, c.lambdc, 100.0 - c.actual);
    const double R = refine::lamupd(1, shift, rhs, diag, cov, c.status, st);
    EXPECT_NEAR(R, c.actual / (1.0 + 2.0 * c.lambda), 1e-12 * std::abs(R));
    EXPECT_DOUBLE_EQ(st.LAMBDA, c.lambda_out);
    EXPECT_DOUBLE_EQ(st.LAMBDC, c.lambdc_out);
    EXPECT_EQ(st.IFAIL, c.ifail);
  }

  // No positive predicted reduction (a step of 0): without a rise nothing changes; with
  // a rise the trial counts as refused, so the step loop cannot repeat it unchanged.
  for (const double aof : {99.0, 101.0}) {
    std::vector<double> shift{0, 0.0}, rhs{0, 1.0}, diag{0, 2.0}, cov{0, std::sqrt(2.0)};
    auto st = damping(0.0, 0.0, aof);
    EXPECT_TRUE(std::isnan(refine::lamupd(1, shift, rhs, diag, cov, 1, st)));
    EXPECT_DOUBLE_EQ(st.LAMBDA, aof > 100.0 ? 5.0 : 0.0);
  }
}

// A trial whose objective is not a number, or whose step predicts nothing that is a
// number, counts as refused; the damping then grows from a floor of 1e-10 wherever the
// rule would leave it at 0, below the floor or not a number, so that a run of such
// trials ends. Same one variable as above: D = 2, s = 1, g = 1, cut-off 1.
TEST(Lamupd, NotANumberIsARiseAndTheDampingGrowsFromAFloor) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    double shift, cov, lambda, aof;
    double lambda_out, lambdc_out;
  };
  const Case cases[] = {
      {"objective NaN: refused, nu = 10", 1.0, std::sqrt(2.0), 0.0, nan, 5.0, 1.0},
      {"objective and prediction NaN", nan, std::sqrt(2.0), 0.0, nan, 5.0, 1.0},
      // R = -1, nu = 3: 3/2 of a cut-off that the inverse cannot give, the floor.
      {"inverse NaN: cut-off at the floor", 1.0, nan, 0.0, 101.0, 1.5e-10, 1.0e-10},
      // P = 1 + 2 NaN is no number: refused, and LAMBDA starts again from the cut-off.
      {"LAMBDA NaN", 1.0, std::sqrt(2.0), nan, 101.0, 5.0, 1.0},
      // R = -1, nu = 3: 3e-30, lifted to the floor.
      {"LAMBDA below the floor", 1.0, std::sqrt(2.0), 1.0e-30, 101.0, 1.0e-10, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> shift{0, c.shift}, rhs{0, 1.0}, diag{0, 2.0}, cov{0, c.cov};
    auto st = damping(c.lambda, 0.5, c.aof);
    refine::lamupd(1, shift, rhs, diag, cov, 1, st);
    EXPECT_DOUBLE_EQ(st.LAMBDA, c.lambda_out);
    EXPECT_DOUBLE_EQ(st.LAMBDC, c.lambda == 0.0 || std::isnan(c.lambda) ? c.lambdc_out : 0.5);
    EXPECT_EQ(st.IFAIL, 0);
  }

  // Trials that are all NaN, on a matrix whose inverse is NaN too: 5e-10, then tenfold
  // each time, passes 10000 at the 15th (5e-10 x 10**14 = 5e4), and the cycle fails.
  std::vector<double> shift{0, nan}, rhs{0, 1.0}, diag{0, 2.0}, cov{0, nan};
  auto st = damping(0.0, 0.0, nan);
  int calls = 0;
  while (st.IFAIL == 0 && calls < 100) {
    refine::lamupd(1, shift, rhs, diag, cov, 1, st);
    ++calls;
  }
  EXPECT_EQ(calls, 15);
  EXPECT_NEAR(st.LAMBDA, 5.0e4, 1e-6);
}

// The final cycle: the inverse of the normal matrix, built at the parameters after the
// conjugate-direction method, or the last preparatory one with its damping removed.
TEST_F(Cycle, FinalCycleInverseAndEsdsAtTheSolution) {
  auto& T = tm().tables();
  auto& c = tm().controls();
  set_values(ref.solution);
  evaluate();
  c.NPREP = 0;
  c.NPREPD = 0;
  auto s = start_state();
  const auto before = tm().params().A;
  cycle(s);
  EXPECT_EQ(tm().params().A, before);
  EXPECT_EQ(s.NFNEV, 0);
  for (int j = 1; j <= 6; ++j) {
    const double esd = std::sqrt(T.COVMAT[refine::packed_index(j, j)] * ref.chi2);
    EXPECT_NEAR(esd, ref.esd[ix(j)], 1e-6 * ref.esd[ix(j)]) << j;
  }
  const auto inverse = T.COVMAT;

  // After a damped preparatory cycle at the solution the same inverse comes back.
  c.NPREP = 1;
  c.NLESQ = 0;
  set_values(ref.start);
  s = start_state();
  s.LAMBDA = 0.5;
  cycle(s);
  c.NPREP = 0;
  c.NPREPD = 1;
  set_values(ref.start);  // the reused matrix does not depend on A
  cycle(s);
  for (std::size_t p = 1; p < refine::packed_size(6); ++p)
    EXPECT_NEAR(T.COVMAT[p], inverse[p], 1e-9 * std::abs(inverse[p]) + 1e-15);
}

TEST_F(Cycle, NothingRefinedAndASingularMatrix) {
  auto& P = tm().params();
  for (const int i : lsq_test::kRefined) P.IDIN[ix(i)] = shared::kFixed;
  refine::setvar(tm(), 0, lsq_test::kNpar);
  ASSERT_EQ(P.NVAR, 0);
  tm().controls().NLESQ = 1;
  auto s = start_state();
  const auto before = P.A;
  cycle(s);
  EXPECT_EQ(P.A, before);
  EXPECT_EQ(s.AOF, s.AOFOLD);
  EXPECT_EQ(s.IFAIL, 0);
  tm().controls().NPREP = 0;
  cycle(s);
  EXPECT_EQ(tm().tables().COVMAT.size(), 1u);

  // A variable with no derivative anywhere: the factorisation stops the job.
  for (const int i : lsq_test::kRefined) P.IDIN[ix(i)] = shared::kRefined;
  refine::setvar(tm(), 0, lsq_test::kNpar);
  tm().controls().NPREP = 1;
  inject(0.0);
  s = start_state();
  EXPECT_NE(stop_of([&] { cycle(s); }).find("The coefficient matrix is not positive definite"), std::string::npos);
}

}  // namespace
