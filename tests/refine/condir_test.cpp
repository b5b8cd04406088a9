// The conjugate-direction driver: its headings, MITER 0, which fixed parameters show a
// change in the report, and (on the pattern linear in its parameters) the minimum
// of least squares reached without derivatives.
#include "refine/condir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "refine/cdtables.hpp"
#include "refine/ending.hpp"
#include "refine/model.hpp"
#include "tests/support/test_job.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/linear_model_fixture.hpp"
#include "tests/refine/refine_fixture.hpp"

using test_support::tm;

namespace {

TEST(Condir, MiterZeroPrintsOnlyTheHeadingsAndChangesNothing) {
  refine_test::Fresh fx;
  auto& c = tm().controls();
  c.MITER = 0;
  c.STEP = 0.5;
  c.ACC = 1e-4;
  auto& P = tm().params();
  P.NPAR = 3;
  P.NVAR = 1;
  P.ID[2] = shared::kRefined;
  P.NVARNO[2] = 1;
  P.A[1] = 1.0;
  P.A[2] = 2.0;
  P.A[3] = 3.0;
  auto& T = tm().condir_tables();
  T.NFUNCT = 17;
  const auto A = P.A;
  std::vector<double> x(4, 0.0), y(4, 0.0), ycal(4, 0.0);
  const std::string headings =
      "\n\n\n       *** Nonlinear least-squares fitting by the conjugate direction method (NLESQ = 2) ***\n\n"
      "\n           MITER = 0     STEP = 0.500     ACC = 1.000E-04\n";

  refine::condir(tm(), 3, 3, P.A, x, y, ycal);
  EXPECT_EQ(fx.out.str(), headings);
  EXPECT_EQ(P.A, A);
  EXPECT_EQ(T.NFUNCT, 17);

  // With restraints a third line gives their number and the penalty parameter.
  fx.out.str("");
  c.NCONS = 12;
  c.T = 2.5;
  refine::condir(tm(), 3, 3, P.A, x, y, ycal);
  EXPECT_EQ(fx.out.str(), headings + "           NCONS = 12     T(0) =  2.50000    \n\n");
}

TEST(Condir, RefblkMarksTheCellOfAPhaseWithARefinedLatticeConstant) {
  refine_test::Fresh fx;
  refine_test::two_phases_after_one_peak();  // cells at 42..47 and 70..75
  auto& ID = tm().params().ID;
  ID[43] = shared::kRefined;  // b of phase 1
  ID[76] = shared::kRefined;  // a structure parameter of phase 2, not its cell
  for (int i = 42; i <= 47; ++i) EXPECT_EQ(refine::refblk(tm(), i), 1) << i;
  for (const int i : {1, 25, 41, 48, 70, 75, 76}) EXPECT_EQ(refine::refblk(tm(), i), 0) << i;
}

class ConjugateDirections : public lsq_test::LinearModel {
 protected:
  void run(int miter, int nprint) {
    auto& c = tm().controls();
    // The model has peaks without a lattice: in mode 1 the report leaves the peak
    // positions and profiles as they are instead of recomputing them from a cell.
    c.NMODE = 1;
    c.NLESQ = 2;
    c.MITER = miter;
    c.STEP = 0.2;
    c.ACC = 1e-7;
    c.NPRINT = nprint;
    refine::condir(tm(), lsq_test::kNpar, NSTEP, tm().params().A, X, Y, YCAL);
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
};

TEST_F(ConjugateDirections, ReachTheLeastSquaresMinimumWithoutDerivatives) {
  // Six parameters (four background coefficients, two scales) from numpy's start; the
  // weighted least-squares solution and its standard deviations are numpy's.
  run(40, 0);
  const auto& T = tm().condir_tables();
  EXPECT_LT(T.ITER, 40);  // converged
  for (int j = 1; j <= 6; ++j)
    EXPECT_LE(std::fabs(value(j) - ref.solution[shared::ix(j)]), 0.5 * ref.esd[shared::ix(j)]) << j;
  const double of = evaluate();
  EXPECT_NEAR(of, ref.of, 1e-3 * ref.of);
  // Every iteration but the converged one is reported: ITER, NFUNCT, OF and R factors;
  // the closing count follows. The ending is kept, not said: the final cycle says it
  // once it has factored the matrix of the e.s.d.s.
  const std::string listing = out.str();
  EXPECT_EQ(count(listing, "\n           ITER   ="), T.ITER + 1);
  EXPECT_NE(listing.find(fortio::format("(11X,'ITER   =',I3,5X,'NFUNCT =',I6)", T.ITER, T.NFUNCT)), std::string::npos)
      << listing;
  EXPECT_EQ(listing.find("Refinement"), std::string::npos);
  const auto& ending = tm().tables().ending;
  EXPECT_TRUE(ending.known && !ending.said);
  EXPECT_EQ(refine::line_of(ending), refine::ending_line(refine::Ending::kConvergedAcc));
  EXPECT_TRUE(refine::converged(ending));
  EXPECT_EQ(count(listing, "\n           OF     ="), T.ITER);
  EXPECT_EQ(count(listing, "A(old)"), 0);  // print level 0: no parameter table
  // Every parameter outside the six keeps its value.
  for (int i = 1; i <= lsq_test::kNpar; ++i) {
    bool refined = false;
    for (const int k : lsq_test::kRefined) refined = refined || k == i;
    if (!refined) {
      EXPECT_EQ(tm().params().A[shared::ix(i)], tm().params().A0[shared::ix(i)]) << i;
    }
  }
}

TEST_F(ConjugateDirections, ParameterTableShowsTheChangeSinceTheLastTable) {
  auto& P = tm().params();
  const double b0_in = P.A[9];
  run(2, 1);
  const std::string listing = out.str();
  EXPECT_EQ(count(listing, "\n            No.    A(old)    +   Delta.A   =  A(refined)    ID\n"), 2);
  // A0 holds the last table's values: b0 as refined.
  EXPECT_EQ(P.A0[9], P.A[9]);
  EXPECT_NE(P.A0[9], b0_in);
  // A fixed parameter shows a change of exactly 0.
  EXPECT_NE(listing.find("\n             2    0.00000       0.00000       0.00000        0   Parameter 2\n"),
            std::string::npos)
      << listing;
}

}  // namespace
