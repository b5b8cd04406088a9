// The small atom and space-group database of the crystal tests.
#pragma once

#include <string>

#include "tests/crystal/xtal_support.hpp"

namespace xtal_test {

inline const std::string kDb = kDataDir + "/db";

}  // namespace xtal_test
