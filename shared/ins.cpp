/*
 * Hands every caller the same process-wide record file.
 */
#include "shared/ins.hpp"

namespace shared {

// Constructed on the first call; callers share its read position.
fortio::RecordFile& ins() {
  static fortio::RecordFile file;
  return file;
}

}  // namespace shared
