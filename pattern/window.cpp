#include "pattern/window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "crystal/genref.hpp"
#include "crystal/metric.hpp"
#include "crystal/peakpos.hpp"
#include "crystal/scatf.hpp"
#include "pattern/model.hpp"
#include "pattern/profpar.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/update.hpp"
#include "pattern/walk.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/text.hpp"
#include "shared/insread.hpp"
#include "shared/jobend.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/scoped.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

using shared::ix;

// The widths of phase 1 at the highest angle, from which the window's upper end follows:
// for NPRFN 0 the Gaussian variance h and the Lorentzian FWHM l, for 1-3 the FWHM
// squared h and the asymmetry mu (radians).
struct TopWidths {
  double h = 0.0, l = 0.0, mu = 0.0;
  bool negative = false;
};

TopWidths top_widths(const Model& m, const std::vector<double>& A) {
  const auto& c = m.controls();
  const double theta = 0.5 * m.pattern_data().TTMAX;
  const int off = m.param_index().KPHBEG[1];
  const auto par = [&](int i) { return A[ix(off + i)]; };
  const double t = std::tan(theta);
  TopWidths w;
  if (c.NPRFN == 0) {
    const double cs = std::cos(theta);
    w.h = par(1) * t * t + par(2) * t + par(3) + par(4) / (cs * cs);
    w.l = par(5) / cs + par(7) * t;
    w.negative = w.h < 0.0 || w.l < 0.0;
  } else if (c.NPRFN >= 1 && c.NPRFN <= 3) {
    w.h = par(1) * t * t + par(2) * t + par(3);
    const double s = std::sin(theta);
    w.mu = par(5) + par(6) * (1.4142137 - 1.0 / s) + par(7) * (2.0 - 1.0 / (s * s));
    w.negative = w.h < 0.0;
  }
  return w;
}

// The upper end of the window (degrees) from widths that are not negative.
double window_top(const Model& m, const TopWidths& w) {
  const auto& c = m.controls();
  const double ttmax = m.pattern_data().TTMAX;
  if (c.NPRFN == 0) return (ttmax + 2.0 * (2.35482 * std::sqrt(w.h) + w.l)) * shared::kDataRadToDeg;
  if (c.NPRFN < 1 || c.NPRFN > 3) return ttmax * shared::kDataRadToDeg;
  return (ttmax + 4.0 * std::sqrt(w.h) * w.mu / (w.mu + 1.0)) * shared::kDataRadToDeg;
}

}  // namespace

std::string negative_top_widths(const Model& m, const std::vector<double>& A) {
  const auto& c = m.controls();
  const TopWidths w = top_widths(m, A);
  if (!w.negative) return {};
  const double ttmax = m.pattern_data().TTMAX;
  const int off = m.param_index().KPHBEG[1];
  if (c.NPRFN == 0) {
    constexpr double d1 = shared::kDataDegToRad;
    const std::string gauss = shared::parameter_place(m, off + 1), lorentz = shared::parameter_place(m, off + 5);
    // "profileparameters" is kept as it reads: users' scripts match the message's start.
    return "Negative FWHM(Gauss)**2 and/or FWHM(Lorentz) resulted from the current profileparameters at the "
           "highest angle: at 2-theta = " + shared::shortest_text(ttmax * shared::kDataRadToDeg, 6) +
           " degrees U tan**2(theta) + V tan(theta) + W + P/cos**2(theta) = " + shared::shortest_text(w.h / (d1 * d1), 6) +
           " degrees**2 and X/cos(theta) + Y tan(theta) = " + shared::shortest_text(w.l / d1, 6) + " degrees" +
           (gauss.empty() ? "" : " (U, V, W, P: " + gauss + "; X, Xe, Y, Ye: " + lorentz + ")");
  }
  constexpr double d2 = shared::kDataDegToRad * shared::kDataDegToRad;
  const std::string place = shared::parameter_place(m, off + 1);
  return "A Negative FWHM resulted from the current profile parameters at the highest angle: at 2-theta = " +
         shared::shortest_text(ttmax * shared::kDataRadToDeg, 6) +
         " degrees FWHM**2 = U tan**2(theta) + V tan(theta) + W = " + shared::shortest_text(w.h / d2, 6) +
         " degrees**2" + (place.empty() ? "" : " (U, V, W: " + place + ")");
}

