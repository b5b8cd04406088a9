#include "pattern/prfrng.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>
#include <cstddef>
#include <span>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "shared/units.hpp"
#include "numlib/sfmin.hpp"
#include "numlib/silup.hpp"
#include "numlib/zbrent.hpp"
#include "pattern/asym.hpp"
#include "pattern/profval.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/parallel.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

constexpr double kPeakHalfWidth = 0.8 * shared::kDataDegToRad;  // maximum search on either side
constexpr double kPeakTol = 8.726646e-06;       // 0.0005 degree
constexpr double kSpan = 10.0 * shared::kDataDegToRad;           // root search on either side
constexpr double kRootTol = 0.001 * shared::kDataDegToRad;
constexpr double kLowest = 0.001 * shared::kDataDegToRad;
constexpr double kHighest = 178.0 * shared::kDataDegToRad;
constexpr double kSpacing = 2.0 * shared::kDataDegToRad;   // samples more than this apart
// A reflection exactly 2 degrees on is not beyond: the rounding of the radian values
// must not decide that.
constexpr double kSpacingSlack = 1e-9;
constexpr int kAllComputed = 70;           // up to this many reflections: no sampling
constexpr int kMaxSamples = 100;

using shared::ix;

// The profile centre of reflection k.
double centre(const Model& m, int k) {
  const auto& C = m.reflcols();
  const double tt = m.reflections().TWOTH(k);
  return m.controls().NPRFN == 0 ? tt - C.PSHIFT0(k) : tt - C.PSHIFT1(k);
}

// The relaxed reflection's own range applies (NCUT 1).
bool own_range(const Model& m, int k) {
  return m.controls().NCUT == 1 && m.reflections().IPK(k) != 0;
}

void set_own_range(Model& m, int k) {
  const auto& r = m.pattern_data().RLXRNG[ix(m.reflections().IPK(k))];
  m.reflcols().TTLIM(k)[1] = r[0];
  m.reflcols().TTLIM(k)[2] = r[1];
}

struct Sample {
  double xpk, xlow, xhigh;
};

// What one search for ranges works with: the minimiser's state, the profile's scratch,
// and (on a worker thread) where a root search that ran out of iterations is noted
// instead of stopping the job there.
struct Search {
  numlib::SfminState& sfmin;
  ProfileDerivatives& scratch;
  bool* exhausted = nullptr;
};

// Maximum and limits of reflection k.
Sample compute_range(Model& m, int k, const std::vector<double>& A, Search& search) {
  Sample s{};
  double peak = 0.0;
  if (m.controls().NPRFN == 0) {
    // The asymmetric profile's maximum lies off its nominal centre: minimise -profile.
    const double c = centre(m, k);
    double x = c - kPeakHalfWidth, f = c + kPeakHalfWidth;
    int mode = 0;
    for (;;) {
      numlib::sfmin(m, search.sfmin, x, f, mode, kPeakTol);
      if (mode != 1) break;
      f = -profval(m, x, k, A, search.scratch);
    }
    if (mode == 4) shared::jobend("Error termination in SFMIN");
    s.xpk = x;
    peak = -f;
  } else {
    s.xpk = centre(m, k);
    peak = profval(m, s.xpk, k, A, search.scratch);
  }
  auto cut = [&](double x) { return prfcut(m, x, k, A, peak, search.scratch); };
  const double xl = std::max(s.xpk - kSpan, kLowest);
  const double rl = numlib::ZBRENT(cut, xl, s.xpk, kRootTol, search.exhausted);
  s.xlow = rl == 0.0 ? xl : rl;
  const double xh = std::min(s.xpk + kSpan, kHighest);
  const double rh = numlib::ZBRENT(cut, s.xpk, xh, kRootTol, search.exhausted);
  s.xhigh = rh == 0.0 ? xh : rh;
  return s;
}

