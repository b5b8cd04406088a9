// The linear-constraint table: one entry per parameter whose refinement code is 2,
// read from the control input once per job and applied by the refinement before every
// calculation (A[LCTGT[k]] = LCCON[k] + sum over j of LCCOEF[k][j] A[LCPAR[k][j]]).
//
// Entry k belongs to the k-th parameter, in parameter-number order, whose code is 2.
// Entries k = 1..NLCON and terms j = 1..LCNTRM[k] are 1-based (slot 0 unused). The
// number of entries, NLCON, is counted with the parameter block (shared::Parameters).
#pragma once

#include <array>
#include <cstddef>
#include <string>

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
  // "line 39 of the control input job.ins: A(O,3)=A(O,2)", where the constraint is
  // written, for the stops that judge it after the block is read; empty when unknown.
  PerEntry<std::string> LCLINE;
};

// Slot j times f as a linear function of the refined parameters: a refined slot is
// itself, a slot bound by a linear constraint the constraint's terms (each term a
// refined parameter, or in turn a constrained one), a fixed slot nothing. What the
// refinement can move a value by, for the s.u.s and for the site-symmetry check.
class SlotRows {
 public:
  SlotRows(const Parameters& P, const LinearConstraints& L) : P_(P), L_(L) {}
  template <class M>
  explicit SlotRows(const M& m) : SlotRows(m.params(), m.linear_constraints()) {}
  int code(int j) const {
    return static_cast<std::size_t>(j) < P_.ID.size() ? P_.ID[static_cast<std::size_t>(j)] : kFixed;
  }
  // The entry of the constraint that sets slot j, 0 when none does.
  std::size_t entry(int j) const {
    for (std::size_t c = 1; c < L_.LCTGT.held(); ++c)
      if (L_.LCTGT[c] == j) return c;
    return std::size_t{0};
  }
  // `at` is called with each refined slot reached and its coefficient (a slot reached
  // by two paths, twice). The reader refuses constraints that refer to one another in
  // a circle; the depth bounds the walk all the same.
  template <class F>
  void add(int j, double f, const F& at, int depth = 0) const {
    if (code(j) == kRefined) {
      at(j, f);
      return;
    }
    const std::size_t c = code(j) == kConstrained && depth < 10 ? entry(j) : 0;
    if (c == 0) return;
    for (int t = 1; t <= L_.LCNTRM[c]; ++t)
      add(L_.LCPAR[c][static_cast<std::size_t>(t)], f * L_.LCCOEF[c][static_cast<std::size_t>(t)], at, depth + 1);
  }

 private:
  const Parameters& P_;
  const LinearConstraints& L_;
};

}  // namespace shared
