// The visualisation-file update against a fixture written by an independent formatter
// (tools/make_pqd_fixture.py): phase 1's block replaced, every other line kept byte for
// byte, and the stops that leave the file untouched.
#include "output/update_lpp.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "crystal/sites.hpp"
#include "output/model.hpp"
#include "shared/files.hpp"
#include "shared/jobend.hpp"
#include "shared/job_arrays.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/platform.hpp"
#include "tests/support/read_file.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(VORNIK_TEST_DIR) / "output" / "data";

class UpdateLppTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  fs::path dir;
  fs::path pqd;

  void SetUp() override {
    tm().set_listing(&out);
    dir = fs::temp_directory_path() / ("vornik_pqd_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    pqd = dir / "x.pqd";
    tm().set_command_line({"job.ins", "", "", "", "", "", "", "", "", "", "", pqd.string()});

    // Phase 1 from parameter 21: cell at offsets 17..22, two sites of 5 parameters at 24.
    auto& K = tm().param_index();
    K.KPHBEG[1] = 21;
    auto& S = tm().sites();
    S.NSITE[1] = 2;
    S.NPSITE[1][1] = S.NPSITE[1][2] = 5;
    auto& P = tm().params();
    auto& SIGMA = tm().job_arrays().SIGMA;
    for (int i = 0; i < 6; ++i) P.AUSER[38 + i] = i < 3 ? 4.21173 : 90.0;
    for (int i = 0; i < 3; ++i) SIGMA[38 + i] = 0.00012;
    const double site1[] = {1.0, 0.0, 0.0, 0.0, 0.3};
    const double site2[] = {0.98765, 0.5, 0.25, 0.49876, 0.4};
    for (int i = 0; i < 5; ++i) {
      P.A[45 + i] = site1[i];
      P.A[50 + i] = site2[i];
    }
    SIGMA[51] = 0.00011;
    SIGMA[52] = 0.00022;
    SIGMA[53] = 0.00033;
  }
  void TearDown() override {
    tm().set_listing(nullptr);
    tm().set_command_line({});
    fs::remove_all(dir);
  }
  // The update as the job makes it: staged, then the file replaced at the job's end.
  void run() {
    output::update_lpp(tm(), tm().params().A, tm().job_arrays().SIGMA);
    EXPECT_EQ(shared::finish_rewrites(tm(), true), "");
  }
  std::string stop_message() {
    try {
      run();
    } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
      return out.str();
    }
    return "";
  }
};

TEST_F(UpdateLppTest, PhaseOneBlockReplacedEveryOtherLineKept) {
  fs::copy_file(kData / "sample.pqd", pqd);
  EXPECT_EQ(stop_message(), "");
  EXPECT_EQ(test_support::read_file(pqd), test_support::read_file(kData / "sample_updated.pqd"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);  // no temporary left
}

// A job that ends before any final cycle has no standard deviations: the block takes
// zeros for them, whatever parameter slots the job holds.
TEST_F(UpdateLppTest, WithoutStandardDeviationsTheBlockTakesZeros) {
  fs::copy_file(kData / "sample.pqd", pqd);
  tm().job_arrays().SIGMA = std::vector<double>{};
  try {
    output::update_lpp(tm(), tm().params().A, tm().sigma_for_params());
    EXPECT_EQ(shared::finish_rewrites(tm(), true), "");
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
    FAIL() << out.str();
  }
  std::string expected = test_support::read_file(kData / "sample_updated.pqd");
  for (const char* esd : {"0.00012", "0.00011", "0.00022", "0.00033"})
    for (std::size_t at; (at = expected.find(esd)) != std::string::npos;) expected.replace(at, 7, "0.00000");
  EXPECT_EQ(test_support::read_file(pqd), expected);
}

TEST_F(UpdateLppTest, FileWithoutCellpStopsAndStaysAsItWas) {
  const std::string text = "TITLE no cell block here\nSTRUC\nMg1      Mg   1.0\n";
  { std::ofstream(pqd, std::ios::binary) << text; }
  EXPECT_NE(stop_message().find("*.pqd does not include the line of CELLP"), std::string::npos);
  EXPECT_EQ(test_support::read_file(pqd), text);
}

TEST_F(UpdateLppTest, FileEndingInsideTheSiteBlockStopsAndStaysAsItWas) {
  std::string text = test_support::read_file(kData / "sample.pqd");
  text = text.substr(0, text.find("O1 "));  // the second site's lines are missing
  { std::ofstream(pqd, std::ios::binary) << text; }
  EXPECT_NE(stop_message().find("*.pqd ends inside the STRUC block"), std::string::npos);
  EXPECT_EQ(test_support::read_file(pqd), text);
}

TEST_F(UpdateLppTest, MissingFileOrArgumentIsNoError) {
  EXPECT_EQ(stop_message(), "");
  EXPECT_FALSE(fs::exists(pqd));
  tm().set_command_line({"job.ins"});
  EXPECT_EQ(stop_message(), "");
}

}  // namespace
