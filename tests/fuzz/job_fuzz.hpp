// A job of the fuzz targets whose readers need a model: the rutile refinement of the
// end-to-end tests read up to its starting model, with its intensity data at position 2.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "control/job.hpp"
#include "control/model.hpp"
#include "shared/jobend.hpp"

namespace fuzz {

// Reads the rutile control input into `m` up to the starting model; `args` gives the
// command line from position 3 on. False when the job stopped (it never should).
inline bool start_rutile(control::Model& m, std::vector<std::string> args = {}) {
  ::setenv("VORNIK", VORNIK_SOURCE_DIR "/data", 1);
  const std::string dir = VORNIK_SOURCE_DIR "/tests/e2e/data/refine/";
  args.insert(args.begin(), {dir + "rutile_rietveld.ins", dir + "rutile_xray.int"});
  m.set_command_line(args);
  try {
    control::read_starting_model(m);
  } catch (const shared::JobStop&) {
    return false;
  }
  return true;
}

}  // namespace fuzz
