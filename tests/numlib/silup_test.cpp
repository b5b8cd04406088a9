#include "numlib/silup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "shared/jobend.hpp"
#include "numlib/machine.hpp"
#include "numlib/message.hpp"
#include "shared/model.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using numlib::SILUP;

class Silup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine constants may report on their first use; keep that out of the way.
    std::ostringstream first_use;
    tm().set_listing(&first_use);
    numlib::d1mach(4);
    numlib::r1mach(5);
    numlib::i1mach(11);
    numlib::silup_reset(tm());
    numlib::reset_message_state(tm());
    tm().set_listing(&out);
  }
  void TearDown() override {
    tm().set_listing(nullptr);
    numlib::reset_message_state(tm());
  }
  // Lets fatal (level 88) messages print and return, as a caller with a raised stop
  // level would have them.
  void raise_stop_level() {
    std::vector<int> acts = {20, 8, 51};
    numlib::mess(tm(), acts, {}, {});
  }
  std::ostringstream out;
};

// p(x) = 2 - x + 0.5 x^2 + 0.25 x^3 and its Taylor coefficients p', p''/2, p'''/6.
double cubic(double x) { return 2.0 - x + 0.5 * x * x + 0.25 * x * x * x; }
double d1(double x) { return -1.0 + x + 0.75 * x * x; }
double d2(double x) { return 0.5 + 0.75 * x; }
constexpr double d3 = 0.25;

std::vector<double> uneven_abscissae() {
  return {-2.0, -1.3, -0.9, -0.2, 0.0, 0.35, 1.1, 1.6, 2.4, 3.0, 3.2, 4.5};
}

TEST_F(Silup, CubicReproducedExactlyWithDerivativesInEveryLookupMode) {
  const auto xt = uneven_abscissae();
  std::vector<double> yt;
  for (double x : xt) yt.push_back(cubic(x));
  const int n = static_cast<int>(xt.size());
  for (int mode : {0, 1, 2, -1, -12, -6}) {
    for (double x : {-1.95, -1.0, -0.2, 0.1, 0.7, 2.0, 2.99, 4.4}) {
      int lup = mode;
      std::vector<int> iopt = {9, 3, 2, 5, 0};
      std::vector<double> eopt(8, -7.0);
      double y = 0.0;
      SILUP(tm(), x, y, n, xt, yt, 3, lup, iopt, eopt);
      SCOPED_TRACE("mode " + std::to_string(mode) + " x " + std::to_string(x));
      EXPECT_EQ(iopt[0], 0);
      EXPECT_NEAR(y, cubic(x), 1e-12);
      EXPECT_NEAR(eopt[1], d1(x), 1e-11);
      EXPECT_NEAR(eopt[2], d2(x), 1e-10);
      EXPECT_NEAR(eopt[3], d3, 1e-10);
      EXPECT_EQ(eopt[4], 0.0);
      EXPECT_EQ(eopt[5], 0.0);
      if (mode <= 0) {
        EXPECT_LT(lup, 0);
      }
    }
  }
}

TEST_F(Silup, CubicOnEqualStepsAndOnADecreasingTable) {
  // LUP = 3: XT holds the first abscissa and the step only.
  std::vector<double> yt;
  for (int i = 0; i < 30; ++i) yt.push_back(cubic(-1.0 + 0.2 * i));
  const std::vector<double> steps = {-1.0, 0.2};
  std::vector<double> down = uneven_abscissae(), ydown;
  std::reverse(down.begin(), down.end());
  for (double x : down) ydown.push_back(cubic(x));
  for (double x : {-0.97, 0.0, 0.5, 1.13, 4.41}) {
    int lup = 3;
    std::vector<int> iopt = {0, 3, 2, 3, 0};
    std::vector<double> eopt(5);
    double y = 0.0;
    SILUP(tm(), x, y, 30, steps, yt, 3, lup, iopt, eopt);
    EXPECT_EQ(iopt[0], 0) << x;
    EXPECT_NEAR(y, cubic(x), 1e-12) << x;
    EXPECT_NEAR(eopt[1], d1(x), 1e-10) << x;
    EXPECT_NEAR(eopt[2], d2(x), 1e-9) << x;
    EXPECT_NEAR(eopt[3], d3, 1e-8) << x;
    EXPECT_EQ(lup, 3);

    lup = 0;
    SILUP(tm(), x, y, static_cast<int>(down.size()), down, ydown, 3, lup, iopt, eopt);
    EXPECT_EQ(iopt[0], 0) << x;
    EXPECT_NEAR(y, cubic(x), 1e-12) << x;
    EXPECT_NEAR(eopt[1], d1(x), 1e-10) << x;
  }
}

TEST_F(Silup, EvenDegreeBlendIsExactForItsDegreeAndContinuous) {
  const auto xt = uneven_abscissae();
  const int n = static_cast<int>(xt.size());
  std::vector<double> quad, quart;
  for (double x : xt) {
    quad.push_back(1.0 + 2.0 * x - 0.5 * x * x);
    quart.push_back(0.3 * std::pow(x, 4) - x * x + 1.0);
  }
  std::vector<int> iopt = {0, 0};
  std::vector<double> eopt(2);
  for (double x : {-1.5, -0.5, 0.2, 1.3, 2.7}) {
    int lup = 0;
    double y = 0.0;
    SILUP(tm(), x, y, n, xt, quad, 2, lup, iopt, eopt);
    EXPECT_NEAR(y, 1.0 + 2.0 * x - 0.5 * x * x, 1e-12);
    lup = 0;
    SILUP(tm(), x, y, n, xt, quart, 4, lup, iopt, eopt);
    EXPECT_NEAR(y, 0.3 * std::pow(x, 4) - x * x + 1.0, 1e-11);
  }
  // On data that is not a quadratic the NDEG = 2 value has no jump where the nearest
  // node changes (the midpoint 2.7 between 2.4 and 3.0), and meets every node.
  std::vector<double> wavy;
  for (double x : xt) wavy.push_back(std::sin(2.0 * x));
  double below = 0.0, above = 0.0;
  int lup = 0;
  SILUP(tm(), 2.7 - 1e-9, below, n, xt, wavy, 2, lup, iopt, eopt);
  SILUP(tm(), 2.7 + 1e-9, above, n, xt, wavy, 2, lup, iopt, eopt);
  EXPECT_NEAR(below, above, 1e-7);
  for (int i = 1; i < n - 1; ++i) {
    double y = 0.0;
    SILUP(tm(), xt[static_cast<std::size_t>(i)], y, n, xt, wavy, 2, lup, iopt, eopt);
    EXPECT_NEAR(y, wavy[static_cast<std::size_t>(i)], 1e-14);
  }
}

