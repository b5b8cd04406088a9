// Table interpolation by local polynomials in Newton form (divided differences).
// Nodes are taken one at a time, alternately on both sides of X starting with the
// nearest table point, so that every polynomial spans the interval that holds X.
#include "numlib/silup.hpp"
#include "numlib/model.hpp"
#include "numlib/silup_state.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "numlib/machine.hpp"
#include "numlib/message.hpp"

namespace numlib {
namespace {

using Options = SilupOptions;
using Method = SilupMethod;

constexpr int kMaxDeg = 15;
constexpr int kMaxTab = 9999999;

SilupState& state(numlib::Model& m) { return m.silup_state(); }

double eps(numlib::Model& m) {
  auto& s = state(m);
  // The tables are double: the relative spacing of double is the data-error floor.
  if (s.eps == 0.0) {
    machine_note(m);
    s.eps = d1mach(4);
  }
  return s.eps;
}

// The message texts, as two elements of 199 characters; positions run across both.
struct Texts {
  std::string all;
  std::array<std::string_view, 2> elements;
  std::array<int, 11> pos{};  // pos[e] of error e (1..9), pos[10] of "IOPT(1:$M):"
  Texts() {
    constexpr std::array<std::string_view, 11> parts = {
        "SILUP$B",
        "Estimated error = $F, Requested error = $F.$E",
        "NTAB = 1, no error estimate computed.$E",
        "XT(1) = XT(NTAB=$M) = $F ??$E",
        "LUP = 3, and XT(2) = 0.$E",
        "Order of requested derivative, $M, is > bound of $M.$E",
        "LUP > 3, with unprepared common block.$E",
        "NDEG = $M is not in the allowed interval of [0, $M].$E",
        "NTAB = $M is not in the allowed interval of [1, $M].$E",
        "IOPT($M) = $M is not a valid option.$E",
        "IOPT(1:$M):$B"};
    for (std::size_t e = 0; e < parts.size(); ++e) {
      pos[e] = static_cast<int>(all.size()) + 1;
      all += parts[e];
    }
    all.resize(398, ' ');
    elements = {std::string_view(all).substr(0, 199), std::string_view(all).substr(199, 199)};
  }
};

const Texts& texts() {
  static const Texts t;
  return t;
}

// Reports error `status` (negative) at `level` through the message system.
void report(numlib::Model& m, int status, int level, int m1, int m2, double r1 = 0.0, double r2 = 0.0,
            std::span<const int> iopt = {}, int k = 0) {
  const auto& t = texts();
  const int e = -status;
  std::array<int, 14> acts = {27, m1, 28, m2, 52, level, e, t.pos[e], 51};
  std::size_t n = 9;
  if (status == -9) {
    const int shown = std::min({k, 100, static_cast<int>(iopt.size())});
    const std::array<int, 6> tail = {26, 1, 53, 57, shown, 51};
    std::copy(tail.begin(), tail.end(), acts.begin() + 8);
    n = 14;
  }
  const std::array<double, 2> r = {r1, r2};
  smess(m, std::span<int>(acts.data(), n), t.elements, iopt, r);
}

enum Next { kGot, kForced, kBroke };

// Takes table points one side at a time. T steers the side: s = T - (lo + hi) takes
// from below when s >= 2 or s = 0, from above when s = 1 or s <= -1 (|s| >= 1 beyond
// 0/1 forces the side, 0 and 1 alternate).
struct Taker {
  double X = 0.0;
  int NTAB = 0;
  std::span<const double> XT, YT;
  bool lup3 = false;
  double h = 0.0;
  int lo = 0, hi = 0, T = 0;
  double dlo = 0.0, dhi = 0.0;
  const Options* o = nullptr;
  int delta = 1;  // +1 for increasing abscissae

  double xt(int i) const { return XT[static_cast<std::size_t>(i - 1)]; }
  double yt(int i) const { return YT[static_cast<std::size_t>(i - 1)]; }
  bool marked(int i) const { return o->marker_on && yt(i) == o->marker; }
  void skip(double d) { T -= delta * (d >= 0.0 ? 1 : -1); }

  Next next(int& index, double& d) {
    for (long guard = 0; guard < 3L * NTAB + 16; ++guard) {
      const int s = T - (lo + hi);
      const bool below = s >= 2 || s == 0;
      const bool forced = below ? s >= 2 : s <= -1;
      int nw = 0;
      bool usable = false;
      if (below) {
        nw = lo - 1;
        usable = nw >= 1 && (lup3 || xt(nw) != xt(nw + 1));
        lo = nw;
        if (lup3) d = (dlo += h);
      } else {
        nw = hi + 1;
        usable = nw <= NTAB && (lup3 || xt(nw) != xt(nw - 1));
        hi = nw;
        if (lup3) d = (dhi -= h);
      }
      if (!usable) {
        if (forced) return kForced;
        T = below ? 0 : 3 * NTAB;
        return kBroke;
      }
      if (!lup3) d = X - xt(nw);
      if (marked(nw)) {
        skip(d);
        continue;
      }
      index = nw;
      return kGot;
    }
    return kForced;
  }
};

// Nodes taken, their divided differences c, partial products pi and the running sum.
struct Newton {
  std::array<int, kMaxNodes> idx{};
  std::array<double, kMaxNodes> d{}, c{};
  std::array<double, kMaxNodes + 1> pi{};
  int K = -1;
  double p = 0.0, pprev = 0.0;

