// Table interpolation by local polynomials in Newton form (divided differences).
// Nodes are taken one at a time, alternately on both sides of X starting with the
// nearest table point, so that every polynomial spans the interval that holds X.
#include "numlib/silup.hpp"
#include "numlib/silup_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "numlib/machine.hpp"
#include "numlib/message.hpp"

namespace numlib {
namespace {

using Options = SilupOptions;
using Method = SilupMethod;

constexpr int kMaxDeg = 15;
constexpr int kMaxTab = 9999999;

SilupState& state() { return silup_state(); }

double eps() {
  auto& s = state();
  // The tables are double: the relative spacing of double is the data-error floor.
  if (s.eps == 0.0) s.eps = d1mach(4);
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
void report(int status, int level, int m1, int m2, double r1 = 0.0, double r2 = 0.0,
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
  smess(std::span<int>(acts.data(), n), t.elements, iopt, r);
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

void silup_reset() { state() = SilupState{}; }

void silup_last_nodes(SilupNodes& nodes) {
  static_assert(std::tuple_size_v<decltype(nodes.index)> == kMaxNodes);
  const auto& s = state();
  nodes.count = 0;
  if (s.method != kPlain || s.opt.marker_on || s.opt.deriv_count != 0 || s.opt.estimate) return;
  if (s.nodes != s.K + 1 || s.nodes < 1) return;
  std::copy_n(s.index.begin(), s.nodes, nodes.index.begin());
  std::copy_n(s.dist.begin(), s.nodes, nodes.dist.begin());
  nodes.count = s.nodes;
}

double silup_on_nodes(const SilupNodes& nodes, std::span<const double> YT) {
  // The arithmetic of the reuse path: the nodes in the order taken, each one term more.
  Newton nw;
  for (int k = 0; k < nodes.count; ++k) {
    const auto at = static_cast<std::size_t>(k);
    const int i = nodes.index[at];
    nw.add(i, nodes.dist[at], YT[static_cast<std::size_t>(i - 1)], nodes.count - 1);
  }
  return nw.p;
}

void SILUP(double X, double& Y, int NTAB, std::span<const double> XT, std::span<const double> YT,
           int NDEG, int& LUP, std::span<int> IOPT, std::span<double> EOPT) {
  auto& s = state();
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
  Method m = kPlain;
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
      report(-8, fatal, NTAB, NTAB >= 1 && NTAB <= kMaxTab ? room : kMaxTab);
      status = -8;
      return finish_status();
    }
    if (NDEG < 0 || NDEG > kMaxDeg) {
      report(-7, fatal, NDEG, kMaxDeg);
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
        report(-9, fatal, k, iopt(k), 0.0, 0.0, IOPT, k);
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
                report(-5, fatal, n, kMaxDeg);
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
    m = errctl ? kErrCtl : (NDEG >= 2 && NDEG % 2 == 0 ? kBlend : kPlain);
    Nt = m == kBlend ? NDEG + 1 : NDEG;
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
        report(-4, fatal, 0, 0);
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
        report(-3, fatal, NTAB, 0, xt(1));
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
      m = kPlain;
      errctl = false;
      write_lup = false;
    } else {
      const bool inc = xt(NTAB) > xt(1);
      tk.delta = xt(1) <= xt(2) ? 1 : -1;
      if (LUP == 2) {
        const double t =
            std::trunc((NTAB - 1) * (X - xt(1)) * (1.0 / (xt(NTAB) - xt(1))) + 1.5);
        L = t >= NTAB ? NTAB : (t >= 1.0 ? static_cast<int>(t) : 1);
      } else if (LUP >= 0 || -static_cast<long long>(LUP) > NTAB) {  // no overflow for INT_MIN
        int low = inc ? 1 : NTAB, high = inc ? NTAB : 1;
        while ((high - low) / 2 != 0) {
          const int mid = low + (high - low) / 2;
          if (xt(mid) <= X) low = mid;
          else high = mid;
        }
        L = low;
      } else {
        L = -LUP;
      }
      // For a decreasing table the comparisons turn round and become strict.
      auto before = [&](double a) { return inc ? a <= X : a > X; };
      auto reached = [&](double a) { return inc ? a >= X : a < X; };
      if (before(xt(L))) {
        for (;;) {
          if (L == NTAB) { outside = true; break; }
          if (reached(xt(++L))) break;
        }
        if (!outside) {
          tk.T = 2 * L;
          if (std::abs(xt(L - 1) - X) < std::abs(xt(L) - X)) {  // a tie keeps the upper node
            --L;
            tk.T = 2 * L + 1;
          }
        }
      } else {
        for (;;) {
          if (L == 1) { outside = true; break; }
          if (before(xt(--L))) break;
        }
        if (!outside) {
          tk.T = 2 * L + 1;
          if (std::abs(xt(L + 1) - X) < std::abs(xt(L) - X)) {  // a tie keeps the lower node
            ++L;
            tk.T = 2 * L;
          }
        }
      }
      d0 = X - xt(L);
    }
    if (outside) {
      status = 1;
      tk.T = 6 * L - 6;
      if (m == kBlend) m = kPlain;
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
      report(-6, fatal, 0, 0);
      status = -6;
      return finish_status();
    }
    o = s.opt;
    if (o.deriv_count == -1) return finish_status();
    src.saved = &s;
    m = s.method;
    Nt = limit = s.K;
    if (m == kPlainEst) Nt = limit = s.K - 1;
    if (m == kBlend) limit = s.K - 1;
  }

  const bool lookup_only = o.deriv_count == -1;
  const bool estimate = o.estimate && (!reuse || m != kPlain);
  if (estimate && m == kPlain) m = kPlainEst;
  if (m == kPlainEst && !estimate) m = kPlain;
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
        if (m == kBlend) {
          m = estimate ? kPlainEst : kPlain;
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
    if (m == kBlend) m = estimate ? kPlainEst : kPlain;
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
    const int target = m == kErrCtl ? maxdeg : (m == kPlainEst ? Nt + 1 : Nt);
    while (nw.K < target)
      if (!take(limit + 1)) {
        if (used_up) { exhausted(); break; }
        if (nw.K >= Nt) break;
      }
    if (o.estimate && m != kErrCtl) {
      const int base = o.extrap >= 0 ? o.extrap : extrap;
      s.opt.extrap = std::min(base + 1, nw.K);
    }
    s.method = m;
    s.K = nw.K;
    save_nodes(s, nw);
    return finish_status();
  }

  double E = 0.0;
  int K = 0;
  double value = 0.0;
  if (m == kErrCtl && !reuse) {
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
    if (m == kBlend) {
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
    } else if (m == kErrCtl) {
      // Reuse of an error-controlled call: the polynomial through the nodes it chose.
      value = nw.p;
      K = nw.K;
      if (estimate && K >= 1) E = 1.5 * (std::abs(nw.term(K)) + std::abs(nw.term(K - 1)) / 16.0);
    } else {
      value = nw.p;
      K = nw.K;
      if (m == kPlainEst) {
        const bool found = take(limit + 1);
        if (!found && used_up) status = 2;
        if (nw.K == 0) {
          report(-2, saved_mode ? 28 : 26, 0, 0);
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
    if (m == kBlend) dd[static_cast<std::size_t>(K - 1)] = nw.d[0];
    derivatives(nw, K, dd, o.deriv_count,
                EOPT.subspan(static_cast<std::size_t>(o.deriv_pos - 1),
                             static_cast<std::size_t>(o.deriv_count)));
  }
  if (estimate && !EOPT.empty()) {
    double A = 0.0, B = eps();
    if (o.data_err_pos > 0 && o.data_err_pos + 1 <= esize) {
      A = std::max(eopt(o.data_err_pos), 0.0);
      B = std::max(eopt(o.data_err_pos + 1), eps());
    }
    const double c1 = nw.K >= 1 ? nw.c[1] : 0.0;
    const double est = E * (status == 2 ? 32.0 : 1.0) + A + B * (std::abs(nw.c[0]) + std::abs(nw.d[0] * c1));
    EOPT[0] = est;
    if (m == kErrCtl && !reuse && tau != 0.0 && est > s.eabs) {
      if (!saved_mode) report(-1, 25, 0, 0, est, s.eabs);
      status = -1;
    }
  }

  if (!reuse) save_nodes(s, nw);
  s.method = m;
  s.K = (m == kErrCtl && !reuse) ? K : nw.K;
  finish_status();
}

}  // namespace numlib
