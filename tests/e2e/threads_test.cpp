// The end-to-end jobs give the same listing (and the same pattern file) with 1, 2 and 8
// threads: the parallel loops split points and reflections in fixed chunks and sum in a
// fixed order. Only the clock lines (date and time of the run, CPU time) are masked.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "folders.hpp"
#include "masked_listing.hpp"
#include "tests/support/read_file.hpp"
#include "tests/e2e/run_in_folder.hpp"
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

// A VORNIK_THREADS that is not a positive whole number is named on standard error,
// once, with what is used instead: one thread per CPU the process may use (its
// affinity, not the machine's hardware threads); the job runs on as with that many
// threads (the same listing as on one thread, exit 0). Blanks around a number are
// taken alike on either side.
TEST(ThreadSettingWarning, NamesTheSettingOnceAndTheJobRunsOn) {
  const fs::path dir = fs::temp_directory_path() / ("vornik_thread_warning_" + std::to_string(::getpid()));
  fs::create_directories(dir / "run");
  const std::string args = "'" + kDataDir + "/mgo_simulation.ins'";
  const auto alone = e2e::run_in_folder(dir / "run", e2e::kDatabases, args, "VORNIK_THREADS=1");
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.err, "");
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int usable = CPU_COUNT(&set);
  const std::string used = usable == 1 ? "1 thread is used" : std::to_string(usable) + " threads are used";
  const std::string per_cpu = ", one per CPU the process may use";
  const std::string not_whole = " is not a positive whole number; " + used + per_cpu;
  struct Case {
    const char* value;
    std::string warning;  // "" for none
    std::string runner = "";  // the command VORNIK is started through
  };
  const Case cases[] = {
      {"0", "VORNIK_THREADS=\"0\"" + not_whole},
      {"-1", "VORNIK_THREADS=\"-1\"" + not_whole},
      {"four", "VORNIK_THREADS=\"four\"" + not_whole},
      {"", "VORNIK_THREADS=\"\"" + not_whole},
      {"18446744073709551617", "VORNIK_THREADS=\"18446744073709551617\"" + not_whole},
      {"4 ", ""},
      {" 2", ""},
      // A process held to one CPU uses one thread, however many the machine has.
      {"0", "VORNIK_THREADS=\"0\" is not a positive whole number; 1 thread is used" + per_cpu, "taskset -c 0 env"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + c.runner);
    const auto run = e2e::run_in_folder(dir / "run", e2e::kDatabases, args,
                                        "export VORNIK_THREADS='" + std::string(c.value) + "'; " + c.runner);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.warning.empty() ? "" : "VORNIK: warning: " + c.warning + "\n");
    EXPECT_TRUE(e2e::masked_listing(run.out) == e2e::masked_listing(alone.out)) << "the listing differs";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
