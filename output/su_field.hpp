// How a standard uncertainty is shown in a field of fixed decimals.
#pragma once

#include <algorithm>
#include <cmath>

namespace output {

// The s.u. of a refined value as a field of `decimals` decimals (or the integer field
// of a scaled value, decimals 0) shows it: never below one unit of the last decimal, for
// a field of zero, or the "-" that replaces one, marks a value without an s.u. (fixed,
// or bound to another). A zero s.u. (none was computed) stays zero. Every report that
// prints refined s.u.s takes them through here: the lattice, site and displacement
// tables of the listing and the visualisation file.
inline double shown_su(double su, int decimals) {
  return su > 0.0 ? std::max(su, std::pow(10.0, -decimals)) : su;
}

}  // namespace output
