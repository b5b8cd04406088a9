// Profile ranges at a fraction of the peak: when the cut-off PC is below 1, each
// reflection's range TTLIM is where its profile stays at or above PC times its peak.
#pragma once

#include <vector>

namespace pattern {

class Model;
struct ProfileDerivatives;

// Fills TTLIM of every reflection (radians): the profile maximum is located (by
// minimisation for NPRFN 0, at the shifted peak otherwise), then on each side the
// 2-theta where the profile has fallen to PC x peak, searched within 10 degrees (and
// within 0.001 to 178 degrees); a side that never falls that far gets the search
// bound. The reflections are taken in groups: one phase, and with anisotropic
// broadening one class of directions. A group of up to 70 reflections has each range
// computed; with more, at most 100 samples at least 2 degrees apart are computed and
// the other ranges interpolated from them (the limits' offsets from the centre in
// units of the width). Every range holds its centre. Relaxed reflections with ranges
// of their own (NCUT 1) keep those.
void prfrng(Model& m, const std::vector<double>& A);

// profval(X) - PC x PEAK for reflection K: zero where the profile has fallen to the
// cut-off. The profile's derivatives go into the caller's `out` (as profval's):
// searches for several reflections may run at once.
double prfcut(const Model& m, double X, int K, const std::vector<double>& A, double PEAK, ProfileDerivatives& out);

// The fraction of a symmetric peak's area that lies outside the range where its
// profile stays at or above PC times its maximum (0 < PC < 1), for the two limits of a
// pseudo-Voigt: a Lorentzian and a Gaussian peak. A pseudo-Voigt loses between the two,
// the more the larger its Lorentzian fraction: the tails a cut-off leaves out are the
// Lorentzian ones.
struct CutoffLoss {
  double lorentzian = 0.0;
  double gaussian = 0.0;
};
CutoffLoss area_outside_cutoff(double PC);

}  // namespace pattern
