// The results output's tables of one job.
#pragma once

#include "output/compos.hpp"
#include "shared/installed.hpp"

namespace output {

struct OutputTables {
  DrawingOccupancy drawing_occupancy;
};

using InstalledOutput = shared::Installed<OutputTables>;

}  // namespace output
