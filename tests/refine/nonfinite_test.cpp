// A refinement whose objective or refined parameters are no longer numbers is stopped,
// naming what went wrong, rather than reported as a fit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "refine/ending.hpp"
#include "refine/model.hpp"
#include "shared/controls.hpp"
#include "shared/jobend.hpp"
#include "shared/params.hpp"
#include "tests/support/nan.hpp"
#include "tests/support/test_job.hpp"

namespace {

using test_support::tm;

using test_support::kNaN;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Parameters 1..4 of one phase: 1 refined, 2 fixed, 3 constrained, 4 refined.
void block() {
  auto& P = tm().params();
  P.NPAR = 4;
  P.hold(4);
  const int codes[] = {0, shared::kRefined, shared::kFixed, shared::kConstrained, shared::kRefined};
  for (int j = 1; j <= 4; ++j) P.ID[static_cast<std::size_t>(j)] = codes[j];
  P.PARNAM[4] = "Overall B";
  tm().controls().NPHASE = 1;
  tm().param_index().KPHBEG[1] = 3;
  tm().param_index().KPHEND[1] = 4;
}

// The stop's message, or "no stop".
std::string stop_of(const std::vector<double>& A, double objective) {
  try {
    refine::refuse_nonfinite(tm(), A, objective);
  } catch (const shared::JobStop& s) {
    EXPECT_EQ(s.status, shared::kExitFailure);
    return s.message;
  }
  return "no stop";
}

TEST(RefuseNonfinite, NamesTheParameterOrTheObjective) {
  block();
  struct Case {
    const char* name;
    std::vector<double> A;
    double objective;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"all numbers", {0.0, 1.0, 2.0, 3.0, 4.0}, 10.0, "no stop"},
      // A fixed parameter is not the refinement's doing.
      {"a fixed parameter", {0.0, 1.0, kNaN, 3.0, 4.0}, 10.0, "no stop"},
      {"a refined parameter", {0.0, 1.0, 2.0, 3.0, kNaN}, 10.0,
       "The refinement has made parameter 4 (Overall B, phase 1) not finite (nan): no fit is reported; start it "
       "nearer its value or fix it"},
      {"a constrained parameter", {0.0, 1.0, 2.0, -kInf, 4.0}, 10.0,
       "The refinement has made parameter 3 (phase 1) not finite (-inf): no fit is reported; start it nearer its "
       "value or fix it"},
      {"the objective", {0.0, 1.0, 2.0, 3.0, 4.0}, kInf,
       "The objective function has become not finite (inf): no fit is reported; check the start values and the "
       "refined parameters"},
  };
  for (const auto& c : cases) EXPECT_EQ(stop_of(c.A, c.objective), c.message) << c.name;
}

// The values the listing reports after a cycle: the user-unit value of a refined or
// constrained parameter and the e.s.d. of a refined one. No input has been found that
// makes them not finite while the refined values and the objective are numbers, so
// the stop is checked here on its own. The value is spelt as in the stops above.
TEST(RefuseNonfiniteReport, NamesTheReportedValueOrTheDeviation) {
  block();
  struct Case {
    const char* name;
    std::vector<double> AUSER, SIGMA;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"all numbers", {0.0, 1.0, 2.0, 3.0, 4.0}, {0.0, 0.1, 0.0, 0.0, 0.4}, "no stop"},
      // Neither a fixed parameter nor a constrained one has a deviation of its own.
      {"a fixed value, a constrained deviation", {0.0, 1.0, kNaN, 3.0, 4.0}, {0.0, 0.1, kNaN, kInf, 0.4},
       "no stop"},
      {"a refined value", {0.0, 1.0, 2.0, 3.0, -kInf}, {0.0, 0.1, 0.0, 0.0, 0.4},
       "The refinement has made parameter 4 (Overall B, phase 1) not finite (-inf): no fit is reported; start it "
       "nearer its value or fix it"},
      // A NaN computed on the machine may carry a sign, which means nothing.
      {"a constrained value", {0.0, 1.0, 2.0, -kNaN, 4.0}, {0.0, 0.1, 0.0, 0.0, 0.4},
       "The refinement has made parameter 3 (phase 1) not finite (nan): no fit is reported; start it nearer its "
       "value or fix it"},
      {"a deviation", {0.0, 1.0, 2.0, 3.0, 4.0}, {0.0, 0.1, 0.0, 0.0, kInf},
       "The estimated standard deviation of parameter 4 (Overall B, phase 1) is not finite (inf): no fit is "
       "reported; the refined parameters do not determine it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& P = tm().params();
    for (int j = 1; j <= 4; ++j) P.AUSER[static_cast<std::size_t>(j)] = c.AUSER[static_cast<std::size_t>(j)];
    std::string message = "no stop";
    try {
      refine::refuse_nonfinite_report(tm(), &c.SIGMA);
    } catch (const shared::JobStop& s) {
      EXPECT_EQ(s.status, shared::kExitFailure);
      message = s.message;
    }
    EXPECT_EQ(message, c.message);
  }
  // Without deviations (after a preparatory cycle) only the values are looked at.
  tm().params().AUSER[4] = 4.0;
  EXPECT_NO_THROW(refine::refuse_nonfinite_report(tm(), nullptr));
}

}  // namespace
