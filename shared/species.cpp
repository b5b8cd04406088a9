/*
 * Keeps one species table for the whole process, constructed on first call.
 */
#include "shared/species.hpp"

namespace shared {

Species& species() {
  static Species s;
  return s;
}

}  // namespace shared