double chkfwhm(const Model& m, const std::vector<double>& A) {
  if (const std::string refused = negative_top_widths(m, A); !refused.empty()) shared::jobend(refused);
  return window_top(m, top_widths(m, A));
}

bool follows_generation_window(const Model& m) {
  const auto& c = m.controls();
  // Tables made without the generator (no window set) have no rule to follow.
  const bool generated = c.TTGMAX > 0.0 && m.radiation().WLEN1 > 0.0;
  return generated && c.NMODE != 6 && !(c.NMODE == 1 && c.NPAT <= 0);
}

EntryKey entry_key(const shared::Reflections& R, int e) {
  return {R.IPHASE(e), R.IH(e), R.IK(e), R.IL(e), R.IBIJV(e)};
}

namespace {

// What a table takes over from the one it follows: the fields that outlive a generation
// (the model's parallel columns, the count of generations, the maps of the Legendre
// peak shifts).
void carry_over(const shared::Reflections& from, shared::Reflections& to) {
  to.hold_parallel = from.hold_parallel;
  to.GENERATION = from.GENERATION;
  to.X2TH_ENDS = from.X2TH_ENDS;
  to.XTANT_ENDS = from.XTANT_ENDS;
}

// A generation of the check's own: the job's reflection table, with what the generator
// writes beside it (the scattering factors) and the window's ends, is put aside for an
// empty table that carries over its fields, with the generator in its fit-check mode
// (a refusal throws crystal::RefusedValues); all is put back when this goes, however the
// check ends, unless the check keeps the new table.
class ScratchGeneration {
 public:
  explicit ScratchGeneration(Model& m)
      : m_(m),
        table_(std::move(m.reflections())),
        factors_(std::move(m.scattering_factors())),
        ends_{m.controls().TTGMIN, m.controls().TTGMAX},
        fit_check_(m.generator().fit_check, true) {
    auto& R = m.reflections();
    R = shared::Reflections();
    carry_over(table_, R);
    m.scattering_factors() = crystal::ScatteringFactors();
  }
  ~ScratchGeneration() { put_back(); }
  ScratchGeneration(const ScratchGeneration&) = delete;
  ScratchGeneration& operator=(const ScratchGeneration&) = delete;

  // The job's table as it was.
  const shared::Reflections& table() const { return table_; }
  // The job's table, its scattering factors and the window's ends back in place.
  void put_back() {
    if (done_) return;
    done_ = true;
    m_.reflections() = std::move(table_);
    m_.scattering_factors() = std::move(factors_);
    m_.controls().TTGMIN = ends_[0];
    m_.controls().TTGMAX = ends_[1];
  }
  // The new table and its scattering factors stay the job's, with the window they were
  // generated for.
  void keep() { done_ = true; }

