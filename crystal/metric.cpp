/*
 * Converts between cell constants and metric tensors, expands an isotropic B into betas and
 * derives a lattice multiplicity for each phase. metten copies the reciprocal metric out of the
 * parameter vector and inverts it with syminv. betcon reads that stored GREC, so metten has to run
 * again after the cell parameters change.
 */
#include "crystal/metric.hpp"

#include <algorithm>
#include <cmath>

#include "shared/controls.hpp"
#include "crystal/model.hpp"
#include "shared/params.hpp"
#include "shared/units.hpp"

namespace crystal {

shared::SymTensor cell_metric(const std::array<double, 6>& cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  return {a * a, b * b, c * c, b * c * std::cos(cell[3] * shared::kDegToRad), a * c * std::cos(cell[4] * shared::kDegToRad),
          a * b * std::cos(cell[5] * shared::kDegToRad)};
}

std::array<double, 6> cell_constants(const shared::SymTensor& g) {
  // The diagonal elements must be positive: they are squared lengths, and the angles below divide
  // by their roots.
  const double a = std::sqrt(g.t11()), b = std::sqrt(g.t22()), c = std::sqrt(g.t33());
  // Rounding may carry a cosine a hair past 1 for a degenerate cell.
  auto angle = [](double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)) * shared::kRadToDeg; };
  return {a, b, c, angle(g.t23() / (b * c)), angle(g.t13() / (a * c)), angle(g.t12() / (a * b))};
}

shared::SymTensor syminv(const shared::SymTensor& t, double& det) {
  // e, h and l are the cofactors of elements 22, 23 and 12, so det is the expansion along the
  // second row and all three serve again in the inverse.
  const double e = t.t11() * t.t33() - t.t13() * t.t13();
  const double h = t.t12() * t.t13() - t.t11() * t.t23();
  const double l = t.t13() * t.t23() - t.t12() * t.t33();
  det = l * t.t12() + h * t.t23() + e * t.t22();
  const double r = 1.0 / det;
  return {(t.t33() * t.t22() - t.t23() * t.t23()) * r, e * r, (t.t11() * t.t22() - t.t12() * t.t12()) * r, h * r,
          (t.t23() * t.t12() - t.t13() * t.t22()) * r, l * r};
}

void metten(crystal::Model& m, const std::vector<double>& A) {
  const auto& k = m.param_index();
  auto& mt = m.metric();
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    for (int i = 1; i <= 6; ++i) mt.GREC[p][i - 1] = A[static_cast<std::size_t>(k.KPHBEG[p] + k.KCELL[i])];
    double det = 0.0;
    mt.GMET[p] = syminv(mt.GREC[p], det);
  }
}

void sclten(const Mat3& t, double s, Mat3& r) {
  const double f = 0.25 * s;
  for (auto [i, j] : {std::pair{1, 1}, {2, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}}) at(r, i, j) = f * at(t, i, j);
}

void betcon(const crystal::Model& m, std::span<double, 6> beta, int p) {
  // The test is exact, so a single non-zero entry marks the site as anisotropic and keeps its
  // values.
  if (beta[1] != 0.0 || beta[2] != 0.0 || beta[3] != 0.0 || beta[4] != 0.0 || beta[5] != 0.0) return;
  const shared::SymTensor& g = m.metric().GREC[static_cast<std::size_t>(p)];
  Mat3 t{};
  at(t, 1, 1) = g.t11();
  at(t, 2, 2) = g.t22();
  at(t, 3, 3) = g.t33();
  at(t, 2, 3) = g.t23();
  at(t, 1, 3) = g.t13();
  at(t, 1, 2) = g.t12();
  Mat3 r{};
  // With B = 2 and a reciprocal element 11 of 0.01, beta11 becomes 0.25 * 2 * 0.01 = 0.005.
  sclten(t, beta[0], r);
  beta[0] = at(r, 1, 1);
  beta[1] = at(r, 2, 2);
  beta[2] = at(r, 3, 3);
  // The betas run 12, 13, 23, the reverse of the tensor's 23, 13, 12.
  beta[3] = at(r, 1, 2);
  beta[4] = at(r, 1, 3);
  beta[5] = at(r, 2, 3);
  // Cross terms this small are what is left of a right angle, not a real coupling.
  for (std::size_t i = 3; i < 6; ++i)
    if (std::abs(beta[i]) < 4.9999e-7) beta[i] = 0.0;
}

double qform(const Mat3& x, const Mat3& y) {
  const double sum = at(x, 1, 1) * at(y, 1, 1) + at(x, 2, 2) * at(y, 2, 2) + at(x, 3, 3) * at(y, 3, 3) +
                     2.0 * (at(x, 1, 2) * at(y, 1, 2) + at(x, 1, 3) * at(y, 1, 3) + at(x, 2, 3) * at(y, 2, 3));
  // For betas B/4 g*_ij and the matching metric tensor the sum is 3B/4, because a tensor times its
  // inverse has trace 3; the factor brings back B.
  return 1.333333 * sum;
}

double lattice_factor(int LC, int NCENTR) {
  double points = 1.0;
  switch (LC) {
    case 4:   // A
    case 5:   // B
    case 6:   // C
    case 13:  // I
      points = 2.0;
      break;
    case 7:  // F
      points = 4.0;
      break;
    case 14:  // R obverse
    case 15:  // R reverse
      points = 3.0;
      break;
    default:
      // No condition (0), the index order of rhombohedral axes (21), and any other
      // condition a user puts on class hkl: no centring, a primitive lattice.
      break;
  }
  // An F lattice (LC = 7) with NCENTR = 1 gives 2 * 4 = 8.
  return NCENTR == 1 ? 2.0 * points : points;
}

void clswgt(crystal::Model& m) {
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    auto& ph = m.phases()[static_cast<std::size_t>(p)];
    ph.CENFAC = lattice_factor(ph.ICOND[7], ph.NCENTR);
  }
}

}  // namespace crystal
