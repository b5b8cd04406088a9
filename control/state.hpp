// The job control's tables of one job.
#pragma once

#include "control/dispatch.hpp"
#include "shared/installed.hpp"

namespace control {

struct ControlTables {
  Drivers drivers;
};

using InstalledControl = shared::Installed<ControlTables>;

}  // namespace control
