// Cholesky factorisation, substitution and inversion on packed upper triangles
// (Golub and Van Loan, Matrix Computations, 4th ed., sections 4.2 and 3.1). Every inner
// product is accumulated in extended precision and rounded once when stored: the
// normal matrices of a refinement are often badly conditioned.
#include "refine/cholesky.hpp"

#include <cmath>

#include "shared/jobend.hpp"
#include "shared/vec1.hpp"

namespace refine {

namespace {

using Sum = long double;

// Column j of a packed matrix starts after this many entries (IROW).
inline std::size_t col(int j) { return static_cast<std::size_t>(j) * static_cast<std::size_t>(j - 1) / 2; }
using shared::ix;

}  // namespace

void cholds(int n, const std::vector<double>& M, std::vector<double>& U, double tol,
            const std::function<std::string(int)>& variable, const std::function<void()>& before_stop) {
  const int i = cholesky_factor(n, M, U, tol);
  if (i == 0) return;
  if (before_stop) before_stop();
  shared::jobend("The coefficient matrix is not positive definite" +
                 (variable ? ": no positive pivot for " + variable(i) +
                                 " (it does not change the pattern, or other refined parameters change it the "
                                 "same way)"
                           : std::string()));
}

int cholesky_factor(int n, const std::vector<double>& M, std::vector<double>& U, double tol) {
  if (U.size() < packed_size(n)) U.resize(packed_size(n));
  // Row by row: row i of U needs the columns of U above it, U(k, i) and U(k, j) for
  // k < i, which are contiguous in the packed layout.
  for (int i = 1; i <= n; ++i) {
    const std::size_t ci = col(i);
    Sum d = M[ci + ix(i)];
    for (int k = 1; k < i; ++k) d -= static_cast<Sum>(U[ci + ix(k)]) * U[ci + ix(k)];
    // Tested before the root, and so that a NaN pivot fails as well.
    if (!(d > static_cast<Sum>(tol))) return i;
    const double uii = static_cast<double>(std::sqrt(d));
    U[ci + ix(i)] = uii;
    for (int j = i + 1; j <= n; ++j) {
      const std::size_t cj = col(j);
      Sum s = M[cj + ix(i)];
      for (int k = 1; k < i; ++k) s -= static_cast<Sum>(U[ci + ix(k)]) * U[cj + ix(k)];
      U[cj + ix(i)] = static_cast<double>(s / uii);
    }
  }
  return 0;
}

void cholsl(int n, const std::vector<double>& U, std::vector<double>& x, const std::vector<double>& b) {
  if (x.size() < ix(n) + 1) x.resize(ix(n) + 1);
  // Forward, U'y = b: y(j) needs column j of U above the diagonal.
  for (int j = 1; j <= n; ++j) {
    const std::size_t cj = col(j);
    Sum s = b[ix(j)];
    for (int k = 1; k < j; ++k) s -= static_cast<Sum>(U[cj + ix(k)]) * x[ix(k)];
    x[ix(j)] = static_cast<double>(s / U[cj + ix(j)]);
  }
  // Back, U x = y: x(i) needs row i of U right of the diagonal.
  for (int i = n; i >= 1; --i) {
    Sum s = x[ix(i)];
    for (int m = i + 1; m <= n; ++m) s -= static_cast<Sum>(U[col(m) + ix(i)]) * x[ix(m)];
    x[ix(i)] = static_cast<double>(s / U[col(i) + ix(i)]);
  }
}

void cholinv(std::vector<double>& U, int n) {
  // W = U^-1 row by row; W(i, j) overwrites U(i, j), which no later step reads: the
  // rows below i still hold U, and row i is read only left of j.
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) {
      const std::size_t cj = col(j);
      Sum s = i == j ? 1.0L : 0.0L;
      for (int l = i; l < j; ++l) s -= static_cast<Sum>(U[col(l) + ix(i)]) * U[cj + ix(l)];
      U[cj + ix(i)] = static_cast<double>(s / U[cj + ix(j)]);
    }
  }
  // M^-1 = W W': element (l, j), l <= j, is the product of rows l and j of W from
  // column j on. Written in increasing position; every element a later sum reads lies
  // at a later position, so W is overwritten in place.
  for (int j = 1; j <= n; ++j) {
    for (int l = 1; l <= j; ++l) {
      Sum s = 0.0L;
      for (int m = j; m <= n; ++m) {
        const std::size_t cm = col(m);
        s += static_cast<Sum>(U[cm + ix(l)]) * U[cm + ix(j)];
      }
      U[col(j) + ix(l)] = static_cast<double>(s);
    }
  }
}

}  // namespace refine
