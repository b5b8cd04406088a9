#include "crystal/scatf.hpp"

#include <gtest/gtest.h>

#include "shared/controls.hpp"
#include "shared/reflections.hpp"
#include "shared/species.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

// Expected values, committed:
//  f0: cctbx eltbx.xray_scattering.it1992(label).fetch().at_stol(s) (International
//      Tables C, Table 6.1.1.4 coefficients), for s = sin(theta)/lambda.
//  <j0> of Fe3+ and <j2> of Mn2+: periodictable 1.6.0, magnetic_ff formfactor_0 /
//      formfactor_n at Q = 4 pi s.
struct Point {
  double s;
  double fe, o2m;     // f0 of Fe and O2-
  double j0fe3, j2mn2;
};
const Point kPoints[] = {
    {0.0, 25.990399837493896, 9.99929016828537, 0.9996999999999999, 0.0},
    {0.25, 18.362614730240566, 5.081419056832234, 0.6106064235837846, 0.15530274630474025},
    {0.5, 11.505687446868448, 2.274192926911766, 0.17488020986703065, 0.18312522643357668},
    {1.0, 6.548922494591111, 1.367287650538855, -0.013063642208046747, 0.05845644432040218},
};

constexpr double kSentinel = -777.0;

// 1 Fe, 2 O2-, 3 Mn* (magnetic, <j2> of Mn2+), 4 Fe* (magnetic, <j0> of Fe3+);
// virtual atoms 5 = 0.5 Fe + 0.5 Mn*, 6 without components.
void set_species(int nbeam) {
  tm().controls().NBEAM = nbeam;
  auto& sp = tm().species();
  sp.NPURE = 4;
  sp.NVIRT = 2;
  sp.NSPEC = 6;
  const std::array<double, 5> fe_a = {0, 11.7695, 7.3573, 3.5222, 2.3045}, fe_b = {0, 4.7611, 0.3072, 15.3535, 76.8805};
  const std::array<double, 5> o_a = {0, 3.7504, 2.84294, 1.54298, 1.62091}, o_b = {0, 16.5151, 6.59203, 0.3192, 43.3486};
  sp.ASF[1] = fe_a;
  sp.BSF[1] = fe_b;
  sp.CSF[1] = nbeam > 0 ? 1.0369 : 9.45;
  sp.DELTF1[1] = -1.1794;
  sp.ASF[2] = o_a;
  sp.BSF[2] = o_b;
  sp.CSF[2] = nbeam > 0 ? 0.24206 : 5.805;
  sp.DELTF1[2] = 0.0464;
  sp.ASF[3] = sp.ASF[1];  // stands in for Mn; only its magnetic data are checked
  sp.BSF[3] = sp.BSF[1];
  sp.CSF[3] = nbeam > 0 ? 1.0 : -3.75;
  sp.MAGSP[3] = 1;
  sp.LCMFF[3] = 2;
  sp.CMFF[3] = {0, 2.0515, 15.556, 1.8841, 6.063, 0.4787, 2.232, 0.0027};
  sp.ASF[4] = sp.ASF[1];
  sp.BSF[4] = sp.BSF[1];
  sp.CSF[4] = sp.CSF[1];
  sp.DELTF1[4] = sp.DELTF1[1];
  sp.MAGSP[4] = 1;
  sp.LCMFF[4] = 0;
  sp.CMFF[4] = {0, 0.3972, 13.2442, 0.6295, 4.9034, -0.0314, 0.3496, 0.0044};
  sp.NVCOMP[1] = 2;
  sp.IVCOMP[1] = {0, 1, 3, 0, 0, 0};
  sp.VFRAC[1] = {0, 0.5, 0.5, 0, 0, 0};
  sp.NVCOMP[2] = 0;

  auto& t = tm().scattering_factors();
  for (int s = 1; s <= 6; ++s)
    for (int k = 1; k <= 3; ++k) t.FATOM(s, k) = t.FZERO(s, k) = t.FMFORM(s, k) = kSentinel;
}

