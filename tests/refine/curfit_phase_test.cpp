// The normal equations with the pattern model's own derivatives on a realistic phase
// (P 21 21 21, two sites, split pseudo-Voigt profiles, K-alpha1 and K-alpha2): the
// right-hand side is minus half the gradient of the objective function, taken by
// central differences of the objective with the full per-reflection refresh.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pattern/update.hpp"
#include "pattern/model.hpp"
#include "refine/aoffn.hpp"
#include "refine/curfit.hpp"
#include "refine/model.hpp"
#include "refine/tables.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/derivatives_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

TEST(CycleOnAPhase, RightHandSideIsMinusHalfTheGradientOfTheObjective) {
  fd_test::JobSpec js;
  js.NPRFN = 1;
  js.ka2 = true;
  // The derivatives hold the profile ranges fixed, the differences of the objective let
  // them follow the widths: ranges cut at 1e-5 of the peak make that difference vanish.
  js.PC = 1.0e-5;
  js.species = {{20.0, 4.0, 2.0, 0.0}, {8.0, 2.0, 0.5, 0.6}};
  fd_test::PhaseSpec ph;
  ph.laueg = 5;
  ph.ops = {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"};
  ph.cell = {5.1, 6.3, 7.2, 90, 90, 90};
  ph.sites = {fd_test::SiteSpec{1, 1.0, {0.11, 0.23, 0.37}, 1, {0.8}},
              fd_test::SiteSpec{2, 0.9, {0.31, 0.12, 0.07}, 1, {1.2}}};
  ph.scale = 2.0e-3;
  const double r2 = fd_test::kDeg * fd_test::kDeg;
  ph.prof = {0, 0.03 * r2, -0.01 * r2, 0.02 * r2, 0, 1.15, 0.02, 0.01, 0, 0.4, 0.1, 0.6, -0.1, 0.004 * r2, 0.001 * r2};
  js.phases = {ph};
  fd_test::Harness h(js);
  const int s1 = h.site(0), s2 = h.site(1);
  // Background, scale, U and W, coordinates and B of both sites.
  const std::vector<int> refined = {9,      10,     11,     h.par(1, 0), h.par(1, 1), h.par(1, 3),
                                    s1 + 1, s1 + 2, s1 + 4, s2 + 3,      s2 + 4};
  h.codes(refined);
  auto& A = tm().params().A;
  ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
  fd_test::all_flags(false);

  // Observed counts: the pattern of the parameters with a smooth relative misfit, so
  // that every residual is of a size that counts.
  const int n = h.job().NSTEP;
  std::vector<double> X = h.job().X, Y(ix(n) + 1, 0.0), YCAL(ix(n) + 1, 0.0);
  int NPTS = 0, status = 0;
  refine::aoffn(tm(), pattern::Measured{X, Y, YCAL, n, NPTS}, A, 1, status);
  ASSERT_EQ(status, 1);
  for (int i = 1; i <= n; ++i) Y[ix(i)] = YCAL[ix(i)] * (1.0 + 0.05 * std::sin(0.37 * i)) + 3.0;

  const double of = refine::aoffn(tm(), pattern::Measured{X, Y, YCAL, n, NPTS}, A, 1, status);
  ASSERT_GT(of, 0.0);
  refine::normal_equations(tm(), X, Y, YCAL, NPTS, A);
  const auto rhs = tm().tables().RHS;
  const auto& P = tm().params();
  ASSERT_EQ(P.NVAR, static_cast<int>(refined.size()));
  for (const int j : refined) {
    SCOPED_TRACE(j);
    const double a0 = A[ix(j)], step = 1e-5 * std::max(std::abs(a0), 1e-3);
    std::vector<double> x = X, y = Y, ycal = YCAL;
    int np = 0;
    A[ix(j)] = a0 + step;
    const double up = refine::aoffn(tm(), pattern::Measured{x, y, ycal, n, np}, A, 1, status);
    A[ix(j)] = a0 - step;
    const double down = refine::aoffn(tm(), pattern::Measured{x, y, ycal, n, np}, A, 1, status);
    A[ix(j)] = a0;
    const double g = rhs[ix(P.NVARNO[ix(j)])];
    EXPECT_NEAR(g, -0.25 * (up - down) / step, 1e-4 * std::abs(g) + 1e-9 * of / std::max(std::abs(a0), 1e-3));
  }
}

}  // namespace
