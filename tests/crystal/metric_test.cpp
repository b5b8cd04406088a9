// Metric tensors and the displacement-parameter formulas, against an independent
// crystallographic library and hand calculation.
#include <gtest/gtest.h>

#include <cmath>

#include "crystal/metric.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

struct CellCase {
  const char* name;
  std::array<double, 6> cell;
  crystal::Sym6 g;     // metric tensor, order 11 22 33 23 13 12
  crystal::Sym6 grec;  // reciprocal metric tensor
  double volume;
};

// Expected values from cctbx 2021.12, uctbx.unit_cell(cell): metrical_matrix(),
// reciprocal_metrical_matrix() (reordered from its 11 22 33 12 13 23) and volume().
const CellCase kCells[] = {
    {"cubic",
     {5.43, 5.43, 5.43, 90, 90, 90},
     {29.484899999999996, 29.484899999999996, 29.484899999999996, 0, 0, 0},
     {0.033915665306648496, 0.033915665306648496, 0.033915665306648496, 0, 0, 0},
     160.10300699999996},
    {"hexagonal",
     {3.25, 3.25, 5.21, 90, 90, 120},
     {10.5625, 10.5625, 27.144099999999998, 0, 0, -5.2812499999999973},
     {0.12623274161735695, 0.12623274161735695, 0.036840418359790884, 0, 0, 0.063116370808678435},
     47.657919236135037},
    {"monoclinic",
     {7.123, 9.456, 5.789, 90, 104.3, 90},
     {50.737129000000003, 89.415935999999988, 33.512521, 0, -10.1850158985759, 0},
     {0.020990000844625906, 0.011183688777803548, 0.03177834280398939, 0, 0.006379212483406913, 0},
     377.83726166282025},
    {"triclinic",
     {5.1, 6.2, 7.3, 81.5, 95.25, 103.75},
     {26.009999999999998, 38.440000000000005, 53.289999999999999, 6.6898539477261734, -3.4066052628384709,
      -7.5156279153535896},
     {0.040889622634101862, 0.028048659001859433, 0.019250659710443603, -0.003028393714170578,
      0.001646255991765009, 0.0077080639222594435},
     221.36617243643335},
};

// 1e-6 relative to the tensor's largest element (elements that vanish by symmetry
// come out as rounding noise near 1e-15).
void expect_sym6_near(const crystal::Sym6& got, const crystal::Sym6& want, const char* what) {
  double scale = 0.0;
  for (double w : want) scale = std::max(scale, std::abs(w));
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_NEAR(got[i], want[i], 1e-6 * std::max(std::abs(want[i]), 1e-6 * scale)) << what << " element " << i;
}

TEST(Metric, TensorsAgreeWithIndependentLibrary) {
  for (const auto& c : kCells) {
    const auto g = crystal::cell_metric(c.cell);
    expect_sym6_near(g, c.g, c.name);
    double det = 0.0;
    const auto grec = crystal::syminv(g, det);
    expect_sym6_near(grec, c.grec, c.name);
    EXPECT_NEAR(std::sqrt(det), c.volume, 1e-9 * c.volume) << c.name;  // det G = V²
  }
}

TEST(Metric, CellConstantsInvertTheMetric) {
  for (const auto& c : kCells) {
    const auto back = crystal::cell_constants(crystal::cell_metric(c.cell));
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(back[i], c.cell[i], 1e-12 * c.cell[i]) << c.name << " " << i;
  }
}

TEST(Metric, MettenRebuildsTheDirectMetricFromTheReciprocalInA) {
  tm().controls().NPHASE = 4;
  auto& K = tm().param_index();
  std::vector<double> A(shared::kMaxPar + 1, 0.0);
  for (int p = 1; p <= 4; ++p) {
    K.KPHBEG[ix(p)] = 21 + 30 * (p - 1);
    for (std::size_t m = 1; m <= 6; ++m)
      A[ix(K.KPHBEG[ix(p)] + K.KCELL[m])] = kCells[p - 1].grec[m - 1];
  }
  crystal::metten(tm(), A);
  for (int p = 1; p <= 4; ++p) {
    const auto up = static_cast<std::size_t>(p);
    expect_sym6_near(tm().metric().GMET[up], kCells[p - 1].g, kCells[p - 1].name);
    EXPECT_EQ(tm().metric().GREC[up], kCells[p - 1].grec);
  }
}

TEST(Metric, SyminvOfIdentity) {
  double det = 0.0;
  EXPECT_EQ(crystal::syminv({1, 1, 1, 0, 0, 0}, det), (crystal::Sym6{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(det, 1.0);
}

TEST(Metric, ScltenWritesOnlyTheSixSymmetricElements) {
  crystal::Mat3 t{};
  for (std::size_t i = 0; i < 9; ++i) t[i] = static_cast<double>(i + 1);
  crystal::Mat3 r;
  r.fill(-7.0);
  crystal::sclten(t, 2.0, r);
  // Column-major: (1,1)=t[0], (2,2)=t[4], (3,3)=t[8], (1,2)=t[3], (1,3)=t[6], (2,3)=t[7].
  EXPECT_EQ(r, (crystal::Mat3{0.5, -7, -7, 2.0, 2.5, -7, 3.5, 4.0, 4.5}));
}

TEST(Metric, BetconTurnsAnIsotropicBIntoBetas) {
  auto& m = tm().metric();
  m.GREC[1] = {0.01, 0.01, 0.01, 0, 0, 0};
  std::array<double, 6> beta = {2.0, 0, 0, 0, 0, 0};
  crystal::betcon(tm(), beta, 1);
  EXPECT_EQ(beta, (std::array<double, 6>{0.005, 0.005, 0.005, 0, 0, 0}));

  // Any other beta given: taken as anisotropic parameters and left alone.
  std::array<double, 6> aniso = {2.0, 0, 0, 0, 1e-9, 0};
  crystal::betcon(tm(), aniso, 1);
  EXPECT_EQ(aniso, (std::array<double, 6>{2.0, 0, 0, 0, 1e-9, 0}));

  // Hexagonal: beta12 = B/4 a*b* cos gamma* is a real term and stays; a cross term
  // that is only what remains of a right angle is cleared.
  m.GREC[2] = {kCells[1].grec[0], kCells[1].grec[1], kCells[1].grec[2], 1e-5, 1e-17, kCells[1].grec[5]};
  std::array<double, 6> hex = {1.2, 0, 0, 0, 0, 0};
  crystal::betcon(tm(), hex, 2);
  EXPECT_DOUBLE_EQ(hex[0], 0.3 * kCells[1].grec[0]);
  EXPECT_DOUBLE_EQ(hex[2], 0.3 * kCells[1].grec[2]);
  EXPECT_DOUBLE_EQ(hex[3], 0.3 * kCells[1].grec[5]);  // beta12 from GREC(6)
  EXPECT_EQ(hex[4], 0.0);                             // beta13 below the threshold
  EXPECT_DOUBLE_EQ(hex[5], 3e-6);                     // beta23 from GREC(4), above it
}

}  // namespace
