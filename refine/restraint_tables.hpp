// The restraint table: distance and bond-angle restraints of one phase, as the restraint
// block of the control input and the distance/angle listing give them, and the penalty
// of the last evaluation of the objective function.
//
// Restraint l = 1..NCONS (NCONS is m.controls().NCONS) and atom k = 1..3 are
// 1-based (slot 0 unused); the rows and columns of an atom's operator are 0-based like
// every 3 x 4 operation matrix (shared::SymOpMatrix): x'[r] = sum over j of op[r][j]
// x[j] + op[r][3].
#pragma once

#include <array>
#include <vector>

#include "shared/parsing.hpp"
#include "shared/vec1.hpp"

namespace refine {

inline constexpr int kMaxRestraints = 1000;

struct RestraintTables {
  // NSCONS[l][1]: item number of the listing; NSCONS[l][2..4]: sites of atoms 1 to 3 in
  // the restraint phase; NSCONS[l][4] = 0 marks a distance.
  std::vector<std::array<int, 5>> NSCONS = std::vector<std::array<int, 5>>(1);
  std::vector<double> EXPCTD = std::vector<double>(1, 0.0);  // expected distance (A) or angle (degrees)
  std::vector<double> DEVDA = std::vector<double>(1, 0.0);   // tolerated deviation
  // RSTOP[l][k]: the operator carrying site NSCONS[l][k + 1] to atom k, lattice
  // translation included.
  std::vector<std::array<shared::SymOpMatrix, 4>> RSTOP = std::vector<std::array<shared::SymOpMatrix, 4>>(1);
  int RSTPHS = 0;  // the phase of every restraint
  // RSTPAR[s], s = 1..NSITE(RSTPHS): parameter number of site s's x; y and z follow it.
  std::vector<int> RSTPAR = std::vector<int>(1, 0);

  double PF = 0.0;  // penalty T sum t**2 of the last accepted evaluation of aoffn

  // Room for restraints 1..n (the values already held are kept).
  void reserve_restraints(int n) {
    const auto size = shared::ix(n) + 1;
    if (NSCONS.size() >= size) return;
    NSCONS.resize(size, std::array<int, 5>{});
    EXPCTD.resize(size, 0.0);
    DEVDA.resize(size, 0.0);
    RSTOP.resize(size, std::array<shared::SymOpMatrix, 4>{});
  }
};

}  // namespace refine
