#include "shared/aplcon.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "shared/constraints.hpp"
#include "shared/model.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"

namespace shared {

void lattice_equalities(int laueg, double* g) {
  switch (laueg) {
    case 6:
    case 7:  // tetragonal: a = b
      g[2] = g[1];
      break;
    case 8:
    case 10:  // rhombohedral axes: a = b = c, alpha = beta = gamma
      g[2] = g[1];
      g[3] = g[1];
      g[5] = g[4];
      g[6] = g[4];
      break;
    case 9:
    case 11:
    case 12:
    case 13:  // hexagonal axes: a = b, gamma = 120 degrees, so gamma* = 60 degrees
      g[2] = g[1];
      g[6] = 0.5 * g[1];
      break;
    case 14:
    case 15:  // cubic: a = b = c
      g[2] = g[1];
      g[3] = g[1];
      break;
    default:
      break;
  }
}

void aplcon(const shared::Model& m, std::vector<double>& A) {
  const auto& P = m.params();
  const auto& K = m.param_index();
  const auto& T = m.linear_constraints();
  auto a = [&A](int k) -> double& { return A[static_cast<std::size_t>(k)]; };
  auto code = [&P](int k) { return P.ID[static_cast<std::size_t>(k)]; };

  // The constraint of each parameter is found through its left-hand side: the reader
  // files the entries by the rank of the parameter among all those of code 2, global
  // parameters and scale factors included, which this walk passes over.
  // The entries written are the ones held; the table is as long as the parameter slots.
  std::vector<int> entry(A.size(), 0);
  for (std::size_t c = 1; c < T.LCTGT.held(); ++c) {
    const int t = T.LCTGT[c];
    if (t >= 1 && static_cast<std::size_t>(t) < entry.size()) entry[static_cast<std::size_t>(t)] = static_cast<int>(c);
  }
  // A parameter of code 2 without a constraint (a simulation reads none) keeps its value.
  auto constraint = [&](int j) {
    const auto uj = static_cast<std::size_t>(j);
    return code(j) == shared::kConstrained && uj < entry.size() ? entry[uj] : 0;
  };

  // The running value stands in A after each term, so a term that names the parameter
  // itself sees the partial sum.
  auto evaluate = [&](int j, int c) {
    const auto uc = static_cast<std::size_t>(c);
    a(j) = T.LCCON[uc];
    for (int t = 1; t <= T.LCNTRM[uc]; ++t) {
      const auto ut = static_cast<std::size_t>(t);
      a(j) += T.LCCOEF[uc][ut] * a(T.LCPAR[uc][ut]);
    }
  };

  // Individual peaks first: a constrained peak parameter takes its constraint's value
  // like any other (coefficients and constant included).
  const int last_peak = K.KPH1 + K.NPPP * K.NPPPAR - 1;
  for (int j = K.KPH1; j <= last_peak; ++j) {
    const int c = constraint(j);
    if (c != 0) evaluate(j, c);
  }

  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const auto up = static_cast<std::size_t>(p);
    const int b = K.KPHBEG[up];
    std::array<double, 7> g{};
    for (std::size_t i = 1; i <= 6; ++i) g[i] = a(b + K.KCELL[i]);
    lattice_equalities(m.phases()[up].LAUEG, g.data());
    for (std::size_t i = 1; i <= 6; ++i) a(b + K.KCELL[i]) = g[i];

    for (int j = b + 1; j <= K.KPHEND[up]; ++j) {
      const int c = constraint(j);
      if (c != 0) evaluate(j, c);
    }
  }
}

void clrid(shared::Model& m, int NPAR, int& NLCON) {
  auto& P = m.params();
  const auto& K = m.param_index();
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const auto up = static_cast<std::size_t>(p);
    for (int j = K.KPHBEG[up] + K.KOVB; j <= K.KPHEND[up]; ++j) {
      const auto uj = static_cast<std::size_t>(j);
      if (P.ID[uj] == shared::kFixed) continue;
      P.ID[uj] = shared::kFixed;
      P.IDIN[uj] = shared::kFixed;
    }
  }
  NLCON = 0;
  for (int j = 1; j <= NPAR && j <= shared::kMaxPar; ++j)
    if (P.ID[static_cast<std::size_t>(j)] == shared::kConstrained) ++NLCON;
  // The parameter reader numbered the structure parameters among the variables; left
  // so, the normal matrix would hold empty rows for them.
  P.number_variables(std::min(NPAR, shared::kMaxPar));
}

}  // namespace shared
