// Per-reflection profile parameters: everything a profile needs at evaluation time
// that does not depend on the point, computed once per reflection whenever its
// phase's profile parameters change.
//
//   NPRFN 0     Thompson-Cox-Hastings pseudo-Voigt (prede0, with anisbr and tchpv);
//   NPRFN 1, 2  split pseudo-Voigt (splitcom, splitfil, prede12, p12frac);
//   NPRFN 3     split Pearson VII (prede3 and its factor routines).
//
// Every routine works on the reflection k it is given (1-based) and writes the
// columns of m.reflcols(). `A` is the parameter vector, 1-based. A
// routine that refuses the reflection's profile sets IERR = -1 and leaves the message
// in m.profile_status().MSGTXT; it never stops the job (its caller decides).
#pragma once

#include <vector>

namespace pattern {

class Model;

// COSANI(k): |cos| of the angle between the reflection's scattering vector and
// its phase's anisotropic-broadening axis (ANVSQ of the phase must be current). A
// phase without an axis (ANVSQ not positive) has no anisotropic broadening: 0.
void anisbr(Model& m, int k);

// TCH pseudo-Voigt set-up of reflection k: COSANI, PSHIFT0, FWHMG, FWHM, ETA,
// TCHDRV and, with NASYM 1, SIMPAR.
void prede0(Model& m, int k, const std::vector<double>& A, int& IERR);

// The width squared that the profile requires above zero at reflection k, from its
// phase's parameters in A (radians squared) and the reflection tables as they stand:
// the Gaussian sigma**2 of the TCH profile (NPRFN 0) or the FWHM**2 of the split
// profiles (NPRFN 1 to 3, the phase's own; a relaxed reflection's own width aside).
// `terms` is the sum of the magnitudes of the terms that make it (U tan**2(theta),
// V tan(theta), W, ...): the scale against which a value near zero is their
// cancellation. `kind` is 0 where the profile has no such width.
struct WidthSquared {
  double value = 0.0;
  double terms = 0.0;
  int kind = 0;  // 1 the Gaussian sigma**2, 2 the FWHM**2
};
WidthSquared width_squared(const Model& m, int k, const std::vector<double>& A);

// The parameters of phase p (numbers in the parameter vector) that make its width
// squared (width_squared): U, V, W, P of the TCH profile; U, V, W, Ue, Pe of the split
// ones; none for another profile.
std::vector<int> width_squared_parameters(const Model& m, int p);

// Pseudo-Voigt of reflection K (filled by prede0) at X = 2-theta - centre,
// radians: value V, dV/dX, dV/d(sigma**2) and dV/dL (L the Lorentzian FWHM).
void tchpv(const Model& m, int K, double X, double& V, double& DVDX, double& DVDS2, double& DVDL);

// Common part of the split profiles: COSANI, PSHIFT1, FWHMSP, ASYM of reflection
// k; H2 receives the squared FWHM.
void splitcom(Model& m, int k, const std::vector<double>& A, double& H2, int& IERR);

// The relaxed reflection's own values of FWHMSP/FWHMRL/FWHMRG, ASYM, ETAL/ETAH or
// ML/MH (or, for a K-alpha2 entry, its K-alpha1 partner's). An own parameter that is
// 0 or has input code 3 is first set in A to the value derived from the phase.
void splitfil(Model& m, int k, std::vector<double>& A);

// Split pseudo-Voigt set-up of reflection k (NPRFN 1, 2): the side table members
// 1 to 6.
void prede12(Model& m, int k, std::vector<double>& A, int& IERR);

// The set-up of reflection k by the profile of the job (NPRFN 0 to 3; another does
// nothing).
void prede(Model& m, int k, std::vector<double>& A, int& IERR);

// Normalisation of one side of the split pseudo-Voigt:
// (1 + a) D(e2) / (D(e1) + a D(e2)), D(e) = e + sqrt(pi ln 2) (1 - e).
double p12frac(double a, double e1, double e2);

// Split Pearson VII set-up of reflection k (NPRFN 3): side table members 1, 2
// and 7 to 16.
void prede3(Model& m, int k, std::vector<double>& A, int& IERR);

// Factor routines of the split Pearson VII, called per side with the side's own
// asymmetry ratio a (ASYM on the low-angle side, 1/ASYM on the high-angle side) and
// exponent pm. With G(pm) = Gamma(pm - 1/2) / (Gamma(pm) sqrt(2^(1/pm) - 1)):
double p7aux7(pattern::Model& m, double a, double W, double m_own, double m_other, double& T);  // member 1; T = a G(m_own) + G(m_other)
double p7aux6(double pm, double a, double W);  // member 9
double p7aux5(pattern::Model& m, double pm, double a, double T);  // member 10
double p7aux4(double pm, double a);            // member 11
double p7aux3(double pm, double a, double W);  // member 12
double p7aux2(pattern::Model& m, double pm, double a, double T);  // member 13: a dgamrat(pm, T)
double p7aux1(double pm, double a, double W);  // member 14
// G'(pm) / T: the derivative of G(pm)/T at fixed T, with both gamma functions.
double dgamrat(pattern::Model& m, double pm, double T);
// Gamma'(pm) from the run's gamma table (0.1 to 35 in steps of 0.0025, built on the
// first call) by the derivative of the interpolating cubic.
double gamtab(pattern::Model& m, double pm);

}  // namespace pattern
