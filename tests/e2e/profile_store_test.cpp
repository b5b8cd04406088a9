// Refinements give the same listing whether the profile values are kept between
// evaluations or every profile is computed (VORNIK_PROFILE_STORE=0), and whatever the
// number of threads: Rietveld and Le Bail jobs with refined profiles, and with the
// profile, cell and zero shift fixed (where every evaluation after the first takes the
// kept values). Only the clock lines are masked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "masked_listing.hpp"
#include "vornik_run.hpp"

namespace {

const std::string kRefine = std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/";

struct StoreJob {
  const char* name;
  const char* ins;
  bool lebail;  // writes the structure-factor file (position 10)
};
// The case's name stands for it in the test's name.
void PrintTo(const StoreJob& c, std::ostream* os) { *os << c.name; }

class ProfileStoreJob : public ::testing::TestWithParam<StoreJob> {};

TEST_P(ProfileStoreJob, GivesTheListingOfComputingEveryProfile) {
  const auto& job = GetParam();
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const std::string sff =
      ::testing::TempDir() + "vornik_store_" + job.name + "_" + std::to_string(::getpid()) + ".sff";
  std::string args = "'" + kRefine + job.ins + "' '" + kRefine + "forsterite_xray.int'";
  if (job.lebail) args += " b3 p4 f5 d6 m7 l8 m9 s10 '" + sff + "'";

  setenv("VORNIK_PROFILE_STORE", "0", 1);
  setenv("VORNIK_THREADS", "1", 1);
  const auto computed = e2e::run_vornik_args(args);
  unsetenv("VORNIK_PROFILE_STORE");
  setenv("VORNIK_THREADS", "8", 1);
  const auto kept = e2e::run_vornik_args(args);
  unsetenv("VORNIK_THREADS");
  std::remove(sff.c_str());

  ASSERT_EQ(computed.status, 0) << computed.out.substr(computed.out.size() > 2000 ? computed.out.size() - 2000 : 0);
  ASSERT_EQ(kept.status, 0);
  EXPECT_TRUE(e2e::masked_listing(kept.out) == e2e::masked_listing(computed.out)) << "the listing differs";
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ProfileStoreJob,
                         ::testing::Values(StoreJob{"rietveld", "forsterite_rietveld.ins", false},
                                           StoreJob{"rietveld_fixed", "forsterite_rietveld_fixed.ins", false},
                                           StoreJob{"lebail", "forsterite_lebail.ins", true},
                                           StoreJob{"lebail_fixed", "forsterite_lebail_fixed.ins", true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
