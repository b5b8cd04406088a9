// The end-to-end jobs give the same listing (and the same pattern file) with 1, 2 and 8
// threads: the parallel loops split points and reflections in fixed chunks and sum in a
// fixed order. Only the clock lines (date and time of the run, CPU time) are masked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "folders.hpp"
#include "masked_listing.hpp"
#include "tests/support/read_file.hpp"
#include "vornik_run.hpp"

namespace {

namespace fs = std::filesystem;

using e2e::kDataDir;

struct ThreadJob {
  const char* name;
  const char* ins;        // under tests/e2e/data
  const char* data;       // intensity data under tests/e2e/data ("" for none)
  bool pattern_file;      // a simulation that writes its pattern (position 4)
};
// The case's name stands for it in the test's name.
void PrintTo(const ThreadJob& c, std::ostream* os) { *os << c.name; }

class ThreadCountJob : public ::testing::TestWithParam<ThreadJob> {};

TEST_P(ThreadCountJob, GivesTheSameListingForOneTwoAndEightThreads) {
  const auto& job = GetParam();
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const fs::path dir = fs::temp_directory_path() / ("vornik_threads_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string first_listing, first_pattern;
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    const fs::path plot = dir / (std::string(job.name) + "_" + std::to_string(threads) + ".dat");
    std::string args = "'" + kDataDir + "/" + job.ins + "'";
    if (*job.data != '\0') args += " '" + kDataDir + "/" + job.data + "'";
    if (job.pattern_file) args += " none none '" + plot.string() + "'";
    setenv("VORNIK_THREADS", std::to_string(threads).c_str(), 1);
    const auto run = e2e::run_vornik_args(args);
    unsetenv("VORNIK_THREADS");
    ASSERT_EQ(run.status, 0) << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
    const std::string listing = e2e::masked_listing(run.out);
    const std::string pattern = job.pattern_file ? test_support::read_file(plot) : "";
    if (threads == 1) {
      first_listing = listing;
      first_pattern = pattern;
      if (job.pattern_file) {
        EXPECT_FALSE(pattern.empty());
      }
      continue;
    }
    EXPECT_TRUE(listing == first_listing) << "the listing differs";
    EXPECT_TRUE(pattern == first_pattern) << "the pattern file differs";
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ThreadCountJob,
    ::testing::Values(ThreadJob{"mgo_simulation", "mgo_simulation.ins", "", false},
                      ThreadJob{"forsterite_sim", "refine/forsterite_sim.ins", "", true},
                      ThreadJob{"forsterite_rietveld", "refine/forsterite_rietveld.ins", "refine/forsterite_xray.int",
                                false},
                      ThreadJob{"mixture_rietveld", "refine/mixture_rietveld.ins", "refine/mixture_xray.int", false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
