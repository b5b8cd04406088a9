// The normal matrix of the least-squares cycle from the derivative rows of the points,
// built from the non-zero derivatives of each point only.
//
// The points are taken in fixed blocks of consecutive points, a span of blocks at a
// time. The derivative rows of each block are formed (blocks split across threads, each
// chunk of blocks with its own walk) and gathered at once into a dense panel over the
// union of the block's non-zero columns; then every block updates the packed matrix by
// a rank-k product of its panel with itself (k the points of the block), the columns of
// the matrix split across threads, a few rows by a few columns of elements held in
// registers while the points go by. Every element is owned by one thread and receives
// its terms point after point in ascending point order, starting from its value before
// the build, each product rounded and then added (never fused): the same sequence of
// operations as a point-by-point accumulation, so the result is the same bits for any
// number of threads, any block size and any vector width.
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
  // Doubles per vector operation of the update: 0 for the machine's widest (see
  // normal_matrix_lanes), 2 for SSE2 pairs everywhere. The same bits either way.
  int lanes = 0;
};

// Adds sum_i W(i) d_i d_i' to NORMAT (packed upper triangle, refine/cholesky.hpp,
// length packed_size(n)) and sum_i W(i) R(i) d_i to RHS (1..n). RHS is accumulated in
// long double per element, as the cycle has always done.
void build_normal_matrix(const NormalMatrixInput& in, std::vector<double>& NORMAT, std::vector<double>& RHS);

// Doubles per vector operation of the rank-k update on this machine: 4 where the
// processor has AVX, else 2 (SSE2). The results are the same bits either way.
int normal_matrix_lanes();

// Points per block of the rank-k update (fixed: not a function of the thread count).
inline constexpr int kNormalBlock = 32;

}  // namespace refine
