// The values of the parameter block that the control input's reader refuses, kept out
// of the fit, so that no listing, drawing file or rewritten control input carries a
// value the next run would stop on: a least-squares step holds such a parameter at its
// value before the step and moves the others; any other evaluation there (a line search
// of conjugate directions) is refused, as one whose widths the profile refuses is.
#pragma once

#include <string>
#include <vector>

#include "refine/model.hpp"

namespace refine {

// The first parameter the fit moves (any code but 0) whose value in A the reader would
// refuse, with what the listing says of it: "rd, parameter 31 (label AXIAL, line 30 of
// the control input job.ins), to -0.0223, a value the control input refuses (not above
// 0)". The reader's rules: rd (NPRFN 0, NASYM 0) above 0, an occupancy not negative.
struct RefusedValue {
  int i = 0;  // the parameter; 0 none
  std::string text;
};
RefusedValue refused_value(const Model& m, const std::vector<double>& A);

// Puts every parameter of `trial` that refused_value names back to its value in
// `before` (which the reader takes), keeping the last one named for note_held_value.
void hold_refused_values(Model& m, std::vector<double>& trial, const std::vector<double>& before);

// The note of a cycle (least squares) or an iteration (conjugate directions) in which a
// value was held or refused: "Cycle #3: a step would take rd, ...; `what`", for the
// last one, once; nothing when none was. Clears what it says.
void note_held_value(Model& m, const std::string& where, const std::string& what);

}  // namespace refine