  void add(int index, double dist, double y, int limit) {
    const int k = ++K;
    idx[k] = index;
    d[k] = dist;
    if (k == 0) {
      pi[0] = 1.0;
      c[0] = y;
      p = y;
      return;
    }
    pi[k] = pi[k - 1] * d[k - 1];
    if (k > limit) {
      c[k] = y;  // the blend's last node keeps its ordinate
      return;
    }
    double v = y;
    for (int i = 0; i < k; ++i) v = (v - c[i]) * (1.0 / (d[i] - d[k]));
    c[k] = v;
    pprev = p;
    p += c[k] * pi[k];
  }
  double term(int k) const { return c[k] * pi[k]; }
};

// p^(j)(X)/j! for j = 1..n of the Newton polynomial of degree K with distances dd.
void derivatives(const Newton& nw, int K, const std::array<double, kMaxNodes>& dd, int n,
                 std::span<double> out) {
  std::array<double, kMaxNodes + 1> w{};
  w[1] = 1.0;
  if (K >= 1) {
    for (int i = 1; i <= K - 1; ++i) w[i + 1] = dd[i] * w[i] + nw.pi[i];
    double e = nw.c[1];
    for (int i = 1; i <= K - 1; ++i) e += nw.c[i + 1] * w[i + 1];
    out[0] = e;
  } else {
    out[0] = 0.0;
  }
  for (int j = 2; j <= std::min(n, K); ++j) {
    for (int i = 1; i <= K - j; ++i) w[i + 1] = dd[i + j - 1] * w[i] + w[i + 1];
    double e = nw.c[j];
    for (int i = 1; i <= K - j; ++i) e += nw.c[i + j] * w[i + 1];
    out[static_cast<std::size_t>(j - 1)] = e;
  }
  for (int j = std::max(K + 1, 2); j <= n; ++j) out[static_cast<std::size_t>(j - 1)] = 0.0;
}

void save_nodes(SilupState& s, const Newton& nw) {
  s.nodes = nw.K + 1;
  std::copy_n(nw.idx.begin(), s.nodes, s.index.begin());
  std::copy_n(nw.d.begin(), s.nodes, s.dist.begin());
}

}  // namespace

void silup_reset(numlib::Model& m) { state(m) = SilupState{}; }

void silup_last_nodes(numlib::Model& m, SilupNodes& nodes) {
  static_assert(std::tuple_size_v<decltype(nodes.index)> == kMaxNodes);
  const auto& s = state(m);
  nodes.count = 0;
  if (s.method != kPlain || s.opt.marker_on || s.opt.deriv_count != 0 || s.opt.estimate) return;
  if (s.nodes != s.K + 1 || s.nodes < 1) return;
  std::copy_n(s.index.begin(), s.nodes, nodes.index.begin());
  std::copy_n(s.dist.begin(), s.nodes, nodes.dist.begin());
  nodes.count = s.nodes;
}

double silup_on_nodes(const SilupNodes& nodes, std::span<const double> YT) {
  // The arithmetic of Newton::add for nodes within the degree, in the order taken, each
  // one term more; only the arrays are not cleared first.
  const int n = nodes.count;
  if (n < 1) return 0.0;
  const double* d = nodes.dist.data();
  std::array<double, kMaxNodes> c;  // NOLINT: each entry is written before it is read
  c[0] = YT[static_cast<std::size_t>(nodes.index[0] - 1)];
  double p = c[0], pi = 1.0;
  for (int k = 1; k < n; ++k) {
    pi = pi * d[k - 1];
    double v = YT[static_cast<std::size_t>(nodes.index[static_cast<std::size_t>(k)] - 1)];
    for (int i = 0; i < k; ++i) v = (v - c[static_cast<std::size_t>(i)]) * (1.0 / (d[i] - d[k]));
    c[static_cast<std::size_t>(k)] = v;
    p += v * pi;
  }
  return p;
}

namespace {

// Where the binary search of SILUP ends on a table that never decreases: its comparison
// xt(mid) <= X is then true up to some point and false after it, so the search stops
// at the last point where it holds (1 when it holds nowhere), kept below NTAB. Found
// here by galloping from the linear estimate of the position.
int sorted_search(double X, int NTAB, const double* xt) {
  const double pos = 1.0 + (NTAB - 1) * ((X - xt[0]) / (xt[NTAB - 1] - xt[0]));
  int h = pos >= 1.0 && pos < NTAB ? static_cast<int>(pos) : (pos >= NTAB ? NTAB : 1);
  // Bracket: xt(lo) <= X < xt(hi) in 1-based positions, lo = 0 and hi = NTAB + 1 standing
  // for the ends.
  int lo = 0, hi = NTAB + 1;
  if (xt[h - 1] <= X) {
    lo = h;
    for (int step = 1; lo + step <= NTAB; step *= 2) {
      if (!(xt[lo + step - 1] <= X)) {
        hi = lo + step;
        break;
      }
      lo += step;
    }
  } else {
    hi = h;
    for (int step = 1; hi - step >= 1; step *= 2) {
      if (xt[hi - step - 1] <= X) {
        lo = hi - step;
        break;
      }
      hi -= step;
    }
  }
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (xt[mid - 1] <= X) lo = mid;
    else hi = mid;
  }
  return std::clamp(lo, 1, NTAB - 1);
}

// SILUP's look-up in a table whose ends differ (not LUP 3 or reuse): the first node L,
// the taker's side counter T, the direction of the table and whether X lies beyond it.
// LUP 2 starts from the linear position, LUP 0 and 1 (or a negative LUP beyond the
// table) search by halves -- from the estimated position when the caller has found the
// table sorted -- and another negative LUP searches from -LUP.
struct Lookup {
  int L = 1, T = 0, delta = 1;
  bool outside = false;
};

Lookup look_up(double X, int NTAB, std::span<const double> XT, int LUP, bool sorted) {
  auto xt = [&](int i) { return XT[static_cast<std::size_t>(i - 1)]; };
  Lookup r;
  const bool inc = xt(NTAB) > xt(1);
  r.delta = xt(1) <= xt(2) ? 1 : -1;
  int L = 1;
  if (LUP == 2) {
    const double t = std::trunc((NTAB - 1) * (X - xt(1)) * (1.0 / (xt(NTAB) - xt(1))) + 1.5);
    L = t >= NTAB ? NTAB : (t >= 1.0 ? static_cast<int>(t) : 1);
  } else if (LUP >= 0 || -static_cast<long long>(LUP) > NTAB) {  // no overflow for INT_MIN
    if (sorted && inc) {
      L = sorted_search(X, NTAB, XT.data());
    } else {
      int low = inc ? 1 : NTAB, high = inc ? NTAB : 1;
      while ((high - low) / 2 != 0) {
        const int mid = low + (high - low) / 2;
        if (xt(mid) <= X) low = mid;
        else high = mid;
      }
      L = low;
    }
  } else {
    L = -LUP;
  }
  // For a decreasing table the comparisons turn round and become strict.
  auto before = [&](double a) { return inc ? a <= X : a > X; };
  auto reached = [&](double a) { return inc ? a >= X : a < X; };
  if (before(xt(L))) {
    for (;;) {
      if (L == NTAB) { r.outside = true; break; }
      if (reached(xt(++L))) break;
    }
    if (!r.outside) {
      r.T = 2 * L;
      if (std::abs(xt(L - 1) - X) < std::abs(xt(L) - X)) {  // a tie keeps the upper node
        --L;
        r.T = 2 * L + 1;
      }
    }
  } else {
    for (;;) {
      if (L == 1) { r.outside = true; break; }
      if (before(xt(--L))) break;
    }
    if (!r.outside) {
      r.T = 2 * L + 1;
      if (std::abs(xt(L + 1) - X) < std::abs(xt(L) - X)) {  // a tie keeps the lower node
        ++L;
        r.T = 2 * L;
      }
    }
  }
  r.L = L;
  return r;
}

}  // namespace

