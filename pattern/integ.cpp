#include "pattern/integ.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "numlib/silup.hpp"
#include "pattern/asym.hpp"
#include "pattern/profile_store.hpp"
#include "pattern/profval.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/walk.hpp"
#include "pattern/ycalpt.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/file_text.hpp"
#include "shared/fortio/format.hpp"
#include "shared/parallel.hpp"
#include "shared/pattern_data.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/stage_marks.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

constexpr double kFloor = 1.0E-10;        // smallest intensity factor kept

using shared::ix;

}  // namespace

void set_factor_table(Model& m, const std::vector<double>& x, int n) {
  auto& t = m.factor_table();
  t.NPTAB = n;
  t.XTAB.assign(ix(n) + 1, 0.0);
  for (int i = 1; i <= n; ++i) t.XTAB[ix(i)] = x[ix(i)];
  // Every neighbour in order (a NaN anywhere makes the table unsorted).
  t.sorted = std::adjacent_find(t.XTAB.begin() + 1, t.XTAB.end(), [](double a, double b) { return !(a <= b); }) ==
             t.XTAB.end();
}
double factor_at(Model& m, double x, const std::vector<double>& factor) {
  const std::vector<double>* one[1] = {&factor};
  double y = 0.0;
  factors_at(m, x, one, std::span<double>(&y, 1));
  return y;
}
void factors_at(Model& m, double x, std::span<const std::vector<double>* const> factors, std::span<double> out) {
  const auto& t = m.factor_table();
  if (t.NPTAB < 1) {  // no table yet: the neutral factors
    std::fill(out.begin(), out.end(), 1.0);
    return;
  }
  if (factors.empty()) return;
  const auto n = ix(t.NPTAB);
  const std::span<const double> xt(t.XTAB.data() + 1, n);
  // The first array finds the nodes (a fresh cubic look-up); the others take the same
  // nodes with their own ordinates, which is the same polynomial arithmetic without the
  // search, so each value equals that of a fresh look-up bit for bit.
  int lup = 0;
  numlib::SilupNodes nodes;
  const std::span<const double> y0(factors[0]->data() + 1, n);
  if (numlib::silup_plain(x, t.NPTAB, xt, 3, lup, nodes, t.sorted) == numlib::kSilupNotPlain) {
    std::array<int, 2> iopt{0, 0};
    std::array<double, 4> eopt{};
    numlib::SILUP(m, x, out[0], t.NPTAB, xt, y0, 3, lup, iopt, eopt);
    numlib::silup_last_nodes(m, nodes);
    for (std::size_t j = 1; j < factors.size(); ++j) {
      const std::span<const double> yt(factors[j]->data() + 1, n);
      if (nodes.count > 0) {
        out[j] = numlib::silup_on_nodes(nodes, yt);
      } else {
        lup = 4;
        numlib::SILUP(m, x, out[j], t.NPTAB, xt, yt, 3, lup, iopt, eopt);
      }
    }
    return;
  }
  for (std::size_t j = 0; j < factors.size(); ++j)
    out[j] = numlib::silup_on_nodes(nodes, std::span<const double>(factors[j]->data() + 1, n));
}

double profile_at(Model& m, double x, int K, const std::vector<double>& A) {
  return m.profile_function()(m, x, K, A, m.profile_derivatives());
}

void POLINT(const double* XA, const double* YA, int NP, double XX, double& Y, double& DY) {
  constexpr int kMax = 10;
  if (NP < 1 || NP > kMax) shared::jobend("Failure in SUBROUTINE POLINT");
  std::array<double, kMax + 1> C{}, D{};
  // 1-based as in Neville's scheme: ns is the tableau's current row.
  int ns = 1;
  double dif = std::abs(XX - XA[0]);
  for (int i = 1; i <= NP; ++i) {
    const double dift = std::abs(XX - XA[i - 1]);
    if (dift < dif) {
      ns = i;
      dif = dift;
    }
    C[ix(i)] = YA[i - 1];
    D[ix(i)] = YA[i - 1];
  }
  Y = YA[ns - 1];
  ns = ns - 1;
  DY = 0.0;
  for (int m = 1; m <= NP - 1; ++m) {
    for (int i = 1; i <= NP - m; ++i) {
      const double ho = XA[i - 1] - XX;
      const double hp = XA[i + m - 1] - XX;
      const double w = C[ix(i + 1)] - D[ix(i)];
      double den = ho - hp;
      if (den == 0.0) shared::jobend("Failure in SUBROUTINE POLINT");
      den = w / den;
      D[ix(i)] = hp * den;
      C[ix(i)] = ho * den;
    }
    if (2 * ns < NP - m) {
      DY = C[ix(ns + 1)];
    } else {
      DY = D[ix(ns)];
      ns = ns - 1;
    }
    Y = Y + DY;
  }
}

