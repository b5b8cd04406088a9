// The objective function of every refinement method: the weighted sum of squared
// residuals of the pattern plus the penalty of the distance and angle restraints.
#pragma once

#include <vector>

#include "pattern/measured.hpp"

namespace refine {

class Model;

// Returned for a parameter set the pattern model refuses (the single-precision 1.0E20,
// as every refinement method compares it).
inline constexpr double kRejectedValue = static_cast<double>(1.0e20F);

// AOF = OF + PF for the parameters A (1-based, internal units).
// - NUPDAT 1 has the pattern model refresh every per-reflection quantity from A first
//   (its constrained elements are rewritten); 0 uses them as they stand.
// - With NBKGD other than 0 and 3 the points are first restored from the untouched copy
//   of the full pattern (taken on the first call if the job has not taken it) and then
//   compacted to those inside the profile range of a reflection; NPTS is then their
//   number, else NSTEP.
// - OF sums w (yobs - ycalc)**2 over points 1..NPTS, filling YCAL(1..NPTS); PF, stored in
//   the restraint table, sums T t**2 over the restraints.
// IOK is 1 when the value was computed. When the refresh refuses A, IOK holds its status
// and kRejectedValue is returned with the point arrays, YCAL, NPTS and PF untouched;
// likewise (IOK kRefreshRefused, RefineTables::HELD saying why) when a parameter the fit
// moves holds a value the control input refuses (refine/value_limits.hpp).
// The view `pts` is taken as what it is, the owner's arrays and NPTS, which aoffn writes
// (YCAL; with the compaction XOBS, YOBS and NPTS).
double aoffn(Model& m, pattern::Measured pts, std::vector<double>& A, int NUPDAT, int& IOK);

}  // namespace refine
