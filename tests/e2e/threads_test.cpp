// The end-to-end jobs give the same listing (and the same pattern file) with 1, 2 and 8
// threads: the parallel loops split points and reflections in fixed chunks and sum in a
// fixed order. Only the clock lines (date and time of the run, CPU time) are masked.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "folders.hpp"
#include "listing_text.hpp"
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

// The simulated pattern's layout 4 formats its records in blocks of 128 on the pool's
// threads; a number its field cannot give stops the job naming the first such number
// in the file's order, whatever the threads: the per-block texts join in order, each
// with its own first unprintable number. The pattern is the background alone (scale 0)
// b(x) = -11.5678 - 14.0678 x on x = -1 .. 1 across 20 to 120 degrees in 5,001 points:
// 2.5 at the first point, so the file's column (F9.4) gets 100 b / 2 = 50 b, which first
// falls below -999.99995 at point 4000 (x = 0.5996; point 3999 gives -999.86), in block
// 32 of 40. With 2, 4 or 7 threads (set here, not taken from the machine) that block is
// not in the calling thread's chunk, and every later block holds unprintable numbers too.
TEST(ThreadCountRefusal, NamesTheFirstUnprintableNumberOfTheFileWhateverTheThreads) {
  const fs::path dir = fs::temp_directory_path() / ("vornik_thread_refusal_" + std::to_string(::getpid()));
  fs::create_directories(dir / "run");
  std::string ins = test_support::read_file(kDataDir + "/mgo_simulation.ins");
  ins = e2e::edited(ins, "BKGD   20.0 0.0", "BKGD   -11.5678 -14.0678");
  ins = e2e::edited(ins, "SCALE  0.001", "SCALE  0.0");
  ins = e2e::edited(ins, "20.0 120.0 0.02 0", "20.0 120.0 0.02 4\n8.0");
  std::ofstream(dir / "run" / "job.ins") << ins;
  const auto column = [](int i) {
    const double x = -1.0 + 2.0 * (i - 1) / 5000.0;
    return 50.0 * (-11.5678 - 14.0678 * x);
  };
  ASSERT_GT(column(3999), -999.99995);
  ASSERT_LT(column(4000), -999.99995);
  const std::string head =
      "The pattern file for plotting (command-line position 4): plot.dat is not written: its field F9.4 cannot give "
      "the value ";
  for (const int threads : {1, 2, 4, 7}) {
    SCOPED_TRACE(threads);
    const auto run = e2e::run_in_folder(dir / "run", e2e::kDatabases, "job.ins '' '' plot.dat",
                                        "VORNIK_THREADS=" + std::to_string(threads));
    EXPECT_EQ(run.status, 1) << e2e::tail_of(run.out);
    const std::string message = e2e::stop_message(run.out);
    ASSERT_EQ(message.substr(0, head.size()), head) << message;
    const double value = std::strtod(message.c_str() + head.size(), nullptr);
    EXPECT_NEAR(value, column(4000), 1e-9) << message;
    EXPECT_EQ(run.err, "VORNIK: " + message + "\n");
    EXPECT_FALSE(fs::exists(dir / "run" / "plot.dat"));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
