#include "refine/value_limits.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "pattern/reflcols.hpp"
#include "pattern/window.hpp"
#include "refine/usrpar.hpp"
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
RefusedValue described(const Model& m, const std::string& name, int i, double v, const char* reason) {
  std::string text = name + ", parameter " + std::to_string(i);
  if (const std::string place = shared::parameter_place(m, i); !place.empty()) text += " (" + place + ")";
  // In the units of the control input (degrees for the widths).
  const double unit = unit_factors(m, ix(i) + 1)[ix(i)];
  const std::string value = shared::shortest_text(v * unit, 6) + ", a value the control input refuses (" + reason + ")";
  return {i, text + ", to " + value, text + ", is " + value};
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
    const auto a = [&](int o) { return A[ix(b + o)]; };
    // The checks after the parameter block (crystal/sites.cpp): "Check rd and the next
    // parameter", "Check the parameter following As", "Check decay parameters".
    if (c.NPRFN == 0 && c.NASYM == 0) {
      if (moved(b + 10) && !(a(10) > 0.0)) return described(m, "rd", b + 10, a(10), "not above 0");
      if (moved(b + 11) && a(11) != 0.0) return described(m, "profile parameter 11", b + 11, a(11), "an unused place, not 0");
    } else if (c.NPRFN == 0 && c.NASYM == 1) {
      if (moved(b + 10) && a(10) != 0.0) return described(m, "profile parameter 10", b + 10, a(10), "an unused place, not 0");
    } else if (c.NPRFN >= 1 && c.NPRFN <= 3) {
      if (moved(b + 11) && a(11) == 0.0)
        return described(m, c.NPRFN == 3 ? "m_H0" : "eta_H0", b + 11, a(11), "0, which it may not be");
    }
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

std::string refused_final_values(Model& m, const std::vector<double>& A) {
  if (const RefusedValue r = refused_value(m, A); r.i != 0) return r.at_value;
  return pattern::fresh_start_refusal(m, A);
}

std::vector<int> hold_refused_values(Model& m, std::vector<double>& trial, const std::vector<double>& before) {
  std::vector<int> held;
  // Each pass puts back the parameter one check names; a value taken from `before` (which
  // the reader took) is not named again, so the passes end within one per parameter.
  for (RefusedValue r = refused_value(m, trial); r.i != 0; r = refused_value(m, trial)) {
    const auto i = ix(r.i);
    if (i >= before.size() || trial[i] == before[i]) break;  // `before` itself is refused there
    trial[i] = before[i];
    held.push_back(r.i);
    m.tables().HELD = std::move(r.text) + "; the fit holds it at its value before the step.";
  }
  return held;
}

bool put_back_refused_widths(Model& m, std::vector<double>& trial, const std::vector<double>& before, bool hold) {
  const auto& ID = m.params().ID;
  bool held = false;
  for (const int i : m.profile_status().WIDTHS) {
    const auto u = ix(i);
    if (!hold || u >= ID.size() || u >= trial.size() || u >= before.size() || ID[u] != shared::kRefined) continue;
    held = held || trial[u] != before[u];
    trial[u] = before[u];
  }
  if (m.profile_status().WIDTHS.empty()) return false;
  note_refused_width(m, held);
  return held;
}

void note_refused_width(Model& m, bool held) {
  const auto& status = m.profile_status();
  // Without the lines that give the parameters: a cycle's lines are the same for every
  // layout of the same control input.
  std::string why(shared::trimmed(status.MSGTXT));
  for (const int i : status.WIDTHS) {
    const std::string place = shared::parameter_place(m, i);
    if (place.empty()) continue;
    for (auto at = why.find(" (" + place + ")"); at != std::string::npos; at = why.find(" (" + place + ")"))
      why.erase(at, place.size() + 3);
  }
  m.tables().HELD_WIDTH = "the widths where the profile refuses them (" + why + ")" +
                    (held ? "; the fit holds the refined ones of those parameters at their values before the step."
                          : "; the fit does not go there.");
}

void note_held_value(Model& m, const std::string& where) {
  auto& T = m.tables();
  bool first = true;
  for (std::string* held : {&T.HELD, &T.HELD_WIDTH}) {
    if (held->empty()) continue;
    fortio::write(m.listing(), first ? "(/11X,A)" : "(11X,A)", where + ": a step would take " + *held);
    held->clear();
    first = false;
  }
}

}  // namespace refine
