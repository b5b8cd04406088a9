/*
 * Gives every caller the same phase table, built on first use.
 */
#include "shared/phases.hpp"

namespace shared {

PhaseTable& phases() {
  static PhaseTable t;
  return t;
}

}  // namespace shared
