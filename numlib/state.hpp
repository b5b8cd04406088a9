// The numerical library's state of one job: the message system's parameters and
// units, the error package's counts, the one-dimensional minimiser's search and the
// table interpolation's last nodes and options.
#pragma once

#include <mutex>

#include "numlib/errpkg.hpp"
#include "numlib/message.hpp"
#include "numlib/sfmin.hpp"
#include "numlib/silup_state.hpp"

namespace numlib {

struct NumlibTables {
  NumlibTables();
  MessageState message_state;
  ErrorPackage error_package;
  SfminState sfmin_state;
  SilupState silup_state;
  std::once_flag machine_noted;  // the machine's self-check line is in this job's listing
};


}  // namespace numlib
