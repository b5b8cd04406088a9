// The correlation matrix and the pattern table against texts that gfortran wrote with
// the same FORMATs (tools/output/list2_golden.f90 builds the same inputs).
#include "output/list2.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "output/model.hpp"
#include "refine/tables.hpp"
#include "shared/controls.hpp"
#include "shared/job_arrays.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"
#include "tests/output/program_degree.hpp"
#include "tests/support/read_file.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using output_test::kDeg;

using shared::ix;

class List2 : public ::testing::Test {
 protected:
  void SetUp() override { tm().set_listing(&out_); }
  void TearDown() override { tm().set_listing(nullptr); }

  // The inputs of list2_golden.f90: parameters 1..60, every third refined when NVAR is
  // 20; standard deviations 2**mod(i, 4) and dyadic correlations; points with 2-theta
  // 5 + 0.25 i (+1e-4, away from rounding ties), yobs 12.5 i, ycalc yobs - 30.5
  // (mod(i, 7) - 3); with 20 points, 2-theta of point 19 and yobs of point 20 overflow.
  void build(int nvar, int npts) {
    ID_.assign(61, 0);
    if (nvar > 0)
      for (int n = 1; n <= 60; ++n) ID_[ix(n)] = n % 3 == 1 ? 1 : 0;
    auto sd = [](int i) { return std::pow(2.0, i % 4); };
    auto rho = [](int i, int j) {
      if (i == j) return 1.0;
      return ((7 * std::min(i, j) + 3 * std::max(i, j)) % 129 - 64) / 64.0;
    };
    cov_.assign(ix(nvar * (nvar + 1) / 2 + 1), 0.0);
    for (int j = 1; j <= nvar; ++j)
      for (int i = 1; i <= j; ++i) cov_[ix(j * (j - 1) / 2 + i)] = rho(i, j) * sd(i) * sd(j);
    x_.assign(ix(npts + 1), 0.0);
    yo_ = yc_ = x_;
    for (int i = 1; i <= npts; ++i) {
      double tt = 5.0 + 0.25 * i + 0.0001;
      yo_[ix(i)] = 12.5 * i;
      yc_[ix(i)] = yo_[ix(i)] - 30.5 * (i % 7 - 3);
      if (npts == 20 && i == 19) tt = 1000.25 + 0.0001;
      if (npts == 20 && i == 20) yo_[ix(i)] = 12345678.0;
      x_[ix(i)] = tt / kDeg;
    }
  }
  std::string run(int nvar, int npts, int nprint = 2) {
    out_.str("");
    output::list2(tm(), cov_, ID_, pattern::MeasuredView{x_, yo_, yc_, npts, npts}, 60, nvar, nprint);
    return out_.str();
  }

  std::ostringstream out_;
  std::vector<double> cov_, x_, yo_, yc_;
  std::vector<int> ID_;
};

// Two blocks for 20 variables (19 columns, then one), rounding halves away from zero,
// asterisks for a 2-theta of 1000 degrees and a count of 10**7; full pages with their
// closing empty line; a partial page of 4 full columns and 10 rows in a fifth; a
// page of one full column; no variables at all.
TEST_F(List2, MatchesGfortranText) {
  const struct {
    int nvar, npts;
    const char* file;
  } cases[] = {{20, 20, "list2_nvar20_npts20.txt"},
               {0, 250, "list2_nvar0_npts250.txt"},
               {20, 360, "list2_nvar20_npts360.txt"},
               {0, 600, "list2_nvar0_npts600.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    build(c.nvar, c.npts);
    EXPECT_EQ(run(c.nvar, c.npts),
              test_support::read_file(std::string(VORNIK_TEST_DIR "/output/data/") + c.file));
  }
}

TEST_F(List2, OnlyTheFullestOutputPrintsAnything) {
  build(20, 20);
  for (int nprint : {0, 1, 3}) EXPECT_EQ(run(20, 20, nprint), "") << nprint;
}

// Without a positive variance (no least-squares cycle ran, or an empty matrix) a
// correlation has no value: its field shows "-", never a NaN or a division by zero.
TEST_F(List2, UndefinedCorrelationsPrintAsDashes) {
  build(2, 0);
  ID_[1] = ID_[4] = 1;
  cov_ = {0.0, 4.0, 1.0, 0.0};  // variance of variable 2 is zero
  const std::string s = run(2, 0);
  EXPECT_NE(s.find("\n            1   100     -\n            4     -     -\n"), std::string::npos) << s;
  cov_.clear();
  const std::string e = run(2, 0);
  EXPECT_NE(e.find("\n            1     -     -\n            4     -     -\n"), std::string::npos) << e;
}

}  // namespace

namespace {

// The driver entry reads the job's tables: the refined variables by their codes, the
// final cycle's matrix and the points in use.
TEST(List2Job, ReadsTheJobsTables) {
  std::ostringstream out;
  tm().set_listing(&out);
  auto& P = tm().params();
  P.NPAR = 30;
  P.NVAR = 2;
  P.ID[7] = P.ID[25] = shared::kRefined;
  tm().tables().COVMAT = {0.0, 4.0, -1.0, 1.0};  // correlation -1/2 -> -50
  shared::hold_points(tm(), 1);
  auto& J = tm().job_arrays();
  J.NSTEP = 1;
  J.XOBS[1] = 20.0 * 0.01745329;
  J.YOBS[1] = 7.5;
  J.YCAL[1] = -2.5;
  tm().controls().NPRINT = 2;
  output::list2_job(tm());
  tm().set_listing(nullptr);
  const std::string s = out.str();
  EXPECT_NE(s.find("                  7    25\n            7   100   -50\n           25   -50   100\n"), std::string::npos)
      << s;
  EXPECT_NE(s.find("\n     20.000       8      -3\n"), std::string::npos) << s;
}

}  // namespace
