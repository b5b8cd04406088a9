// The site set-up: site lines of the parameter block turned into the site tables,
// the phase blocks' places in the parameter vector and the relaxed reflections.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "crystal/sites.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"
#include "xtal_support.hpp"

using test_support::tm;

namespace {

using xtal_test::stop_message;

using shared::ix;

// Global block of every job here: indices 1 to 20 under three labels.
const std::vector<std::pair<std::string, int>> kGlobal = {{"SHIFT0", 4}, {"ROUGH", 4}, {"BKGD", 12}};
// The 24 values of a phase block before its sites (offsets 0 to 23).
const std::vector<std::pair<std::string, int>> kPhaseHead = {
    {"SCALE", 1}, {"PROF", 14}, {"PREF", 2}, {"CELLQ", 6}, {"OVERALL", 1}};

class Flsite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& c = tm().controls();
    c.NMODE = 0;
    c.NPHASE = 1;
    c.NPRFN = 1;
    auto& sp = tm().species();
    const std::vector<std::string> names = {"", "O", "Si", "Fe", "Mn*"};
    sp.NSPEC = 4;
    for (std::size_t i = 1; i < names.size(); ++i) sp.SPNAME[i] = shared::padded(names[i], 5);
    sp.MAGSP[4] = 1;
    for (int p = 1; p <= shared::kMaxPhases; ++p) {
      tm().phases()[ix(p)].INDIV = 1;
      tm().phases()[ix(p)].LAUEG = 5;
    }
  }
  // A new job for the next case of a test, set up as the test's first.
  void renew() {
    test_support::renew_job();
    SetUp();
  }

  // The label table: the global block, then the labels given.
  static void block(const std::vector<std::pair<std::string, int>>& labels) {
    auto& L = tm().labels();
    L.NLBL = 0;
    auto add = [&L](const std::pair<std::string, int>& l) {
      ++L.NLBL;
      L.PLABEL[ix(L.NLBL)] = shared::padded(l.first, shared::kLenLbl);
      L.NPLBL[ix(L.NLBL)] = l.second;
    };
    for (const auto& l : kGlobal) add(l);
    for (const auto& l : labels) add(l);
  }
  // A phase block: its head and the site lines given.
  static std::vector<std::pair<std::string, int>> phase(const std::vector<std::pair<std::string, int>>& site_lines) {
    auto v = kPhaseHead;
    v.insert(v.end(), site_lines.begin(), site_lines.end());
    return v;
  }
  static std::vector<std::pair<std::string, int>> join(std::vector<std::pair<std::string, int>> a,
                                                       const std::vector<std::pair<std::string, int>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // flsite for every phase in order, as the main program calls it. Every value of A
  // is 0.5, so that the final checks of NPRFN 1 to 3 (a non-zero eta_H0) pass.
  int klabel = 1;
  std::vector<double> A = std::vector<double>(shared::kMaxPar + 1, 0.0);
  void run() {
    klabel = 1;
    A.assign(A.size(), 0.5);
    for (int p = 1; p <= tm().controls().NPHASE; ++p) crystal::flsite(tm(), A, p, klabel);
  }
  static int total_values() {
    int n = 0;
    for (int i = 1; i <= tm().labels().NLBL; ++i) n += tm().labels().NPLBL[ix(i)];
    return n;
  }
  static const crystal::SiteTables& S() { return tm().sites(); }
};

TEST_F(Flsite, SpeciesByNameOrNumber) {
  struct Case {
    const char* label;
    int ispec;            // 0: the job stops
    const char* message;  // when it stops
  };
  const Case cases[] = {
      {"Fe1/Fe", 3, ""},
      {"Fe1/3", 3, ""},
      {"Mn1/Mn*", 4, ""},
      {"Fe1/0", 0, "A bad chemical species name was input: 0     (site label Fe1/0); the species of the job are O, Si, Fe, Mn*"},
      {"Fe1/Feo", 0, "A bad chemical species name was input: Feo   (site label Fe1/Feo)"
       "; the species of the job are O, Si, Fe, Mn*"},
      {"X/Manganese", 0, "A bad chemical species name was input: Manga (site label X/Manganese)"
       "; the species of the job are O, Si, Fe, Mn*"},
      {"Fe1/5", 0, "Atomic number out of range:  5"},
      {"Fe1/1234", 0, "Atomic number out of range: **"},
      {"Fe1/12345", 0, "Bad species number in the site label: Fe1/12345"},
      {"Fe1/3a", 0, "Bad species number in the site label: Fe1/3a"},
  };
  for (const auto& c : cases) {
    renew();
    block(phase({{c.label, c.ispec == 4 ? 6 : 5}}));  // the magnetic species has its moment
    const auto msg = stop_message([&] { run(); });
    if (c.ispec == 0) {
      EXPECT_EQ(msg, std::optional<std::string>(c.message)) << c.label;
    } else {
      EXPECT_EQ(msg, std::nullopt) << c.label;
      EXPECT_EQ(S().ISPEC[1][1], c.ispec) << c.label;
    }
  }
}

