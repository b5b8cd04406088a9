// Where the job sequence reaches work of a subsystem that this build does not have
// yet, it stops here rather than pretending to have done it.
#pragma once

#include <string_view>

namespace control {

// Ends the job through the error stop: "<what> (<routine>) is not available in this
// build of VORNIK".
[[noreturn]] void not_available(std::string_view routine, std::string_view what);

}  // namespace control
