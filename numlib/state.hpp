// The numerical library's state of one job: the message system's parameters and
// units, the error package's counts and the one-dimensional minimiser's search.
#pragma once

#include "numlib/errpkg.hpp"
#include "numlib/message.hpp"
#include "numlib/sfmin.hpp"
#include "shared/installed.hpp"

namespace numlib {

struct NumlibTables {
  NumlibTables();
  MessageState message_state;
  ErrorPackage error_package;
  SfminState sfmin_state;
};

using InstalledNumlib = shared::Installed<NumlibTables>;

}  // namespace numlib
