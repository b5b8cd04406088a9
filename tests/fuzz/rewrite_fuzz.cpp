// Arbitrary bytes as the control input that the rutile job rewrites with its refined
// parameters (the first byte picks NMODE): the new text is made or the job ends
// through the error stop.
#include <string_view>

#include "control/model.hpp"
#include "control/preproc.hpp"
#include "fuzz_support.hpp"
#include "job_fuzz.hpp"
#include "output/overwr.hpp"
#include "shared/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  control::Job job;
  control::Model& m = job.model();
  fuzz::QuietListing quiet(m);
  if (!fuzz::start_rutile(m)) return 0;
  const auto& P = m.params();
  control::LineTypeState state;
  try {
    (void)output::rewrite_control_input(fuzz::lines_of(data + 1, size - 1), m.labels(), P.AUSER, P.IDIN, data[0] % 7,
                                        [&](std::string_view line) {
                                          control::lintyp(line, state);
                                          return state.IPARA == 1;
                                        });
  } catch (const shared::JobStop&) {
  }
  return 0;
}