TEST(Scatf, XrayFactorsAgreeWithIndependentValues) {
  set_species(1);
  const auto& t = tm().scattering_factors();
  for (const auto& p : kPoints) {
    SCOPED_TRACE(p.s);
    crystal::scatf(tm(), 2, p.s * p.s);
    EXPECT_NEAR(t.FZERO(1, 2), p.fe, 1e-5);
    EXPECT_NEAR(t.FATOM(1, 2), p.fe - 1.1794, 1e-5);
    EXPECT_NEAR(t.FZERO(2, 2), p.o2m, 1e-5);
    EXPECT_NEAR(t.FATOM(2, 2), p.o2m + 0.0464, 1e-5);
    EXPECT_NEAR(t.FMFORM(3, 2), p.j2mn2, 1e-5);  // magnetic form factors in any job
    EXPECT_NEAR(t.FMFORM(4, 2), p.j0fe3, 1e-5);
    EXPECT_EQ(t.FMFORM(1, 2), kSentinel);        // not magnetic: not written
    // The mixture: half of each component, dispersion included; the magnetic part
    // from its magnetic component only.
    EXPECT_DOUBLE_EQ(t.FATOM(5, 2), 0.5 * t.FATOM(1, 2) + 0.5 * t.FATOM(3, 2));
    EXPECT_DOUBLE_EQ(t.FZERO(5, 2), 0.5 * t.FZERO(1, 2) + 0.5 * t.FZERO(3, 2));
    EXPECT_DOUBLE_EQ(t.FMFORM(5, 2), 0.5 * t.FMFORM(3, 2));
    EXPECT_EQ(t.FATOM(6, 2), 0.0);
    EXPECT_EQ(t.FZERO(6, 2), 0.0);
    EXPECT_EQ(t.FMFORM(6, 2), 0.0);
    // Other reflections keep their values.
    EXPECT_EQ(t.FATOM(1, 1), kSentinel);
    EXPECT_EQ(t.FATOM(1, 3), kSentinel);
  }
}

TEST(Scatf, ZeroAngleGivesTheSumsOfTheCoefficients) {
  set_species(1);
  crystal::scatf(tm(), 1, 0.0);
  const auto& t = tm().scattering_factors();
  EXPECT_DOUBLE_EQ(t.FZERO(1, 1), 11.7695 + 7.3573 + 3.5222 + 2.3045 + 1.0369);
  EXPECT_DOUBLE_EQ(t.FMFORM(4, 1), 0.3972 + 0.6295 - 0.0314 + 0.0044);
  EXPECT_EQ(t.FMFORM(3, 1), 0.0);
}

TEST(Scatf, OneEntryOfTheTableAtItsOwnSintl2) {
  set_species(1);
  auto& r = tm().reflections();
  r.SINTL2[3] = 0.25;
  crystal::scatf(tm(), 3, r.SINTL2[3]);
  EXPECT_NEAR(tm().scattering_factors().FZERO(1, 3), kPoints[2].fe, 1e-5);
  EXPECT_EQ(tm().scattering_factors().FZERO(1, 2), kSentinel);
}

TEST(Scatf, NeutronJobGivesScatteringLengths) {
  set_species(0);
  const auto& t = tm().scattering_factors();
  for (const auto& p : kPoints) {
    SCOPED_TRACE(p.s);
    crystal::scatf(tm(), 3, p.s * p.s);
    EXPECT_EQ(t.FATOM(1, 3), 9.45);
    EXPECT_EQ(t.FATOM(2, 3), 5.805);
    EXPECT_EQ(t.FATOM(3, 3), -3.75);
    EXPECT_EQ(t.FZERO(1, 3), kSentinel);  // not written in a neutron job
    EXPECT_EQ(t.FZERO(5, 3), kSentinel);
    EXPECT_NEAR(t.FMFORM(4, 3), p.j0fe3, 1e-5);
    EXPECT_DOUBLE_EQ(t.FATOM(5, 3), 0.5 * 9.45 + 0.5 * -3.75);
    EXPECT_DOUBLE_EQ(t.FMFORM(5, 3), 0.5 * t.FMFORM(3, 3));
  }
}

// The table keeps every element written, whatever order the species and reflections
// come in (a wider species after many rows re-lays them), and reads 0 elsewhere.
TEST(SpeciesByReflectionTable, KeepsEveryElementWrittenInAnyOrder) {
  crystal::SpeciesByReflection t;
  auto value = [](int s, int k) { return 100.0 * k + s; };
  for (int k = 1; k <= 40; ++k)
    for (int s = 1; s <= 2; ++s) t(s, k) = value(s, k);
  t(15, 7) = value(15, 7);  // the limit's last species, after 40 rows
  t(3, 90) = value(3, 90);  // a reflection well beyond the rows so far
  const auto& c = t;
  for (int k = 1; k <= 40; ++k)
    for (int s = 1; s <= 2; ++s) EXPECT_EQ(c(s, k), value(s, k)) << s << " " << k;
  EXPECT_EQ(c(15, 7), value(15, 7));
  EXPECT_EQ(c(3, 90), value(3, 90));
  EXPECT_EQ(c(15, 8), 0.0);
  EXPECT_EQ(c(4, 90), 0.0);
  EXPECT_EQ(c(1, 91), 0.0);
  EXPECT_EQ(c(2, 60), 0.0);
}

}  // namespace
