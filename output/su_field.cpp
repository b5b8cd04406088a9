#include "output/su_field.hpp"

#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "output/model.hpp"
#include "refine/stdev.hpp"
#include "shared/constraints.hpp"
#include "shared/fortio/format.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"

namespace output {

namespace {

using shared::ix;

}  // namespace

double su_with_ties(const output::Model& m, const shared::SigmaVector& SIGMA, int slot) {
  const auto& P = m.params();
  const bool tied = slot >= 1 && ix(slot) < P.ID.size() && P.ID[ix(slot)] == shared::kConstrained;
  if (!tied) return slot >= 1 && ix(slot) < SIGMA.size() ? SIGMA[ix(slot)] : 0.0;
  // The tie as one sum over the refined parameters it reaches (a parameter reached by
  // two paths counts once, its coefficients added), with the correlations of the fit:
  // two terms that move together add more than their independent s.u.s would.
  std::map<int, double> terms;
  shared::SlotRows(m).add(slot, 1.0, [&](int j, double f) { terms[j] += f; });
  std::vector<std::pair<int, double>> sus;
  for (const auto& [j, f] : terms) sus.emplace_back(j, ix(j) < SIGMA.size() ? f * SIGMA[ix(j)] : 0.0);
  return refine::combined_su(m, sus);
}

std::string su_text(double su, int w, int d) {
  const double shown = shown_su(su, d);
  if (!(shown > 0.0)) return std::string(static_cast<std::size_t>(w - 1), ' ') + "-";
  return fortio::spaced_fixed(shown, w, d);
}

}  // namespace output
