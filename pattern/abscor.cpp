#include "pattern/abscor.hpp"

#include <cmath>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "shared/controls.hpp"
#include "shared/pattern_data.hpp"
#include "shared/radiation.hpp"
#include "shared/species.hpp"

namespace pattern {

double cylabs(Model& m, double s2) {
  auto& r = m.radiation();
  if (m.controls().NBEAM == 0 && r.MUR == 0.0) {
    // Absorption cross sections are tabulated for neutrons of 1 / 5.56121e9 m (about
    // 1.798 angstroms) and scale with the wavelength; the coherent cross section is
    // 4 pi b².
    const auto& sp = m.species();
    double sum = 0.0;
    for (std::size_t k = 1; k <= static_cast<std::size_t>(sp.NPURE); ++k) {
      const double b = sp.CSF[k] * 1.0e-15;
      sum += sp.ATOMNO[k] * (sp.SIGMAA[k] * (r.WLEN1 * 1.0e-10) * 5.56121e9 + sp.SIGMAI[k] + 12.566372 * b * b);
    }
    r.MUR = r.RADIUS * sum;
  }
  const double mur = r.MUR;
  // exp[-(1.7133 - 0.0368 sin²θ) µR + (0.0927 + 0.375 sin²θ) (µR)²]
  return std::exp(mur * ((0.0368 * s2 - 1.7133) + (0.375 * s2 + 0.0927) * mur));
}

void abscor(Model& m, int NSTEP, const std::vector<double>& XOBS) {
  auto& d = m.pattern_data();
  const auto& r = m.radiation();
  const int nbeam = m.controls().NBEAM;
  if (nbeam == 1 && r.NTRAN == 1) {
    // The width factor divides by both; zero or a negative value would fill the
    // pattern with infinite or negative factors.
    if (!(r.DSANG > 0.0)) shared::jobend("DSANG should be positive when NTRAN = 1");
    if (!(r.SWIDTH > 0.0)) shared::jobend("SWIDTH should be positive when NTRAN = 1");
  }

  for (std::size_t i = 1; i <= static_cast<std::size_t>(NSTEP); ++i) {
    const double theta = 0.5 * XOBS[i];
    const double sint = std::sin(theta);
    const double cost = std::cos(theta);
    double abs = 1.0;
    double wid = 1.0;
    switch (nbeam) {
      case 0:
        abs = cylabs(m, sint * sint);
        break;
      case 1:
        switch (r.NTRAN) {
          case 1: {
            // Fixed divergence slit on a flat sample of finite width.
            const double q = r.RGON / (r.SWIDTH * cost);
            wid = (sint / (0.5 * r.DSANG * cost)) * (std::sqrt(q * q + 1.0) - q);
            break;
          }
          case 2:  // flat sample in transmission
            abs = (1.0 / cost) * std::exp(-r.SABS / cost);
            break;
          case 3:  // cylinder
            abs = cylabs(m, sint * sint);
            break;
          default:
            break;
        }
        break;
      case 2:
        if (r.MUR != 0.0) abs = cylabs(m, sint * sint);
        break;
      default:
        break;
    }
    d.ABSFAC[i] = abs;
    d.WIDFAC[i] = wid;
  }
}
}  // namespace pattern
