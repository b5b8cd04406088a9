// The crystal layer's tables of one job: the reflection generator's work block, the
// sites, the metric tensors, the scattering factors per reflection and the site
// symmetry.
#pragma once

#include "crystal/genref.hpp"
#include "crystal/metric.hpp"
#include "crystal/scatf.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "shared/controls.hpp"

namespace crystal {

struct CrystalTables {
  GeneratorBlock generator;
  SiteTables sites;
  Metric metric;
  ScatteringFactors scattering_factors;
  SiteSymmetry site_symmetry;
};


}  // namespace crystal
