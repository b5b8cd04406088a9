// A small refinement job built table by table for the derivative tests: phases with
// their operations, sites, species and profile parameters, the reflections of each
// phase in a 2-theta window (with K-alpha2 copies when asked), and a pattern of points
// over the window; then the finite-difference harness that perturbs one parameter,
// recomputes the pattern through the pattern model's own refresh (update) and
// calculated intensity (ycalpt), and compares the central difference with the analytic
// derivative that ycalder routes through the variable map and the constraints.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "crystal/genref.hpp"
#include "crystal/metric.hpp"
#include "crystal/peakpos.hpp"
#include "crystal/scatf.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "crystal/spacegroup.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/model.hpp"
#include "pattern/update.hpp"
#include "pattern/walk.hpp"
#include "pattern/ycalpt.hpp"
#include "refine/derivatives.hpp"
#include "refine/model.hpp"
#include "refine/setvar.hpp"
#include "shared/aplcon.hpp"
#include "shared/constraints.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/species.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace fd_test {

using shared::ix;

inline constexpr double kDeg = shared::kDegToRad;

// Species of the tests: f(s**2) = z exp(-b s**2) + c with a dispersion term f'', and a
// magnetic form factor exp(-m s**2) for a magnetic species.
struct SpeciesSpec {
  double z, b, c, f2;
  bool magnetic = false;
  double m = 0.0;
};

struct SiteSpec {
  int species;
  double g;
  std::array<double, 3> x;
  int idisp;                  // 0, 1 (B) or 6 (betas)
  std::vector<double> disp;   // B or beta11..beta23
  double mu = 0.0;            // moment of a magnetic species
};

struct PhaseSpec {
  int laueg = 1, ncentr = 0, lc = 0, isfmod = 1;
  std::vector<std::string> ops{"x,y,z"};
  std::array<double, 6> cell{5.0, 6.0, 7.0, 90.0, 90.0, 90.0};
  std::vector<SiteSpec> sites;
  bool magnetic = false;
  std::vector<double> angles;  // moment-direction angles, radians
  int npror = 0;
  std::array<int, 3> ipov{0, 0, 1};
  int lsum = 0;
  std::array<int, 3> ianax{0, 0, 1};
  int lpair = 0;
  double scale = 1.0;
  std::array<double, 15> prof{};  // offsets 1..14 of the phase block (slot 0 unused)
  double po1 = 0.0, po2 = 0.0;
  double Q = 0.0;
  int hmax = 3;
};

// An individual peak (relaxed reflection) of phase `phase` with its own parameters.
struct PeakSpec {
  int phase;
  std::array<int, 3> hkl;
  std::vector<double> own;  // the peak's parameter line
  std::vector<int> idin;    // its codes
};

struct JobSpec {
  int NMODE = 0, NPRFN = 0, NASYM = 0, NSHIFT = 0, NSURFR = 0, NTRAN = 0, NBKGD = 0;
  double PC = 0.002;
  bool ka2 = false;
  std::array<double, 9> globals{};  // parameters 1..8
  std::vector<double> bkg{50.0, -5.0, 3.0};
  std::vector<SpeciesSpec> species{{20.0, 4.0, 2.0, 0.0}};
  std::vector<PhaseSpec> phases;
  std::vector<PeakSpec> peaks;
  double ttlo = 20.0, tthi = 60.0, step = 0.02;  // degrees
  bool factors = true;  // correction factors ABSFAC, WIDFAC that vary from point to point
};

// Built job: parameter numbers of interest and the points.
struct Job {
  std::vector<int> site_first;  // first parameter of each site, in phase order
  std::vector<int> angle_first;  // first moment angle of each phase (0 none), 1-based by phase
  std::vector<double> X;         // 2-theta of the points, 1-based
  int NSTEP = 0;
  int NPAR = 0;
};

inline double fatom(const SpeciesSpec& s, double s2) { return s.z * std::exp(-s.b * s2) + s.c; }