 private:
  Model& m_;
  shared::Reflections table_;
  crystal::ScatteringFactors factors_;
  std::array<double, 2> ends_;
  shared::ScopedValue<bool> fit_check_;
  bool done_ = false;
};

// The reflection set of the generator, K-alpha1 entries only, sorted.
std::vector<EntryKey> sorted_keys(const shared::Reflections& R) {
  std::vector<EntryKey> keys;
  for (int e = 1; e <= R.NREFL; ++e)
    if (R.KA1REF(e) == 0) keys.push_back(entry_key(R, e));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The relative distance in d from a window's end within which the check does not
// decide by its own d: the generator's d of a reflection differs from it in the last
// digits.
constexpr double kEdgeMargin = 1e-9;
// How far beyond the window's ends (relative, in d) the reflections just outside are
// listed.
constexpr double kFringeWidth = 0.03;

// The window's ends in d (angstroms) for the top `top` (degrees) and TTGMIN, by the
// generator's rule at the first wavelength; the lower end 0 where the top gives none.
std::pair<double, double> window_d(const Model& m, double top) {
  const double wl = m.radiation().WLEN1;
  const double smax = std::sin(shared::kDegToRad * 0.5 * top);
  const double smin = std::sin(shared::kDegToRad * 0.5 * m.controls().TTGMIN);
  return {smax > 0.0 ? wl / (2.0 * smax) : 0.0,
          smin > 0.0 ? wl / (2.0 * smin) : std::numeric_limits<double>::infinity()};
}

// The largest relative change of h'G h from `from` to `to` over every h: the Frobenius
// norm (which bounds the largest eigenvalue) of L^-1 (to - from) L^-T, from = L L^T;
// infinite where `from` is not positive definite.
double metric_change(const shared::SymTensor& from, const shared::SymTensor& to) {
  const auto full = [](const shared::SymTensor& g) {
    return std::array<std::array<double, 3>, 3>{{{g.t11(), g.t12(), g.t13()},
                                                 {g.t12(), g.t22(), g.t23()},
                                                 {g.t13(), g.t23(), g.t33()}}};
  };
  const auto a = full(from), b = full(to);
  std::array<std::array<double, 3>, 3> L{}, X{}, Y{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = a[i][j];
      for (int k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
      if (i != j) {
        L[i][j] = s / L[j][j];
      } else if (s > 0.0) {
        L[i][i] = std::sqrt(s);
      } else {
        return std::numeric_limits<double>::infinity();
      }
    }
  // X = L^-1 (b - a), then Y = L^-1 X'.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) {
      double s = b[i][c] - a[i][c];
      for (int k = 0; k < i; ++k) s -= L[i][k] * X[k][c];
      X[i][c] = s / L[i][i];
    }
  double norm = 0.0;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) {
      double s = X[c][i];
      for (int k = 0; k < i; ++k) s -= L[i][k] * Y[k][c];
      Y[i][c] = s / L[i][i];
      norm += Y[i][c] * Y[i][c];
    }
  return std::sqrt(norm);
}

// Whether the generator sets a reciprocal-cell cosine of this metric to 0 (below 0.001
// it takes the angle for a right one), so that its d is not the metric's beyond the
// margin: a right angle given in degrees leaves a cosine of some 1e-16, which does not
// count.
bool right_angle_taken(const shared::SymTensor& g) {
  const double c[] = {g.t23() / std::sqrt(g.t22() * g.t33()), g.t13() / std::sqrt(g.t11() * g.t33()),
                      g.t12() / std::sqrt(g.t11() * g.t22())};
  for (const double x : c)
    if (!(std::abs(x) <= 1e-12 || std::abs(x) >= 0.0011)) return true;
  return false;
}

// Whether the set at the window's top `top` and the phases' metrics now is the table's,
// decided without the generator: where the cells have moved so little since the fringe
// was listed (FRINGE) that no reflection beyond it can reach the window, the set is
// that of the table's entries and the fringe's whose d lies in the window. False where
// the set changes or this cannot decide (a d at a window's end, a large move).
bool set_stays(const Model& m, double top) {
  const auto& R = m.reflections();
  if (!R.FRINGE_KNOWN) return false;
  // Plain names, not a structured binding: the lambdas below capture them.
  const auto window = window_d(m, top);
  const double dmin = window.first, dmax = window.second;
  if (!(dmin > 0.0)) return false;
  const auto& grec = m.metric().GREC;
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const auto& now = grec[ix(p)];
    if (right_angle_taken(now) || right_angle_taken(R.COMPLETE_GREC[ix(p)])) return false;
    const double change = metric_change(R.COMPLETE_GREC[ix(p)], now);
    if (!(change < 0.5)) return false;
    // 1/d**2 changes by a factor within 1 -+ change: a reflection below the fringe stays
    // below the window, one above it above.
    if (!(R.FRINGE_DMIN / std::sqrt(1.0 - change) < dmin * (1.0 - kEdgeMargin))) return false;
    if (std::isfinite(dmax) && !(R.FRINGE_DMAX / std::sqrt(1.0 + change) > dmax * (1.0 + kEdgeMargin)))
      return false;
  }
  // 1 inside the window, 0 outside, -1 too near an end to say.
  const auto where = [&](int p, int h, int k, int l) {
    const double q = grec[ix(p)].quad(h, k, l);
    if (!(q > 0.0)) return -1;
    const double d = 1.0 / std::sqrt(q);
    if (std::abs(d - dmin) <= kEdgeMargin * dmin || (std::isfinite(dmax) && std::abs(d - dmax) <= kEdgeMargin * dmax))
      return -1;
    return d >= dmin && d <= dmax ? 1 : 0;
  };
  for (int e = 1; e <= R.NREFL; ++e)
    if (R.KA1REF(e) == 0 && where(R.IPHASE(e), R.IH(e), R.IK(e), R.IL(e)) != 1) return false;
  for (const auto& [p, h, k, l] : R.FRINGE)
    if (where(p, h, k, l) != 0) return false;
  return true;
}

