// The linear-constraint table: one entry per parameter whose refinement code is 2,
// read from the control input once per job and applied by the refinement before every
// calculation (A[LCTGT[k]] = LCCON[k] + sum over j of LCCOEF[k][j] A[LCPAR[k][j]]).
//
// Entry k belongs to the k-th parameter, in parameter-number order, whose code is 2.
// Entries k = 1..NLCON and terms j = 1..LCNTRM[k] are 1-based (slot 0 unused). The
// number of entries, NLCON, is counted with the parameter block (shared::Parameters).
#pragma once

#include <array>

#include "shared/held.hpp"
#include "shared/params.hpp"

namespace shared {

inline constexpr int kMaxLconTerms = 10;  // terms on the right-hand side of one constraint

struct LinearConstraints {
  // Every column is held for the entries written (the reader checks the limit).
  template <class T>
  using PerEntry = Held<T, kMaxLcon>;
  template <class T>
  using PerTerm = PerEntry<std::array<T, kMaxLconTerms + 1>>;

  PerEntry<double> LCCON;  // constant term, 0 when none is given
  PerTerm<double> LCCOEF;  // LCCOEF[k][j]: coefficient of term j
  PerTerm<int> LCPAR;      // LCPAR[k][j]: parameter number of term j
  PerEntry<int> LCNTRM;    // number of terms, 0..10
  PerEntry<int> LCTGT;     // parameter number of the left-hand side
};

}  // namespace shared
