#include "numlib/zbrent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

struct ZbrentTest : ::testing::Test {
  std::ostringstream out;
  void SetUp() override { tm().set_listing(&out); }
  void TearDown() override { tm().set_listing(nullptr); }
};

// The function under search with a count of its evaluations.
struct Counted {
  std::function<double(double)> f;
  int calls = 0;
  std::function<double(double)> fn() {
    return [this](double x) {
      ++calls;
      return f(x);
    };
  }
};

struct Case {
  const char* name;
  std::function<double(double)> f;
  double x1, x2, tol;
  double root;  // the true zero (or the expected result)
  double given;  // the result as printed to single-precision digits
  int evaluations;
};

TEST_F(ZbrentTest, ClassicalRootsWithTheirEvaluationCounts) {
  const Case cases[] = {
      {"x^2 - 2", [](double x) { return x * x - 2.0; }, 0.0, 2.0, 1e-6, std::sqrt(2.0), 1.4142133, 8},
      {"x^2 - 2 ends swapped", [](double x) { return x * x - 2.0; }, 2.0, 0.0, 1e-6, std::sqrt(2.0),
       1.4142137, 8},
      {"x - 1, zero at X2", [](double x) { return x - 1.0; }, 0.0, 1.0, 1e-6, 1.0, 1.0, 2},
      {"x, zero at X1", [](double x) { return x; }, 0.0, 1.0, 1e-6, 0.0, 0.0, 2},
  };
  for (const auto& c : cases) {
    Counted f{c.f};
    const double r = numlib::ZBRENT(f.fn(), c.x1, c.x2, c.tol);
    const double tol1 = 6e-8 * std::fabs(r) + 0.5 * c.tol;
    EXPECT_LE(std::fabs(r - c.root), tol1) << c.name;
    EXPECT_NEAR(r, c.given, 1e-7) << c.name;
    EXPECT_EQ(f.calls, c.evaluations) << c.name;
  }
  EXPECT_EQ(out.str(), "");
}

// cos x - x from [0, 1] takes 6 evaluations (X1, X2 and four iterations), in double and
// equally in a run carried out in single precision, which ends at the same 0.73908514.
// The root is checked against the true zero.
TEST_F(ZbrentTest, CosMinusXReachesItsRootInSixEvaluations) {
  Counted f{[](double x) { return std::cos(x) - x; }};
  const double r = numlib::ZBRENT(f.fn(), 0.0, 1.0, 1e-5);
  EXPECT_LE(std::fabs(r - 0.7390851332151607), 6e-8 * r + 0.5e-5);
  EXPECT_NEAR(r, 0.73908514, 1e-7);
  EXPECT_EQ(f.calls, 6);
}

TEST_F(ZbrentTest, EndsThatDoNotBracketGiveZeroSilently) {
  Counted f{[](double x) { return x - 3.0; }};
  EXPECT_EQ(numlib::ZBRENT(f.fn(), 0.0, 1.0, 1e-6), 0.0);
  EXPECT_EQ(f.calls, 2);
  Counted g{[](double x) { return x * x + 1.0; }};
  EXPECT_EQ(numlib::ZBRENT(g.fn(), -1.0, 2.0, 1e-6), 0.0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(ZbrentTest, StepFunctionIsFoundByBisectionAndMinimumSteps) {
  Counted f{[](double x) { return x <= 0.3 ? -1.0 : 1.0; }};
  const double r = numlib::ZBRENT(f.fn(), 0.0, 1.0, 0.0);
  EXPECT_NEAR(r, 0.3, 6e-8 * 0.3);
  EXPECT_EQ(f.calls, 27);
}

// The profile-range caller: where a peak of height 1 falls to a fraction of it.
TEST_F(ZbrentTest, FindsWhereALorentzianFallsToTheCutOff) {
  const double pc = 0.02;
  const double centre = 0.6;
  const double hw = 0.001;  // half width at half maximum
  auto cut = [&](double t) {
    const double z = (t - centre) / hw;
    return 1.0 / (1.0 + z * z) - pc;
  };
  const double lower = numlib::ZBRENT(cut, centre - 0.17, centre, 1.7453292e-5);
  const double upper = numlib::ZBRENT(cut, centre, centre + 0.17, 1.7453292e-5);
  const double exact = hw * std::sqrt(1.0 / pc - 1.0);  // 1/(1 + z^2) = pc
  EXPECT_NEAR(lower, centre - exact, 6e-8 * centre + 0.5 * 1.7453292e-5);
  EXPECT_NEAR(upper, centre + exact, 6e-8 * centre + 0.5 * 1.7453292e-5);
}

TEST_F(ZbrentTest, NoConvergenceStopsTheJobAfterTheIterationLimit) {
  // The sign changes at 1e-30: tol1 shrinks with |b| and never lets the search end.
  Counted f{[](double x) { return x <= 1e-30 ? -1.0 : 1.0; }};
  try {
    numlib::ZBRENT(f.fn(), -1.0, 1.0, 0.0);
    ADD_FAILURE() << "no stop";
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
    EXPECT_EQ(stop.status, 1);
  }
  EXPECT_EQ(f.calls, 102);
  EXPECT_EQ(out.str().rfind("\n\n           ZBRENT exceeding maximum iterations\n", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("*** End of job ***"), std::string::npos);
}

// A caller that stops the job itself is told instead: the search ends after the same
// calls, nothing is written, the flag is set; a search that converges leaves it alone.
TEST_F(ZbrentTest, NoConvergenceIsNotedForACallerThatStopsTheJobItself) {
  Counted f{[](double x) { return x <= 1e-30 ? -1.0 : 1.0; }};
  bool exhausted = false;
  const double b = numlib::ZBRENT(f.fn(), -1.0, 1.0, 0.0, &exhausted);
  EXPECT_TRUE(exhausted);
  EXPECT_EQ(f.calls, 102);
  EXPECT_LE(std::fabs(b), 1e-20);
  EXPECT_EQ(out.str(), "");
  bool again = false;
  EXPECT_NEAR(numlib::ZBRENT([](double x) { return x - 0.25; }, 0.0, 1.0, 1e-10, &again), 0.25, 1e-9);
  EXPECT_FALSE(again);
}

}  // namespace
