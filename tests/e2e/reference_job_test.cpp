// The example written from the control-input reference alone (examples/forsterite_staged.ins:
// every record given by name, the fit staged by cycle lists, O3's betas started by the
// "+B" form) reaches the minimum that the project's own input for the same data reaches;
// the README's Le Bail example, whose CONV keeps it going for hundreds of cycles, converges
// with every cycle number and value printed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "final_table.hpp"
#include "vornik_run.hpp"

namespace {

TEST(ReferenceJob, StagedExampleReachesTheMinimumOfTheProjectsOwnInput) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const std::string ex = std::string(VORNIK_SOURCE_DIR) + "/examples/";
  const std::string data = "'" + ex + "forsterite_xray.int'";
  const auto staged = e2e::run_vornik_args("'" + ex + "forsterite_staged.ins' " + data);
  const auto own = e2e::run_vornik_args("'" + ex + "forsterite_rietveld.ins' " + data);
  ASSERT_EQ(staged.status, 0) << staged.out.substr(staged.out.size() > 3000 ? staged.out.size() - 3000 : 0);
  ASSERT_EQ(own.status, 0);
  // The three lists were read and the fit then converged with every parameter free.
  EXPECT_NE(staged.out.find("Lines to give variable parameters in iterative cycles"), std::string::npos);
  EXPECT_NE(staged.out.find("O1,x O1,z O2,x O2,z O3,x O3,y O3,z /"), std::string::npos);
  EXPECT_NE(staged.out.find("Refinement converged"), std::string::npos);

  const auto a = e2e::final_table(staged.out);
  const auto b = e2e::final_table(own.out);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GE(b.size(), 79U);
  for (const auto& [i, vb] : b) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    const auto& va = a.at(i);
    if (vb.second > 0.0) {
      // The same minimum: every refined value within a tenth of its e.s.d.
      EXPECT_NEAR(va.first, vb.first, 0.1 * vb.second);
      EXPECT_NEAR(va.second, vb.second, 0.01 * vb.second);
    } else {
      EXPECT_NEAR(va.first, vb.first, 1e-6 * std::abs(vb.first) + 1e-12);
    }
  }
  EXPECT_NEAR(e2e::last_factor(staged.out, "Rwp"), e2e::last_factor(own.out, "Rwp"), 0.005);
}

TEST(ReferenceJob, LeBailExampleConvergesWithEveryNumberPrinted) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const std::string ex = std::string(VORNIK_SOURCE_DIR) + "/examples/";
  const std::string sff = ::testing::TempDir() + "vornik_lebail_example_" + std::to_string(::getpid()) + ".sff";
  const auto job = e2e::run_vornik_args("'" + ex + "forsterite_lebail.ins' '" + ex + "forsterite_xray.int' - - - - - - - - '" +
                                        sff + "'");
  std::remove(sff.c_str());
  ASSERT_EQ(job.status, 0) << job.out.substr(job.out.size() > 3000 ? job.out.size() - 3000 : 0);
  EXPECT_NE(job.out.find("Refinement converged"), std::string::npos);
  // Past cycle 99 the cycle number widens instead of turning into asterisks.
  EXPECT_NE(job.out.find("Cycle #100\n"), std::string::npos);
  // No field of the listing filled with asterisks (its headings begin "*** ").
  std::istringstream lines(job.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("**") == std::string::npos) continue;
    EXPECT_EQ(line.find_first_not_of(' '), line.find("*** ")) << line;
  }
}

}  // namespace
