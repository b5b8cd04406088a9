// Start values of the integrated intensities of phase 1 for Le Bail fitting: the
// observed net intensity at each reflection's peak shared among the reflections whose
// profiles overlap there, in proportion to their profile values (and multiplicities).
#pragma once

#include <vector>

namespace pattern {

class Model;

// The profile of reflection K at 2-theta X times ABSFAC and WIDFAC interpolated at X;
// its maximum is the reflection's peak.
double prfcor2(Model& m, double X, int K, const std::vector<double>& A);

// Writes YINC of the K-alpha1 (or single-wavelength) reflections of phase 1 and of
// their K-alpha2 partners from XOBS, YOBS (1-based, NPTS points) and BKG.
void lbstart(Model& m, const std::vector<double>& A, const std::vector<double>& XOBS,
             const std::vector<double>& YOBS, int NPTS);

}  // namespace pattern
