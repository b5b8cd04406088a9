// Scattering amplitudes of every species at every reflection: X-ray scattering
// factors with and without the real dispersion term, neutron scattering lengths and
// magnetic form factors.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "shared/species.hpp"

namespace crystal {

// A species x reflection table; element (s, k) for species s = 1..15 and reflection
// k = 1..NREFL. It grows with the reflections written into it; an element never written
// reads as 0.
class SpeciesByReflection {
 public:
  double& operator()(int s, int k) {
    const auto uk = static_cast<std::size_t>(k);
    // The vector's own growth keeps this linear; only the entries written are cleared.
    if (uk >= v_.size()) v_.resize(uk + 1);
    return v_[uk][static_cast<std::size_t>(s)];
  }
  double operator()(int s, int k) const {
    const auto uk = static_cast<std::size_t>(k);
    return uk < v_.size() ? v_[uk][static_cast<std::size_t>(s)] : 0.0;
  }

 private:
  std::vector<std::array<double, shared::kMaxSpecies + 1>> v_;
};

struct ScatteringFactors {
  SpeciesByReflection FATOM;   // X-rays f0 + f'; neutrons the scattering length (fm)
  SpeciesByReflection FZERO;   // f0 alone (X-ray jobs)
  SpeciesByReflection FMFORM;  // magnetic form factor (magnetic species, virtual atoms)
};

ScatteringFactors& scattering_factors();

// Fills column IREFL of the three tables for the current reflection IREFL of the
// reflection table, at its SINTL2.
void scatf();

// The same for reflection k at (sin(theta)/lambda)**2 = sintl2: every pure species
// first, then every virtual atom as the fraction-weighted sum over its components. FZERO is written only in X-ray jobs, FMFORM only for magnetic species
// and virtual atoms.
void scatf(int k, double sintl2);

}  // namespace crystal
