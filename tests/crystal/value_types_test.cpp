// The small value types of the foundation: the symmetric tensor with its forms, and
// 1-based storage.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "crystal/metric.hpp"
#include "shared/symtensor.hpp"
#include "shared/vec1.hpp"

namespace {

// The full 3 x 3 matrix of a symmetric tensor, and u'M v by explicit sums: a second
// route to the forms.
using M33 = std::array<std::array<double, 3>, 3>;
M33 full_matrix(const shared::SymTensor& t) {
  return {{{t.t11(), t.t12(), t.t13()}, {t.t12(), t.t22(), t.t23()}, {t.t13(), t.t23(), t.t33()}}};
}
double product(const M33& m, const std::array<double, 3>& a, const std::array<double, 3>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) s += a[i] * m[i][j] * b[j];
  return s;
}

TEST(SymTensor, FormsAgreeWithTheFullMatrix) {
  const shared::SymTensor g = crystal::cell_metric({5.1, 6.3, 7.2, 81.0, 97.0, 104.0});
  const M33 m = full_matrix(g);
  const std::array<std::array<double, 3>, 4> v = {{{1, 0, 0}, {1, -2, 3}, {-4, 1, 2}, {0.5, 0.25, -0.75}}};
  for (const auto& a : v) {
    EXPECT_NEAR(g.quad(a), product(m, a, a), 1e-12 * product(m, a, a)) << a[0] << a[1] << a[2];
    for (const auto& b : v) {
      EXPECT_NEAR(g.form(a, b), product(m, a, b), 1e-11) << a[0] << a[1] << a[2];
      EXPECT_DOUBLE_EQ(g.form(a, b), g.form(b, a));
    }
  }
}

// 1/d² from the reciprocal metric against the textbook formulas of a cubic and a
// hexagonal cell (Giacovazzo, Fundamentals of Crystallography, table 2.1).
TEST(SymTensor, InverseSquaredSpacingOfCubicAndHexagonalCells) {
  double det = 0.0;
  const shared::SymTensor cubic = crystal::syminv(crystal::cell_metric({4.0, 4.0, 4.0, 90.0, 90.0, 90.0}), det);
  EXPECT_NEAR(cubic.quad(1, 1, 1), 3.0 / 16.0, 1e-15);
  EXPECT_NEAR(cubic.quad(2, 0, 0), 4.0 / 16.0, 1e-15);
  const double a = 3.2, c = 5.2;
  const shared::SymTensor hex = crystal::syminv(crystal::cell_metric({a, a, c, 90.0, 90.0, 120.0}), det);
  for (const auto& [h, k, l] : {std::array<int, 3>{1, 0, 0}, {1, 1, 0}, {1, -1, 2}, {2, 1, 3}}) {
    const double expected = 4.0 / 3.0 * (h * h + h * k + k * k) / (a * a) + double(l * l) / (c * c);
    EXPECT_NEAR(hex.quad(h, k, l), expected, 1e-14) << h << k << l;
  }
}

TEST(SymTensor, ComponentsInTheirStoredOrder) {
  shared::SymTensor t{11, 22, 33, 23, 13, 12};
  const std::array<double, 6> order = {11, 22, 33, 23, 13, 12};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(t[i], order[i]);
  t[4] = -1.0;
  EXPECT_EQ(t.t13(), -1.0);
}

TEST(Vec1, OneBasedIndexChecked) {
  shared::Vec1<int> v(4, 0);  // entries 1..3
  v(1) = 7;
  v(3) = 9;
  EXPECT_EQ(v[1], 7);
  EXPECT_EQ(v.last(), 3);
  EXPECT_THROW(v(4), std::out_of_range);
  EXPECT_THROW(v(-1), std::out_of_range);
  const auto& c = v;
  EXPECT_EQ(c(3), 9);
  EXPECT_THROW(c(4), std::out_of_range);
  EXPECT_EQ(shared::Vec1<int>().last(), 0);
}

TEST(Vec1, HoldGrowsWithTheFillAndNeverShrinks) {
  shared::Vec1<double> v(3, 2.0);
  v.hold(5, 1.0);
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v(2), 2.0);
  EXPECT_EQ(v(5), 1.0);
  v.hold(1);
  EXPECT_EQ(v.size(), 6u);
  // A routine taking a plain vector reads the same entries.
  const std::vector<double>& plain = v;
  EXPECT_EQ(plain[shared::ix(5)], 1.0);
}

}  // namespace
