/*
 * Words the error stop for work this build lacks.
 */
#include "control/seams.hpp"

#include <string>

#include "shared/jobend.hpp"

namespace control {

// Declared [[noreturn]], so jobend must never come back here.
void not_available(std::string_view routine, std::string_view what) {
  shared::jobend(std::string(what) + " (" + std::string(routine) + ") is not available in this build of VORNIK");
}

}  // namespace control
