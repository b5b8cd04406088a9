// The sites of every phase as the site set-up (flsite) derives them from the site
// lines of the parameter block: species, displacement kind and number of parameters
// of each site, and whether a phase ends its block with moment-direction angles.
//
// Indexing: phase p = 1..16 and site s = 1..300 are 1-based (slot 0 unused); the
// element of site s of phase p is TABLE[p][s].
#pragma once

#include <array>

#include "shared/phases.hpp"

namespace crystal {

inline constexpr int kMaxSites = 300;  // NAP: sites per phase

struct SiteTables {
  template <class T>
  using PerSite = std::array<std::array<T, kMaxSites + 1>, shared::kMaxPhases + 1>;
  template <class T>
  using PerPhase = std::array<T, shared::kMaxPhases + 1>;

  PerPhase<int> NSITE{};   // sites of phase p
  PerSite<int> ISPEC{};    // species number (also called ISPSIT)
  PerSite<int> IDISP{};    // 0 none (overall Q), 1 isotropic B, 6 anisotropic betas
  PerSite<int> NPSITE{};   // parameters of the site: 4 + IDISP + MAGSP(species)
  PerPhase<int> MAGPH{};   // 1: magnetic phase, its block ends with moment-direction angles (also IMAGPH)
};

SiteTables& sites();

}  // namespace crystal