TEST_F(Silup, HalfwayPointTakesTheNodeWhereTheSearchStopped) {
  std::vector<double> xt, yt;
  for (int i = 1; i <= 10; ++i) {
    xt.push_back(i);
    yt.push_back(i * i);
  }
  std::vector<int> iopt = {0, 0};
  std::vector<double> eopt(1);
  double y = 0.0;
  int lup = 0;  // binary search ends below, the upward step stops at 5
  SILUP(tm(), 4.5, y, 10, xt, yt, 1, lup, iopt, eopt);
  EXPECT_EQ(lup, -5);
  lup = -8;  // downward search stops at 4
  SILUP(tm(), 4.5, y, 10, xt, yt, 1, lup, iopt, eopt);
  EXPECT_EQ(lup, -4);
  EXPECT_DOUBLE_EQ(y, 20.5);
}

TEST_F(Silup, OutsideTheTableExtrapolatesWithTheReducedDegree) {
  const auto xt = uneven_abscissae();
  const int n = static_cast<int>(xt.size());
  std::vector<double> yt;
  for (double x : xt) yt.push_back(cubic(x));
  // Lagrange quadratic through the three end points: an independent extrapolant.
  auto quadratic = [](double x, double x0, double x1, double x2) {
    return cubic(x0) * (x - x1) * (x - x2) / ((x0 - x1) * (x0 - x2)) +
           cubic(x1) * (x - x0) * (x - x2) / ((x1 - x0) * (x1 - x2)) +
           cubic(x2) * (x - x0) * (x - x1) / ((x2 - x0) * (x2 - x1));
  };
  std::vector<int> iopt = {0, 0};
  std::vector<double> eopt(1);
  double y = 0.0;
  int lup = 0;
  SILUP(tm(), -2.5, y, n, xt, yt, 3, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], 1);
  EXPECT_EQ(lup, -1);
  EXPECT_NEAR(y, quadratic(-2.5, -2.0, -1.3, -0.9), 1e-12);
  lup = 0;
  SILUP(tm(), 5.0, y, n, xt, yt, 3, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], 1);
  EXPECT_EQ(lup, -n);
  EXPECT_NEAR(y, quadratic(5.0, 4.5, 3.2, 3.0), 1e-12);
  // Option 2 keeps the cubic outside: exact again.
  std::vector<int> keep = {0, 2, 3, 0};
  lup = 0;
  SILUP(tm(), 5.0, y, n, xt, yt, 3, lup, keep, eopt);
  EXPECT_EQ(keep[0], 1);
  EXPECT_NEAR(y, cubic(5.0), 1e-12);
  // A search from the last node with X on it is "outside" and still gives the node.
  lup = -n;
  SILUP(tm(), 4.5, y, n, xt, yt, 3, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], 1);
  EXPECT_DOUBLE_EQ(y, cubic(4.5));
}

TEST_F(Silup, RepeatedAbscissaSplitsTheTable) {
  // A step at x = 3: left of it one cubic, right of it another.
  const std::vector<double> xt = {0, 1, 2, 3, 3, 4, 5, 6};
  auto right = [](double x) { return 10.0 - x * x * x / 8.0; };
  std::vector<double> yt;
  for (std::size_t i = 0; i < xt.size(); ++i) yt.push_back(i < 4 ? cubic(xt[i]) : right(xt[i]));
  std::vector<int> iopt = {0, 0};
  std::vector<double> eopt(1);
  double y = 0.0;
  int lup = 0;
  SILUP(tm(), 2.5, y, 8, xt, yt, 3, lup, iopt, eopt);
  EXPECT_NEAR(y, cubic(2.5), 1e-12);
  lup = 0;
  SILUP(tm(), 3.4, y, 8, xt, yt, 3, lup, iopt, eopt);
  EXPECT_NEAR(y, right(3.4), 1e-12);
}

TEST_F(Silup, ShortTablesReduceTheDegree) {
  const std::vector<double> one = {2.0}, yone = {7.5};
  std::vector<int> iopt = {0, 0};
  std::vector<double> eopt(1);
  double y = 0.0;
  int lup = 0;
  SILUP(tm(), 3.0, y, 1, one, yone, 3, lup, iopt, eopt);
  EXPECT_EQ(y, 7.5);
  EXPECT_EQ(iopt[0], 2);
  SILUP(tm(), 3.0, y, 1, one, yone, 0, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], 0);
  EXPECT_EQ(lup, 0);  // not written for a one-point table

  const std::vector<double> two = {1.0, 3.0}, ytwo = {10.0, 20.0};
  SILUP(tm(), 2.5, y, 2, two, ytwo, 3, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], 2);
  EXPECT_DOUBLE_EQ(y, 17.5);
  EXPECT_TRUE(out.str().empty());

  // An error estimate from a single node is the printed, non-fatal error -2.
  std::vector<int> est = {0, 1, 0};
  SILUP(tm(), 3.0, y, 1, one, yone, 3, lup, est, eopt);
  EXPECT_EQ(est[0], -2);
  EXPECT_EQ(y, 7.5);
  EXPECT_EQ(out.str(),
            "  \n"
            " " + std::string(72, '$') + "\n"
            " SILUP reports error: Stop level = 2, Print level = 6, Error index = 2\n"
            " NTAB = 1, no error estimate computed.\n"
            " " + std::string(72, '$') + "\n");
}

