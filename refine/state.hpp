// The refinement's tables of one job: the packed inverse normal matrix and variance
// factors, and the restraint table with its penalty.
#pragma once

#include "refine/cdtables.hpp"
#include "refine/restraint_tables.hpp"
#include "refine/tables.hpp"

namespace refine {

struct RefinementTables {
  RefineTables tables;
  RestraintTables restraint_tables;
  CondirTables condir;
};


}  // namespace refine