namespace {

// Stage J of the extended trapezoid rule of f, S the previous stage (trapstep).
template <class F>
void trapezoid_stage(F&& f, double LO, double HI, double& S, int J) {
  if (J == 1) {
    S = 0.5 * (HI - LO) * (f(LO) + f(HI));
    return;
  }
  const long long m = 1LL << (J - 2);
  const double del = (HI - LO) / static_cast<double>(m);
  double x = LO + 0.5 * del;
  double sum = 0.0;
  for (long long i = 0; i < m; ++i) {
    sum += f(x);
    x += del;
  }
  S = 0.5 * (S + (HI - LO) * sum / static_cast<double>(m));
}

// The Romberg integral of QROMB; false when the stages run out.
template <class F>
bool romberg(F&& f, double LO, double HI, double& SS) {
  constexpr int kStages = 25;
  constexpr int kPoints = 5;
  constexpr double kEps = 2.0E-5;
  std::array<double, kStages + 2> H{}, S{};
  H[1] = 1.0;
  // The error estimate of one extrapolation can be small by accident while the coarse
  // stages straddle a narrow peak: the integral has converged only when two successive
  // extrapolations pass the test and agree with each other to the same tolerance.
  bool passed = false;
  double previous = 0.0;
  for (int j = 1; j <= kStages; ++j) {
    trapezoid_stage(f, LO, HI, S[ix(j)], j);
    if (j >= kPoints) {
      double dss = 0.0;
      POLINT(&H[ix(j - kPoints + 1)], &S[ix(j - kPoints + 1)], kPoints, 0.0, SS, dss);
      const bool pass = std::abs(dss) <= kEps * std::abs(SS);
      if (pass && passed && std::abs(SS - previous) <= kEps * std::abs(SS)) return true;
      passed = pass;
      previous = SS;
    }
    S[ix(j + 1)] = S[ix(j)];
    H[ix(j + 1)] = 0.25 * H[ix(j)];
  }
  return false;
}

}  // namespace

void trapstep(Model& m, Integrand FUNC, int K, double LO, double HI, double& S, int J,
              const std::vector<double>& A) {
  trapezoid_stage([&](double x) { return FUNC(m, x, K, A); }, LO, HI, S, J);
}

void QROMB(Model& m, Integrand FUNC, int K, double LO, double HI, double& SS, const std::vector<double>& A) {
  if (!romberg([&](double x) { return FUNC(m, x, K, A); }, LO, HI, SS))
    shared::jobend("Too many steps in SUBROUTINE QROMB");
}

double prfint(Model& m, double x, int k, const std::vector<double>& A) {
  const auto& pd = m.pattern_data();
  const std::array<const std::vector<double>*, 3> arrays{&pd.ABSFAC, &pd.WIDFAC, &pd.SRFAC};
  std::array<double, 3> v{};
  factors_at(m, x, arrays, v);
  const double f = v[0] * v[1] * v[2] * m.reflcols().YINC(k);
  return profile_at(m, x, k, A) * f;
}

namespace {

// The reflection's own contribution at data point i (the term the pattern sum adds),
// from its profile value prf there.
double contribution_of(const Model& m, int i, int k, double prf) {
  const auto& pd = m.pattern_data();
  return prf * pd.ABSFAC(i) * pd.WIDFAC(i) * pd.SRFAC(i) * m.reflcols().YINC(k);
}
double contribution(Model& m, const std::vector<double>& X, int i, int k, const std::vector<double>& A) {
  return contribution_of(m, i, k, profile_at(m, X[ix(i)], k, A));
}

// The curve goes into the plot file only for the IGOR layout with markers asked for.
fortio::FileText* curve_stream(Model& m, int IWRITE) {
  if (IWRITE != 1) return nullptr;
  if (m.controls().NPAT != 5 || m.pattern_data().PLTOPT[27] != 1 || !m.plot_text()) return nullptr;
  return &*m.plot_text();
}

// The cursor is the first point of the previous reflection's range. A range that
// begins below it (a broad reflection after a narrower one) takes it back to its own
// first point, so no point of the range is lost; the steps back are points of the
// range, so a pass still visits each point a bounded number of times per range.
void back_to_range(const std::vector<double>& X, int N, double lo, int& ICUR) {
  while (ICUR > 1 && ICUR - 1 <= N && X[ix(ICUR - 1)] >= lo) --ICUR;
}

void end_curve(fortio::FileText* out) {
  if (out != nullptr) out->put("NaN NaN\n");
}

}  // namespace