TEST_F(Silup, ErrorEstimateAtATableEndKeepsTheDerivativesOfTheValue) {
  // No node is left for the estimate: Y is the polynomial through all the nodes, and the
  // derivatives must be that polynomial's (a line of slope 2, a parabola x^2).
  const std::vector<double> two = {1.0, 3.0}, ytwo = {10.0, 14.0};
  std::vector<int> iopt = {0, 1, 3, 2, 2, 0};
  std::vector<double> eopt(3, -7.0);
  double y = 0.0;
  int lup = 0;
  SILUP(tm(), 2.0, y, 2, two, ytwo, 1, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], 2);
  EXPECT_DOUBLE_EQ(y, 12.0);
  EXPECT_DOUBLE_EQ(eopt[1], 2.0);
  EXPECT_EQ(eopt[2], 0.0);

  const std::vector<double> three = {1.0, 2.0, 3.0}, squares = {1.0, 4.0, 9.0};
  iopt = {0, 1, 3, 2, 2, 0};
  lup = 0;
  SILUP(tm(), 2.5, y, 3, three, squares, 3, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], 2);
  EXPECT_NEAR(y, 6.25, 1e-14);
  EXPECT_NEAR(eopt[1], 5.0, 1e-14);  // 2x
  EXPECT_NEAR(eopt[2], 1.0, 1e-14);  // (x^2)''/2
  // With a node to spare the estimate node is not part of Y or its derivatives.
  const std::vector<double> five = {1.0, 2.0, 3.0, 4.0, 5.0}, cubes = {1.0, 8.0, 27.0, 64.0, 125.0};
  iopt = {0, 1, 3, 2, 2, 0};
  lup = 0;
  SILUP(tm(), 2.5, y, 5, five, cubes, 1, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], 0);
  EXPECT_NEAR(y, 17.5, 1e-14);        // the chord from 2 to 3
  EXPECT_NEAR(eopt[1], 19.0, 1e-14);  // its slope
  EXPECT_EQ(eopt[2], 0.0);
}

TEST_F(Silup, HostileArgumentsGiveAStatusNotACrash) {
  raise_stop_level();
  const std::vector<double> xt = {1.0, 2.0, 3.0}, yt = {1.0, 4.0, 9.0};
  std::vector<double> eopt(1);
  double y = 0.0;
  // The most negative LUP: a search from beyond the table, i.e. a binary search.
  int lup = std::numeric_limits<int>::min();
  std::vector<int> iopt = {0, 0};
  SILUP(tm(), 2.5, y, 3, xt, yt, 2, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], 0);
  EXPECT_NEAR(y, 6.25, 1e-14);
  EXPECT_EQ(lup, -3);
  // NaN abscissae: outside the table, a NaN value, nothing read out of bounds.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int mode : {0, 2, 3}) {
    lup = mode;
    iopt = {0, 0};
    const std::vector<double> steps = {1.0, 1.0};
    SILUP(tm(), nan, y, 3, mode == 3 ? steps : xt, yt, 3, lup, iopt, eopt);
    EXPECT_EQ(iopt[0], 1) << mode;
    EXPECT_TRUE(std::isnan(y)) << mode;
  }
  // A table count beyond the arrays passed: refused like a count out of range.
  out.str("");
  y = 42.0;
  for (int ntab : {4, 9999999}) {
    lup = 0;
    iopt = {0, 0};
    SILUP(tm(), 2.5, y, ntab, xt, yt, 2, lup, iopt, eopt);
    EXPECT_EQ(iopt[0], -8) << ntab;
    EXPECT_EQ(y, 42.0);
  }
  EXPECT_NE(out.str().find(" NTAB = 9999999 is not in the allowed interval of [1, 3].\n"), std::string::npos)
      << out.str();
}

struct Misuse {
  const char* name;
  int ntab, ndeg, lup;
  std::vector<double> xt;
  std::vector<int> iopt;
  int status;
  const char* text;
};

