// The refined crystal structure of one phase (NDA) as a text file for a structure-
// drawing program (command-line position 6): name, symmetry header, the linear
// constraints between site parameters, the site parameters with their refinement flags
// and variance-covariance matrix, the cell with its standard uncertainties, every
// symmetry operation with the centring translations and the inversion, and the drawing
// settings copied from the control input.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "shared/fortio/file_text.hpp"
#include "shared/params.hpp"

namespace output {

class Model;

// One operation line: each row's translation (plus 1 when negative) and its two
// rotation codes (column numbers of the row's +-1 entries, signed like the entry).
fortio::FileText tvror(double T1, double T2, double T3, const std::array<int, 6>& C);

// The operation (when FLAG is not 0) and its copies shifted by the centring
// translations of the hkl condition code LC, as operation lines.
fortio::FileText cenops(const std::array<double, 3>& T, const std::array<int, 6>& C, int LC, int FLAG);

// The operation lines of phase p: its listed operations but the identity, the centring
// copies of all of them and, for a centrosymmetric phase, the inverted ones with theirs.
fortio::FileText operation_lines(const output::Model& m, int p);

// Writes the file for phase NDA. A settings line whose first ten columns are not two
// integer fields stops the job with a message naming the line.
void mkflor(output::Model& m, const std::vector<double>& A, const shared::SigmaVector& SIGMA);

// Reads the drawing-settings lines from where the control input stands, as mkflor
// will, and stops the job at a line mkflor would refuse; the read position is moved.
void check_drawing_settings(output::Model& m);

}  // namespace output
