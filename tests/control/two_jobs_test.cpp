// Two jobs in one process at once: a job is a value, its tables, listing and command
// line its own, so a Rietveld refinement and a Le Bail fit run side by side on two
// threads give each the listing it gives alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/job.hpp"
#include "control/model.hpp"
#include "shared/sanitizer.hpp"
#include "tests/e2e/masked_listing.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kRefine = std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/";

struct JobResult {
  int status = -1;
  std::string listing;
};

// One whole job in a Job object of its own; the outputs it writes go to `folder`.
JobResult run_job(const std::vector<std::string>& args) {
  control::Job job;
  std::ostringstream out;
  job.model().set_listing(&out);
  job.model().set_command_line(args);
  JobResult r;
  r.status = control::run_job(job.model());
  r.listing = e2e::masked_listing(out.str());
  return r;
}

std::vector<std::string> rietveld_args() {
  return {kRefine + "forsterite_rietveld.ins", kRefine + "forsterite_xray.int"};
}

std::vector<std::string> lebail_args(const std::string& folder) {
  // The Le Bail fit writes its extracted intensities at position 11.
  return {kRefine + "forsterite_lebail.ins", kRefine + "forsterite_xray.int", "b3", "p4", "f5", "d6", "m7", "l8",
          "m9", "s10", folder + "/lebail.sff"};
}

// Ten rounds give a crash or a mixed-up listing the chances to show; ThreadSanitizer
// sees a race from the order of the accesses, not from its effect, and AddressSanitizer
// a stray access wherever it lands, so two rounds under a sanitizer (where each round
// costs tens of seconds).
#ifdef VORNIK_SANITIZED
constexpr int kRounds = 2;
#else
constexpr int kRounds = 10;
#endif

TEST(TwoJobs, RietveldAndLeBailSideBySideGiveTheirListingsAlone) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const fs::path folder = fs::path(::testing::TempDir()) / ("vornik_two_jobs_" + std::to_string(::getpid()));
  fs::create_directories(folder);

  const JobResult rietveld = run_job(rietveld_args());
  const JobResult lebail = run_job(lebail_args(folder.string()));
  ASSERT_EQ(rietveld.status, 0) << rietveld.listing.substr(rietveld.listing.size() - 1500);
  ASSERT_EQ(lebail.status, 0) << lebail.listing.substr(lebail.listing.size() - 1500);
  // Each listing holds its own job only.
  EXPECT_EQ(rietveld.listing.find("Le Bail fitting"), std::string::npos);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    JobResult a, b;
    const std::string sub = folder.string() + "/round" + std::to_string(round);
    fs::create_directories(sub);
    std::thread first([&a] { a = run_job(rietveld_args()); });
    std::thread second([&b, &sub] { b = run_job(lebail_args(sub)); });
    first.join();
    second.join();
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    EXPECT_TRUE(a.listing == rietveld.listing) << "the Rietveld listing differs from the job run alone";
    EXPECT_TRUE(b.listing == lebail.listing) << "the Le Bail listing differs from the job run alone";
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
