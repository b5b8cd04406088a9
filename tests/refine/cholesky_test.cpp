// Packed Cholesky factorisation, solution and inverse: a 2 x 2 matrix solved by hand, a
// random 60 x 60 matrix against numpy (tools/gen_refine_fixtures.py), a 400 x 400
// matrix checked by multiplying back, and the stop on a matrix without a positive
// pivot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "refine/cholesky.hpp"
#include "tests/refine/refine_fixture.hpp"

namespace {

using refine::packed_index;
using refine::packed_size;
using refine_test::Fresh;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kNotPositive = "The coefficient matrix is not positive definite";

// Largest absolute difference over the largest absolute reference value, entries 1..n.
double rel_diff(const std::vector<double>& got, const std::vector<double>& ref, std::size_t n) {
  double d = 0.0, m = 0.0;
  for (std::size_t i = 1; i <= n; ++i) {
    d = std::max(d, std::abs(got[i] - ref[i]));
    m = std::max(m, std::abs(ref[i]));
  }
  return d / m;
}

TEST(Cholesky, PackedPositionsColumnByColumn) {
  EXPECT_EQ(packed_index(1, 1), 1u);
  EXPECT_EQ(packed_index(1, 2), 2u);
  EXPECT_EQ(packed_index(2, 2), 3u);
  EXPECT_EQ(packed_index(3, 2), 5u);  // (2, 3): either order
  EXPECT_EQ(packed_index(400, 400), 80200u);
  EXPECT_EQ(packed_size(400), 80201u);
}

// [[4, 2], [2, 3]]: U = [[2, 1], [0, sqrt 2]], M^-1 = [[3/8, -1/4], [-1/4, 1/2]],
// M^-1 (10, 9) = (3/2, 2). The factor is exact to the rounding of sqrt 2; the solution
// and the inverse carry that rounding, so they agree to the last bits.
TEST(Cholesky, TwoByTwoByHandToTheRoundingOfSqrt2) {
  Fresh f;
  const std::vector<double> M{0.0, 4.0, 2.0, 3.0};
  std::vector<double> U;
  refine::cholds(2, M, U, 0.0);
  EXPECT_EQ(U[1], 2.0);
  EXPECT_EQ(U[2], 1.0);
  EXPECT_EQ(U[3], std::sqrt(2.0));
  EXPECT_EQ(M, (std::vector<double>{0.0, 4.0, 2.0, 3.0}));  // the matrix is kept

  std::vector<double> x(3, 0.0);
  refine::cholsl(2, U, x, {0.0, 10.0, 9.0});
  EXPECT_DOUBLE_EQ(x[1], 1.5);
  EXPECT_DOUBLE_EQ(x[2], 2.0);

  refine::cholinv(U, 2);
  EXPECT_DOUBLE_EQ(U[1], 0.375);
  EXPECT_DOUBLE_EQ(U[2], -0.25);
  EXPECT_DOUBLE_EQ(U[3], 0.5);
}

TEST(Cholesky, OneVariable) {
  Fresh f;
  std::vector<double> U;
  refine::cholds(1, {0.0, 6.25}, U, 0.0);
  EXPECT_EQ(U[1], 2.5);
  std::vector<double> x{0.0, 5.0};
  refine::cholsl(1, U, x, x);  // in place
  EXPECT_DOUBLE_EQ(x[1], 0.8);
  refine::cholinv(U, 1);
  EXPECT_DOUBLE_EQ(U[1], 0.16);
}

TEST(Cholesky, RandomSixtyBySixtyAgreesWithNumpy) {
  Fresh f;
  const auto v = refine_test::numbers("cholesky60.txt");
  refine_test::Cursor in{v};
  const int n = static_cast<int>(in.next());
  ASSERT_EQ(n, 60);
  const std::size_t np = packed_size(n) - 1;
  const auto b = in.block(60);
  const auto M = in.block(np);
  const auto U_ref = in.block(np);
  const auto x_ref = in.block(60);
  const auto inv_ref = in.block(np);

  std::vector<double> U;
  refine::cholds(n, M, U, 0.0);
  EXPECT_LT(rel_diff(U, U_ref, np), 1e-12);

  std::vector<double> x(61, 0.0);
  refine::cholsl(n, U, x, b);
  EXPECT_LT(rel_diff(x, x_ref, 60), 1e-12);
  std::vector<double> y = b;  // the solution written over the right-hand side
  refine::cholsl(n, U, y, y);
  EXPECT_EQ(y, x);

  refine::cholinv(U, n);
  EXPECT_LT(rel_diff(U, inv_ref, np), 1e-12);
}

// The largest matrix of a refinement: M = B B'/n + I from a fixed pseudo-random B.
// Factor, solve and invert are checked by multiplying back with M.
TEST(Cholesky, FourHundredVariablesMultiplyBack) {
  Fresh f;
  const int n = 400;
  const auto un = static_cast<std::size_t>(n);
  std::uint64_t seed = 88172645463325252ull;
  auto random = [&seed] {  // xorshift64, uniform in [-1, 1)
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<double>(seed >> 11) / 4503599627370496.0 - 1.0;
  };
  std::vector<double> B(un * un);
  for (auto& e : B) e = random();
  std::vector<double> M(packed_size(n), 0.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) {
      double s = i == j ? 1.0 : 0.0;
      for (std::size_t k = 0; k < un; ++k)
        s += B[static_cast<std::size_t>(i - 1) * un + k] * B[static_cast<std::size_t>(j - 1) * un + k] / n;
      M[packed_index(i, j)] = s;
    }
  auto m = [&M](int i, int j) { return M[packed_index(i, j)]; };

  std::vector<double> U;
  refine::cholds(n, M, U, 0.0);
  std::vector<double> b(un + 1, 0.0), x(un + 1, 0.0);
  for (std::size_t i = 1; i <= un; ++i) b[i] = random();
  refine::cholsl(n, U, x, b);
  double residual = 0.0;
  for (int i = 1; i <= n; ++i) {
    double s = -b[static_cast<std::size_t>(i)];
    for (int j = 1; j <= n; ++j) s += m(i, j) * x[static_cast<std::size_t>(j)];
    residual = std::max(residual, std::abs(s));
  }
  EXPECT_LT(residual, 1e-12);

  refine::cholinv(U, n);
  double off = 0.0;
  for (int i = 1; i <= n; i += 7)  // rows spread over the matrix
    for (int j = 1; j <= n; ++j) {
      double s = i == j ? -1.0 : 0.0;
      for (int k = 1; k <= n; ++k) s += m(i, k) * U[packed_index(k, j)];
      off = std::max(off, std::abs(s));
    }
  EXPECT_LT(off, 1e-12);
}

TEST(Cholesky, NoPositivePivotStopsTheJob) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    int n;
    std::vector<double> M;
    double tol;
  };
  const std::vector<Case> cases = {
      {"a parameter without influence (zero diagonal)", 2, {0.0, 0.0, 0.0, 3.0}, 0.0},
      {"zero in a later row", 2, {0.0, 3.0, 0.0, 0.0}, 0.0},
      {"two parameters with the same influence", 2, {0.0, 4.0, 2.0, 1.0}, 0.0},
      {"indefinite", 2, {0.0, 1.0, 2.0, 1.0}, 0.0},
      {"negative first element", 1, {0.0, -1.0}, 0.0},
      {"pivot at the threshold", 1, {0.0, 1e-3}, 1e-3},
      {"not a number", 2, {0.0, 1.0, 0.0, nan}, 0.0},
      // Rounding never leaves an exact zero: a pivot of 1e-14 of its diagonal element is
      // two columns alike to the last digits, at any scale of the parameters.
      {"two parameters alike to rounding", 2, {0.0, 1.0, 1.0, 1.0 + 1e-14}, 0.0},
      {"the same at another scale", 2, {0.0, 1e-20, 1e-8, 1e4 * (1.0 + 1e-14)}, 0.0},
      {"a pivot of half the threshold", 2, {0.0, 1.0, 1.0, 1.0 + 0.5 * refine::kSingularPivot}, 0.0},
  };
  for (const auto& c : cases) {
    Fresh f;
    std::vector<double> U;
    EXPECT_TRUE(Fresh::stops([&] { refine::cholds(c.n, c.M, U, c.tol); })) << c.what;
    EXPECT_THAT(f.out.str(), HasSubstr(Fresh::message_line(kNotPositive))) << c.what;
  }
}

