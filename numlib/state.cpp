/*
 * Starts a job's numerical-library state with the message system's initial parameters.
 */
#include "numlib/state.hpp"

#include "numlib/message_impl.hpp"

namespace numlib {

NumlibTables::NumlibTables() { mess_detail::initial_parameters(message_state); }

}  // namespace numlib
