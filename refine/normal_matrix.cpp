#include "refine/normal_matrix.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

#include "refine/cholesky.hpp"
#include "shared/parallel.hpp"

namespace refine {

namespace {

constexpr std::size_t u(int i) { return static_cast<std::size_t>(i); }

// Points whose panels are held at one time (a multiple of the block): bounds the memory
// whatever the number of points, and keeps the panels of a span in the caches while
// every thread takes its columns' terms from them.
constexpr int kSpan = 64 * kNormalBlock;
// Points worth a thread of their own when the rows are formed.
constexpr int kRowGrain = 64;

// The non-zero derivatives of the points of a block: point o (0-based) has
// len[o] of them, columns col[o n + t] and values d[o n + t], t < len[o].
struct SparseRows {
  int n = 0;
  std::vector<int> len;
  // Written before they are read (a point's first len entries): not cleared.
  std::unique_ptr<int[]> col;
  std::unique_ptr<double[]> d;
  void hold(int points, int n_) {
    n = n_;
    len.assign(u(points), 0);
    col.reset(new int[u(points) * u(n)]);
    d.reset(new double[u(points) * u(n)]);
  }
};

// Rows of the matrix (panel columns) and columns of the matrix updated together: a
// kRows x kTile block of elements stays in registers while the points go by.
constexpr int kRows = 12;
constexpr int kTile = 4;

// One block of points as a dense panel over the union of its non-zero columns:
// D(p, a) = d_p(cols[a]) (0 where the point has none), stored by strips of kRows
// columns, each strip point after point (the order in which the update reads it);
// E = W(p) D, column after column; r the residuals; the first and last point with a
// non-zero E in each column (first > last: none).
struct Panel {
  std::vector<int> cols;
  std::vector<double> Dp, E;
  std::vector<double> r;
  std::vector<int> first, last;
  std::vector<std::size_t> strip_at;  // position of D(0, a)
  int k = 0;
  std::size_t at(int p, std::size_t a) const { return strip_at[a] + u(p) * kRows; }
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
  // Only the points with fewer derivatives than the panel has columns need zeros; the
  // padding of the last strip is read but never stored.
  P.Dp.resize((m + kRows - 1) / kRows * kRows * u(count));
  P.E.resize(u(count) * m);
  P.r.resize(u(count));
  P.strip_at.resize(m);
  for (std::size_t a = 0; a < m; ++a) P.strip_at[a] = (a / kRows) * u(count) * kRows + a % kRows;
  P.first.assign(m, count);
  P.last.assign(m, -1);
  for (int p = 0; p < count; ++p) {
    const int i = s0 + first + p;
    const double w = (*in.W)[u(i)];
    P.r[u(p)] = (*in.R)[u(i)];
    const std::size_t o = u(first + p);
    if (u(rows.len[o]) < m)
      for (std::size_t a = 0; a < m; ++a) {
        P.Dp[P.at(p, a)] = 0.0;
        P.E[a * u(count) + u(p)] = 0.0;
      }
    for (int t = 0; t < rows.len[o]; ++t) {
      const std::size_t a = u(where[u(rows.col[o * n + u(t)])]);
      const double v = rows.d[o * n + u(t)];
      P.Dp[P.at(p, a)] = v;
      P.E[a * u(count) + u(p)] = w * v;
      if (w * v != 0.0) {
        P.first[a] = std::min(P.first[a], p);
        P.last[a] = p;
      }
    }
  }
  for (const int j : P.cols) where[u(j)] = 0;
}

// Two or four doubles side by side (GNU vectors, as GCC and Clang provide): the same
// IEEE operations lane by lane as on single doubles. Separate multiplies and adds, never
// fused, so that every element is rounded as in a point-by-point accumulation.
typedef double Pair __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));

