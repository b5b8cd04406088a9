// Per-cycle parameter lists of a staged least-squares refinement: list i names the
// parameters varied in cycle i; later cycles vary every parameter of code 1. The
// lists are either given in the control input (NAUTO 1, parnum) or built from the
// refinement codes and the parameter layout (NAUTO 2 or 3, autseq).
//
//   SCALE BKGR /
//   SCALE BKGR CELLA /
//   O1,x O1,B /
//   }
#pragma once

#include <string_view>
#include <vector>

#include "shared/params.hpp"

namespace control {

class Model;

// Reads the lists from the current line of m.ins() through the closing "}",
// echoing them to the listing. Items are parameter references separated by blanks;
// "/" ends a list; a line that ends in an item without "/" is continued by the next.
void parnum(control::Model& m, const shared::Parameters& P, const shared::LabelTable& L, shared::CycleLists& C);

// Checks that parameter q may be varied in a cycle (1..NPAR, code 1) and counts it;
// otherwise prints the reason, and below it `named` (where the parameter was named, as
// "(reference SHIFT,2 in cycle list 1, line 54 of the control input x.ins: SHIFT,2 /)")
// when given, and ends the job.
void chkid(const control::Model& m, int q, const std::vector<int>& ID, int NPAR, int& counter,
           std::string_view named = {});

// Builds the automatic sequence: background and scale factors; the profile in three or
// four steps; cells; preferred orientation; structure; individual peaks in up to three
// steps. Each step that varies at least one parameter of code 1 becomes a list.
void autseq(const control::Model& m, const shared::Parameters& P, shared::CycleLists& C);

}  // namespace control
