// The refined-variable map of each stage and the recalculation flags set from it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "pattern/reflcols.hpp"
#include "refine/model.hpp"
#include "refine/setvar.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/refine_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

using refine_test::Fresh;

constexpr int kNpar = 80;
// Offsets within a phase block.
constexpr int kProfile = 3, kPo = 15, kCell = 17, kCellLast = 22, kOvb = 23, kSite = 24;

// Global block 1..8, background 9..20, one individual peak of four parameters (21..24),
// phase 1 at 25..52 (one site at 49..52), phase 2 at 53..80.
void setvar_layout() {
  refine_test::two_phases_after_one_peak();
  tm().params().NPAR = kNpar;
}

// Codes as read: the given (parameter, code) pairs, all others 0.
void codes_as_read(std::initializer_list<std::pair<int, int>> codes) {
  auto& P = tm().params();
  for (auto [k, code] : codes) P.IDIN[ix(k)] = code;
}

void stage_list(int c, std::initializer_list<int> params) {
  auto& L = tm().cycle_lists();
  int m = 0;
  for (int k : params) L.IPCYC[ix(c)][ix(++m)] = k;
  L.NPCYC[ix(c)] = m;
}

struct Expected {
  std::vector<int> variables;  // parameters with code 1, in order
  std::vector<std::pair<int, int>> others;  // (parameter, code) of some others
};

void expect_map(const Expected& e, const char* what) {
  const auto& P = tm().params();
  EXPECT_EQ(P.NVAR, static_cast<int>(e.variables.size())) << what;
  int number = 0;
  for (int k = 1; k <= kNpar; ++k) {
    const auto uk = static_cast<std::size_t>(k);
    if (P.ID[uk] != shared::kRefined) continue;
    ASSERT_LT(static_cast<std::size_t>(number), e.variables.size()) << what << ": parameter " << k;
    EXPECT_EQ(k, e.variables[static_cast<std::size_t>(number)]) << what;
    EXPECT_EQ(P.NVARNO[uk], ++number) << what << ": parameter " << k;
  }
  for (auto [k, code] : e.others) EXPECT_EQ(P.ID[ix(k)], code) << what << ": parameter " << k;
}

TEST(Setvar, StagesAndTheFullMap) {
  Fresh f;
  setvar_layout();
  // 2 refined, 5 constrained, 22 following its phase, 30 and 60 refined, 61 fixed,
  // 70 constrained, 75 refined.
  codes_as_read({{2, 1}, {5, 2}, {22, 3}, {30, 1}, {60, 1}, {61, 0}, {70, 2}, {75, 1}});
  auto& L = tm().cycle_lists();
  L.NCYCLS = 3;
  stage_list(1, {60, 2});
  stage_list(2, {});                  // empty: nothing varies
  stage_list(3, {5, 61, 22, 75, 75});  // codes 2 and 0 as read are never made variables

  struct Case {
    int cycle;
    Expected e;
  };
  const std::vector<Case> cases = {
      {1, {{2, 60}, {{5, 2}, {22, 0}, {30, 0}, {70, 2}, {75, 0}}}},
      {2, {{}, {{2, 0}, {5, 2}, {22, 0}, {70, 2}}}},
      {3, {{22, 75}, {{5, 2}, {61, 0}, {2, 0}, {70, 2}}}},  // code 3 listed: refined in the stage
      {4, {{2, 30, 60, 75}, {{5, 2}, {22, 3}, {61, 0}, {70, 2}}}},  // the codes as read
      {1, {{2, 60}, {{22, 0}, {30, 0}}}},  // a stage again after the full map
  };
  for (const auto& c : cases) {
    refine::setvar(tm(), c.cycle, kNpar);
    expect_map(c.e, ("cycle " + std::to_string(c.cycle)).c_str());
  }
  // The codes as read are never changed.
  EXPECT_EQ(tm().params().IDIN[22], 3);
  EXPECT_EQ(tm().params().IDIN[30], 1);
}

struct Flags {
  int lat, sf, prf, po;
};

