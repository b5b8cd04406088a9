// Derivatives of a reflection's squared structure-factor modulus with respect to the
// parameters of the sites of its phase, and of a magnetic phase's moment direction.
// They differentiate the structure factor exactly as the pattern model forms it
// (pattern/sfint.hpp): the partial sums over the operations are formed again and
// combined with the stored F(h), F(-h) and magnetic parts by the chain rule.
#pragma once

#include <vector>

namespace refine {

class Model;

// For the reflection k: DFSQ[j] = d FSFF / d A(j) for every site parameter j of its
// phase whose code ID is not 0, and for a magnetic phase the moment-direction angles
// (sfdsym). DFSQ is indexed by parameter number (1-based) and long enough for the
// phase's last parameter; the elements of other parameters are left as they are.
// Reads the tables and writes only DFSQ, so reflections can be taken on several
// threads, each with its own DFSQ.
void strfac(const Model& m, int k, const std::vector<double>& A, std::vector<double>& DFSQ);

// d FSFF / d (moment-direction angle) of the reflection kr of the magnetic phase p
// whose first angle is A(j), through the interaction factor QSQ; only the angles
// with code ID not 0 are written.
void sfdsym(const Model& m, int k, const std::vector<double>& A, std::vector<double>& DFSQ, int p, int j);

}  // namespace refine
