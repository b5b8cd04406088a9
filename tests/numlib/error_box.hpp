// The lines of dollar signs that open and close a message of the error package.
#pragma once

#include <string>

namespace numlib_test {

inline const std::string kOpen = "0" + std::string(72, '$') + "\n";
inline const std::string kClose = " " + std::string(72, '$') + "\n \n";

}  // namespace numlib_test
