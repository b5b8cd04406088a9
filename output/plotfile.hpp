// What the two writers of the plot file (command-line position 4) share: the observed
// peak position of a reflection and the numbers inside IGOR command lines.
#pragma once

#include <string>

#include "shared/fortio/file_text.hpp"

namespace output {

class Model;

// Observed peak position of reflection k in degrees: 2-theta less the peak shift of the
// profile function in use (PSHIFT0 for NPRFN 0, PSHIFT1 for 1 to 3); 0 for any other
// NPRFN.
double posdiff(const output::Model& m, int k);

// An integer inside an IGOR command (a wave number, a plot option), right-justified in
// w columns. A value wider than its columns keeps all its digits: asterisks would make
// the command invalid and a wave name ambiguous.
std::string igor_number(int value, int w);

// The two IGOR axis-label commands, in Times at the font size code `size` (PLTOPT(10)):
// "Intensity" on the left, 2-theta / degrees (in the Symbol font) at the bottom.
void igor_axis_labels(fortio::FileText& out, int size);

}  // namespace output
