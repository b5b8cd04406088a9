#include "crystal/state.hpp"

#include <algorithm>

#include "shared/controls.hpp"
#include "shared/phases.hpp"

namespace crystal {

// The site-symmetry flags are kept for the job's phases: every reader comes after the
// phase count is known.
SiteSymmetry& site_symmetry(CrystalTables& t, const shared::Controls& c) {
  t.site_symmetry.hold(std::clamp(c.NPHASE, 0, shared::kMaxPhases));
  return t.site_symmetry;
}

}  // namespace crystal
