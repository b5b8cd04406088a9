/*
 * Hands every caller the same process-wide constraint table, constructed on the first call.
 */
#include "shared/constraints.hpp"

namespace shared {

LinearConstraints& linear_constraints() {
  static LinearConstraints t;
  return t;
}

}  // namespace shared