TEST_F(Flsite, DisplacementKindAndParameterCount) {
  struct Case {
    int indiv;
    const char* label;
    int values;
    int idisp, npsite;    // npsite 0: the job stops with `message`
    const char* message;
  };
  const Case cases[] = {
      {0, "O1/O", 4, 0, 4, ""},
      {0, "Mn1/Mn*", 5, 0, 5, ""},
      {0, "O1/O", 7, 0, 0, "Check the value(s) of INDIV"},
      {0, "O1/O", 11, 0, 0, "Check the value(s) of INDIV"},
      {1, "O1/O", 5, 1, 5, ""},
      {1, "O1/O", 10, 6, 10, ""},
      {1, "Mn1/Mn*", 6, 1, 6, ""},
      {1, "Mn1/Mn*", 11, 6, 11, ""},
      {1, "O1/O", 4, 1, 0, "The number of parameters of site #  1 for phase #1 is too small: the site O1/O gives 4 values where "
       "it takes 5: g x y z, B (INDIV = 1)"},
  };
  for (const auto& c : cases) {
    renew();
    tm().phases()[1].INDIV = c.indiv;
    block(phase({{c.label, c.values}}));
    const auto msg = stop_message([&] { run(); });
    if (c.npsite == 0) {
      EXPECT_EQ(msg, std::optional<std::string>(c.message)) << c.label << " " << c.values;
      continue;
    }
    ASSERT_EQ(msg, std::nullopt) << c.label << " " << c.values;
    EXPECT_EQ(S().IDISP[1][1], c.idisp) << c.label << " " << c.values;
    EXPECT_EQ(S().NPSITE[1][1], c.npsite) << c.label << " " << c.values;
    // The block ends where the site's parameters end.
    EXPECT_EQ(tm().param_index().KPHEND[1], total_values() + (S().MAGPH[1] ? 3 : 0));
  }
}

TEST_F(Flsite, SurplusValuesWarnAndTheScanGoesOn) {
  tm().controls().NPHASE = 10;
  std::vector<std::pair<std::string, int>> labels;
  for (int p = 1; p <= 10; ++p) labels = join(labels, phase({{"O1/O", p == 10 ? 6 : 5}, {"Si1/Si", 5}}));
  block(labels);
  std::string listing;
  EXPECT_EQ(stop_message([&] { run(); }, &listing), std::nullopt);
  // The phase number has one column: phase 10 shows an asterisk.
  EXPECT_EQ(listing, "\n\n           The number of parameters of site #  1 for phase #* is too large\n");
  EXPECT_EQ(S().NSITE[10], 2);
  EXPECT_EQ(S().NPSITE[10][1], 5);
  // The surplus value is not part of the phase block.
  EXPECT_EQ(tm().param_index().KPHEND[10], total_values() - 1);
}

