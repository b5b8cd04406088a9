// The normal matrix of the least-squares cycle from the derivative rows of the points,
// built from the non-zero derivatives of each point only.
//
// The points are taken in fixed blocks of consecutive points. The derivative rows of a
// span of blocks are formed first (points split across threads, each chunk with its own
// walk), each block gathered into a dense panel over the union of its non-zero columns;
// then every block updates the packed matrix by a rank-k product of its panel with
// itself (k the points of the block), the columns of the matrix split across threads.
// Every element is owned by one thread and receives its terms point after point in
// ascending point order, starting from its value before the build: the same sequence
// of additions as a point-by-point accumulation, so the result is the same bits for any
// number of threads and any block size.
#pragma once

#include <functional>
#include <vector>

#include "pattern/walk.hpp"

namespace refine {

// Fills DERIV(1..n) with the derivatives of point i (1-based). Within one chunk the
// points come in ascending order with the chunk's own walk.
using DerivativeRow = std::function<void(int i, std::vector<double>& DERIV, pattern::ReflectionWalk& walk)>;

struct NormalMatrixInput {
  int n = 0;     // variables
  int NPTS = 0;  // points 1..NPTS
  // Weight and residual of each point (1-based); a point of weight 0 adds nothing.
  const std::vector<double>* W = nullptr;
  const std::vector<double>* R = nullptr;
  DerivativeRow row;
  // False when the rows must be formed on one thread in point order (a derivative
  // source that keeps state of its own between points).
  bool rows_in_parallel = true;
};

// Adds sum_i W(i) d_i d_i' to NORMAT (packed upper triangle, refine/cholesky.hpp,
// length packed_size(n)) and sum_i W(i) R(i) d_i to RHS (1..n). RHS is accumulated in
// long double per element, as the cycle has always done.
void build_normal_matrix(const NormalMatrixInput& in, std::vector<double>& NORMAT, std::vector<double>& RHS);

// Points per block of the rank-k update (fixed: not a function of the thread count).
inline constexpr int kNormalBlock = 32;

}  // namespace refine
