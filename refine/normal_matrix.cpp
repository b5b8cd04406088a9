#include "refine/normal_matrix.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "refine/cholesky.hpp"
#include "shared/vec1.hpp"
#include "shared/parallel.hpp"

namespace refine {

using shared::ix;

namespace {


// Blocks whose panels are held at one time, per thread: bounds the memory whatever the
// number of points, and lets the rows of later blocks be formed while the columns take
// the terms of earlier ones.
constexpr int kSlotsPerThread = 2;

// Doubles that are written before they are read: not cleared when they grow. A large
// block is placed where the system may back it with large pages: a panel at the limits
// takes some hundred kilobytes and the chunks' matrices some megabytes, which would
// otherwise cost a page fault at the first touch, and a TLB miss at later ones, every
// 4 KB.
class Scratch {
 public:
  double* hold(std::size_t count) {
    if (count <= capacity_) return p_.get();
    constexpr std::size_t kLine = 64, kLarge = std::size_t{2} << 20, kLargeFrom = std::size_t{256} << 10;
    const std::size_t need = count * sizeof(double);
    const std::size_t align = need >= kLargeFrom ? kLarge : kLine;
    const std::size_t bytes = (need + align - 1) / align * align;
    p_.reset();
    capacity_ = 0;
    p_.reset(static_cast<double*>(std::aligned_alloc(align, bytes)));
    if (!p_) throw std::bad_alloc();
#if defined(__linux__)
    if (align == kLarge) madvise(p_.get(), bytes, MADV_HUGEPAGE);  // advice only: without it, small pages
#endif
    capacity_ = bytes / sizeof(double);
    return p_.get();
  }
  double* data() const { return p_.get(); }