void silup_on_nodes(const SilupNodes& nodes, std::span<const std::span<const double>> tables, std::span<double> out) {
  const int n = nodes.count;
  if (n < 1) {
    std::fill(out.begin(), out.end(), 0.0);
    return;
  }
  // Newton::add's factors 1 / (d_i - d_k) and products of distances, once for all tables.
  const double* d = nodes.dist.data();
  std::array<double, kMaxNodes * (kMaxNodes - 1) / 2> r;  // NOLINT: written before read
  std::array<double, kMaxNodes> pi;                       // NOLINT: written before read
  pi[0] = 1.0;
  std::size_t at = 0;
  for (int k = 1; k < n; ++k) {
    pi[static_cast<std::size_t>(k)] = pi[static_cast<std::size_t>(k - 1)] * d[k - 1];
    for (int i = 0; i < k; ++i) r[at++] = 1.0 / (d[i] - d[k]);
  }
  // The same sums for every table; the cubic's four nodes spelt out.
  auto value = [&]<int N>(std::span<const double> YT, std::integral_constant<int, N>) {
    const int m = N > 0 ? N : n;
    std::array<double, kMaxNodes> c;  // NOLINT: written before read
    c[0] = YT[static_cast<std::size_t>(nodes.index[0] - 1)];
    double p = c[0];
    std::size_t q = 0;
    for (int k = 1; k < m; ++k) {
      double v = YT[static_cast<std::size_t>(nodes.index[static_cast<std::size_t>(k)] - 1)];
      for (int i = 0; i < k; ++i) v = (v - c[static_cast<std::size_t>(i)]) * r[q++];
      c[static_cast<std::size_t>(k)] = v;
      p += v * pi[static_cast<std::size_t>(k)];
    }
    return p;
  };
  for (std::size_t j = 0; j < tables.size(); ++j)
    out[j] = n == 4 ? value(tables[j], std::integral_constant<int, 4>{})
                    : value(tables[j], std::integral_constant<int, 0>{});
}

