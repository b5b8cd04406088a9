#include "shared/radiation.hpp"

#include <array>

namespace shared {

const TargetLine& target_line(int ntarg) {
  // K-alpha1 and K-alpha2 wavelengths in angstroms, International Tables for
  // Crystallography Vol. C (2004), Table 4.2.2.1. Row 3 is copper K-beta1, for which
  // both wavelengths are the same.
  static constexpr std::array<TargetLine, 7> kTargets = {{
      {"Ag", 0.5594218, 0.5638131},
      {"Mo", 0.7093171, 0.713607},
      {"Kb", 1.392234, 1.392234},
      {"Cu", 1.540593, 1.544427},
      {"Co", 1.788996, 1.792835},
      {"Fe", 1.936041, 1.939973},
      {"Cr", 2.289726, 2.293651},
  }};
  return kTargets.at(static_cast<std::size_t>(ntarg - 1));
}

}  // namespace shared