 private:
  struct Free {
    void operator()(double* p) const { std::free(p); }
  };
  std::unique_ptr<double[], Free> p_;
  std::size_t capacity_ = 0;
};

// Rows of the matrix (panel columns) and columns of the matrix updated together: a
// kRows x kTile block of elements stays in registers while the points go by (with
// AVX-512 three vectors of eight rows by eight columns; narrower vectors take the
// block in parts).
constexpr int kRows = 24;
constexpr int kTile = 8;
static_assert(kRows % kTile == 0);

// Doubles from one strip of a panel to the next: the points' values and a cache line
// more. A point's row is written into every strip at once, and strips a multiple of
// 4 KB apart would all fall in the same sets of the first-level cache.
constexpr std::size_t kStripPad = 8;
constexpr std::size_t strip_size(int points) { return ix(points) * kRows + kStripPad; }

// One block of points as a dense panel over the union of its non-zero columns:
// D(p, a) = d_p(cols[a]) (0 where the point has none, and for a point of weight 0),
// stored by strips of kRows columns, each strip point after point (the order in which
// the update reads it; the last strip padded with zeros); w and r the weights and
// residuals; the first and last point with a non-zero W(p) D(p, a) in each column
// (first > last: none).
struct Panel {
  std::vector<int> cols;
  Scratch D;
  std::vector<double> w, r;
  std::vector<int> first, last;
  int k = 0;
  std::size_t at(int p, std::size_t a) const { return (a / kRows) * strip_size(k) + ix(p) * kRows + a % kRows; }
  const double* rows = nullptr;  // D, or the forming worker's rows themselves
  const double* data() const { return rows; }
};

// What a thread keeps from block to block: its walk (its blocks come in ascending
// order, so a walk goes on instead of starting over) and its scratch.
struct Worker {
  pattern::ReflectionWalk walk;
  std::vector<double> DERIV;
  std::vector<unsigned char> nonzero;
  Scratch full;
  std::vector<double> buf, e;
};

// What a build leaves to the next. A cycle builds a matrix of the same size as the
// cycle before, and memory touched for the first time costs a page fault and the
// system's clearing of the page: kept, the scratch is in place (and mapped) for the
// next cycle. A build that finds the reserve taken (another build at the same time)
// makes its own.
struct Reserve {
  std::vector<Worker> workers;
  std::vector<Panel> panels;
  Scratch part;
};

class KeptReserve {
 public:
  // The kept reserve (or a new one) with `threads` workers, each with a new walk: the
  // tables may have changed since the last build.
  KeptReserve(int threads, int panels) {
    {
      std::lock_guard lock(mutex());
      r_ = std::move(kept());
    }
    if (!r_) r_ = std::make_unique<Reserve>();
    for (Worker& wk : r_->workers) wk.walk = pattern::ReflectionWalk{};
    if (r_->workers.size() < ix(threads)) r_->workers.resize(ix(threads));
    if (r_->panels.size() < ix(panels)) r_->panels.resize(ix(panels));
  }
  ~KeptReserve() {
    std::lock_guard lock(mutex());
    if (!kept()) kept() = std::move(r_);
  }
  KeptReserve(const KeptReserve&) = delete;
  KeptReserve& operator=(const KeptReserve&) = delete;
  Reserve* operator->() const { return r_.get(); }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::unique_ptr<Reserve>& kept() {
    static std::unique_ptr<Reserve> r;
    return r;
  }
  std::unique_ptr<Reserve> r_;
};

// The panel of the `count` points from b0: the rows laid out over all n variables
// first (a copy of each point's row, strip by strip), then, unless every variable has
// a non-zero derivative somewhere in the block (the common case), the columns of the
// union gathered.
void make_panel(const NormalMatrixInput& in, int b0, int count, Worker& wk, Panel& P, bool own) {
  const int n = in.n;
  const std::size_t strips = (ix(n) + kRows - 1) / kRows;
  double* F = wk.full.hold(strips * strip_size(count));
  wk.DERIV.resize(ix(n) + 1);
  wk.nonzero.assign(ix(n), 0);
  unsigned char* nz = wk.nonzero.data();
  int marked = 0;
  P.w.resize(ix(count));
  P.r.resize(ix(count));
  for (int p = 0; p < count; ++p) {
    const int i = b0 + p;
    std::fill(wk.DERIV.begin() + 1, wk.DERIV.end(), 0.0);
    in.row(i, wk.DERIV, wk.walk);
    const double w = (*in.W)[ix(i)];
    P.w[ix(p)] = w;
    P.r[ix(p)] = (*in.R)[ix(i)];
    const double* d = wk.DERIV.data() + 1;
    for (std::size_t b = 0; b < strips; ++b) {
      double* f = F + b * strip_size(count) + ix(p) * kRows;
      const std::size_t j0 = b * kRows, len = w == 0.0 ? 0 : std::min<std::size_t>(kRows, ix(n) - j0);
      if (len == kRows) {
        std::memcpy(f, d + j0, kRows * sizeof(double));  // a fixed size: moved inline
      } else {
        std::copy_n(d + j0, len, f);
        std::fill(f + len, f + kRows, 0.0);
      }
    }
    // Once every variable has had a non-zero derivative, nothing more to mark.
    if (w != 0.0 && marked < n)
      for (int j = 0; j < n; ++j)
        if (nz[j] == 0 && d[j] != 0.0) {
          nz[j] = 1;
          ++marked;
        }
  }
  P.cols.clear();
  for (int j = 1; j <= n; ++j)
    if (nz[ix(j) - 1] != 0) P.cols.push_back(j);
  const std::size_t m = P.cols.size();
  P.k = count;
  if (m == ix(n)) {
    // A panel read by its own worker before the next block is formed uses the rows
    // where they are (one buffer, not two, in the core's cache).
    if (!own) std::swap(P.D, wk.full);
    P.rows = own ? F : P.D.data();
  } else {
    const std::size_t mstrips = (m + kRows - 1) / kRows;
    double* D = P.D.hold(mstrips * strip_size(count));
    P.rows = D;
    for (std::size_t a = 0; a < mstrips * kRows; ++a) {
      double* to = D + P.at(0, a);
      if (a < m) {
        const double* from = F + P.at(0, ix(P.cols[a]) - 1);
        for (int p = 0; p < count; ++p) to[ix(p) * kRows] = from[ix(p) * kRows];
      } else {
        for (int p = 0; p < count; ++p) to[ix(p) * kRows] = 0.0;
      }
    }
  }
  // The first and last point of each column with a non-zero factor W(p) D(p, a) (a
  // derivative 0 gives the factor 0 whatever the weight).
  P.first.assign(m, count);
  P.last.assign(m, -1);
  for (std::size_t a = 0; a < m; ++a) {
    const double* D = P.data() + P.at(0, a);
    auto factor = [&](int p) { return D[ix(p) * kRows] != 0.0 && P.w[ix(p)] * D[ix(p) * kRows] != 0.0; };
    int p = 0;
    while (p < count && !factor(p)) ++p;
    if (p == count) continue;
    P.first[a] = p;
    p = count - 1;
    while (!factor(p)) --p;
    P.last[a] = p;
  }
}

// The update of one strip: dst[s][q] = fma(e(p, s), d(p, q), dst[s][q]) for the np
// points of the strip in their order, s < w (columns of the tile), q < kRows; d holds
// each point's kRows values, e each point's kTile factors. Every kernel performs these
// same fused operations on every element, so all give the same bits.
using StripKernel = void (*)(double* const* dst, const double* d, const double* e, int np, int w);

// Any machine: one element at a time, exactly rounded by std::fma (slow where the
// processor has no fused multiply-add, but the same result).
void strip_fma(double* const* dst, const double* d, const double* e, int np, int w) {
  for (int s = 0; s < w; ++s)
    for (int q = 0; q < kRows; ++q) {
      double c = dst[s][q];
      for (int p = 0; p < np; ++p) c = std::fma(e[ix(p) * kTile + ix(s)], d[ix(p) * kRows + ix(q)], c);
      dst[s][q] = c;
    }
}

#if defined(__x86_64__) || defined(__i386__)

// Twelve rows (three quads) by W columns from row `off` of the strip.
template <int W>
__attribute__((target("avx,fma"))) void quads(double* const* dst, int off, const double* d, const double* e,
                                              int np) {
  __m256d acc[W][3];
#pragma GCC unroll 4
  for (int s = 0; s < W; ++s)
#pragma GCC unroll 3
    for (int q = 0; q < 3; ++q) acc[s][q] = _mm256_loadu_pd(dst[s] + off + 4 * q);
  for (int p = 0; p < np; ++p, d += kRows, e += kTile) {
    const __m256d x0 = _mm256_loadu_pd(d + off), x1 = _mm256_loadu_pd(d + off + 4),
                  x2 = _mm256_loadu_pd(d + off + 8);
#pragma GCC unroll 4
    for (int s = 0; s < W; ++s) {
      const __m256d f = _mm256_broadcast_sd(e + s);
      acc[s][0] = _mm256_fmadd_pd(x0, f, acc[s][0]);
      acc[s][1] = _mm256_fmadd_pd(x1, f, acc[s][1]);
      acc[s][2] = _mm256_fmadd_pd(x2, f, acc[s][2]);
    }
  }
#pragma GCC unroll 4
  for (int s = 0; s < W; ++s)
#pragma GCC unroll 3
    for (int q = 0; q < 3; ++q) _mm256_storeu_pd(dst[s] + off + 4 * q, acc[s][q]);
}

// AVX2 with FMA (sixteen vector registers): the strip by halves of twelve rows, four
// columns at a time.
void strip_avx2(double* const* dst, const double* d, const double* e, int np, int w) {
  for (int off = 0; off < kRows; off += 12)
    for (int g = 0; g < w; g += 4) switch (std::min(4, w - g)) {
        case 4: quads<4>(dst + g, off, d, e + g, np); break;
        case 3: quads<3>(dst + g, off, d, e + g, np); break;
        case 2: quads<2>(dst + g, off, d, e + g, np); break;
        default: quads<1>(dst + g, off, d, e + g, np); break;
      }
}

// AVX-512 (thirty-two vector registers): the whole strip at once, the factors of the
// points broadcast from memory.
template <int W>
__attribute__((target("avx512f"))) void octets(double* const* dst, const double* d, const double* e, int np) {
  __m512d acc[W][3];
#pragma GCC unroll 8
  for (int s = 0; s < W; ++s)
#pragma GCC unroll 3
    for (int q = 0; q < 3; ++q) acc[s][q] = _mm512_loadu_pd(dst[s] + 8 * q);
  for (int p = 0; p < np; ++p, d += kRows, e += kTile) {
    const __m512d x0 = _mm512_loadu_pd(d), x1 = _mm512_loadu_pd(d + 8), x2 = _mm512_loadu_pd(d + 16);
#pragma GCC unroll 8
    for (int s = 0; s < W; ++s) {
      const __m512d f = _mm512_set1_pd(e[s]);
      acc[s][0] = _mm512_fmadd_pd(x0, f, acc[s][0]);
      acc[s][1] = _mm512_fmadd_pd(x1, f, acc[s][1]);
      acc[s][2] = _mm512_fmadd_pd(x2, f, acc[s][2]);
    }
  }
#pragma GCC unroll 8
  for (int s = 0; s < W; ++s)
#pragma GCC unroll 3
    for (int q = 0; q < 3; ++q) _mm512_storeu_pd(dst[s] + 8 * q, acc[s][q]);
}

void strip_avx512(double* const* dst, const double* d, const double* e, int np, int w) {
  switch (w) {
    case 8: octets<8>(dst, d, e, np); break;
    case 7: octets<7>(dst, d, e, np); break;
    case 6: octets<6>(dst, d, e, np); break;
    case 5: octets<5>(dst, d, e, np); break;
    case 4: octets<4>(dst, d, e, np); break;
    case 3: octets<3>(dst, d, e, np); break;
    case 2: octets<2>(dst, d, e, np); break;
    default: octets<1>(dst, d, e, np); break;
  }
}

#endif

// The factors of a tile: f(p, s) = W(p) d(p, s) for the np points of the tile, s < w,
// where d(p, s) != 0, else 0 (so that a weight that is not finite brings nothing
// where the derivative is 0); d holds each point's kRows values, f takes kTile per point.
// Every kernel gives the same bits (one rounded product).
using FactorKernel = void (*)(const double* d, const double* W, double* f, int np, int w);

void factors_scalar(const double* d, const double* W, double* f, int np, int w) {
  for (int p = 0; p < np; ++p, d += kRows, f += kTile)
    for (int s = 0; s < w; ++s) f[s] = d[s] != 0.0 ? W[p] * d[s] : 0.0;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) void factors_avx512(const double* d, const double* W, double* f, int np,
                                                       int w) {
  const __m512d zero = _mm512_setzero_pd();
  const auto columns = static_cast<__mmask8>((1u << w) - 1u);
  for (int p = 0; p < np; ++p, d += kRows, f += kTile) {
    const __m512d x = _mm512_maskz_loadu_pd(columns, d);
    // Unordered not-equal: true for a NaN, as d != 0 is.
    const __mmask8 nonzero = _mm512_cmp_pd_mask(x, zero, _CMP_NEQ_UQ);
    _mm512_mask_storeu_pd(f, columns, _mm512_maskz_mul_pd(nonzero, _mm512_set1_pd(W[p]), x));
  }
}
#endif

// The widest kernel this processor runs, not wider than `lanes` doubles (0: no bound).
struct Kernel {
  StripKernel strip = strip_fma;
  FactorKernel factors = factors_scalar;
  int lanes = 1;
};

Kernel kernel(int lanes) {
  if (lanes == 0) lanes = 8;
#if defined(__x86_64__) || defined(__i386__)
  if (lanes >= 8 && __builtin_cpu_supports("avx512f")) return {strip_avx512, factors_avx512, 8};
  if (lanes >= 4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma"))
    return {strip_avx2, factors_scalar, 4};
#endif
  return {strip_fma, factors_scalar, 1};
}

// Tiles of adjacent panel columns updated in one pass over the panel's strips: each
// strip is read once per pass (from the core's nearest cache) for all of them, the
// factors of the pass's columns held nearby meanwhile.
constexpr int kTilesPerPass = 12;

// One tile of a pass: the w (1..kTile) adjacent panel columns a0 .. a0 + w - 1, the
// points p0 .. p0 + np - 1 that carry a term, their factors at e (np x kTile) and the
// tile's elements: c[s][b] is element (cols[b], cols[a0 + s]).
struct Tile {
  std::size_t a0 = 0;
  int w = 0, p0 = 0, np = 0;
  const double* e = nullptr;
  double* c[kTile] = {};
  double* column[kTile] = {};
};

// c[s][b] = fma(e(p, s), D(p, b), c[s][b]) for the tile's points in their order, s < w,
// b in the strip from b0 and b <= a0 + s (the upper triangle): every element receives
// the terms of the points one after the other, as in a point-by-point accumulation. A
// strip that reaches the tile's own rows goes through a copy, of which only the
// triangle is stored.
void update_strip(const Tile& t, const Panel& P, std::size_t b0, StripKernel strip) {
  const bool whole = b0 + kRows <= t.a0;
  double part[kTile][kRows];
  double* dst[kTile];
  for (int s = 0; s < t.w; ++s) {
    dst[s] = whole ? t.c[s] + b0 : part[s];
    if (!whole)
      for (std::size_t q = 0; q < kRows; ++q) part[s][q] = b0 + q <= t.a0 + ix(s) ? t.c[s][b0 + q] : 0.0;
  }
  strip(dst, P.data() + P.at(t.p0, b0), t.e, t.np, t.w);
  if (!whole)
    for (int s = 0; s < t.w; ++s)
      for (std::size_t q = 0; q < kRows && b0 + q <= t.a0 + ix(s); ++q) t.c[s][b0 + q] = part[s][q];
}

// What the tiles of a panel's pass write to: the packed matrix and the right-hand
// sides; whether the panel's columns are consecutive variables; the length of a
// gathered column; the kernel that forms the factors.
struct TileTargets {
  double* NORMAT;
  std::vector<long double>& rhs;
  bool consecutive;
  std::size_t stride;
  FactorKernel factors;
};

// Sets up the tile of the w panel columns from a0, its factors in e (grown to hold
// them) and its right-hand sides; false when no point carries a term in its columns.
// Where the panel's columns are consecutive variables, the elements are updated in the
// matrix itself (a packed column is contiguous); otherwise each column's elements are
// gathered into `gather` (kTile x stride) here and scattered back by put_back. Points
// before the first or after the last with a derivative in one of the columns are
// skipped: they would add products 0 x d, which leave every element as it is, and
// nothing to the right-hand side.
bool open_tile(Tile& t, const Panel& P, std::size_t a0, int w, const TileTargets& to, double* gather, double* e) {
  int p0 = P.k, p1 = -1;
  for (int s = 0; s < w; ++s) {
    p0 = std::min(p0, P.first[a0 + ix(s)]);
    p1 = std::max(p1, P.last[a0 + ix(s)]);
  }
  if (p1 < 0) return false;
  t.a0 = a0;
  t.w = w;
  t.p0 = p0;
  t.np = p1 - p0 + 1;
  t.e = e;

  // The factors W(p) D(p, a) of the tile's columns, point after point (the tile's
  // columns lie side by side in one strip).
  to.factors(P.data() + P.at(p0, a0), P.w.data() + p0, e, t.np, w);
  // The right-hand side of each column in point order, four columns side by side
  // (independent sums held in registers).
  for (int s = 0; s < w; s += 4) {
    long double r[4];
    for (int q = 0; q < 4; ++q) r[q] = to.rhs[ix(P.cols[a0 + ix(std::min(s + q, w - 1))])];
    const double* f = e + s;
    for (int p = p0; p <= p1; ++p, f += kTile) {
      const long double rp = P.r[ix(p)];
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q)
        if (f[q] != 0.0) r[q] += f[q] * rp;
    }
    for (int q = 0; q < 4 && s + q < w; ++q) to.rhs[ix(P.cols[a0 + ix(s + q)])] = r[q];
  }

  for (int s = 0; s < w; ++s) {
    const std::size_t a = a0 + ix(s);
    t.column[s] = &to.NORMAT[packed_index(1, P.cols[a]) - 1];  // element (i, j) at column[i]
    if (to.consecutive) {
      t.c[s] = t.column[s] + P.cols[0];
    } else {
      t.c[s] = gather + ix(s) * to.stride;
      for (std::size_t b = 0; b <= a; ++b) t.c[s][b] = t.column[s][P.cols[b]];
    }
  }
  return true;
}

void put_back(const Tile& t, const Panel& P) {
  for (int s = 0; s < t.w; ++s) {
    const std::size_t a = t.a0 + ix(s);
    for (std::size_t b = 0; b <= a; ++b) t.column[s][P.cols[b]] = t.c[s][b];
  }
}

// The columns lo..hi of the packed matrix take the block's terms, kTile at a time, a
// pass of kTilesPerPass tiles over the panel's strips at a time. buf holds the gathered
// columns (kTilesPerPass x kTile x stride), e the factors.
void update_columns(const Panel& P, int lo, int hi, double* NORMAT, std::vector<long double>& rhs,
                    std::vector<double>& buf, std::size_t stride, const Kernel& kernel, std::vector<double>& e) {
  const std::size_t m = P.cols.size();
  if (m == 0) return;
  const bool consecutive = P.cols.back() - P.cols.front() + 1 == static_cast<int>(m);
  auto a = ix(static_cast<int>(std::lower_bound(P.cols.begin(), P.cols.end(), lo) - P.cols.begin()));
  const auto end = ix(static_cast<int>(std::upper_bound(P.cols.begin(), P.cols.end(), hi) - P.cols.begin()));
  const std::size_t per_tile = ix(P.k) * kTile;
  if (e.size() < kTilesPerPass * per_tile) e.resize(kTilesPerPass * per_tile);
  if (!consecutive && buf.size() < kTilesPerPass * kTile * stride) buf.resize(kTilesPerPass * kTile * stride);
  const TileTargets to{NORMAT, rhs, consecutive, stride, kernel.factors};
  Tile tiles[kTilesPerPass];
  while (a < end) {
    int count = 0;
    while (a < end && count < kTilesPerPass) {
      // Tiles aligned on kTile panel columns, so that a tile lies within one strip.
      const int w = static_cast<int>(std::min<std::size_t>(kTile - a % kTile, end - a));
      if (open_tile(tiles[count], P, a, w, to, consecutive ? nullptr : buf.data() + ix(count) * kTile * stride,
                    e.data() + ix(count) * per_tile))
        ++count;
      a += ix(w);
    }
    if (count == 0) continue;
    const std::size_t reach = tiles[count - 1].a0 + ix(tiles[count - 1].w);
    for (std::size_t b0 = 0; b0 < reach; b0 += kRows)
      for (int t = 0; t < count; ++t)
        if (b0 < tiles[t].a0 + ix(tiles[t].w)) update_strip(tiles[t], P, b0, kernel.strip);
    if (!consecutive)
      for (int t = 0; t < count; ++t) put_back(tiles[t], P);
  }
}

// Column ranges of about equal work: part c of `parts`. Column j has j elements, and
// every column costs about kColumnCost elements more (its tile's set-up, its right-hand
// side).
constexpr double kColumnCost = 48.0;

std::vector<int> column_bounds(int n, int parts) {
  std::vector<int> bound(ix(parts) + 1, 0);
  const double total = 0.5 * n * (n + 1.0) + kColumnCost * n;
  int j = 0;
  double acc = 0.0;
  for (int c = 1; c < parts; ++c) {
    while (j < n && acc < total * c / parts) acc += ++j + kColumnCost;
    // On a multiple of kTile, so that the tiles of a dense panel are whole.
    bound[ix(c)] = std::clamp((j + kTile / 2) / kTile * kTile, bound[ix(c) - 1], n);
  }
  bound[ix(parts)] = n;
  return bound;
}

}  // namespace

int normal_matrix_lanes() { return kernel(0).lanes; }

namespace {

// The blocks of the points, in order, into NORMAT and rhs, the columns split into
// groups that take the panels in a pipeline: the path of one chunk when the whole
// build is one.
void build_pipelined(const NormalMatrixInput& in, std::vector<double>& NORMAT, std::vector<long double>& rhs) {
  const int n = in.n;
  const int nblocks = (in.NPTS + kNormalBlock - 1) / kNormalBlock;
  const int threads = std::min(shared::thread_count(), nblocks);
  // Groups of columns: which thread takes a group, and when, changes nothing (every
  // element belongs to one group, and a group takes the panels in point order). Below
  // 32 variables the update is too short to be worth a thread; otherwise a group per
  // thread of at least 12 columns (more groups would read every panel more often). One
  // group for a few dozen variables made its update, a fair part of the rows' work once
  // the profiles are kept, the pass's longest chain; several groups shorten it.
  const int groups = n < 32 ? 1 : std::min(threads, n / 12);
  const std::vector<int> bound = column_bounds(n, groups);
  const Kernel kern = kernel(in.lanes);

  // The panels of the blocks in a ring of slots: block b in slot b % slots, formed once
  // every group has taken the terms of the block that held the slot before.
  const int slots = std::min(nblocks, kSlotsPerThread * std::max(threads, 2));
  KeptReserve reserve(threads, slots);
  std::vector<Panel>& panels = reserve->panels;
  std::unique_ptr<std::atomic<int>[]> ready(new std::atomic<int>[ix(slots)]);  // block in the slot
  for (int k = 0; k < slots; ++k) ready[ix(k)].store(-1, std::memory_order_relaxed);
  struct alignas(64) Group {
    std::atomic<int> done{0};  // blocks whose terms the group has taken
    std::atomic<bool> busy{false};
  };
  std::vector<Group> group(ix(groups));
  std::atomic<int> next_block{0};
  std::atomic<bool> failed{false};

  std::vector<Worker>& workers = reserve->workers;
  const std::size_t stride = ix(n) + 1;

  // The rows of block b, then its panel, while the rows are in the cache.
  auto form = [&](int b, Worker& wk) {
    const int b0 = 1 + b * kNormalBlock;
    make_panel(in, b0, std::min(kNormalBlock, in.NPTS - b0 + 1), wk, panels[ix(b % slots)], false);
  };
  // A thread that finds no work sleeps until the state changes (a thread waiting
  // for another that the system has put aside would otherwise take its processor):
  // every change that may give work wakes the sleepers, if there are any.
  std::atomic<int> epoch{0}, sleepers{0};
  auto wake = [&](bool always) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (always || sleepers.load(std::memory_order_seq_cst) > 0) {
      epoch.fetch_add(1, std::memory_order_seq_cst);
      epoch.notify_all();
    }
  };

