#include "pattern/prfrng.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "shared/jobend.hpp"
#include "shared/units.hpp"
#include "numlib/sfmin.hpp"
#include "numlib/silup.hpp"
#include "numlib/zbrent.hpp"
#include "pattern/profval.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"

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

std::size_t u(int i) { return static_cast<std::size_t>(i); }

// The interpolation look-up word: carried from call to call for the whole run.
int& lookup_word() {
  static int lup = 0;
  return lup;
}

// The profile centre of reflection k.
double centre(int k) {
  const auto& C = reflcols();
  const double tt = shared::reflections().TWOTH[u(k)];
  return shared::controls().NPRFN == 0 ? tt - C.PSHIFT0[u(k)] : tt - C.PSHIFT1[u(k)];
}

// The relaxed reflection's own range applies (NCUT 1).
bool own_range(int k) {
  return shared::controls().NCUT == 1 && shared::reflections().IPK[u(k)] != 0;
}

void set_own_range(int k) {
  const auto& r = shared::pattern_data().RLXRNG[u(shared::reflections().IPK[u(k)])];
  reflcols().TTLIM[u(k)][1] = r[0];
  reflcols().TTLIM[u(k)][2] = r[1];
}

struct Sample {
  double xpk, xlow, xhigh;
};

// Maximum and limits of the reflection at the cursor.
Sample compute_range(int k, const std::vector<double>& A) {
  Sample s{};
  double peak = 0.0;
  if (shared::controls().NPRFN == 0) {
    // The asymmetric profile's maximum lies off its nominal centre: minimise -profile.
    const double c = centre(k);
    double x = c - kPeakHalfWidth, f = c + kPeakHalfWidth;
    int mode = 0;
    for (;;) {
      numlib::sfmin(x, f, mode, kPeakTol);
      if (mode != 1) break;
      f = -profval(x, A);
    }
    if (mode == 4) shared::jobend("Error termination in SFMIN");
    s.xpk = x;
    peak = -f;
  } else {
    s.xpk = centre(k);
    peak = profval(s.xpk, A);
  }
  auto cut = [&](double x) { return prfcut(x, A, peak); };
  const double xl = std::max(s.xpk - kSpan, kLowest);
  const double rl = numlib::ZBRENT(cut, xl, s.xpk, kRootTol);
  s.xlow = rl == 0.0 ? xl : rl;
  const double xh = std::min(s.xpk + kSpan, kHighest);
  const double rh = numlib::ZBRENT(cut, s.xpk, xh, kRootTol);
  s.xhigh = rh == 0.0 ? xh : rh;
  return s;
}

// Quadratic interpolation in the sample table at x.
double interpolate(double x, const std::vector<double>& xt, const std::vector<double>& yt) {
  const int n = static_cast<int>(xt.size());
  int& lup = lookup_word();
  // The word points into the previous table, which may have been longer.
  if (-lup > n) lup = 0;
  std::array<int, 3> iopt{0, 1, 0};
  std::array<double, 8> eopt{};
  double y = 0.0;
  numlib::SILUP(x, y, n, std::span<const double>(xt), std::span<const double>(yt), 2, lup, iopt, eopt);
  return y;
}

}  // namespace

double prfcut(double X, const std::vector<double>& A, double PEAK) {
  return profval(X, A) - shared::controls().PC * PEAK;
}

void prfrng(const std::vector<double>& A) {
  auto& R = shared::reflections();
  auto& C = reflcols();
  const int nrefl = R.NREFL;
  if (nrefl == 0) return;

  if (nrefl <= kAllComputed) {
    for (int k = 1; k <= nrefl; ++k) {
      R.IREFL = k;
      const Sample s = compute_range(k, A);
      if (own_range(k)) {
        set_own_range(k);
      } else {
        C.TTLIM[u(k)][1] = s.xlow;
        C.TTLIM[u(k)][2] = s.xhigh;
      }
    }
    return;
  }

  // Samples more than 2 degrees apart, the last reflection always among them. The
  // interpolation needs rising abscissae: a sample whose maximum does not lie above
  // the previous one's (possible only with strongly varying peak shifts) is left out.
  std::vector<double> xpk, xlow, xhigh;
  int k = 1;
  for (int j = 1; j <= kMaxSamples; ++j) {
    R.IREFL = k;
    const Sample s = compute_range(k, A);
    if (xpk.empty() || s.xpk > xpk.back()) {
      xpk.push_back(s.xpk);
      xlow.push_back(s.xlow);
      xhigh.push_back(s.xhigh);
    }
    if (k == nrefl) break;
    int next = k + 1;
    while (next <= nrefl && !(R.TWOTH[u(next)] - R.TWOTH[u(k)] > kSpacing + kSpacingSlack)) ++next;
    k = std::min(next, nrefl);
  }

  for (int i = 1; i <= nrefl; ++i) {
    R.IREFL = i;
    if (own_range(i)) {
      set_own_range(i);
      continue;
    }
    const double x = centre(i);
    C.TTLIM[u(i)][2] = interpolate(x, xpk, xhigh);
    C.TTLIM[u(i)][1] = interpolate(x, xpk, xlow);
  }
}

}  // namespace pattern
