// X-ray mass attenuation coefficients of the elements for the characteristic
// radiations, and Brindley's particle absorption factor, for the quantitative phase
// analysis of the structure report.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace output {

inline constexpr int kElements = 98;  // H to Cf
inline constexpr int kTargets = 7;    // NTARG 1..7: Ag, Mo, Cu K-beta, Cu, Co, Fe, Cr

// AMUTAB[t - 1][z - 1]: mass attenuation coefficient (cm**2/g) of element z for target
// row t (generated table, output/mass_attenuation_table.cpp).
extern const std::array<std::array<double, kElements>, kTargets> AMUTAB;

// Element symbols 1..98, two characters, one-letter symbols followed by a blank.
extern const std::array<std::string_view, kElements> ELSYM;

// The element symbol of a species name: its first two characters when the second is a
// lowercase letter, else its first character and a blank.
std::string element_symbol(std::string_view spname);

// ABSMAS[i] for i = 1..NELEM (slot 0 unused) from the symbols of SPNAME[i] and the
// target NTARG (1..7). "D" counts as hydrogen. An unknown symbol ends the job.
template <class Names, class Values>
void mucoef(const Names& SPNAME, int NELEM, Values& ABSMAS, int NTARG);

// Coefficient of one species name for target NTARG (ends the job on a bad symbol).
double mucoef_one(std::string_view spname, int NTARG);

template <class Names, class Values>
void mucoef(const Names& SPNAME, int NELEM, Values& ABSMAS, int NTARG) {
  for (int i = 1; i <= NELEM; ++i)
    ABSMAS[static_cast<std::size_t>(i)] = mucoef_one(SPNAME[static_cast<std::size_t>(i)], NTARG);
}

// Particle absorption factor tau for XR = [mu - mu(mean)]R and the mean Bragg angle
// THETA (radians), interpolated linearly in XR and in THETA. Ends the job when XR lies
// outside -0.5..0.5.
double microab(double XR, double THETA);

}  // namespace output
