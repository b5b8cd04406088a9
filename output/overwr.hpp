// The control input rewritten after a refinement: every labelled parameter line
// carries the refined values in the units of the control input, each in the shortest
// text that reads back to it (seven significant digits at least), followed by the
// refinement codes as they were given; every other line is kept.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/params.hpp"

namespace output {

class Model;

// Whether a line of the control input opens the parameter section (its first labelled
// parameter line). Called for the lines in order from the first; it may keep state.
using LabelLineTest = std::function<bool(std::string_view line)>;

// The text of v for the rewritten control input: the shortest of at least seven
// significant digits that reads back to v, within `width` characters (the value
// field holds 14); where no text of that width reads back, the one with the most digits
// that fits, and never fewer than seven. Fixed for 0.1 <= v < 1.0E7, otherwise a
// mantissa and a shortened exponent ("12345.678", "5.0E-2", "-1.234567E6", "0.0").
std::string a2num(double v, int width = 14);

// The new line or lines of label L (1-based) with m = NPLBL[L] values from AUSER and
// codes from IDIN, starting at parameter K = first_param(L): at most four lines, as
// the parameter reader takes them, the value texts shortened together where the
// longest would need more. Stops the job (the file not yet touched) on a value that
// is not finite or on values that need more than four lines even with seven digits.
std::vector<std::string> wlaid(const shared::LabelTable& T, int L, const std::vector<double>& AUSER,
                               const std::vector<int>& IDIN, int NMODE);

// The values of AUSER as the next run reads them from the rewrite: each labelled value
// from its text as wlaid writes it, which holds fewer digits than the value where no text
// of its width reads back to it (every other entry as it is).
std::vector<double> rewritten_values(const shared::LabelTable& T, const std::vector<double>& AUSER,
                                     const std::vector<int>& IDIN, int NMODE);

// The whole rewritten control input from its old lines: lines up to the first one the
// test takes for a parameter line are copied, the parameter section is rewritten label
// by label (newpar), the rest is copied. Trailing blanks are dropped; no line is cut.
// Every remark of a label's old lines stays where the next run reads the label as it
// was written: one after "#" on the new line of its rank, one beyond column 80 on the
// label's last line (the one that completes it), or on a comment line of its own after
// the label where its line would pass 150 columns. Blank and comment lines, also among
// a label's lines, are kept as they were.
// Stops the job on a label beyond column 80 and on a file that ends before all labels
// were found.
std::vector<std::string> rewrite_control_input(const std::vector<std::string>& lines, const shared::LabelTable& T,
                                               const std::vector<double>& AUSER, const std::vector<int>& IDIN,
                                               int NMODE, const LabelLineTest& is_label_line);

// Rewrites the control input file `path` (command-line position 1) with the values of
// A (internal units; AUSER is brought up to date from it first). The new text is staged
// (shared::stage_rewrite): the file is replaced only once the job's listing is written
// whole, and a stop before that leaves it as it was.
void overwr(output::Model& m, const std::string& path, const std::vector<double>& A, int NPAR,
            const shared::LabelTable& T, const LabelLineTest& is_label_line);

}  // namespace output
