// How a standard uncertainty is shown in a field of fixed decimals.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "shared/params.hpp"

namespace output {

class Model;

// The s.u. of a refined value as a field of `decimals` decimals (or the integer field
// of a scaled value, decimals 0) shows it: never below one unit of the last decimal, for
// a field of zero, or the "-" that replaces one, marks a value without an s.u. (fixed,
// or bound to another). A zero s.u. (none was computed) stays zero. Every report that
// prints refined s.u.s takes them through here: the lattice, site and displacement
// tables of the listing and the visualisation file.
inline double shown_su(double su, int decimals) {
  return su > 0.0 ? std::max(su, std::pow(10.0, -decimals)) : su;
}

// The s.u. of parameter `slot` for the reports: SIGMA's own for a refined parameter; for
// one a linear constraint ties to others, the tie written as one sum over the refined
// parameters it reaches (through ties of ties), c' V c under the root with c its
// coefficients and V the covariance of those parameters after the final cycle
// (refine::combined_su); 0 for a fixed one.
// SIGMA holds the e.s.d.s in the units of the control input, as the constraints do.
double su_with_ties(const output::Model& m, const shared::SigmaVector& SIGMA, int slot);

// An s.u. field of a table line: Fw.d of the s.u. as shown_su gives it, widened where
// the number fills the field (fortio::spaced_fixed), or, for a value without an s.u.,
// blanks with "-" in the field's last column.
std::string su_text(double su, int w, int d);

}  // namespace output
