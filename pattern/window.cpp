#include "pattern/window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "crystal/genref.hpp"
#include "crystal/metric.hpp"
#include "crystal/scatf.hpp"
#include "pattern/model.hpp"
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

namespace {

// What tells the K-alpha1 entries of two tables apart: the reflection (phase, h, k, l),
// and whether it is a Bijvoet mate.
struct EntryKey {
  int phase, h, k, l, mate;
  auto operator<=>(const EntryKey&) const = default;
};

EntryKey entry_key(const shared::Reflections& R, int e) {
  return {R.IPHASE(e), R.IH(e), R.IK(e), R.IL(e), R.IBIJV(e)};
}

}  // namespace

bool regenerate_for_window(Model& m, const std::vector<double>& A) {
  const auto& c = m.controls();
  auto& R = m.reflections();
  // For a Rietveld fit of generated phases: Le Bail and the other modes keep values per
  // reflection (extracted intensities, values matched from files) that a new table
  // would not carry.
  if (c.NMODE != 0 || !follows_generation_window(m)) return false;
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

  // The set a fresh start at A generates, against the table's: the generator writes a
  // table of its own (and, once the sets differ, the scattering factors of its entries);
  // the fit's are put back when the sets agree, so that a fit whose set does not change
  // computes as it did.
  auto& ctl = m.controls();
  auto& sf = m.scattering_factors();
  shared::Reflections table = std::move(R);
  crystal::ScatteringFactors factors = std::move(sf);
  const double generated_top = ctl.TTGMAX;
  const auto put_back = [&] {
    R = std::move(table);
    sf = std::move(factors);
    ctl.TTGMAX = generated_top;
  };
  R = shared::Reflections();
  R.hold_parallel = table.hold_parallel;
  R.GENERATION = table.GENERATION;
  R.X2TH_ENDS = table.X2TH_ENDS;
  R.XTANT_ENDS = table.XTANT_ENDS;
  sf = crystal::ScatteringFactors();
  ctl.TTGMAX = top;
  // The generator is in its fit-check mode for this call only, however it ends.
  struct FitCheck {
    crystal::GeneratorBlock& g;
    explicit FitCheck(crystal::GeneratorBlock& block) : g(block) { g.fit_check = true; }
    ~FitCheck() { g.fit_check = false; }
  } fit_check(m.generator());
  std::array<int, shared::kMaxPhases + 1> nspgr{};
  for (int p = 1; p <= c.NPHASE; ++p) nspgr[ix(p)] = m.phases()[ix(p)].NSPGR;
  // Values a fresh start would refuse (no reflection left in the window, more than the
  // table's limit, a relaxed reflection outside it) keep the table: the fit's own checks
  // judge such a step.
  try {
    const auto listed = crystal::enumerate_reflections(m, nspgr);
    // The enumerated entries are the K-alpha1 entries of the table to come.
    std::vector<EntryKey> held, fresh;
    for (int e = 1; e <= table.NREFL; ++e)
      if (table.KA1REF(e) == 0) held.push_back(entry_key(table, e));
    for (int e = 1; e <= R.NREFL; ++e) fresh.push_back(entry_key(R, e));
    std::sort(held.begin(), held.end());
    std::sort(fresh.begin(), fresh.end());
    if (held == fresh) {
      // Every reflection outside the table lies outside the window at A, which the next
      // check starts from.
      put_back();
      R.COMPLETE_TOP = top;
      for (int p = 1; p <= c.NPHASE; ++p) R.COMPLETE_GREC[ix(p)] = metric.GREC[ix(p)];
      return false;
    }
    crystal::complete_table(m, listed);
  } catch (const shared::JobStop& stop) {
    // A stop that has written its lines in the listing already ends the job.
    if (stop.finished || !stop.reason.empty()) throw;
    put_back();
    return false;
  }
  return true;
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
