// The arrays the main program owns and hands down to the subsystems.
#pragma once

#include <vector>

#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/vec1.hpp"

namespace shared {

class Model;

// What the main program owns and hands down to the subsystems: the pattern (point i =
// 1..NSTEP, slot 0 unused; 2-theta in radians), the number of points read and the number
// the refinement leaves in use, and the parameters' standard deviations (parameter k =
// 1..NPAR, zero until the final least-squares cycle fills them; a slot not held reads
// zero).
//
// The point arrays grow with the pattern (hold_points); they start with point 1, whose
// angle is the pattern's lower end.
struct JobArrays {
  Vec1<double> XOBS = Vec1<double>(2, 0.0);
  Vec1<double> YOBS = Vec1<double>(2, 0.0);
  Vec1<double> YCAL = Vec1<double>(2, 0.0);
  int NSTEP = 0;
  int NSTEPF = 0;
  SigmaVector SIGMA;
};

// Makes room for points 1..n in main's point arrays and in the per-point tables of the
// pattern (new points as a fresh table holds them); never shrinks. The number of points
// is checked against its limit where it is read or counted.
void hold_points(shared::Model& m, int n);

}  // namespace shared