  auto slot_free = [&](int b) {
    if (b < slots) return true;
    for (const Group& g : group)
      if (g.done.load(std::memory_order_acquire) <= b - slots) return false;
    return true;
  };
  // Forms the next block if its slot is free. Rows that must be formed on one thread
  // in point order are formed by the calling thread's worker (number 0) only.
  auto form_next = [&](int w) {
    if (!in.rows_in_parallel && w != 0) return false;
    int b = next_block.load(std::memory_order_relaxed);
    while (b < nblocks && slot_free(b))
      if (next_block.compare_exchange_weak(b, b + 1, std::memory_order_relaxed)) {
        try {
          form(b, workers[ix(w)]);
        } catch (...) {
          failed.store(true);
          wake(true);
          throw;
        }
        ready[ix(b % slots)].store(b, std::memory_order_release);
        wake(false);
        return true;
      }
    return false;
  };
  // Group c takes the terms of every formed block it has not taken yet, if no other
  // thread holds it.
  auto update = [&](int c, Worker& wk) {
    Group& g = group[ix(c)];
    auto formed = [&](int b) { return b < nblocks && ready[ix(b % slots)].load(std::memory_order_acquire) == b; };
    if (!formed(g.done.load(std::memory_order_acquire)) || g.busy.exchange(true, std::memory_order_acquire))
      return false;
        int b = g.done.load(std::memory_order_relaxed);
    for (; formed(b); ++b) {
      update_columns(panels[ix(b % slots)], bound[ix(c)] + 1, bound[ix(c) + 1], NORMAT.data(), rhs, wk.buf, stride,
                     kern, wk.e);
      g.done.store(b + 1, std::memory_order_release);
      wake(false);
    }
    g.busy.store(false, std::memory_order_release);
    wake(false);
    return true;
  };
  auto work = [&](int w) {
    bool worked = false;
    for (int t = 0; t < groups; ++t) worked = update((w * groups / threads + t) % groups, workers[ix(w)]) || worked;
    return worked || form_next(w);
  };
  auto finished = [&] {
    for (const Group& g : group)
      if (g.done.load(std::memory_order_acquire) != nblocks) return false;
    return true;
  };
  // Every thread takes what work there is, the updates first (they free the slots).
  shared::parallel_chunks(0, threads - 1, 1, [&](int, int, int w) {
    while (!failed.load(std::memory_order_relaxed)) {
      if (work(w)) continue;
      if (finished()) break;
      sleepers.fetch_add(1, std::memory_order_seq_cst);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      const int seen = epoch.load(std::memory_order_seq_cst);
      const bool worked = work(w);
      if (!worked && !finished() && !failed.load()) epoch.wait(seen, std::memory_order_seq_cst);
      sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }
  });
}

// The chunks each on one thread, from its own panels (read only by the core that formed
// them, so the update runs from that core's cache) into a matrix of its own (the first
// from a copy of NORMAT, in memory backed by large pages as the others; its right-hand
// sides into rhs itself); then the chunks' matrices added element by element in chunk
// order, the elements split across the threads.
void build_chunked(const NormalMatrixInput& in, const std::vector<int>& first, std::vector<double>& NORMAT,
                   std::vector<long double>& rhs) {
  const int n = in.n;
  const int chunks = static_cast<int>(first.size()) - 1;
  const int threads = std::min(shared::thread_count(), chunks);
  const std::size_t stride = ix(n) + 1, size = packed_size(n);
  const Kernel kern = kernel(in.lanes);
  KeptReserve reserve(threads, threads);
  std::vector<Worker>& workers = reserve->workers;
  std::vector<Panel>& panels = reserve->panels;
  // The matrices of the chunks side by side in one block of memory, each padded to
  // whole cache lines: the first starts from NORMAT, the others from zero (set by the
  // thread that sums the chunk).
  const std::size_t span = (size + 7) / 8 * 8;
  double* const part = reserve->part.hold(ix(chunks) * span);
  std::vector<std::vector<long double>> part_rhs(ix(chunks));
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  // Each thread takes the chunks in ascending order, so that its walk goes on.
  shared::parallel_chunks(0, threads - 1, 1, [&](int, int, int w) {
    Worker& wk = workers[ix(w)];
    Panel& P = panels[ix(w)];
    for (int k = next.fetch_add(1); k < chunks && !failed.load(std::memory_order_relaxed); k = next.fetch_add(1)) {
      double* M = part + ix(k) * span;
      if (k == 0) {
        std::copy_n(NORMAT.data(), size, M);
      } else {
        std::fill_n(M, size, 0.0);
        part_rhs[ix(k)].assign(ix(n) + 1, 0.0L);
      }
      std::vector<long double>& r = k == 0 ? rhs : part_rhs[ix(k)];
      try {
        for (int b0 = first[ix(k)]; b0 < first[ix(k) + 1]; b0 += kNormalBlock) {
          make_panel(in, b0, std::min(kNormalBlock, first[ix(k) + 1] - b0), wk, P, true);
          update_columns(P, 1, n, M, r, wk.buf, stride, kern, wk.e);
        }
      } catch (...) {
        failed.store(true);
        throw;
      }
    }
  });
  shared::parallel_chunks(0, static_cast<int>(size) - 1, 8192, [&](int lo, int hi, int) {
    std::copy(part + lo, part + hi + 1, NORMAT.data() + lo);
    for (int k = 1; k < chunks; ++k) {
      const double* from = part + ix(k) * span;
      for (int e = lo; e <= hi; ++e) NORMAT[ix(e)] += from[e];
    }
  });
  for (int k = 1; k < chunks; ++k)
    for (int j = 1; j <= n; ++j) rhs[ix(j)] += part_rhs[ix(k)][ix(j)];
}

// Below this many variables the pipeline's column groups do well enough, and the
// results stay those of one point-by-point sum.
constexpr int kChunkVariables = 96;
// Blocks per chunk at least, and chunks at most: enough for the threads to share the
// chunks evenly whatever their speed, the chunks' matrices within some 20 MB at the
// limits.
constexpr int kChunkBlocks = 4;
constexpr int kMaxChunks = 32;

}  // namespace

