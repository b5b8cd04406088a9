// A refinement by the conjugate-direction method as the job runs it: the method, then
// one least-squares cycle without restraints for the standard deviations, on the pattern
// linear in its parameters whose least-squares solution numpy gives.
#include <gtest/gtest.h>

#include <cmath>

#include "refine/condir.hpp"
#include "refine/margau.hpp"
#include "refine/model.hpp"
#include "refine/tables.hpp"
#include "shared/controls.hpp"
#include "shared/job_arrays.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/linear_model_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

class ConjugateThenFinalCycle : public lsq_test::LinearModel {};

TEST_F(ConjugateThenFinalCycle, ReachesTheLeastSquaresMinimumAndItsStandardDeviations) {
  auto& c = tm().controls();
  // The model has peaks without a lattice: in mode 1 the report leaves the peak
  // positions and profiles as they are instead of recomputing them from a cell.
  c.NMODE = 1;
  c.NLESQ = 2;
  c.MITER = 40;
  c.STEP = 0.2;
  c.ACC = 1e-7;
  c.NPRINT = 0;
  auto& A = tm().params().A;
  refine::condir(tm(), lsq_test::kNpar, NSTEP, A, X, Y, YCAL);

  // The final cycle as the job sequence makes it after the conjugate-direction method.
  c.NLESQ = 1;
  c.NCONS = 0;
  c.NAUTO = 0;
  c.NPREP = 0;
  c.NPREPD = 0;
  refine::margau(tm(), 1, lsq_test::kNpar, pattern::Measured{X, Y, YCAL, NSTEP, NPTS}, A, tm().sigma_for_params(),
                   c.NESD);

  const auto& SIGMA = tm().job_arrays().SIGMA;
  for (int j = 1; j <= 6; ++j) {
    EXPECT_LE(std::fabs(value(j) - ref.solution[ix(j)]), 0.5 * ref.esd[ix(j)]) << j;
    EXPECT_NEAR(SIGMA[ix(lsq_test::kRefined[j - 1])], ref.esd[ix(j)], 1e-3 * ref.esd[ix(j)]) << j;
  }
  EXPECT_NEAR(evaluate(), ref.of, 1e-3 * ref.of);
  EXPECT_NEAR(tm().tables().RCHI2, ref.chi2, 1e-3 * ref.chi2);
}

}  // namespace
