// The least-squares driver on a pattern linear in its refined parameters: convergence
// with the best parameters restored and the final standard deviations against numpy;
// stage failures and restores; the penalty raised cycle after cycle until it is too
// large; the convergence test by cases; the final table's headings and a parameter
// without a standard deviation.
#include "refine/margau.hpp"
#include "refine/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/fortio/format.hpp"
#include "refine/restraint_tables.hpp"
#include "shared/job_arrays.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/linear_model_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

class Driver : public lsq_test::LinearModel {
 protected:
  void run(int ncycl) {
    refine::margau(tm(), ncycl, lsq_test::kNpar, pattern::Measured{X, Y, YCAL, NSTEP, NPTS}, tm().params().A,
                   tm().sigma_for_params(), tm().controls().NESD);
  }
  // The final call as the job makes it after preparatory least-squares cycles.
  void final_call(int lsqrun = 1) {
    auto& c = tm().controls();
    c.NLESQ = 1;
    c.NCONS = 0;
    c.NAUTO = 0;
    c.NPREP = 0;
    c.NPREPD = lsqrun;
    run(1);
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  // The pattern at the current parameters, evaluated afresh.
  std::vector<double> fresh_pattern() {
    auto x = X, y = Y;
    std::vector<double> ycal(YCAL.size(), 0.0);
    int n = 0, status = 0;
    refine::aoffn(tm(), pattern::Measured{x, y, ycal, NSTEP, n}, tm().params().A, 1, status);
    return ycal;
  }
  static constexpr const char* kRestored =
      "           Arrays A and YINC (integrated intensities) have been restored.\n";
};

TEST_F(Driver, ConvergesRestoresAndGivesNumpysStandardDeviations) {
  auto& c = tm().controls();
  c.NLESQ = 1;
  c.NPRINT = 0;
  run(10);
  const std::string prep = out.str();
  EXPECT_NE(prep.find("       *** Nonlinear least-squares fitting by the Gauss-Newton method (NLESQ = 1) ***"),
            std::string::npos);
  EXPECT_NE(prep.find("           NAUTO = 0     NCYCL = 10     CONV = 1.000E-04     NCONV = 1\n"), std::string::npos)
      << prep;
  EXPECT_NE(prep.find("           Calculation from initial parameters\n"), std::string::npos);
  EXPECT_NE(prep.find("           Cycle # 1\n           NPTS =  600     OF =  "), std::string::npos) << prep;
  EXPECT_NE(prep.find("           Cycle # 2\n"), std::string::npos);
  EXPECT_EQ(prep.find("           Cycle # 3\n"), std::string::npos);  // converged at the second
  EXPECT_EQ(count(prep, kRestored), 1);
  for (int j = 1; j <= 6; ++j) EXPECT_NEAR(value(j), ref.solution[ix(j)], 1e-8 * std::abs(ref.solution[ix(j)])) << j;
  // The tables belong to the restored parameters.
  EXPECT_EQ(YCAL, fresh_pattern());

  out.str("");
  c.NPRINT = 1;
  final_call();
  const auto& SIGMA = tm().job_arrays().SIGMA;
  for (int j = 1; j <= 6; ++j)
    EXPECT_NEAR(SIGMA[ix(lsq_test::kRefined[j - 1])], ref.esd[ix(j)], 1e-6 * ref.esd[ix(j)]) << j;
  EXPECT_NEAR(tm().tables().RCHI2, ref.chi2, 1e-9 * ref.chi2);
  EXPECT_EQ(tm().tables().PHSSIG[2], SIGMA[53]);
  EXPECT_EQ(tm().tables().PHSCAL[1], tm().params().AUSER[21]);
  const std::string fin = out.str();
  EXPECT_EQ(fin.rfind("1\n       *** R factors, final parameters, and their estimated standard deviations ***\n\n\n"
                      "           NESD = 0\n",
                      0),
            0u)
      << fin;
  EXPECT_NE(fin.find(fortio::format("(/12X,A,8X,A,12X,A,6X,A)", "No.", "A", "SIGMA", "DELTA.A/SIGMA")),
            std::string::npos)
      << fin;
  // No preparatory table was printed (NPRINT 0): no shift to divide.
  EXPECT_NE(fin.find(fortio::format("(' ',9X,I4,2X,3(1P,G13.6,2X),3X,A)", 21, ref.solution[5], ref.esd[5], 0.0,
                                    "Parameter 21")),
            std::string::npos)
      << fin;
  EXPECT_NE(fin.find(fortio::format("(' ',9X,I4,2X,1P,G13.6,35X,A)", 22, 0.0, "Parameter 22")), std::string::npos);
}

// Preparatory cycles read every parameter's deviation slot though none has been given:
// a vector that holds none is given the slots, all zero.
TEST_F(Driver, PreparatoryCyclesGiveTheDeviationsTheirSlots) {
  auto& c = tm().controls();
  c.NLESQ = 0;
  c.NPRINT = 1;
  std::vector<double> sigma;
  refine::margau(tm(), 1, lsq_test::kNpar, pattern::Measured{X, Y, YCAL, NSTEP, NPTS}, tm().params().A, sigma,
                   c.NESD);
  EXPECT_EQ(sigma, std::vector<double>(ix(lsq_test::kNpar) + 1, 0.0));
}

TEST_F(Driver, PreparatoryTablesShiftsAndTheRatioColumn) {
  auto& c = tm().controls();
  c.NLESQ = 0;
  c.NPRINT = 1;
  run(1);
  const std::string prep = out.str();
  EXPECT_NE(prep.find("\n            No.    A(old)    +   Delta.A   =  A(Refined)    ID\n"), std::string::npos) << prep;
  const char* row = "(' ',9X,I4,2X,1P,3(G13.6,1X),I4,3X,A)";
  EXPECT_NE(prep.find(fortio::format(row, 9, 50.0, ref.solution[1] - 50.0, ref.solution[1], 1, "Parameter 9")),
            std::string::npos)
      << prep;
  EXPECT_NE(prep.find(fortio::format(row, 22, 0.0, 0.0, 0.0, 0, "Parameter 22")), std::string::npos);
  EXPECT_NE(prep.find(fortio::format("(11X,A,I2,5X,A,1P,G9.3)", "NFNEV =", 1, "LAMBDA = ", 0.0)), std::string::npos)
      << prep;
  EXPECT_DOUBLE_EQ(tm().params().A0[9], tm().params().AUSER[9]);
  EXPECT_NEAR(tm().tables().LASTSHIFT[21], ref.solution[5] - ref.start[5], 1e-8);

  out.str("");
  final_call();
  const double ratio = std::abs(ref.solution[5] - ref.start[5]) / tm().job_arrays().SIGMA[21];
  EXPECT_NE(out.str().find(fortio::format("(1P,G13.6)", ratio).substr(0, 13)), std::string::npos) << out.str();

  // The final call with NPRINT 0 still writes its table, with three columns.
  out.str("");
  c.NPRINT = 0;
  final_call();
  EXPECT_NE(out.str().find("\n            No.        A            SIGMA\n"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("DELTA.A/SIGMA"), std::string::npos);
}

// Six points for six variables leave no degree of freedom: every SIGMA is 0 and the
// ratio column stays empty instead of dividing by it.
TEST_F(Driver, NoStandardDeviationLeavesTheRatioEmpty) {
  std::vector<double> x(8, 0.0), y(8, 0.0);
  int n = 0;
  for (int i = 1; i <= ref.npts && n < 6; ++i)
    if (ref.x[ix(i)] >= 0.70 && i % 2 == 0) {
      ++n;
      x[ix(n)] = ref.x[ix(i)];
      y[ix(n)] = ref.yobs[ix(i)];
      tm().pattern_data().BKGX[ix(n)] = ref.xb[ix(i)];
      ref.xb[ix(n)] = ref.xb[ix(i)];
    }
  X = x;
  Y = y;
  YCAL.assign(X.size(), 0.0);
  NSTEP = NPTS = 6;
  auto& c = tm().controls();
  c.NLESQ = 1;
  c.NPRINT = 1;
  final_call(0);
  EXPECT_EQ(tm().tables().NOESD, 1);
  EXPECT_EQ(tm().job_arrays().SIGMA[21], 0.0);
  const std::string fin = out.str();
  EXPECT_NE(fin.find("   0.00000                        Parameter 21\n"), std::string::npos) << fin;
  EXPECT_EQ(fin.find("Infinity"), std::string::npos);
  EXPECT_EQ(fin.find("NaN"), std::string::npos);
}

// Every cycle goes uphill. A failed stage cycle is restored and the stages go on; the
// failure after the stages ends the call, restored.
TEST_F(Driver, StageFailuresAreRestoredAndTheCallEndsAfterTheStages) {
  auto& c = tm().controls();
  auto& L = tm().cycle_lists();
  c.NLESQ = 1;
  c.NAUTO = 1;
  L.NCYCLS = 2;
  L.NPCYC[1] = 4;
  L.IPCYC[1] = {0, 9, 10, 11, 12};
  L.NPCYC[2] = 2;
  L.IPCYC[2] = {0, 21, 53};
  inject(-1.0);
  const auto start = tm().params().A;
  const auto ycal0 = fresh_pattern();
  run(6);
  const std::string text = out.str();
  EXPECT_NE(text.find(std::string(11, ' ') + "Numbers for variable parameters in preparatory cycles\n" +
                      std::string(13, ' ') + "Cycle # 1:   9  10  11  12\n" + std::string(13, ' ') +
                      "Cycle # 2:  21  53\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(count(text, "Failure.  The objective function does not decrease in this cycle."), 3);
  EXPECT_EQ(count(text, kRestored), 3);
  EXPECT_EQ(count(text, "Cccle"), 0);  // each stage starts its failures afresh
  EXPECT_NE(text.find("           Cycle # 3\n           Failure."), std::string::npos);
  EXPECT_EQ(text.find("           Cycle # 4\n"), std::string::npos);
  EXPECT_EQ(tm().params().A, start);
  EXPECT_EQ(tm().params().NVAR, 6);  // the full map after the stages
  // Restored with the pattern of the restored parameters, not of the last trial.
  EXPECT_EQ(YCAL, ycal0);
}

// Gauss-Newton steps made with derivatives of the wrong sign never lower the objective:
// the first cycle fails. Whether that stop is at the minimum is told by the reduction
// the cycle's own normal equations predict from its start, the weighted distance to
// numpy's solution: d'Nd / OF, about k^2 x 6 / 594 for a start k e.s.d.s off in every
// variable. A hundredth of an e.s.d. off predicts 1e-6 (below CONV, 1e-4): at the
// minimum. A third of an e.s.d. off predicts about 1e-3, above CONV but below the
// objective per degree of freedom (1 / 594 of it): the step would move the variables by
// less than one e.s.d. jointly, at the minimum too. Two thirds of an e.s.d. and three
// e.s.d.s off, not converged.
TEST_F(Driver, AFailedCycleEndsAtTheMinimumOnlyWhereItsStepPredictsLessThanConvOrAnEsd) {
  struct Case {
    double off;  // e.s.d.s from the solution in every variable
    bool at_minimum;
  };
  for (const Case& k : {Case{0.01, true}, Case{0.33, true}, Case{0.67, false}, Case{3.0, false}}) {
    SCOPED_TRACE(k.off);
    out.str("");
    auto& c = tm().controls();
    c.NLESQ = 1;
    c.NPRINT = 0;
    std::vector<double> v(7, 0.0);
    for (int j = 1; j <= 6; ++j) v[ix(j)] = ref.solution[ix(j)] + k.off * ref.esd[ix(j)];
    set_values(v);
    evaluate();
    inject(-1.0);
    run(5);
    const std::string text = out.str();
    EXPECT_EQ(count(text, "Failure.  The objective function does not decrease in this cycle."), 1) << text;
    const std::string at = "Refinement ended at the minimum to within a relative change of the objective function of";
    const auto p = text.find(at);
    if (k.at_minimum) {
      ASSERT_NE(p, std::string::npos) << text;
      const double predicted = std::atof(text.c_str() + p + at.size());
      const double expected = k.off * k.off * 6.0 / 594.0;
      EXPECT_GT(predicted, 0.5 * expected);
      EXPECT_LT(predicted, 2.0 * expected);
    } else {
      EXPECT_EQ(p, std::string::npos);
      EXPECT_NE(text.find("Refinement stopped: the objective function does not decrease; not converged."),
                std::string::npos)
          << text;
    }
  }
}

// One distance restraint between two fixed sites keeps a constant penalty T t**2.
class Penalty : public Driver {
 protected:
  void SetUp() override {
    Driver::SetUp();
    auto& R = tm().restraint_tables();
    R.RSTPHS = 1;
    R.RSTPAR = {0, 45, 49};
    R.reserve_restraints(1);
    R.NSCONS[1] = {0, 1, 1, 2, 0};
    R.RSTOP[1][1] = R.RSTOP[1][2] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    R.EXPCTD[1] = 1.5;
    R.DEVDA[1] = 0.1;
    tm().params().A[45] = 0.1;
    tm().params().A[49] = 0.6;
    auto& c = tm().controls();
    c.NCONS = 1;
    c.NLESQ = 1;
    c.FINC = 1.2;
  }
  // Sites at 45..47 and 49..51, 2 apart in the cubic cell of edge 4:
  // t = (0.1 - |2 - 1.5|) / sqrt(2).
  static double t2() { return 0.08; }
};

TEST_F(Penalty, RaisedEachConvergedCycleUntilTooLarge) {
  auto& c = tm().controls();
  c.T = 0.05 * ref.of / t2();
  const double t0 = c.T;
  run(60);
  const std::string text = out.str();
  EXPECT_NE(text.find(fortio::format("(11X,'NCONS =',I3,5X,'T(0) =',1P,G13.6,5X,'FINC =',G13.6)", 1, t0, 1.2)),
            std::string::npos);
  EXPECT_NE(text.find("     T(0)  ="), std::string::npos) << text;
  EXPECT_NE(text.find("     T(9)  ="), std::string::npos);
  EXPECT_NE(text.find("     T(10) ="), std::string::npos);  // one column wider from the tenth update
  // The call ends with the stop and the line that says the refinement did not converge.
  const std::string stop =
      "\n\n\n           Too large penalty term.  Stop refining.\n"
      "\n           Refinement stopped by too large a penalty term; not converged.\n";
  ASSERT_NE(text.find(stop), std::string::npos) << text;
  EXPECT_EQ(text.find(stop) + stop.size(), text.size());
  // Raised by FINC each time while the penalty is below a fifth of the objective; it
  // stops when one more factor would make it above four fifths.
  const double pf = c.T * t2();
  EXPECT_GT(c.T, t0 * 1.2);
  EXPECT_GT(1.2 * pf, 0.8 * (pf + ref.of) * (1.0 - 1e-6));
  EXPECT_LE(1.2 * (pf / 1.2), 0.8 * (pf / 1.2 + ref.of) * (1.0 + 1e-6));
  EXPECT_EQ(tm().tables().TFAC, 1.2);
}

// FINC 1 raises T by a factor of 1: the next cycle would meet the same objective at its
// minimum again, and so on until NCYCL, ending "not converged" at the minimum. The
// converged cycle ends the call instead, T as it was read.
TEST_F(Penalty, AFactorOfOneEndsTheCallAtTheConvergedCycle) {
  auto& c = tm().controls();
  c.FINC = 1.0;
  c.T = 0.05 * ref.of / t2();
  const double t0 = c.T;
  run(60);
  const std::string text = out.str();
  EXPECT_NE(text.find("Refinement converged: the objective function changed by less than CONV in NCONV cycles."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("not converged"), std::string::npos);
  EXPECT_EQ(text.find("T(1)"), std::string::npos);
  EXPECT_LT(count(text, "Cycle #"), 10);
  EXPECT_EQ(c.T, t0);
}

// A first cycle that fails while the penalty is above a fifth of the objective: the best
// parameters come back and the call ends there.
TEST_F(Penalty, FailedFirstCycleWithALargePenaltyStops) {
  auto& c = tm().controls();
  c.T = 1.0e7;
  inject(-1.0);
  const auto start = tm().params().A;
  run(5);
  const std::string text = out.str();
  const auto restored = text.find(kRestored);
  const auto stop = text.find("           Too large penalty term.  Stop refining.\n");
  ASSERT_NE(restored, std::string::npos) << text;
  ASSERT_NE(stop, std::string::npos);
  EXPECT_LT(restored, stop);
  EXPECT_EQ(tm().params().A, start);
  EXPECT_EQ(c.T, 1.0e7);
}

TEST(Chkcnv, ConvergenceTestByCases) {
  struct Case {
    int nmode;
    double of1, of2;
    int ncnt_in, nconv;
    double shift;  // of the one refined parameter, from 2.0
    int iconv, ncnt_out;
    bool increase_text;
  };
  const Case cases[] = {
      {0, 100.0, 99.995, 0, 1, 0.0019, 1, 1, false},  // R below CONV, shift within 0.001 x max(1, 2)
      {0, 100.0, 99.98, 3, 1, 0.0, 0, 0, false},     // R > CONV
      {0, 99.0, 100.0, 3, 1, 0.0, 0, 0, false},      // rose
      {0, 100.0, 100.0, 0, 2, 0.0, 0, 1, false},     // one of two cycles
      {0, 100.0, 100.0, 1, 2, 0.0, 1, 2, false},
      {0, 100.0, 100.0, 1, 2, 0.0021, 0, 2, false},  // shift too large; NCNT kept
      {4, 99.0, 100.0, 3, 1, 5.0, 1, 0, true},       // Le Bail: a rise ends the fit
      {5, 100.0, 100.0, 0, 2, 5.0, 0, 1, false},     // no shift test in Le Bail modes
      {5, 100.0, 100.0, 1, 2, 5.0, 1, 2, false},
      {5, 100.0, 100.0, 2, 2, 5.0, 0, 3, false},     // only exactly at NCONV
      {0, 0.0, 0.0, 0, 1, 0.0, 1, 1, false},         // a perfect fit: no division by zero
      {0, 1.0, 0.0, 0, 1, 0.0, 0, 0, false},
  };
  std::ostringstream out;
  tm().set_listing(&out);
  auto& c = tm().controls();
  c.CONV = 1.0e-4;
  auto& P = tm().params();
  P.ID[3] = shared::kRefined;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.nmode);
    SCOPED_TRACE(k.of2);
    out.str("");
    c.NMODE = k.nmode;
    c.NCONV = k.nconv;
    std::vector<double> astart(5, 0.0), a(5, 0.0);
    astart[3] = 2.0;
    a[3] = 2.0 + k.shift;
    a[4] = 50.0;  // not refined: never tested
    int iconv = -1, ncnt = k.ncnt_in;
    refine::chkcnv(tm(), iconv, a, astart, k.of1, k.of2, ncnt, 4);
    EXPECT_EQ(iconv, k.iconv);
    EXPECT_EQ(ncnt, k.ncnt_out);
    EXPECT_EQ(out.str().find("The objective function has increased.") != std::string::npos, k.increase_text);
  }
  c.NMODE = 4;
  out.str("");
  int iconv = 0, ncnt = 0;
  refine::chkcnv(tm(), iconv, {0, 0}, {0, 0}, 99.0, 100.0, ncnt, 1);
  EXPECT_EQ(out.str().rfind(std::string("\n") + std::string(11, ' ') + "The objective function has increased.\n" +
                                std::string(11, ' ') + "OF1 =",
                            0),
            0u)
      << out.str();
  EXPECT_NE(out.str().find("  OF2 ="), std::string::npos);
  EXPECT_NE(out.str().find("  Relative change = -1.000000E-02\n"), std::string::npos) << out.str();
  tm().set_listing(nullptr);
}

}  // namespace

namespace {

// The whole listing of a small refinement: two stage cycles (stage lists in the
// opening lines), then every variable with a distance restraint whose penalty is raised
// cycle after cycle (the count after the letter T widens the field at the tenth
// update) until it is too large; then the final call with its table. Reviewed by hand,
// and every number re-derived with numpy by tools/check_margau_listing.py (run by CI);
// VORNIK_REGENERATE=1 rewrites it.
TEST_F(Penalty, WholeListingOfAStagedRestrainedRefinement) {
  auto& c = tm().controls();
  auto& L = tm().cycle_lists();
  c.NAUTO = 1;
  L.NCYCLS = 2;
  L.NPCYC[1] = 4;
  L.IPCYC[1] = {0, 9, 10, 11, 12};
  L.NPCYC[2] = 2;
  L.IPCYC[2] = {0, 21, 53};
  c.T = 0.05 * ref.of / t2();
  c.NPRINT = 0;
  c.NCONV = 1;
  run(40);
  out << "---- final call ----\n";
  final_call();
  const std::string path = std::string(VORNIK_TEST_DIR) + "/refine/data/margau_listing.txt";
  if (std::getenv("VORNIK_REGENERATE") != nullptr) std::ofstream(path) << out.str();
  std::ifstream in(path);
  std::stringstream expect;
  expect << in.rdbuf();
  EXPECT_EQ(out.str(), expect.str());
}

}  // namespace
