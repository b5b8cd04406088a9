// Preferred orientation: the factor by which the texture of the specimen scales the
// intensity of one reflection, and its derivatives with respect to the phase's two
// preferred-orientation parameters.
#pragma once

#include <vector>

namespace pattern {

class Model;

// Cosine of the angle between the scattering vector (h, k, l) of phase p and the
// phase's preferred-orientation vector IPOV, with the reciprocal metric GREC of the
// phase and POVSQ(p). The length of (h, k, l) is taken from the d spacing of the
// reflection-table entry `entry`, so the result is a cosine only for that reflection or
// one of its symmetry equivalents.
double hgh(const Model& m, int entry, int p, int h, int k, int l);

// POF, DPOF1 and (for NPROR 1 and 2) DPOF2 of reflection k from the phase's
// preferred-orientation parameters in A (1-based): NPROR 0 none (POF = 1), 1 and 2 the
// exponential function of the angle to the vector or to its normal plane, 3 the
// March-Dollase function. With LSUM = 1 the factor is the mean over the distinct
// symmetry-equivalent index triples of the reflection.
void prefor(Model& m, int k, const std::vector<double>& A);

}  // namespace pattern
