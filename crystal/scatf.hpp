// Scattering amplitudes of every species at every reflection: X-ray scattering
// factors with and without the real dispersion term, neutron scattering lengths and
// magnetic form factors.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "shared/reflections.hpp"
#include "shared/species.hpp"

namespace crystal {

class Model;

// A species x reflection table; element (s, k) for species s = 1..15 and reflection
// k = 1..NREFL. It grows with the reflections and species written into it (a row as
// wide as the job's species, not the limit's: the table is walked entry by entry at
// every structure factor); an element never written reads as 0.
class SpeciesByReflection {
 public:
  double& operator()(int s, int k) {
    const auto us = static_cast<std::size_t>(s), uk = static_cast<std::size_t>(k);
    // A wider row for a species beyond the widest so far: happens for the first entry
    // written, while there are few rows.
    if (us >= t_.width()) t_.set_width(us + 1);
    // The vector's own growth keeps this linear; only the entries written are cleared.
    if (uk >= t_.size()) t_.resize(uk + 1);
    return t_[uk][us];
  }
  double operator()(int s, int k) const {
    const auto us = static_cast<std::size_t>(s), uk = static_cast<std::size_t>(k);
    return uk < t_.size() && us < t_.width() ? t_[uk][us] : 0.0;
  }

 private:
  shared::RowColumn<double> t_{0};  // row k holds species 0 .. width - 1
};

struct ScatteringFactors {
  SpeciesByReflection FATOM;   // X-rays f0 + f'; neutrons the scattering length (fm)
  SpeciesByReflection FZERO;   // f0 alone (X-ray jobs)
  SpeciesByReflection FMFORM;  // magnetic form factor (magnetic species, virtual atoms)
};

// Fills column k of the three tables for reflection k of the reflection table at
// (sin(theta)/lambda)**2 = sintl2 (its SINTL2, or another): every pure species
// first, then every virtual atom as the fraction-weighted sum over its components. FZERO is written only in X-ray jobs, FMFORM only for magnetic species
// and virtual atoms.
void scatf(crystal::Model& m, int k, double sintl2);

}  // namespace crystal