// Lists the fringe of the table, which holds the set at the window's top `top` and the
// phases' metrics now (COMPLETE_TOP, COMPLETE_GREC): the generator's reflections within
// kFringeWidth beyond the window's ends that the table does not hold. No list where the
// generator refuses the wider window or a wider one has no meaning (the top near 180
// degrees).
void list_fringe(Model& m, std::span<const int> nspgr, double top) {
  auto& R = m.reflections();
  auto& ctl = m.controls();
  R.FRINGE_KNOWN = false;
  R.FRINGE.clear();
  const double wl = m.radiation().WLEN1;
  const auto window = window_d(m, top);
  const double dmin = window.first, dmax = window.second;
  const double low = dmin * (1.0 - kFringeWidth), high = dmax * (1.0 + kFringeWidth);
  if (!(dmin > 0.0) || !(wl / (2.0 * low) < 1.0)) return;
  const double wide_top = 2.0 * std::asin(wl / (2.0 * low)) * shared::kRadToDeg;
  const double wide_bottom = std::isfinite(high) ? 2.0 * std::asin(wl / (2.0 * high)) * shared::kRadToDeg : ctl.TTGMIN;
  std::vector<EntryKey> wide;
  {
    ScratchGeneration scratch(m);
    ctl.TTGMIN = wide_bottom;
    ctl.TTGMAX = wide_top;
    try {
      (void)crystal::enumerate_reflections(m, nspgr);
    } catch (const crystal::RefusedValues&) {
      return;
    }
    // The enumerated entries are K-alpha1 entries.
    wide = sorted_keys(R);
  }
  const std::vector<EntryKey> held = sorted_keys(R);
  if (!std::includes(wide.begin(), wide.end(), held.begin(), held.end())) return;
  std::vector<EntryKey> fringe;
  std::set_difference(wide.begin(), wide.end(), held.begin(), held.end(), std::back_inserter(fringe));
  for (const auto& f : fringe) R.FRINGE.push_back({f.phase, f.h, f.k, f.l});
  R.FRINGE_DMIN = low;
  R.FRINGE_DMAX = high;
  R.FRINGE_KNOWN = true;
}

}  // namespace

