// One degree in radians, for angles that tests build by hand.
#pragma once

#include <numbers>

namespace test_support {

inline constexpr double kDeg = std::numbers::pi / 180.0;

}  // namespace test_support
