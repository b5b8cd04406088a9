// The correlation matrix of the refined variables and the table of the pattern, added
// to the listing at the fullest printed output.
#pragma once

#include <vector>

#include "pattern/measured.hpp"

namespace output {

class Model;

// With NPRINT = 2 writes the correlation matrix (whole-number percentages, blocks of
// 19 columns, each variable labelled by its parameter number) and the pattern table
// (pages of 300 points in five columns of 60: 2-theta in degrees, NINT(yobs),
// NINT(ycalc)); any other NPRINT writes nothing. COVMAT is the packed inverse normal
// matrix over the NVAR refined variables (element (i, j), i <= j, at j(j-1)/2 + i,
// slot 0 unused); ID(1..NPAR) the refinement codes; the view's XOBS (radians), YOBS
// and YCAL points 1..NPTS. A correlation whose diagonal elements are not both positive (no
// least-squares cycle ran, or the matrix is missing) prints as "-".
void list2(const output::Model& m, const std::vector<double>& COVMAT, const std::vector<int>& ID, const pattern::MeasuredView& d,
           int NPAR, int NVAR, int NPRINT);

// The driver entry of the main program: the job's inverse normal matrix with the cell
// slots as the cell constants (refine::labelled_covariance), codes and point arrays.
void list2_job(const output::Model& m);

}  // namespace output