bool regenerate_for_window(Model& m, const std::vector<double>& A) {
  const auto& c = m.controls();
  auto& R = m.reflections();
  // For a Rietveld fit of generated phases: Le Bail and the other modes keep values per
  // reflection (extracted intensities, values matched from files) that a new table
  // would not carry.
  if (c.NMODE != 0 || !follows_generation_window(m) || !m.generator().follow_fit) return false;
  // A table the generator did not make (entries set up by hand) has no generation to
  // repeat.
  if (R.GENERATION == 0) return false;
  for (int p = 1; p <= c.NPHASE; ++p)
    if (R.FROM_LIST[ix(p)]) return false;
  const TopWidths w = top_widths(m, A);
  if (w.negative) return false;
  const double top = window_top(m, w);
  const auto& metric = m.metric();
  bool moved = top != R.COMPLETE_TOP;
  for (int p = 1; p <= c.NPHASE; ++p) moved = moved || metric.GREC[ix(p)] != R.COMPLETE_GREC[ix(p)];
  if (!moved) return false;
  // Most moves change no set: decided from the reflections nearest the window's ends.
  if (set_stays(m, top)) return false;

  // The set a fresh start at A generates, against the table's: the generator writes a
  // table of its own (and, once the sets differ, the scattering factors of its entries);
  // the fit's are put back when the sets agree, so that a fit whose set does not change
  // computes as it did.
  std::array<int, shared::kMaxPhases + 1> nspgr{};
  for (int p = 1; p <= c.NPHASE; ++p) nspgr[ix(p)] = m.phases()[ix(p)].NSPGR;
  {
    ScratchGeneration scratch(m);
    m.controls().TTGMAX = top;
    // Values a fresh start would refuse (no reflection left in the window, more than the
    // table's limit, a relaxed reflection outside it) keep the table: the fit's own
    // checks judge such a step. Any other stop ends the job.
    try {
      const auto listed = crystal::enumerate_reflections(m, nspgr);
      // The enumerated entries are the K-alpha1 entries of the table to come.
      if (sorted_keys(scratch.table()) == sorted_keys(R)) {
        // Every reflection outside the table lies outside the window at A, which the
        // next check starts from.
        scratch.put_back();
        R.COMPLETE_TOP = top;
        for (int p = 1; p <= c.NPHASE; ++p) R.COMPLETE_GREC[ix(p)] = metric.GREC[ix(p)];
        list_fringe(m, nspgr, top);
        return false;
      }
      crystal::complete_table(m, listed);
    } catch (const crystal::RefusedValues&) {
      return false;
    }
    scratch.keep();
  }
  list_fringe(m, nspgr, top);
  return true;
}

std::string fresh_start_refusal(Model& m, const std::vector<double>& A) {
  if (std::string top = negative_top_widths(m, A); !top.empty()) return top;
  auto& ctl = m.controls();
  if (!follows_generation_window(m) || ctl.NPRFN < 0 || ctl.NPRFN > 3) return {};
  // The start's table, profiles and messages are its own and stay as they are: the
  // check works on a table of its own and puts everything back, however it ends.
  auto& R = m.reflections();
  auto& F = m.phase_refresh();
  ReflColumns columns = m.reflcols();
  const shared::ScopedValue<PhaseRefresh> flags(F);
  const shared::ScopedValue<crystal::Metric> metric(m.metric());
  const shared::ScopedValue<std::string> msgtxt(m.profile_status().MSGTXT);
  // The diagnosis lines of a refused reflection belong to the next run's listing.
  const shared::ScopedValue<int> nprint(ctl.NPRINT, 0);
  struct PutBackColumns {
    Model& m;
    ReflColumns& columns;
    ~PutBackColumns() { m.reflcols().take_columns(columns); }
  } const put_back_columns{m, columns};
  ScratchGeneration scratch(m);
  crystal::metten(m, A);
  bool listed = false;
  for (int p = 1; p <= ctl.NPHASE; ++p) listed = listed || scratch.table().FROM_LIST[ix(p)];
  try {
    if (listed) {
      // A phase read from its reflection-list file reads it again: its entries are the
      // table's, at the angles of A.
      R = scratch.table();
      for (int k = 1; k <= R.NREFL; ++k) crystal::peakpos(m, k);
    } else {
      ctl.TTGMAX = window_top(m, top_widths(m, A));
      std::array<int, shared::kMaxPhases + 1> nspgr{};
      for (int p = 1; p <= ctl.NPHASE; ++p) nspgr[ix(p)] = m.phases()[ix(p)].NSPGR;
      crystal::complete_table(m, crystal::enumerate_reflections(m, nspgr));
    }
  } catch (const crystal::RefusedValues& refused) {
    return refused.message;
  }
  const auto& gr = m.metric().GREC;
  for (int p = 1; p <= ctl.NPHASE; ++p) {
    const auto& ph = m.phases()[ix(p)];
    if (ph.NPROR >= 1) F.POVSQ[ix(p)] = gr[ix(p)].quad(ph.IPOV);
    F.ANVSQ[ix(p)] = gr[ix(p)].quad(ph.IANAX);
  }
  std::vector<double> values = A;
  for (int k = 1; k <= R.NREFL; ++k) {
    int ierr = 0;
    prede(m, k, values, ierr);
    if (ierr == kRefreshRefused) return m.profile_status().MSGTXT;
  }
  return {};
}