TEST_F(Flsite, BlocksOfSeveralPhasesFollowOneAnother) {
  tm().controls().NPHASE = 3;
  tm().param_index().NPPP = 2;
  tm().phases()[2].INDIV = 0;
  block(join(join(join({{"PPP1_1.1.0", 4}, {"PPP3_2.0.0", 4}}, phase({{"O1/O", 5}, {"Si1/Si", 10}, {"O2/O", 5}})),
                  phase({{"Fe1/3", 4}})),
             phase({{"Si1/2", 5}, {"O1/O", 5}, {"O2/O", 5}, {"O3/O", 10}, {"Fe1/Fe", 5}})));
  ASSERT_EQ(stop_message([&] { run(); }), std::nullopt);
  const auto& K = tm().param_index();
  EXPECT_EQ(K.NPPPAR, 4);
  EXPECT_EQ(K.KPHBEG[1], 21 + 2 * 4);
  EXPECT_EQ(K.KPHEND[1], K.KPHBEG[1] + 23 + 5 + 10 + 5);
  EXPECT_EQ(K.KPHBEG[2], K.KPHEND[1] + 1);
  EXPECT_EQ(K.KPHEND[2], K.KPHBEG[2] + 23 + 4);
  EXPECT_EQ(K.KPHBEG[3], K.KPHEND[2] + 1);
  EXPECT_EQ(K.KPHEND[3], total_values());  // the whole block, as the main program counts it
  EXPECT_EQ(S().NSITE[1], 3);
  EXPECT_EQ(S().NSITE[2], 1);
  EXPECT_EQ(S().NSITE[3], 5);
  EXPECT_EQ(S().IDISP[1][2], 6);
  EXPECT_EQ(S().IDISP[2][1], 0);
  // Second and further sites of a species are counted; the first gets 0.
  EXPECT_EQ((std::vector<int>{S().ISAME[1][1], S().ISAME[1][2], S().ISAME[1][3]}), (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(S().ISAME[2][1], 0);
  EXPECT_EQ((std::vector<int>{S().ISAME[3][1], S().ISAME[3][2], S().ISAME[3][3], S().ISAME[3][4], S().ISAME[3][5]}),
            (std::vector<int>{0, 0, 2, 3, 0}));
  // The cursor stands past the label that ended the last scan (none: past the end).
  EXPECT_EQ(klabel, tm().labels().NLBL + 2);
}

TEST_F(Flsite, StructureFactorMode) {
  const int expected[2][2] = {{3, 4}, {1, 2}};  // [INDIV][NCENTR]
  for (int indiv = 0; indiv <= 1; ++indiv)
    for (int ncentr = 0; ncentr <= 1; ++ncentr) {
      renew();
      tm().phases()[1].INDIV = indiv;
      tm().phases()[1].NCENTR = ncentr;
      block(phase({{"O1/O", 4 + indiv}}));
      ASSERT_EQ(stop_message([&] { run(); }), std::nullopt);
      EXPECT_EQ(S().ISFMOD[1], expected[indiv][ncentr]) << indiv << ncentr;
    }
}

TEST_F(Flsite, MagneticPhaseEndsWithItsDirectionAngles) {
  const std::pair<int, int> cases[] = {{1, 3}, {3, 3}, {5, 3}, {6, 1}, {9, 1}, {13, 1}, {14, 0}, {15, 0}};
  for (const auto& [laueg, angles] : cases) {
    renew();
    tm().phases()[1].LAUEG = laueg;
    block(phase({{"O1/O", 5}, {"Mn1/Mn*", 6}}));
    ASSERT_EQ(stop_message([&] { run(); }), std::nullopt) << laueg;
    EXPECT_EQ(S().MAGPH[1], 1);
    EXPECT_EQ(tm().param_index().KPHEND[1], total_values() + angles) << laueg;
  }
  for (int laueg : {2, 4}) {
    renew();
    tm().phases()[1].LAUEG = laueg;
    block(phase({{"Mn1/4", 6}}));
    EXPECT_EQ(stop_message([&] { run(); }),
              std::optional<std::string>("Use the b-axis as the principal axis in magnetic materials"));
  }
  // No magnetic species: no angles whatever the class.
  renew();
  tm().phases()[1].LAUEG = 2;
  block(phase({{"O1/O", 5}}));
  ASSERT_EQ(stop_message([&] { run(); }), std::nullopt);
  EXPECT_EQ(S().MAGPH[1], 0);
  EXPECT_EQ(tm().param_index().KPHEND[1], total_values());
}

TEST_F(Flsite, SitesAgainstTheMode) {
  struct Case {
    int nmode;
    bool sites1, sites2;  // whether phase 1 and phase 2 have site lines
    const char* message;  // "" when the job goes on
  };
  const Case cases[] = {
      {0, true, true, ""},
      {0, true, false, "Structure parameters should be given for all the phases when NMODE <= 3 or NMODE = 5"},
      {3, false, true, "Structure parameters should be given for all the phases when NMODE <= 3 or NMODE = 5"},
      {5, true, false, "Structure parameters should be given for all the phases when NMODE <= 3 or NMODE = 5"},
      {4, false, true, ""},
      {4, true, true, ""},  // phase 1's site lines are then not read as phase 1's
      {4, false, false, "Structure parameters should be given except for the first phase when NMODE = 4"},
      {6, false, false, ""},
      {6, false, true, "No structure parameters should be given when NMODE = 6"},
  };
  for (const auto& c : cases) {
    renew();
    tm().controls().NMODE = c.nmode;
    tm().controls().NPHASE = 2;
    block(join(phase(c.sites1 ? std::vector<std::pair<std::string, int>>{{"O1/O", 5}} : std::vector<std::pair<std::string, int>>{}),
               phase(c.sites2 ? std::vector<std::pair<std::string, int>>{{"Si1/Si", 5}} : std::vector<std::pair<std::string, int>>{})));
    const auto msg = stop_message([&] { run(); });
    if (*c.message)
      EXPECT_EQ(msg, std::optional<std::string>(c.message)) << c.nmode << c.sites1 << c.sites2;
    else
      EXPECT_EQ(msg, std::nullopt) << c.nmode << c.sites1 << c.sites2;
  }
}

TEST_F(Flsite, ModesWithoutStructureSkipPhaseOne) {
  for (int nmode : {4, 6}) {
    renew();
    tm().controls().NMODE = nmode;
    block(phase({}));
    tm().sites().NSITE[1] = 7;
    int cursor = 3;
    A[ix(21 + 11)] = 0.5;  // eta_H0 of phase 1, for the final check
    crystal::flsite(tm(), A, 1, cursor);
    EXPECT_EQ(cursor, 4) << nmode;
    EXPECT_EQ(S().NSITE[1], 0) << nmode;
    EXPECT_EQ(tm().param_index().KPHEND[1], 21 + 23) << nmode;
  }
}

TEST_F(Flsite, TooManySites) {
  std::vector<std::pair<std::string, int>> sites(300, {"O/O", 5});
  block(phase(sites));
  ASSERT_EQ(stop_message([&] { run(); }), std::nullopt);
  EXPECT_EQ(S().NSITE[1], 300);
  EXPECT_EQ(S().ISAME[1][300], 300);
  sites.push_back({"O/O", 5});
  block(phase(sites));
  EXPECT_EQ(stop_message([&] { run(); }), std::optional<std::string>("NAP is too small"));
}

// The checks after the sites read each phase's block before its end is compared with
// the block read, so every placed block is held in the parameter vectors, also when the
// block read is shorter (here it holds no parameter at all).
TEST_F(Flsite, PlacedPhaseBlocksAreHeld) {
  tm().controls().NPHASE = 2;
  block(join(phase({{"O1/O", 5}}), phase({{"Si1/Si", 5}, {"O2/O", 5}})));
  ASSERT_EQ(stop_message([&] { run(); }), std::nullopt);
  const int end = tm().param_index().KPHEND[2];
  EXPECT_EQ(end, 21 + 23 + 5 + 24 + 10);
  const auto& P = tm().params();
  for (const std::size_t held : {P.A.size(), P.ID.size(), P.IDIN.size(), P.A0.size(), P.NVARNO.size(), P.AUSER.size()})
    EXPECT_EQ(held, static_cast<std::size_t>(end) + 1);
}

// A block of site lines without the phases' own lines: each phase still counts its 24
// places, so the blocks run on past the parameter vector (at most 1999 parameters)
// though the values fit. The job stops at the phase that passes the end, before
// anything reads its block.
TEST_F(Flsite, PhaseBlocksPastTheParameterVectorStop) {
  tm().controls().NPHASE = 2;
  // Phase 1 ends at 21 + 23 + 195 x 10 = 1994; phase 2 would end at 1995 + 23 + 5.
  std::vector<std::pair<std::string, int>> labels = {{"SCALE", 1}};
  for (int s = 1; s <= 195; ++s) labels.push_back({"O" + std::to_string(s) + "/O", 10});
  labels.push_back({"SCALE2", 1});
  labels.push_back({"Si1/Si", 5});
  block(labels);
  ASSERT_LE(total_values(), 1999);
  A.resize(4000);  // room for what a read past the end would reach, so that it shows as no stop
  EXPECT_EQ(stop_message([&] { run(); }), std::optional<std::string>("The number of parameters input is too small"));
  EXPECT_EQ(tm().param_index().KPHEND[1], 1994);
  EXPECT_EQ(tm().param_index().KPHEND[2], 1994 + 1 + 23 + 5);

  // A phase that ends exactly at the last place is accepted.
  renew();
  labels = {{"SCALE", 1}};
  for (int s = 1; s <= 195; ++s) labels.push_back({"O" + std::to_string(s) + "/O", 10});
  labels.push_back({"O196/O", 5});
  block(labels);
  EXPECT_EQ(stop_message([&] { run(); }), std::nullopt);
  EXPECT_EQ(tm().param_index().KPHEND[1], 1999);
}

TEST_F(Flsite, RelaxedReflections) {
  tm().controls().NPHASE = 2;
  tm().controls().NPRFN = 2;
  tm().controls().NMODE = 6;
  tm().param_index().NPPP = 4;
  // Labels that begin like peaks but are none (no point at position 7 or later, no "_")
  // are passed over; so are the phases' own labels.
  block(join(join({{"PPP2_1.-1.3", 7}, {"PPP1_2.0", 7}, {"PPP1_10.11.12", 7}, {"PPP1_110", 1}, {"PPPP1_1.1", 7},
                   {"PPP1_-2.+3.-4", 7}},
                  phase({})),
             phase({})));
  ASSERT_EQ(stop_message([&] { run(); }), std::nullopt);
  const auto& R = tm().relaxed_reflections();
  ASSERT_EQ(R.NRLX, 4);
  EXPECT_EQ(tm().param_index().NPPPAR, 7);
  EXPECT_EQ(tm().param_index().KPHBEG[1], 21 + 7 * 4);
  const std::array<int, 4> phase_of = {2, 1, 1, 1};
  const std::array<std::array<int, 3>, 4> hkl = {{{1, -1, 3}, {2, 0, 0}, {10, 11, 12}, {-2, 3, -4}}};
  // First parameter of each: counted over all labels before it.
  const std::array<int, 4> jpk = {21, 28, 35, 21 + 7 * 3 + 1 + 7};
  for (int m = 1; m <= 4; ++m) {
    EXPECT_EQ(R.IPHRLX[ix(m)], phase_of[ix(m - 1)]) << m;
    EXPECT_EQ(R.IHRLX[ix(m)], hkl[ix(m - 1)]) << m;
    EXPECT_EQ(R.JPK[ix(m)], jpk[ix(m - 1)]) << m;
  }
}

TEST_F(Flsite, RelaxedReflectionParametersByProfileAndMode) {
  const int expected[4][7] = {{0, 0, 0, 0, 0, 0, 0}, {4, 4, 4, 5, 4, 4, 6}, {5, 5, 5, 6, 5, 5, 7}, {4, 4, 4, 5, 4, 4, 6}};
  for (int nprfn = 0; nprfn <= 3; ++nprfn)
    for (int nmode = 0; nmode <= 6; ++nmode) {
      renew();
      tm().controls().NPRFN = nprfn;
      tm().controls().NASYM = 1;  // NPRFN 0: the check wants offset 10 zero
      tm().controls().NMODE = nmode;
      tm().controls().NPHASE = 2;
      // Mode 6 takes no sites; in mode 4 phase 2 takes the site lines it finds first.
      const auto sites = nmode == 6 ? std::vector<std::pair<std::string, int>>{}
                                    : std::vector<std::pair<std::string, int>>{{"O1/O", 5}};
      block(join(phase(sites), phase(sites)));
      ASSERT_EQ(stop_message([&] {
                  int cursor = 1;
                  A.assign(A.size(), nprfn == 0 ? 0.0 : 0.5);
                  crystal::flsite(tm(), A, 1, cursor);
                  crystal::flsite(tm(), A, 2, cursor);
                }),
                std::nullopt)
          << nprfn << " " << nmode;
      EXPECT_EQ(tm().param_index().NPPPAR, expected[nprfn][nmode]) << nprfn << " " << nmode;
    }
}

TEST_F(Flsite, BadRelaxedReflectionLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"PPPx_1.1.0", "Bad phase number in the label: PPPx_1.1.0"},
      {"PPP3_1.1.0", "Phase number out of range in the label: PPP3_1.1.0"},
      {"PPP0_1.1.0", "Phase number out of range in the label: PPP0_1.1.0"},
      {"PPP1_a.1.0", "Bad reflection indices in the label: PPP1_a.1.0"},
      {"PPP1_1.1.0.5", "Bad reflection indices in the label: PPP1_1.1.0.5"},
  };
  for (const auto& [label, message] : cases) {
    renew();
    tm().controls().NPHASE = 2;
    tm().param_index().NPPP = 1;
    block(join(join({{label, 4}}, phase({{"O1/O", 5}})), phase({{"O1/O", 5}})));
    EXPECT_EQ(stop_message([&] { run(); }), std::optional<std::string>(message)) << label;
  }
  // A label filling all 25 characters: its l field runs to the end of the label.
  renew();
  tm().param_index().NPPP = 1;
  block(join({{"PPP1_100000000.2000000.33", 4}}, phase({{"O1/O", 5}})));
  ASSERT_EQ(stop_message([&] { run(); }), std::nullopt);
  EXPECT_EQ(tm().relaxed_reflections().IHRLX[1], (std::array<int, 3>{100000000, 2000000, 33}));

  std::vector<std::pair<std::string, int>> many;
  for (int m = 1; m <= 91; ++m) many.push_back({"PPP1_" + std::to_string(m) + ".0.0", 4});
  renew();
  tm().param_index().NPPP = 91;
  block(join(many, phase({{"O1/O", 5}})));
  EXPECT_EQ(stop_message([&] { run(); }), std::optional<std::string>("Too many reflections broadened anisotropically"));
}

