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

void rfactr(Model& m, const std::vector<double>& A, const std::vector<double>& X, const std::vector<double>& YCAL,
            const std::vector<double>& YOBS, int N, int IWRITE);

}  // namespace pattern
