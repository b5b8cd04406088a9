// Refinement end to end: VORNIK refines a structure (and a two-phase mixture) from a
// pattern that it simulated itself, with Poisson counting noise added
// (tools/make_refine_fixtures.sh), starting from perturbed parameters; the refined
// values must come back to those of the simulation within three standard deviations,
// and the fit must reach the noise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "final_table.hpp"
#include "folders.hpp"
#include "option_jobs_structure.hpp"
#include "run_in_folder.hpp"
#include "tests/support/read_file.hpp"
#include "vornik_run.hpp"

namespace {

using e2e::final_table;
using e2e::last_factor;

using e2e::kRefineDir;

using e2e::file_numbers;

// Each (parameter number, true value) of `truth` is a refined row of the final table
// whose value lies within three standard deviations of the true one.
template <std::size_t N>
void expect_within_three_esds(const std::map<int, std::pair<double, double>>& rows,
                              const std::pair<int, double> (&truth)[N]) {
  for (const auto& [i, t] : truth) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(rows.count(i));
    const auto [a, s] = rows.at(i);
    ASSERT_GT(s, 0.0);
    EXPECT_LE(std::abs(a - t), 3.0 * s) << a << " +- " << s << " (true " << t << ")";
  }
}

// Forsterite (six sites, Mg1 on a centre of symmetry and four on mirror planes, O3
// with anisotropic displacement) refined from perturbed scale, cell, zero shift,
// widths, coordinates and displacement parameters: the control input `ins` and the
// noisy pattern `pattern` (with its expected counts in pattern + ".expected").
void forsterite_recovers_the_simulation(const std::string& ins, const std::string& pattern) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const auto job = e2e::run_vornik_args("'" + kRefineDir + ins + "' '" + kRefineDir + pattern + "'");
  ASSERT_EQ(job.status, 0) << job.out.substr(job.out.size() > 3000 ? job.out.size() - 3000 : 0);
  const auto rows = final_table(job.out);
  ASSERT_FALSE(rows.empty()) << job.out;

  // Parameter number, true value (the simulation's), in input units.
  const std::pair<int, double> truth[] = {
      {1, 0.02},                                             // zero shift t0 (degrees)
      {22, 0.004}, {23, -0.002}, {24, 0.003},                // U, V, W
      {38, 10.190}, {39, 5.978}, {40, 4.754},                // a, b, c
      {49, 0.45},                                            // Mg1 B
      {51, 0.2774}, {53, 0.9915}, {54, 0.50},                // Mg2 x, z, B
      {56, 0.0940}, {58, 0.4265}, {59, 0.30},                // Si
      {61, 0.0917}, {63, 0.7657}, {64, 0.55},                // O1
      {66, 0.4474}, {68, 0.2215}, {69, 0.60},                // O2
      {71, 0.1628}, {72, 0.0331}, {73, 0.2777},              // O3 x, y, z
      {74, 0.0022}, {75, 0.0060}, {76, 0.0090}, {77, 0.0003}, {78, -0.0004}, {79, 0.0008},
  };
  expect_within_three_esds(rows, truth);
  // The counts are the simulation times a factor K; at the first point, far from any
  // peak, the simulation holds its background b0 - b1 + b2 = 40 + 6 + 3.
  const auto expected = file_numbers(kRefineDir + pattern + ".expected");
  ASSERT_EQ(expected.size(), 4751u);
  const double K = expected[0] / 49.0;
  const auto [s, ss] = rows.at(21);
  EXPECT_LE(std::abs(s - 1.0e-4 * K), 3.0 * ss) << s << " +- " << ss;
  // The background is left out: with weights 1/yobs a least-squares level sits about
  // one count below the mean of Poisson counts, more than its e.s.d. at these counts.

  // Rwp reaches what the noise alone gives: the reliability factor of the expected
  // counts against the observed ones, with the same weights.
  const auto counts = file_numbers(kRefineDir + pattern);
  ASSERT_EQ(counts.size(), 1 + 2 * expected.size());
  const double rwp_noise = e2e::noise_rwp(counts, expected);
  EXPECT_NEAR(last_factor(job.out, "Rwp"), rwp_noise, 0.02 * rwp_noise) << job.out;
  EXPECT_NEAR(last_factor(job.out, "S"), 1.0, 0.05);
}

