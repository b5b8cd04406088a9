// Reflection conditions: the fixed vocabulary of reflection classes and condition
// codes used by the space-group database and by user-given symmetry, and the user's
// own linear conditions on h, k, l.
#pragma once

#include <array>
#include <string_view>

#include "shared/phases.hpp"

namespace crystal {

class Model;

// Reflection class c = 1..14 in the order of ICOND (slot 0 empty).
inline constexpr std::array<std::string_view, shared::kReflectionClasses + 1> kReflectionClass = {
    "", "00l", "0k0", "0kl", "h00", "h0l", "hk0", "hkl", "0kk", "hh0", "hhl", "h0h", "hkk", "hkh", "hhh"};

inline constexpr int kConditionCodes = 28;
// Condition code k = 1..28 (slot 0: no condition). The class-hkl code also names the
// lattice centring: 4 A, 5 B, 6 C, 7 F, 13 I, 14 and 15 R.
inline constexpr std::array<std::string_view, kConditionCodes + 1> kConditionText = {
    "",          "h=2n",         "k=2n",          "l=2n",      "k+l=2n",    "h+l=2n",    "h+k=2n",
    "h,k,l odd/even", "k+l=4n",  "h+l=4n",        "h+k=4n",    "2h+l=2n",   "2h+l=4n",   "h+k+l=2n",
    "-h+k+l=3n", "h-k+l=3n",     "h=4n",          "k=4n",      "l=3n",      "l=4n",      "l=6n",
    "|h|>=|k|>=|l|", "2h+k=2n",  "2h+k=4n",       "h+2k=2n",   "h+2k=4n",   "h=2n,k=2n", "k=2n,l=2n",
    "h=2n,l=2n"};

// Condition 21, which the trigonal classes on rhombohedral axes take for class hkl.
inline constexpr int kIndexOrderCondition = 21;

// One user condition line of a user-given symmetry block ("0kl: k+l=2n", blanks
// anywhere ignored): sets the code of the class it names. Stops the job on a bad line.
void nstcnd(std::string_view line, std::array<int, shared::kReflectionClasses + 1>& icond);

// The user reflection conditions of phase `iphase` (LSPSYM 1): the reflection-type line
// and up to seven condition lines up to "}", read from the preprocessed control input
// into IRTYPE, IREFCN, NRCTRM, NRCLIN, RCTYPE and RCLINE of the phase.
void typeref(crystal::Model& m, int iphase);

}  // namespace crystal