// A correlation of 1 - 1e-8 (pivot 2e-8 of its diagonal element) is steep but
// determined: it factors, and the solution is the exact one.
TEST(Cholesky, StronglyCorrelatedButDeterminedFactors) {
  Fresh f;
  const double e = 2e-8;
  std::vector<double> U;
  refine::cholds(2, {0.0, 1.0, 1.0, 1.0 + e}, U, 0.0);
  std::vector<double> x(3, 0.0);
  // [[1, 1], [1, 1 + e]] x = (2, 2 + e) has x = (1, 1).
  refine::cholsl(2, U, x, {0.0, 2.0, 2.0 + e});
  EXPECT_NEAR(x[1], 1.0, 1e-7);
  EXPECT_NEAR(x[2], 1.0, 1e-7);
}

// The stop names the variable whose pivot failed and the earlier ones that reproduce its
// column (by their weight in the normalised matrix), or says it has no influence.
TEST(Cholesky, TheStopNamesTheParametersThePatternCannotTellApart) {
  auto name = [](int v) { return "v" + std::to_string(v); };
  struct Case {
    const char* what;
    int n;
    std::vector<double> M;
    const char* message;
  };
  // Columns of a 3 x 3 matrix B'B from rows b1 = (1, 0, 1), b2 = (0, 2, 2), b3 = (1, 1, 2):
  // column 3 of B is column 1 plus column 2 / 1, so variable 3 is v1 + v2.
  const std::vector<Case> cases = {
      {"no influence", 3, {0.0, 2.0, 1.0, 5.0, 0.0, 0.0, 0.0}, ": v3 does not change the pattern; give it code 0"},
      {"the same influence at another scale", 2, {0.0, 4.0, 2.0, 1.0},
       ": v2 changes the pattern as v1 does, so the pattern cannot tell them apart; refine fewer of them (give one "
       "of them code 0)"},
      {"a combination of two", 3, {0.0, 2.0, 1.0, 5.0, 3.0, 6.0, 9.0},
       ": v3 changes the pattern as v2 and v1 do together, so the pattern cannot tell them apart"},
  };
  for (const auto& c : cases) {
    Fresh f;
    std::vector<double> U;
    EXPECT_TRUE(Fresh::stops([&] { refine::cholds(c.n, c.M, U, 0.0, name); })) << c.what;
    EXPECT_THAT(f.out.str(), HasSubstr(std::string(kNotPositive) + c.message)) << c.what;
  }
}

