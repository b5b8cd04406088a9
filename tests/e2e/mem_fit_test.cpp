// Pattern fitting from a maximum-entropy result end to end: the structure factors of
// phase 1 come from a *.fba file that tools/make_fba.py wrote with cctbx from the
// forsterite structure of the neutron simulation (tests/e2e/data/refine/
// forsterite_neutron_sim.ins), and VORNIK fits the noisy simulated neutron pattern with
// them, refining only the scale, background, zero shift, widths and cell. The control
// input carries a perturbed structure: with neutrons the file's A and B are the
// structure factors as they are, so the fit reaches the noise only if they were read
// and matched to the reflections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "final_table.hpp"
#include "folders.hpp"
#include "vornik_run.hpp"

namespace {

using e2e::kRefineDir;

// The first expected count of the noisy pattern (tools/add_poisson_noise.py writes one
// per line beside the pattern).
double first_expected_count(const std::string& path) {
  std::ifstream in(path);
  double y = 0.0;
  in >> y;
  return y;
}

// NMODE 2 and 3 (3 adds the intensities of relaxed reflections as parameters; there
// are none here, so both fit the same model).
class MemPatternFit : public ::testing::TestWithParam<int> {};

TEST_P(MemPatternFit, ReturnsTheScaleOfTheStructureInTheFile) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const std::string tmp = ::testing::TempDir() + "vornik_mem_fit_" + std::to_string(::getpid()) + "_" +
                          std::to_string(GetParam());
  std::string ins = kRefineDir + "forsterite_mem.ins";
  if (GetParam() != 2) {
    // The same control input with another NMODE, written beside the other scratch files.
    std::ifstream in(ins);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto p = text.find("NMODE = 2");
    ASSERT_NE(p, std::string::npos);
    text.replace(p, 9, "NMODE = " + std::to_string(GetParam()));
    ins = tmp + ".ins";
    std::ofstream(ins) << text;
  }
  // Positions 3 to 8 are scratch names (only the maximum-entropy file of position 7 is
  // written); position 9 is the *.fba file.
  std::string args = "'" + ins + "' '" + kRefineDir + "forsterite_neutron.int'";
  for (int pos = 3; pos <= 8; ++pos) args += " '" + tmp + "." + std::to_string(pos) + "'";
  args += " '" + kRefineDir + "forsterite_neutron.fba'";
  const auto job = e2e::run_vornik_args(args);
  for (int pos = 3; pos <= 8; ++pos) std::remove((tmp + "." + std::to_string(pos)).c_str());
  if (GetParam() != 2) std::remove(ins.c_str());
  ASSERT_EQ(job.status, 0) << job.out.substr(job.out.size() > 3000 ? job.out.size() - 3000 : 0);
  EXPECT_EQ(job.out.find("is not in the maximum-entropy file"), std::string::npos);
  const auto rows = e2e::final_table(job.out);
  ASSERT_TRUE(rows.count(21)) << job.out;

  // The simulation's scale 1e-4 times the factor K by which the noisy pattern was
  // scaled; at the first point, far from any peak, the simulation holds its background
  // b0 - b1 + b2 = 40 + 6 + 3.
  const double K = first_expected_count(kRefineDir + "forsterite_neutron.int.expected") / 49.0;
  const double truth = 1.0e-4 * K;
  const auto [s, ss] = rows.at(21);
  ASSERT_GT(ss, 0.0);
  // The file's structure factors use Sears' (1992) scattering lengths, which differ from
  // those of the simulation (O 5.803 against 5.805 fm, Si 4.1491 against 4.15071 fm) by
  // at most 0.04 %: |F|^2, and with it the scale, may differ by up to 0.1 %.
  EXPECT_LE(std::abs(s - truth), 3.0 * ss + 1.0e-3 * truth) << s << " +- " << ss << " (true " << truth << ")";
  // The cell and zero shift as simulated.
  for (const auto& [i, t] : {std::pair{1, 0.02}, {38, 10.190}, {39, 5.978}, {40, 4.754}}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(rows.count(i));
    EXPECT_LE(std::abs(rows.at(i).first - t), 3.0 * rows.at(i).second);
  }
  // The fit reaches the noise only with the file's structure factors: the perturbed
  // structure of the control input, refined the same way as a Rietveld model with its
  // structure fixed, ends at S = 2.46.
  EXPECT_NEAR(e2e::last_factor(job.out, "S"), 1.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Modes, MemPatternFit, ::testing::Values(2, 3));

}  // namespace