// Cu K-alpha1+2.
TEST(RietveldEndToEnd, ForsteriteFromNoisyCuKalphaPatternRecoversTheSimulation) {
  forsterite_recovers_the_simulation("forsterite_rietveld.ins", "forsterite_xray.int");
}

// Neutrons of 1.5 Angstroms (nuclear scattering lengths, one wavelength).
TEST(RietveldEndToEnd, ForsteriteFromNoisyNeutronPatternRecoversTheSimulation) {
  forsterite_recovers_the_simulation("forsterite_neutron.ins", "forsterite_neutron.int");
}

// A mixture of forsterite and periclase (MgO, 4:1 in the simulation's scale factors):
// both scale factors come back with the same factor K as the background.
TEST(RietveldEndToEnd, MixtureRecoversBothScaleFactors) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const auto job = e2e::run_vornik_args("'" + kRefineDir + "mixture_rietveld.ins' '" + kRefineDir +
                                        "mixture_xray.int'");
  ASSERT_EQ(job.status, 0) << job.out.substr(job.out.size() > 3000 ? job.out.size() - 3000 : 0);
  const auto rows = final_table(job.out);
  const auto expected = file_numbers(kRefineDir + "mixture_xray.int.expected");
  ASSERT_FALSE(expected.empty());
  const double K = expected[0] / 49.0;
  // Forsterite's scale (21) and periclase's (80, the first parameter of its block).
  const std::pair<int, double> truth[] = {{21, 1.0e-4 * K}, {80, 4.0e-4 * K}, {1, 0.02}, {38, 10.190},
                                          {39, 5.978},       {40, 4.754},       {97, 4.2117}};
  expect_within_three_esds(rows, truth);
  EXPECT_NEAR(last_factor(job.out, "S"), 1.0, 0.05);
}

// Le Bail fitting of the same pattern: the intensities are re-estimated from the pattern
// in every cycle. The cell and the zero shift come back within three e.s.d.s, the peak
// widths (the FWHM over the angular range, which the intensities' freedom leaves less
// sharp in U, V, W one by one) within 3 %, and the fit comes to the noise
// (tests/e2e/lebail_truth_test.cpp compares the intensities and widths with the truth).
TEST(LeBailEndToEnd, ForsteriteCellAndWidthsFromTheNoisyPattern) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const std::string sff = ::testing::TempDir() + "vornik_lebail_" + std::to_string(::getpid()) + ".sff";
  const auto job = e2e::run_vornik_args("'" + kRefineDir + "forsterite_lebail.ins' '" + kRefineDir +
                                        "forsterite_xray.int' b3 p4 f5 d6 m7 l8 m9 s10 '" + sff + "'");
  std::remove(sff.c_str());
  ASSERT_EQ(job.status, 0) << job.out;
  const auto rows = final_table(job.out);
  const std::pair<int, double> truth[] = {{1, 0.02}, {38, 10.190}, {39, 5.978}, {40, 4.754}};
  expect_within_three_esds(rows, truth);
  ASSERT_TRUE(rows.count(22) && rows.count(23) && rows.count(24));
  const double U = rows.at(22).first, V = rows.at(23).first, W = rows.at(24).first;
  for (const double tt : {20.0, 40.0, 60.0, 80.0, 100.0}) {
    SCOPED_TRACE(tt);
    const double t = std::tan(0.5 * tt * 3.14159265358979 / 180.0);
    const double fwhm = std::sqrt(U * t * t + V * t + W);
    const double fwhm_true = std::sqrt(0.004 * t * t - 0.002 * t + 0.003);
    EXPECT_NEAR(fwhm, fwhm_true, 0.03 * fwhm_true);
  }
  // Starting at Rwp 34 % from the peak heights, the fit reaches S = 0.99.
  EXPECT_LT(last_factor(job.out, "S"), 1.25);
  EXPECT_GT(last_factor(job.out, "S"), 0.9);
}

