#include "refine/usrpar.hpp"

#include <algorithm>

#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/units.hpp"

namespace refine {

namespace {

// The exact inverses of the factors by which the parameter input is taken to internal
// units, so that a value read and not refined is reported as it was read.
constexpr double f = shared::kRadToDeg;
constexpr double f2 = f * f;

// Right angles and the hexagonal 120 degrees that the Laue class fixes (0: computed).
std::array<double, 3> fixed_angles(int laueg) {
  switch (laueg) {
    case 2:
      return {0.0, 90.0, 90.0};
    case 3:
      return {90.0, 0.0, 90.0};
    case 4:
      return {90.0, 90.0, 0.0};
    case 5:
    case 6:
    case 7:
    case 14:
    case 15:  // m3m is as cubic as m3, though the table of exact angles leaves it out
      return {90.0, 90.0, 90.0};
    case 9:
    case 11:
    case 12:
    case 13:
      return {90.0, 90.0, 120.0};
    default:  // triclinic and rhombohedral axes
      return {0.0, 0.0, 0.0};
  }
}

}  // namespace

void usrpar(const std::vector<double>& A, int NPAR) {
  const auto& c = shared::controls();
  const auto& K = shared::param_index();
  auto& U = shared::params().AUSER;
  const int n = std::min(NPAR, shared::kMaxPar);
  auto a = [&A](int k) { return A[static_cast<std::size_t>(k)]; };
  auto u = [&U](int k) -> double& { return U[static_cast<std::size_t>(k)]; };

  for (int j = 1; j <= n; ++j) u(j) = j < K.KBKG ? a(j) * f : a(j);

  if (K.NPPPAR > 0) {
    for (int m = 1; m <= K.NPPP; ++m) {
      const int j = K.KPH1 + (m - 1) * K.NPPPAR;
      u(j) = a(j) * f;  // FWHM
      if (c.NPRFN == 2) u(j + 1) = a(j + 1) * f;
      if (c.NMODE == 6) {
        const int pos = j + (c.NPRFN == 2 ? 6 : 5);  // peak position
        u(pos) = a(pos) * f;
      }
    }
  }

  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto up = static_cast<std::size_t>(p);
    const int b = K.KPHBEG[up];
    for (int o = 1; o <= 4; ++o) u(b + o) = a(b + o) * f2;  // squared radians to squared degrees
    if (c.NPRFN == 0) {
      for (int o = 5; o <= 8; ++o) u(b + o) = a(b + o) * f;
      if (c.NASYM != 0) u(b + 9) = a(b + 9) * f;
    }

    // The cell from the reciprocal metric in the vector given: the metric tensors of
    // the phases may still describe an earlier trial vector.
    crystal::Sym6 grec{};
    for (std::size_t m = 1; m <= 6; ++m) grec[m - 1] = a(b + K.KCELL[m]);
    double det = 0.0;
    const auto cell = crystal::cell_constants(crystal::syminv(grec, det));
    const int laueg = shared::phases()[up].LAUEG;
    const auto fixed = fixed_angles(laueg);
    for (std::size_t m = 1; m <= 6; ++m) {
      const double value = m >= 4 && fixed[m - 4] != 0.0 ? fixed[m - 4] : cell[m - 1];
      u(b + K.KCELL[m]) = value;
    }

    if (crystal::sites().MAGPH[up] == 1) {
      const int e = K.KPHEND[up];
      // As in the change to internal units: cubic magnetic phases carry no direction
      // angles, their last parameter is a site's.
      if (laueg <= 5) {
        for (int k = e - 2; k <= e; ++k) u(k) = a(k) * f;
      } else if (laueg <= 13) {
        u(e) = a(e) * f;
      }
    }
  }
}

}  // namespace refine
