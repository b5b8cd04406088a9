// The structure-visualisation file (*.pqd, command-line position 12) brought up to
// date: its lattice lines after "CELLP" and the site lines of phase 1 take the refined
// values and their estimated standard deviations; every other line is kept.
#pragma once

#include <string>
#include <vector>

#include "shared/params.hpp"

namespace output {

class Model;

// The new lines of a visualisation file from its old ones. A (internal units) gives
// g, x, y, z of each site of phase 1, AUSER the cell in input units, SIGMA the e.s.d.s.
// Stops the job when there is no "CELLP" line or the file ends inside the block, and
// when a value does not fit its field: `given` says the values are the control input's
// (the message then names the value and its parameter line), not the refined ones (the
// file is then left unchanged).
std::vector<std::string> update_pqd(const output::Model& m, const std::vector<std::string>& lines,
                                    const std::vector<double>& A, const std::vector<double>& AUSER,
                                    const shared::SigmaVector& SIGMA, bool given = false);

// Rewrites the file of position 12 when the argument names an existing file; does
// nothing otherwise. The new text is staged (shared::stage_rewrite): the file is
// replaced only once the job's listing is written whole.
void update_lpp(output::Model& m, const std::vector<double>& A, const shared::SigmaVector& SIGMA);

// The same file checked before the work, with the values as they stand: a file that is
// past its bounds or that the update could not take (no "CELLP" line, a block cut
// short) stops the job before anything is written.
void check_pqd(output::Model& m);

}  // namespace output
