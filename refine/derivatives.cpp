#include "refine/derivatives.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "crystal/sites.hpp"
#include "pattern/profval.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/ycalpt.hpp"
#include "refine/dshift.hpp"
#include "refine/model.hpp"
#include "refine/strfac.hpp"
#include "shared/vec1.hpp"
#include "shared/aplcon.hpp"
#include "shared/constraints.hpp"
#include "shared/controls.hpp"
#include "shared/jobend.hpp"
#include "shared/parallel.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"

namespace refine {

using shared::ix;

namespace {


constexpr int kMaxStructureRows = 400;

// Smallest number of reflections worth a thread of their own when the per-reflection
// tables are prepared: a reflection with its structure-factor derivatives costs about
// a microsecond, a wake-up of the threads some tens.
constexpr int kReflectionGrain = 64;

bool in_range(int j, int lo, int hi) { return j >= lo && j <= hi; }

// d A(t) / d A(j) of a constrained parameter t through its linear constraint, as aplcon
// evaluates it: through constrained terms evaluated before t (lower numbers), not
// through later ones, which enter with their old values.
double dependence(const Model& m, const CycleDerivatives& D, int t, int j) {
  const auto& P = m.params();
  const auto& T = m.linear_constraints();
  const int c = D.LCENTRY[ix(t)];
  if (c == 0) return 0.0;
  double sum = 0.0;
  for (int n = 1; n <= T.LCNTRM[ix(c)]; ++n) {
    const int jt = T.LCPAR[ix(c)][ix(n)];
    const double coef = T.LCCOEF[ix(c)][ix(n)];
    if (jt == j && P.ID[ix(jt)] == shared::kRefined) sum += coef;
    if (P.ID[ix(jt)] == shared::kConstrained && jt < t) sum += coef * dependence(m, D, jt, j);
  }
  return sum;
}

// Numbers the refined structure parameters and lays down, for every phase, the rows a
// reflection of that phase moves with the terms of their chain rule.
void plan_structure_rows(const Model& m, CycleDerivatives& D) {
  const auto& P = m.params();
  const auto& K = m.param_index();
  const int nphase = m.controls().NPHASE;

  D.NSFPAR.assign(ix(P.NPAR) + 1, 0);
  D.NSF = 0;
  struct Refined {
    int j, m, phase;
  };
  std::vector<Refined> refined;
  for (int p = 1; p <= nphase; ++p)
    for (int j = K.KPHBEG[ix(p)] + K.KOVB; j <= K.KPHEND[ix(p)]; ++j) {
      if (P.ID[ix(j)] != shared::kRefined) continue;
      if (++D.NSF > kMaxStructureRows) shared::jobend("NSF is too small");
      D.NSFPAR[ix(j)] = D.NSF;
      refined.push_back({j, D.NSF, p});
    }

  D.ROWS.clear();
  D.TERMS.clear();
  D.ROWBEG.assign(ix(nphase) + 2, 0);
  for (int p = 1; p <= nphase; ++p) {
    D.ROWBEG[ix(p)] = static_cast<int>(D.ROWS.size());
    const int b = K.KPHBEG[ix(p)];
    const int lo = b + K.KSITE, hi = K.KPHEND[ix(p)];
    for (const Refined& r : refined) {
      const int var = P.NVARNO[ix(r.j)];
      if (r.j == b + K.KOVB) {
        D.ROWS.push_back({r.m, var, true, 0, 0});
        continue;
      }
      const int first = static_cast<int>(D.TERMS.size());
      if (in_range(r.j, lo, hi)) D.TERMS.push_back({r.j, 1.0});
      // A constrained site parameter of this phase that depends on r.j passes its
      // derivative on, whatever phase r.j belongs to.
      for (int t = lo; t <= hi; ++t) {
        if (P.ID[ix(t)] != shared::kConstrained) continue;
        const double coef = dependence(m, D, t, r.j);
        if (coef != 0.0) D.TERMS.push_back({t, coef});
      }
      const int count = static_cast<int>(D.TERMS.size()) - first;
      if (count > 0) D.ROWS.push_back({r.m, var, false, first, count});
    }
  }
  D.ROWBEG[ix(nphase) + 1] = static_cast<int>(D.ROWS.size());

  D.RUNS.clear();
  D.RUNBEG.assign(ix(nphase) + 2, 0);
  for (int p = 1; p <= nphase; ++p) {
    D.RUNBEG[ix(p)] = static_cast<int>(D.RUNS.size());
    for (int r = D.ROWBEG[ix(p)]; r < D.ROWBEG[ix(p) + 1]; ++r) {
      const auto& row = D.ROWS[ix(r)];
      if (r > D.ROWBEG[ix(p)]) {
        auto& run = D.RUNS.back();
        if (row.m == run.m + run.count && row.var == run.var + run.count) {
          ++run.count;
          continue;
        }
      }
      D.RUNS.push_back({row.m, row.var, 1});
    }
  }
  D.RUNBEG[ix(nphase) + 1] = static_cast<int>(D.RUNS.size());
}

// d Q / d G_n of Q = 1/d**2 = h'G h, with the elements the Laue class ties to G_n.
std::array<double, 7> metric_slopes(int laueg, int h, int k, int l, int n) {
  std::array<double, 7> e{};
  e[ix(n)] = 1.0;
  shared::lattice_equalities(laueg, e.data());
  // A tied element follows its free one: it has no slope of its own.
  if (e[ix(n)] == 0.0) return {};
  std::array<double, 7> r{};
  r[ix(n)] = h * h * e[1] + k * k * e[2] + l * l * e[3] + 2.0 * (k * l * e[4] + h * l * e[5] + h * k * e[6]);
  return r;
}

// The routes of addpar and adddrv and the per-reflection values the point derivatives
// read, for the current tables.
void plan_routes(const Model& m, CycleDerivatives& D, int nrefl) {
  const auto& P = m.params();
  const auto& K = m.param_index();
  const auto& R = m.reflections();
  const int nphase = m.controls().NPHASE;
  using Route = CycleDerivatives::Route;
  D.ROUTE.assign(ix(P.NPAR) + 1, Route::none);
  D.VAR.assign(ix(P.NPAR) + 1, 0);
  for (int j = 1; j <= P.NPAR; ++j) {
    if (P.ID[ix(j)] == shared::kRefined) {
      D.ROUTE[ix(j)] = Route::own;
      D.VAR[ix(j)] = P.NVARNO[ix(j)];
    } else if (P.ID[ix(j)] == shared::kConstrained && D.LCENTRY[ix(j)] != 0) {
      D.ROUTE[ix(j)] = Route::constraint;
    }
  }
  // A constraint routes derivatives anywhere: only parameters outside the sites, whose
  // derivatives go through addpar in the point derivatives, matter here.
  D.BATCH = true;
  for (int j = 1; j <= P.NPAR; ++j) {
    bool site = false;
    for (int p = 1; p <= nphase; ++p) site = site || (j >= K.KPHBEG[ix(p)] + K.KOVB && j <= K.KPHEND[ix(p)]);
    if (!site && D.ROUTE[ix(j)] == Route::constraint) D.BATCH = false;
  }
  D.ADDSTRIDE = 0;
  for (int p = 1; p <= nphase; ++p) D.ADDSTRIDE = std::max(D.ADDSTRIDE, K.KPHEND[ix(p)] - K.KPHBEG[ix(p)] + 1);
  D.ADDJ.assign(ix(nphase) * ix(D.ADDSTRIDE), 0);
  for (int p = 1; p <= nphase; ++p)
    for (int offset = 0; offset < D.ADDSTRIDE; ++offset) {
      const int j = K.KPHBEG[ix(p)] + offset;
      if (j > P.NPAR) continue;
      int target = j;
      if (P.ID[ix(j)] == shared::kFromProfile) {
        const int j1 = K.KPHBEG[1] + offset;
        target = p != 1 && P.ID[ix(j1)] == shared::kRefined ? j1 : 0;
      }
      D.ADDJ[ix(p - 1) * ix(D.ADDSTRIDE) + ix(offset)] = target;
    }
  D.ADDVAR.assign(D.ADDJ.size(), 0);
  for (std::size_t at = 0; at < D.ADDJ.size(); ++at) {
    const int j = D.ADDJ[at];
    if (j == 0) continue;
    if (D.ROUTE[ix(j)] == Route::own) D.ADDVAR[at] = D.VAR[ix(j)];
    if (D.ROUTE[ix(j)] == Route::constraint) D.ADDVAR[at] = -1;
  }
  D.CELLVAR.assign(ix(nphase) * 6, 0);
  for (int p = 1; p <= nphase; ++p)
    for (int el = 1; el <= 6; ++el) {
      const int j = K.KPHBEG[ix(p)] + K.KCELL[ix(el)];
      if (P.ID[ix(j)] == shared::kRefined) D.CELLVAR[ix(p - 1) * 6 + ix(el) - 1] = P.NVARNO[ix(j)];
    }
  const auto& C = m.reflcols();
  D.TANTH.assign(ix(nrefl) + 1, 0.0);
  D.COSTH.assign(ix(nrefl) + 1, 0.0);
  D.SINTH.assign(ix(nrefl) + 1, 0.0);
  D.SIN2TH.assign(ix(nrefl) + 1, 0.0);
  D.YINC.assign(ix(nrefl) + 1, 0.0);
  D.IPHASE.assign(ix(nrefl) + 1, 1);
  for (int k = 1; k <= nrefl; ++k) {
    const double theta = R.THETA[ix(k)];
    D.TANTH[ix(k)] = std::tan(theta);
    D.COSTH[ix(k)] = std::cos(theta);
    D.SINTH[ix(k)] = std::sin(theta);
    D.SIN2TH[ix(k)] = std::sin(R.TWOTH[ix(k)]);
    D.YINC[ix(k)] = C.YINC[ix(k)];
    D.IPHASE[ix(k)] = R.IPHASE[ix(k)];
  }
}

using RunKernel = void (*)(double* dst, const double* col, std::size_t nsf, const StructureShare* shares, int count,
                           int nshares);

// Pairs of doubles (any x86-64; four-double AVX vectors measured slower here), eight
// elements held in registers across the shares.
void run_pairs(double* dst, const double* col, std::size_t nsf, const StructureShare* shares, int count,
               int nshares) {
  typedef double Pair __attribute__((vector_size(16)));
  int t = 0;
  for (; t + 8 <= count; t += 8) {
    Pair acc[4];
    std::memcpy(acc, dst + t, sizeof acc);
    for (int e = 0; e < nshares; ++e) {
      const double* src = col + ix(shares[e].k - 1) * nsf + ix(t);
      const Pair f{shares[e].prf, shares[e].prf};
      Pair x[4];
      std::memcpy(x, src, sizeof x);
      acc[0] += f * x[0];
      acc[1] += f * x[1];
      acc[2] += f * x[2];
      acc[3] += f * x[3];
    }
    std::memcpy(dst + t, acc, sizeof acc);
  }
  for (; t < count; ++t) {
    double acc = dst[t];
    for (int e = 0; e < nshares; ++e) acc += shares[e].prf * col[ix(shares[e].k - 1) * nsf + ix(t)];
    dst[t] = acc;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// AVX-512: thirty-two elements in registers, the last part of a run under a mask. The
// products and sums are the forms with a rounding operand, which the compiler never
// fuses into one multiply-add: each is rounded on its own, as in the pairs.
__attribute__((target("avx512f"))) void run_avx512(double* dst, const double* col, std::size_t nsf,
                                                   const StructureShare* shares, int count, int nshares) {
  constexpr int R = _MM_FROUND_CUR_DIRECTION;
  // (The zero-masking forms, all lanes: the plain ones start from an undefined vector.)
  constexpr __mmask8 all = 0xFF;
  int t = 0;
  for (; t + 32 <= count; t += 32) {
    __m512d acc[4];
    for (int q = 0; q < 4; ++q) acc[q] = _mm512_loadu_pd(dst + t + 8 * q);
    for (int e = 0; e < nshares; ++e) {
      const double* src = col + ix(shares[e].k - 1) * nsf + ix(t);
      const __m512d f = _mm512_set1_pd(shares[e].prf);
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q)
        acc[q] = _mm512_maskz_add_round_pd(all, acc[q], _mm512_maskz_mul_round_pd(all, f, _mm512_loadu_pd(src + 8 * q), R),
                                           R);
    }
    for (int q = 0; q < 4; ++q) _mm512_storeu_pd(dst + t + 8 * q, acc[q]);
  }
  for (; t < count; t += 8) {
    const auto lanes = static_cast<__mmask8>(count - t >= 8 ? 0xFF : (1u << (count - t)) - 1u);
    __m512d acc = _mm512_maskz_loadu_pd(lanes, dst + t);
    for (int e = 0; e < nshares; ++e) {
      const double* src = col + ix(shares[e].k - 1) * nsf + ix(t);
      const __m512d x = _mm512_maskz_loadu_pd(lanes, src);
      acc = _mm512_maskz_add_round_pd(all, acc, _mm512_maskz_mul_round_pd(all, _mm512_set1_pd(shares[e].prf), x, R), R);
    }
    _mm512_mask_storeu_pd(dst + t, lanes, acc);
  }
}
#endif

RunKernel run_kernel(int lanes) {
#if defined(__x86_64__) || defined(__i386__)
  if ((lanes == 0 || lanes >= 8) && __builtin_cpu_supports("avx512f")) return run_avx512;
#endif
  return run_pairs;
}

// DERIV(var) += prf(k) d YINC(k) / d (row's parameter) for the structure rows of phase
// p and the shares in the given order: per element the same additions in the same
// order as share after share.
void add_structure_terms(std::vector<double>& DERIV, const CycleDerivatives& D, int p, const StructureShare* shares,
                         int count) {
  static const RunKernel kernel = run_kernel(0);
  const std::size_t nsf = ix(D.NSF);
  for (int r = D.RUNBEG[ix(p)]; r < D.RUNBEG[ix(p) + 1]; ++r) {
    const auto& run = D.RUNS[ix(r)];
    kernel(DERIV.data() + run.var, D.DYINC_.data() + ix(run.m - 1), nsf, shares, run.count, count);
  }
}

}  // namespace

void add_run_terms(double* dst, const double* col, std::size_t nsf, const StructureShare* shares, int count,
                   int nshares, int lanes) {
  run_kernel(lanes)(dst, col, nsf, shares, count, nshares);
}

void addpar_general(const Model& m, std::vector<double>& DERIV, const CycleDerivatives& D, int j, double term) {
  const auto& P = m.params();
  const int code = P.ID[ix(j)];
  if (code == shared::kRefined) {
    DERIV[ix(P.NVARNO[ix(j)])] += term;
    return;
  }
  if (code != shared::kConstrained || ix(j) >= D.LCENTRY.size()) return;
  const int c = D.LCENTRY[ix(j)];
  if (c == 0) return;
  const auto& T = m.linear_constraints();
  for (int n = 1; n <= T.LCNTRM[ix(c)]; ++n) {
    const int jt = T.LCPAR[ix(c)][ix(n)];
    // A constrained term moves with its own terms only when aplcon has evaluated it
    // before j (a lower parameter number); a later one enters with its old value.
    if (P.ID[ix(jt)] == shared::kRefined || (P.ID[ix(jt)] == shared::kConstrained && jt < j))
      addpar(m, DERIV, D, jt, T.LCCOEF[ix(c)][ix(n)] * term);
  }
}

void adddrv_general(const Model& m, std::vector<double>& DERIV, const CycleDerivatives& D, int k, int offset,
                    double term) {
  const auto& R = m.reflections();
  const auto& K = m.param_index();
  const auto& P = m.params();
  const int p = R.IPHASE[ix(k)];
  const double v = m.reflcols().YINC[ix(k)] * term;
  const int j = K.KPHBEG[ix(p)] + offset;
  if (P.ID[ix(j)] == shared::kFromProfile) {
    const int j1 = K.KPHBEG[1] + offset;
    if (p != 1 && P.ID[ix(j1)] == shared::kRefined) DERIV[ix(P.NVARNO[ix(j1)])] += v;
    return;
  }
  addpar(m, DERIV, D, j, v);
}

void sfderv(Model& m, const std::vector<double>& A, CycleDerivatives& D) {
  auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto& P = m.params();
  const auto& K = m.param_index();
  const auto& F = m.phase_refresh();
  const auto& T = m.linear_constraints();
  const int n = R.NREFL;

  // The chain rule follows the constraints that aplcon evaluates: those of the
  // individual peaks and of the phase parameters after the scale factor.
  D.LCENTRY.assign(ix(P.NPAR) + 1, 0);
  std::vector<char> evaluated(ix(P.NPAR) + 1, 0);
  for (int j = K.KPH1; j <= K.KPH1 + K.NPPP * K.NPPPAR - 1 && j <= P.NPAR; ++j) evaluated[ix(j)] = 1;
  for (int p = 1; p <= m.controls().NPHASE; ++p)
    for (int j = K.KPHBEG[ix(p)] + 1; j <= K.KPHEND[ix(p)] && j <= P.NPAR; ++j) evaluated[ix(j)] = 1;
  for (int c = 1; c <= shared::kMaxLcon; ++c) {
    const int t = T.LCTGT[ix(c)];
    if (t >= 1 && t <= P.NPAR && evaluated[ix(t)] != 0) D.LCENTRY[ix(t)] = c;
  }
  plan_structure_rows(m, D);
  plan_routes(m, D, n);

  D.DYDS.assign(ix(n) + 1, 0.0);
  D.DYDPO1.assign(ix(n) + 1, 0.0);
  D.DYDPO2.assign(ix(n) + 1, 0.0);
  D.DTTDG_.assign(ix(n) * 6, 0.0);
  D.DYINC_.assign(ix(n) * ix(D.NSF), 0.0);
  D.DFSQ.assign(ix(P.NPAR) + 1, 0.0);

  const bool structure = m.controls().NMODE == 0;
  // K-alpha1 (and single) entries first: a K-alpha2 entry takes the structure
  // derivatives of its K-alpha1 entry, wherever that stands in the table.
  auto entry = [&](int k, std::vector<double>& DFSQ) {
    const int p = R.IPHASE[ix(k)];
    const int b = K.KPHBEG[ix(p)];
    const auto& ph = std::as_const(m).phases()[ix(p)];  // on the pool's threads: the reader
    const double y = C.YINC[ix(k)];

    const double s = A[ix(b + K.KSCALE)];
    if (P.ID[ix(b + K.KSCALE)] == shared::kRefined && s != 0.0) D.DYDS[ix(k)] = y / s;

    const double pof = C.POF[ix(k)];
    if (ph.NPROR >= 1 && pof != 0.0) {
      D.DYDPO1[ix(k)] = y * C.DPOF1[ix(k)] / pof;
      // The March-Dollase function has one parameter.
      if (ph.NPROR <= 2) D.DYDPO2[ix(k)] = y * C.DPOF2[ix(k)] / pof;
    }

    // An individual peak placed by its own 2-theta (NMODE 6) does not follow the cell.
    const bool own_position = m.controls().NMODE == 6 && R.IPK[ix(k)] > 0;
    if (F.NEWLAT[ix(p)] == 1 && !own_position) {
      // d 2theta / d Q = d**2 tan theta, Q = 1/d**2.
      const double d = R.DSPAC[ix(k)];
      const double c = -y * d * d * std::tan(R.THETA[ix(k)]);
      for (int el = 1; el <= 6; ++el) {
        if (P.ID[ix(b + K.KCELL[ix(el)])] != shared::kRefined) continue;
        D.DTTDG(el, k) = c * metric_slopes(ph.LAUEG, R.IH[ix(k)], R.IK[ix(k)], R.IL[ix(k)], el)[ix(el)];
      }
    }

    if (!structure || F.NEWSF[ix(p)] == 0) return;
    const int r0 = D.ROWBEG[ix(p)], r1 = D.ROWBEG[ix(p) + 1];
    if (r0 == r1) return;
    const double s2 = R.SINTL2[ix(k)];
    const int k1 = R.KA1REF[ix(k)];
    if (k1 == 0) {
      bool sites = false;
      for (int r = r0; r < r1; ++r) sites = sites || !D.ROWS[ix(r)].overall;
      if (sites) strfac(m, k, A, DFSQ);
    }
    // YINC is proportional to FSFF: d YINC = YINC d FSFF / FSFF, 0 where FSFF = 0
    // (a vanishing |F|**2 is a minimum, its slope 0). A K-alpha2 entry shares its
    // K-alpha1 entry's structure factor and scales by its own intensity factor.
    const double fsff = C.FSFF[ix(k)];
    const double rel = fsff > 0.0 ? y / fsff : 0.0;
    const double y1 = k1 != 0 ? C.YINC[ix(k1)] : 0.0;
    const double ratio = k1 != 0 && y1 != 0.0 ? y / y1 : 0.0;
    for (int r = r0; r < r1; ++r) {
      const auto& row = D.ROWS[ix(r)];
      if (row.overall) {
        // FSFF holds exp(-2 Q s**2).
        D.DYINC(row.m, k) = m.sites().ISFMOD[ix(p)] >= 3 ? -2.0 * s2 * y : 0.0;
        continue;
      }
      if (k1 != 0) {
        D.DYINC(row.m, k) = D.DYINC(row.m, k1) * ratio;
        continue;
      }
      double w = 0.0;
      for (int t = row.first; t < row.first + row.count; ++t) w += D.TERMS[ix(t)].coef * DFSQ[ix(D.TERMS[ix(t)].j)];
      D.DYINC(row.m, k) = w * rel;
    }
  };
  // Each entry writes only its own columns; the structure rows read only the DFSQ
  // elements its own strfac call has just written, so every chunk of reflections
  // works with a scratch DFSQ of its own.
  auto pass = [&](bool ka2) {
    shared::parallel_chunks(1, n, kReflectionGrain, [&](int first, int last, int chunk) {
      std::vector<double> own;
      std::vector<double>& DFSQ = chunk == 0 ? D.DFSQ : own;
      if (chunk != 0) own.assign(ix(P.NPAR) + 1, 0.0);
      for (int k = first; k <= last; ++k)
        if ((R.KA1REF[ix(k)] != 0) == ka2) entry(k, DFSQ);
    });
  };
  pass(false);
  pass(true);
  D.PEAKS = pattern::peak_table(m, A);
}

void ycalder(const Model& m, int i, const std::vector<double>& A, const std::vector<double>& XOBS,
             std::vector<double>& DERIV, const CycleDerivatives& D, int NVFIRST, pattern::ReflectionWalk& walk) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto& P = m.params();
  const auto& K = m.param_index();
  const auto& F = m.phase_refresh();
  const auto& ctl = m.controls();
  const auto& pd = m.pattern_data();
  const int nvar = P.NVAR;
  for (int v = 1; v <= nvar; ++v) DERIV[ix(v)] = 0.0;
  const double x = XOBS[ix(i)];

