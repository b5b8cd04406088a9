// The parameter vector in the units of the control input, for every report and for
// the rewritten control input.
#pragma once

#include <vector>

namespace refine {

// Fills AUSER(1..NPAR) from A (internal units, 1-based): angle-valued parameters in
// degrees, squared ones in degrees squared, each phase's cell as a, b, c, alpha, beta,
// gamma (the angles its crystal system fixes written exactly) taken from the six
// reciprocal-metric elements in A; everything else copied.
void usrpar(const std::vector<double>& A, int NPAR);

}  // namespace refine
