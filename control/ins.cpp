/*
 * Keeps one record file for the whole process, constructed on first call.
 */
#include "control/ins.hpp"

namespace control {

fortio::RecordFile& ins() {
  static fortio::RecordFile file;
  return file;
}

}  // namespace control
