// The accessors of the crystal layer's tables: members of the current job's instance.
#include "crystal/state.hpp"

#include <algorithm>

#include "shared/controls.hpp"
#include "shared/phases.hpp"

namespace crystal {

GeneratorBlock& generator() { return InstalledCrystal::get().generator; }
SiteTables& sites() { return InstalledCrystal::get().sites; }
Metric& metric() { return InstalledCrystal::get().metric; }
ScatteringFactors& scattering_factors() { return InstalledCrystal::get().scattering_factors; }
// The site-symmetry flags are kept for the job's phases: every reader comes after the
// phase count is known.
SiteSymmetry& site_symmetry() {
  auto& t = InstalledCrystal::get().site_symmetry;
  t.hold(std::clamp(shared::controls().NPHASE, 0, shared::kMaxPhases));
  return t;
}

}  // namespace crystal
