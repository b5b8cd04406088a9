// The accessors of the refinement's tables: members of the current job's instance.
#include "refine/state.hpp"

namespace refine {

RefineTables& tables() { return InstalledRefine::get().tables; }
RestraintTables& restraint_tables() { return InstalledRefine::get().restraint_tables; }

}  // namespace refine