// The ranges of the reflections `which`, each on its own: on the pool's threads, each
// search with a minimiser and a profile scratch of its own, unless the minimiser traces
// its steps on the listing or a centre is not finite (a search that would report a
// misuse), which take them one after the other on the job's own.
std::vector<Sample> compute_ranges(Model& m, const std::vector<int>& which, const std::vector<double>& A) {
  std::vector<Sample> out(which.size());
  bool parallel = m.sfmin_state().trace == 0;
  for (const int k : which) parallel = parallel && std::isfinite(centre(m, k));
  if (!parallel) {
    Search job{m.sfmin_state(), m.profile_derivatives()};
    for (std::size_t i = 0; i < which.size(); ++i) out[i] = compute_range(m, which[i], A, job);
    return out;
  }
  std::vector<char> exhausted(which.size(), 0);
  // The searches take the set-ups of their peaks from the table, each search making its
  // own peak's where it is not A's (a search per reflection: no two threads ask for one
  // entry); the others are made after the searches, beside the ranges from the samples.
  PeakCache* table = peak_table(m, A, false);
  // A search costs what its profile costs, and the axial-divergence profile costs many
  // times more at low and high angles than between: a few dear searches would hold up
  // the chunk of neighbours they stand in. So each search is a chunk of its own, the
  // dearest first, taken by the threads as they come free; each writes only its own
  // sample, so the order decides the speed alone.
  const int n = static_cast<int>(which.size());
  std::vector<int> order(which.size());
  std::iota(order.begin(), order.end(), 0);
  if (shared::thread_count() > 1) {
    std::vector<long long> cost(which.size());
    for (int i = 0; i < n; ++i) cost[ix(i)] = profile_cost(m, which[ix(i)], A);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return cost[ix(a)] > cost[ix(b)]; });
  }
  std::vector<int> first(which.size() + 1);
  for (int c = 0; c <= n; ++c) first[ix(c)] = c;
  shared::parallel_ranges(first, [&](int lo, int hi, int) {
    // The searches read profile values alone, each many of one peak: its set-up is made
    // once and the derivative sums are left out.
    PeakCache peaks;
    ProfileDerivatives scratch;
    scratch.peaks = table != nullptr ? table : &peaks;
    scratch.values_only = true;
    for (int c = lo; c <= hi; ++c) {
      const int i = order[ix(c)];
      numlib::SfminState own;
      bool ran_out = false;
      Search search{own, scratch, &ran_out};
      out[ix(i)] = compute_range(m, which[ix(i)], A, search);
      exhausted[ix(i)] = ran_out ? 1 : 0;
      peaks.release(which[ix(i)]);
    }
  });
  // The job stops as the searches one after the other would have stopped it.
  for (std::size_t i = 0; i < which.size(); ++i)
    if (exhausted[i] != 0) shared::jobend("ZBRENT exceeding maximum iterations");
  return out;
}

// Quadratic interpolation in the sample table at x; lup is carried from reflection to
// reflection of one group. After a group's first look-up (SILUP's, with its search of
// the whole table and its error estimate, whose first in the run puts the note on the
// machine's constants where it has always stood) the blend inside the table is taken
// without SILUP's option handling and bookkeeping, in a fraction of its instructions; the
// ends and tables of coinciding samples still go through SILUP.
double interpolate(pattern::Model& m, double x, const std::vector<double>& xt, const std::vector<double>& yt, int& lup) {
  const int n = static_cast<int>(xt.size());
  double y = 0.0;
  if (lup != 0 && numlib::silup_blend(x, n, xt, yt, lup, y)) return y;
  std::array<int, 3> iopt{0, 1, 0};
  std::array<double, 8> eopt{};
  numlib::SILUP(m, x, y, n, std::span<const double>(xt), std::span<const double>(yt), 2, lup, iopt, eopt);
  return y;
}

// The width that a range scales with: the total FWHM of the TCH profile or the sum of
// the two half widths of a split profile.
double width(const Model& m, int k) {
  const auto& C = m.reflcols();
  const double w = m.controls().NPRFN == 0 ? C.FWHM(k) : C.FWHMSP(k);
  return w > 0.0 ? w : 1.0;
}

// Anisotropic broadening is in use in phase p: its widths then differ between
// reflections at one angle, by the direction of the scattering vector.
bool anisotropic(const Model& m, int p, const std::vector<double>& A) {
  const int first = m.param_index().KPHBEG[ix(p)];
  const bool tch = m.controls().NPRFN == 0;
  const double a1 = A[ix(first + (tch ? 6 : 13))], a2 = A[ix(first + (tch ? 8 : 14))];
  return a1 != 0.0 || a2 != 0.0;
}

// Reflections whose ranges are sampled and interpolated together: one phase, and with
// anisotropic broadening one class of directions (|cos| to the axis in steps of 0.1).
using GroupKey = std::pair<int, int>;
GroupKey group_of(const Model& m, int k, const std::vector<double>& A) {
  const int p = m.reflections().IPHASE(k);
  const int dir = anisotropic(m, p, A) ? static_cast<int>(std::lround(10.0 * m.reflcols().COSANI(k))) : 0;
  return {p, dir};
}

// The range of reflection k from its limits, holding its centre whatever the
// interpolation gave.
void set_range(Model& m, int k, double lo, double hi) {
  const double c = centre(m, k);
  m.reflcols().TTLIM(k)[1] = std::min(lo, c);
  m.reflcols().TTLIM(k)[2] = std::max(hi, c);
}

