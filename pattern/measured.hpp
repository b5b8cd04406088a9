// The measured pattern as the routines that fit it take it, in one view: the job's
// point arrays and the counts of the points.
#pragma once

#include <vector>

namespace pattern {

// Point i = 1..NSTEP (slot 0 unused): 2-theta in radians (XOBS), the observed values
// (YOBS) and the calculated pattern the last evaluation left (YCAL); NSTEP the points
// read, NPTS the points in use after the last evaluation (with NBKGD 1 and 2 the
// arrays are compacted to the points inside a reflection's range). The weights are the
// job's (pattern data WEIGHT). The view refers to the arrays and to NPTS, which stay
// the owner's.
struct Measured {
  std::vector<double>& XOBS;
  std::vector<double>& YOBS;
  std::vector<double>& YCAL;
  int NSTEP;
  int& NPTS;
};

}  // namespace pattern