namespace {

// The ranges that mark an entry out of the set: beyond the end of the data on the
// reflection's side, so that they cover no point.
struct OutsideMarks {
  double above, below;
};
OutsideMarks outside_marks(const Model& m) {
  const auto& d = m.pattern_data();
  return {d.TTMAX + 1.0, d.TTMIN - 1.0};
}

}  // namespace

bool marks_outside(const Model& m, const std::array<double, 3>& range) {
  const auto [above, below] = outside_marks(m);
  return range[1] == range[2] && (range[1] == above || range[1] == below);
}

std::vector<int> keep_generated_set(Model& m, const std::vector<double>& A) {
  std::vector<int> back;
  if (!follows_generation_window(m)) return back;
  const TopWidths w = top_widths(m, A);
  // Widths that the start would refuse leave the window where it was.
  const double top = w.negative ? m.controls().TTGMAX : window_top(m, w);
  const auto& R = m.reflections();
  const double wl = m.radiation().WLEN1;
  // The generator's test, d between the d-spacings of the window's ends at the first
  // wavelength (crystal/genref_gen.cpp); a K-alpha2 entry goes with its K-alpha1 entry.
  const double dmin = wl / (2.0 * std::sin(shared::kDegToRad * 0.5 * top));
  const double smin = std::sin(shared::kDegToRad * 0.5 * m.controls().TTGMIN);
  const double dmax = smin > 0.0 ? wl / (2.0 * smin) : std::numeric_limits<double>::infinity();
  auto& C = m.reflcols();
  const auto [above, below] = outside_marks(m);
  for (int k = 1; k <= R.NREFL; ++k) {
    if (R.FROM_LIST[ix(R.IPHASE(k))]) continue;
    const int j = R.KA1REF(k) != 0 ? R.KA1REF(k) : k;
    const double dk = R.DSPAC(j);
    auto& lim = C.TTLIM(k);
    if (dk >= dmin && dk <= dmax) {
      if (marks_outside(m, lim)) back.push_back(k);
      continue;
    }
    // Out of the window: the mark on the reflection's side.
    lim[1] = lim[2] = dk < dmin ? above : below;
  }
  return back;
}

int trimpat(Model& m, int NSTEP, std::vector<double>& XOBS, std::vector<double>& YOBS) {
  const auto& c = m.controls();
  if (c.NBKGD == 0 || c.NBKGD == 3) return NSTEP;
  auto& d = m.pattern_data();
  const bool weights = d.WEIGHT[1] != 0.0;
  // A point is kept when any range holds it, whichever reflection that is.
  ReflectionWalk walk;
  walk.start(m);
  int n = 0;
  for (int i = 1; i <= NSTEP; ++i) {
    if (walk.covering(m, XOBS[ix(i)]).empty()) continue;
    ++n;
    std::vector<double>* const tables[] = {&XOBS, &YOBS, &d.BKG, &d.BKGX, &d.ABSFAC, &d.WIDFAC, &d.SRFAC};
    for (auto* v : tables) (*v)[ix(n)] = (*v)[ix(i)];
    if (weights) d.WEIGHT(n) = d.WEIGHT(i);
  }
  return n;
}
}  // namespace pattern