// Trapezoid rule. The scan starts at the cursor, so points between the cursor and the
// range's lower limit enter SUMP and the curve but not the areas.
NetAreas hrpdint(Model& m, int k, const MeasuredView& pts, int& ICUR, const std::vector<double>& A, int IWRITE,
                 bool PROFILES, std::vector<int>* POINTS) {
  NetAreas s;
  const auto& X = pts.XOBS;
  const auto& YOBS = pts.YOBS;
  const auto& YCAL = pts.YCAL;
  const int N = pts.NPTS;
  const auto& lim = m.reflcols().TTLIM(k);
  const double lo = lim[1], hi = lim[2];
  const auto& bkg = m.pattern_data().BKG;
  fortio::FileText* out = PROFILES ? curve_stream(m, IWRITE) : nullptr;
  back_to_range(X, N, lo, ICUR);
  int first = 0;
  int last = 0;
  if (ICUR >= 1 && ICUR <= N && X[ix(ICUR)] <= hi) {
    int i = ICUR;
    for (; i <= N && X[ix(i)] <= hi; ++i) {
      if (first == 0 && X[ix(i)] >= lo) first = i;
      if (POINTS != nullptr) POINTS->push_back(i);
      if (!PROFILES) continue;
      const double v = contribution(m, X, i, k, A);
      s.SUMP += v;
      if (out != nullptr) out->write("(F7.3,1P,E12.5E1)", X[ix(i)] * shared::kDataRadToDeg, v + bkg[ix(i)]);
    }
    if (i <= N) {
      last = i - 1;
      // A range without a data point keeps the cursor where it was, for the next one.
      if (first != 0) ICUR = first;
    } else {
      last = N;
    }
  }
  end_curve(out);
  if (first == 0) return s;
  for (int j = first; j <= last - 1; ++j) {
    const double d = 0.5 * (X[ix(j + 1)] - X[ix(j)]);
    s.SUMO += d * ((YOBS[ix(j)] - bkg[ix(j)]) + (YOBS[ix(j + 1)] - bkg[ix(j + 1)]));
    s.SUMC += d * ((YCAL[ix(j)] - bkg[ix(j)]) + (YCAL[ix(j + 1)] - bkg[ix(j + 1)]));
  }
  return s;
}

void mark_beyond(Model& m, int p) {
  const auto& r = m.reflections();
  auto& irstat = m.reflcols().IRSTAT;
  for (int q = std::max(p, 1); q <= r.NREFL; ++q) irstat[ix(r.IORDER(q))] = 3;
}

