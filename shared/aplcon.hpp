// The linear constraints and the lattice equalities that the parameter vector must
// satisfy before anything is computed from it.
#pragma once

#include <vector>

namespace shared {

class Model;

// Brings A (1-based, internal units) into agreement with its constraints, in place:
// for every phase the equalities its crystal system imposes on the six reciprocal-
// metric elements, and every parameter of refinement code 2 evaluated from its linear
// constraint. Refined and fixed parameters are only read. The individual peaks come
// first, then the phases in order; within a phase the lattice equalities come before
// its constrained parameters, each evaluated in parameter order from the values A
// holds at that moment.
void aplcon(const shared::Model& m, std::vector<double>& A);

// Frees the structure parameters (overall Q, sites, moment directions) of every phase
// from refinement and constraint (ID and IDIN 0), for the modes that refine no
// structure, and returns in NLCON the number of parameters 1..NPAR left with code 2.
void clrid(shared::Model& m, int NPAR, int& NLCON);

// The equalities of the crystal system of Laue class LAUEG on the reciprocal metric
// g[1..6] (a*², b*², c*², b*c* cos alpha*, a*c* cos beta*, a*b* cos gamma*): the tied
// elements are set from the free ones, which are left as they are.
void lattice_equalities(int laueg, double* g);

}  // namespace shared
