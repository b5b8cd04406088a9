// Printed parameter names and the parameter list of the listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/read_file.hpp"
#include "tests/control/params_fixture.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

using params_test::Fresh;
using ::testing::HasSubstr;

using test_support::read_file;

// One cubic phase (a = 5 Å) with an individual peak, an isotropic O site and a "+B"
// Fe site, as the site set-up would leave it.
void one_phase_fixture(int nmode) {
  // The numbering for refinement, on which the indices in the tests rest: global 1 to 20, the peak
  // 21 to 24, scale 25, profile 26 to 39, preferred orientation 40 and 41, cell 42 to 47, overall
  // 48, O1 49 to 53, Fe2 54 to 63.
  Fresh::input({
      "PEAKSHIFT 0.01 0 0 0 1000",
      "ROUGH 0 0 0 0 0000",
      "BKGD 120.5 -3.2 0 0 0 0 0 0 0 0 0 0 110000000000",
      "PPP1_1.1.0 0.05 0 0.5 0.5 1000",
      "SCALE 0.0012 1",
      "PROF 0.01 -0.02 0.03 0 0.1 0 0 0 0.5 0 0.5 0 0 0 11100000000000",
      "PREF 0 0 00",
      "CELL 5.0 5.0 5.0 90 90 90 100000",
      "OVERALL 0 0",
      "O1/O 1.0 0.125 0.125 0.125 0.45 00001",
      "Fe2/Fe 1.0 0 0 0 +0.5 0000100000",
      "ENDPARA",
  });
  auto& c = tm().controls();
  // Must be set before inppar, which treats the last item of a line and "+B" differently in
  // simulation.
  c.NMODE = nmode;
  c.NPRFN = 1;
  c.NPHASE = 1;
  tm().phases()[1].LAUEG = 14;
  control::setnum(tm());
  control::inppar(tm(), tm().params(), tm().labels());
  auto& K = tm().param_index();
  K.NPPPAR = 4;
  // The phase starts after the 20 global parameters and the 4 of the peak.
  K.KPHBEG[1] = 25;
  K.KPHEND[1] = 63;
  Fresh::site(1, 1, 1, 1, 5);   // O1/O, isotropic
  Fresh::site(1, 2, 2, 6, 10);  // Fe2/Fe, "+B"
  // Comes before param, since the betas that param writes for Fe2 depend on the cell.
  control::celmet(tm(), tm().params().A);
}

TEST(ParameterList, MatchesTheGoldenListing) {
  Fresh f;
  one_phase_fixture(0);
  ASSERT_EQ(tm().param_index().NPPP, 1);
  // Checked with the peak count before the comparison, so a misread block is reported as such and
  // not as a long difference between listings.
  ASSERT_EQ(tm().params().NPAR, 63);
  control::param(tm(), tm().params(), tm().labels());
  // The whole output is compared, not a part of it, so a changed blank or line break anywhere in
  // the listing fails the test.
  EXPECT_EQ(f.out.str(), read_file(std::string(VORNIK_TEST_DIR) + "/control/data/params_list.lst"));
}

TEST(ParameterList, SimulationHasNoCodeColumn) {
  Fresh f;
  one_phase_fixture(1);
  control::param(tm(), tm().params(), tm().labels());
  const std::string s = f.out.str();
  EXPECT_THAT(s, HasSubstr("\n                                        No.      A\n"));
  EXPECT_THAT(s, HasSubstr("\n                               SCALE:   25   1.200000E-03      Scale factor, s\n"));
  // Fixed-point values keep their four trailing blanks; then 6 blanks and the name.
  EXPECT_THAT(s, HasSubstr("\n                                        52   0.125000" + std::string(4 + 6 + 11, ' ') +
                           "Fractional coordinate, z\n"));
}

TEST(ParameterList, PlusBSiteBecomesAnisotropicInAVector) {
  Fresh f;
  one_phase_fixture(0);
  control::param(tm(), tm().params(), tm().labels());
  const auto& A = tm().params().A;
  // With B = 0.5 and a = 5 each diagonal term is B/4 times 1/a², that is 0.125 / 25 = 0.005. The
  // betas begin at 58 because occupation and three coordinates take 54 to 57.
  for (std::size_t k : {58u, 59u, 60u}) EXPECT_NEAR(A[k], 0.005, 1e-15);
  // The reciprocal axes of a cubic cell are at right angles, so the cross terms are exactly zero.
  for (std::size_t k : {61u, 62u, 63u}) EXPECT_EQ(A[k], 0.0);
  // The isotropic O site is left alone.
  EXPECT_DOUBLE_EQ(A[53], 0.45);
}

