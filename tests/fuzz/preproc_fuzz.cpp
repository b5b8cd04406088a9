// Arbitrary bytes as a control input: the preprocessor either gives records or ends the
// job through the error stop; nothing else may happen.
#include "shared/jobend.hpp"
#include "control/preproc.hpp"
#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  control::Job job;
  control::Model& m = job.model();
  fuzz::QuietListing quiet(m);
  try {
    (void)control::preprocess(m, fuzz::lines_of(data, size));
  } catch (const shared::JobStop&) {
  }
  return 0;
}
