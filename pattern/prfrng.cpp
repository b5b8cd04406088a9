#include "pattern/prfrng.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <cstddef>
#include <span>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "shared/units.hpp"
#include "numlib/sfmin.hpp"
#include "numlib/silup.hpp"
#include "numlib/zbrent.hpp"
#include "pattern/profval.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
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

void set_own_range(const Model& m, int k) {
  const auto& r = m.pattern_data().RLXRNG[ix(m.reflections().IPK(k))];
  m.reflcols().TTLIM(k)[1] = r[0];
  m.reflcols().TTLIM(k)[2] = r[1];
}

struct Sample {
  double xpk, xlow, xhigh;
};

// Maximum and limits of the reflection at the cursor.
Sample compute_range(const Model& m, int k, const std::vector<double>& A) {
  Sample s{};
  double peak = 0.0;
  if (m.controls().NPRFN == 0) {
    // The asymmetric profile's maximum lies off its nominal centre: minimise -profile.
    const double c = centre(m, k);
    double x = c - kPeakHalfWidth, f = c + kPeakHalfWidth;
    int mode = 0;
    for (;;) {
      numlib::sfmin(x, f, mode, kPeakTol);
      if (mode != 1) break;
      f = -profval(m, x, A);
    }
    if (mode == 4) shared::jobend("Error termination in SFMIN");
    s.xpk = x;
    peak = -f;
  } else {
    s.xpk = centre(m, k);
    peak = profval(m, s.xpk, A);
  }
  auto cut = [&](double x) { return prfcut(m, x, A, peak); };
  const double xl = std::max(s.xpk - kSpan, kLowest);
  const double rl = numlib::ZBRENT(cut, xl, s.xpk, kRootTol);
  s.xlow = rl == 0.0 ? xl : rl;
  const double xh = std::min(s.xpk + kSpan, kHighest);
  const double rh = numlib::ZBRENT(cut, s.xpk, xh, kRootTol);
  s.xhigh = rh == 0.0 ? xh : rh;
  return s;
}

// Quadratic interpolation in the sample table at x; lup is carried from reflection to
// reflection of one group.
double interpolate(double x, const std::vector<double>& xt, const std::vector<double>& yt, int& lup) {
  const int n = static_cast<int>(xt.size());
  std::array<int, 3> iopt{0, 1, 0};
  std::array<double, 8> eopt{};
  double y = 0.0;
  numlib::SILUP(x, y, n, std::span<const double>(xt), std::span<const double>(yt), 2, lup, iopt, eopt);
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
void set_range(const Model& m, int k, double lo, double hi) {
  const double c = centre(m, k);
  m.reflcols().TTLIM(k)[1] = std::min(lo, c);
  m.reflcols().TTLIM(k)[2] = std::max(hi, c);
}

// Ranges of one group of reflections (by ascending centre). Up to 70 each is
// computed; with more, samples more than 2 degrees apart (the last reflection always
// among them) are computed, and every range follows from the sampled offsets of the
// limits from the centre in units of the width, interpolated at its centre.
void group_ranges(const Model& m, const std::vector<int>& members, const std::vector<double>& A) {
  auto& R = m.reflections();
  const int n = static_cast<int>(members.size());
  if (n <= kAllComputed) {
    for (const int k : members) {
      R.IREFL = k;
      const Sample s = compute_range(m, k, A);
      set_range(m, k, s.xlow, s.xhigh);
    }
    return;
  }
  std::vector<double> xc, dlow, dhigh;
  int i = 0;
  for (int j = 1; j <= kMaxSamples; ++j) {
    const int k = members[ix(i)];
    R.IREFL = k;
    const Sample s = compute_range(m, k, A);
    const double c = centre(m, k), w = width(m, k);
    xc.push_back(c);
    dlow.push_back((s.xlow - c) / w);
    dhigh.push_back((s.xhigh - c) / w);
    if (i == n - 1) break;
    int next = i + 1;
    while (next < n && !(centre(m, members[ix(next)]) - c > kSpacing + kSpacingSlack)) ++next;
    i = std::min(next, n - 1);
  }
  int lup_low = 0, lup_high = 0;
  for (const int k : members) {
    R.IREFL = k;
    const double c = centre(m, k), w = width(m, k);
    set_range(m, k, c + w * interpolate(c, xc, dlow, lup_low), c + w * interpolate(c, xc, dhigh, lup_high));
  }
}

}  // namespace

double prfcut(const Model& m, double X, const std::vector<double>& A, double PEAK) {
  return profval(m, X, A) - m.controls().PC * PEAK;
}

void prfrng(const Model& m, const std::vector<double>& A) {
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
  for (auto& [key, members] : groups) {
    std::stable_sort(members.begin(), members.end(), [&](int a, int b) { return centre(m, a) < centre(m, b); });
    group_ranges(m, members, A);
  }
  R.IREFL = nrefl + 1;
}

}  // namespace pattern