int silup_plain(double X, int NTAB, std::span<const double> XT, int NDEG, int& LUP, SilupNodes& nodes, bool sorted) {
  // The checks SILUP makes before its look-up, and the cases it treats otherwise.
  if (LUP >= 2 || NTAB < 1 || NTAB > kMaxTab || static_cast<std::size_t>(NTAB) > XT.size() || NDEG < 0 ||
      NDEG > kMaxDeg || (NDEG >= 2 && NDEG % 2 == 0))
    return kSilupNotPlain;
  auto xt = [&](int i) { return XT[static_cast<std::size_t>(i - 1)]; };
  if (xt(NTAB) == xt(1)) return kSilupNotPlain;

  const Options o;
  int Nt = NDEG;
  const int extrap = std::max(Nt - 1, std::min(Nt, 2));
  int status = 0;
  Taker tk;
  tk.X = X;
  tk.NTAB = NTAB;
  tk.XT = XT;
  tk.o = &o;
  const Lookup lk = look_up(X, NTAB, XT, LUP, sorted);
  const int L = lk.L;
  const bool outside = lk.outside;
  tk.T = lk.T;
  tk.delta = lk.delta;
  const double d0 = X - xt(L);
  if (outside) {
    status = 1;
    tk.T = 6 * L - 6;
    Nt = extrap;
  }
  if (LUP <= 0) LUP = -L;
  tk.lo = tk.hi = L;
  tk.dlo = tk.dhi = d0;

  // The nodes as SILUP takes them: the first, then one side or the other as the taker
  // steers, until the degree is reached or the table is used up.
  nodes.index[0] = L;
  nodes.dist[0] = d0;
  // The cubic inside the table with distinct abscissae around X, the common case: the
  // taker alternates sides, beginning below for T = 2L and above for T = 2L + 1.
  if (Nt == 3 && !outside) {
    const int s = tk.T == 2 * L ? -1 : 1;  // the side taken first
    const int a = L + s, b = L - s, c = L + 2 * s;
    if (std::min(b, c) >= 1 && std::max(b, c) <= NTAB && xt(a) != xt(L) && xt(b) != xt(L) && xt(c) != xt(a)) {
      nodes.index[1] = a;
      nodes.index[2] = b;
      nodes.index[3] = c;
      nodes.dist[1] = X - xt(a);
      nodes.dist[2] = X - xt(b);
      nodes.dist[3] = X - xt(c);
      nodes.count = 4;
      return status;
    }
  }
  int count = 1;
  while (count <= Nt) {
    int index = 0;
    double d = 0.0;
    const Next r = tk.next(index, d);
    if (r == kGot) {
      nodes.index[static_cast<std::size_t>(count)] = index;
      nodes.dist[static_cast<std::size_t>(count)] = d;
      ++count;
    } else if (r == kForced) {
      status = 2;  // the table is used up
      break;
    }
  }
  nodes.count = count;
  return status;
}

bool silup_blend(double X, int NTAB, std::span<const double> XT, std::span<const double> YT, int& LUP, double& Y) {
  if (LUP >= 3 || NTAB < 4 || NTAB > kMaxTab || static_cast<std::size_t>(NTAB) > XT.size() ||
      static_cast<std::size_t>(NTAB) > YT.size() || !std::isfinite(X))
    return false;
  auto xt = [&](int i) { return XT[static_cast<std::size_t>(i - 1)]; };
  auto yt = [&](int i) { return YT[static_cast<std::size_t>(i - 1)]; };
  if (xt(NTAB) == xt(1)) return false;
  const Lookup lk = look_up(X, NTAB, XT, LUP, false);
  const int L = lk.L;
  if (lk.outside) return false;
  // The taker alternates sides from the first node, beginning below for T = 2L and
  // above for T = 2L + 1; a node below must differ from the one above it, a node above
  // from the one below it.
  const int s = lk.T == 2 * L ? -1 : 1;
  const std::array<int, 4> idx{L, L + s, L - s, L + 2 * s};
  const auto [first, last] = std::minmax({idx[1], idx[2], idx[3]});
  if (first < 1 || last > NTAB) return false;
  for (int k = 1; k < 4; ++k) {
    const int i = idx[static_cast<std::size_t>(k)];
    if (xt(i) == xt(i < L ? i + 1 : i - 1)) return false;
  }
  // Newton::add up to the degree, the fourth node keeping its ordinate, then the blend.
  std::array<double, 4> d{}, c{};
  for (int k = 0; k < 4; ++k) d[static_cast<std::size_t>(k)] = X - xt(idx[static_cast<std::size_t>(k)]);
  c[0] = yt(idx[0]);
  double p = c[0];
  c[1] = (yt(idx[1]) - c[0]) * (1.0 / (d[0] - d[1]));
  p += c[1] * d[0];
  const double pi2 = d[0] * d[1];
  double v = yt(idx[2]);
  v = (v - c[0]) * (1.0 / (d[0] - d[2]));
  v = (v - c[1]) * (1.0 / (d[1] - d[2]));
  c[2] = v;
  p += c[2] * pi2;
  v = yt(idx[3]);
  v = (v - c[0]) * (1.0 / (d[0] - d[3]));
  v = (v - c[1]) * (1.0 / (d[1] - d[3]));
  const double cK = (v - c[2]) * (1.0 / (d[0] - d[1]));
  Y = p + cK * pi2 * d[0];
  if (LUP <= 0) LUP = -L;
  return true;
}

