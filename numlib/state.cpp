// The accessors of the numerical library's state: members of the current job's instance.
#include "numlib/state.hpp"

#include "numlib/message_impl.hpp"

namespace numlib {

NumlibTables::NumlibTables() { mess_detail::initial_parameters(message_state); }

MessageState& message_state() { return InstalledNumlib::get().message_state; }
ErrorPackage& error_package() { return InstalledNumlib::get().error_package; }
SfminState& sfmin_state() { return InstalledNumlib::get().sfmin_state; }
SilupState& silup_state() { return InstalledNumlib::get().silup_state; }

}  // namespace numlib