TEST_F(Silup, MisuseGivesItsStatusAndFatalMessage) {
  const std::vector<double> yt(10, 1.0);
  const std::vector<Misuse> cases = {
      {"ntab", 0, 3, 0, {1, 2, 3}, {0, 0}, -8, " NTAB = 0 is not in the allowed interval of [1, 9999999]."},
      {"ndeg", 3, 16, 0, {1, 2, 3}, {0, 0}, -7, " NDEG = 16 is not in the allowed interval of [0, 15]."},
      {"step", 3, 3, 3, {1, 0}, {0, 0}, -4, " LUP = 3, and XT(2) = 0."},
      {"flat", 3, 3, 0, {2, 2, 2}, {0, 0}, -3, " XT(1) = XT(NTAB=3) ="},
      {"deriv", 3, 1, 0, {1, 2, 3}, {0, 3, 2, 16, 0}, -5, " Order of requested derivative, 16, is > bound of 15."},
      {"reuse", 3, 3, 4, {1, 2, 3}, {0, 0}, -6, " LUP > 3, with unprepared common block."},
      {"option", 3, 3, 0, {1, 2, 3}, {0, 7, 0}, -9, " IOPT(2) = 7 is not a valid option."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    numlib::silup_reset(tm());
    numlib::reset_message_state(tm());
    out.str("");
    double y = 42.0;
    int lup = c.lup;
    auto iopt = c.iopt;
    std::vector<double> eopt(20);
    EXPECT_NE(test_support::stop_status(tm(), [&] { SILUP(tm(), 2.5, y, c.ntab, c.xt, yt, c.ndeg, lup, iopt, eopt); }), -1);
    const std::string text = out.str();
    EXPECT_NE(text.find(" SILUP reports error: Stop level = 8, Print level = 8, Error index = " +
                        std::to_string(-c.status) + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_NE(text.find(" Fatal error -- Program stopped. "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 17), "Stopped in MESS.\n");
    EXPECT_EQ(y, 42.0);

    // With the stop level raised the message prints, the call returns its status and
    // Y stays as it was (except for -5, which goes on with 15 derivatives).
    numlib::silup_reset(tm());
    numlib::reset_message_state(tm());
    raise_stop_level();
    out.str("");
    lup = c.lup;
    iopt = c.iopt;
    ASSERT_NO_THROW(SILUP(tm(), 2.5, y, c.ntab, c.xt, yt, c.ndeg, lup, iopt, eopt));
    EXPECT_EQ(iopt[0], c.status);
    if (c.status != -5) {
      EXPECT_EQ(y, 42.0);
    }
    EXPECT_EQ(out.str().find("Fatal"), std::string::npos);
  }
}

TEST_F(Silup, InvalidOptionListsTheOptionArray) {
  raise_stop_level();
  std::vector<double> xt = {1, 2, 3}, yt = {1, 2, 3}, eopt(5);
  std::vector<int> iopt = {5, 1, 2, 3, 9, 0};
  double y = 0.0;
  int lup = 0;
  SILUP(tm(), 2.5, y, 3, xt, yt, 3, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], -9);
  EXPECT_EQ(out.str(),
            "  \n"
            " " + std::string(72, '$') + "\n"
            " SILUP reports error: Stop level = 8, Print level = 8, Error index = 9\n"
            " IOPT(5) = 9 is not a valid option.\n"
            " IOPT(1:5): 0 1 2 3 9\n"
            " " + std::string(72, '$') + "\n");
}

TEST_F(Silup, MissingValuesArePassedOver) {
  const auto xt = uneven_abscissae();
  const int n = static_cast<int>(xt.size());
  std::vector<double> yt;
  for (double x : xt) yt.push_back(cubic(x));
  yt[5] = -999.0;  // x = 0.35, the nearest point to 0.3, is missing
  yt[7] = -999.0;  // x = 1.6
  std::vector<int> iopt = {0, 6, 1, 0};
  for (double x : {0.3, 1.2, 1.7, 0.1}) {
    std::vector<double> eopt = {-999.0};
    double y = 0.0;
    int lup = 0;
    SILUP(tm(), x, y, n, xt, yt, 3, lup, iopt, eopt);
    EXPECT_NEAR(y, cubic(x), 1e-12) << x;
  }
}

TEST_F(Silup, ErrorEstimateFollowsTheTrueError) {
  // exp on a coarse grid: the estimate is of the size of the error, neither far below
  // nor absurdly above it.
  std::vector<double> xt, yt;
  for (int i = 0; i <= 20; ++i) {
    xt.push_back(0.25 * i);
    yt.push_back(std::exp(xt.back()));
  }
  for (int ndeg : {1, 2, 3, 5}) {
    for (double x : {0.6, 1.9, 3.3, 4.4}) {
      std::vector<int> iopt = {0, 1, 0};
      std::vector<double> eopt(1);
      double y = 0.0;
      int lup = 0;
      SILUP(tm(), x, y, 21, xt, yt, ndeg, lup, iopt, eopt);
      const double err = std::abs(y - std::exp(x));
      EXPECT_GE(eopt[0], 0.5 * err) << ndeg << " " << x;
      EXPECT_LE(eopt[0], 100.0 * err + 1e-12 * std::exp(x)) << ndeg << " " << x;
    }
  }
}

TEST_F(Silup, ErrorControlledDegreeMeetsTheRequest) {
  std::vector<double> xt, yt;
  for (int i = 0; i <= 40; ++i) {
    xt.push_back(0.1 * i);
    yt.push_back(std::sin(xt.back()));
  }
  for (double tol : {1e-3, 1e-6, 1e-9}) {
    std::vector<int> iopt = {0, 5, 2, -1, 0};
    std::vector<double> eopt = {0.0, tol, 0.0};
    double y = 0.0;
    int lup = 0;
    SILUP(tm(), 1.234, y, 41, xt, yt, 12, lup, iopt, eopt);
    EXPECT_EQ(iopt[0], 0) << tol;
    EXPECT_LE(std::abs(y - std::sin(1.234)), tol) << tol;
    EXPECT_LE(eopt[0], tol);
    EXPECT_GE(iopt[3], 1);
    EXPECT_LE(iopt[3], 13);
  }
  // A request beyond reach: error -1, printed, and the run goes on.
  std::vector<int> iopt = {0, 5, 2, -1, 0};
  std::vector<double> eopt = {0.0, 1e-30, 0.0};
  double y = 0.0;
  int lup = 0;
  SILUP(tm(), 1.234, y, 41, xt, yt, 2, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], -1);
  EXPECT_NE(out.str().find(" SILUP reports error: Stop level = 2, Print level = 5, Error index = 1\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find(" Estimated error = "), std::string::npos);
  EXPECT_NE(out.str().find(", Requested error = "), std::string::npos);
}

TEST_F(Silup, SavedOptionsAndLookupOnly) {
  const auto xt = uneven_abscissae();
  const int n = static_cast<int>(xt.size());
  std::vector<double> yt;
  for (double x : xt) yt.push_back(cubic(x));
  std::vector<double> eopt(3);
  double y = 0.0;
  int lup = 0;
  std::vector<int> first = {0, 3, 2, 1, 0};
  SILUP(tm(), 0.7, y, n, xt, yt, 3, lup, first, eopt);
  // 254: the previous call's options (first derivative into EOPT(2)) without a list.
  std::vector<int> again = {0, 254};
  eopt[1] = 0.0;
  SILUP(tm(), 1.3, y, n, xt, yt, 3, lup, again, eopt);
  EXPECT_NEAR(eopt[1], d1(1.3), 1e-11);
  // Errors in that mode come at level 28: printed, and the run goes on.
  std::vector<int> bad = {0, 254};
  EXPECT_NO_THROW(SILUP(tm(), 1.3, y, n, xt, yt, 16, lup, bad, eopt));
  EXPECT_EQ(bad[0], -7);
  EXPECT_NE(out.str().find("Stop level = 2, Print level = 8, Error index = 7"), std::string::npos);

  // Look-up only: the search runs and LUP moves, the value does not.
  std::vector<int> look = {0, 3, 2, -1, 0};
  y = -1.0;
  lup = 0;
  SILUP(tm(), 3.1, y, n, xt, yt, 3, lup, look, eopt);
  EXPECT_EQ(y, -1.0);
  EXPECT_EQ(lup, -11);
}

TEST_F(Silup, ReuseServesAnotherOrdinateTable) {
  const auto xt = uneven_abscissae();
  const int n = static_cast<int>(xt.size());
  std::vector<double> a, b;
  for (double x : xt) {
    a.push_back(std::cos(x));
    b.push_back(std::exp(-x * x));
  }
  for (int ndeg : {1, 2, 3}) {
    for (auto opts : {std::vector<int>{0, 0}, std::vector<int>{0, 1, 0}, std::vector<int>{0, 3, 2, 2, 0}}) {
      std::vector<double> e1(4), e2(4);
      double ya = 0.0, yb = 0.0, yfresh = 0.0;
      int lup = 0;
      SILUP(tm(), 0.8, ya, n, xt, a, ndeg, lup, opts, e1);
      lup = 0;
      auto fresh_opts = opts;
      SILUP(tm(), 0.8, yfresh, n, xt, b, ndeg, lup, fresh_opts, e1);
      lup = 0;
      SILUP(tm(), 0.8, ya, n, xt, a, ndeg, lup, opts, e2);
      int reuse = 4;
      auto ropts = opts;
      SILUP(tm(), 0.8, yb, n, xt, b, ndeg, reuse, ropts, e2);
      EXPECT_DOUBLE_EQ(yb, yfresh) << ndeg;
      EXPECT_DOUBLE_EQ(e2[0], e1[0]) << ndeg;
      EXPECT_DOUBLE_EQ(e2[1], e1[1]) << ndeg;
    }
  }
}

// Digamma by the recurrence psi(x) = psi(x + 1) - 1/x up to x >= 12 and the
// asymptotic series there: an independent route to Gamma'(x) = Gamma(x) psi(x).
double digamma(double x) {
  double r = 0.0;
  while (x < 12.0) {
    r -= 1.0 / x;
    x += 1.0;
  }
  const double f = 1.0 / (x * x);
  return r + std::log(x) - 0.5 / x -
         f * (1.0 / 12 - f * (1.0 / 120 - f * (1.0 / 252 - f * (1.0 / 240 - f * (1.0 / 132)))));
}

TEST_F(Silup, DerivativeOfTheGammaTableFollowsGammaTimesDigamma) {
  // The gamma-ratio table of the pattern model: 0.1 + 0.0025 i, 13961 points.
  constexpr int kN = 13961;
  constexpr double h = 0.0025;
  std::vector<double> gam(kN);
  for (int i = 0; i < kN; ++i) gam[static_cast<std::size_t>(i)] = std::tgamma(0.1 + h * i);
  const std::vector<double> steps = {0.1, h};
  for (double x : {0.1013, 0.2377, 0.5, 0.9991, 1.4616, 2.3456, 7.77, 15.3, 34.9}) {
    int lup = 3;
    std::vector<int> iopt = {0, 3, 2, 1, 0};
    std::vector<double> eopt(2);
    double y = 0.0;
    SILUP(tm(), x, y, kN, steps, gam, 3, lup, iopt, eopt);
    const double g = std::tgamma(x), dg = g * digamma(x);
    // Cubic interpolation: value error ~ h^4 f''''/24 (relative ~1e-10 with f'''' ~
    // 24 f / x^4 at small x), derivative error ~ h^3 f''''/12, relative about
    // h^3 / x^4 times a small factor.
    const double scale = 1.0 + 1.0 / std::pow(x, 4);
    EXPECT_EQ(iopt[0], 0) << x;
    EXPECT_NEAR(y / g - 1.0, 0.0, 1e-10 * scale) << x;
    EXPECT_NEAR((eopt[1] - dg) / (std::abs(dg) + g), 0.0, 4.0 * h * h * h * scale) << x;
  }
}

// Caller-held nodes give exactly the value of a fresh look-up for another ordinate
// table: inside, beyond either end (extrapolated, lower degree) and with a table too
// short for the degree; options leave nothing to reuse.
TEST_F(Silup, CallerHeldNodesMatchAFreshLookUpBitForBit) {
  const std::vector<double> xt = {0.5, 0.9, 1.4, 1.6, 2.3, 2.9, 3.1, 4.0};
  std::vector<double> y1, y2;
  for (const double x : xt) {
    y1.push_back(std::exp(-x) + 0.1 * x);
    y2.push_back(std::sin(3.0 * x) / (1.0 + x));
  }
  struct Case {
    double x;
    int ntab;
    int ndeg;
  };
  for (const Case c : {Case{1.5, 8, 3}, Case{0.51, 8, 3}, Case{3.99, 8, 3}, Case{0.1, 8, 3}, Case{4.7, 8, 3},
                       Case{2.0, 3, 3}, Case{2.6, 8, 1}, Case{2.6, 8, 4}}) {
    SCOPED_TRACE(c.x);
    std::array<int, 2> iopt{0, 0};
    std::array<double, 4> eopt{};
    int lup = 0;
    double fresh = 0.0, first = 0.0;
    SILUP(tm(), c.x, fresh, c.ntab, xt, y2, c.ndeg, lup, iopt, eopt);
    lup = 0;
    SILUP(tm(), c.x, first, c.ntab, xt, y1, c.ndeg, lup, iopt, eopt);
    numlib::SilupNodes nodes;
    numlib::silup_last_nodes(tm(), nodes);
    if (c.ndeg == 4) {  // even degree blends two polynomials: not served
      EXPECT_EQ(nodes.count, 0);
      continue;
    }
    ASSERT_GT(nodes.count, 0);
    const double reused = numlib::silup_on_nodes(nodes, y2);
    EXPECT_EQ(std::memcmp(&reused, &fresh, sizeof(double)), 0) << reused << " vs " << fresh;
  }
  // With an error estimate asked for, the nodes are not the plain polynomial's.
  std::array<int, 3> iopt{0, 1, 0};
  std::array<double, 4> eopt{};
  int lup = 0;
  double y = 0.0;
  SILUP(tm(), 1.5, y, 8, xt, y1, 3, lup, iopt, eopt);
  numlib::SilupNodes nodes;
  numlib::silup_last_nodes(tm(), nodes);
  EXPECT_EQ(nodes.count, 0);
}

// The option-free look-up on its own against SILUP itself: the same value, status,
// look-up word and nodes (a reuse call after SILUP serves them) for every kind of position --
// on a node, halfway, beyond both ends, repeated abscissae, a decreasing table, a table
// shorter than the degree, a stale or out-of-range look-up word -- and it declines the
// cases SILUP treats otherwise.
TEST_F(Silup, PlainLookUpIsSilupBitForBit) {
  const std::vector<double> up = {0.5, 0.9, 1.4, 1.6, 1.6, 2.3, 2.9, 3.1, 4.0, 4.5};
  const std::vector<double> down(up.rbegin(), up.rend());
  const std::vector<double> even = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; };
  struct Case {
    const std::vector<double>* xt;
    int ntab, ndeg, lup;
  };
  std::vector<Case> cases;
  for (const auto* t : {&up, &down, &even})
    for (const int ndeg : {0, 1, 3, 5})
      for (const int lup : {0, 1, -1, -4, -100}) cases.push_back({t, static_cast<int>(t->size()), ndeg, lup});
  cases.push_back({&up, 3, 3, 0});   // fewer points than the cubic needs
  cases.push_back({&up, 2, 5, -2});
  int compared = 0;
  for (const Case& c : cases) {
    const auto& xt = *c.xt;
    std::vector<double> y1, y2;
    for (const double x : xt) {
      y1.push_back(std::exp(-x) + 0.1 * x);
      y2.push_back(std::sin(3.0 * x) / (1.0 + x));
    }
    std::vector<double> xs = {0.1, 0.5, 0.7, 1.5, 1.6, 2.0, 2.6, 3.0, 3.55, 4.25, 4.5, 5.5, 6.0, 7.0};
    for (const double x : xs) {
      SCOPED_TRACE(::testing::Message() << "x " << x << " ntab " << c.ntab << " ndeg " << c.ndeg << " lup " << c.lup
                                        << (c.xt == &down ? " decreasing" : ""));
      std::array<int, 2> iopt{0, 0};
      std::array<double, 4> eopt{};
      int lup_ref = c.lup, lup_plain = c.lup;
      double ref = 0.0, plain = 0.0, reuse_ref = 0.0, reuse_plain = 0.0;
      numlib::silup_reset(tm());
      SILUP(tm(), x, ref, c.ntab, xt, y1, c.ndeg, lup_ref, iopt, eopt);
      const int status_ref = iopt[0];
      numlib::SilupNodes nodes_ref;
      numlib::silup_last_nodes(tm(), nodes_ref);
      int lup4 = 4;
      SILUP(tm(), x, reuse_ref, c.ntab, xt, y2, c.ndeg, lup4, iopt, eopt);

      if (c.xt != &down) {  // the search from the estimated position, on a sorted table
        double sorted = 0.0;
        int lup_sorted = c.lup;
        numlib::SilupNodes nodes_sorted;
        EXPECT_EQ(numlib::silup_plain(x, c.ntab, xt, c.ndeg, lup_sorted, nodes_sorted, true), status_ref);
        sorted = numlib::silup_on_nodes(nodes_sorted, y1);
        EXPECT_EQ(lup_sorted, lup_ref);
        EXPECT_TRUE(same(sorted, ref)) << sorted << " vs " << ref;
      }
      numlib::SilupNodes nodes;
      const int status = numlib::silup_plain(x, c.ntab, xt, c.ndeg, lup_plain, nodes);
      ASSERT_NE(status, numlib::kSilupNotPlain);
      plain = numlib::silup_on_nodes(nodes, y1);
      reuse_plain = numlib::silup_on_nodes(nodes, y2);
      EXPECT_EQ(status, status_ref);
      EXPECT_EQ(lup_plain, lup_ref);
      EXPECT_TRUE(same(plain, ref)) << plain << " vs " << ref;
      EXPECT_TRUE(same(reuse_plain, reuse_ref)) << reuse_plain << " vs " << reuse_ref;
      ASSERT_EQ(nodes.count, nodes_ref.count);
      for (int k = 0; k < nodes.count; ++k) {
        EXPECT_EQ(nodes.index[static_cast<std::size_t>(k)], nodes_ref.index[static_cast<std::size_t>(k)]);
        EXPECT_TRUE(same(nodes.dist[static_cast<std::size_t>(k)], nodes_ref.dist[static_cast<std::size_t>(k)]));
      }
      EXPECT_TRUE(same(numlib::silup_on_nodes(nodes, y2), reuse_ref));
      // The look-up keeps nothing: a SILUP call after it still reuses SILUP's own nodes.
      lup4 = 4;
      double reuse_after = 0.0;
      SILUP(tm(), x, reuse_after, c.ntab, xt, y2, c.ndeg, lup4, iopt, eopt);
      EXPECT_TRUE(same(reuse_after, reuse_ref)) << reuse_after << " vs " << reuse_ref;
      const numlib::SilupNodes& alone = nodes;
      // Several tables on the same nodes at once.
      const std::array<std::span<const double>, 2> both{std::span<const double>(y1), std::span<const double>(y2)};
      std::array<double, 2> values{};
      numlib::silup_on_nodes(alone, both, values);
      EXPECT_TRUE(same(values[0], ref) && same(values[1], reuse_ref)) << values[0] << " " << values[1];
      ++compared;
    }
  }
  EXPECT_EQ(compared, static_cast<int>(cases.size()) * 14);

  // A longer sorted table of uneven steps with runs of equal abscissae, at every node,
  // between nodes and beyond the ends: the search from the estimated position ends
  // where the binary search ends.
  std::vector<double> xt, yt;
  for (int i = 0; i < 300; ++i) {
    const double x = i < 100 ? 0.01 * i : (i < 120 ? 1.0 : 1.0 + 0.003 * (i - 119) * (1.0 + 0.002 * i));
    xt.push_back(x);
    yt.push_back(std::cos(3.0 * x));
  }
  std::vector<double> xs = {-1.0, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t i = 0; i < xt.size(); ++i) {
    xs.push_back(xt[i]);
    xs.push_back(xt[i] + 0.4 * 0.003);
    xs.push_back(std::nextafter(xt[i], -1.0));
  }
  int differ = 0;
  for (const double x : xs) {
    std::array<int, 2> iopt{0, 0};
    std::array<double, 4> eopt{};
    int lup_ref = 0, lup_sorted = 0;
    double ref = 0.0, sorted = 0.0;
    SILUP(tm(), x, ref, 300, xt, yt, 3, lup_ref, iopt, eopt);
    numlib::SilupNodes nodes_ref, nodes;
    numlib::silup_last_nodes(tm(), nodes_ref);
    const int status = numlib::silup_plain(x, 300, xt, 3, lup_sorted, nodes, true);
    if (status != numlib::kSilupNotPlain) sorted = numlib::silup_on_nodes(nodes, yt);
    if (status != iopt[0] || lup_sorted != lup_ref || (!same(sorted, ref) && !(std::isnan(sorted) && std::isnan(ref))))
      ++differ;
    else if (nodes.count != nodes_ref.count || nodes.index != nodes_ref.index)
      ++differ;  // the same value from other nodes (x on a node): the order of the look-up differs
  }
  EXPECT_EQ(differ, 0);

  // Declined: an even degree of 2 or more (the blend), equal steps, reuse, a table whose
  // ends coincide, NTAB beyond the arrays; nothing is written.
  const std::vector<double> flat = {2.0, 2.0, 2.0};
  struct Declined {
    const std::vector<double>* xt;
    int ntab, ndeg, lup;
  };
  for (const Declined d : {Declined{&up, 10, 2, 0}, Declined{&up, 10, 3, 3}, Declined{&up, 10, 3, 2},
                           Declined{&up, 10, 3, 4}, Declined{&flat, 3, 1, 0}, Declined{&up, 11, 3, 0},
                           Declined{&up, 0, 3, 0}, Declined{&up, 10, 16, 0}}) {
    numlib::SilupNodes nodes;
    int lup = d.lup;
    EXPECT_EQ(numlib::silup_plain(1.5, d.ntab, *d.xt, d.ndeg, lup, nodes), numlib::kSilupNotPlain);
    EXPECT_EQ(lup, d.lup);
  }
}

// The quadratic blend without SILUP's bookkeeping against SILUP itself, with and without
// the error estimate, the look-up word carried from call to call as a caller carries
// it: at every node, halfway between nodes (where the side the look-up comes from
// decides the nodes), near both ends, in increasing and decreasing tables with runs of
// equal abscissae; where it declines, it changes nothing and SILUP gives the value.
TEST_F(Silup, QuadraticBlendIsSilupBitForBit) {
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; };
  const std::vector<double> up = {0.5, 0.9, 1.4, 1.6, 1.6, 2.3, 2.9, 3.1, 4.0, 4.5, 5.0, 5.5};
  std::vector<double> even;
  for (int i = 0; i < 40; ++i) even.push_back(0.25 * i);
  std::vector<double> uneven;
  for (int i = 0; i < 60; ++i) uneven.push_back(0.1 * i + 0.003 * i * i + (i % 7 == 3 ? 0.01 : 0.0));
  const std::vector<double> down(up.rbegin(), up.rend());
  int taken = 0, declined = 0;
  for (const std::vector<double>* table : std::array<const std::vector<double>*, 4>{&up, &even, &uneven, &down}) {
    const auto& xt = *table;
    const int n = static_cast<int>(xt.size());
    std::vector<double> yt;
    for (const double x : xt) yt.push_back(std::exp(-0.3 * x) * std::sin(2.0 * x) + 0.01 * x * x);
    std::vector<double> xs = {-1.0, 100.0, std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < n; ++i) {
      xs.push_back(xt[static_cast<std::size_t>(i)]);
      xs.push_back(std::nextafter(xt[static_cast<std::size_t>(i)], -1e9));
      if (i + 1 < n) xs.push_back(0.5 * (xt[static_cast<std::size_t>(i)] + xt[static_cast<std::size_t>(i + 1)]));
      if (i + 1 < n) xs.push_back(0.3 * xt[static_cast<std::size_t>(i)] + 0.7 * xt[static_cast<std::size_t>(i + 1)]);
    }
    // Ascending, then descending, then jumping about: the carried word comes from below,
    // above and afar.
    std::vector<double> order = xs;
    std::sort(order.begin(), order.end(), [](double a, double b) { return a < b; });
    order.insert(order.end(), order.rbegin(), order.rend());
    order.insert(order.end(), xs.begin(), xs.end());
    for (const bool estimate : {false, true}) {
      for (const int start : {0, 1, 2, -3}) {
        int lup_ref = start, lup_fast = start;
        for (const double x : order) {
          SCOPED_TRACE(::testing::Message() << "x " << x << " n " << n << " start " << start << " estimate "
                                            << estimate);
          std::array<int, 3> iopt{0, estimate ? 1 : 0, 0};
          std::array<double, 4> eopt{};
          double ref = 0.0;
          SILUP(tm(), x, ref, n, xt, yt, 2, lup_ref, iopt, eopt);
          const int lup_before = lup_fast;
          double fast = -7.0;
          if (numlib::silup_blend(x, n, xt, yt, lup_fast, fast)) {
            ++taken;
            EXPECT_TRUE(same(fast, ref)) << fast << " vs " << ref;
            EXPECT_EQ(lup_fast, lup_ref);
          } else {
            ++declined;
            EXPECT_EQ(lup_fast, lup_before);
            EXPECT_EQ(fast, -7.0);
            lup_fast = lup_ref;  // SILUP took the call
          }
        }
      }
    }
  }
  // It serves the common case: look-ups well inside the tables.
  EXPECT_GT(taken, 4 * declined);
  EXPECT_GT(declined, 0);
  // Declined outright: equal steps, reuse, too short a table, ends that coincide.
  const std::vector<double> flat = {2.0, 1.0, 3.0, 2.0};
  using Declined = std::tuple<const std::vector<double>*, int, int>;
  for (const auto& [xt, ntab, lup] : {Declined{&up, 12, 3}, Declined{&up, 12, 4}, Declined{&up, 3, 0},
                                      Declined{&flat, 4, 0}, Declined{&up, 13, 0}}) {
    int l = lup;
    double y = -7.0;
    EXPECT_FALSE(numlib::silup_blend(2.6, ntab, *xt, *xt, l, y));
    EXPECT_EQ(l, lup);
    EXPECT_EQ(y, -7.0);
  }
}

// Every cubic look-up at x gives `value` from `yt`, bit for bit.
bool looks_up_to(double x, const std::vector<double>& xt, const std::vector<double>& yt, double value) {
  numlib::SilupNodes nodes;
  int lup = 0;
  const int n = static_cast<int>(xt.size());
  if (numlib::silup_plain(x, n, xt, 3, lup, nodes, true) == numlib::kSilupNotPlain) return false;
  const double y = numlib::silup_on_nodes(nodes, yt);
  return std::memcmp(&y, &value, sizeof y) == 0;
}

// A table of one value over the nodes a look-up in [lo, hi] can take gives that value:
// silup_flat says so only when every look-up there (at the table points inside and
// around the interval, their neighbours, the ends, and the nodes of trapezoid sums that
// step along it, which round beyond its end) gives it bit for bit, for tables that
// change value at places, near which the intervals stand. Intervals far from a change
// are found flat, also beyond the table's ends.
TEST_F(Silup, FlatTableGivesItsValueAtEveryLookUp) {
  std::vector<double> xt, step, one, bump;
  for (int i = 0; i < 400; ++i) {
    xt.push_back(0.2 + 0.0065 * i + 0.0011 * std::sin(0.37 * i));
    step.push_back(i < 200 ? 1.0 : 1.05);
    one.push_back(0.75);
    bump.push_back(i == 300 ? std::nextafter(1.0, 2.0) : 1.0);
  }
  const std::array<std::span<const double>, 3> tables{step, one, bump};
  int flat = 0, tried = 0;
  for (double lo = -0.05; lo < 3.0; lo += 0.0173) {
    for (const double width : {0.0, 0.004, 0.03, 0.21}) {
      const double hi = lo + width;
      std::array<double, 3> v{};
      ++tried;
      if (!numlib::silup_flat(lo, hi, 400, xt, tables, v, true)) continue;
      ++flat;
      std::vector<double> xs = {lo, hi, std::nextafter(lo, -1.0), std::nextafter(hi, 9.0)};
      for (std::size_t i = 0; i < xt.size(); ++i)
        if (xt[i] > lo - 0.02 && xt[i] < hi + 0.02)
          for (const double x : {xt[i], std::nextafter(xt[i], -1.0), std::nextafter(xt[i], 9.0), xt[i] + 0.003})
            if (x >= lo && x <= hi) xs.push_back(x);
      for (int stage = 2; stage <= 12; ++stage) {  // as the Romberg stages place them
        const long long m = 1LL << (stage - 2);
        const double del = (hi - lo) / static_cast<double>(m);
        double x = lo + 0.5 * del;
        for (long long i = 0; i < m; ++i, x += del) xs.push_back(x);
      }
      for (const double x : xs) {
        ASSERT_TRUE(looks_up_to(x, xt, step, v[0])) << lo << ' ' << hi << ' ' << x;
        ASSERT_TRUE(looks_up_to(x, xt, one, v[1])) << lo << ' ' << hi << ' ' << x;
        ASSERT_TRUE(looks_up_to(x, xt, bump, v[2])) << lo << ' ' << hi << ' ' << x;
      }
    }
  }
  EXPECT_GT(flat, tried / 2);
  // Intervals just clear of the changes, and beyond both ends.
  std::array<double, 3> v{};
  EXPECT_TRUE(numlib::silup_flat(-1.0, 0.1, 400, xt, tables, v, true));
  EXPECT_EQ(v, (std::array<double, 3>{1.0, 0.75, 1.0}));
  EXPECT_TRUE(numlib::silup_flat(2.9, 3.5, 400, xt, tables, v, true));
  EXPECT_EQ(v, (std::array<double, 3>{1.05, 0.75, 1.0}));
  // Over a change: not flat.
  EXPECT_FALSE(numlib::silup_flat(xt[195], xt[199], 400, xt, tables, v, true));
  EXPECT_FALSE(numlib::silup_flat(xt[302], xt[303], 400, xt, tables, v, true));

  // Declined: a table not promised sorted, an interval the wrong way round or not
  // finite, abscissae repeated among the nodes, a value -0 or not finite.
  const std::array<std::span<const double>, 1> ones{one};
  std::array<double, 1> w{};
  EXPECT_TRUE(numlib::silup_flat(1.0, 1.1, 400, xt, ones, w, true));
  EXPECT_FALSE(numlib::silup_flat(1.0, 1.1, 400, xt, ones, w, false));
  EXPECT_FALSE(numlib::silup_flat(1.1, 1.0, 400, xt, ones, w, true));
  EXPECT_FALSE(numlib::silup_flat(1.0, std::numeric_limits<double>::infinity(), 400, xt, ones, w, true));
  EXPECT_FALSE(numlib::silup_flat(std::numeric_limits<double>::quiet_NaN(), 1.1, 400, xt, ones, w, true));
  auto repeated = xt;
  repeated[150] = repeated[149];
  EXPECT_FALSE(numlib::silup_flat(xt[147], xt[148], 400, repeated, ones, w, true));
  EXPECT_TRUE(numlib::silup_flat(xt[300], xt[301], 400, repeated, ones, w, true));
  for (const double bad : {-0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    const std::vector<double> same(400, bad);
    const std::array<std::span<const double>, 1> t{same};
    EXPECT_FALSE(numlib::silup_flat(1.0, 1.1, 400, xt, t, w, true)) << bad;
  }
}

}  // namespace
