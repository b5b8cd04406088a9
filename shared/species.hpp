// The species table: pure species (elements, ions) first, virtual atoms (mixtures of
// pure species) after them, with their scattering data.
//
// Indexing: species i = 1..15, virtual atom m = 1..10, component j = 1..5, coefficient
// k = 1..4 (ASF, BSF) or 1..7 (CMFF) are all kept 1-based by leaving slot 0 unused, so
// that the numbers stored in the tables (IVCOMP holds species numbers) index them
// directly. Virtual atom m is species NPURE + m.
#pragma once

#include <array>
#include <string>

namespace shared {

inline constexpr int kMaxSpecies = 15;     // NSPEC
inline constexpr int kMaxPure = 14;        // NPURE
inline constexpr int kMaxVirtual = 10;     // NVIRT
inline constexpr int kMaxComponents = 5;   // components of one virtual atom

struct Species {
  int NPURE = 0;
  int NVIRT = 0;
  int NSPEC = 0;

  template <class T>
  using PerSpecies = std::array<T, kMaxSpecies + 1>;
  template <class T>
  using PerVirtual = std::array<T, kMaxVirtual + 1>;

  PerSpecies<std::string> SPNAME{};  // 5 characters, as given ("Fe*" marks magnetic)
  PerSpecies<std::string> SPSYMB{};  // database symbol: SPNAME blanked from the "*" on
  PerSpecies<int> MAGSP{};           // 1 magnetic species
  PerSpecies<int> LCMFF{};           // order L (0, 2, 4, 6) of the magnetic form factor
  PerSpecies<std::array<double, 8>> CMFF{};  // CMFF[i][1..7]: A, a, B, b, C, c, D
  PerSpecies<double> CATOM{};        // amount of atoms, mol (neutron jobs)

  // Filled from the atomic-data file (pure species); ATWT and DELTF2 also for
  // virtual atoms as fraction-weighted sums.
  PerSpecies<double> ATWT{};
  PerSpecies<std::array<double, 5>> ASF{};  // ASF[i][1..4]: a1..a4 of f0
  PerSpecies<std::array<double, 5>> BSF{};  // BSF[i][1..4]: b1..b4 of f0
  PerSpecies<double> CSF{};     // c of f0 (X-rays); coherent scattering length b, fm (neutrons)
  PerSpecies<double> DELTF1{};  // f'
  PerSpecies<double> DELTF2{};  // f''
  PerSpecies<double> SIGMAA{};  // absorption cross section, m**2
  PerSpecies<double> SIGMAI{};  // incoherent cross section, m**2
  PerSpecies<double> ATOMNO{};  // number density of atoms, m**(-3); 0 when unknown

  // Virtual atoms.
  PerVirtual<std::array<double, kMaxComponents + 1>> VFRAC{};  // VFRAC[m][j]: fraction
  PerVirtual<std::array<int, kMaxComponents + 1>> IVCOMP{};    // IVCOMP[m][j]: pure species
  PerVirtual<int> NVCOMP{};                                     // number of components
};

}  // namespace shared
