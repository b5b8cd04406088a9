// Linear and lattice constraints: a parameter block whose constraints are read by the
// constraint reader and applied with hand-computed results, and the lattice equalities
// of each crystal system checked on the direct cell they give.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "control/constr.hpp"
#include "crystal/metric.hpp"
#include "shared/aplcon.hpp"
#include "shared/constraints.hpp"
#include "shared/vec1.hpp"
#include "tests/control/constr_fixture.hpp"
#include "tests/refine/refine_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

using constr_test::Fresh;

// Global block 1..20, one individual peak of four parameters (21..24), phase 1 at 25
// (one site g x y z at 49..52), phase 2 at 53 (one site at 77..80).
void two_phase_layout() {
  refine_test::two_phases_after_one_peak();
  tm().phases()[1].LAUEG = 5;  // orthorhombic and triclinic: no lattice equalities
  tm().phases()[2].LAUEG = 1;
  constr_test::set_labels({{"GLOBAL", 20}, {"PPP1_1.0.0", 4}, {"PHASE1", 24}, {"O1/O", 4}, {"PHASE2", 24},
                           {"O2/O", 4}});
}

std::vector<double>& A() { return tm().params().A; }

// Constraints written in another order than the parameters': each entry is found
// through its target. (Globals and scale factors take none: the reader refuses them.)
void constrained_block() {
  two_phase_layout();
  constr_test::set_codes({22, 23, 26, 49, 51, 52, 77, 79}, shared::kConstrained);
  constr_test::set_codes({1, 30, 50, 53, 54, 78}, shared::kRefined);
  Fresh::input({"A(26)=A(54)+0.001", "A(22)=2*A(30); A(23)=0.5", "A(49)=1-A(77)", "A(51)=0.5-A(50)", "A(52)=A(51)+2*A(50)", "A(77)=0.3", "A(79)=0.25+A(52)",
                "}"});
  control::constr(tm(), tm().params(), tm().labels());
  auto& a = A();
  a[1] = 0.1;
  a[3] = 0.7;
  a[22] = 9.0;
  a[23] = 9.0;
  a[25] = 1.5;
  a[26] = 9.0;
  a[30] = 0.02;
  a[49] = 9.0;
  a[50] = 0.1;
  a[51] = 9.0;
  a[52] = 9.0;
  a[53] = 3.0;
  a[54] = 0.004;
  a[77] = 0.6;
  a[79] = 9.0;
}

TEST(Aplcon, EveryConstrainedParameterTakesItsOwnConstraint) {
  Fresh f;
  constrained_block();
  ASSERT_EQ(tm().linear_constraints().LCTGT[1], 22);  // the reader's numbering
  ASSERT_EQ(tm().linear_constraints().LCTGT[3], 26);
  std::vector<double> before = A();
  shared::aplcon(tm(), A());
  const auto& a = A();
  EXPECT_DOUBLE_EQ(a[22], 0.04);   // a peak parameter takes its constraint: 2 x 0.02
  EXPECT_DOUBLE_EQ(a[23], 0.5);    // a peak constraint without a term gives its constant
  EXPECT_DOUBLE_EQ(a[26], 0.005);  // 0.004 + 0.001
  EXPECT_DOUBLE_EQ(a[49], 0.4);    // 1 - 0.6: A(77) is evaluated later, its old value counts
  EXPECT_DOUBLE_EQ(a[51], 0.4);    // 0.5 - 0.1
  EXPECT_DOUBLE_EQ(a[52], 0.6);    // the new A(51) + 2 x 0.1
  EXPECT_DOUBLE_EQ(a[77], 0.3);
  EXPECT_DOUBLE_EQ(a[79], 0.85);   // 0.25 + the new A(52)
  // Everything else is read only.
  for (int k : {1, 2, 3, 4, 20, 21, 24, 25, 30, 50, 53, 54, 78, 80})
    EXPECT_EQ(a[ix(k)], before[ix(k)]) << k;

  // Called again, only the constraint that read a parameter evaluated after it moves.
  shared::aplcon(tm(), A());
  EXPECT_DOUBLE_EQ(A()[49], 0.7);  // 1 - 0.3
  EXPECT_DOUBLE_EQ(A()[52], 0.6);
  EXPECT_DOUBLE_EQ(A()[79], 0.85);
}

TEST(Aplcon, ConstrainedCodeWithoutConstraintTableKeepsItsValue) {
  // A simulation reads no constraints while the codes stay as given.
  Fresh f;
  two_phase_layout();
  constr_test::set_codes({22, 26, 51}, shared::kConstrained);
  for (std::size_t k = 1; k <= 80; ++k) A()[k] = 0.01 * static_cast<double>(k);
  const std::vector<double> before = A();
  shared::aplcon(tm(), A());
  EXPECT_EQ(A(), before);
}

// Reciprocal metric of a cell into phase 1's lattice slots of A.
void put_cell(const std::array<double, 6>& cell) {
  double det = 0.0;
  const auto g = crystal::syminv(crystal::cell_metric(cell), det);
  const auto& K = tm().param_index();
  for (std::size_t m = 1; m <= 6; ++m) A()[ix(25 + K.KCELL[m])] = g[m - 1];
}

