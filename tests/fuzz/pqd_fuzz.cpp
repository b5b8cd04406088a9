// Arbitrary bytes as the visualisation file (*.pqd) that the rutile job updates with
// its cell and sites: the new text is made or the job ends through the error stop.
#include <vector>

#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "job_fuzz.hpp"
#include "output/update_lpp.hpp"
#include "shared/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  control::Job job;
  control::Model& m = job.model();
  fuzz::QuietListing quiet(m);
  if (!fuzz::start_rutile(m)) return 0;
  const auto& P = m.params();
  shared::SigmaVector sigma;
  sigma = std::vector<double>(P.A.size(), 0.001);
  try {
    (void)output::update_pqd(m, fuzz::lines_of(data, size), P.A, P.AUSER, sigma);
  } catch (const shared::JobStop&) {
  }
  return 0;
}