// Everything but the codes: tables, parameter values, reflections, points.
inline Job build(const JobSpec& js) {
  Job job;
  auto& c = tm().controls();
  c.NMODE = js.NMODE;
  c.NPRFN = js.NPRFN;
  c.NASYM = js.NASYM;
  c.NSHIFT = js.NSHIFT;
  c.PC = js.PC;
  c.NBKGD = js.NBKGD;
  c.NBEAM = 1;
  c.NPRINT = 0;
  c.NPHASE = static_cast<int>(js.phases.size());
  c.CHGPC = 1.0;

  auto& rad = tm().radiation();
  rad.WLEN1 = 1.540562;
  rad.HWLEN1 = 0.5 * rad.WLEN1;
  rad.HWLEN2 = 0.5 * 1.544390;
  rad.WLRAT = 1.544390 / 1.540562;
  rad.R12 = js.ka2 ? 0.5 : 0.0;
  rad.CTHM = 0.7998;
  rad.NSURFR = js.NSURFR;
  rad.NTRAN = js.NTRAN;

  auto& sp = tm().species();
  sp.NSPEC = sp.NPURE = static_cast<int>(js.species.size());
  for (std::size_t t = 0; t < js.species.size(); ++t) {
    sp.DELTF2[t + 1] = js.species[t].f2;
    sp.MAGSP[t + 1] = js.species[t].magnetic ? 1 : 0;
  }

  auto& K = tm().param_index();
  auto& P = tm().params();
  auto& A = P.A;
  for (int j = 1; j <= 8; ++j) A[ix(j)] = js.globals[ix(j)];
  P.NBGUSE = static_cast<int>(js.bkg.size()) - 1;
  for (std::size_t n = 0; n < js.bkg.size(); ++n) A[ix(K.KBKG) + n] = js.bkg[n];

  // Individual peaks first, then the phases.
  auto& RL = tm().relaxed_reflections();
  RL = {};
  int next = K.KPH1;
  K.NPPP = static_cast<int>(js.peaks.size());
  K.NPPPAR = js.peaks.empty() ? 0 : static_cast<int>(js.peaks[0].own.size());
  for (std::size_t m = 0; m < js.peaks.size(); ++m) {
    const auto& pk = js.peaks[m];
    RL.NRLX = static_cast<int>(m + 1);
    RL.IPHRLX[m + 1] = pk.phase;
    RL.IHRLX[m + 1] = pk.hkl;
    RL.JPK[m + 1] = next;
    for (std::size_t i = 0; i < pk.own.size(); ++i) A[ix(next) + i] = pk.own[i];
    next += static_cast<int>(pk.own.size());
  }

  auto& st = tm().sites();
  job.angle_first.assign(js.phases.size() + 1, 0);
  for (int p = 1; p <= c.NPHASE; ++p) {
    const PhaseSpec& ps = js.phases[ix(p - 1)];
    auto& ph = tm().phases()[ix(p)];
    ph.LAUEG = ps.laueg;
    ph.NCENTR = ps.ncentr;
    ph.ICOND[7] = ps.lc;
    ph.NS = static_cast<int>(ps.ops.size());
    for (int i = 1; i <= ph.NS; ++i) crystal::decode(tm(), ps.ops[ix(i - 1)], i, p);
    ph.NPROR = ps.npror;
    ph.IPOV = ps.ipov;
    ph.LSUM = ps.lsum;
    ph.IANAX = ps.ianax;
    ph.LPAIR = ps.lpair;
    ph.CENFAC = crystal::lattice_factor(ps.lc, ps.ncentr);

    const int b = next;
    K.KPHBEG[ix(p)] = b;
    A[ix(b)] = ps.scale;
    for (int o = 1; o <= 14; ++o) A[ix(b + o)] = ps.prof[ix(o)];
    A[ix(b + K.KPO1)] = ps.po1;
    A[ix(b + K.KPO2)] = ps.po2;
    const auto g = [&] {
      double det = 0.0;
      return crystal::syminv(crystal::cell_metric(ps.cell), det);
    }();
    for (int m = 1; m <= 6; ++m) A[ix(b + K.KCELL[ix(m)])] = g[ix(m - 1)];
    A[ix(b + K.KOVB)] = ps.Q;
    st.ISFMOD[ix(p)] = ps.isfmod;
    st.MAGPH[ix(p)] = ps.magnetic ? 1 : 0;
    st.NSITE[ix(p)] = static_cast<int>(ps.sites.size());
    int q = b + K.KSITE;
    for (std::size_t s = 0; s < ps.sites.size(); ++s) {
      const SiteSpec& ss = ps.sites[s];
      st.ISPEC[ix(p)][s + 1] = ss.species;
      st.IDISP[ix(p)][s + 1] = ss.idisp;
      const bool mag = js.species[ix(ss.species - 1)].magnetic;
      st.NPSITE[ix(p)][s + 1] = 4 + ss.idisp + (mag ? 1 : 0);
      job.site_first.push_back(q);
      A[ix(q)] = ss.g;
      for (std::size_t i = 0; i < 3; ++i) A[ix(q + 1) + i] = ss.x[i];
      for (std::size_t i = 0; i < ss.disp.size(); ++i) A[ix(q + 4) + i] = ss.disp[i];
      if (mag) A[ix(q + 4 + ss.idisp)] = ss.mu;
      q += st.NPSITE[ix(p)][s + 1];
    }
    if (ps.magnetic) {
      job.angle_first[ix(p)] = q;
      for (std::size_t i = 0; i < ps.angles.size(); ++i) A[ix(q) + i] = ps.angles[i];
      q += static_cast<int>(ps.angles.size());
    }
    K.KPHEND[ix(p)] = q - 1;
    next = q;
  }
  job.NPAR = P.NPAR = next - 1;

  shared::aplcon(tm(), A);
  crystal::metten(tm(), A);
  crystal::sitsym(tm(), A);

  // Reflections of every phase in the window, K-alpha2 copies after their K-alpha1
  // entries (by 2-theta, as the generator leaves them).
  struct Entry {
    double tt;
    int phase;
    std::array<int, 3> hkl;
    bool ka2;
    int peak;
  };
  std::vector<Entry> list;
  const double lo = js.ttlo * kDeg + 0.02, hi = js.tthi * kDeg - 0.02;
  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto& G = tm().metric().GREC[ix(p)];
    const int H = js.phases[ix(p - 1)].hmax;
    for (int h = -H; h <= H; ++h)
      for (int k = -H; k <= H; ++k)
        for (int l = -H; l <= H; ++l) {
          if (!(h > 0 || (h == 0 && k > 0) || (h == 0 && k == 0 && l > 0))) continue;
          const double q2 = h * h * G[0] + k * k * G[1] + l * l * G[2] + 2.0 * (k * l * G[3] + h * l * G[4] + h * k * G[5]);
          const double s = rad.HWLEN1 * std::sqrt(q2);
          if (s >= 1.0) continue;
          const double tt = 2.0 * std::asin(s);
          if (tt < lo || tt > hi) continue;
          int peak = 0;
          for (std::size_t m = 0; m < js.peaks.size(); ++m)
            if (js.peaks[m].phase == p && js.peaks[m].hkl == std::array<int, 3>{h, k, l}) peak = static_cast<int>(m + 1);
          list.push_back({tt, p, {h, k, l}, false, peak});
          if (js.ka2) {
            const double s2 = rad.HWLEN2 * std::sqrt(q2);
            if (s2 < 1.0 && 2.0 * std::asin(s2) < hi) list.push_back({2.0 * std::asin(s2), p, {h, k, l}, true, peak});
          }
        }
  }
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.tt < b.tt; });
  auto& R = tm().reflections();
  R.hold(static_cast<int>(list.size()));
  R.NREFL = static_cast<int>(list.size());
  tm().reflcols().hold(R.NREFL);
  std::vector<int> ka1_of(list.size() + 1, 0);
  for (int k = 1; k <= R.NREFL; ++k) {
    const Entry& e = list[ix(k - 1)];
    R.IH[ix(k)] = e.hkl[0];
    R.IK[ix(k)] = e.hkl[1];
    R.IL[ix(k)] = e.hkl[2];
    R.IPHASE[ix(k)] = e.phase;
    R.MULT[ix(k)] = (1.0 + static_cast<double>((std::abs(e.hkl[0]) + 2 * std::abs(e.hkl[1]) + std::abs(e.hkl[2])) % 3)) *
                   (e.ka2 ? rad.R12 : 1.0);
    R.IPK[ix(k)] = e.peak;
    R.IORDER[ix(k)] = k;
    R.KA1REF[ix(k)] = 0;
    if (e.ka2) {
      for (int j = k - 1; j >= 1; --j)
        if (!list[ix(j - 1)].ka2 && list[ix(j - 1)].hkl == e.hkl && list[ix(j - 1)].phase == e.phase) {
          R.KA1REF[ix(k)] = j;
          break;
        }
    }
    crystal::peakpos(tm(), k);
    crystal::eqvhkl(tm(), k);
    const double ttl = js.ttlo * kDeg, tth = js.tthi * kDeg;
    R.X2TH[ix(k)] = (2.0 * R.TWOTH[ix(k)] - ttl - tth) / (tth - ttl);
    const double tl = std::tan(0.5 * ttl), th = std::tan(0.5 * tth);
    R.XTANT[ix(k)] = (2.0 * std::tan(R.THETA[ix(k)]) - tl - th) / (th - tl);
    // Scattering amplitudes at the entry.
    for (std::size_t t = 0; t < js.species.size(); ++t) {
      const auto& s = js.species[t];
      const int ts = static_cast<int>(t + 1);
      tm().scattering_factors().FATOM(ts, k) = fatom(s, R.SINTL2[ix(k)]);
      tm().scattering_factors().FZERO(ts, k) = fatom(s, R.SINTL2[ix(k)]);
      if (s.magnetic) tm().scattering_factors().FMFORM(ts, k) = std::exp(-s.m * R.SINTL2[ix(k)]);
    }
    // Without structure (NMODE 6) the squared structure factors are given.
    tm().reflcols().FSFF[ix(k)] = 100.0 + 10.0 * e.hkl[0] + 5.0 * e.hkl[2];
  }

  // Points.
  auto& d = tm().pattern_data();
  d.TTMIN = js.ttlo * kDeg;
  d.TTMAX = js.tthi * kDeg;
  d.DSTEP = js.step * kDeg;
  d.BKGSCL = 2.0 / (d.TTMAX - d.TTMIN);
  d.BKGOFF = -(d.TTMIN + d.TTMAX) / 2.0;
  job.NSTEP = static_cast<int>(std::lround((js.tthi - js.ttlo) / js.step)) + 1;
  d.hold(job.NSTEP);
  job.X.assign(ix(job.NSTEP) + 1, 0.0);
  for (int i = 1; i <= job.NSTEP; ++i) {
    const double x = d.TTMIN + (i - 1) * d.DSTEP;
    job.X[ix(i)] = x;
    d.BKGX[ix(i)] = (x + d.BKGOFF) * d.BKGSCL;
    d.BKGF[ix(i)] = 30.0 + 10.0 * x;
    d.ABSFAC[ix(i)] = js.factors ? 1.0 + 0.2 * std::sin(3.0 * x) : 1.0;
    d.WIDFAC[ix(i)] = js.factors ? 0.8 + 0.3 * x : 1.0;
    d.SRFAC[ix(i)] = 1.0;
  }
  return job;
}

