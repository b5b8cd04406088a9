// VORNIK's listing of a whole job turned into a CIF by tarsino: the two programs agree
// on the texts of the listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::read_file;

// Runs both programs in one shell command inside a scratch folder, VORNIK's output becoming the
// mgo.lst that tarsino reads, then searches the resulting mgo.cif for fixed pieces of text.
TEST(Pipeline, SimulationListingBecomesACif) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("vornik_pipeline_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string data = std::string(VORNIK_SOURCE_DIR) + "/data";
  const std::string ins = std::string(VORNIK_TEST_DIR) + "/e2e/data/mgo_simulation.ins";
  // The cd makes the relative file names land in the scratch folder, and each && stops the chain
  // at the first failure, whose status std::system then reports.
  const std::string cmd = "cd '" + dir.string() + "' && VORNIK='" + data + "' '" + VORNIK_BIN_DIR + "/VORNIK' '" +
                          ins + "' > mgo.lst && DATABASE='" + data + "/' '" + VORNIK_BIN_DIR +
                          "/tarsino' mgo.lst > terminal.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir / "terminal.txt");
  EXPECT_FALSE(fs::exists(dir / "mgo.tmp"));
  const std::string cif = read_file(dir / "mgo.cif");
  // Column spacing is part of each match; EXPECT_NE lets the loop go on to report every missing
  // text.
  for (const char* text : {"data_VORNIK_publ", "data_VORNIK_phase_1", "data_VORNIK_p_01",
                           "_cell_length_a                         4.21170",
                           "_symmetry_space_group_name_H-M         'F m -3 m'",
                           "_symmetry_Int_Tables_number            225",
                           "   Mg       4 1.0        0.0         0.0         0.0        Biso  0.3       Mg",
                           "   O        4 1.0        0.5         0.5         0.5        Biso  0.45      O"})
    EXPECT_NE(cif.find(text), std::string::npos) << text;
  fs::remove_all(dir);
}

}  // namespace
