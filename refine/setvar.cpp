#include "refine/setvar.hpp"

#include <cstddef>

#include "pattern/reflcols.hpp"
#include "refine/model.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"

namespace refine {

namespace {

using shared::ix;

// Whether some parameter from..to (inclusive) has a code that `pred` accepts.
template <class Pred>
bool any_code(const std::vector<int>& ID, int from, int to, Pred pred) {
  for (int k = from; k <= to; ++k)
    if (pred(ID[ix(k)])) return true;
  return false;
}

bool refined(int code) { return code == shared::kRefined; }

}  // namespace

void setvar(Model& m, int c, int NPAR) {
  auto& P = m.params();
  const auto& L = m.cycle_lists();
  const int n = NPAR < shared::kMaxPar ? NPAR : shared::kMaxPar;
  const bool stage = c >= 1 && c <= L.NCYCLS;

  std::vector<char> listed;
  if (stage) {
    listed.assign(ix(n) + 1, 0);
    const auto& list = L.IPCYC[ix(c)];
    for (int pos = 1; pos <= L.NPCYC[ix(c)]; ++pos) {
      const int k = list[ix(pos)];
      if (k >= 1 && k <= n) listed[ix(k)] = 1;
    }
  }

  for (int i = 1; i <= n; ++i) {
    const int in = P.IDIN[ix(i)];
    int code = in;
    if (stage && in != shared::kFixed && in != shared::kConstrained)
      code = listed[ix(i)] != 0 ? shared::kRefined : shared::kFixed;
    P.ID[ix(i)] = code;
  }
  P.number_variables(n);
}

void setnew(Model& m, const std::vector<int>& ID) {
  const auto& c = m.controls();
  const auto& K = m.param_index();
  auto& F = m.phase_refresh();
  auto nonzero = [](int code) { return code != shared::kFixed; };

  for (int p = 1; p <= c.NPHASE; ++p) F.NEWPRF[ix(p)] = 0;

  // Global parameters (peak shifts, roughness) and individual peaks move every profile.
  const bool profiles = any_code(ID, 1, K.KBKG - 1, refined) ||
                        any_code(ID, K.KPH1, K.KPH1 + K.NPPP * K.NPPPAR - 1, refined);
  if (profiles)
    for (int p = 1; p <= c.NPHASE; ++p) F.NEWPRF[ix(p)] = 1;

  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto up = ix(p);
    const int k0 = K.KPHBEG[up];
    F.NEWPO[up] = any_code(ID, k0 + K.KPO1, k0 + K.KPO2, refined) ? 1 : 0;
    if (any_code(ID, k0 + K.KCELL[1], k0 + K.KCELL[6], refined)) {
      F.NEWLAT[up] = 1;
      F.NEWPRF[up] = 1;
      // Outside the Rietveld mode the structure factors do not follow the cell.
      F.NEWSF[up] = c.NMODE == 0 ? 1 : 0;
    } else {
      F.NEWLAT[up] = 0;
      // A constrained profile parameter follows refined ones elsewhere, so it counts.
      if (F.NEWPRF[up] == 0 && any_code(ID, k0 + 1, k0 + K.KPO1 - 1, nonzero)) F.NEWPRF[up] = 1;
      // Likewise a constrained structure parameter may follow a refined one of another
      // phase: its structure factors must be recomputed or they go stale.
      F.NEWSF[up] = any_code(ID, k0 + K.KOVB, K.KPHEND[up], nonzero) ? 1 : 0;
    }
  }
}

}  // namespace refine
