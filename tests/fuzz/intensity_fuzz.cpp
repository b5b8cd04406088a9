// Arbitrary bytes as the intensity data file (the first byte picks NBEAM and NEXC):
// the reader either gives points or ends the job through the error stop.
#include <vector>

#include "control/job.hpp"
#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "pattern/rdint.hpp"
#include "pattern/model.hpp"
#include "shared/controls.hpp"
#include "shared/jobend.hpp"
#include "shared/pattern_data.hpp"
#include "shared/platform.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  control::Job job;
  control::Model& m = job.model();
  fuzz::QuietListing quiet(m);
  m.set_command_line({"job.ins", fuzz::scratch_file("data.int", data + 1, size - 1)});
  m.controls().NBEAM = data[0] % 3;
  const int nexc = (data[0] / 3) % 2;
  auto& d = m.pattern_data();
  d.NEXREG = 1;
  d.EXREG[1] = {20.0, 21.0};
  std::vector<double> x, y;
  double start = 0.0, step = 0.0;
  try {
    (void)pattern::rdint(m, start, step, nexc, x, y);
  } catch (const shared::JobStop&) {
  }
  return 0;
}
