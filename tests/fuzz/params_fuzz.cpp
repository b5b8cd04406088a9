// Arbitrary bytes as a parameter block (the first byte picks NMODE and NSURFR).
#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "control/params.hpp"
#include "fuzz_support.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/radiation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::QuietListing quiet;
  shared::controls() = {};
  shared::controls().NMODE = data[0] % 7;
  shared::radiation().NSURFR = (data[0] / 7) % 5;
  shared::params() = {};
  shared::labels() = {};
  shared::ins() = fortio::RecordFile(fuzz::lines_of(data + 1, size - 1));
  try {
    control::setnum();
    shared::ins().rewind();
    control::inppar(shared::params(), shared::labels());
  } catch (const shared::JobStop&) {
  }
  return 0;
}
