// The folder of the converter tests' listings, intermediate files and tables.
#pragma once

#include <string>

namespace cifconv_test {

inline const std::string kDataDir = std::string(VORNIK_TEST_DIR) + "/cifconv/data/";

}  // namespace cifconv_test
