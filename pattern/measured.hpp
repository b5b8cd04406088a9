// The measured pattern as the routines that fit it take it, in one view: the job's
// point arrays and the counts of the points.
#pragma once

#include <vector>

#include "shared/job_arrays.hpp"

namespace pattern {

// Point i = 1..NSTEP (slot 0 unused): 2-theta in radians (XOBS), the observed values
// (YOBS) and the calculated pattern the last evaluation left (YCAL); NSTEP the points
// read, NPTS the points in use after the last evaluation (with NBKGD 1 and 2 the
// arrays are compacted to the points inside a reflection's range). The weights are the
// job's (pattern data WEIGHT). The view refers to the arrays and to NPTS, which stay
// the owner's; a routine that takes it may write them, so it takes the view by value
// (a const reference would hide the writes, not prevent them).
struct Measured {
  std::vector<double>& XOBS;
  std::vector<double>& YOBS;
  std::vector<double>& YCAL;
  int NSTEP;
  int& NPTS;
};

// The measured pattern as the routines that only read it take it: the same arrays,
// read-only, and the counts as they stand. A reader of it works over points 1..NPTS.
struct MeasuredView {
  const std::vector<double>& XOBS;
  const std::vector<double>& YOBS;
  const std::vector<double>& YCAL;
  int NSTEP;
  int NPTS;
};

// The points the last evaluation kept: with NBKGD 1 and 2 the first NPTS of the
// compacted arrays (what lies beyond them is left over from the points read); every
// point read when no evaluation has counted them (NPTS 0).
inline MeasuredView points_in_use(const shared::JobArrays& J, int NPTS) {
  return {J.XOBS, J.YOBS, J.YCAL, J.NSTEP, NPTS > 0 ? NPTS : J.NSTEP};
}

// The same arrays and counts, read-only.
inline MeasuredView read_only(const Measured& d) { return {d.XOBS, d.YOBS, d.YCAL, d.NSTEP, d.NPTS}; }

}  // namespace pattern
