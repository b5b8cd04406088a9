// The profile values and occupancies that the control input's reader refuses (rd, the
// places after rd and As, eta_H0 and m_H0, a negative occupancy), kept out of the fit,
// so that a rewritten control input does not carry one of them for the next run to stop
// on (the cell's checks and an occupancy past its field are not judged here): a
// least-squares step holds such a refined parameter at its value before the step and
// moves the others (a fit that meets such a limit tends to stay at it: refusing the
// whole step would stop the others too). A constrained parameter is not held: its value
// follows the refined ones through its constraint, so a step that takes it there is
// refused, as is any other evaluation there (a line search of conjugate directions),
// and as one whose widths the profile refuses at a reflection is. Such a refusal of a
// least-squares trial is named, and a cycle that would fail on it holds those widths
// in the same way (put_back_refused_widths).
#pragma once

#include <string>
#include <vector>

#include "refine/model.hpp"

namespace refine {

// The first parameter the fit moves (any code but 0) whose value in A the reader would
// refuse, with what the listing says of it: "rd, parameter 31 (label AXIAL, line 30 of
// the control input job.ins), to -0.0223, a value the control input refuses (not above
// 0)". The reader's rules: rd (NPRFN 0, NASYM 0) above 0 and the next profile parameter
// 0; with NASYM 1 the one after As 0; eta_H0 (m_H0) of the split profiles not 0; an
// occupancy not negative. Not the widths of phase 1 at the highest angle, which the
// reader wants positive too: fits pass through negative ones there and come back (the
// zincite fit of the CIF tests, U below 0 from cycle 3 to 8), and a trial refused there
// would have stopped them.
struct RefusedValue {
  int i = 0;  // the parameter named; 0 none
  std::string text;
  std::string at_value;  // the same of a value reached: "rd, parameter 31 (...), is -0.0223, a value ..."
};
RefusedValue refused_value(const Model& m, const std::vector<double>& A);

// What the next run would stop on in the final values A of a fit, naming the
// parameters: a value refused_value names, or what a fresh start at A stops on
// (pattern::fresh_start_refusal: the widths of phase 1 negative at the highest angle,
// or at any reflection the start generates up to its window's top, which a fit may
// pass through but must not end at); empty when it reads them.
std::string refused_final_values(Model& m, const std::vector<double>& A);

// Puts the parameters of `trial` that refused_value names back to their values in
// `before` (which the reader takes), until it names none, keeping the last one's text
// for note_held_value; returns the parameters put back.
std::vector<int> hold_refused_values(Model& m, std::vector<double>& trial, const std::vector<double>& before);

// After a trial at `trial` that the profile refused for a width (the parameters of
// which ProfileStatus::WIDTHS names): with `hold`, puts those parameters the step moved
// back to their values in `before`, and keeps the note of the refusal
// (note_refused_width). True when it put any back; false when the refusal was for
// something else, or nothing was put back (the trial is then refused, and the note says
// so).
bool put_back_refused_widths(Model& m, std::vector<double>& trial, const std::vector<double>& before, bool hold);

// Keeps the text of the width refusal that ProfileStatus holds for note_held_value
// (RefineTables::HELD_WIDTH): the fit holds those parameters (`held`) or does not go
// there.
void note_refused_width(Model& m, bool held);

// The note of a cycle (least squares) or an iteration (conjugate directions) in which a
// value was held or refused: "Cycle # 3: a step would take rd, ...; the fit holds it at
// its value before the step." (or "...; the fit does not go there."), for the last one,
// once, then on a line of its own the same for the last width refused; nothing when
// none was. Clears what it says.
void note_held_value(Model& m, const std::string& where);

}  // namespace refine
