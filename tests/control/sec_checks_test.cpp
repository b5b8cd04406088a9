#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/sections.hpp"
#include "sections_fixture.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

using sections_test::SectionRun;

// Two phases after the individual peaks: phase 1 from parameter 21 with one site of five
// parameters (its sites at 45..49), phase 2 from 50 with one site of four (74..77).
constexpr int kBeg1 = 21, kEnd1 = 49, kBeg2 = 50, kEnd2 = 77;

struct Layout {
  int nmode = 0;
  int npar = kEnd2;
  std::vector<std::pair<int, int>> codes;     // parameter, ID (IDIN the same)
  std::vector<std::pair<int, double>> values;  // parameter, A
  std::array<int, 3> npror{0, 0, 0};           // NPROR of phases 1 and 2 (slot 0 unused)
};

std::function<void()> layout(const Layout& l) {
  return [=] {
    auto& c = tm().controls();
    c.NMODE = l.nmode;
    c.NPHASE = 2;
    auto& k = tm().param_index();
    k.KPHBEG[1] = kBeg1;
    k.KPHEND[1] = kEnd1;
    k.KPHBEG[2] = kBeg2;
    k.KPHEND[2] = kEnd2;
    auto& P = tm().params();
    P.NPAR = l.npar;
    for (const auto& [i, id] : l.codes) {
      P.ID[ix(i)] = id;
      P.IDIN[ix(i)] = id;
    }
    P.NLCON = 0;
    for (int i = 1; i <= l.npar; ++i)
      if (P.ID[ix(i)] == 2) ++P.NLCON;
    for (const auto& [i, a] : l.values) P.A[ix(i)] = a;
    tm().phases()[1].NPROR = l.npror[1];
    tm().phases()[2].NPROR = l.npror[2];
  };
}

void block() { control::check_parameter_block(tm()); }
void orientation() { control::check_preferred_orientation(tm()); }

int id(int i) { return tm().params().ID[ix(i)]; }
int idin(int i) { return tm().params().IDIN[ix(i)]; }

TEST(ParameterBlockChecks, ModesAboveOneClearStructureCodesFromTheOverallDisplacementOn) {
  // Scale 1, a profile parameter 2 (before KOVB), overall B of phase 1 (21 + 23 = 44)
  // refined, a site parameter of phase 1 constrained, one of phase 2 refined.
  Layout l;
  l.nmode = 4;
  l.codes = {{kBeg1, 1}, {kBeg1 + 5, 2}, {kBeg1 + 23, 1}, {46, 2}, {75, 1}, {kBeg2 + 5, 2}};
  SectionRun s({}, layout(l), block);
  ASSERT_FALSE(s.stopped) << s.listing();
  EXPECT_EQ(id(kBeg1), 1);
  EXPECT_EQ(id(kBeg1 + 5), 2);
  EXPECT_EQ(id(kBeg1 + 23), 0);
  EXPECT_EQ(idin(kBeg1 + 23), 0);
  EXPECT_EQ(id(46), 0);
  EXPECT_EQ(idin(46), 0);
  EXPECT_EQ(id(75), 0);
  EXPECT_EQ(id(kBeg2 + 5), 2);
  // Only the two profile parameters are still bound by constraints.
  EXPECT_EQ(tm().params().NLCON, 2);
  EXPECT_EQ(s.listing(), "");  // cleared silently
}

TEST(ParameterBlockChecks, ModesZeroAndOneKeepTheCodes) {
  for (int mode : {0, 1}) {
    Layout l;
    l.nmode = mode;
    l.codes = {{46, 2}, {75, 1}};
    SectionRun s({}, layout(l), block);
    ASSERT_FALSE(s.stopped) << s.listing();
    EXPECT_EQ(id(46), 2);
    EXPECT_EQ(id(75), 1);
    EXPECT_EQ(tm().params().NLCON, 1);
  }
}

TEST(ParameterBlockChecks, MemFittingTestsOnlyTheSitesOfPhaseOne) {
  // Overall B of phase 1 and a site of phase 2 refined: no stop, both cleared.
  Layout l;
  l.nmode = 3;
  l.codes = {{kBeg1 + 23, 1}, {75, 1}};
  SectionRun s({}, layout(l), block);
  ASSERT_FALSE(s.stopped) << s.listing();
  EXPECT_EQ(id(kBeg1 + 23), 0);
  EXPECT_EQ(id(75), 0);
}

