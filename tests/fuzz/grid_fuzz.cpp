// Arbitrary bytes as the grid file of NPAT = 3 (fort.7, framed binary records): it is
// taken or refused through the error stop.
#include <unistd.h>

#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "output/out20.hpp"
#include "shared/job_arrays.hpp"
#include "shared/jobend.hpp"
#include "shared/units.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The grid file is read from the working folder: the scratch folder's.
  static const bool moved = ::chdir(fuzz::scratch_dir().c_str()) == 0;
  if (!moved) return 0;
  fuzz::scratch_file(output::kGridFile, data, size);
  // Data from 10 to 100 degrees, which the grid must meet.
  control::Job job;
  auto& J = job.model().job_arrays();
  J.NSTEP = 2;
  J.XOBS.hold(2);
  J.XOBS[1] = 10.0 * shared::kDataDegToRad;
  J.XOBS[2] = 100.0 * shared::kDataDegToRad;
  try {
    output::check_grid_file(job.model());
  } catch (const shared::JobStop&) {
  }
  return 0;
}
