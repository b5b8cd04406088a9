/*
 * Hands out the conjugate-direction tables of the installed refinement state.
 */
#include "refine/cdtables.hpp"

#include "refine/state.hpp"

namespace refine {

// A reference, not a copy: writes through it change that state.
CondirTables& condir_tables() { return InstalledRefine::get().condir; }

}  // namespace refine
