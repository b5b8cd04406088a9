#include "refine/value_limits.hpp"

#include <string>
#include <utility>
#include <vector>

#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/text.hpp"
#include "shared/insread.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"

namespace refine {

namespace {

using shared::ix;

// "rd, parameter 31 (label AXIAL, line 30 of the control input job.ins), to -0.0223,
// a value the control input refuses (not above 0)".
RefusedValue described(const Model& m, const char* name, int i, double v, const char* reason) {
  std::string text = std::string(name) + ", parameter " + std::to_string(i);
  if (const std::string place = shared::parameter_place(m, i); !place.empty()) text += " (" + place + ")";
  return {i, text + ", to " + shared::shortest_text(v, 6) + ", a value the control input refuses (" + reason + ")"};
}

}  // namespace

RefusedValue refused_value(const Model& m, const std::vector<double>& A) {
  const auto& c = m.controls();
  const auto& K = m.param_index();
  const auto& ID = m.params().ID;
  const auto moved = [&](int i) { return ix(i) < ID.size() && ix(i) < A.size() && ID[ix(i)] != shared::kFixed; };
  const auto& S = m.sites();
  for (int p = 1; p <= c.NPHASE; ++p) {
    const int b = K.KPHBEG[ix(p)];
    // The check after the parameter block ("Check rd and the next parameter").
    if (c.NPRFN == 0 && c.NASYM == 0 && moved(b + 10) && !(A[ix(b + 10)] > 0.0))
      return described(m, "rd", b + 10, A[ix(b + 10)], "not above 0");
    // The check of the parameter values ("The occupancy g ... is negative"); a phase
    // without a structure (Le Bail, individual peaks) has no sites.
    int i = b + K.KSITE;
    for (int s = 1; s <= S.NSITE[ix(p)]; ++s) {
      if (moved(i) && A[ix(i)] < 0.0) return described(m, "the occupancy g", i, A[ix(i)], "negative");
      i += S.NPSITE[ix(p)][ix(s)];
    }
  }
  return {};
}

void hold_refused_values(Model& m, std::vector<double>& trial, const std::vector<double>& before) {
  // Each pass names one parameter and puts it back: a value taken from `before` is never
  // named again, so the passes end.
  for (RefusedValue r = refused_value(m, trial); r.i != 0 && ix(r.i) < before.size(); r = refused_value(m, trial)) {
    trial[ix(r.i)] = before[ix(r.i)];
    m.tables().HELD = std::move(r.text);
    if (!(refused_value(m, trial).i != r.i)) break;  // `before` itself is refused there
  }
}

void note_held_value(Model& m, const std::string& where, const std::string& what) {
  auto& held = m.tables().HELD;
  if (held.empty()) return;
  fortio::write(m.listing(), "(/11X,A)", where + ": a step would take " + held + "; " + what);
  held.clear();
}

}  // namespace refine
