// Parameters in input units: the values read from the control input, taken to internal
// units by the job's own conversion, come back unchanged; the angles a crystal system
// fixes are written exactly; the cell follows the vector given.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "control/params.hpp"
#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "refine/model.hpp"
#include "refine/usrpar.hpp"
#include "shared/vec1.hpp"
#include "tests/control/params_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

using params_test::Fresh;

constexpr int kNparThreePhases = 125;

// Global block 1..20, two individual peaks of seven parameters (21..34), then three
// magnetic phases: 35 monoclinic (b unique, three direction angles at 64..66),
// 67 hexagonal (one angle, 96), 97 cubic (no angle: 125 is the last site's B).
void three_phase_layout() {
  auto& K = tm().param_index();
  K.KPH1 = 21;
  K.NPPP = 2;
  K.NPPPAR = 7;
  const std::array<int, 4> begin{0, 35, 67, 97}, end{0, 66, 96, 125};
  const std::array<int, 4> laueg{0, 3, 12, 14};
  for (std::size_t p = 1; p <= 3; ++p) {
    K.KPHBEG[p] = begin[p];
    K.KPHEND[p] = end[p];
    tm().phases()[p].LAUEG = laueg[p];
    tm().sites().MAGPH[p] = 1;
  }
  tm().controls().NPHASE = 3;
  tm().params().NPAR = kNparThreePhases;
}

// A parameter block in input units: every parameter a distinct value, the cells real.
std::vector<double> input_block() {
  std::vector<double> a(shared::kMaxPar + 1, 0.0);
  for (std::size_t k = 1; k <= kNparThreePhases; ++k) a[k] = 0.37 + 0.0123 * static_cast<double>(k);
  const auto& K = tm().param_index();
  const std::array<std::array<double, 6>, 4> cells{{{},
                                                    {5.1, 6.2, 7.3, 90.0, 101.5, 90.0},
                                                    {3.1, 3.1, 5.2, 90.0, 90.0, 120.0},
                                                    {4.05, 4.05, 4.05, 90.0, 90.0, 90.0}}};
  for (std::size_t p = 1; p <= 3; ++p)
    for (std::size_t m = 1; m <= 6; ++m) a[ix(K.KPHBEG[p] + K.KCELL[m])] = cells[p][m - 1];
  return a;
}

struct Setting {
  int nprfn, nasym, nmode;
};

TEST(Usrpar, InputUnitsComeBackAfterTheChangeToInternalUnits) {
  for (const Setting s : {Setting{0, 0, 0}, Setting{0, 1, 0}, Setting{2, 0, 6}, Setting{1, 0, 6}, Setting{3, 0, 0}}) {
    Fresh f;
    three_phase_layout();
    auto& c = tm().controls();
    c.NPRFN = s.nprfn;
    c.NASYM = s.nasym;
    c.NMODE = s.nmode;
    const std::vector<double> input = input_block();
    auto& A = tm().params().A;
    A = input;
    control::celmet(tm(), A);
    control::degrad(tm(), A);
    refine::usrpar(tm(), A, kNparThreePhases);
    const auto& U = tm().params().AUSER;
    for (std::size_t k = 1; k <= kNparThreePhases; ++k)
      EXPECT_NEAR(U[k], input[k], 1e-12 * std::abs(input[k]))
          << "parameter " << k << " NPRFN " << s.nprfn << " NASYM " << s.nasym << " NMODE " << s.nmode;
  }
}

// The input block in A, taken to internal units by the job's own conversion.
std::vector<double>& internal_block() {
  three_phase_layout();
  auto& A = tm().params().A;
  A = input_block();
  control::celmet(tm(), A);
  control::degrad(tm(), A);
  return A;
}

TEST(Usrpar, AnglesFixedByTheCrystalSystemAreExact) {
  Fresh f;
  auto& A = internal_block();
  // The last digits of a refined metric: the hexagonal a*b* cos gamma* off by a little,
  // the monoclinic a*c* cos beta* changed for real.
  const auto& K = tm().param_index();
  A[ix(67 + K.KCELL[6])] *= 1.0 + 1e-7;
  A[ix(35 + K.KCELL[5])] *= 1.01;
  refine::usrpar(tm(), A, kNparThreePhases);
  const auto& U = tm().params().AUSER;
  auto cell = [&](int b, int m) { return U[ix(b + K.KCELL[ix(m)])]; };
  EXPECT_EQ(cell(67, 4), 90.0);
  EXPECT_EQ(cell(67, 5), 90.0);
  EXPECT_EQ(cell(67, 6), 120.0);
  EXPECT_EQ(cell(35, 4), 90.0);
  EXPECT_EQ(cell(35, 6), 90.0);
  EXPECT_GT(std::abs(cell(35, 5) - 101.5), 0.05);  // beta follows the metric
  for (int m = 4; m <= 6; ++m) EXPECT_EQ(cell(97, m), 90.0);
}

// m3m fixes the same right angles as m3.
TEST(Usrpar, CubicM3mAnglesAreExactToo) {
  Fresh f;
  auto& A = internal_block();
  const auto& K = tm().param_index();
  tm().phases()[3].LAUEG = 15;
  A[static_cast<std::size_t>(97 + K.KCELL[4])] = 1e-9;  // the last digits of a refined metric
  refine::usrpar(tm(), A, kNparThreePhases);
  const auto& U = tm().params().AUSER;
  for (std::size_t m = 4; m <= 6; ++m) EXPECT_EQ(U[static_cast<std::size_t>(97 + K.KCELL[m])], 90.0);
}

