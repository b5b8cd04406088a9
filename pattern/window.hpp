// Keeping the reflection list and the pattern consistent with each other: the upper
// end of the reflection-generation window from the peak width at the highest angle,
// and the reduction of the pattern to the points that some reflection covers.
#pragma once

#include <vector>

namespace pattern {

class Model;

// Upper 2-theta of the generation window, degrees: TTMAX widened by a multiple of the
// peak width of phase 1 at TTMAX, so that a peak just above the range still reaches
// into it. Stops the job when phase 1's profile parameters (A, 1-based) give a
// negative width there.
double chkfwhm(const Model& m, const std::vector<double>& A);

// Keeps, in order, the points x[1..NSTEP] that lie inside the profile range of some
// reflection, moving XOBS, YOBS and the per-point tables together; returns the new
// count. With NBKGD 0 or 3 every point is kept.
int trimpat(Model& m, int NSTEP, std::vector<double>& XOBS, std::vector<double>& YOBS);

}  // namespace pattern
