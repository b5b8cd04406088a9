/*
 * Keeps one process-wide set of controls, returned by reference, so one caller's change reaches
 * all.
 */
#include "shared/controls.hpp"

namespace shared {

Controls& controls() {
  static Controls c;
  return c;
}

}  // namespace shared
