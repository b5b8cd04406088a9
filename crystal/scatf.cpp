/*
 * Evaluates the scattering tables of one reflection in two passes, the second summing entries that
 * the first has just stored for the same k.
 */
#include "crystal/scatf.hpp"

#include <cmath>

#include "shared/controls.hpp"
#include "crystal/model.hpp"
#include "shared/reflections.hpp"

namespace crystal {

void scatf(crystal::Model& m, int k, double s2) {
  const auto& sp = m.species();
  auto& t = m.scattering_factors();
  const bool xray = m.controls().NBEAM > 0;
  // Virtual species take the last numbers: with NSPEC = 6 and NVIRT = 2, species 1 to 4 are pure
  // and 5 and 6 virtual.
  const int npure = sp.NSPEC - sp.NVIRT;
  for (int i = 1; i <= npure; ++i) {
    const auto n = static_cast<std::size_t>(i);
    if (xray) {
      // Four-Gaussian approximation of f0 (International Tables C, 6.1.1.4).
      double f0 = sp.CSF[n];
      for (std::size_t j = 1; j <= 4; ++j) f0 += sp.ASF[n][j] * std::exp(-sp.BSF[n][j] * s2);
      t.FATOM(i, k) = f0 + sp.DELTF1[n];
      t.FZERO(i, k) = f0;
    } else {
      // For neutrons CSF holds the scattering length itself, which does not vary with s2.
      t.FATOM(i, k) = sp.CSF[n];
    }
    if (sp.MAGSP[n] == 1) {
      // <jL> in the three-Gaussian approximation; for L > 0 the sum is multiplied by s**2.
      const auto& c = sp.CMFF[n];
      double j = c[1] * std::exp(-c[2] * s2) + c[3] * std::exp(-c[4] * s2) + c[5] * std::exp(-c[6] * s2) + c[7];
      if (sp.LCMFF[n] != 0) j *= s2;
      t.FMFORM(i, k) = j;
    }
  }
  for (int v = 1; v <= sp.NVIRT; ++v) {
    const int s = npure + v;
    const auto mi = static_cast<std::size_t>(v);
    // The sums below accumulate in the table, so a repeated call for the same k must start again
    // from zero.
    t.FATOM(s, k) = 0.0;
    t.FMFORM(s, k) = 0.0;
    if (xray) t.FZERO(s, k) = 0.0;
    for (int j = 1; j <= sp.NVCOMP[mi]; ++j) {
      const int c = sp.IVCOMP[mi][static_cast<std::size_t>(j)];
      const double f = sp.VFRAC[mi][static_cast<std::size_t>(j)];
      t.FATOM(s, k) += f * t.FATOM(c, k);
      if (xray) t.FZERO(s, k) += f * t.FZERO(c, k);
      // The first pass writes no form factor for a nonmagnetic component, so it adds nothing here.
      if (sp.MAGSP[static_cast<std::size_t>(c)] == 1) t.FMFORM(s, k) += f * t.FMFORM(c, k);
    }
  }
}

}  // namespace crystal
