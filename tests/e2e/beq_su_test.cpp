// The s.u. of Beq that the listing prints under it for a refined anisotropic site, after
// real refinements, against numpy's propagation through the covariance that the
// listing's correlation matrix gives (tools/check_beq_su.py, fixture
// tests/e2e/data/refine/beq_su.txt): zincite's O, whose beta22 = beta11 and beta12 =
// beta11/2 are tied by constraints and whose beta11 and beta33 are correlated (0.379
// with the covariance, 0.305 without), and rutile's O (beta22 = beta11).
// Within 2 % beyond the rounding of the printed s.u.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "folders.hpp"
#include "volume_su.hpp"
#include "vornik_run.hpp"

namespace {

using e2e::kDataDir;

// The text under Beq (columns 119-126) of the last displacement-table row of `site`.
std::string listed_beq_su(const std::string& listing, const std::string& site) {
  const auto table = listing.rfind("Atomic displacement parameters, 10**6*betaij");
  if (table == std::string::npos) return "";
  std::istringstream in(listing.substr(table));
  std::string line, below;
  while (std::getline(in, line)) {
    if (line.size() < 22 || line.compare(13, site.size(), site) != 0 || line[13 + site.size()] != ' ') continue;
    std::getline(in, below);
    return below.size() >= 126 ? below.substr(118, 8) : "";
  }
  return "";
}

bool beq_agrees(double printed, double expected) { return std::fabs(printed - expected) <= 0.0005 + 0.02 * expected; }

// What the CIF that tarsino writes of `listing` gives for `site`'s B (its atom-site
// row's B column) and for the cell lengths a and b.
struct CifTexts {
  std::string b, length_a, length_b;
};
CifTexts cif_of(const std::string& listing, const std::string& site) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("beq_su_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "job.lst", std::ios::binary) << listing; }
  const std::string cmd = "cd '" + dir.string() + "' && DATABASE='" + std::string(VORNIK_SOURCE_DIR) + "/data/' '" +
                          std::string(VORNIK_BIN_DIR) + "/tarsino' job.lst </dev/null >/dev/null 2>&1";
  CifTexts t;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(dir / "job.cif");
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::vector<std::string> f;
      for (std::string x; w >> x;) f.push_back(x);
      if (f.size() == 9 && f[0] == site && (f[6] == "Uani" || f[6] == "Biso")) t.b = f[7];
      if (f.size() == 2 && f[0] == "_cell_length_a") t.length_a = f[1];
      if (f.size() == 2 && f[0] == "_cell_length_b") t.length_b = f[1];
    }
  }
  fs::remove_all(dir);
  return t;
}

struct BeqCase {
  const char* name;  // the fixture's case
  const char* ins;
  const char* intensity;
  const char* site;
  bool correlations_matter;
  const char* cif_b;  // the site's B_iso_or_equiv in the CIF
};

void PrintTo(const BeqCase& c, std::ostream* os) { *os << c.name; }

class BeqSuTest : public ::testing::TestWithParam<BeqCase> {};

TEST_P(BeqSuTest, AgreesWithTheFullCovarianceWithinTwoPercent) {
  const BeqCase& c = GetParam();
  const auto f = e2e::su_fixture("beq_su.txt");  // (case, site)
  ASSERT_TRUE(f.count({c.name, c.site})) << c.name;
  const e2e::VolumeSu expected = f.at({c.name, c.site});
  if (c.correlations_matter) {
    EXPECT_FALSE(beq_agrees(std::round(expected.independent * 1e3) / 1e3, expected.covariance));
  }
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const auto job = e2e::run_vornik_args("'" + kDataDir + "/" + c.ins + "' '" + kDataDir + "/" + c.intensity + "'");
  ASSERT_EQ(job.status, 0) << job.out.substr(job.out.size() > 3000 ? job.out.size() - 3000 : 0);
  const std::string text = listed_beq_su(job.out, c.site);
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(beq_agrees(std::atof(text.c_str()), expected.covariance))
      << "listing '" << text << "', numpy " << expected.covariance << " (" << expected.independent
      << " without the correlations)";
  // tarsino takes the s.u. from there: zincite's 1.1(3) of uncorrelated betas is 1.1(4).
  const CifTexts cif = cif_of(job.out, c.site);
  EXPECT_EQ(cif.b, c.cif_b);
  // b is tied to a (hexagonal zincite, tetragonal rutile): the CIF gives it as it gives
  // a, s.u. and all.
  EXPECT_NE(cif.length_a.find('('), std::string::npos) << cif.length_a;
  EXPECT_EQ(cif.length_b, cif.length_a);
}

TEST(BeqSu, FixedBetasGiveAFixedBeqWrittenLikeOtherFixedValues) {
  // Zincite with O's betas fixed (its z refined), the cell refined: no s.u. under Beq,
  // and the CIF's B without one and without trailing zeros.
  std::ifstream in(kDataDir + "/refine/zincite_neutron.ins");
  std::stringstream text;
  text << in.rdbuf();
  std::string ins = text.str();
  const std::string o = ".007 .008 0.0 0.0  0001121200";
  ASSERT_NE(ins.find(o), std::string::npos);
  ins.replace(ins.find(o), o.size(), ".007 .008 0.0 0.0  0001000000");
  const std::string constraints = "Constraints {\nA(O,6)=A(O,5)\nA(O,8)=0.5*A(O,5)\n}";
  ASSERT_NE(ins.find(constraints), std::string::npos);
  ins.erase(ins.find(constraints), constraints.size());
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("beq_fixed_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "job.ins", std::ios::binary) << ins; }
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const auto job = e2e::run_vornik_args("'" + (dir / "job.ins").string() + "' '" + kDataDir + "/refine/zincite_neutron.int'");
  fs::remove_all(dir);
  ASSERT_EQ(job.status, 0) << job.out.substr(job.out.size() > 3000 ? job.out.size() - 3000 : 0);
  EXPECT_EQ(listed_beq_su(job.out, "O"), "       -");
  const std::string b = cif_of(job.out, "O").b;
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.find('('), std::string::npos) << b;
  EXPECT_TRUE(b.back() != '0' || b.substr(b.size() - 2) == ".0") << b;
}

INSTANTIATE_TEST_SUITE_P(
    Refinements, BeqSuTest,
    ::testing::Values(BeqCase{"zincite_neutron", "refine/zincite_neutron.ins", "refine/zincite_neutron.int", "O", true,
                           "1.1(4)"},
                      BeqCase{"rutile_xray", "refine/rutile_rietveld.ins", "refine/rutile_xray.int", "O", false, "0.5(2)"}),
    [](const ::testing::TestParamInfo<BeqCase>& c) { return std::string(c.param.name); });

}  // namespace