// Simpson's rule over at most two regions of constant step width.
std::optional<NetAreas> areavs(Model& m, int k, const MeasuredView& pts, int& ICUR, const std::vector<double>& A,
                               int IWRITE, bool PROFILES, std::vector<int>* POINTS) {
  const auto& X = pts.XOBS;
  const auto& YOBS = pts.YOBS;
  const auto& YCAL = pts.YCAL;
  const int N = pts.NPTS;
  constexpr int kRegions = 2;
  constexpr double kStepTol = 0.001 * shared::kDataDegToRad;
  const auto& r = m.reflections();
  const auto& lim = m.reflcols().TTLIM(k);
  const double lo = lim[1], hi = lim[2];
  const auto& bkg = m.pattern_data().BKG;

  // IREG[r] = {first, last} point of region r; H[r] its step width.
  std::array<std::array<int, 2>, kRegions + 1> IREG{};
  std::array<double, kRegions + 1> H{};
  back_to_range(X, N, lo, ICUR);
  int nreg = 1;
  IREG[1][0] = 0;
  NetAreas s;

  auto past_end = [&] {
    int p = 1;
    while (p <= r.NREFL && r.IORDER(p) != k) ++p;
    mark_beyond(m, p);
  };

  if (N < ICUR || ICUR < 1) {
    past_end();
    return std::nullopt;
  }
  int i = ICUR;
  for (;;) {
    const double x = X[ix(i)];
    if (x > hi) break;
    if (x >= lo) {
      if (IREG[1][0] == 0) {
        IREG[1][0] = i;
        if (i < N) {
          H[1] = X[ix(i + 1)] - X[ix(i)];
        } else {
          H[1] = (N > 1) ? X[ix(i)] - X[ix(i - 1)] : 0.0;
        }
      } else if (std::abs((x - X[ix(i - 1)]) - H[ix(nreg)]) > kStepTol) {
        IREG[ix(nreg)][1] = i - 1;
        ++nreg;
        if (nreg > kRegions) shared::jobend("Too large NREGION. Is the first line in *.int 'GENERAL$'?");
        IREG[2][0] = i - 1;  // the regions share this point
        H[2] = x - X[ix(i - 1)];
      }
    }
    ++i;
    if (i > N) {
      past_end();
      return std::nullopt;
    }
  }

  fortio::FileText* out = PROFILES ? curve_stream(m, IWRITE) : nullptr;
  if (IREG[1][0] == 0) {
    // No data point inside the range: the areas stay zero and the cursor stays usable.
    end_curve(out);
    return s;
  }
  IREG[ix(nreg)][1] = i - 1;
  ICUR = IREG[1][0];
  // Simpson's rule needs an even number of intervals in each region.
  if ((IREG[1][1] - IREG[1][0]) % 2 != 0) {
    if (IREG[1][0] - 1 >= 1) {
      IREG[1][0] -= 1;
    } else {
      IREG[1][0] += 1;
    }
  }
  if (nreg == 2 && (IREG[2][1] - IREG[2][0]) % 2 != 0) {
    if (IREG[2][1] + 1 <= N) {
      IREG[2][1] += 1;
    } else if (IREG[2][1] - 1 - IREG[2][0] >= 2) {
      IREG[2][1] -= 1;
    } else {
      IREG[2][1] = IREG[2][0] - 1;
    }
  }
  for (int reg = 1; reg <= nreg; ++reg) {
    const int j0 = IREG[ix(reg)][0], j1 = IREG[ix(reg)][1];
    const double h = H[ix(reg)];
    for (int j = j0; j <= j1; ++j) {
      const int n = j - j0;
      double w = 0.0;
      if (j == j0 || j == j1) {
        w = h * 0.3333333;
      } else if (n % 2 == 1) {
        w = h * 1.333333;
      } else {
        w = h * 0.6666667;
      }
      s.SUMO += w * (YOBS[ix(j)] - bkg[ix(j)]);
      s.SUMC += w * (YCAL[ix(j)] - bkg[ix(j)]);
      if (POINTS != nullptr) POINTS->push_back(j);
      if (!PROFILES) continue;
      const double v = contribution(m, X, j, k, A);
      s.SUMP += v;
      if (out != nullptr) out->write("(F7.3,1P,E12.5E1)", X[ix(j)] / shared::kDataDegToRad, v + bkg[ix(j)]);
    }
  }
  end_curve(out);
  return s;
}

bool data_end_before_region(const Model& m, double xlast) {
  const auto& pd = m.pattern_data();
  const int n = pd.NEXREG;
  if (n <= 0) return false;
  // The last region is the one that begins highest, in whatever order the regions
  // were given.
  int j = 1;
  for (int i = 2; i <= n; ++i) {
    if (pd.EXREG[ix(i)][0] >= pd.EXREG[ix(j)][0]) j = i;
  }
  return pd.EXREG[ix(j)][0] * shared::kDataDegToRad > xlast;
}

bool range_touches_excluded(const Model& m, double lo, double hi) {
  const auto& pd = m.pattern_data();
  for (int i = 1; i <= pd.NEXREG; ++i) {
    const double l = pd.EXREG[ix(i)][0] * shared::kDataDegToRad;
    const double u = pd.EXREG[ix(i)][1] * shared::kDataDegToRad;
    if ((l < lo && lo < u) || (l < hi && hi < u) || (lo < l && u < hi)) return true;
  }
  return false;
}

bool trapezoid_layout(const Model& m) {
  const std::string& f = m.pattern_data().INTFMT;
  return f.compare(0, 4, "OVLP") == 0 || (f.size() >= 8 && f[7] == '$');
}

namespace {

// The calculated contribution of reflection k at x as prfint computes it, from the
// job's own profile routine and look-ups that keep nothing: several reflections may be
// integrated at once. The factor table must be sorted with distinct ends.
struct Contribution {
  Contribution(const Model& model, const std::vector<double>& a, const FactorTable& table,
               const ReflColumns& columns, const shared::PatternData& data)
      : m(model), A(a), t(table), c(columns), pd(data) {
    scratch.peaks = &peaks;
    scratch.values_only = true;
  }
  Contribution(const Contribution&) = delete;
  Contribution& operator=(const Contribution&) = delete;

  const Model& m;
  const std::vector<double>& A;
  const FactorTable& t;
  const ReflColumns& c;
  const shared::PatternData& pd;
  PeakCache peaks;
  ProfileDerivatives scratch;

  // The point factors of the tables through x are one value over the whole range of
  // reflection k (no corrections, or none that change there): the look-ups at the
  // quadrature nodes then give that value, and are left out.
  bool flat = false;
  double flat_product = 0.0;

