// Analytic derivatives of the calculated pattern for the least-squares cycle: the
// per-reflection derivatives of the intensity factor YINC, prepared once per cycle
// (sfderv), and the derivative vector of the calculated intensity at one point with
// respect to every refined variable (ycalder).
//
// The per-cycle tables belong to the caller (the cycle), not to the job: a point's
// derivatives read them and write only their own DERIV, so points can be split across
// threads, each with its own walk.
#pragma once

#include <vector>

#include "pattern/walk.hpp"

namespace refine {

struct CycleDerivatives {
  // Number of refined structure parameters (rows of DYINC), 0..400, and the row of
  // each parameter index (1-based, slot 0 unused; 0 for a parameter without a row).
  int NSF = 0;
  std::vector<int> NSFPAR;
  // d YINC(k) / d (structure parameter of row m), m = 1..NSF, k = 1..NREFL.
  std::vector<double> DYINC_;
  double DYINC(int m, int k) const { return DYINC_[static_cast<std::size_t>(k - 1) * NSF + (m - 1)]; }
  double& DYINC(int m, int k) { return DYINC_[static_cast<std::size_t>(k - 1) * NSF + (m - 1)]; }
  // d YINC(k) / d scale, d YINC(k) / d (first preferred-orientation parameter), 1-based.
  std::vector<double> DYDS, DYDPO1;
  // YINC-weighted d 2theta(k) / d G_n, n = 1..6, k = 1..NREFL.
  std::vector<double> DTTDG_;
  double DTTDG(int n, int k) const { return DTTDG_[static_cast<std::size_t>(k - 1) * 6 + (n - 1)]; }
  double& DTTDG(int n, int k) { return DTTDG_[static_cast<std::size_t>(k - 1) * 6 + (n - 1)]; }
};

// Prepares D for the parameters A (1-based, internal units) and the current
// per-reflection tables (after update). Stops the job when more than 400 structure
// parameters are refined.
void sfderv(const std::vector<double>& A, CycleDerivatives& D);

// Fills DERIV(1..NVAR) (1-based) with d y_calc(i) / d (refined variable) at point i.
// NVFIRST is the number of the first refined variable that belongs to a phase. A pass
// visits the points in ascending order with one walk; the call with i = 1 starts it.
void ycalder(int i, const std::vector<double>& A, const std::vector<double>& XOBS, std::vector<double>& DERIV,
             const CycleDerivatives& D, int NVFIRST, pattern::ReflectionWalk& walk);

}  // namespace refine
