// A realistic two-phase parameter block through the whole set-up: individual-peak
// count, reading, names, "+B" conversion and the change to internal units, checked
// entry by entry against values computed by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/control/params_fixture.hpp"
#include "tests/support/degree.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using params_test::Fresh;

using test_support::kDeg;

const std::vector<std::string> kBlock = {
    "ZERO 0.02 0.01 0 0 1100",
    "ROUGH 0 0 0 0 0000",
    "BKGD 200 -30 5 0 0 0 0 0 0 0 0 0 111000000000",
    "SCALE1 0.0012 1",
    "PROF1 0.01 -0.02 0.03 0.001 0.05 0 0.1 0 0.002 0.003 0 0 0 0",
    "      11110000000000",
    "PO1 0 0 00",
    "CELL1 5.43 5.43 5.43 90 90 90 100000",
    "Q1 0 0",
    "  Si1/Si 1.0 0.125 0.125 0.125 0.5 00001",
    "  O1/O 1.0 0 0 0 +0.8 0000100000",
    "SCALE2 0.0005 1",
    "PROF2 0.02 0 0.04 0 0 0 0 0 0.002 0.003 0 0 0 0 10100000000000",
    "PO2 0 0 00",
    "CELL2 3.25 3.25 5.21 90 90 120 101000",
    "Q2 0 0",
    "  Zn1/Zn 1.0 0.3333333 0.6666667 0 0.6 00001",
    "ENDPARA",
};

// What the site set-up leaves for this block (species Si 1, O 2, Zn 3).
void sites_of_block() {
  auto& K = tm().param_index();
  K.KPHBEG[1] = 21;
  K.KPHEND[1] = 59;
  K.KPHBEG[2] = 60;
  K.KPHEND[2] = 88;
  Fresh::site(1, 1, 1, 1, 5);   // Si1/Si, isotropic
  Fresh::site(1, 2, 2, 6, 10);  // O1/O, "+B"
  Fresh::site(2, 1, 3, 1, 5);   // Zn1/Zn, isotropic
  tm().phases()[1].LAUEG = 14;
  tm().phases()[2].LAUEG = 13;
}

struct Entry {
  std::string name;
  double internal;  // value after the change to internal units
  int id;
};

