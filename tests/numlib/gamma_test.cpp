/*
 * Checks the gamma function against std::tgamma, against tabulated values and at the edges of its
 * range. SGAMMA returns an optional: a value inside the range, or nothing together with a numbered
 * report on the listing for a pole (1), an overflow (2) or an argument too near zero (3). The
 * range is that of single precision, although arguments and results are double. The fixture
 * catches the listing, so a test can also show that an accepted argument writes nothing.
 */
#include "numlib/gamma.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "shared/model.hpp"
#include "tests/numlib/error_box.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

struct GammaTest : ::testing::Test {
  std::ostringstream out;
  void SetUp() override {
    numlib::SGAMMA(tm(), 1.0);  // the first call may write the machine-constant warning
    // Attached only after the warm-up call, so that the stream holds nothing but what the test
    // itself causes.
    tm().set_listing(&out);
  }
  void TearDown() override { tm().set_listing(nullptr); }
};

using numlib_test::kClose;
using numlib_test::kOpen;

// x is refused: no value, and the report with its number and message on the listing.
void expect_refused(std::ostringstream& out, double x, int number, const std::string& message) {
  // Cleared on each call, so a report left by an earlier argument of a loop cannot satisfy the
  // search below.
  out.str("");
  EXPECT_FALSE(numlib::SGAMMA(tm(), x).has_value()) << x;
  // The four blanks before the number fit one digit only, which is enough for the error numbers 1
  // to 3 used here.
  const std::string head = " SUBPROGRAM SGAMMA REPORTS ERROR NO.    " + std::to_string(number) + "\n " + message + "\n";
  EXPECT_NE(out.str().find(head), std::string::npos) << x << "\n" << out.str();
}

TEST_F(GammaTest, AgreesWithTgammaFromTinyThroughHalfIntegersToTheLimitAndNegatives) {
  const double args[] = {1e-30, 1e-20, 1e-8,  1e-3, 0.1,  0.5,   0.999, 1.0,   1.5,  2.0,
                         2.5,    3.7,   5.0,   7.5,  11.5, 11.999, 12.0, 12.001, 17.25, 20.5,
                         30.0,   34.5,  35.0,  -1e-30, -0.5, -0.999, -1.5, -2.5,  -3.3, -7.01,
                         -10.5,  -20.7, -33.5, -34.001};
  for (double x : args) {
    const auto g = numlib::SGAMMA(tm(), x);
    ASSERT_TRUE(g.has_value()) << "x = " << x;
    // The ratio makes the tolerance relative, as the values span many orders of magnitude. It must
    // be near +1, so a wrong sign between two negative poles fails too.
    EXPECT_NEAR(*g / std::tgamma(x), 1.0, 5e-14) << "x = " << x;
  }
  EXPECT_EQ(out.str(), "") << "no report inside the range";
}

TEST_F(GammaTest, TabulatedValuesWithinSinglePrecisionRounding) {
  const struct {
    double x, g;
  } cases[] = {{1.0, 1.0},       {2.0, 1.0},        {0.5, 1.7724539}, {5.0, 24.0},
               {-0.5, -3.544908}, {12.0, 39916800.0}, {1e-8, 1e8}};
  for (const auto& c : cases) EXPECT_NEAR(*numlib::SGAMMA(tm(), c.x) / c.g, 1.0, 2e-7) << c.x;  // values given to 7 digits
  // Integers are exact in double through both the rational and the recurrence.
  EXPECT_EQ(*numlib::SGAMMA(tm(), 1.0), 1.0);
  EXPECT_EQ(*numlib::SGAMMA(tm(), 5.0), 24.0);
}

TEST_F(GammaTest, LimitIsTheLargestArgumentWithASinglePrecisionResult) {
  const double xmax = numlib::sgamma_xmax();
  // The limit is bracketed from both sides: gamma(35) = 34! is about 2.95e38, under the largest
  // float of about 3.40e38, while an argument 0.05 above the limit already goes past it.
  EXPECT_NEAR(xmax, 35.0031, 1e-4);
  EXPECT_LT(std::tgamma(xmax), std::numeric_limits<float>::max());
  EXPECT_GT(std::tgamma(xmax + 0.05), std::numeric_limits<float>::max());
  EXPECT_TRUE(numlib::SGAMMA(tm(), xmax).has_value());
}

TEST_F(GammaTest, PolesAreReportedAndReturnNoValue) {
  // A double as large as 1e20 has no fractional part, so -1e20 counts as a negative integer and
  // must give the pole report, not the overflow one.
  for (double x : {0.0, -1.0, -2.0, -1e20}) expect_refused(out, x, 1, "POLE AT 0 AND NEG INTEGERS");
  out.str("");
  numlib::SGAMMA(tm(), -2.0);
  EXPECT_EQ(out.str(), kOpen +
                           " SUBPROGRAM SGAMMA REPORTS ERROR NO.    1\n"
                           " POLE AT 0 AND NEG INTEGERS\n"
                           "   X =    -2.000000    \n" +
                           kClose);
}

TEST_F(GammaTest, OverflowIsReportedWithTheLimitAndReturnsNoValue) {
  ASSERT_TRUE(numlib::SGAMMA(tm(), 35.0).has_value());
  EXPECT_EQ(out.str(), "");
  // 36 is above the limit of about 35.003. This report has two value lines, the argument and the
  // limit, before the frame closes.
  EXPECT_FALSE(numlib::SGAMMA(tm(), 36.0).has_value());
  EXPECT_EQ(out.str(), kOpen +
                           " SUBPROGRAM SGAMMA REPORTS ERROR NO.    2\n"
                           " X SO LARGE VALUE WOULD OVERFLOW\n"
                           "   X =     36.00000    \n"
                           "   LIMIT =     35.00307    \n" +
                           kClose);
  // Reflection: 1 - x beyond the limit; the tiny true value is refused as well.
  for (double x : {-40.5, -2147483648.5, std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()})
    expect_refused(out, x, 2, "X SO LARGE VALUE WOULD OVERFLOW");
}

TEST_F(GammaTest, ArgumentsCloserToZeroThanTheSmallestNormalSingleAreReported) {
  // The smallest normal float, 2^-126, is itself still accepted, while the next double towards
  // zero is refused.
  const double tiny = std::numeric_limits<float>::min();
  for (double x : {1e-40, std::nextafter(tiny, 0.0), -1e-40, -1e-320})
    expect_refused(out, x, 3, "X TOO NEAR TO A SINGULARITY.VALUE WOULD OVERFLOW.");
  out.str("");
  // Near zero gamma(x) is close to 1/x, so the product with x must be close to 1.
  EXPECT_NEAR(*numlib::SGAMMA(tm(), tiny) * tiny, 1.0, 1e-15);
  EXPECT_EQ(out.str(), "");
}

TEST_F(GammaTest, NanReturnsNoValue) {
  // Only the missing value is required here; whether a report is written is left open.
  EXPECT_FALSE(numlib::SGAMMA(tm(), std::numeric_limits<double>::quiet_NaN()).has_value());
}

}  // namespace
