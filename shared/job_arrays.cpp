/*
 * Hands out one process-wide JobArrays, built on the first call.
 */
#include "shared/job_arrays.hpp"

namespace shared {

JobArrays& job_arrays() {
  static JobArrays j;
  return j;
}

}  // namespace shared