struct FlagCase {
  const char* what;
  std::vector<std::pair<int, int>> codes;  // (parameter, code); the rest 0
  int nmode;
  Flags phase1, phase2;
};

TEST(Setnew, FlagsFromTheRefinedParameters) {
  const int p1 = 25, p2 = 53;
  const std::vector<FlagCase> cases = {
      {"nothing refined", {}, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"a scale factor and a background coefficient", {{p1, 1}, {10, 1}}, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"a peak-shift parameter moves every profile", {{1, 1}}, 0, {0, 0, 1, 0}, {0, 0, 1, 0}},
      {"a surface-roughness parameter", {{8, 1}}, 0, {0, 0, 1, 0}, {0, 0, 1, 0}},
      {"an individual peak", {{23, 1}}, 0, {0, 0, 1, 0}, {0, 0, 1, 0}},
      {"a constrained global parameter counts for nothing", {{1, 2}, {22, 2}}, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"a profile parameter", {{p2 + kProfile, 1}}, 0, {0, 0, 0, 0}, {0, 0, 1, 0}},
      {"only a constrained profile parameter", {{p2 + kProfile, 2}}, 0, {0, 0, 0, 0}, {0, 0, 1, 0}},
      {"a profile parameter following phase 1", {{p2 + 14, 3}}, 0, {0, 0, 0, 0}, {0, 0, 1, 0}},
      {"preferred orientation, both slots", {{p1 + kPo, 1}, {p2 + kPo + 1, 1}}, 0, {0, 0, 0, 1}, {0, 0, 0, 1}},
      {"a structure parameter", {{p1 + kSite + 1, 1}}, 0, {0, 1, 0, 0}, {0, 0, 0, 0}},
      {"the overall Q and the last parameter", {{p1 + kOvb, 1}, {80, 1}}, 0, {0, 1, 0, 0}, {0, 1, 0, 0}},
      {"a constrained structure parameter (it may follow another phase)", {{p1 + kSite, 2}}, 0, {0, 1, 0, 0},
       {0, 0, 0, 0}},
      {"a lattice parameter, Rietveld", {{p1 + kCell, 1}}, 0, {1, 1, 1, 0}, {0, 0, 0, 0}},
      {"the last lattice slot", {{p2 + kCellLast, 1}}, 0, {0, 0, 0, 0}, {1, 1, 1, 0}},
      {"a lattice parameter and sites, Le Bail", {{p1 + kCell, 1}, {p1 + kSite, 1}}, 4, {1, 0, 1, 0}, {0, 0, 0, 0}},
      {"a lattice parameter, profile fitting", {{p2 + kCell + 2, 1}}, 6, {0, 0, 0, 0}, {1, 0, 1, 0}},
      {"a constrained lattice parameter alone", {{p1 + kCell + 1, 2}}, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"two refined lattices", {{p1 + kCell, 1}, {p2 + kCell, 1}}, 0, {1, 1, 1, 0}, {1, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    Fresh f;
    setvar_layout();
    tm().controls().NMODE = c.nmode;
    auto& F = tm().phase_refresh();
    // Stale flags from an earlier call: every one is set again.
    for (std::size_t p = 1; p <= 2; ++p) F.NEWLAT[p] = F.NEWSF[p] = F.NEWPRF[p] = F.NEWPO[p] = 1;
    std::vector<int> ID(shared::kMaxPar + 1, 0);
    for (auto [k, code] : c.codes) ID[ix(k)] = code;
    refine::setnew(tm(), ID);
    for (std::size_t p = 1; p <= 2; ++p) {
      const Flags& e = p == 1 ? c.phase1 : c.phase2;
      EXPECT_EQ(F.NEWLAT[p], e.lat) << c.what << ": NEWLAT phase " << p;
      EXPECT_EQ(F.NEWSF[p], e.sf) << c.what << ": NEWSF phase " << p;
      EXPECT_EQ(F.NEWPRF[p], e.prf) << c.what << ": NEWPRF phase " << p;
      EXPECT_EQ(F.NEWPO[p], e.po) << c.what << ": NEWPO phase " << p;
    }
  }
}

}  // namespace
