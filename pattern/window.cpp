#include "pattern/window.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "pattern/walk.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/text.hpp"
#include "shared/insread.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

using shared::ix;

}  // namespace

double chkfwhm(const Model& m, const std::vector<double>& A) {
  const auto& c = m.controls();
  const double ttmax = m.pattern_data().TTMAX;
  const int off = m.param_index().KPHBEG[1];
  const auto par = [&](int i) { return A[ix(off + i)]; };
  const double theta = 0.5 * ttmax;
  const double t = std::tan(theta);
  if (c.NPRFN == 0) {
    const double cs = std::cos(theta);
    const double h = par(1) * t * t + par(2) * t + par(3) + par(4) / (cs * cs);
    const double l = par(5) / cs + par(7) * t;
    if (h < 0.0 || l < 0.0) {
      constexpr double d1 = shared::kDataDegToRad;
      const std::string gauss = shared::parameter_place(m, off + 1), lorentz = shared::parameter_place(m, off + 5);
      // "profileparameters" is kept as it reads: users' scripts match the message's start.
      shared::jobend(
          "Negative FWHM(Gauss)**2 and/or FWHM(Lorentz) resulted from the current profileparameters at the "
          "highest angle: at 2-theta = " + shared::shortest_text(ttmax * shared::kDataRadToDeg, 6) +
          " degrees U tan**2(theta) + V tan(theta) + W + P/cos**2(theta) = " + shared::shortest_text(h / (d1 * d1), 6) +
          " degrees**2 and X/cos(theta) + Y tan(theta) = " + shared::shortest_text(l / d1, 6) + " degrees" +
          (gauss.empty() ? "" : " (U, V, W, P: " + gauss + "; X, Xe, Y, Ye: " + lorentz + ")"));
    }
    return (ttmax + 2.0 * (2.35482 * std::sqrt(h) + l)) * shared::kDataRadToDeg;
  }
  if (c.NPRFN < 1 || c.NPRFN > 3) return ttmax * shared::kDataRadToDeg;
  const double g = par(1) * t * t + par(2) * t + par(3);
  if (g < 0.0) {
    constexpr double d2 = shared::kDataDegToRad * shared::kDataDegToRad;
    const std::string place = shared::parameter_place(m, off + 1);
    shared::jobend("A Negative FWHM resulted from the current profile parameters at the highest angle: at 2-theta = " +
                   shared::shortest_text(ttmax * shared::kDataRadToDeg, 6) +
                   " degrees FWHM**2 = U tan**2(theta) + V tan(theta) + W = " + shared::shortest_text(g / d2, 6) +
                   " degrees**2" + (place.empty() ? "" : " (U, V, W: " + place + ")"));
  }
  const double s = std::sin(theta);
  const double mu = par(5) + par(6) * (1.4142137 - 1.0 / s) + par(7) * (2.0 - 1.0 / (s * s));
  return (ttmax + 4.0 * std::sqrt(g) * mu / (mu + 1.0)) * shared::kDataRadToDeg;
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