  // Background: the Legendre polynomial enters the value as it stands (NBKGD 0) or
  // added to the stored background (3); otherwise the value is the stored background.
  if (ctl.NBKGD == 0 || ctl.NBKGD == 3) {
    // legendre[n + 1] = P_n at the point's mapped 2-theta.
    std::array<double, shared::kBackgroundCoefficients + 2> legendre;
    pattern::legpoly(pd.BKGX[ix(i)], legendre, P.NBGUSE + 1);
    for (int n = 0; n <= P.NBGUSE; ++n) {
      const int j = K.KBKG + n;
      if (P.ID[ix(j)] == shared::kRefined) DERIV[ix(P.NVARNO[ix(j)])] = legendre[ix(n + 1)];
    }
  }

  if (i == 1) walk.start(m);
  pattern::ProfileDerivatives pd_k;
  pd_k.peaks = D.PEAKS != nullptr ? D.PEAKS : &walk.peaks();
  const auto& drv = pd_k.PRFDRV;
  const bool structure = ctl.NMODE == 0;
  double S = 0.0;
  // The structure terms of consecutive reflections of one phase, taken together.
  constexpr int kShares = 64;
  StructureShare shares[kShares];
  int nshares = 0, share_phase = 0;
  const auto& covering = walk.covering(m, x);
  const double* kept = nullptr;
  const double* kept_derivatives = nullptr;  // with their profile derivatives
  constexpr std::size_t width = pattern::kAxialDerivatives.size();
  if (D.PROFILES != nullptr) {
    const std::size_t b = D.PROFILES->BEGIN[ix(i)];
    if (D.PROFILES->BEGIN[ix(i) + 1] - b == covering.size()) {
      kept = D.PROFILES->VALUE.data() + b;
      if (D.PROFILES->derivatives_valid) kept_derivatives = D.PROFILES->DERIV.data() + b * width;
    }
  }
  for (std::size_t at = 0; at < covering.size(); ++at) {
    const int k = R.IORDER[ix(covering[at])];
    const int p = R.IPHASE[ix(k)];
    const int b = K.KPHBEG[ix(p)];
    const bool derivatives = F.NEWPRF[ix(p)] == 1 || F.NEWLAT[ix(p)] == 1;
    // A reflection whose profile derivatives are not needed takes its value alone.
    pd_k.values_only = !derivatives;
    double prf = 0.0;
    if (kept != nullptr && !derivatives) {
      prf = kept[at];
    } else if (kept_derivatives != nullptr) {
      // What profval writes for this profile, computed at these inputs by the evaluation.
      prf = kept[at];
      const double* d = kept_derivatives + at * width;
      for (const int e : pattern::kAxialDerivatives) pd_k.PRFDRV[ix(e)] = *d++;
    } else {
      // The cycle's set-ups (sfderv) were made at these parameters.
      prf = D.PEAKS != nullptr ? pattern::axial_profile_of(m, x, k, *D.PEAKS, pd_k) : pattern::profval(m, x, k, A, pd_k);
    }
    S += C.YINC[ix(k)] * prf;

    if (P.ID[ix(b + K.KSCALE)] == shared::kRefined) DERIV[ix(P.NVARNO[ix(b + K.KSCALE)])] += prf * D.DYDS[ix(k)];
    if (F.NEWPRF[ix(p)] == 1) dshift(m, DERIV, prf, x, A, D, k, drv);
    addpar(m, DERIV, D, b + K.KPO1, prf * D.DYDPO1[ix(k)]);
    addpar(m, DERIV, D, b + K.KPO2, prf * D.DYDPO2[ix(k)]);
    if (F.NEWLAT[ix(p)] == 1) {
      const double g = drv[pattern::position_derivative(ctl.NPRFN)];
      const int* cell = D.CELLVAR.data() + ix(p - 1) * 6;
      for (int el = 1; el <= 6; ++el) {
        const int v = cell[el - 1];
        if (v > 0) DERIV[ix(v)] += g * D.DTTDG(el, k);
      }
    }
    if (structure && F.NEWSF[ix(p)] == 1 && ix(p) + 1 < D.RUNBEG.size() && D.RUNBEG[ix(p)] < D.RUNBEG[ix(p) + 1]) {
      if (!D.BATCH) {
        const StructureShare one{k, prf};
        add_structure_terms(DERIV, D, p, &one, 1);
        continue;
      }
      if (nshares == kShares || (nshares > 0 && p != share_phase)) {
        add_structure_terms(DERIV, D, share_phase, shares, nshares);
        nshares = 0;
      }
      shares[nshares++] = {k, prf};
      share_phase = p;
    }
  }
  if (nshares > 0) add_structure_terms(DERIV, D, share_phase, shares, nshares);

  const int kq0 = K.KQ0;
  const double q[4] = {A[ix(kq0)], A[ix(kq0 + 1)], A[ix(kq0 + 2)], A[ix(kq0 + 3)]};
  const double srfac = pattern::roughness(m.radiation().NSURFR, x, q, pd.SRFAC[ix(i)]);
  const double corr = pd.ABSFAC[ix(i)] * pd.WIDFAC[ix(i)];
  for (int j = 1; j <= 4; ++j)
    if (P.ID[ix(j)] == shared::kRefined) DERIV[ix(P.NVARNO[ix(j)])] *= corr * srfac;
  if (m.radiation().NSURFR > 0) dsurfr(m, 0.5 * x, A, DERIV, corr * S);
  for (int v = NVFIRST; v <= nvar; ++v) DERIV[ix(v)] *= corr * srfac;
}

}  // namespace refine
