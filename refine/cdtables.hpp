// The counters of the conjugate-direction method and the parameter values of its last
// objective evaluation, shared by the driver, the minimiser and the line search.
#pragma once

#include <vector>

namespace refine {

struct CondirTables {
  int N = 0;            // refined variables (a copy of NVAR)
  int NFUNCT = 0;       // evaluations made by the minimiser and the line search
  int NDRV = 0;         // derivative evaluations: none in this method, printed by one message
  int ITER = 0;         // iterations ended without convergence
  int NREPL = 0;        // directions replaced by an iteration's displacement (for the record)
  int print_level = 0;  // a copy of NPRINT, 0 to 2
  double OF = 0.0;      // the objective (AOF) at the current packed values
  // APREV: the full parameter vector at the last evaluation (1-based, slot 0 unused).
  // The change test compares trial values with it, so an unchanged point is never
  // evaluated twice.
  std::vector<double> APREV;
};

}  // namespace refine
