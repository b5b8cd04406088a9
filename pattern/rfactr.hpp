// Reliability factors of the fit: the profile R factors, the expected R factor, the
// goodness of fit and two Durbin-Watson statistics on one listing line; with the full
// report also the integrated intensities of every reflection and per phase the
// integrated-intensity and structure-factor R factors.
#pragma once

#include <fstream>
#include <memory>
#include <vector>

namespace pattern {

class Model;

// The point indices of one pattern (sums in double precision).
struct PointIndices {
  double Rwp = 0.0, Rp = 0.0, RR = 0.0, Re = 0.0, S = 0.0, d1 = 0.0, d2 = 0.0;
};

// Indices of points 1..N of the 1-based arrays: weights WEIGHT, or 1/yobs when
// WEIGHT(1) is 0; background BKG; NVAR refined variables.
PointIndices point_indices(const Model& m, const std::vector<double>& YCAL, const std::vector<double>& YOBS, int N);

// IWRITE 0: the one line of indices. IWRITE 1: the full report (heading, the line,
// ICAL/IOBS/IRSTAT of every reflection, the per-phase lines and, for the IGOR plot
// layout, the head and the reflection curves of the plot file).
// The plot file (command-line position 4) that the full report opens; the pattern-file
// writer appends to it.
std::unique_ptr<std::ofstream>& plot_file();

void rfactr(const Model& m, const std::vector<double>& A, const std::vector<double>& X, const std::vector<double>& YCAL,
            const std::vector<double>& YOBS, int N, int IWRITE);

}  // namespace pattern
