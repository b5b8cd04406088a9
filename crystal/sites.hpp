// The sites of every phase as the site set-up (flsite) derives them from the site
// lines of the parameter block: species, displacement kind and number of parameters
// of each site, and whether a phase ends its block with moment-direction angles; the
// first and last parameter of every phase (KPHBEG, KPHEND of the index table), the
// relaxed reflections and the structure-factor mode of each phase.
//
// Indexing: phase p = 1..16 and site s = 1..300 are 1-based (slot 0 unused); the
// element of site s of phase p is TABLE[p][s].
#pragma once

#include <array>
#include <vector>

#include "shared/held.hpp"
#include "shared/phases.hpp"

namespace crystal {

class Model;

inline constexpr int kMaxSites = 300;  // NAP: sites per phase

struct SiteTables {
  template <class T>
  using PerSite = shared::Held<std::array<T, kMaxSites + 1>, shared::kMaxPhases>;  // the phases written
  template <class T>
  using PerPhase = std::array<T, shared::kMaxPhases + 1>;

  PerPhase<int> NSITE{};   // sites of phase p
  PerSite<int> ISPEC{};    // species number (also called ISPSIT)
  PerSite<int> IDISP{};    // 0 none (overall Q), 1 isotropic B, 6 anisotropic betas
  PerSite<int> NPSITE{};   // parameters of the site: 4 + IDISP + MAGSP(species)
  PerPhase<int> MAGPH{};   // 1: magnetic phase, its block ends with moment-direction angles (also IMAGPH)
  // 0 for the first site of its species in the phase, else the count of sites 1..s of
  // that species (2 for the second): the "(2)" after the name in the listings.
  PerSite<int> ISAME{};
  // Structure-factor mode: 1 individual displacement parameters, no inversion centre at
  // the origin; 2 the same with one; 3 and 4 likewise with the overall Q only.
  PerPhase<int> ISFMOD{};
};

// Number of moment-direction angles that end the block of a magnetic phase of Laue
// class LAUEG: three for triclinic, monoclinic (b unique) and orthorhombic, one from
// tetragonal to hexagonal, none for cubic (the direction cannot be told from a powder)
// and for the monoclinic settings refused for magnetic phases. They are the last
// parameters of the block, KPHEND - n + 1 .. KPHEND.
int direction_angles(int laueg);

// The site set-up of phase p, called for p = 1, 2, ..., NPHASE in this order with
// KLABEL = 1 before the first call and left alone between calls (the label cursor:
// each phase's scan starts at it). Finds the phase's site lines (labels holding "/"),
// fills the site tables, KPHBEG(p) and KPHEND(p), NPPPAR and the relaxed-reflection
// list, checks the sites against NMODE, and in the call for the last phase checks the
// profile parameters that select a profile variant. `A` holds the parameters as read
// (1-based). Bad input ends the job.
void flsite(crystal::Model& m, const std::vector<double>& A, int p, int& KLABEL);

}  // namespace crystal