TEST(Usrpar, CellFollowsTheVectorGivenNotEarlierMetricTensors) {
  Fresh f;
  // A trial vector with a longer cubic edge, the metric tensors left at the start cell.
  std::vector<double> trial = internal_block();
  const auto& K = tm().param_index();
  for (std::size_t m = 1; m <= 3; ++m) trial[static_cast<std::size_t>(97 + K.KCELL[m])] = 1.0 / (4.2 * 4.2);
  refine::usrpar(tm(), trial, kNparThreePhases);
  const auto& U = tm().params().AUSER;
  for (std::size_t m = 1; m <= 3; ++m) EXPECT_NEAR(U[static_cast<std::size_t>(97 + K.KCELL[m])], 4.2, 1e-12);
}

// Reciprocal metric of a cell by the textbook reciprocal-cell formulas (International
// Tables for Crystallography Vol. B, 1.1.3): a* = bc sin alpha / V, cos alpha* =
// (cos beta cos gamma - cos alpha) / (sin beta sin gamma), and so on.
std::array<double, 6> reciprocal_metric(const std::array<double, 6>& cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const double r = std::numbers::pi / 180.0;
  const double ca = std::cos(cell[3] * r), cb = std::cos(cell[4] * r), cg = std::cos(cell[5] * r);
  const double sa = std::sin(cell[3] * r), sb = std::sin(cell[4] * r), sg = std::sin(cell[5] * r);
  const double v = a * b * c * std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
  const double as = b * c * sa / v, bs = a * c * sb / v, cs = a * b * sg / v;
  const double cas = (cb * cg - ca) / (sb * sg), cbs = (ca * cg - cb) / (sa * sg), cgs = (ca * cb - cg) / (sa * sb);
  return {as * as, bs * bs, cs * cs, bs * cs * cas, as * cs * cbs, as * bs * cgs};
}

// Every Laue class: the cell comes back from its reciprocal metric to 1e-6, and the
// angles the class fixes are exact even when the metric is off in its last digits.
TEST(Usrpar, CellRoundTripForEveryCrystalSystem) {
  struct Case {
    int laueg;
    std::array<double, 6> cell;
    std::array<bool, 3> fixed;  // alpha, beta, gamma written exactly
  };
  const std::vector<Case> cases = {
      {1, {5.3, 6.7, 8.1, 78.5, 95.3, 111.2}, {false, false, false}},
      {2, {5.1, 6.2, 7.3, 97.0, 90.0, 90.0}, {false, true, true}},
      {3, {5.1, 6.2, 7.3, 90.0, 101.5, 90.0}, {true, false, true}},
      {4, {5.1, 6.2, 7.3, 90.0, 90.0, 104.2}, {true, true, false}},
      {5, {4.9, 5.8, 9.7, 90.0, 90.0, 90.0}, {true, true, true}},
      {6, {4.59, 4.59, 2.96, 90.0, 90.0, 90.0}, {true, true, true}},
      {7, {5.2, 5.2, 11.3, 90.0, 90.0, 90.0}, {true, true, true}},
      {8, {5.43, 5.43, 5.43, 55.3, 55.3, 55.3}, {false, false, false}},
      {9, {4.91, 4.91, 5.40, 90.0, 90.0, 120.0}, {true, true, true}},
      {10, {7.1, 7.1, 7.1, 101.7, 101.7, 101.7}, {false, false, false}},
      {11, {9.42, 9.42, 6.88, 90.0, 90.0, 120.0}, {true, true, true}},
      {12, {3.21, 3.21, 5.21, 90.0, 90.0, 120.0}, {true, true, true}},
      {13, {2.46, 2.46, 6.71, 90.0, 90.0, 120.0}, {true, true, true}},
      {14, {4.2112, 4.2112, 4.2112, 90.0, 90.0, 90.0}, {true, true, true}},
      {15, {5.6402, 5.6402, 5.6402, 90.0, 90.0, 90.0}, {true, true, true}},
  };
  for (const auto& c : cases) {
    Fresh f;
    const int b = 21;
    auto& K = tm().param_index();
    K.KPHBEG[1] = b;
    K.KPHEND[1] = b + 23;
    tm().controls().NPHASE = 1;
    tm().phases()[1].LAUEG = c.laueg;
    std::vector<double> A(shared::kMaxPar + 1, 0.0);
    const auto g = reciprocal_metric(c.cell);
    for (std::size_t m = 1; m <= 6; ++m) A[static_cast<std::size_t>(b + K.KCELL[m])] = g[m - 1];
    // The last digits of a refined metric: an element off by a part in 10^10.
    for (std::size_t m = 4; m <= 6; ++m) A[static_cast<std::size_t>(b + K.KCELL[m])] += 1e-10 * g[0];
    refine::usrpar(tm(), A, b + 23);
    const auto& U = tm().params().AUSER;
    for (std::size_t m = 1; m <= 6; ++m) {
      const double got = U[static_cast<std::size_t>(b + K.KCELL[m])];
      EXPECT_NEAR(got, c.cell[m - 1], 1e-6) << "LAUEG " << c.laueg << " constant " << m;
      if (m >= 4 && c.fixed[m - 4]) {
        EXPECT_EQ(got, c.cell[m - 1]) << "LAUEG " << c.laueg << " constant " << m;
      }
    }
  }
}

}  // namespace