struct BadBlock {
  const char* name;
  Layout layout;
  const char* message;
};
// The case's name stands for it in the test's name.
void PrintTo(const BadBlock& c, std::ostream* os) { *os << c.name; }

class ParameterBlockStops : public ::testing::TestWithParam<BadBlock> {};

// The message begins with the row's text (a count's message goes on with the groups).
TEST_P(ParameterBlockStops, WithItsMessage) {
  SectionRun s({}, layout(GetParam().layout), block);
  const std::string want(GetParam().message);
  EXPECT_EQ(s.message().value_or("").substr(0, want.size()), want) << s.listing();
}

Layout with(int nmode, int npar, std::vector<std::pair<int, int>> codes = {}) {
  Layout l;
  l.nmode = nmode;
  l.npar = npar;
  l.codes = std::move(codes);
  return l;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParameterBlockStops,
    ::testing::Values(
        BadBlock{"RefinedSiteInMemFitting", with(2, kEnd2, {{49, 1}}),
                 "ID(I) for each structure parameter should not be 1 in MEM-based pattern fitting"},
        BadBlock{"OneParameterTooFew", with(0, kEnd2 - 1),
                 "The number of parameters input is too small: the parameter block gives 76 values where 77 are "
                 "needed (4 peak-shift parameters (SHIFT), 4 surface-roughness parameters (ROUGH), 12 background "
                 "coefficients (BKGD), the scale factor of phase 1 (SCALE)"},
        BadBlock{"OneParameterTooMany", with(0, kEnd2 + 1),
                 "The number of parameters input is too large: the parameter block gives 78 values where 77 are "
                 "needed"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Preferred orientation.

Layout po(int nmode, std::array<int, 3> npror, double p1, double p2, int id1 = 0, int id2 = 0) {
  Layout l;
  l.nmode = nmode;
  l.npror = npror;
  l.values = {{kBeg2 + 15, p1}, {kBeg2 + 16, p2}};
  l.codes = {{kBeg2 + 15, id1}, {kBeg2 + 16, id2}};
  return l;
}

struct OrientationCase {
  const char* name;
  Layout layout;
  const char* message;  // "-" when the checks pass
};
// The case's name stands for it in the test's name.
void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.name; }

class OrientationChecks : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(OrientationChecks, StopOrPass) {
  SectionRun s({}, layout(GetParam().layout), orientation);
  const std::string want = GetParam().message;
  if (want == "-")
    EXPECT_FALSE(s.stopped) << s.listing();
  else
    EXPECT_EQ(s.message(), want) << s.listing();
}

INSTANTIATE_TEST_SUITE_P(
    Table, OrientationChecks,
    ::testing::Values(
        OrientationCase{"UnusedAndUnrefinedInSimulation", po(1, {0, 0, 0}, 0.0, 0.0, 1, 1), "-"},
        OrientationCase{"RefinedCodesCountInRefinement", po(0, {0, 0, 0}, 0.0, 0.0, 1, 0),
                        "NPROR for this phase should be 1, 2, or 3"},
        OrientationCase{"ValueWithoutFunction", po(1, {0, 0, 0}, 0.0, 0.5), "NPROR for this phase should be 1, 2, or 3"},
        OrientationCase{"MarchDollaseWithP2", po(0, {0, 0, 3}, 1.0, 0.1),
                        "Parameter p2 should be 0 when using the March-Dollase function"},
        OrientationCase{"MarchDollaseWithoutP2", po(0, {0, 0, 3}, 1.0, 0.0, 1, 0), "-"},
        OrientationCase{"ExponentialWithBoth", po(0, {0, 0, 1}, 0.2, 0.1, 1, 1), "-"},
        OrientationCase{"RefinedInLeBail", po(4, {0, 0, 3}, 1.0, 0.0, 1, 0),
                        "Neither p1 nor p2 should be refined when NMODE >= 4"},
        OrientationCase{"FixedInLeBail", po(5, {0, 0, 3}, 1.0, 0.0), "-"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