  double operator()(double x, int k) { return profval(m, x, k, A, scratch) * (factors(x) * c.YINC(k)); }

  // Before the nodes of reflection k.
  void begin(int k) {
    const auto n = ix(t.NPTAB);
    const std::array<std::span<const double>, 3> tables{std::span<const double>(pd.ABSFAC.data() + 1, n),
                                                        std::span<const double>(pd.WIDFAC.data() + 1, n),
                                                        std::span<const double>(pd.SRFAC.data() + 1, n)};
    std::array<double, 3> v{};
    flat = numlib::silup_flat(c.TTLIM(k)[1], c.TTLIM(k)[2], t.NPTAB, std::span<const double>(t.XTAB.data() + 1, n),
                              tables, v, t.sorted);
    flat_product = v[0] * v[1] * v[2];
  }

  // ABSFAC x WIDFAC x SRFAC at x.
  double factors(double x) const {
    if (flat) return flat_product;
    numlib::SilupNodes nodes;
    int lup = 0;
    numlib::silup_plain(x, t.NPTAB, std::span<const double>(t.XTAB.data() + 1, ix(t.NPTAB)), 3, lup, nodes, true);
    const auto n = ix(t.NPTAB);
    const std::array<std::span<const double>, 3> tables{std::span<const double>(pd.ABSFAC.data() + 1, n),
                                                        std::span<const double>(pd.WIDFAC.data() + 1, n),
                                                        std::span<const double>(pd.SRFAC.data() + 1, n)};
    std::array<double, 3> v{};
    numlib::silup_on_nodes(nodes, tables, v);
    return v[0] * v[1] * v[2];
  }
};

// The nodes of one reflection's integration with the store open: the values kept for
// it are taken in the order they were asked for, the others computed and kept.
struct KeptNodes {
  std::vector<double>& kept;  // (profile, factors) pairs
  std::size_t at = 0;
  long long served = 0, computed = 0;

  double operator()(double x, int k, Contribution& f) {
    double prf = 0.0, fp = 0.0;
    if (at + 1 < kept.size()) {
      prf = kept[at];
      fp = kept[at + 1];
      ++served;
    } else {
      fp = f.factors(x);
      prf = profval(f.m, x, k, f.A, f.scratch);
      kept.push_back(prf);
      kept.push_back(fp);
      ++computed;
    }
    at += 2;
    return prf * (fp * f.c.YINC(k));
  }
};

// Smallest number of reflections worth a thread of their own in an integration pass.
constexpr int kReflectionGrain = 4;

}  // namespace

