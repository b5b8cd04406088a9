// The title and the radiation block of the control input, with the wavelength
// quantities derived from them.
#pragma once

#include <string>

namespace shared {

struct Radiation {
  std::string title;  // 80 characters
  int NTARG = 0;      // X-ray target row (NBEAM 1)
  double WLEN1 = 0.0;   // wavelength (K-alpha1 for a tube), angstroms
  double HWLEN1 = 0.0;  // WLEN1 / 2
  double HWLEN2 = 0.0;  // half the K-alpha2 wavelength
  double R12 = 0.0;     // I(K-alpha2) / I(K-alpha1)
  double WLRAT = 0.0;   // lambda(K-alpha2) / lambda(K-alpha1)
  double CTHM = 0.0;    // monochromator term of the polarisation factor
  int NSURFR = 0;       // surface-roughness model
  int NTRAN = 0;        // geometry correction selector
  double PCOR = 0.0;
  // Kept for the per-point corrections.
  double RADIUS = 0.0;   // cylinder radius, metres after reading
  double DENSITY = 0.0;  // g/cm**3
  double MUR = 0.0;      // mu R
  double DSANG = 0.0;    // divergence-slit angle, radians after reading
  double RGON = 0.0;     // goniometer radius, mm
  double SWIDTH = 0.0;   // sample width, mm
  double SABS = 0.0;
};

// The built-in characteristic wavelengths, angstroms (row NTARG = 1 to 7).
struct TargetLine {
  const char* name;
  double lambda1;  // K-alpha1 (K-beta for row 3)
  double lambda2;  // K-alpha2
};
const TargetLine& target_line(int ntarg);

}  // namespace shared
