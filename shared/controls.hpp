// Control variables read from the control input, shared by every subsystem.
// Each section reader owns the fields it fills; add new fields to the block of the
// reader that sets them.
#pragma once

namespace shared {

struct Controls {
  // Run switches and radiation.
  int NBEAM = 0;
  int NMODE = 0;
  int NPRINT = 0;
  // Phases and profile.
  int NPHASE = 0;
  int NPRFN = 0;
  // Refinement.
  int NLESQ = 0;
  int NAUTO = 0;
  int NCYCL = 0;
  // Output.
  int NPAT = 0;
  int NUPDT = 0;
};

Controls& controls();

}  // namespace shared
