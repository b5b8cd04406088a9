// The parameter vector in the units of the control input, for every report and for
// the rewritten control input.
#pragma once

#include <vector>

namespace refine {

class Model;

// Fills AUSER(1..NPAR) from A (internal units, 1-based): angle-valued parameters in
// degrees, squared ones in degrees squared, each phase's cell as a, b, c, alpha, beta,
// gamma (the angles its crystal system fixes written exactly) taken from the six
// reciprocal-metric elements in A; everything else copied.
void usrpar(Model& m, const std::vector<double>& A, int NPAR);

// The factor by which each parameter in internal units is multiplied to be in the
// units of the control input, for the whole parameter vector (entry 0 unused): 180/pi
// for the angles (the global peak-shift and surface-roughness parameters, the width of
// each individual peak, its second width with NPRFN 2 and its position in NMODE 6, the
// angle-valued profile terms of NPRFN 0 and the moment directions of a magnetic phase),
// (180/pi)² for the four squared-angle profile terms of each phase, 1 for everything
// else. The six cell slots of a phase get 1: the cell changes form, not unit. The one
// table by which values go in (degrad), come out (usrpar) and their standard
// deviations are given (stdev).
//
// Holds at least `slots` factors (slot 0 unused), more where a factor of the layout
// lies beyond them.
std::vector<double> unit_factors(const Model& m, std::size_t slots);

}  // namespace refine
