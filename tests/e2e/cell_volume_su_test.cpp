// The s.u. of the cell volume after real refinements (patterns simulated by VORNIK with
// Poisson noise, tools/make_refine_fixtures.sh) against numpy's propagation through the
// covariance of the refined lengths that the listing's correlation matrix gives
// (tools/check_volume_su.py): orthorhombic forsterite (neutrons, few counts),
// tetragonal rutile (b tied to a, y(O) = x(O), beta22(O) = beta11(O)) and hexagonal
// zincite (b and gamma tied to a, beta22(O) = beta11(O), beta12(O) = beta11(O)/2).
// The refinements of many counts, whose s(V) shows one or two digits, are checked in
// results_test.cpp.
// Within 2 % beyond the rounding of the printed s.u.; the lengths' correlations move
// s(V) by 8 % to 24 % in these refinements, so an s.u. that ignores them fails here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "vornik_run.hpp"
#include "volume_su.hpp"
#include "folders.hpp"

namespace {

using e2e::kDataDir;

struct VolumeCase {
  const char* name;  // the fixture's case
  const char* ins;
  const char* intensity;
  const char* phase;
};
// The case's name stands for it in the test's name.
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class CellVolumeSu : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(CellVolumeSu, AgreesWithTheFullCovarianceWithinTwoPercent) {
  const VolumeCase& c = GetParam();
  const auto fixture = e2e::volume_su_fixture();
  ASSERT_TRUE(fixture.count({c.name, c.phase})) << c.name;
  const auto expected = fixture.at({c.name, c.phase});
  // The lengths' correlations matter here: the s.u. of uncorrelated lengths, as printed,
  // would fail the comparison.
  EXPECT_FALSE(e2e::agrees_within_two_percent(std::round(expected.independent * 1e4) / 1e4, expected.covariance));
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  const auto job = e2e::run_vornik_args("'" + kDataDir + "/" + c.ins + "' '" + kDataDir + "/" + c.intensity + "'");
  ASSERT_EQ(job.status, 0) << job.out.substr(job.out.size() > 3000 ? job.out.size() - 3000 : 0);
  const double su = e2e::listed_volume_su(job.out, c.phase);
  EXPECT_TRUE(e2e::agrees_within_two_percent(su, expected.covariance))
      << "listing " << su << ", numpy " << expected.covariance << " (" << expected.independent
      << " without the correlations)";
}

INSTANTIATE_TEST_SUITE_P(
    Refinements, CellVolumeSu,
    ::testing::Values(VolumeCase{"forsterite_neutron_low", "refine/forsterite_neutron.ins",
                           "refine/forsterite_neutron_low.int", "Forsterite"},
                      VolumeCase{"rutile_xray", "refine/rutile_rietveld.ins", "refine/rutile_xray.int", "Rutile"},
                      VolumeCase{"zincite_neutron", "refine/zincite_neutron.ins", "refine/zincite_neutron.int", "Zincite"}),
    [](const ::testing::TestParamInfo<VolumeCase>& c) { return std::string(c.param.name); });

}  // namespace
