// Metric tensors of the phases and the small fixed formulas on the cell and on a
// site's displacement parameters.
//
// The metric tensor GMET is (a², b², c², bc cos alpha, ac cos beta, ab cos gamma), the
// reciprocal metric tensor GREC the same for the reciprocal cell, both symmetric
// tensors (shared::SymTensor). A full 3 x 3 matrix is nine numbers stored column by
// column.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "shared/phases.hpp"
#include "shared/symtensor.hpp"

namespace crystal {

class Model;

using Sym6 = shared::SymTensor;  // the older name, still used by refine/ and output/
using Mat3 = std::array<double, 9>;

// Element (i, j) of a column-major 3 x 3 matrix, i and j 1-based.
inline double& at(Mat3& m, int i, int j) { return m[static_cast<std::size_t>((j - 1) * 3 + (i - 1))]; }
inline double at(const Mat3& m, int i, int j) { return m[static_cast<std::size_t>((j - 1) * 3 + (i - 1))]; }

struct Metric {
  std::array<shared::SymTensor, shared::kMaxPhases + 1> GMET{};  // GMET[p], phase p = 1..16
  std::array<shared::SymTensor, shared::kMaxPhases + 1> GREC{};
};

// Metric tensor of the cell a, b, c (Å), alpha, beta, gamma (degrees).
shared::SymTensor cell_metric(const std::array<double, 6>& cell);

// Cell constants a, b, c, alpha, beta, gamma (degrees) of a metric tensor: the inverse
// of cell_metric.
std::array<double, 6> cell_constants(const shared::SymTensor& g);

// Inverse and determinant of a symmetric tensor (adjugate over determinant). No test
// for a zero determinant: callers that can meet one test `det` themselves.
shared::SymTensor syminv(const shared::SymTensor& t, double& det);

// For every phase: GREC from the six reciprocal-metric values in A at
// KPHBEG(p) + KCELL(1..6), and GMET its inverse. `A` is 1-based.
void metten(crystal::Model& m, const std::vector<double>& A);

// R(i,j) = s/4 T(i,j) for (1,1), (2,2), (3,3), (2,3), (1,3), (1,2); the other three
// elements of R are left as they are.
void sclten(const Mat3& t, double s, Mat3& r);

// Anisotropic displacement parameters beta11, beta22, beta33, beta12, beta13, beta23
// of one site of phase p: when beta22 to beta23 are all exactly 0, beta11 is an
// isotropic B and the six become the equivalent betas B/4 g*_ij; otherwise unchanged.
void betcon(const crystal::Model& m, std::span<double, 6> beta, int p);

// 4/3 times the weighted inner product of two symmetric 3 x 3 matrices (the elements
// 11, 22, 33 once, 12, 13, 23 twice). With X the metric tensor and Y a site's betas this
// is the site's equivalent isotropic B.
double qform(const Mat3& x, const Mat3& y);

// Lattice points per cell for the class-hkl condition code LC, doubled when the phase's
// operation list covers half of a centrosymmetric group (NCENTR = 1).
double lattice_factor(int LC, int NCENTR);

// CENFAC of every phase from its class-hkl condition code and NCENTR.
void clswgt(crystal::Model& m);

}  // namespace crystal
