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
SiteSymmetry& site_symmetry(CrystalTables& t, const shared::Controls& c) {
  t.site_symmetry.hold(std::clamp(c.NPHASE, 0, shared::kMaxPhases));
  return t.site_symmetry;
}
SiteSymmetry& site_symmetry() { return site_symmetry(InstalledCrystal::get(), shared::controls()); }

}  // namespace crystal
