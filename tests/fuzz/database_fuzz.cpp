// Arbitrary bytes as the database files (the first byte picks the space group asked for
// and the radiation): the space-group files spgra and spgri and the atomic-data file
// asfdc. Their readers either fill the tables or end the job naming the damaged file.
#include <array>
#include <cstdlib>

#include "control/job.hpp"
#include "crystal/atomdata.hpp"
#include "crystal/spacegroup.hpp"
#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"
#include "shared/controls.hpp"
#include "shared/jobend.hpp"
#include "shared/radiation.hpp"
#include "shared/species.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ::setenv("VORNIK", fuzz::scratch_dir().c_str(), 1);
  for (const char* name : {"spgra", "spgri", "asfdc"}) (void)fuzz::scratch_file(name, data + 1, size - 1);
  constexpr std::array<const char*, 4> kGroups = {"A-225", "A-15-3", "I-62", "A-1"};
  {
    control::Job job;
    control::Model& m = job.model();
    fuzz::QuietListing quiet(m);
    try {
      (void)crystal::inttbl(m, kGroups[data[0] % kGroups.size()], 1);
    } catch (const shared::JobStop&) {
    }
  }
  {
    control::Job job;
    control::Model& m = job.model();
    fuzz::QuietListing quiet(m);
    m.controls().NBEAM = data[0] % 3;
    m.radiation().NTARG = 1 + (data[0] / 3) % 7;
    auto& sp = m.species();
    sp.NPURE = 2;
    sp.SPSYMB[1] = "Mg";
    sp.SPSYMB[2] = "O";
    try {
      crystal::asfdc(m);
    } catch (const shared::JobStop&) {
    }
  }
  return 0;
}
