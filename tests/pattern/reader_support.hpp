// What the tests of the pattern readers share: their data folder, the readers'
// radians per degree, and the look of a stop with a blank message.
#pragma once

#include <string>

namespace pattern_test {

inline const std::string kData = std::string(VORNIK_TEST_DIR) + "/pattern/data/";
inline constexpr double kFactor = 0.01745329;  // radians per degree as the reader converts

// True when the listing holds `line` after two blank lines, indented by 11, followed
// directly by the end-of-job lines of an error stop with a blank message.
inline bool blank_stop_after(const std::string& listing, const std::string& line) {
  const std::string end = "\n\n\n\n" + std::string(7, ' ') + "*** End of job ***";
  return listing.find("\n\n" + std::string(11, ' ') + line + end) != std::string::npos;
}

}  // namespace pattern_test
