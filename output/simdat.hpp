// The simulated pattern in the plot file (command-line position 4): the calculated
// pattern of a simulation scaled to a fixed maximum, in the layout NPAT chooses.
#pragma once

#include <string>
#include <vector>

namespace output {

class Model;

// Scales YCAL(1..NPTS) in place so that its largest value, cut to an integer, becomes
// 100000 (NPAT 2) or 100 (every other layout), then writes the plot file: NPAT 2 counts
// and integers, 4 one column line per point, 5 IGOR Pro text; 3 stops the job (no grid
// file exists in a simulation); any other NPAT writes nothing. XOBS is 2-theta of each
// point (radians, 1-based), DSTEP the step (radians), NREFL the reflection table's size.
void simdat(output::Model& m, std::vector<double>& YCAL, int NPTS, const std::string& title,
            const std::vector<double>& XOBS, double DSTEP, int NREFL);

}  // namespace output
