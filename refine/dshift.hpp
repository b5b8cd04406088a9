// Derivatives of the calculated intensity at a point with respect to the peak-shift,
// profile and surface-roughness parameters: the per-reflection terms that the point
// derivatives (derivatives.hpp) add for each reflection covering the point, built from
// the profile derivatives that pattern::profval gave for that reflection and point.
// Each routine writes only DERIV.
#pragma once

#include <array>
#include <vector>

#include "refine/derivatives.hpp"

namespace refine {

class Model;

// Profile derivatives of one reflection at one point (pattern::ProfileDerivatives).
using Prfdrv = std::array<double, 16>;

// Adds the derivatives of YINC(k) x profile(k) at the point by the global peak-shift
// parameters and by the profile parameters of reflection k (its phase's, or an
// individual peak's own) to DERIV; P is the profile value at the point's 2-theta x,
// d its profile derivatives there (profval for k at x).
void dshift(const Model& m, std::vector<double>& DERIV, double P, double x, const std::vector<double>& A,
            const CycleDerivatives& D, int k, const Prfdrv& d);

// The peak-shift function of the split profiles (NSHIFT 0 to 5); t = tan theta(k).
void dshfun(const Model& m, double t, std::vector<double>& DERIV, const CycleDerivatives& D, int k, const Prfdrv& d);

// Width and asymmetry of the split profiles of the reflection k (the phase's
// U, V, W, Ue, Pe and a0, a1, a2, or an individual peak's own width and asymmetry).
void dfwhm(const Model& m, std::vector<double>& DERIV, const CycleDerivatives& D, int k, const Prfdrv& d);

// Sets the derivatives of W x SRFAC at the point of Bragg angle theta (half its
// 2-theta) by the roughness parameters q0..q3 of model NSURFR; W is ABSFAC x WIDFAC x
// the point's Bragg sum.
void dsurfr(const Model& m, double theta, const std::vector<double>& A, std::vector<double>& DERIV, double W);

}  // namespace refine