// The reflections of one group (by ascending centre) whose ranges are computed: up to
// 70 every one; with more, samples more than 2 degrees apart (the last reflection
// always among them).
std::vector<int> computed_members(const Model& m, const std::vector<int>& members) {
  const int n = static_cast<int>(members.size());
  if (n <= kAllComputed) return members;
  std::vector<int> samples;
  int i = 0;
  for (int j = 1; j <= kMaxSamples; ++j) {
    const int k = members[ix(i)];
    samples.push_back(k);
    if (i == n - 1) break;
    const double c = centre(m, k);
    int next = i + 1;
    while (next < n && !(centre(m, members[ix(next)]) - c > kSpacing + kSpacingSlack)) ++next;
    i = std::min(next, n - 1);
  }
  return samples;
}

// Ranges of one group from the computed ranges of computed_members (in its order):
// each its own up to 70 reflections; with more, every range follows from the sampled
// offsets of the limits from the centre in units of the width, interpolated at its
// centre.
void group_ranges(Model& m, const std::vector<int>& members, const std::vector<int>& computed,
                  const Sample* s) {
  if (static_cast<int>(members.size()) <= kAllComputed) {
    for (std::size_t i = 0; i < members.size(); ++i) set_range(m, members[i], s[i].xlow, s[i].xhigh);
    return;
  }
  std::vector<double> xc, dlow, dhigh;
  for (std::size_t i = 0; i < computed.size(); ++i) {
    const int k = computed[i];
    const double c = centre(m, k), w = width(m, k);
    xc.push_back(c);
    dlow.push_back((s[i].xlow - c) / w);
    dhigh.push_back((s[i].xhigh - c) / w);
  }
  int lup_low = 0, lup_high = 0;
  for (const int k : members) {
    const double c = centre(m, k), w = width(m, k);
    set_range(m, k, c + w * interpolate(m, c, xc, dlow, lup_low), c + w * interpolate(m, c, xc, dhigh, lup_high));
  }
}

}  // namespace

double prfcut(const Model& m, double X, int K, const std::vector<double>& A, double PEAK, ProfileDerivatives& out) {
  return profval(m, X, K, A, out) - m.controls().PC * PEAK;
}

void prfrng(Model& m, const std::vector<double>& A) {
  auto& R = m.reflections();
  const int nrefl = R.NREFL;
  if (nrefl == 0) return;

  // Each phase (and broadening direction) has ranges of its own width: samples of a
  // sharp phase say nothing about a broad one.
  std::map<GroupKey, std::vector<int>> groups;
  for (int k = 1; k <= nrefl; ++k) {
    if (own_range(m, k)) {
      set_own_range(m, k);
      continue;
    }
    groups[group_of(m, k, A)].push_back(k);
  }
  // The computed ranges of every group at once (they are independent), then each
  // group's ranges from its own.
  std::vector<std::vector<int>> computed;
  std::vector<int> all;
  for (auto& [key, members] : groups) {
    std::stable_sort(members.begin(), members.end(), [&](int a, int b) { return centre(m, a) < centre(m, b); });
    computed.push_back(computed_members(m, members));
    all.insert(all.end(), computed.back().begin(), computed.back().end());
  }
  const std::vector<Sample> samples = compute_ranges(m, all, A);
  const std::vector<int> stale = stale_peaks(m, A);
  // Each group's ranges from its own samples on this thread (chunk 0), and meanwhile the
  // set-ups of the peaks that the pattern pass after the refresh takes, on the pool's
  // threads: they read none of the ranges.
  const int n = static_cast<int>(stale.size());
  const int pieces = n == 0 ? 0 : std::max(1, std::min(shared::uneven_chunk_count(), n / kPeakGrain));
  std::vector<int> first{0};
  for (int c = 0; c <= pieces; ++c) first.push_back(1 + n * c / std::max(pieces, 1));
  shared::parallel_ranges(first, [&](int lo, int hi, int c) {
    if (c != 0) {
      make_peaks(m, A, stale, lo - 1, hi - 1);
      return;
    }
    std::size_t at = 0, g = 0;
    for (auto& [key, members] : groups) {
      group_ranges(m, members, computed[g], samples.data() + at);
      at += computed[g].size();
      ++g;
    }
  });
}

CutoffLoss area_outside_cutoff(double PC) {
  // A Lorentzian 1/(1 + t**2) (t in half widths) falls to PC at t = sqrt(1/PC - 1) and
  // keeps (2/pi) atan(t) of its area inside; a Gaussian exp(-u**2) falls to PC at
  // u = sqrt(-ln PC) and leaves erfc(u) outside.
  CutoffLoss loss;
  loss.lorentzian = 2.0 / shared::kPi * std::atan(std::sqrt(PC / (1.0 - PC)));
  loss.gaussian = std::erfc(std::sqrt(-std::log(PC)));
  return loss;
}

}  // namespace pattern
