// The background under the observed pattern as the background file (command-line
// position 3) gives it: a short table of background points through which a curve is
// laid (NBKGD 1), or one background value per data point (NBKGD 2 and above).
#pragma once

#include <span>
#include <vector>

namespace pattern {

class Model;

// Lays the curve of the background points TB (2-theta, degrees as read) and BB
// (background; zero or below marks a point whose value is smoothed from the observed
// pattern) through the NBP points of the table, and fills BKG(1..NSTEP) at XOBS.
// Prints the table; TB becomes radians and the smoothed values replace their marks.
// Arrays are 1-based (element 0 unused).
void smint(Model& m, std::span<double> TB, std::span<double> BB, const std::vector<double>& XOBS,
           const std::vector<double>& YOBS, int NBP, int NSTEP);

// Reads one background value per point of the intensity file from command-line file 3,
// drops the pairs inside the excluded regions when NEXC is 1, and fills BKG and BKGF
// with the NSTEP values that remain.
void rdbkgd(Model& m, int NSTEP, int NEXC);

}  // namespace pattern