// Names of the global and phase slots that depend on the profile selectors.
TEST(ParameterNames, ProfileSelectorsChooseTheNames) {
  struct Case {
    int nprfn, nasym, nmode, nppppar;
    std::vector<std::pair<int, std::string>> names;  // index and name
  };
  // The expected indices shift with the peak: without one the scale factor is at 21 and the
  // profile at 22 to 35; five peak parameters move the scale to 26, six move it to 27.
  const std::vector<Case> cases = {
      {0, 0, 0, 0,
       {{1, "Zero-point shift, Z"}, {2, "Specimen-displacement parameter, Ds"},
        {3, "Specimen-transparency parameter, Ts"}, {4, "Dummy"},
        {22, "Gaussian FWHM parameter, U"}, {25, "Scherrer coefficient for Gaussian broadening, P"},
        {26, "Lorentzian Scherrer broadening X"}, {29, "Anisotropic strain broadening, Ye"},
        {30, "(Source width)/(detector distance), rs"}, {31, "(Detector width)/(detector distance), rd"},
        {32, "Dummy"}, {35, "Dummy"}}},
      {0, 1, 0, 0, {{30, "Asymmetry parameter, As"}, {31, "Dummy"}}},
      {2, 0, 0, 5,
       {{21, "FWHM(Lorentz) for phase 1: 1 1 0"}, {22, "FWHM(Gauss)"}, {23, "As"}, {24, "eta_L"},
        {25, "eta_H"}, {26, "Scale factor, s"}, {35, "Mixing parameter, eta_L0"}}},
      {3, 0, 3, 5,
       {{21, "FWHM for phase 1: 1 1 0"}, {23, "m_L"}, {24, "m_H"}, {25, "|Fc|"},
        {35, "Decay parameter, m_L0"}, {36, "Decay parameter, m_L1"}, {37, "Decay parameter, m_H0"},
        {38, "Decay parameter, m_H1"}}},
      {1, 0, 6, 6, {{25, "const*|Fc|"}, {26, "2-theta(peak)"}, {27, "Scale factor, s"}}},
  };
  for (const auto& c : cases) {
    Fresh f;
    auto& ctl = tm().controls();
    ctl.NPRFN = c.nprfn;
    ctl.NASYM = c.nasym;
    ctl.NMODE = c.nmode;
    ctl.NPHASE = 1;
    auto& K = tm().param_index();
    K.NPPP = c.nppppar > 0 ? 1 : 0;
    K.NPPPAR = c.nppppar;
    K.KPHBEG[1] = 21 + c.nppppar;
    // A phase without sites has 24 slots: 1 scale, 14 profile, 2 preferred orientation, 6 cell and
    // 1 overall displacement. The last is therefore 23 after the first.
    K.KPHEND[1] = K.KPHBEG[1] + 23;
    auto& P = tm().params();
    P.NPAR = K.KPHEND[1];
    auto& L = tm().labels();
    L.NLBL = 2;
    L.PLABEL[1] = shared::padded("GLOBAL", 25);
    L.NPLBL[1] = 20;
    // The label supplies the text for the peak: "PPP1_1.1.0" becomes "for phase 1: 1 1 0" in the
    // name of its first slot.
    L.PLABEL[2] = shared::padded("PPP1_1.1.0", 25);
    L.NPLBL[2] = c.nppppar;
    control::param(tm(), P, L);
    for (const auto& [k, name] : c.names)
      EXPECT_EQ(shared::trimmed(P.PARNAM[ix(k)]), name)
          << "NPRFN " << c.nprfn << " NMODE " << c.nmode << " index " << k;
  }
}

