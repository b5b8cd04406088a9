// The accessors of the results output's tables: members of the current job's instance.
#include "output/state.hpp"

namespace output {

DrawingOccupancy& drawing_occupancy() { return InstalledOutput::get().drawing_occupancy; }

}  // namespace output
