// Linear constraints: the block of lines after the parameter block that ties each
// parameter of refinement code 2 to others, A(i) = c + c1*A(j1) + c2*A(j2) + ...
//
//   A(Fe1,x)=A(O1,x); A(Fe1,y)=0.5-A(O1,y)
//   A(Fe1,B)=1.5*A(O1,B)+0.25
//   }
//
// The block is echoed to the listing under "Linear constraints" and decoded into the
// linear-constraint table (shared/constraints.hpp).
#pragma once

#include <string_view>

#include "shared/params.hpp"

namespace control {

class Model;

// Reads the block from the current line of m.ins(): exactly P.NLCON
// constraints, one or more per line separated by ";", then "}" in column 1. With
// NLCON 0 a block left in the control input is passed over. Fills the table afresh.
void constr(control::Model& m, const shared::Parameters& P, const shared::LabelTable& L);

// Decodes one constraint (blanks anywhere are ignored) into the entry of its
// left-hand side, which must be a parameter of code 2 not yet constrained.
int lincon(control::Model& m, std::string_view constraint, const shared::Parameters& P, const shared::LabelTable& L);

}  // namespace control