// A matrix that factors with a pivot below kNearlySingularPivot of its diagonal element
// names, for the warning, the variable and the earlier ones that nearly reproduce it,
// with 1 - R**2 (here e / (1 + e) for [[1, 1], [1, 1 + e]]); a pivot above it, however
// small, gives nothing. A stop names such a dependence as the cause of its step.
TEST(Cholesky, ANearlySingularMatrixNamesItsNearDependence) {
  auto name = [](int v) { return "v" + std::to_string(v); };
  const struct {
    double e;
    const char* text;
  } cases[] = {
      {2e-8, ""},
      {2e-10, "v2 changes the pattern nearly as v1 does (1 - R**2 = 2.0E-10)"},
      // A third variable of its own leaves the dependence of the first two as it is.
      {5e-11, "v2 changes the pattern nearly as v1 does (1 - R**2 = 5.0E-11)"},
  };
  for (const auto& c : cases) {
    Fresh f;
    std::vector<double> U;
    const std::vector<double> M = {0.0, 1.0, 1.0, 1.0 + c.e, 0.0, 0.0, 3.0};
    refine::cholds(3, M, U, 0.0, name);
    EXPECT_EQ(refine::near_dependence(3, M, U, name), c.text) << c.e;
  }
}

// A stop names the weakest dependence of the matrix before its step as the step's cause
// when the variable whose pivot failed takes part in it, whatever its 1 - R**2 (a step
// along a dependence above the warning level runs away as well); a dependence the failed
// variable has no part in is not named.
TEST(Cholesky, AStopNamesTheDependenceItsStepRanAlong) {
  auto name = [](int v) { return "v" + std::to_string(v); };
  const struct {
    const char* what;
    refine::Dependence before;
    const char* cause;  // "": none named
  } cases[] = {
      {"nearly singular, the failed v2 in it", {"v9 is the cause", 2e-10, {2, 1}},
       "; the step that led here came from a nearly singular normal matrix, in which v9 is the cause"},
      {"above the warning level, the failed v2 in it", {"v9 is the cause", 3e-7, {1, 2}},
       "; the step that led here came from the normal matrix before it, in which v9 is the cause"},
      {"the failed v2 not in it", {"v9 is the cause", 2e-10, {1, 3}}, ""},
  };
  for (const auto& c : cases) {
    Fresh f;
    std::vector<double> U;
    const auto cause = [&c](int failed) { return refine::step_cause(c.before, failed); };
    EXPECT_TRUE(Fresh::stops([&] { refine::cholds(2, {0.0, 1.0, 1.0, 1.0}, U, 0.0, name, nullptr, cause); }))
        << c.what;
    const std::string out = f.out.str();
    EXPECT_THAT(out, HasSubstr("v2 changes the pattern as v1 does")) << c.what;
    if (*c.cause != '\0')
      EXPECT_THAT(out, HasSubstr(c.cause)) << c.what;
    else
      EXPECT_THAT(out, Not(HasSubstr("the step that led here"))) << c.what;
  }
}

}  // namespace
