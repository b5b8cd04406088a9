// Parameters in input units: the values read from the control input, taken to internal
// units by the job's own conversion, come back unchanged; the angles a crystal system
// fixes are written exactly; the cell follows the vector given.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "control/params.hpp"
#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "refine/usrpar.hpp"
#include "tests/control/params_fixture.hpp"

namespace {

using params_test::Fresh;

constexpr int kNpar = 125;

// Global block 1..20, two individual peaks of seven parameters (21..34), then three
// magnetic phases: 35 monoclinic (b unique, three direction angles at 64..66),
// 67 hexagonal (one angle, 96), 97 cubic (no angle: 125 is the last site's B).
void layout() {
  auto& K = shared::param_index();
  K.KPH1 = 21;
  K.NPPP = 2;
  K.NPPPAR = 7;
  const std::array<int, 4> begin{0, 35, 67, 97}, end{0, 66, 96, 125};
  const std::array<int, 4> laueg{0, 3, 12, 14};
  for (std::size_t p = 1; p <= 3; ++p) {
    K.KPHBEG[p] = begin[p];
    K.KPHEND[p] = end[p];
    shared::phases()[p].LAUEG = laueg[p];
    crystal::sites().MAGPH[p] = 1;
  }
  shared::controls().NPHASE = 3;
  shared::params().NPAR = kNpar;
}

// A parameter block in input units: every parameter a distinct value, the cells real.
std::vector<double> input_block() {
  std::vector<double> a(shared::kMaxPar + 1, 0.0);
  for (std::size_t k = 1; k <= kNpar; ++k) a[k] = 0.37 + 0.0123 * static_cast<double>(k);
  const auto& K = shared::param_index();
  const std::array<std::array<double, 6>, 4> cells{{{},
                                                    {5.1, 6.2, 7.3, 90.0, 101.5, 90.0},
                                                    {3.1, 3.1, 5.2, 90.0, 90.0, 120.0},
                                                    {4.05, 4.05, 4.05, 90.0, 90.0, 90.0}}};
  for (std::size_t p = 1; p <= 3; ++p)
    for (std::size_t m = 1; m <= 6; ++m) a[static_cast<std::size_t>(K.KPHBEG[p] + K.KCELL[m])] = cells[p][m - 1];
  return a;
}

struct Setting {
  int nprfn, nasym, nmode;
};

TEST(Usrpar, InputUnitsComeBackAfterTheChangeToInternalUnits) {
  for (const Setting s : {Setting{0, 0, 0}, Setting{0, 1, 0}, Setting{2, 0, 6}, Setting{1, 0, 6}, Setting{3, 0, 0}}) {
    Fresh f;
    layout();
    auto& c = shared::controls();
    c.NPRFN = s.nprfn;
    c.NASYM = s.nasym;
    c.NMODE = s.nmode;
    const std::vector<double> input = input_block();
    auto& A = shared::params().A;
    A = input;
    control::celmet(A);
    control::degrad(A);
    refine::usrpar(A, kNpar);
    const auto& U = shared::params().AUSER;
    for (std::size_t k = 1; k <= kNpar; ++k)
      EXPECT_NEAR(U[k], input[k], 1e-12 * std::abs(input[k]))
          << "parameter " << k << " NPRFN " << s.nprfn << " NASYM " << s.nasym << " NMODE " << s.nmode;
  }
}

// The input block in A, taken to internal units by the job's own conversion.
std::vector<double>& internal_block() {
  layout();
  auto& A = shared::params().A;
  A = input_block();
  control::celmet(A);
  control::degrad(A);
  return A;
}

TEST(Usrpar, AnglesFixedByTheCrystalSystemAreExact) {
  Fresh f;
  auto& A = internal_block();
  // The last digits of a refined metric: the hexagonal a*b* cos gamma* off by a little,
  // the monoclinic a*c* cos beta* changed for real.
  const auto& K = shared::param_index();
  A[static_cast<std::size_t>(67 + K.KCELL[6])] *= 1.0 + 1e-7;
  A[static_cast<std::size_t>(35 + K.KCELL[5])] *= 1.01;
  refine::usrpar(A, kNpar);
  const auto& U = shared::params().AUSER;
  auto cell = [&](int b, int m) { return U[static_cast<std::size_t>(b + K.KCELL[static_cast<std::size_t>(m)])]; };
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
  const auto& K = shared::param_index();
  shared::phases()[3].LAUEG = 15;
  A[static_cast<std::size_t>(97 + K.KCELL[4])] = 1e-9;  // the last digits of a refined metric
  refine::usrpar(A, kNpar);
  const auto& U = shared::params().AUSER;
  for (std::size_t m = 4; m <= 6; ++m) EXPECT_EQ(U[static_cast<std::size_t>(97 + K.KCELL[m])], 90.0);
}

TEST(Usrpar, CellFollowsTheVectorGivenNotEarlierMetricTensors) {
  Fresh f;
  // A trial vector with a longer cubic edge, the metric tensors left at the start cell.
  std::vector<double> trial = internal_block();
  const auto& K = shared::param_index();
  for (std::size_t m = 1; m <= 3; ++m) trial[static_cast<std::size_t>(97 + K.KCELL[m])] = 1.0 / (4.2 * 4.2);
  refine::usrpar(trial, kNpar);
  const auto& U = shared::params().AUSER;
  for (std::size_t m = 1; m <= 3; ++m) EXPECT_NEAR(U[static_cast<std::size_t>(97 + K.KCELL[m])], 4.2, 1e-12);
}

}  // namespace