bool silup_flat(double XLO, double XHI, int NTAB, std::span<const double> XT,
                std::span<const std::span<const double>> tables, std::span<double> values, bool sorted) {
  const auto n = static_cast<std::size_t>(NTAB);
  if (!sorted || NTAB < 2 || NTAB > kMaxTab || XT.size() < n || values.size() < tables.size()) return false;
  if (!std::isfinite(XLO) || !std::isfinite(XHI) || !(XLO <= XHI)) return false;
  const double* xt = XT.data();
  if (xt[n - 1] == xt[0]) return false;  // silup_plain's own limits: it takes every such look-up
  // The X that round just beyond the interval (the trapezoid sums step along it) and
  // every node a look-up there can take: the bracket of X, the nearer end of it, and
  // from there at most three more nodes on one side (three on both for the cubic).
  const double magnitude = std::max(std::abs(XLO), std::abs(XHI)) + std::max(std::abs(xt[0]), std::abs(xt[n - 1]));
  if (!(magnitude < 1e50)) return false;  // products of three distances stay finite
  const double slack = 0x1p-20 * magnitude;
  constexpr long kMargin = 5;
  const long first = (std::lower_bound(xt, xt + n, XLO - slack) - xt) + 1;  // 1-based, NTAB + 1 when none
  const long last = std::upper_bound(xt, xt + n, XHI + slack) - xt;         // 0 when none
  const long a = std::max(1L, first - kMargin), b = std::min(static_cast<long>(NTAB), last + kMargin);
  if (a >= b) return false;
  // Distinct nodes whose distances X - XT, each within 2**-53 of its magnitude, differ
  // by clearly more than that: every 1 / (d_i - d_k) is finite.
  const double scale = magnitude + slack;
  for (long i = a; i < b; ++i) {
    const double gap = xt[i] - xt[i - 1];
    if (!(gap > 0x1p-40 * scale) || !(gap > 1e-300)) return false;
  }
  for (std::size_t j = 0; j < tables.size(); ++j) {
    const auto& y = tables[j];
    if (y.size() < n) return false;
    const double c = y[static_cast<std::size_t>(a - 1)];
    if (!std::isfinite(c) || (std::signbit(c) && c == 0.0)) return false;
    const auto bits = std::bit_cast<std::uint64_t>(c);
    for (long i = a; i < b; ++i)
      if (std::bit_cast<std::uint64_t>(y[static_cast<std::size_t>(i)]) != bits) return false;
    values[j] = c;
  }
  return true;
}

