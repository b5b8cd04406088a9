// The cell metric of every phase and the change of the parameter vector from the
// units of the control input to the internal units in which it is refined.
#include <cmath>
#include <string>

#include "shared/jobend.hpp"
#include "control/params.hpp"
#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "shared/controls.hpp"
#include "shared/phases.hpp"
#include "shared/units.hpp"

namespace control {

void celmet(const std::vector<double>& A) {
  const auto& K = shared::param_index();
  auto& m = crystal::metric();
  for (int p = 1; p <= shared::controls().NPHASE; ++p) {
    const auto up = static_cast<std::size_t>(p);
    std::array<double, 6> cell{};
    for (std::size_t i = 1; i <= 6; ++i) cell[i - 1] = A[static_cast<std::size_t>(K.KPHBEG[up] + K.KCELL[i])];
    m.GMET[up] = crystal::cell_metric(cell);
    double det = 0.0;
    m.GREC[up] = crystal::syminv(m.GMET[up], det);
    // det G = V²; relative to (abc)² it is 1 - cos²α - cos²β - cos²γ + 2 cosα cosβ cosγ,
    // which vanishes (or turns negative) for a flat or impossible cell.
    const double scale = m.GMET[up][0] * m.GMET[up][1] * m.GMET[up][2];
    if (!(det > 1e-10 * scale) || !std::isfinite(det))
      shared::jobend("The lattice parameters of phase #" + std::to_string(p) +
             " give no cell (zero or negative volume): check a, b, c, alpha, beta and gamma");
  }
}

void degrad(std::vector<double>& A) {
  const auto& c = shared::controls();
  const auto& K = shared::param_index();
  const auto& S = crystal::sites();
  const auto& ph = shared::phases();
  constexpr double f = shared::kDegToRad;
  constexpr double f2 = f * f;
  auto a = [&A](int k) -> double& { return A[static_cast<std::size_t>(k)]; };

  for (int i = 1; i < K.KBKG; ++i) a(i) *= f;

  if (K.NPPPAR > 0) {
    for (int n = 1; n <= K.NPPP; ++n) {
      const int g = K.KPH1 + (n - 1) * K.NPPPAR;
      a(g) *= f;
      if (c.NPRFN == 2) a(g + 1) *= f;
      if (c.NMODE == 6) a(g + (c.NPRFN == 2 ? 6 : 5)) *= f;
    }
  }

  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto up = static_cast<std::size_t>(p);
    const int b = K.KPHBEG[up];
    for (int o = 1; o <= 4; ++o) a(b + o) *= f2;
    if (c.NPRFN == 0) {
      for (int o = 5; o <= 8; ++o) a(b + o) *= f;
      if (c.NASYM != 0) a(b + 9) *= f;
    }
    for (std::size_t m = 1; m <= 6; ++m) a(b + K.KCELL[m]) = crystal::metric().GREC[up][m - 1];
    if (S.MAGPH[up] == 1) {
      const int e = K.KPHEND[up];
      // Cubic magnetic phases carry no direction angles: their last parameter is a site's.
      if (ph[up].LAUEG <= 5) {
        for (int k = e - 2; k <= e; ++k) a(k) *= f;
      } else if (ph[up].LAUEG <= 13) {
        a(e) *= f;
      }
    }
  }
}

}  // namespace control
