// Arbitrary bytes as a per-phase reflection-list file (hklm.ph1): a format line and
// index records. The reader either fills the reflection table or ends the job through
// the error stop.
#include <filesystem>

#include "control/job.hpp"
#include "crystal/genref.hpp"
#include "crystal/metric.hpp"
#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "shared/jobend.hpp"
#include "shared/radiation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  control::Job job;
  control::Model& m = job.model();
  fuzz::QuietListing quiet(m);
  // A cell and wavelength whose index bounds (12 at 2-theta = 180 degrees) leave room
  // for the records a reader must take.
  m.metric().GMET[1] = crystal::cell_metric({10.0, 10.0, 10.0, 90.0, 90.0, 90.0});
  m.radiation().WLEN1 = 1.5406;
  m.radiation().HWLEN1 = 0.7703;
  // The reader takes the name relative to the working directory.
  std::filesystem::current_path(fuzz::scratch_dir());
  (void)fuzz::scratch_file("hklm.ph1", data, size);
  try {
    (void)crystal::read_hklm(m, 1, 1);
  } catch (const shared::JobStop&) {
  }
  return 0;
}
