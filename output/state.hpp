// The results output's tables of one job.
#pragma once

#include "output/compos.hpp"

namespace output {

struct OutputTables {
  DrawingOccupancy drawing_occupancy;
};


}  // namespace output
