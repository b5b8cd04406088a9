// Arbitrary bytes as the structure-factor file (command-line position 10): the
// reflections are read or the job ends through the error stop.
#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "pattern/memfile.hpp"
#include "pattern/model.hpp"
#include "shared/jobend.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  control::Job job;
  control::Model& m = job.model();
  fuzz::QuietListing quiet(m);
  m.set_command_line({"job.ins", "", "", "", "", "", "", "", "", fuzz::scratch_file("job.sff", data, size)});
  try {
    pattern::rdsff(m);
  } catch (const shared::JobStop&) {
  }
  return 0;
}