// dst[s][q] += f(p, s) d(p, q) for the np points of a strip in their order, s < W,
// q < NB x lanes; d holds each point's kRows values, f each point's W factors, each
// repeated once per lane.
template <class V, int W, int NB>
[[gnu::always_inline]] inline void strip(double* const* dst, const double* d, const double* f, int np) {
  constexpr int L = sizeof(V) / sizeof(double);
  V acc[W][NB];
#pragma GCC unroll 4
  for (int s = 0; s < W; ++s)
#pragma GCC unroll 4
    for (int q = 0; q < NB; ++q) std::memcpy(&acc[s][q], dst[s] + L * q, sizeof(V));
  for (int p = 0; p < np; ++p, d += kRows, f += W * L) {
    V x[NB];
#pragma GCC unroll 4
    for (int q = 0; q < NB; ++q) std::memcpy(&x[q], d + L * q, sizeof(V));
#pragma GCC unroll 4
    for (int s = 0; s < W; ++s) {
      V e;
      std::memcpy(&e, f + L * s, sizeof e);
#pragma GCC unroll 4
      for (int q = 0; q < NB; ++q) acc[s][q] += x[q] * e;
    }
  }
#pragma GCC unroll 4
  for (int s = 0; s < W; ++s)
#pragma GCC unroll 4
    for (int q = 0; q < NB; ++q) std::memcpy(dst[s] + L * q, &acc[s][q], sizeof(V));
}

// One strip of kRows rows: with SSE2 pairs in two halves, with AVX quads at once (the
// same operations on each element either way).
template <int W>
void strip_sse2(double* const* dst, const double* d, const double* f, int np) {
  strip<Pair, W, 3>(dst, d, f, np);
  double* half[W];
  for (int s = 0; s < W; ++s) half[s] = dst[s] + kRows / 2;
  strip<Pair, W, 3>(half, d + kRows / 2, f, np);
}
template <int W>
__attribute__((target("avx"))) void strip_avx(double* const* dst, const double* d, const double* f, int np) {
  strip<Quad, W, 3>(dst, d, f, np);
}

bool have_avx() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

// c[s][b] += E(p, a0 + s) D(p, b) for p = p0..p1 in this order, s < W, b <= a0 + s
// (the upper triangle): every element receives the terms of the points one after the
// other, as in a point-by-point accumulation. The factors E of the tile's columns are
// laid out in e first. A strip that reaches the tile's own rows goes through a copy,
// of which only the triangle is stored.
template <int W>
void rank_update(double* const* c, const Panel& P, std::size_t a0, int p0, int p1, bool avx,
                 std::vector<double>& e) {
  const int L = avx ? 4 : 2;
  const int np = p1 - p0 + 1;
  e.resize(u(np) * W * u(L));
  for (int p = p0; p <= p1; ++p)
    for (int s = 0; s < W; ++s) {
      const double v = P.E[(a0 + u(s)) * u(P.k) + u(p)];
      for (int l = 0; l < L; ++l) e[(u(p - p0) * W + u(s)) * u(L) + u(l)] = v;
    }
  for (std::size_t b = 0; b < a0 + W; b += kRows) {
    const bool whole = b + kRows <= a0;
    double part[W][kRows];
    double* dst[W];
    for (int s = 0; s < W; ++s) {
      dst[s] = whole ? c[s] + b : part[s];
      if (!whole)
        for (std::size_t q = 0; q < kRows; ++q) part[s][q] = b + q <= a0 + u(s) ? c[s][b + q] : 0.0;
    }
    const double* d = P.Dp.data() + P.at(p0, b);
    if (avx)
      strip_avx<W>(dst, d, e.data(), np);
    else
      strip_sse2<W>(dst, d, e.data(), np);
    if (!whole)
      for (int s = 0; s < W; ++s)
        for (std::size_t q = 0; q < kRows && b + q <= a0 + u(s); ++q) c[s][b + q] = part[s][q];
  }
}