void integrate_reflections(Model& m, const std::vector<double>& A, const std::vector<double>& X, int N,
                           bool phase1_only) {
  auto& r = m.reflections();
  auto& c = m.reflcols();
  set_factor_table(m, X, N);
  const auto& t = m.factor_table();
  const auto& pd = m.pattern_data();
  // With the job's own profile routine and a sorted table of the points the reflections
  // are independent and are integrated on several threads; each writes only its own
  // entries. Otherwise (a substituted profile routine may keep state) one at a time.
  const bool parallel = profile_is_own(m) && t.sorted && t.NPTAB >= 2 && t.XTAB[1] != t.XTAB[ix(t.NPTAB)] &&
                        pd.ABSFAC.size() > ix(t.NPTAB) && pd.WIDFAC.size() > ix(t.NPTAB) &&
                        pd.SRFAC.size() > ix(t.NPTAB);
  if (!parallel) {
    for (int k = 1; k <= r.NREFL; ++k) {
      if (phase1_only && r.IPHASE(k) > 1) continue;
      c.IRSTAT(k) = 0;
      c.IOBS(k) = 0.0;
      QROMB(m, prfint, k, c.TTLIM(k)[1], c.TTLIM(k)[2], c.ICAL(k), A);
    }
    return;
  }
  std::vector<char> failed(ix(r.NREFL) + 1, 0);
  // With the store open, each reflection's node values are kept (a reflection's own
  // entry of the store, written by the thread that integrates it) within the limit.
  auto& S = m.profile_store();
  const bool store = begin_node_values(m, A);
  std::atomic<std::size_t> held{S.node_count};
  std::atomic<long long> served{0}, computed{0};
  PeakCache* table = peak_table(m, A);
  shared::parallel_chunks(1, r.NREFL, kReflectionGrain, [&](int first, int last, int) {
    Contribution f(m, A, t, c, pd);
    if (table != nullptr) f.scratch.peaks = table;
    for (int k = first; k <= last; ++k) {
      if (phase1_only && r.IPHASE(k) > 1) continue;
      c.IRSTAT(k) = 0;
      c.IOBS(k) = 0.0;
      f.begin(k);
      bool ok = false;
      if (store) {
        auto& kept = S.NODES[ix(k)];
        const std::size_t before = kept.size();
        KeptNodes nodes{kept};
        ok = romberg([&](double x) { return nodes(x, k, f); }, c.TTLIM(k)[1], c.TTLIM(k)[2], c.ICAL(k));
        const std::size_t added = (kept.size() - before) / 2;
        if (added > 0 && held.fetch_add(added) + added > S.node_limit) {
          held.fetch_sub(added);
          kept.resize(before);
          nodes.computed = 0;
        }
        if (added > 0) kept.shrink_to_fit();  // the limit counts what is held
        served.fetch_add(nodes.served, std::memory_order_relaxed);
        computed.fetch_add(nodes.computed, std::memory_order_relaxed);
      } else {
        ok = romberg([&](double x) { return f(x, k); }, c.TTLIM(k)[1], c.TTLIM(k)[2], c.ICAL(k));
      }
      if (!ok) failed[ix(k)] = 1;
      f.peaks.release(k);
    }
  });
  if (store) {
    S.node_count = held.load();
    S.nodes_served += served.load();
    S.nodes_computed += computed.load();
  }
  // The job stops as the pass one reflection at a time would have stopped it.
  for (int k = 1; k <= r.NREFL; ++k) {
    if (phase1_only && r.IPHASE(k) > 1) continue;
    if (failed[ix(k)] != 0) shared::jobend("Too many steps in SUBROUTINE QROMB");
  }
}
AreaStep net_areas(Model& m, int p, const MeasuredView& pts, int& icur, bool beyond, NetAreas& s,
                   const std::vector<double>& A, int IWRITE, bool PROFILES, std::vector<int>* POINTS) {
  const auto& X = pts.XOBS;
  const int N = pts.NPTS;
  auto& r = m.reflections();
  auto& c = m.reflcols();
  const int k = r.IORDER(p);
  const double lo = c.TTLIM(k)[1], hi = c.TTLIM(k)[2];
  if (beyond && hi > X[ix(N)]) {
    mark_beyond(m, p);
    return AreaStep::end_of_data;
  }
  if (range_touches_excluded(m, lo, hi)) {
    c.IRSTAT(k) = 1;
    c.IOBS(k) = c.ICAL(k);
    return AreaStep::excluded;
  }
  s = NetAreas{};
  if (trapezoid_layout(m)) {
    s = hrpdint(m, k, pts, icur, A, IWRITE, PROFILES, POINTS);
  } else {
    const std::optional<NetAreas> areas = areavs(m, k, pts, icur, A, IWRITE, PROFILES, POINTS);
    if (!areas) return AreaStep::end_of_data;
    s = *areas;
  }
  return AreaStep::measured;
}

void profile_sums(Model& m, const std::vector<double>& X, const std::vector<double>& A,
                  const std::vector<int>& k, const std::vector<std::size_t>& begin, const std::vector<int>& points,
                  std::vector<double>& sump) {
  const int n = static_cast<int>(k.size());
  sump.assign(k.size(), 0.0);
  PeakCache* table = peak_table(m, A);
  // Each reflection's sum is formed by one thread in the order of its points, as
  // contribution() forms each term: the same bits for any number of threads.
  shared::parallel_chunks_uneven(0, n - 1, kReflectionGrain, [&](int first, int last, int) {
    PeakCache peaks;
    ProfileDerivatives scratch;
    scratch.peaks = table != nullptr ? table : &peaks;
    scratch.values_only = true;
    for (int e = first; e <= last; ++e) {
      const auto at = static_cast<std::size_t>(e);
      const int kk = k[at];
      double s = 0.0;
      for (std::size_t j = begin[at]; j < begin[at + 1]; ++j) {
        const int i = points[j];
        s += contribution_of(m, i, kk, profval(m, X[ix(i)], kk, A, scratch));
      }
      sump[at] = s;
      peaks.release(kk);
    }
  });
}

