// Arbitrary bytes as the drawing-settings block that ends the rutile job's control
// input: the drawing file (command-line position 6, in the scratch folder) is written
// or the job ends through the error stop.
#include <vector>

#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "job_fuzz.hpp"
#include "output/mkflor.hpp"
#include "shared/controls.hpp"
#include "shared/files.hpp"
#include "shared/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  control::Job job;
  control::Model& m = job.model();
  fuzz::QuietListing quiet(m);
  const std::string drawing = (fuzz::scratch_dir() / "job.dat").string();
  if (!fuzz::start_rutile(m, {"", "", "", drawing})) return 0;
  m.controls().NDA = 1;
  m.ins() = fortio::RecordFile(fuzz::lines_of(data, size));
  const auto& P = m.params();
  shared::SigmaVector sigma;
  sigma = std::vector<double>(P.A.size(), 0.001);
  try {
    output::mkflor(m, P.A, sigma);
  } catch (const shared::JobStop&) {
  }
  (void)shared::finish_outputs(m, false);
  return 0;
}
