// Cell relations, displacement-parameter conversions and the lattice factor, against
// cctbx's adptbx and hand calculation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "crystal/metric.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

// The full symmetric matrix of six elements in the order 11, 22, 33, 23, 13, 12.
crystal::Mat3 full_of_six(const crystal::Sym6& t) {
  crystal::Mat3 m{};
  const int idx[6][2] = {{1, 1}, {2, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}};
  for (std::size_t k = 0; k < 6; ++k) {
    crystal::at(m, idx[k][0], idx[k][1]) = t[k];
    crystal::at(m, idx[k][1], idx[k][0]) = t[k];
  }
  return m;
}

// Values from `/usr/bin/python3 tools/gen_wyckoff_fixture.py --adp` (cctbx 2022.9):
// uctbx.unit_cell(cell).reciprocal_metrical_matrix() and metrical_matrix(), reordered
// to 11 22 33 23 13 12; adptbx.u_iso_as_beta(uc, adptbx.b_as_u(1.37)); and
// adptbx.u_as_b(adptbx.u_star_as_u_iso(uc, adptbx.beta_as_u_star(betas))).
struct AdpCase {
  const char* name;
  crystal::Sym6 grec, gmet;
  std::array<double, 6> beta_of_b;  // beta11 beta22 beta33 beta12 beta13 beta23 for B = 1.37
  std::array<double, 6> betas;      // an anisotropic set ...
  double beq;                       // ... and its equivalent isotropic B
};
const AdpCase kAdp[] = {
    {"monoclinic 7.123 9.456 5.789 90 104.3 90",
     {0.020990000844625906, 0.011183688777803548, 0.03177834280398939, -3.03163790231699e-18, 0.006379212483406913,
      -2.4638708151780231e-18},
     {50.737129000000003, 89.415935999999988, 33.512521, 3.351906295420832e-15, -10.1850158985759,
      4.1243096462744145e-15},
     {0.0071890752892843713, 0.0038304134063977145, 0.010884082410366369, -5.1980236093590546e-19,
      0.0021848802755668685, -1.0383359815435692e-18},
     {0.0051, 0.0032, 0.0089, 0.0, 0.0012, 0.0},
     1.0916103357912237},
    {"hexagonal 3.25 3.25 5.21 90 90 120",
     {0.12623274161735695, 0.12623274161735695, 0.036840418359790884, -1.0966485098842344e-17,
      -1.0966485098842344e-17, 0.063116370808678435},
     {10.5625, 10.5625, 27.144099999999998, 1.036816596328128e-15, 1.036816596328128e-15, -5.2812499999999973},
     {0.043234714003944769, 0.043234714003944782, 0.012617843288228381, 0.021617357001972381,
      -3.1165799773048144e-18, -3.7560211463535046e-18},
     {0.031, 0.031, 0.0094, 0.0155, 0.0, 0.0},
     0.99508105333333352},
};

TEST(MetricMore, BetconAgreesWithAdptbx) {
  for (const auto& c : kAdp) {
    tm().metric().GREC[3] = c.grec;
    std::array<double, 6> beta = {1.37, 0, 0, 0, 0, 0};
    crystal::betcon(tm(), beta, 3);
    for (std::size_t i = 0; i < 6; ++i) {
      // Cross terms that vanish by symmetry are cleared, not left as rounding noise.
      if (std::abs(c.beta_of_b[i]) < 1e-12)
        EXPECT_EQ(beta[i], 0.0) << c.name << " " << i;
      else
        EXPECT_NEAR(beta[i], c.beta_of_b[i], 1e-14 * std::abs(c.beta_of_b[i])) << c.name << " " << i;
    }
    // An anisotropic set is left as it is.
    std::array<double, 6> aniso = c.betas;
    crystal::betcon(tm(), aniso, 3);
    EXPECT_EQ(aniso, c.betas) << c.name;
  }
}

TEST(MetricMore, QformGivesTheEquivalentIsotropicBToSixDigits) {
  for (const auto& c : kAdp) {
    // The betas as a matrix: beta12, beta13, beta23 at (1,2), (1,3), (2,3).
    const crystal::Sym6 b = {c.betas[0], c.betas[1], c.betas[2], c.betas[5], c.betas[4], c.betas[3]};
    const double q = crystal::qform(full_of_six(c.gmet), full_of_six(b));
    // The factor is 1.333333, not 4/3: agreement to 3e-7 relative.
    EXPECT_NEAR(q, c.beq, 3e-7 * c.beq) << c.name;
    EXPECT_NEAR(q, c.beq * 1.333333 * 0.75, 1e-13) << c.name;
    // B -> betas -> B comes back to the B (the betas of an isotropic B are B/4 g*).
    std::array<double, 6> beta = {1.37, 0, 0, 0, 0, 0};
    tm().metric().GREC[1] = c.grec;
    crystal::betcon(tm(), beta, 1);
    const crystal::Sym6 bb = {beta[0], beta[1], beta[2], beta[5], beta[4], beta[3]};
    EXPECT_NEAR(crystal::qform(full_of_six(c.gmet), full_of_six(bb)), 1.37, 3e-7 * 1.37) << c.name;
  }
  crystal::Mat3 id{};
  for (int i = 1; i <= 3; ++i) crystal::at(id, i, i) = 1.0;
  EXPECT_DOUBLE_EQ(crystal::qform(id, id), 3 * 1.333333);
  // Only the symmetric elements in the upper triangle are read.
  crystal::Mat3 lower = id;
  crystal::at(lower, 2, 1) = 5.0;
  EXPECT_DOUBLE_EQ(crystal::qform(id, lower), 3 * 1.333333);
}

TEST(MetricMore, MettenOfACubicReciprocalCell) {
  tm().controls().NPHASE = 2;
  auto& K = tm().param_index();
  K.KPHBEG[1] = 21;
  K.KPHBEG[2] = 60;
  std::vector<double> A(shared::kMaxPar + 1, 0.0);
  for (int m = 1; m <= 3; ++m) A[ix(21 + K.KCELL[ix(m)])] = 0.01;
  for (std::size_t m = 1; m <= 6; ++m) A[ix(60 + K.KCELL[m])] = kAdp[1].grec[m - 1];
  crystal::metten(tm(), A);
  EXPECT_EQ(tm().metric().GMET[1], (crystal::Sym6{100, 100, 100, 0, 0, 0}));
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_NEAR(tm().metric().GMET[2][i], kAdp[1].gmet[i], 1e-12 * 30) << i;
}

TEST(MetricMore, LatticeFactorOfEveryCentring) {
  struct Case {
    int lc;
    double points;
  };
  const Case cases[] = {{0, 1}, {21, 1}, {4, 2}, {5, 2}, {6, 2}, {13, 2}, {7, 4}, {14, 3}, {15, 3},
                        // A condition a user puts on class hkl that is no centring: primitive.
                        {1, 1}, {22, 1}};
  tm().controls().NPHASE = 2;
  for (const auto& c : cases) {
    tm().phases()[1].ICOND[7] = c.lc;
    tm().phases()[1].NCENTR = 0;
    tm().phases()[2].ICOND[7] = c.lc;
    tm().phases()[2].NCENTR = 1;
    tm().phases()[3].CENFAC = -5.0;  // beyond NPHASE: untouched
    crystal::clswgt(tm());
    EXPECT_EQ(tm().phases()[1].CENFAC, c.points) << c.lc;
    EXPECT_EQ(tm().phases()[2].CENFAC, 2 * c.points) << c.lc;
    EXPECT_EQ(tm().phases()[3].CENFAC, -5.0);
  }
}

}  // namespace
