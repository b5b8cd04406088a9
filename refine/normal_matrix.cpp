#include "refine/normal_matrix.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "refine/cholesky.hpp"
#include "shared/parallel.hpp"

namespace refine {

namespace {

constexpr std::size_t u(int i) { return static_cast<std::size_t>(i); }

// Points whose rows are held at one time (a multiple of the block): bounds the memory
// of the rows whatever the number of points, and keeps the rows of a span and its
// panels in the caches (larger spans measured slower on one thread).
constexpr int kSpan = 128 * kNormalBlock;
// Points worth a thread of their own when the rows are formed.
constexpr int kRowGrain = 256;

// The non-zero derivatives of the points of a span: point o (0-based in the span) has
// len[o] of them, columns col[o n + t] and values d[o n + t], t < len[o].
struct SparseRows {
  int n = 0;
  std::vector<int> len, col;
  std::vector<double> d;
  void hold(int points, int n_) {
    n = n_;
    len.assign(u(points), 0);
    col.assign(u(points) * u(n), 0);
    d.assign(u(points) * u(n), 0.0);
  }
};

// One block of points as a dense panel over the union of its non-zero columns:
// D(p, a) = d_p(cols[a]) (0 where the point has none), E = W(p) D, row-major; r the
// residuals.
struct Panel {
  std::vector<int> cols;
  std::vector<double> D, E;
  std::vector<double> r;
  int k = 0;
};

void make_panel(const SparseRows& rows, int first, int count, const NormalMatrixInput& in, int s0,
                std::vector<int>& where, Panel& P) {
  // The union of the columns, ascending: marked, then collected by one sweep.
  const std::size_t n = u(rows.n);
  for (int p = 0; p < count; ++p) {
    const std::size_t o = u(first + p);
    for (int t = 0; t < rows.len[o]; ++t) where[u(rows.col[o * n + u(t)])] = 1;
  }
  P.cols.clear();
  for (int j = 1; j <= rows.n; ++j)
    if (where[u(j)] != 0) {
      where[u(j)] = static_cast<int>(P.cols.size());
      P.cols.push_back(j);
    }
  const std::size_t m = P.cols.size();
  P.k = count;
  P.D.assign(u(count) * m, 0.0);
  P.E.assign(u(count) * m, 0.0);
  P.r.assign(u(count), 0.0);
  for (int p = 0; p < count; ++p) {
    const int i = s0 + first + p;
    const double w = (*in.W)[u(i)];
    P.r[u(p)] = (*in.R)[u(i)];
    const std::size_t o = u(first + p);
    for (int t = 0; t < rows.len[o]; ++t) {
      const std::size_t a = u(where[u(rows.col[o * n + u(t)])]);
      const double v = rows.d[o * n + u(t)];
      P.D[u(p) * m + a] = v;
      P.E[u(p) * m + a] = w * v;
    }
  }
  for (const int j : P.cols) where[u(j)] = 0;
}

constexpr int kGroup = 8;

// Two doubles side by side (a GNU vector, as GCC and Clang provide): the same IEEE
// operations lane by lane as on single doubles, two at a time.
typedef double Pair __attribute__((vector_size(16)));

// Two consecutive elements from v + b (no alignment assumed).
Pair at(const double* v, std::size_t b) {
  Pair x;
  std::memcpy(&x, v + b, sizeof x);
  return x;
}

// col[b] += e[0] d[0][b], then += e[1] d[1][b], ... for b < len: the point order of
// every element kept, two elements at a time.
void add_group(double* col, const double* const* d, const double* e, std::size_t len) {
  static_assert(kGroup == 8);
  const Pair e0{e[0], e[0]}, e1{e[1], e[1]}, e2{e[2], e[2]}, e3{e[3], e[3]};
  const Pair e4{e[4], e[4]}, e5{e[5], e[5]}, e6{e[6], e[6]}, e7{e[7], e[7]};
  const double *d0 = d[0], *d1 = d[1], *d2 = d[2], *d3 = d[3], *d4 = d[4], *d5 = d[5], *d6 = d[6], *d7 = d[7];
  std::size_t b = 0;
  for (; b + 2 <= len; b += 2) {
    Pair c = at(col, b);
    c += e0 * at(d0, b);
    c += e1 * at(d1, b);
    c += e2 * at(d2, b);
    c += e3 * at(d3, b);
    c += e4 * at(d4, b);
    c += e5 * at(d5, b);
    c += e6 * at(d6, b);
    c += e7 * at(d7, b);
    std::memcpy(col + b, &c, sizeof c);
  }
  for (; b < len; ++b) {
    double c = col[b];
    for (int q = 0; q < kGroup; ++q) c += e[q] * d[q][b];
    col[b] = c;
  }
}

// Two columns A and B at once (B one element longer), four points at a time: the rows
// of the points are loaded once for both columns.
void add_group2(double* colA, double* colB, const double* const* d, const double* eA, const double* eB,
                std::size_t len) {
  const Pair a0{eA[0], eA[0]}, a1{eA[1], eA[1]}, a2{eA[2], eA[2]}, a3{eA[3], eA[3]};
  const Pair b0{eB[0], eB[0]}, b1{eB[1], eB[1]}, b2{eB[2], eB[2]}, b3{eB[3], eB[3]};
  const double *d0 = d[0], *d1 = d[1], *d2 = d[2], *d3 = d[3];
  std::size_t b = 0;
  for (; b + 2 <= len; b += 2) {
    Pair cA = at(colA, b), cB = at(colB, b);
    const Pair x0 = at(d0, b), x1 = at(d1, b), x2 = at(d2, b), x3 = at(d3, b);
    cA += a0 * x0;
    cB += b0 * x0;
    cA += a1 * x1;
    cB += b1 * x1;
    cA += a2 * x2;
    cB += b2 * x2;
    cA += a3 * x3;
    cB += b3 * x3;
    std::memcpy(colA + b, &cA, sizeof cA);
    std::memcpy(colB + b, &cB, sizeof cB);
  }
  for (; b < len; ++b)
    for (int q = 0; q < 4; ++q) {
      colA[b] += eA[q] * d[q][b];
      colB[b] += eB[q] * d[q][b];
    }
  // B's last element (its diagonal) has no counterpart in A.
  for (int q = 0; q < 4; ++q) colB[len] += eB[q] * d[q][len];
}

// The terms of the panel's points for w = 1 or 2 adjacent columns a0, a0 + 1 of the
// panel. Each column's elements are gathered into col (w x stride) before, scattered
// back after, so each element's additions come in point order starting from its value.
// A point without a derivative in a column adds nothing to its right-hand side; to the
// matrix it adds the products 0 x d, which leave every element as it is.
void update_block(const Panel& P, std::size_t a0, int w, std::vector<double>& NORMAT, std::vector<long double>& rhs,
                  std::vector<double>& col, std::size_t stride) {
  const std::size_t m = P.cols.size();
  double* c[2] = {col.data(), col.data() + stride};
  double* column[2] = {nullptr, nullptr};
  long double rj[2] = {0.0L, 0.0L};
  for (int s = 0; s < w; ++s) {
    const std::size_t a = a0 + u(s);
    column[s] = &NORMAT[packed_index(1, P.cols[a]) - 1];  // element (i, j) at column[i]
    for (std::size_t b = 0; b <= a; ++b) c[s][b] = column[s][P.cols[b]];
    rj[s] = rhs[u(P.cols[a])];
  }
  const int group = w == 2 ? 4 : kGroup;
  int p = 0;
  for (; p + group <= P.k; p += group) {
    double e[2][kGroup] = {};
    const double* d[kGroup];
    bool any = false;
    for (int q = 0; q < group; ++q) {
      d[q] = &P.D[u(p + q) * m];
      for (int s = 0; s < w; ++s) {
        e[s][q] = P.E[u(p + q) * m + a0 + u(s)];
        any = any || e[s][q] != 0.0;
      }
    }
    if (!any) continue;
    for (int s = 0; s < w; ++s)
      for (int q = 0; q < group; ++q)
        if (e[s][q] != 0.0) rj[s] += static_cast<long double>(e[s][q]) * P.r[u(p + q)];
    if (w == 2)
      add_group2(c[0], c[1], d, e[0], e[1], a0 + 1);
    else
      add_group(c[0], d, e[0], a0 + 1);
  }
  for (; p < P.k; ++p) {
    const double* d = &P.D[u(p) * m];
    for (int s = 0; s < w; ++s) {
      const std::size_t a = a0 + u(s);
      const double e = P.E[u(p) * m + a];
      if (e == 0.0) continue;
      rj[s] += static_cast<long double>(e) * P.r[u(p)];
      for (std::size_t b = 0; b <= a; ++b) c[s][b] += e * d[b];
    }
  }
  for (int s = 0; s < w; ++s) {
    const std::size_t a = a0 + u(s);
    rhs[u(P.cols[a])] = rj[s];
    for (std::size_t b = 0; b <= a; ++b) column[s][P.cols[b]] = c[s][b];
  }
}

// The columns lo..hi of the packed matrix take the block's terms, two at a time.
void update_columns(const Panel& P, int lo, int hi, std::vector<double>& NORMAT, std::vector<long double>& rhs,
                    std::vector<double>& col, std::size_t stride) {
  const std::size_t m = P.cols.size();
  auto a = u(static_cast<int>(std::lower_bound(P.cols.begin(), P.cols.end(), lo) - P.cols.begin()));
  while (a < m && P.cols[a] <= hi) {
    const int w = a + 1 < m && P.cols[a + 1] <= hi ? 2 : 1;
    update_block(P, a, w, NORMAT, rhs, col, stride);
    a += u(w);
  }
}

// Column ranges of about equal work (column j has j elements): part c of `parts`.
std::vector<int> column_bounds(int n, int parts) {
  std::vector<int> bound(u(parts) + 1, 0);
  const double total = 0.5 * n * (n + 1.0);
  int j = 0;
  double acc = 0.0;
  for (int c = 1; c < parts; ++c) {
    while (j < n && acc < total * c / parts) acc += ++j;
    bound[u(c)] = j;
  }
  bound[u(parts)] = n;
  return bound;
}

}  // namespace

void build_normal_matrix(const NormalMatrixInput& in, std::vector<double>& NORMAT, std::vector<double>& RHS) {
  const int n = in.n;
  if (n <= 0 || in.NPTS <= 0) return;
  std::vector<long double> rhs(u(n) + 1, 0.0L);
  for (int j = 1; j <= n; ++j) rhs[u(j)] = RHS[u(j)];

  // Below some 50 variables per thread the update is too short to be worth a thread.
  const int parts = std::max(1, std::min(shared::thread_count(), n / 48));
  const std::vector<int> bound = column_bounds(n, parts);
  const int span = kSpan;
  SparseRows rows;
  rows.hold(std::min(span, in.NPTS), n);
  std::vector<Panel> panels;

  for (int s0 = 1; s0 <= in.NPTS; s0 += span) {
    const int s1 = std::min(in.NPTS, s0 + span - 1);
    const int count = s1 - s0 + 1;

    auto form_rows = [&](int first, int last, int) {
      std::vector<double> DERIV(u(n) + 1, 0.0);
      pattern::ReflectionWalk walk;
      for (int i = first; i <= last; ++i) {
        const std::size_t o = u(i - s0);
        for (int j = 1; j <= n; ++j) DERIV[u(j)] = 0.0;
        in.row(i, DERIV, walk);
        int t = 0;
        if ((*in.W)[u(i)] != 0.0)
          for (int j = 1; j <= n; ++j)
            if (DERIV[u(j)] != 0.0) {
              rows.col[o * u(n) + u(t)] = j;
              rows.d[o * u(n) + u(t)] = DERIV[u(j)];
              ++t;
            }
        rows.len[o] = t;
      }
    };
    if (in.rows_in_parallel)
      shared::parallel_chunks(s0, s1, kRowGrain, form_rows);
    else
      form_rows(s0, s1, 0);

    const int nblocks = (count + kNormalBlock - 1) / kNormalBlock;
    panels.resize(u(nblocks));
    shared::parallel_chunks(0, nblocks - 1, 16, [&](int first, int last, int) {
      std::vector<int> where(u(n) + 1, 0);
      for (int b = first; b <= last; ++b) {
        const int p0 = b * kNormalBlock;
        make_panel(rows, p0, std::min(kNormalBlock, count - p0), in, s0, where, panels[u(b)]);
      }
    });

    shared::parallel_chunks(0, parts - 1, 1, [&](int first, int last, int) {
      const std::size_t stride = u(n) + 1;
      std::vector<double> col(2 * stride, 0.0);
      for (int c = first; c <= last; ++c)
        for (const Panel& P : panels) update_columns(P, bound[u(c)] + 1, bound[u(c) + 1], NORMAT, rhs, col, stride);
    });
  }
  for (int j = 1; j <= n; ++j) RHS[u(j)] = static_cast<double>(rhs[u(j)]);
}

}  // namespace refine