double& slot(int m) { return A()[ix(25 + tm().param_index().KCELL[ix(m)])]; }

// The direct cell that phase 1's lattice slots describe.
std::array<double, 6> cell_of_slots() {
  crystal::Sym6 g{};
  for (int m = 1; m <= 6; ++m) g[static_cast<std::size_t>(m - 1)] = slot(m);
  double det = 0.0;
  return crystal::cell_constants(crystal::syminv(g, det));
}

struct LatticeCase {
  int laueg;
  std::array<double, 6> cell;  // a cell of the system before a refinement step
  double new_g1;               // a*² after the step, the tied slots left behind
  double new_g4;               // b*c* cos alpha* after the step (rhombohedral), else unused
};

TEST(Aplcon, LatticeEqualitiesGiveTheCellOfTheCrystalSystem) {
  const double r3 = std::sqrt(3.0);
  const std::vector<LatticeCase> cases = {
      {6, {4.0, 4.0, 6.0, 90, 90, 90}, 1.0 / (4.1 * 4.1), 0.0},
      {7, {4.0, 4.0, 6.0, 90, 90, 90}, 1.0 / (4.1 * 4.1), 0.0},
      {9, {3.0, 3.0, 5.0, 90, 90, 120}, 4.0 / (3.0 * 3.2 * 3.2), 0.0},
      {12, {3.0, 3.0, 5.0, 90, 90, 120}, 4.0 / (3.0 * 3.2 * 3.2), 0.0},
      {13, {3.0, 3.0, 5.0, 90, 90, 120}, 4.0 / (3.0 * 3.2 * 3.2), 0.0},
      {14, {5.0, 5.0, 5.0, 90, 90, 90}, 1.0 / 26.0, 0.0},
      {15, {5.0, 5.0, 5.0, 90, 90, 90}, 1.0 / 26.0, 0.0},
      {8, {5.0, 5.0, 5.0, 80, 80, 80}, 0.045, 0.004},
      {10, {5.0, 5.0, 5.0, 80, 80, 80}, 0.045, 0.004},
  };
  for (const auto& t : cases) {
    Fresh f;
    two_phase_layout();
    tm().phases()[1].LAUEG = t.laueg;
    put_cell(t.cell);
    slot(1) = t.new_g1;
    if (t.laueg == 8 || t.laueg == 10) slot(4) = t.new_g4;
    shared::aplcon(tm(), A());
    const auto c = cell_of_slots();
    SCOPED_TRACE(t.laueg);
    EXPECT_NEAR(c[0], c[1], 1e-12);
    switch (t.laueg) {
      case 6:
      case 7:
        EXPECT_NEAR(c[0], 4.1, 1e-12);
        EXPECT_NEAR(c[2], 6.0, 1e-12);
        for (int i = 3; i < 6; ++i) EXPECT_NEAR(c[static_cast<std::size_t>(i)], 90.0, 1e-10);
        break;
      case 9:
      case 12:
      case 13:
        // a* = 2 / (a sqrt 3) on hexagonal axes
        EXPECT_NEAR(c[0], 2.0 / (r3 * std::sqrt(t.new_g1)), 1e-12);
        EXPECT_NEAR(c[0], 3.2, 1e-12);
        EXPECT_NEAR(c[2], 5.0, 1e-12);
        EXPECT_NEAR(c[3], 90.0, 1e-10);
        EXPECT_NEAR(c[4], 90.0, 1e-10);
        EXPECT_NEAR(c[5], 120.0, 1e-10);
        break;
      case 14:
      case 15:
        EXPECT_NEAR(c[2], c[0], 1e-12);
        EXPECT_NEAR(c[0], std::sqrt(26.0), 1e-12);
        for (int i = 3; i < 6; ++i) EXPECT_NEAR(c[static_cast<std::size_t>(i)], 90.0, 1e-10);
        break;
      default: {
        // Rhombohedral axes: with x = cos alpha* = G4/G1, cos alpha = -x / (1 + x).
        EXPECT_NEAR(c[2], c[0], 1e-12);
        const double x = t.new_g4 / t.new_g1;
        const double alpha = std::acos(-x / (1.0 + x)) * 180.0 / std::numbers::pi;
        for (int i = 3; i < 6; ++i) EXPECT_NEAR(c[static_cast<std::size_t>(i)], alpha, 1e-10);
        break;
      }
    }
  }
}

TEST(Aplcon, SystemsWithoutEqualitiesLeaveTheLatticeAlone) {
  for (int laueg : {1, 2, 3, 4, 5}) {
    Fresh f;
    two_phase_layout();
    tm().phases()[1].LAUEG = laueg;
    put_cell({5.0, 6.0, 7.0, 80, 95, 100});
    slot(1) = 0.05;
    const std::vector<double> before = A();
    shared::aplcon(tm(), A());
    EXPECT_EQ(A(), before) << laueg;
  }
}

}  // namespace