namespace {

// The observed share of reflection k's calculated intensity by the Rietveld
// decomposition (H. M. Rietveld, J. Appl. Cryst. 2 (1969) 65; A. Le Bail, H. Duroy and
// J. L. Fourquet, Mater. Res. Bull. 23 (1988) 447): each point's observed count is
// divided among the reflections and the background in proportion to their calculated
// contributions there, and the reflection's part is summed over the points of its
// range. Returned: that sum (num) and the reflection's own calculated sum (den), whose
// ratio turns ICAL into IOBS. Dividing gross counts (yobs/ycal) rather than net areas
// makes each re-estimation an EM step for Poisson counts with the background held
// fixed (L. A. Shepp and Y. Vardi, IEEE Trans. Med. Imaging 1 (1982) 113), which never
// lowers the likelihood; the ratio of net areas over the whole range lets a strong
// neighbour's misfit rescale every weak reflection whose range it shares, and the fit
// can climb after a re-estimation.
struct Decomposition {
  double num = 0.0, den = 0.0;
};
// With the profile of reflection k at a 2-theta from `profile`: contribution()'s terms.
template <class Profile>
Decomposition decompose_with(const Model& m, const std::vector<double>& X, const std::vector<double>& YOBS,
                             const std::vector<double>& YCAL, int N, int k, Profile&& profile) {
  const auto& lim = m.reflcols().TTLIM(k);
  Decomposition d;
  if (N < 1) return d;
  const auto end = X.begin() + 1 + ix(N);
  for (auto it = std::lower_bound(X.begin() + 1, end, lim[1]); it != end && *it <= lim[2]; ++it) {
    const int i = static_cast<int>(it - X.begin());
    const double v = contribution_of(m, i, k, profile(X[ix(i)]));
    if (!(v > 0.0) || !(YCAL[ix(i)] > 0.0)) continue;
    d.num += v * YOBS[ix(i)] / YCAL[ix(i)];
    d.den += v;
  }
  return d;
}

Decomposition decompose(Model& m, const std::vector<double>& X, const std::vector<double>& YOBS,
                        const std::vector<double>& YCAL, int N, int k, const std::vector<double>& A) {
  return decompose_with(m, X, YOBS, YCAL, N, k, [&](double x) { return profile_at(m, x, k, A); });
}

// decompose for every reflection of phase 1 on all threads, each reflection's sums by
// one thread in the order of its points, with the job's own profile routine taking the
// value alone: the same bits as decompose.
std::vector<Decomposition> decompose_all(Model& m, const std::vector<double>& X, const std::vector<double>& YOBS,
                                         const std::vector<double>& YCAL, int N, const std::vector<double>& A) {
  const auto& r = m.reflections();
  std::vector<Decomposition> d(ix(r.NREFL) + 1);
  PeakCache* table = peak_table(m, A);
  shared::parallel_chunks_uneven(1, r.NREFL, kReflectionGrain, [&](int first, int last, int) {
    PeakCache peaks;
    ProfileDerivatives scratch;
    scratch.peaks = table != nullptr ? table : &peaks;
    scratch.values_only = true;
    for (int k = first; k <= last; ++k) {
      if (r.IPHASE(k) > 1) continue;
      d[ix(k)] = decompose_with(m, X, YOBS, YCAL, N, k, [&](double x) { return profval(m, x, k, A, scratch); });
      peaks.release(k);
    }
  });
  return d;
}

// decompose for every reflection at once from the profile values kept at the points:
// one pass over the points in ascending order, each reflection's sums formed in the
// order of its points as decompose forms them, so the same bits. Empty when a point's
// reflections are not those of the kept values.
std::vector<Decomposition> decompose_kept(Model& m, const std::vector<double>& X, const std::vector<double>& YOBS,
                                          const std::vector<double>& YCAL, int N, const ProfileStore& S) {
  const auto& r = m.reflections();
  const auto& pd = m.pattern_data();
  const auto& c = m.reflcols();
  std::vector<Decomposition> d(ix(r.NREFL) + 1);
  ReflectionWalk walk;
  walk.start(m);
  for (int i = 1; i <= N; ++i) {
    const auto& covering = walk.covering(m, X[ix(i)]);
    const std::size_t b = S.BEGIN[ix(i)];
    if (S.BEGIN[ix(i) + 1] - b != covering.size()) return {};
    for (std::size_t j = 0; j < covering.size(); ++j) {
      const int k = r.IORDER(covering[j]);
      const double v = S.VALUE[b + j] * pd.ABSFAC(i) * pd.WIDFAC(i) * pd.SRFAC(i) * c.YINC(k);
      if (!(v > 0.0) || !(YCAL[ix(i)] > 0.0)) continue;
      d[ix(k)].num += v * YOBS[ix(i)] / YCAL[ix(i)];
      d[ix(k)].den += v;
    }
  }
  m.profile_store().served += static_cast<long long>(S.VALUE.size());
  return d;
}

}  // namespace

