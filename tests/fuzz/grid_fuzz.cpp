// Arbitrary bytes as the grid file of NPAT = 3 (fort.7, framed binary records): it is
// taken or refused through the error stop.
#include <unistd.h>

#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "output/out20.hpp"
#include "shared/jobend.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The grid file is read from the working folder: the scratch folder's.
  static const bool moved = ::chdir(fuzz::scratch_dir().c_str()) == 0;
  if (!moved) return 0;
  fuzz::scratch_file(output::kGridFile, data, size);
  try {
    output::check_grid_file();
  } catch (const shared::JobStop&) {
  }
  return 0;
}
