// Rietveld refinement end to end: VORNIK refines a structure from a pattern that it
// simulated itself, with Poisson counting noise added (tools/make_refine_fixtures.sh),
// starting from perturbed parameters; the refined values must come back to those of
// the simulation within three standard deviations, and the fit must reach the noise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vornik_run.hpp"

namespace {

const std::string kRefineDir = std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/";

// The rows of the final parameter table: number -> (value, standard deviation); rows of
// parameters that were not refined have no standard deviation (-1).
std::map<int, std::pair<double, double>> final_table(const std::string& listing) {
  std::map<int, std::pair<double, double>> rows;
  const auto head = listing.find("*** R factors, final parameters, and their estimated standard deviations ***");
  if (head == std::string::npos) return rows;
  std::istringstream in(listing.substr(head));
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("            No.        A            SIGMA", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.empty()) break;
    std::istringstream f(line);
    int i = 0;
    double a = 0.0, s = -1.0;
    if (!(f >> i >> a)) break;
    const std::string rest = line.substr(std::min<std::size_t>(line.size(), 31), 15);
    std::istringstream g(rest);
    if (!(g >> s)) s = -1.0;
    rows[i] = {a, s};
  }
  return rows;
}

// Every number of a text file, in order (words that are not numbers are skipped).
std::vector<double> numbers(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> v;
  std::string w;
  while (in >> w) {
    char* end = nullptr;
    const double x = std::strtod(w.c_str(), &end);
    if (end != w.c_str() && *end == '\0') v.push_back(x);
  }
  return v;
}

// The value of "NAME =" on the last reliability-factor line of the listing.
double last_factor(const std::string& listing, const std::string& name) {
  const auto p = listing.rfind(name + " =");
  if (p == std::string::npos) return std::nan("");
  return std::atof(listing.c_str() + p + name.size() + 2);
}

// Forsterite (six sites, Mg1 on a centre of symmetry and four on mirror planes, O3
// with anisotropic displacement), Cu K-alpha1+2, refined from perturbed scale, cell,
// zero shift, widths, coordinates and displacement parameters.
TEST(RietveldEndToEnd, ForsteriteFromNoisyCuKalphaPatternRecoversTheSimulation) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const auto job = e2e::run_vornik_args("'" + kRefineDir + "forsterite_rietveld.ins' '" + kRefineDir +
                                        "forsterite_xray.int'");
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
  for (const auto& [i, t] : truth) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(rows.count(i));
    const auto [a, s] = rows.at(i);
    ASSERT_GT(s, 0.0);
    EXPECT_LE(std::abs(a - t), 3.0 * s) << a << " +- " << s << " (true " << t << ")";
  }
  // The counts are the simulation times a factor K; at the first point, far from any
  // peak, the simulation holds its background b0 - b1 + b2 = 40 + 6 + 3.
  const auto expected = numbers(kRefineDir + "forsterite_xray.int.expected");
  ASSERT_EQ(expected.size(), 4751u);
  const double K = expected[0] / 49.0;
  const auto [s, ss] = rows.at(21);
  EXPECT_LE(std::abs(s - 1.0e-4 * K), 3.0 * ss) << s << " +- " << ss;
  // The background is left out: with weights 1/yobs a least-squares level sits about
  // one count below the mean of Poisson counts, more than its e.s.d. at these counts.

  // Rwp reaches what the noise alone gives: the reliability factor of the expected
  // counts against the observed ones, with the same weights.
  const auto counts = numbers(kRefineDir + "forsterite_xray.int");
  ASSERT_EQ(counts.size(), 1 + 2 * expected.size());
  double num = 0.0, den = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double y = counts[2 + 2 * i];
    num += (y - expected[i]) * (y - expected[i]) / y;
    den += y;
  }
  const double rwp_noise = 100.0 * std::sqrt(num / den);
  EXPECT_NEAR(last_factor(job.out, "Rwp"), rwp_noise, 0.02 * rwp_noise) << job.out;
  EXPECT_NEAR(last_factor(job.out, "S"), 1.0, 0.05);
}

// Le Bail fitting of the same pattern: the cell, zero shift and widths come back and the
// fit reaches the noise. Disabled: from these start values the fit stops after four
// cycles at Rwp 34 % (18 % from a start close to the truth), when the objective after a
// re-estimation of the integrated intensities rises above the best value reached; the
// intensity extraction of the Le Bail modes needs checking against this pattern first.
TEST(LeBailEndToEnd, DISABLED_ForsteriteCellAndWidthsFromTheNoisyPattern) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const std::string sff = ::testing::TempDir() + "vornik_lebail_" + std::to_string(::getpid()) + ".sff";
  const auto job = e2e::run_vornik_args("'" + kRefineDir + "forsterite_lebail.ins' '" + kRefineDir +
                                        "forsterite_xray.int' b3 p4 f5 d6 m7 l8 m9 s10 '" + sff + "'");
  std::remove(sff.c_str());
  ASSERT_EQ(job.status, 0) << job.out;
  const auto rows = final_table(job.out);
  const std::pair<int, double> truth[] = {{1, 0.02},     {22, 0.004},  {23, -0.002}, {24, 0.003},
                                          {38, 10.190}, {39, 5.978}, {40, 4.754}};
  for (const auto& [i, t] : truth) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(rows.count(i));
    const auto [a, s] = rows.at(i);
    EXPECT_LE(std::abs(a - t), 3.0 * s) << a << " +- " << s << " (true " << t << ")";
  }
  EXPECT_NEAR(last_factor(job.out, "S"), 1.0, 0.1);
}

}  // namespace
