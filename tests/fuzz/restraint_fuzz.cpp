// Arbitrary bytes as the distance/angle listing of the restraints (the first byte
// picks the number of restraints) of the rutile job: the reader takes the restraint
// tables from it or ends the job through the error stop.
#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "job_fuzz.hpp"
#include "refine/restraint_tables.hpp"
#include "refine/restraints.hpp"
#include "shared/controls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  control::Job job;
  control::Model& m = job.model();
  fuzz::QuietListing quiet(m);
  if (!fuzz::start_rutile(m)) return 0;
  m.controls().NCONS = 1 + data[0] % 8;
  try {
    refine::dstlist_lines(m, fuzz::lines_of(data + 1, size - 1), "fuzz.lst");
  } catch (const shared::JobStop&) {
  }
  return 0;
}
