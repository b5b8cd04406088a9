// The job control's tables of one job.
#pragma once

#include "control/dispatch.hpp"

namespace control {

struct ControlTables {
  Drivers drivers;
};


}  // namespace control