std::vector<int> normal_matrix_chunks(int n, int NPTS, bool rows_in_parallel) {
  const int nblocks = (NPTS + kNormalBlock - 1) / kNormalBlock;
  int chunks = 1;
  if (rows_in_parallel && n >= kChunkVariables) {
    chunks = std::clamp(nblocks / kChunkBlocks, 1, kMaxChunks);
  }
  // Chunks that grow smaller along the pattern, from 1.6 to 0.4 times the mean: the
  // threads take them in order, so the last ones, which decide when all are done, are
  // short. Chunk k ends at block nblocks g(k+1) / g(chunks), g(k) = 8 k chunks - 3 k^2.
  std::vector<int> first(ix(chunks) + 1);
  const long whole = 5L * chunks * chunks;
  for (int k = 0; k <= chunks; ++k)
    first[ix(k)] = 1 + static_cast<int>(nblocks * (8L * k * chunks - 3L * k * k) / whole) * kNormalBlock;
  first[ix(chunks)] = NPTS + 1;
  return first;
}

void build_normal_matrix(const NormalMatrixInput& in, std::vector<double>& NORMAT, std::vector<double>& RHS) {
  const int n = in.n;
  if (n <= 0 || in.NPTS <= 0) return;
  std::vector<long double> rhs(ix(n) + 1, 0.0L);
  for (int j = 1; j <= n; ++j) rhs[ix(j)] = RHS[ix(j)];
  const std::vector<int> first = normal_matrix_chunks(n, in.NPTS, in.rows_in_parallel);
  if (first.size() > 2)
    build_chunked(in, first, NORMAT, rhs);
  else
    build_pipelined(in, NORMAT, rhs);
  for (int j = 1; j <= n; ++j) RHS[ix(j)] = static_cast<double>(rhs[ix(j)]);
}

}  // namespace refine
