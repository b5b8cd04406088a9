// The normal matrix of the least-squares cycle from the derivative rows of the points,
// built from the non-zero derivatives of each point only.
//
// The points are taken in fixed blocks of consecutive points. The derivative rows of a
// block are formed (by any thread, each with its own walk, its blocks in ascending
// order) and laid out at once as a dense panel over the union of the block's non-zero
// columns; every block then updates the packed matrix by a rank-k product of its
// panel with itself (k the points of the block), the columns of the matrix split into
// fixed groups, each group taking the blocks in point order, a few rows by a few
// columns of elements held in registers while the points go by. The threads take
// whatever is ready (a group whose next panel is formed, else the next block to form),
// a bounded ring of panels between the two. Every element belongs to one group and
// receives its terms point after point in ascending point order, starting from its
// value before the build, each term by one fused multiply-add c = fma(W d_a, d_b, c)
// (the factor W d_a rounded first): the same sequence of operations as a
// point-by-point accumulation written with std::fma, so the result is the same bits
// for any number of threads, any block size and any vector width, on any machine.
//
// A large problem is first cut into chunks of points fixed by its size
// (normal_matrix_chunks): each chunk is summed that way on one thread, from panels
// that no other core reads, and the chunks' sums are added in chunk order.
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
  // Doubles per vector operation of the update at most: 0 for the machine's widest
  // (see normal_matrix_lanes), 4 for AVX2, 1 for one std::fma at a time. The same bits
  // either way.
  int lanes = 0;
};

// Adds sum_i W(i) d_i d_i' to NORMAT (packed upper triangle, refine/cholesky.hpp,
// length packed_size(n)) and sum_i W(i) R(i) d_i to RHS (1..n). RHS is accumulated in
// long double per element, as the cycle has always done.
void build_normal_matrix(const NormalMatrixInput& in, std::vector<double>& NORMAT, std::vector<double>& RHS);

// The chunks of the points: chunk k holds points first[k] .. first[k+1] - 1 (whole
// blocks of kNormalBlock but the last). A problem with many variables and points is cut
// into chunks fixed by n and NPTS alone, shorter along the points (the threads take
// them in order, and the last ones decide when the build ends); each chunk is summed as above from zero (the
// first from the matrix's value before the build), and the chunks' sums are then added
// element by element in chunk order. One chunk (the rest: fewer variables or points,
// rows formed in order on one thread) is the point-by-point sum itself.
std::vector<int> normal_matrix_chunks(int n, int NPTS, bool rows_in_parallel);

// Doubles per fused multiply-add of the rank-k update on this machine: 8 where the
// processor has AVX-512F, 4 where it has AVX and FMA, else 1 (std::fma, exact but slow
// without FMA hardware). The results are the same bits either way.
int normal_matrix_lanes();

// Points per block of the rank-k update (fixed: not a function of the thread count).
inline constexpr int kNormalBlock = 128;

}  // namespace refine
