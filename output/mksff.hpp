// The structure-factor list of a Le Bail fit (command-line position 11): every
// reflection of phase 1 with its width, squared structure-factor modulus, d spacing,
// angle, integrated intensity and relative peak height. Given back as position 10 of a
// later run, it is the structure-factor file of the Le Bail start values: the reader
// takes h, k, l, FWHM and |Fo|**2 with "(3I4,2F15.4)".
#pragma once

#include <vector>

namespace output {

class Model;

// The heading line of the list.
extern const char* const kSffHeading;

// Peak height of each reflection of phase 1 (no K-alpha2 copy), indexed by entry
// (slot 0 unused, 0 for the others): the highest value of the profile times the
// absorption and width factors, times YINC. NPRFN 0 searches the maximum within 0.8
// degree of the shifted position, the split profiles take it at that position.
std::vector<double> peak_heights(output::Model& m, const std::vector<double>& A);

// Writes the list. XOBS, NPTS: the points over which the correction factors are
// interpolated. With no positive peak the I/I1 column is 0.
void mksff(output::Model& m, const std::vector<double>& A, const std::vector<double>& XOBS, int NPTS);

}  // namespace output
