#include "refine/usrpar.hpp"

#include <algorithm>
#include <array>

#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "refine/model.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace refine {

namespace {

using shared::ix;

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
    case 15:  // m3m is as cubic as m3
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

std::vector<double> unit_factors(const Model& m, std::size_t slots) {
  const auto& c = m.controls();
  const auto& K = m.param_index();
  constexpr double f = shared::kRadToDeg;
  // The slots asked for, grown for any factor set beyond them.
  std::vector<double> u(std::max<std::size_t>(slots, 1), 1.0);
  auto set = [&u](int k, double v) {
    if (k < 1 || k > shared::kMaxPar) return;
    if (ix(k) >= u.size()) u.resize(ix(k) + 1, 1.0);
    u[ix(k)] = v;
  };

  for (int k = 1; k < K.KBKG; ++k) set(k, f);  // peak shifts, surface roughness

  if (K.NPPPAR > 0) {
    for (int peak = 1; peak <= K.NPPP; ++peak) {
      const int j = K.KPH1 + (peak - 1) * K.NPPPAR;
      set(j, f);  // FWHM
      if (c.NPRFN == 2) set(j + 1, f);
      if (c.NMODE == 6) set(j + (c.NPRFN == 2 ? 6 : 5), f);  // peak position
    }
  }

  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto up = ix(p);
    const int b = K.KPHBEG[up];
    for (int o = 1; o <= 4; ++o) set(b + o, f * f);  // U, V, W, P
    if (c.NPRFN == 0) {
      for (int o = 5; o <= 8; ++o) set(b + o, f);
      if (c.NASYM != 0) set(b + 9, f);  // As; rs (NASYM 0) is no angle
    }
    if (m.sites().MAGPH[up] == 1) {
      const int e = K.KPHEND[up];
      for (int k = e - crystal::direction_angles(m.phases()[up].LAUEG) + 1; k <= e; ++k) set(k, f);
    }
  }
  return u;
}

void usrpar(Model& m, const std::vector<double>& A, int NPAR) {
  const auto& c = m.controls();
  const auto& K = m.param_index();
  auto& U = m.params().AUSER;
  const int n = std::min(NPAR, shared::kMaxPar);
  const std::vector<double> f = unit_factors(m, ix(n) + 1);
  for (int j = 1; j <= n; ++j) {
    U[ix(j)] = A[ix(j)] * f[ix(j)];
  }

  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto up = ix(p);
    const int b = K.KPHBEG[up];
    // The cell from the reciprocal metric in the vector given: the metric tensors of
    // the phases may still describe an earlier trial vector.
    crystal::Sym6 grec{};
    for (int el = 1; el <= 6; ++el) grec[ix(el - 1)] = A[ix(b + K.KCELL[ix(el)])];
    double det = 0.0;
    const auto cell = crystal::cell_constants(crystal::syminv(grec, det));
    const auto fixed = fixed_angles(m.phases()[up].LAUEG);
    for (int el = 1; el <= 6; ++el) {
      const double value = el >= 4 && fixed[ix(el - 4)] != 0.0 ? fixed[ix(el - 4)] : cell[ix(el - 1)];
      U[ix(b + K.KCELL[ix(el)])] = value;
    }
  }
}

}  // namespace refine