void obsint(Model& m, const std::vector<double>& A, const std::vector<double>& X, const std::vector<double>& YCAL,
            const std::vector<double>& YOBS, int N) {
  auto& r = m.reflections();
  auto& c = m.reflcols();
  const double r12 = m.radiation().R12;
  const shared::StageMark extraction("extraction");
  {
    const shared::StageMark integrals("extraction integrals");
    integrate_reflections(m, A, X, N, true);
  }

  const bool beyond = N >= 1 && data_end_before_region(m, X[ix(N)]);
  const bool onewl = r12 == 0.0;
  int icur = 1;
  // Once a range has run past the last point (status 3 from there on), each later
  // reflection is estimated from the points its range still holds, and one whose range
  // holds none keeps its intensity: its peak may well lie inside the data, and a
  // reflection left out of the estimation would fall to the floor at the next doublet
  // step and leave its peak to the background for the rest of the fit.
  bool past_end = false;
  std::vector<char> counted(ix(r.NREFL) + 1, 1);  // the line's IOBS belongs to this pass
  // YCAL belongs to the current parameters: the profile values of its pass, when they are
  // kept, serve the decomposition (each reflection's own YINC, which the pass below
  // changes only after the reflection's decomposition, enters as it stands now).
  std::vector<Decomposition> kept;
  if (const ProfileStore* S = stored_point_values(m, X, N, A)) kept = decompose_kept(m, X, YOBS, YCAL, N, *S);
  if (kept.empty() && profile_is_own(m)) kept = decompose_all(m, X, YOBS, YCAL, N, A);
  for (int p = 1; p <= r.NREFL; ++p) {
    const int k = r.IORDER(p);
    if (r.IPHASE(k) > 1) continue;
    if (!past_end) {
      NetAreas s;
      // Only the statuses and the cursor are needed here: no profile sums.
      const AreaStep step = net_areas(m, p, MeasuredView{X, YOBS, YCAL, N, N}, icur, beyond, s, A, 0, false);
      if (step == AreaStep::excluded) continue;
      past_end = step == AreaStep::end_of_data;
    }
    // The pass over the net areas keeps the end and excluded-region statuses; the
    // observed share itself comes from the point-by-point decomposition.
    const Decomposition d = kept.empty() ? decompose(m, X, YOBS, YCAL, N, k, A) : kept[ix(k)];
    if (past_end && (!(d.den > 0.0) || range_touches_excluded(m, c.TTLIM(k)[1], c.TTLIM(k)[2]))) {
      counted[ix(k)] = 0;
      continue;
    }
    const double sumo = d.num, sumc = d.den;
    const double ical = c.ICAL(k);
    if (!onewl) {
      if (sumo <= 0.0) {
        c.IOBS(k) = 0.0;
      } else if (sumc <= 0.0 || ical <= 0.0) {
        c.IOBS(k) = 0.0;
        c.IRSTAT(k) = 2;
      } else {
        c.IOBS(k) = ical * sumo / sumc;
      }
    } else {
      if (sumo <= 0.0) {
        c.YINC(k) = kFloor;
      } else if (sumc <= 0.0 || ical <= 0.0) {
        c.YINC(k) = kFloor;
        c.IRSTAT(k) = 2;
      } else {
        c.IOBS(k) = ical * sumo / sumc;
        const double y = c.YINC(k) * c.IOBS(k) / ical;
        c.YINC(k) = y > 0.0 ? y : kFloor;
      }
    }
  }

  if (onewl) return;
  // Doublets: both lines of a reflection share one intensity factor, scaled by R12 and
  // the Lorentz-polarisation factors.
  for (int p = 1; p <= r.NREFL; ++p) {
    const int k = r.IORDER(p);
    if (r.IPHASE(k) > 1 || r.KA1REF(k) != 0) continue;
    int j = k + 1;
    while (j <= r.NREFL && r.KA1REF(j) != k) ++j;
    const bool partner = j <= r.NREFL;
    // Only the lines measured in this pass share out the observed intensity; with
    // neither, the reflection keeps its factor.
    const bool line1 = counted[ix(k)] != 0, line2 = partner && counted[ix(j)] != 0;
    const double iobs = (line1 ? c.IOBS(k) : 0.0) + (line2 ? c.IOBS(j) : 0.0);
    const double ical = (line1 ? c.ICAL(k) : 0.0) + (line2 ? c.ICAL(j) : 0.0);
    if (line1 || line2) {
      if ((line1 ? c.IOBS(k) : iobs) == 0.0 || ical <= 0.0)
        c.YINC(k) = kFloor;
      else
        c.YINC(k) = iobs * c.YINC(k) / ical;
    }
    if (partner) c.YINC(j) = c.YINC(k) * r12 * r.XLP(j) / r.XLP(k);
  }
}
}  // namespace pattern
