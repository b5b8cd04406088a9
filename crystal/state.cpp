// The accessors of the crystal layer's tables: members of the current job's instance.
#include "crystal/state.hpp"

namespace crystal {

GeneratorBlock& generator() { return InstalledCrystal::get().generator; }
SiteTables& sites() { return InstalledCrystal::get().sites; }
Metric& metric() { return InstalledCrystal::get().metric; }
ScatteringFactors& scattering_factors() { return InstalledCrystal::get().scattering_factors; }
SiteSymmetry& site_symmetry() { return InstalledCrystal::get().site_symmetry; }

}  // namespace crystal