TEST(ParameterNames, LabelColumnAndSiteNameInFront) {
  Fresh f;
  auto& ctl = tm().controls();
  ctl.NPRFN = 1;
  ctl.NPHASE = 1;
  auto& K = tm().param_index();
  K.KPHBEG[1] = 21;
  // The 24 phase slots take 21 to 44, and three sites of four parameters follow at 45, 49 and 53,
  // ending at 56. The label counts below add up to the same 56.
  K.KPHEND[1] = 21 + 23 + 4 + 4 + 4;
  for (int s = 1; s <= 3; ++s) Fresh::site(1, s, 0, 0, 4);
  auto& P = tm().params();
  P.NPAR = K.KPHEND[1];
  auto& L = tm().labels();
  const std::vector<std::pair<std::string, int>> labels = {
      {"GLOBAL", 20}, {"ABCDEFGHIJKLMNOPQRSTUVWXY", 24}, {"VERYLONGSITENAME/O", 4}, {"SiteNoSlash", 4}, {"/O", 4}};
  L.NLBL = static_cast<int>(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    L.PLABEL[i + 1] = shared::padded(labels[i].first, 25);
    L.NPLBL[i + 1] = labels[i].second;
  }
  control::param(tm(), P, L);
  const std::string s = f.out.str();
  // A label of 25 characters fills the label column.
  EXPECT_THAT(s, HasSubstr("\n           ABCDEFGHIJKLMNOPQRSTUVWXY:   21 "));
  // Labels are set flush right against the colon: 30 blanks and 6 letters end in the same column
  // as 11 blanks and 25 letters.
  EXPECT_THAT(s, HasSubstr("\n                              GLOBAL:    1 "));
  EXPECT_EQ(P.PARNAM[45], shared::padded("VERYLONGS  Occupation factor, g", 60));  // cut to nine
  EXPECT_EQ(P.PARNAM[49], shared::padded("           Occupation factor, g", 60));  // no "/"
  EXPECT_EQ(P.PARNAM[53], shared::padded("           Occupation factor, g", 60));  // "/" first
}

TEST(ParameterNames, MagneticSitesAndDirectionAngles) {
  struct Case {
    int laueg;
    std::vector<std::pair<int, std::string>> names;
  };
  // Phase from 21: Q at 44, site Fe1 (isotropic, magnetic) 45..50, then the angles.
  const std::vector<Case> cases = {
      {3, {{50, "Magnetic moment, mu"}, {51, "phi(a)"}, {52, "phi(b)"}, {53, "phi(c)"}}},
      {8, {{50, "Magnetic moment, mu"}, {51, "phi"}}},
      {14, {{50, "Magnetic moment, mu"}}},
  };
  for (const auto& c : cases) {
    Fresh f;
    auto& ctl = tm().controls();
    ctl.NPRFN = 1;
    ctl.NPHASE = 1;
    tm().phases()[1].LAUEG = c.laueg;
    tm().species().MAGSP[1] = 1;
    auto& K = tm().param_index();
    K.KPHBEG[1] = 21;
    // The number of direction angles by LAUEG: three up to 5, one up to 13, none for 14. The phase
    // has to end after them, so LAUEG 3 gives 53, 8 gives 51 and 14 gives 50.
    const int angles = c.laueg <= 5 ? 3 : c.laueg <= 13 ? 1 : 0;
    K.KPHEND[1] = 50 + angles;
    Fresh::site(1, 1, 1, 1, 6);
    tm().sites().MAGPH[1] = 1;
    auto& P = tm().params();
    P.NPAR = K.KPHEND[1];
    control::param(tm(), P, tm().labels());
    for (const auto& [k, name] : c.names)
      EXPECT_EQ(P.PARNAM[ix(k)], shared::padded("           " + name, 60))
          << "LAUEG " << c.laueg << " index " << k;
    // The slot behind the last angle must stay blank, which shows that no angle too many has been
    // named.
    EXPECT_EQ(shared::trimmed(P.PARNAM[ix(51 + angles)]), "") << "LAUEG " << c.laueg;
  }
}

TEST(ParameterNames, MarchDollaseNamesTheSecondSlotDummy) {
  Fresh f;
  tm().controls().NPHASE = 1;
  tm().phases()[1].NPROR = 3;
  auto& K = tm().param_index();
  K.KPHBEG[1] = 21;
  K.KPHEND[1] = 44;
  tm().params().NPAR = 44;
  control::param(tm(), tm().params(), tm().labels());
  // Slot 36 is the first of the preferred-orientation pair: 21 is the scale factor and 22 to 35
  // are the profile.
  EXPECT_EQ(shared::trimmed(tm().params().PARNAM[36]), "Preferred-orientation parameter, r");
  EXPECT_EQ(shared::trimmed(tm().params().PARNAM[37]), "Dummy");
}

}  // namespace
