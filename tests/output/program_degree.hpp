// Degrees per radian as the program's reports convert (not the exact 180/pi).
#pragma once

namespace output_test {

inline constexpr double kDeg = 57.29578;

}  // namespace output_test