// A Le Bail fit continued as the documentation says: the first job rewrites its control
// input (NUPDT 1), which keeps NSFF 0; the restart reads the structure-factor list the
// first job wrote (NSFF 1, position 10) and starts where the first one ended. With six
// digits of |Fo|**2 it started 3e-5 above that minimum (4689.66 for 4689.51), with
// NSFF 0 at 21 times it.
TEST(LeBailEndToEnd, RestartFromTheWrittenListStartsAtTheMinimum) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vornik_lebail_restart_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto edited = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string nsff0 = "# ---- Le Bail start values: NSFF; INCMULT CHGPC ----\n0\n0 1.0\n";
  std::ofstream(dir / "job.ins") << edited(test_support::read_file(kRefineDir + "forsterite_lebail.ins"),
                                           "\n0 0 0 0", "\n1 0 0 0");
  fs::copy_file(kRefineDir + "forsterite_xray.int", dir / "job.int");
  const fs::path db = std::string(VORNIK_SOURCE_DIR) + "/data";

  const auto first = e2e::run_in_folder(dir, db, "job.ins job.int - - - - - - - - first.sff");
  ASSERT_EQ(first.status, 0) << first.err;
  const auto final_block = first.out.find("*** R factors, final parameters");
  ASSERT_NE(final_block, std::string::npos);
  const auto of_at = [](const std::string& listing, std::size_t from) {
    const auto at = listing.find("OF =", from);
    return at == std::string::npos ? std::string() : listing.substr(at, listing.find('\n', at) - at);
  };
  const std::string minimum = of_at(first.out, final_block);
  ASSERT_FALSE(minimum.empty());

  std::string again = test_support::read_file(dir / "job.ins");
  again = edited(again, nsff0, "# ---- Le Bail start values: NSFF = 1; NCONST ----\n1\n0\n");  // NSFF kept at 0
  again = edited(again, "\n0 100 0.0001", "\n0 1 0.0001");
  std::ofstream(dir / "job.ins") << again;
  const auto second = e2e::run_in_folder(dir, db, "job.ins job.int - - - - - - - first.sff second.sff");
  fs::remove_all(dir);
  ASSERT_EQ(second.status, 0) << second.err;
  const auto start = second.out.find("Calculation from initial parameters");
  ASSERT_NE(start, std::string::npos);
  // The listing gives the objective to six digits: the two agree to all of them.
  EXPECT_EQ(of_at(second.out, start), minimum);
}

// A refinement that fits only the points covered by a reflection range (NBKGD 2, a
// profile cut-off at 2 % of the peak: about 2700 of the 4751 points). The reliability
// factors after it belong to those points: S^2 (NPTS - P) is the final objective, with
// NPTS the points of the last cycle and P the refined parameters; over all 4751 points
// (the trimmed arrays' stale tails included) S came out at 11.4 instead of 2.14. The
// background file holds a flat 150 counts, so the fit itself is only fair.
TEST(RietveldEndToEnd, ReliabilityFactorsOverThePointsInUseAfterTrimming) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const std::string bkg = ::testing::TempDir() + "vornik_trimmed_" + std::to_string(::getpid()) + ".bkg";
  {
    std::ofstream b(bkg);
    for (int i = 0; i < 4751; ++i) b << 15.0 + 0.02 * i << " 150.0\n";
  }
  const auto job = e2e::run_vornik_args("'" + kRefineDir + "forsterite_trimmed.ins' '" + kRefineDir +
                                        "forsterite_xray.int' '" + bkg + "'");
  std::remove(bkg.c_str());
  ASSERT_EQ(job.status, 0) << job.out.substr(job.out.size() > 3000 ? job.out.size() - 3000 : 0);
  const auto p = job.out.rfind("NPTS =");
  ASSERT_NE(p, std::string::npos);
  const int npts = std::atoi(job.out.c_str() + p + 6);
  EXPECT_GT(npts, 2000);
  EXPECT_LT(npts, 4000);
  const auto head = job.out.find("*** R factors, final parameters");
  ASSERT_NE(head, std::string::npos);
  const double of = last_factor(job.out.substr(head, job.out.find("No.", head) - head), "OF");
  int refined = 0;
  for (const auto& [i, row] : final_table(job.out))
    if (row.second >= 0.0) ++refined;
  EXPECT_EQ(refined, 30);
  EXPECT_NEAR(last_factor(job.out, "S"), std::sqrt(of / (npts - refined)), 2e-3) << of << " " << npts;
}

}  // namespace
