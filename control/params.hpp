// The parameter block of the control input: the parameter-group index table, the
// labelled parameter lines with their refinement codes, the bookkeeping after them,
// the printed parameter names and list, and the change to internal units.
#pragma once

#include <string_view>
#include <vector>

#include "shared/params.hpp"

namespace control {

class Model;

// Sets the parameter-group index table (all but NPPPAR), counts the individual-peak
// labels of the control input into NPPP and clears the first ten per-cycle lists.
// Reads m.ins() from its start and leaves it rewound.
void setnum(control::Model& m);

// Reads the labelled parameter lines from the current position of m.ins()
// through "ENDPARA" into A, ID, NPAR and the label table.
void decpar(control::Model& m, shared::Parameters& P, shared::LabelTable& L);

// Value of one item of a parameter line (at most 20 characters, a number in full);
// `label` and `where` (" (line N of the control input NAME)", or empty) only serve the
// message when it is not one.
double getpar(std::string_view item, std::string_view label, std::string_view where = {});

// Reads the parameter block (decpar) and does the bookkeeping: repeated labels,
// IDIN, A0, NVAR, NVARNO, VSTEP, NLCON, NBGUSE and the checks that the mode and the
// surface-roughness model impose.
void inppar(control::Model& m, shared::Parameters& P, shared::LabelTable& L);

// Names every parameter (PARNAM), turns the "+B" sites into anisotropic parameters and
// prints the parameter list. Needs the sites of all phases and the metric tensors.
void param(const control::Model& m, shared::Parameters& P, const shared::LabelTable& L);

// Metric and reciprocal metric tensor of every phase from its cell in A (input units).
// A cell without a proper metric (zero volume) stops the job.
void celmet(control::Model& m, const std::vector<double>& A);

// Converts A to internal units: angles to radians, squared angles to radians squared,
// each phase's cell to its reciprocal metric tensor (GREC, from celmet).
void degrad(const control::Model& m, std::vector<double>& A);

// The parameter vector (internal units) that the next run starts from when it reads the
// control input rewritten at A (internal units): each value as its text in the rewrite
// reads back, through the reader's units, cell metrics and constraints. The job's
// metrics and AUSER are left as they were.
std::vector<double> rewrite_start_values(control::Model& m, const std::vector<double>& A);

}  // namespace control
