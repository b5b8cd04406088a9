// The folders that the end-to-end tests read: their inputs and the program's databases.
#pragma once

#include <filesystem>
#include <string>

namespace e2e {

inline const std::string kDataDir = std::string(VORNIK_TEST_DIR) + "/e2e/data";
inline const std::string kRefineDir = kDataDir + "/refine/";
inline const std::string kResultsDir = kDataDir + "/results/";
inline const std::filesystem::path kDatabases = std::filesystem::path(VORNIK_SOURCE_DIR) / "data";

}  // namespace e2e
