// Arbitrary bytes as a parameter block (the first byte picks NMODE and NSURFR).
#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "control/params.hpp"
#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/radiation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  control::Job job;
  control::Model& m = job.model();
  fuzz::QuietListing quiet(m);
  m.controls() = {};
  // One byte carries both settings: the remainder by 7 gives NMODE 0 to 6 and the quotient, taken
  // modulo 5, gives NSURFR 0 to 4. Byte 23, for example, gives NMODE 2 and NSURFR 3.
  m.controls().NMODE = data[0] % 7;
  m.radiation().NSURFR = (data[0] / 7) % 5;
  m.params() = {};
  m.labels() = {};
  m.ins() = fortio::RecordFile(fuzz::lines_of(data + 1, size - 1));
  try {
    control::setnum(m);
    // The rewind makes inppar start again from the first record after setnum.
    m.ins().rewind();
    control::inppar(m, m.params(), m.labels());
  } catch (const shared::JobStop&) {
  }
  return 0;
}