// The terms of the panel's points for the w (1..kTile) adjacent panel columns a0 ..
// a0 + w - 1. Where the panel's columns are consecutive variables, the elements are
// updated in the matrix itself (a packed column is contiguous); otherwise each column's
// elements are gathered into buf (kTile x stride) before and scattered back after.
// Points before the first or after the last with a derivative in one of the columns
// are skipped: they would add products 0 x d, which leave every element as it is, and
// nothing to the right-hand side.
void update_tile(const Panel& P, std::size_t a0, int w, bool consecutive, std::vector<double>& NORMAT,
                 std::vector<long double>& rhs, std::vector<double>& buf, std::size_t stride, bool avx,
                 std::vector<double>& e) {
  int p0 = P.k, p1 = -1;
  for (int s = 0; s < w; ++s) {
    p0 = std::min(p0, P.first[a0 + u(s)]);
    p1 = std::max(p1, P.last[a0 + u(s)]);
  }
  if (p1 < 0) return;

  // The right-hand sides of the tile's columns side by side (independent sums), each
  // in point order.
  long double rj[kTile] = {};
  for (int s = 0; s < w; ++s) rj[s] = rhs[u(P.cols[a0 + u(s)])];
  for (int p = p0; p <= p1; ++p)
    for (int s = 0; s < w; ++s) {
      const double v = P.E[(a0 + u(s)) * u(P.k) + u(p)];
      if (v != 0.0) rj[s] += static_cast<long double>(v) * P.r[u(p)];
    }
  for (int s = 0; s < w; ++s) rhs[u(P.cols[a0 + u(s)])] = rj[s];

  double* c[kTile] = {};
  double* column[kTile] = {};
  for (int s = 0; s < w; ++s) {
    const std::size_t a = a0 + u(s);
    column[s] = &NORMAT[packed_index(1, P.cols[a]) - 1];  // element (i, j) at column[i]
    if (consecutive) {
      c[s] = column[s] + P.cols[0];
    } else {
      c[s] = buf.data() + u(s) * stride;
      for (std::size_t b = 0; b <= a; ++b) c[s][b] = column[s][P.cols[b]];
    }
  }
  switch (w) {
    case 4: rank_update<4>(c, P, a0, p0, p1, avx, e); break;
    case 3: rank_update<3>(c, P, a0, p0, p1, avx, e); break;
    case 2: rank_update<2>(c, P, a0, p0, p1, avx, e); break;
    default: rank_update<1>(c, P, a0, p0, p1, avx, e); break;
  }
  if (!consecutive)
    for (int s = 0; s < w; ++s) {
      const std::size_t a = a0 + u(s);
      for (std::size_t b = 0; b <= a; ++b) column[s][P.cols[b]] = c[s][b];
    }
}

// The columns lo..hi of the packed matrix take the block's terms, kTile at a time.
void update_columns(const Panel& P, int lo, int hi, std::vector<double>& NORMAT, std::vector<long double>& rhs,
                    std::vector<double>& buf, std::size_t stride, bool avx, std::vector<double>& e) {
  const std::size_t m = P.cols.size();
  if (m == 0) return;
  const bool consecutive = P.cols.back() - P.cols.front() + 1 == static_cast<int>(m);
  auto a = u(static_cast<int>(std::lower_bound(P.cols.begin(), P.cols.end(), lo) - P.cols.begin()));
  const auto end = u(static_cast<int>(std::upper_bound(P.cols.begin(), P.cols.end(), hi) - P.cols.begin()));
  while (a < end) {
    const int w = static_cast<int>(std::min<std::size_t>(kTile, end - a));
    update_tile(P, a, w, consecutive, NORMAT, rhs, buf, stride, avx, e);
    a += u(w);
  }
}

// Column ranges of about equal work: part c of `parts`. Column j has j elements, and
// every column costs about kColumnCost elements more (its tile's set-up, its right-hand
// side).
constexpr double kColumnCost = 48.0;

std::vector<int> column_bounds(int n, int parts) {
  std::vector<int> bound(u(parts) + 1, 0);
  const double total = 0.5 * n * (n + 1.0) + kColumnCost * n;
  int j = 0;
  double acc = 0.0;
  for (int c = 1; c < parts; ++c) {
    while (j < n && acc < total * c / parts) acc += ++j + kColumnCost;
    bound[u(c)] = j;
  }
  bound[u(parts)] = n;
  return bound;
}

}  // namespace

