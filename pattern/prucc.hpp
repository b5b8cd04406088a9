// The reciprocal cell of every phase: its metric brought into line with the direct
// metric, and its report in the listing.
#pragma once

namespace pattern {

class Model;

// GREC of every phase set to the inverse of its GMET. The job needs this whatever is
// printed, so it is kept apart from the report.
void prucc_metric(Model& m);

// prucc_metric, then, when `print`, for every phase the lines "Dimensions of the
// reciprocal cell for <name>" with a*, b*, c*, alpha*, beta*, gamma* and the volumes
// of the reciprocal and the direct cell.
void prucc(Model& m, bool print = true);

}  // namespace pattern
