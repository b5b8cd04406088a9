// Jobs in one process at once: a job is a value, its tables, listing and command line
// its own, so a Rietveld refinement and a Le Bail fit run side by side on two threads
// give each the listing it gives alone; and jobs creating files at once leave the
// process as they found it, each file with the mode a plain create gives. A signal that
// ends a job names the files that job put in place, never an earlier job's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/job.hpp"
#include "control/model.hpp"
#include "shared/sanitizer.hpp"
#include "tests/e2e/masked_listing.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kRefine = std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/";

struct JobResult {
  int status = -1;
  std::string listing;
};

// One whole job in a Job object of its own; the outputs it writes go to `folder`. The
// listing with its clock lines masked, or (`masked` false) as it is.
JobResult run_job(const std::vector<std::string>& args, bool masked = true) {
  control::Job job;
  std::ostringstream out;
  job.model().set_listing(&out);
  job.model().set_command_line(args);
  JobResult r;
  r.status = control::run_job(job.model());
  r.listing = masked ? e2e::masked_listing(out.str()) : out.str();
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

// The process's umask, read as the only way there is (by setting it); only while no job
// runs.
mode_t process_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The periclase simulation with its pattern written for plotting (NPAT 2, 8 counts
// background), as job.ins of the fresh folder `folder`: its path. The databases are the
// repository's.
std::string simulation_with_plot(const fs::path& folder) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::string ins = test_support::read_file(std::string(VORNIK_TEST_DIR) + "/e2e/data/mgo_simulation.ins");
  ins = std::regex_replace(ins, std::regex("20\\.0 120\\.0 0\\.02 0\n"), "20.0 120.0 0.02 2\n8.0\n");
  const std::string control = (folder / "job.ins").string();
  std::ofstream(control, std::ios::binary) << ins;
  return control;
}

// Jobs on several threads, each writing new files (the periclase simulation's pattern
// file): every file gets 0666 less the umask, and the umask stays what it was. Jobs that
// each read the umask by setting it to 000 and back left it at 000 when two did so at
// once, and the later files writable by everyone; their temporary files' entries,
// taken by check-then-store, could fall on one slot (ThreadSanitizer sees that race).
TEST(TwoJobs, JobsCreatingFilesAtOnceLeaveTheUmaskAndGiveEachFileItsMode) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("vornik_new_files_" + std::to_string(::getpid()));
  const std::string control = simulation_with_plot(folder);
  const std::string control_bytes = test_support::read_file(control);

  const mode_t mask = process_umask();
#ifdef VORNIK_SANITIZED
  constexpr int kJobsEach = 12;
#else
  constexpr int kJobsEach = 40;
#endif
  constexpr int kThreads = 8;
  std::vector<std::vector<JobResult>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int j = 0; j < kJobsEach; ++j) {
        const std::string plot = (folder / ("plot_" + std::to_string(t) + "_" + std::to_string(j) + ".dat")).string();
        results[static_cast<std::size_t>(t)].push_back(run_job({control, "", "", plot}, false));
      }
    });
  for (auto& th : threads) th.join();

  EXPECT_EQ(process_umask(), mask) << "the jobs left the process's umask changed";
  for (const auto& per_thread : results)
    for (const auto& r : per_thread) ASSERT_EQ(r.status, 0) << r.listing.substr(r.listing.size() - 1500);
  EXPECT_EQ(test_support::read_file(control), control_bytes);
  // Every plot file, each with its mode, and nothing else (no temporary file left).
  int plots = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name == "job.ins") continue;
    EXPECT_EQ(name.rfind("plot_", 0), 0u) << "a file left beside the outputs: " << name;
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name;
    ++plots;
  }
  EXPECT_EQ(plots, kThreads * kJobsEach);
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// A job that has written a file, then a signal: it names the file on standard error.
// The same signal once a second job of the process has started (here one that stops at
// once, having put nothing in place) names nothing: the notice is the job's, cleared as
// each job starts. The signal comes in a child process, forked after the jobs.
TEST(TwoJobs, ASignalNamesTheFilesOfTheJobItEndsOnly) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's runtime lets the forked child go on past its signal";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer's runtime lets the forked child go on past its signal";
#endif
#endif
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  if (now.sa_handler == SIG_IGN) GTEST_SKIP() << "this process was started with SIGTERM ignored";
  const fs::path folder = fs::path(::testing::TempDir()) / ("vornik_notice_" + std::to_string(::getpid()));
  const std::string control = simulation_with_plot(folder);
  const std::string plot = (folder / "plot.dat").string();
  const std::string err = (folder / "err.txt").string();
  for (const bool second_job : {false, true}) {
    SCOPED_TRACE(second_job ? "a second job started" : "no other job");
    ASSERT_EQ(run_job({control, "", "", plot}).status, 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (std::freopen(err.c_str(), "w", stderr) == nullptr) ::_exit(127);
      // Its stop's line goes to standard error too: only the notice is looked for. The
      // job stops before any parallel loop, which matters here: the forked child has none
      // of the parent's pool threads to run one.
      if (second_job) (void)run_job({});
      ::raise(SIGTERM);
      ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const std::string said = test_support::read_file(err);
    const bool named = said.find("VORNIK: the job was ended by a signal; every file it writes is as it was but for the "
                                 "files it wrote: the pattern file for plotting (command-line position 4): " +
                                 plot + "\n") != std::string::npos;
    EXPECT_EQ(named, !second_job) << said;
    EXPECT_EQ(said.find("ended by a signal") != std::string::npos, !second_job) << said;
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
