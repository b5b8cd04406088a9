// Derivatives of the calculated intensity at a point with respect to the peak-shift,
// profile and surface-roughness parameters: the per-reflection terms that the point
// derivatives (derivatives.hpp) add for each reflection covering the point, built from
// the profile derivatives that pattern::profval leaves in PRFDRV.
#pragma once

#include <vector>

#include "refine/derivatives.hpp"

namespace refine {

// Adds the derivatives of YINC(k) x profile(k) at the point by the global peak-shift
// parameters and by the profile parameters of reflection k = IREFL (its phase's, or an
// individual peak's own) to DERIV; P is the profile value at the point's 2-theta x,
// PRFDRV its derivatives there (profval has just run for k at x).
void dshift(std::vector<double>& DERIV, double P, double x, const std::vector<double>& A,
            const CycleDerivatives& D);

// The peak-shift function of the split profiles (NSHIFT 0 to 5); t = tan theta(k).
void dshfun(double t, std::vector<double>& DERIV, const CycleDerivatives& D);

// Width and asymmetry of the split profiles of the reflection IREFL (the phase's
// U, V, W, Ue, Pe and a0, a1, a2, or an individual peak's own width and asymmetry).
void dfwhm(std::vector<double>& DERIV, const CycleDerivatives& D);

// Sets the derivatives of W x SRFAC at the point of Bragg angle theta (half its
// 2-theta) by the roughness parameters q0..q3 of model NSURFR; W is ABSFAC x WIDFAC x
// the point's Bragg sum.
void dsurfr(double theta, const std::vector<double>& A, std::vector<double>& DERIV, double W);

}  // namespace refine
