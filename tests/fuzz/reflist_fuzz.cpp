// Arbitrary bytes as a per-phase reflection-list file (hklm.ph1): a format line and
// index records. The reader either fills the reflection table or ends the job through
// the error stop.
#include <filesystem>

#include "control/job.hpp"
#include "crystal/genref.hpp"
#include "fuzz_support.hpp"
#include "shared/jobend.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietListing quiet;
  control::Job job;
  // The reader takes the name relative to the working directory.
  std::filesystem::current_path(fuzz::scratch_dir());
  (void)fuzz::scratch_file("hklm.ph1", data, size);
  try {
    (void)crystal::read_hklm(1, 1);
  } catch (const shared::JobStop&) {
  }
  return 0;
}
