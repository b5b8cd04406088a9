// The arrays the main program owns and hands down to the subsystems.
#pragma once

#include <vector>

#include "shared/params.hpp"
#include "shared/pattern_data.hpp"

namespace shared {

// What the main program owns and hands down to the subsystems: the pattern (point i =
// 1..NSTEP, slot 0 unused; 2-theta in radians), the number of points read and the number
// the refinement leaves in use, and the parameters' standard deviations (parameter k =
// 1..NPAR, zero until the final least-squares cycle fills them).
struct JobArrays {
  std::vector<double> XOBS = std::vector<double>(kMaxPoints + 1, 0.0);
  std::vector<double> YOBS = std::vector<double>(kMaxPoints + 1, 0.0);
  std::vector<double> YCAL = std::vector<double>(kMaxPoints + 1, 0.0);
  int NSTEP = 0;
  int NSTEPF = 0;
  std::vector<double> SIGMA = std::vector<double>(shared::kMaxPar + 1, 0.0);
};
JobArrays& job_arrays();

}  // namespace shared