std::vector<Entry> expected_entries() {
  const std::string site(11, ' ');
  std::vector<Entry> e = {
      {"Zero-point shift, Z", 0.02 * kDeg, 1},
      {"Specimen-displacement parameter, Ds", 0.01 * kDeg, 1},
      {"Specimen-transparency parameter, Ts", 0, 0},
      {"Dummy", 0, 0},
  };
  for (int q = 0; q < 4; ++q) e.push_back({"Surface-roughness parameter, q" + std::to_string(q), 0, 0});
  const double bkg[12] = {200, -30, 5};
  for (int b = 0; b < 12; ++b) e.push_back({"Background parameter, b" + std::to_string(b), bkg[b], b < 3 ? 1 : 0});

  auto profile = [&](double u, double v, double w, double p, double x, double y, int idu, int idv, int idw, int idp) {
    const double d2 = kDeg * kDeg;
    e.push_back({"Gaussian FWHM parameter, U", u * d2, idu});
    e.push_back({"Gaussian FWHM parameter, V", v * d2, idv});
    e.push_back({"Gaussian FWHM parameter, W", w * d2, idw});
    e.push_back({"Scherrer coefficient for Gaussian broadening, P", p * d2, idp});
    e.push_back({"Lorentzian Scherrer broadening X", x * kDeg, 0});
    e.push_back({"Anisotropic Scherrer broadening, Xe", 0, 0});
    e.push_back({"Strain broadening, Y", y * kDeg, 0});
    e.push_back({"Anisotropic strain broadening, Ye", 0, 0});
    // NASYM 0: rs and rd are ratios and keep their values.
    e.push_back({"(Source width)/(detector distance), rs", 0.002, 0});
    e.push_back({"(Detector width)/(detector distance), rd", 0.003, 0});
    for (int i = 0; i < 4; ++i) e.push_back({"Dummy", 0, 0});
    e.push_back({"Preferred-orientation parameter, p1", 0, 0});
    e.push_back({"Preferred-orientation parameter, p2", 0, 0});
  };

  // Phase 1: cubic, a = 5.43: a*² = 1/a², cross terms 0.
  e.push_back({"Scale factor, s", 0.0012, 1});
  profile(0.01, -0.02, 0.03, 0.001, 0.05, 0.1, 1, 1, 1, 1);
  const double as1 = 1.0 / (5.43 * 5.43);
  const std::vector<double> grec1 = {as1, as1, as1, 0, 0, 0};
  const char* cell[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
  for (int i = 0; i < 6; ++i)
    e.push_back({std::string("Lattice parameter, ") + cell[i], grec1[static_cast<std::size_t>(i)], i == 0 ? 1 : 0});
  e.push_back({"Overall isotropic atomic displacement parameter, Q", 0, 0});
  e.push_back({"Si1        Occupation factor, g", 1.0, 0});
  for (const char* x : {"x", "y", "z"}) e.push_back({site + "Fractional coordinate, " + x, 0.125, 0});
  e.push_back({site + "Isotropic atomic displacement parameter, B", 0.5, 1});
  e.push_back({"O1         Occupation factor, g", 1.0, 0});
  for (const char* x : {"x", "y", "z"}) e.push_back({site + "Fractional coordinate, " + x, 0, 0});
  // "+B" with B = 0.8: beta_ii = B/4 a*², the cross terms vanish.
  const char* beta[6] = {"11", "22", "33", "12", "13", "23"};
  for (int i = 0; i < 6; ++i)
    e.push_back({site + "Anisotropic atomic displacement parameter, beta" + beta[i], i < 3 ? 0.2 * as1 : 0.0,
                 i == 0 ? 1 : 0});

  // Phase 2: hexagonal, a = 3.25, c = 5.21: a*² = b*² = 4/(3a²), c*² = 1/c²,
  // a*b* cos gamma* = a*² cos 60° = 2/(3a²).
  e.push_back({"Scale factor, s", 0.0005, 1});
  profile(0.02, 0, 0.04, 0, 0, 0, 1, 0, 1, 0);
  const double as2 = 4.0 / (3.0 * 3.25 * 3.25);
  const std::vector<double> grec2 = {as2, as2, 1.0 / (5.21 * 5.21), 0, 0, as2 / 2};
  for (int i = 0; i < 6; ++i)
    e.push_back({std::string("Lattice parameter, ") + cell[i], grec2[static_cast<std::size_t>(i)], i == 0 || i == 2 ? 1 : 0});
  e.push_back({"Overall isotropic atomic displacement parameter, Q", 0, 0});
  e.push_back({"Zn1        Occupation factor, g", 1.0, 0});
  e.push_back({site + "Fractional coordinate, x", 0.3333333, 0});
  e.push_back({site + "Fractional coordinate, y", 0.6666667, 0});
  e.push_back({site + "Fractional coordinate, z", 0, 0});
  e.push_back({site + "Isotropic atomic displacement parameter, B", 0.6, 1});
  return e;
}

TEST(ParameterLayout, TwoPhaseBlockEntryByEntry) {
  Fresh f;
  Fresh::input(kBlock);
  auto& c = tm().controls();
  c.NPHASE = 2;
  c.NPRFN = 0;
  c.NASYM = 0;
  control::setnum(tm());
  EXPECT_EQ(tm().param_index().NPPP, 0);
  EXPECT_EQ(tm().ins().position(), 0u);  // left rewound for the title
  control::inppar(tm(), tm().params(), tm().labels());
  sites_of_block();

  auto& P = tm().params();
  ASSERT_EQ(P.NPAR, 88);
  ASSERT_EQ(tm().labels().NLBL, 16);
  EXPECT_EQ(tm().labels().LBLCOL[10], 3);  // indented site line
  EXPECT_EQ(P.NBGUSE, 2);
  EXPECT_EQ(P.NVAR, 19);

  control::celmet(tm(), P.A);
  control::param(tm(), P, tm().labels());
  const std::vector<double> as_input(P.A.begin(), P.A.begin() + 89);
  control::degrad(tm(), P.A);

  const auto e = expected_entries();
  ASSERT_EQ(e.size(), 88u);
  for (std::size_t k = 1; k <= 88; ++k) {
    const auto& x = e[k - 1];
    EXPECT_EQ(shared::trimmed(P.PARNAM[k]), x.name) << "parameter " << k;
    EXPECT_NEAR(P.A[k], x.internal, 1e-12 * std::max(1.0, std::abs(x.internal))) << "parameter " << k;
    EXPECT_EQ(P.ID[k], x.id) << "parameter " << k;
  }
  // The list showed the cell as read, the "+B" site already as betas.
  EXPECT_DOUBLE_EQ(as_input[38], 5.43);
  EXPECT_DOUBLE_EQ(as_input[82], 120.0);
  EXPECT_NEAR(as_input[54], 0.2 / (5.43 * 5.43), 1e-15);
  // The scale factor of phase 2 follows the last parameter of phase 1.
  EXPECT_EQ(tm().param_index().KPHEND[1] + 1, 60);
  EXPECT_THAT(f.out.str(), ::testing::HasSubstr("                              SCALE2:   60   5.000000E-04      1      Scale factor, s\n"));
}

}  // namespace