int normal_matrix_lanes() { return have_avx() ? 4 : 2; }

void build_normal_matrix(const NormalMatrixInput& in, std::vector<double>& NORMAT, std::vector<double>& RHS) {
  const int n = in.n;
  if (n <= 0 || in.NPTS <= 0) return;
  std::vector<long double> rhs(u(n) + 1, 0.0L);
  for (int j = 1; j <= n; ++j) rhs[u(j)] = RHS[u(j)];

  const int threads = shared::thread_count();
  // Groups of columns, taken by the threads as they come free: which thread takes a
  // group changes nothing (every element belongs to one group, and a group takes the
  // panels in point order). Below some 50 variables per thread the update is too short
  // to be worth a thread; otherwise a few groups per thread even out threads that run
  // slower than others.
  const int groups = n / 48 < 2 ? 1 : std::min(4 * threads, n / 12);
  const std::vector<int> bound = column_bounds(n, groups);
  const int span = kSpan;
  const bool avx = in.lanes == 0 ? have_avx() : in.lanes == 4 && have_avx();
  std::vector<Panel> panels;

  // What each chunk of blocks keeps from span to span: its walk (the chunks of the next
  // span lie further on, so a walk goes on instead of starting over) and its scratch.
  struct Chunk {
    pattern::ReflectionWalk walk;
    std::vector<double> DERIV;
    std::vector<int> where;
    SparseRows rows;
  };
  std::vector<Chunk> chunks(u(threads));

  for (int s0 = 1; s0 <= in.NPTS; s0 += span) {
    const int s1 = std::min(in.NPTS, s0 + span - 1);
    const int count = s1 - s0 + 1;
    const int nblocks = (count + kNormalBlock - 1) / kNormalBlock;
    panels.resize(u(nblocks));

    // The rows of each block, then its panel, while the rows are in the cache.
    auto form_panels = [&](int first, int last, int c) {
      Chunk& ch = chunks[u(c)];
      if (ch.DERIV.empty()) {
        ch.DERIV.assign(u(n) + 1, 0.0);
        ch.where.assign(u(n) + 1, 0);
        ch.rows.hold(kNormalBlock, n);
      }
      std::vector<double>& DERIV = ch.DERIV;
      SparseRows& rows = ch.rows;
      for (int b = first; b <= last; ++b) {
        const int b0 = s0 + b * kNormalBlock;
        const int k = std::min(kNormalBlock, s1 - b0 + 1);
        for (int o = 0; o < k; ++o) {
          const int i = b0 + o;
          for (int j = 1; j <= n; ++j) DERIV[u(j)] = 0.0;
          in.row(i, DERIV, ch.walk);
          int t = 0;
          if ((*in.W)[u(i)] != 0.0)
            for (int j = 1; j <= n; ++j)
              if (DERIV[u(j)] != 0.0) {
                rows.col[u(o) * u(n) + u(t)] = j;
                rows.d[u(o) * u(n) + u(t)] = DERIV[u(j)];
                ++t;
              }
          rows.len[u(o)] = t;
        }
        make_panel(rows, 0, k, in, b0, ch.where, panels[u(b)]);
      }
    };
    if (in.rows_in_parallel)
      shared::parallel_chunks(0, nblocks - 1, kRowGrain / kNormalBlock, form_panels);
    else
      form_panels(0, nblocks - 1, 0);

    std::atomic<int> next{0};
    shared::parallel_chunks(0, std::min(threads, groups) - 1, 1, [&](int, int, int) {
      const std::size_t stride = u(n) + 1;
      std::vector<double> buf(kTile * stride, 0.0);
      std::vector<double> e;
      for (int c = next++; c < groups; c = next++)
        for (const Panel& P : panels)
          update_columns(P, bound[u(c)] + 1, bound[u(c) + 1], NORMAT, rhs, buf, stride, avx, e);
    });
  }
  for (int j = 1; j <= n; ++j) RHS[u(j)] = static_cast<double>(rhs[u(j)]);
}

}  // namespace refine
