#include "numlib/small_angle.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Distance in units in the last place between two doubles of one sign.
std::int64_t ulps(double a, double b) {
  const auto x = std::bit_cast<std::int64_t>(a), y = std::bit_cast<std::int64_t>(b);
  return x > y ? x - y : y - x;
}

// Within a unit in the last place of the library's sin and cos on either side of zero,
// from the tiniest angles to the series' limit and beyond it (the library's own there);
// the signs of zero and a not-a-number go through.
TEST(SmallAngle, SinAndCosWithinAUnitInTheLastPlaceOfTheLibrarys) {
  std::int64_t worst_s = 0, worst_c = 0;
  for (long i = -200000; i <= 200000; ++i) {
    const double h = 0.1 * static_cast<double>(i) / 200000.0;
    double s = 0.0, c = 0.0;
    numlib::sin_cos(h, s, c);
    worst_s = std::max(worst_s, ulps(s, std::sin(h)));
    worst_c = std::max(worst_c, ulps(c, std::cos(h)));
  }
  for (double h = 1e-300; h < 0.2; h *= 1.01) {
    for (const double g : {h, -h}) {
      double s = 0.0, c = 0.0;
      numlib::sin_cos(g, s, c);
      worst_s = std::max(worst_s, ulps(s, std::sin(g)));
      worst_c = std::max(worst_c, ulps(c, std::cos(g)));
    }
  }
  EXPECT_LE(worst_s, 1);
  EXPECT_LE(worst_c, 1);
  for (const double big : {0.1000001, 1.0, -3.0, 1e6}) {
    double s = 0.0, c = 0.0;
    numlib::sin_cos(big, s, c);
    EXPECT_EQ(s, std::sin(big)) << big;
    EXPECT_EQ(c, std::cos(big)) << big;
  }
  double s = 1.0, c = 0.0;
  numlib::sin_cos(-0.0, s, c);
  EXPECT_TRUE(std::signbit(s));
  EXPECT_EQ(c, 1.0);
  numlib::sin_cos(std::numeric_limits<double>::quiet_NaN(), s, c);
  EXPECT_TRUE(std::isnan(s));
  EXPECT_TRUE(std::isnan(c));
}

}  // namespace
