#include "output/su_field.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "output/model.hpp"
#include "shared/constraints.hpp"
#include "shared/fortio/format.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"

namespace output {

namespace {

using shared::ix;

// Constraints tie at most this many levels deep (a chain that came back to itself
// would otherwise never end); the refinement's own propagation stops there too.
constexpr int kMaxTieDepth = 10;

double su_at(const output::Model& m, const shared::SigmaVector& SIGMA, int slot, int depth) {
  const auto& P = m.params();
  const bool tied = slot >= 1 && ix(slot) < P.ID.size() && P.ID[ix(slot)] == shared::kConstrained;
  if (!tied) return slot >= 1 && ix(slot) < SIGMA.size() ? SIGMA[ix(slot)] : 0.0;
  if (depth >= kMaxTieDepth) return 0.0;
  const auto& L = m.linear_constraints();
  for (std::size_t c = 1; c < L.LCTGT.held(); ++c) {
    if (L.LCTGT[c] != slot) continue;
    double su = 0.0;
    for (int t = 1; t <= L.LCNTRM[c]; ++t)
      su += std::abs(L.LCCOEF[c][ix(t)]) * su_at(m, SIGMA, L.LCPAR[c][ix(t)], depth + 1);
    return su;
  }
  return 0.0;
}

}  // namespace

double su_with_ties(const output::Model& m, const shared::SigmaVector& SIGMA, int slot) {
  return su_at(m, SIGMA, slot, 0);
}

std::string su_text(double su, int w, int d) {
  const double shown = shown_su(su, d);
  if (!(shown > 0.0)) return std::string(static_cast<std::size_t>(w - 1), ' ') + "-";
  return fortio::spaced_fixed(shown, w, d);
}

}  // namespace output
