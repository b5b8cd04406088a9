#include "pattern/lbstart.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "numlib/sfmin.hpp"
#include "numlib/silup.hpp"
#include "pattern/integ.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/walk.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

using shared::ix;

constexpr double kHalfWidth = 0.8 * shared::kDegToRad;  // search interval around the nominal peak
constexpr double kTol = 8.726646E-06;           // 0.0005 degree

// Quadratic interpolation at x over (XOBS, Y) with the error-estimate option; lup is
// the look-up word that one pass carries from point to point.
double interpolate(pattern::Model& m, double x, const std::vector<double>& XOBS, const std::vector<double>& Y, int n, int& lup) {
  double y = 0.0;
  std::array<int, 3> iopt{0, 1, 0};
  std::array<double, 4> eopt{};
  numlib::SILUP(m, x, y, n, std::span<const double>(XOBS.data() + 1, ix(n)),
                std::span<const double>(Y.data() + 1, ix(n)), 2, lup, iopt, eopt);
  return y;
}

// The located maximum of reflection k's prfcor2 within 0.8 degree of the nominal centre c.
double peak_position(Model& m, int k, double c, const std::vector<double>& A) {
  double x = c - kHalfWidth;
  double f = c + kHalfWidth;
  int mode = 0;
  for (;;) {
    numlib::sfmin(m, x, f, mode, kTol);
    if (mode == 1) {
      f = -prfcor2(m, x, k, A);
      continue;
    }
    if (mode == 4) shared::jobend("Error termination in SFMIN");
    return x;
  }
}

}  // namespace

double prfcor2(Model& m, double X, int K, const std::vector<double>& A) {
  const auto& pd = m.pattern_data();
  return profile_at(m, X, K, A) * factor_at(m, X, pd.ABSFAC) * factor_at(m, X, pd.WIDFAC);
}

void lbstart(Model& m, const std::vector<double>& A, const std::vector<double>& XOBS,
             const std::vector<double>& YOBS, int NPTS) {
  auto& r = m.reflections();
  auto& col = m.reflcols();
  const auto& c = m.controls();
  const auto& pd = m.pattern_data();
  const double r12 = m.radiation().R12;
  set_factor_table(m, XOBS, NPTS);

  // Every reflection whose range holds the peak shares it, of any phase, however
  // broad or narrow the ranges before it are.
  ReflectionWalk walk;
  walk.start(m);
  int lup = 0;
  for (int q = 1; q <= r.NREFL; ++q) {
    const int k = r.IORDER(q);
    if (r.KA1REF(k) != 0 || r.IPHASE(k) > 1) continue;
    const double x0 = c.NPRFN == 0 ? peak_position(m, k, r.TWOTH(k) - col.PSHIFT0(k), A)
                                   : r.TWOTH(k) - col.PSHIFT1(k);

    double sum = 0.0;
    for (const int n : walk.covering(m, x0)) {
      const int j = r.IORDER(n);
      const double v = prfcor2(m, x0, j, A);
      sum += c.INCMULT == 0 ? v * r.MULT(j) : v;
    }

    // A peak that no profile reaches (its own range missing it) cannot be shared out:
    // the reflection keeps the intensity factor of the refresh.
    if (!(sum > 0.0)) continue;
    // A peak outside the data has nothing observed to share: it starts at 0, as does
    // one whose observed intensity lies below the background.
    double share = 0.0;
    if (NPTS >= 1 && x0 >= XOBS[1] && x0 <= XOBS[ix(NPTS)]) {
      const double y = interpolate(m, x0, XOBS, YOBS, NPTS, lup);
      const double b = interpolate(m, x0, XOBS, pd.BKG, NPTS, lup);
      // (y - b) / (t S) x MULT x t with t = scale x XLP: t cancels.
      share = std::max((y - b) / sum, 0.0);
    }
    col.YINC(k) = c.INCMULT == 0 ? share * r.MULT(k) : share;

    if (r12 != 0.0) {
      int i = k + 1;
      while (i <= r.NREFL && r.KA1REF(i) != k) ++i;
      if (i <= r.NREFL) col.YINC(i) = r12 * col.YINC(k) * r.XLP(i) / r.XLP(k);
    }
  }
}
}  // namespace pattern