void SILUP(numlib::Model& m, double X, double& Y, int NTAB, std::span<const double> XT, std::span<const double> YT,
           int NDEG, int& LUP, std::span<int> IOPT, std::span<double> EOPT) {
  auto& s = state(m);
  std::array<int, 2> no_options = {0, 0};
  if (IOPT.empty()) IOPT = no_options;
  const auto isize = static_cast<int>(IOPT.size());
  const auto esize = static_cast<int>(EOPT.size());
  auto iopt = [&](int k) { return k >= 1 && k <= isize ? IOPT[static_cast<std::size_t>(k - 1)] : 0; };
  auto eopt = [&](int i) -> double& { return EOPT[static_cast<std::size_t>(i - 1)]; };
  int status = 0;
  IOPT[0] = 0;
  auto finish_status = [&] { IOPT[0] = status; };

  // With the options of the previous call every error is reported at level 28.
  const bool saved_mode = iopt(2) >= 254;
  const int fatal = saved_mode ? 28 : 88;

  Options o;
  Method method = kPlain;
  int Nt = NDEG, limit = NDEG, maxdeg = 0, extrap = 0;
  int k5 = 0;
  bool errctl = false;
  bool reuse = LUP >= 4;
  Taker tk;
  double tau = 0.0;  // tolerance of the error-controlled method

  // Where the nodes come from: the look-up's first node and the taker, or the saved list.
  struct Source {
    Taker* taker = nullptr;
    bool first_pending = false;
    int L = 0;
    double d0 = 0.0;
    const SilupState* saved = nullptr;
    int next_saved = 0;
    Next next(int& index, double& d) {
      if (saved) {
        if (next_saved >= saved->nodes) return kForced;
        index = saved->index[static_cast<std::size_t>(next_saved)];
        d = saved->dist[static_cast<std::size_t>(next_saved)];
        ++next_saved;
        return kGot;
      }
      if (first_pending) {
        first_pending = false;
        index = L;
        d = d0;
        return kGot;
      }
      return taker->next(index, d);
    }
  } src;

  if (!reuse) {
    // The tables must hold NTAB points (XT two with equal steps).
    const int room = std::min<long>(kMaxTab, std::min<long>(static_cast<long>(YT.size()),
                                                             LUP == 3 ? kMaxTab : static_cast<long>(XT.size())));
    if (NTAB < 1 || NTAB > room || (LUP == 3 && XT.size() < 2)) {
      report(m, -8, fatal, NTAB, NTAB >= 1 && NTAB <= kMaxTab ? room : kMaxTab);
      status = -8;
      return finish_status();
    }
    if (NDEG < 0 || NDEG > kMaxDeg) {
      report(m, -7, fatal, NDEG, kMaxDeg);
      status = -7;
      return finish_status();
    }

    bool opt5_here = false;
    double eabs = s.eabs, erel = s.erel;
    if (saved_mode) {
      o = s.opt;
      o.data_err_pos = 0;
      o.marker_on = iopt(2) == 255;
      if (s.opt5_ever) {
        errctl = true;
        maxdeg = std::min(iopt(3) + 1, kMaxDeg);
        o.estimate = true;
      }
    } else {
      // An option whose EOPT position lies outside EOPT is refused like an invalid code.
      auto invalid = [&](int k) {
        report(m, -9, fatal, k, iopt(k), 0.0, 0.0, IOPT, k);
        status = -9;
      };
      auto in_eopt = [&](int i, int n) { return i >= 1 && i + n - 1 <= esize; };
      int k = 2;
      while (k <= isize && iopt(k) != 0) {
        const int code = iopt(k);
        if (code < 0 || code > 6) return invalid(k), finish_status();
        if (code >= 2 && k + 1 > isize) return invalid(k), finish_status();
        const int a = iopt(k + 1);
        switch (code) {
          case 1:
            o.estimate = true;
            k += 1;
            break;
          case 2:
            o.extrap = (opt5_here || a < 0) ? -1 : std::min(a, NDEG);
            k += 2;
            break;
          case 3: {
            int n = iopt(k + 2);
            if (n == -1) {
              o.deriv_count = -1;
            } else if (n >= 1) {
              if (n > kMaxDeg) {
                report(m, -5, fatal, n, kMaxDeg);
                status = -5;
                n = kMaxDeg;
              }
              if (!in_eopt(a, n)) return invalid(k + 1), finish_status();
              o.deriv_pos = a;
              o.deriv_count = n;
            } else {
              o.deriv_count = 0;
            }
            k += 3;
            break;
          }
          case 4:
            if (!in_eopt(a, 2)) return invalid(k + 1), finish_status();
            o.data_err_pos = a;
            o.estimate = true;
            k += 2;
            break;
          case 5:
            if (!in_eopt(a, 2)) return invalid(k + 1), finish_status();
            if (k + 2 > isize) return invalid(k), finish_status();
            eabs = std::max(eopt(a), 0.0);
            erel = std::max(eopt(a + 1), 0.0);
            opt5_here = true;
            k5 = k;
            o.estimate = true;
            k += 3;
            break;
          case 6:
            if (!in_eopt(a, 1)) return invalid(k + 1), finish_status();
            o.marker = eopt(a);
            o.marker_on = true;
            k += 2;
            break;
          default:
            break;
        }
      }
      s.opt = o;
      if (opt5_here) {
        s.eabs = eabs;
        s.erel = erel;
        s.opt5_ever = true;
      }
      errctl = opt5_here;
      maxdeg = std::min(NDEG + 1, kMaxDeg);
    }

    // Method and node counts.
    method = errctl ? kErrCtl : (NDEG >= 2 && NDEG % 2 == 0 ? kBlend : kPlain);
    Nt = method == kBlend ? NDEG + 1 : NDEG;
    limit = errctl ? maxdeg : NDEG;
    if (o.extrap >= 0) extrap = std::min(o.extrap, NDEG);
    else extrap = errctl ? maxdeg : std::max(Nt - 1, std::min(Nt, 2));

    // Look-up: first node L, its distance d0, the side counter T.
    tk.X = X;
    tk.NTAB = NTAB;
    tk.XT = XT;
    tk.YT = YT;
    tk.o = &o;
    tk.lup3 = LUP == 3;
    auto xt = [&](int i) { return XT[static_cast<std::size_t>(i - 1)]; };
    int L = 1;
    double d0 = 0.0;
    bool outside = false;
    bool write_lup = LUP <= 0;
    if (tk.lup3) {
      const double h = XT[1];
      if (h == 0.0) {
        report(m, -4, fatal, 0, 0);
        status = -4;
        return finish_status();
      }
      tk.h = h;
      const double P = 1.0 + (X - XT[0]) * (1.0 / h);
      const double t = std::trunc(P + 0.5);
      L = t >= NTAB ? NTAB : (t >= 1.0 ? static_cast<int>(t) : 1);
      d0 = (P - L) * h;
      tk.T = 2 * L + (P > L ? 1 : 0);
      outside = !(P >= 1.0 && P <= NTAB);
      tk.delta = h >= 0.0 ? 1 : -1;
    } else if (xt(NTAB) == xt(1)) {
      if (NTAB > 1) {
        report(m, -3, fatal, NTAB, 0, xt(1));
        status = -3;
        return finish_status();
      }
      L = 1;
      d0 = X - xt(1);
      if (NDEG == 0 && !errctl) {
        tk.T = 1;
      } else {
        tk.T = 2;
        status = 2;
      }
      Nt = 0;
      method = kPlain;
      errctl = false;
      write_lup = false;
    } else {
      const Lookup lk = look_up(X, NTAB, XT, LUP, false);
      L = lk.L;
      tk.T = lk.T;
      tk.delta = lk.delta;
      outside = lk.outside;
      d0 = X - xt(L);
    }
    if (outside) {
      status = 1;
      tk.T = 6 * L - 6;
      if (method == kBlend) method = kPlain;
      if (errctl) {
        maxdeg = extrap;
        limit = extrap;
      } else {
        Nt = extrap;
        limit = extrap;
      }
    }
    if (write_lup) LUP = -L;
    tk.lo = tk.hi = L;
    tk.dlo = tk.dhi = d0;
    src.first_pending = !tk.marked(L);
    if (!src.first_pending) tk.skip(d0);
    src.L = L;
    src.d0 = d0;
    src.taker = &tk;
  } else {
    // Reuse: the saved nodes with the new ordinates; no checks, no options.
    if (s.method == kNone) {
      report(m, -6, fatal, 0, 0);
      status = -6;
      return finish_status();
    }
    o = s.opt;
    if (o.deriv_count == -1) return finish_status();
    src.saved = &s;
    method = s.method;
    Nt = limit = s.K;
    if (method == kPlainEst) Nt = limit = s.K - 1;
    if (method == kBlend) limit = s.K - 1;
  }

  const bool lookup_only = o.deriv_count == -1;
  const bool estimate = o.estimate && (!reuse || method != kPlain);
  if (estimate && method == kPlain) method = kPlainEst;
  if (method == kPlainEst && !estimate) method = kPlain;
  const bool derivs = o.deriv_count >= 1;
  auto yt = [&](int i) { return YT[static_cast<std::size_t>(i - 1)]; };
  auto within = [&](int i) { return i >= 1 && i <= static_cast<int>(YT.size()); };

  // Takes the next node into nw; false when the table is used up (status 2).
  Newton nw;
  bool used_up = false;
  auto take = [&](int lim) {
    for (;;) {
      int index = 0;
      double d = 0.0;
      const Next r = src.next(index, d);
      if (r == kGot && within(index)) {
        nw.add(index, d, yt(index), lim);
        return true;
      }
      if (r == kBroke) {
        if (method == kBlend) {
          method = estimate ? kPlainEst : kPlain;
          --Nt;
          if (nw.K >= Nt) return false;
        }
        continue;
      }
      used_up = true;
      return false;
    }
  };
  auto exhausted = [&] {
    if (method == kBlend) method = estimate ? kPlainEst : kPlain;
    Nt = 0;
    limit = std::min(limit, nw.K);
    status = 2;
  };

  if (!take(limit)) {
    // Every point is marked missing: nothing to interpolate.
    status = 2;
    return finish_status();
  }

  if (lookup_only) {
    const int target = method == kErrCtl ? maxdeg : (method == kPlainEst ? Nt + 1 : Nt);
    while (nw.K < target)
      if (!take(limit + 1)) {
        if (used_up) { exhausted(); break; }
        if (nw.K >= Nt) break;
      }
    if (o.estimate && method != kErrCtl) {
      const int base = o.extrap >= 0 ? o.extrap : extrap;
      s.opt.extrap = std::min(base + 1, nw.K);
    }
    s.method = method;
    s.K = nw.K;
    save_nodes(s, nw);
    return finish_status();
  }

  double E = 0.0;
  int K = 0;
  double value = 0.0;
  if (method == kErrCtl && !reuse) {
    const double eabs = s.eabs, erel = s.erel;
    double a = 0.0, b = 0.0, r = 0.0, q = 0.0;
    int stage = 0;
    for (int k = 0;; ++k) {
      bool stop = false;
      if (k == 0) {
        stage = 2;
        b = std::abs(nw.c[0]);
        a = 1e30 + eabs;
      } else if (k == 1) {
        stage = 4;
        tau = 0.66666 * (eabs + erel * (std::abs(yt(nw.idx[0])) + std::abs(yt(nw.idx[1]))));
        q = derivs ? nw.d[1] - nw.d[0] : nw.d[0];
        a = std::abs(q * nw.c[1]);
        r = std::max(a / (a + 1e-20), 0.75);
      } else {
        const double F = 5.0 * r * a / k;
        b = a;
        q *= nw.d[k - 1];
        a = std::abs(q * nw.c[k]);
        r = a / (b + a + 1e-20) + r / 2.0;
        if (a < F) {
          stage = 4;
        } else if (stage == 3) {
          value = nw.pprev;  // two poor terms in a row
          K = k - 1;
          stop = true;
        } else {
          stage = 3;
        }
      }
      if (!stop && (b + a <= tau || k >= maxdeg || !take(limit))) {
        if (used_up) exhausted();
        value = nw.p;
        K = nw.K;
        stop = true;
      }
      if (stop) break;
    }
    if (k5 > 0) IOPT[static_cast<std::size_t>(k5 + 1)] = K;
    E = 1.5 * (a + b / 16.0);
    if (derivs && K >= 1) E *= std::abs(nw.d[0] / (nw.d[1] - nw.d[0]));
  } else {
    while (nw.K < Nt)
      if (!take(limit)) {
        if (used_up) { exhausted(); break; }
      }
    if (method == kBlend) {
      K = nw.K;
      double v = nw.c[K];
      for (int i = 0; i <= K - 2; ++i) v = (v - nw.c[i]) * (1.0 / (nw.d[i] - nw.d[K]));
      const double cK = (v - nw.c[K - 1]) * (1.0 / (nw.d[0] - nw.d[1]));
      nw.c[K] = cK;
      value = nw.p + cK * nw.pi[K - 1] * nw.d[0];
      if (estimate)
        E = 1.5 * std::abs(nw.pi[K - 1]) *
            std::abs(std::abs(nw.c[K - 1]) / 32.0 +
                     cK * ((nw.d[0] - nw.d[1]) * nw.d[K - 1] * (1.0 / (nw.d[K - 1] - nw.d[K])) - nw.d[0]));
    } else if (method == kErrCtl) {
      // Reuse of an error-controlled call: the polynomial through the nodes it chose.
      value = nw.p;
      K = nw.K;
      if (estimate && K >= 1) E = 1.5 * (std::abs(nw.term(K)) + std::abs(nw.term(K - 1)) / 16.0);
    } else {
      value = nw.p;
      K = nw.K;
      if (method == kPlainEst) {
        const bool found = take(limit + 1);
        if (!found && used_up) status = 2;
        if (nw.K == 0) {
          report(m, -2, saved_mode ? 28 : 26, 0, 0);
          status = -2;
          E = 0.0;
          K = 0;
        } else {
          K = nw.K - 1;
          E = 1.5 * (std::abs(nw.p - value) + std::abs(nw.term(K)) / 32.0);
          // Without the extra node Y is the polynomial through every node taken: its
          // derivatives are of that degree, not one less.
          if (!found) K = nw.K;
        }
      }
    }
  }

  Y = value;
  if (derivs && o.deriv_pos + o.deriv_count - 1 <= esize) {
    std::array<double, kMaxNodes> dd = nw.d;
    if (method == kBlend) dd[static_cast<std::size_t>(K - 1)] = nw.d[0];
    derivatives(nw, K, dd, o.deriv_count,
                EOPT.subspan(static_cast<std::size_t>(o.deriv_pos - 1),
                             static_cast<std::size_t>(o.deriv_count)));
  }
  if (estimate && !EOPT.empty()) {
    double A = 0.0, B = eps(m);
    if (o.data_err_pos > 0 && o.data_err_pos + 1 <= esize) {
      A = std::max(eopt(o.data_err_pos), 0.0);
      B = std::max(eopt(o.data_err_pos + 1), eps(m));
    }
    const double c1 = nw.K >= 1 ? nw.c[1] : 0.0;
    const double est = E * (status == 2 ? 32.0 : 1.0) + A + B * (std::abs(nw.c[0]) + std::abs(nw.d[0] * c1));
    EOPT[0] = est;
    if (method == kErrCtl && !reuse && tau != 0.0 && est > s.eabs) {
      if (!saved_mode) report(m, -1, 25, 0, 0, est, s.eabs);
      status = -1;
    }
  }

  if (!reuse) save_nodes(s, nw);
  s.method = method;
  s.K = (method == kErrCtl && !reuse) ? K : nw.K;
  finish_status();
}

}  // namespace numlib