TEST_F(Flsite, ProfileParametersCheckedInTheLastCall) {
  struct Case {
    int nprfn, nasym;
    double a10, a11;
    const char* message;
  };
  // Phase 2 begins at parameter 50 (21 + 29): rd is parameter 60, the place after it 61.
  const std::string rd =
      "Check rd and the next parameter: with NPRFN = 0 and NASYM = 0 the profile parameters 9 and 10 of phase 2 are "
      "rs and rd (source width and detector width over the goniometer radius; rd above 0) and profile parameter 11 "
      "is unused (0); here rd is parameter 60 = ";
  const std::string rd_zero = rd + "0 (label PROF) and the next is parameter 61 = 0 (label PROF)";
  const std::string next_set = rd + "0.02 (label PROF) and the next is parameter 61 = 0.1 (label PROF)";
  const std::string as =
      "Check the parameter following As: with NPRFN = 0 and NASYM = 1 profile parameter 9 of phase 2 is As and "
      "profile parameter 10 is unused (0); here it is parameter 60 = 0.1 (label PROF)";
  const std::string eta = "Check decay parameters: with NPRFN = 2 profile parameter 11 of phase 2 is the mixing "
                          "parameter eta_H0 and may not be 0; here it is parameter 61 = 0 (label PROF)";
  const std::string decay = "Check decay parameters: with NPRFN = 3 profile parameter 11 of phase 2 is the decay "
                            "parameter m_H0 and may not be 0; here it is parameter 61 = 0 (label PROF)";
  const Case cases[] = {
      {0, 0, 0.02, 0.0, ""},
      {0, 0, 0.0, 0.0, rd_zero.c_str()},
      {0, 0, 0.02, 0.1, next_set.c_str()},
      {0, 1, 0.0, 0.3, ""},
      {0, 1, 0.1, 0.0, as.c_str()},
      {1, 0, 0.0, 0.5, ""},
      {2, 0, 0.0, 0.0, eta.c_str()},
      {3, 0, 7.0, 0.0, decay.c_str()},
  };
  for (const auto& c : cases) {
    renew();
    tm().controls().NPRFN = c.nprfn;
    tm().controls().NASYM = c.nasym;
    tm().controls().NPHASE = 2;
    block(join(phase({{"O1/O", 5}}), phase({{"O1/O", 5}})));
    // Phase 1 is right; phase 2 holds the case. The first call checks nothing.
    const int f1 = 21, f2 = 21 + 29;
    A.assign(A.size(), 0.0);
    A[ix(f1 + 10)] = c.nasym == 0 ? 0.02 : 0.0;
    A[ix(f1 + 11)] = c.nprfn == 0 ? 0.0 : 0.5;
    A[ix(f2 + 10)] = c.a10;
    A[ix(f2 + 11)] = c.a11;
    int cursor = 1;
    crystal::flsite(tm(), A, 1, cursor);
    const auto msg = stop_message([&] { crystal::flsite(tm(), A, 2, cursor); });
    if (*c.message)
      EXPECT_EQ(msg, std::optional<std::string>(c.message)) << c.nprfn << c.nasym << c.a10 << c.a11;
    else
      EXPECT_EQ(msg, std::nullopt) << c.nprfn << c.nasym << c.a10 << c.a11;
  }
}

}  // namespace
