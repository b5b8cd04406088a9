#include <cstddef>

#include "shared/jobend.hpp"
#include "control/model.hpp"
#include "shared/aplcon.hpp"
#include "control/sections.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/vec1.hpp"

namespace control {

namespace {

using shared::ix;

}  // namespace

void check_parameter_block(control::Model& m) {
  const auto& c = m.controls();
  const auto& k = m.param_index();
  auto& P = m.params();

  // Pattern fitting on a maximum-entropy density takes the structure of phase 1 as
  // given; its sites must not be refined.
  if (c.NMODE == 2 || c.NMODE == 3)
    for (int i = k.KPHBEG[1] + k.KSITE; i <= k.KPHEND[1]; ++i)
      if (P.ID[ix(i)] == shared::kRefined)
        shared::jobend("ID(I) for each structure parameter should not be 1 in MEM-based pattern fitting");

  // Modes 2 to 6 refine no structure parameter: their codes are cleared silently.
  if (c.NMODE >= 2) shared::clrid(m, P.NPAR, P.NLCON);

  const int needed = c.NPHASE >= 1 ? k.KPHEND[ix(c.NPHASE)] : 0;
  if (P.NPAR < needed) shared::jobend("The number of parameters input is too small");
  if (P.NPAR > needed) shared::jobend("The number of parameters input is too large");
  check_parameter_values(m);
}

void check_preferred_orientation(const control::Model& m) {
  const auto& c = m.controls();
  const auto& k = m.param_index();
  const auto& P = m.params();
  for (int p = 1; p <= c.NPHASE; ++p) {
    const int i1 = k.KPHBEG[ix(p)] + k.KPO1;
    const int i2 = k.KPHBEG[ix(p)] + k.KPO2;
    const double p1 = P.A[ix(i1)];
    const double p2 = P.A[ix(i2)];
    const bool refined = P.ID[ix(i1)] != 0 || P.ID[ix(i2)] != 0;
    const bool used = p1 != 0.0 || p2 != 0.0 || (c.NMODE != 1 && refined);
    const int npror = m.phases()[ix(p)].NPROR;
    if (used && npror == 0) shared::jobend("NPROR for this phase should be 1, 2, or 3");
    if (used && npror == 3 && p2 != 0.0) shared::jobend("Parameter p2 should be 0 when using the March-Dollase function");
    if (c.NMODE >= 4 && refined) shared::jobend("Neither p1 nor p2 should be refined when NMODE >= 4");
  }
}

}  // namespace control
