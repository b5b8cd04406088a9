// Arbitrary bytes as the control input past the parameter block of the rutile job:
// the pattern sections, the refinement controls and the output controls are read from
// them (the intensity data being the job's own), or the job ends through the error stop.
#include "control/model.hpp"
#include "control/sections.hpp"
#include "fuzz_support.hpp"
#include "job_fuzz.hpp"
#include "shared/controls.hpp"
#include "shared/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  control::Job job;
  control::Model& m = job.model();
  fuzz::QuietListing quiet(m);
  if (!fuzz::start_rutile(m)) return 0;
  m.ins() = fortio::RecordFile(fuzz::lines_of(data, size));
  try {
    control::run_pattern_sections(m);
    control::read_method_controls(m);
    if (m.controls().NLESQ == 2)
      control::read_condir_controls(m);
    else
      control::read_lesq_controls(m);
    (void)control::read_output_controls(m);
  } catch (const shared::JobStop&) {
  }
  (void)shared::finish_outputs(m, false);
  return 0;
}
