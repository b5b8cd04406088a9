// The refined-variable map of each stage of a refinement, and the recalculation flags
// that tell the pattern model what the varied parameters make stale.
#pragma once

#include <vector>

namespace refine {

class Model;

// Rebuilds ID, NVARNO and NVAR for parameters 1..NPAR. Cycle c <= NCYCLS is stage c of
// a staged refinement: a parameter refined as read (any code but 0 and 2) is refined
// only when stage list c names it; constrained parameters stay constrained. Any later
// cycle restores the codes as read. Variables are numbered in parameter order.
void setvar(Model& m, int c, int NPAR);

// Sets NEWLAT, NEWSF, NEWPRF and NEWPO of every phase from the codes ID (1-based).
void setnew(Model& m, const std::vector<int>& ID);

}  // namespace refine
