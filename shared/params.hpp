// The parameter vector and the tables through which every subsystem addresses it:
// values and refinement codes, the label table of the parameter block, the
// parameter-group index table with the per-phase first and last indices, and the
// per-cycle parameter lists.
//
// Parameter numbers are 1-based everywhere (messages and listings show them): slot 0
// of every per-parameter array is unused, so A[k] is parameter k.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "shared/held.hpp"
#include "shared/phases.hpp"

namespace shared {

inline constexpr int kMaxPar = 2000;    // parameter slots; 1999 parameters are accepted
inline constexpr int kMaxLab = 800;     // label slots (MAXLAB); 799 labels are accepted
inline constexpr int kLenLbl = 25;      // characters of a label (LENLBL)
inline constexpr int kMaxVar = 400;     // refined parameters; 399 are accepted
inline constexpr int kMaxLcon = 400;    // parameters bound by a linear constraint
inline constexpr int kLenParnam = 60;   // characters of a printed parameter name

// Refinement codes of ID and IDIN.
inline constexpr int kFixed = 0;
inline constexpr int kRefined = 1;
inline constexpr int kConstrained = 2;
inline constexpr int kFromProfile = 3;  // individual-peak parameter taken from its phase

struct BlankParnam {
  static std::string make() { return std::string(kLenParnam, ' '); }
};

struct Parameters {
  template <class T>
  using PerParam = std::vector<T>;

  // A holds input units until the conversion after the parameter list, internal units
  // (radians, the reciprocal metric in place of the cell) afterwards.
  PerParam<double> A = PerParam<double>(kMaxPar + 1, 0.0);
  PerParam<int> ID = PerParam<int>(kMaxPar + 1, 0);
  PerParam<int> IDIN = PerParam<int>(kMaxPar + 1, 0);     // codes as read
  PerParam<double> A0 = PerParam<double>(kMaxPar + 1, 0.0);  // values as read
  PerParam<int> NVARNO = PerParam<int>(kMaxPar + 1, 0);   // variable number of code-1 parameters
  PerParam<double> AUSER = PerParam<double>(kMaxPar + 1, 0.0);  // input units, for printing
  // Printed names, blank until named; held for the parameters named.
  Held<std::string, kMaxPar, BlankParnam> PARNAM;
  std::vector<double> VSTEP = std::vector<double>(kMaxVar + 1, 0.0);  // per variable number

  int NPAR = 0;     // parameters in the parameter block
  int NVAR = 0;     // parameters with code 1
  int NLCON = 0;    // parameters with code 2
  int NBGUSE = -1;  // highest background coefficient in use (0 = b0 alone), -1 none
};
Parameters& params();

// Label table of the parameter block: label L (1-based) has NPLBL[L] parameters, the
// first of them numbered 1 + NPLBL[1] + ... + NPLBL[L-1].
struct LabelTable {
  int NLBL = 0;
  // Held for the labels written (the limit is checked by the reader).
  Held<std::string, kMaxLab> PLABEL;  // labels 1..NLBL, blank-padded to kLenLbl
  Held<int, kMaxLab> NPLBL;
  Held<int, kMaxLab> LBLCOL;          // column of the label on its line

  // Number of the first parameter of label L.
  int first_param(int L) const {
    int e = 1;
    for (int i = 1; i < L; ++i) e += NPLBL[i];
    return e;
  }
};
LabelTable& labels();

// The parameter-group index table. Global indices (KQ0, KBKG, KPH1) are parameter
// numbers; K* offsets are added to KPHBEG[p]: parameter at offset k of phase p is
// A[KPHBEG[p] + k].
struct ParamIndex {
  int KQ0 = 5;      // first surface-roughness parameter q0
  int KBKG = 9;     // first background parameter b0
  int NBKG = 12;    // b0 to b11
  int KPH1 = 21;    // first parameter after the global block
  int NPPP = 0;     // individual-peak labels in the control input
  int NPPPAR = 0;   // parameters per individual peak (set with the sites)
  int KSCALE = 0;
  int KPO1 = 15;
  int KPO2 = 16;
  std::array<int, 7> KCELL{0, 17, 18, 19, 20, 21, 22};  // KCELL[1..6]: a b c alpha beta gamma
  int KOVB = 23;    // overall isotropic displacement parameter Q
  int KSITE = 24;   // first site parameter
  std::array<int, kMaxPhases + 1> KPHBEG{};  // first parameter (scale factor) of phase p
  std::array<int, kMaxPhases + 1> KPHEND{};  // last parameter of phase p
};
ParamIndex& param_index();

// Per-cycle parameter lists: list i (1..50) holds NPCYC[i] parameter numbers.
inline constexpr int kMaxCycleLists = 50;
inline constexpr int kMaxCycleParams = 400;
struct CycleLists {
  int NCYCLS = 0;
  std::array<int, kMaxCycleLists + 1> NPCYC{};
  // IPCYC[i][j]: parameter j (1..400) of list i; held for the lists written.
  Held<std::array<int, kMaxCycleParams + 1>, kMaxCycleLists> IPCYC;
};
CycleLists& cycle_lists();

// Whether a label names an individual peak: "PPP", the phase digit, "_", then h.k.l,
// the first point of the label standing at position 7 or later (PPP1_1.1.0). Every
// reader that counts, places or names individual peaks decides by this label alone.
bool is_peak_label(std::string_view label);

}  // namespace shared
