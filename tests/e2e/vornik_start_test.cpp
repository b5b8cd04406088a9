// Runs the built VORNIK on small control inputs and compares what it prints.
#include <gtest/gtest.h>
#include <unistd.h>


#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "vornik_run.hpp"

namespace {

namespace fs = std::filesystem;

// The CPU time varies from run to run.
std::string mask_cpu(std::string s) {
  return std::regex_replace(s, std::regex("CPU time = +[0-9]+ min +[0-9]+\\.[0-9]+ s"), "CPU time = <t>");
}

// The CPU time is already written as <t> here, so the result can only match output that went
// through mask_cpu.
std::string expected_stop(const std::string& message) {
  std::string s = "\n\n           " + message + "\n\n\n\n       *** End of job ***\n\n\n";
  s += "           CPU time = <t>\n\n";
  return s;
}

TEST(VornikStart, EmptyControlInputStops) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("vornik_e2e_empty_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path ins = dir / "empty.ins";
  std::ofstream(ins).close();
  const auto r = e2e::run_vornik_args(ins.string());
  EXPECT_EQ(r.status, 1);
  const std::string out = mask_cpu(r.out);
  const std::string expect =
      expected_stop("An error occurred during reading *.ins. The end-of-line code may be incorrect");
  // Only the beginning of the output is compared, up to the length of the expected text. What
  // follows is left open, except that the "--- VORNIK" banner must occur somewhere in the output.
  ASSERT_GE(out.size(), expect.size());
  EXPECT_EQ(out.substr(0, expect.size()), expect);
  EXPECT_NE(out.find("--- VORNIK"), std::string::npos);
  fs::remove_all(dir);
}

TEST(VornikStart, MissingControlInputNamesTheFile) {
  const auto r = e2e::run_vornik_args("/nonexistent/job.ins");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("/nonexistent/job.ins"), std::string::npos);
  EXPECT_NE(r.out.find("*** End of job ***"), std::string::npos);
}

}  // namespace