// P 21 21 21 with two sites (one with anomalous dispersion).
inline PhaseSpec p212121() {
  PhaseSpec ph;
  ph.laueg = 5;
  ph.ops = {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"};
  ph.cell = {5.1, 6.3, 7.2, 90, 90, 90};
  ph.sites = {SiteSpec{1, 1.0, {0.11, 0.23, 0.37}, 1, {0.8}}, SiteSpec{2, 0.9, {0.31, 0.12, 0.07}, 1, {1.2}}};
  ph.scale = 2.0e-3;
  return ph;
}

// TCH with axial divergence (rs 0.02, rd 0.015) on P 21 21 21 with two sites, 20 to 60
// degrees.
inline JobSpec tch_axial_job() {
  JobSpec js;
  js.NPRFN = 0;
  js.NASYM = 0;
  PhaseSpec ph = p212121();
  const double r2 = kDeg * kDeg;
  ph.prof = {0, 0.004 * r2, -0.002 * r2, 0.003 * r2, 0, 0.02 * kDeg, 0, 0.01 * kDeg, 0, 0.02, 0.015, 0, 0, 0, 0};
  js.species = {{20.0, 4.0, 2.0, 0.0}, {8.0, 2.0, 0.5, 0.6}};
  js.phases = {ph};
  return js;
}

// The calculated pattern y(1..NSTEP) of the current tables.
inline std::vector<double> pattern_of(const Job& job, const std::vector<double>& A) {
  std::vector<double> y(ix(job.NSTEP) + 1, 0.0);
  pattern::ReflectionWalk walk;
  for (int i = 1; i <= job.NSTEP; ++i) y[ix(i)] = pattern::ycalpt(tm(), job.X, i, A, walk);
  return y;
}

// The recalculation flags the harness works with: everything but the peak positions
// (which the lattice cases move on their own) is recomputed on every refresh.
inline void all_flags(bool lattice) {
  auto& F = tm().phase_refresh();
  for (int p = 1; p <= tm().controls().NPHASE; ++p) {
    F.NEWLAT[ix(p)] = lattice ? 1 : 0;
    F.NEWPRF[ix(p)] = 1;
    F.NEWPO[ix(p)] = 1;
    // Only a structure refinement recomputes structure factors.
    F.NEWSF[ix(p)] = tm().controls().NMODE == 0 ? 1 : 0;
  }
}

// How a parameter enters the pattern: through the whole refresh, or (cell parameters,
// an individual peak's own 2-theta) through the peak positions alone, widths,
// Lorentz-polarisation and scattering factors held at the unperturbed values.
enum class Route { refresh, position };

// One refined parameter to check: its number, step and route.
struct Check {
  int j;
  double h;
  Route route = Route::refresh;
  const char* name = "";
  bool zero = false;  // the derivative may vanish everywhere
};

class Harness {
 public:
  // The listing (the refresh's messages) goes to a string while the harness lives.
  explicit Harness(const JobSpec& js) : js_(js), job_((tm().set_listing(&listing_), build(js))) {}
  ~Harness() { tm().set_listing(nullptr); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Codes: the parameters refined and those computed from a linear constraint (the
  // constraint table filled by the caller); the individual peaks' codes from their specs.
  void codes(const std::vector<int>& refined, const std::vector<int>& constrained = {}) {
    auto& P = tm().params();
    for (int j : refined) P.IDIN[ix(j)] = shared::kRefined;
    for (int j : constrained) P.IDIN[ix(j)] = shared::kConstrained;
    for (std::size_t m = 0; m < js_.peaks.size(); ++m)
      for (std::size_t i = 0; i < js_.peaks[m].idin.size(); ++i)
        P.IDIN[ix(tm().relaxed_reflections().JPK[m + 1]) + i] = js_.peaks[m].idin[i];
    refine::setvar(tm(), 1, job_.NPAR);
  }

  // Parameter at `offset` of phase p's block; first parameter of site s (0-based, in
  // phase order); first moment angle of phase p.
  static int par(int p, int offset) { return tm().param_index().KPHBEG[ix(p)] + offset; }
  int site(std::size_t s) const { return job_.site_first.at(s); }
  int angle(int p) const { return job_.angle_first.at(ix(p)); }

  const Job& job() const { return job_; }

  // Refreshes everything at A and returns the analytic derivatives, variable by
  // variable: J[v][i].
  std::vector<std::vector<double>> analytic() {
    auto& A = tm().params().A;
    EXPECT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
    all_flags(false);
    EXPECT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
    ttlim_ = saved_ttlim();
    base_ = pattern_of(job_, A);
    all_flags(true);
    refine::CycleDerivatives D;
    refine::sfderv(tm(), A, D);
    const auto& P = tm().params();
    int nvfirst = 1;
    const auto& K = tm().param_index();
    for (int j = 1; j <= K.KBKG + K.NBKG - 1; ++j)
      if (P.ID[ix(j)] == shared::kRefined) ++nvfirst;
    std::vector<std::vector<double>> J(ix(P.NVAR) + 1, std::vector<double>(ix(job_.NSTEP) + 1, 0.0));
    std::vector<double> deriv(ix(P.NVAR) + 1, 0.0);
    pattern::ReflectionWalk walk;
    for (int i = 1; i <= job_.NSTEP; ++i) {
      refine::ycalder(tm(), i, A, job_.X, deriv, D, nvfirst, walk);
      for (int v = 1; v <= P.NVAR; ++v) J[ix(v)][ix(i)] = deriv[ix(v)];
    }
    all_flags(false);
    return J;
  }

  // Central difference of the pattern by parameter j.
  std::vector<double> numeric(const Check& c) {
    auto A0 = tm().params().A;
    std::vector<double> yp, ym;
    for (int sgn : {1, -1}) {
      auto A = A0;
      A[ix(c.j)] += sgn * c.h;
      auto y = c.route == Route::refresh ? refreshed(A) : moved(A);
      (sgn == 1 ? yp : ym) = std::move(y);
    }
    tm().params().A = A0;
    restore(A0);
    std::vector<double> d(ix(job_.NSTEP) + 1, 0.0);
    for (int i = 1; i <= job_.NSTEP; ++i) d[ix(i)] = (yp[ix(i)] - ym[ix(i)]) / (2.0 * c.h);
    return d;
  }

  // Compares every check with the analytic column of its variable: the largest
  // difference within tol of the largest derivative; and the derivative is not 0.
  void expect_all(const std::vector<Check>& checks, double tol = 1e-6) {
    const auto J = analytic();
    const auto& P = tm().params();
    for (const Check& c : checks) {
      SCOPED_TRACE(std::string(c.name) + " A(" + std::to_string(c.j) + ")");
      ASSERT_EQ(P.ID[ix(c.j)], shared::kRefined);
      const auto fd = numeric(c);
      const auto& an = J[ix(P.NVARNO[ix(c.j)])];
      double big = 0.0, diff = 0.0, ymax = 0.0;
      int worst = 0;
      for (int i = 1; i <= job_.NSTEP; ++i) {
        big = std::max(big, std::fabs(fd[ix(i)]));
        ymax = std::max(ymax, std::fabs(base_[ix(i)]));
        if (std::fabs(an[ix(i)] - fd[ix(i)]) > diff) {
          diff = std::fabs(an[ix(i)] - fd[ix(i)]);
          worst = i;
        }
      }
      // Rounding of the two patterns bounds what a difference can tell.
      const double noise = 64.0 * std::numeric_limits<double>::epsilon() * ymax / c.h;
      if (!c.zero) {
        EXPECT_GT(big, 0.0);
      }
      EXPECT_LE(diff, tol * big + noise) << "worst point " << worst << ": analytic " << an[ix(worst)] << ", numeric "
                                 << fd[ix(worst)] << ", largest " << big;
    }
  }

  // The whole-pattern derivative of every variable at once (for checks that expect 0).
  std::vector<double> column(const std::vector<std::vector<double>>& J, int j) const {
    return J[ix(tm().params().NVARNO[ix(j)])];
  }

 private:
  std::vector<std::array<double, 3>> saved_ttlim() const {
    const auto& C = tm().reflcols();
    return {C.TTLIM.begin(), C.TTLIM.begin() + tm().reflections().NREFL + 1};
  }
  // The ranges stay those of the unperturbed parameters: where a profile is cut off
  // is not differentiable, and the analytic derivatives sum over the same reflections.
  void put_ttlim(const std::vector<std::array<double, 3>>& t) {
    auto& C = tm().reflcols();
    std::copy(t.begin(), t.end(), C.TTLIM.begin());
  }

  std::vector<double> refreshed(std::vector<double>& A) {
    all_flags(false);
    EXPECT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
    put_ttlim(ttlim_);
    return pattern_of(job_, A);
  }

  // The peak positions of A with everything else of the unperturbed refresh; each
  // range moves with its peak.
  std::vector<double> moved(std::vector<double>& A) {
    auto& R = tm().reflections();
    const auto keep = R;
    shared::aplcon(tm(), A);
    crystal::metten(tm(), A);
    std::vector<double> tt(ix(R.NREFL) + 1, 0.0);
    for (int k = 1; k <= R.NREFL; ++k) {
      if (tm().controls().NMODE == 6 && R.IPK[ix(k)] > 0)
        crystal::anglp(tm(), k, A);
      else
        crystal::peakpos(tm(), k);
      tt[ix(k)] = R.TWOTH[ix(k)];
    }
    R = keep;
    auto t = ttlim_;
    for (int k = 1; k <= R.NREFL; ++k) {
      const double shift = tt[ix(k)] - R.TWOTH[ix(k)];
      R.TWOTH[ix(k)] = tt[ix(k)];
      t[ix(k)][1] += shift;
      t[ix(k)][2] += shift;
    }
    put_ttlim(t);
    auto y = pattern_of(job_, A);
    R = keep;
    put_ttlim(ttlim_);
    return y;
  }

  void restore(std::vector<double> A) {
    tm().params().A = A;
    crystal::metten(tm(), A);
    all_flags(false);
    pattern::update(tm(), tm().params().A, 1);
    put_ttlim(ttlim_);
  }

  std::ostringstream listing_;
  JobSpec js_;
  Job job_;
  std::vector<std::array<double, 3>> ttlim_;
  std::vector<double> base_;
};

}  // namespace fd_test
