// A quiet NaN, for tests that feed or expect a value that is not a number.
#pragma once

#include <limits>

namespace test_support {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace test_support
