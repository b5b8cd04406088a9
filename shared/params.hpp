// The parameter vector and the tables through which every subsystem addresses it:
// values and refinement codes, the label table of the parameter block, the
// parameter-group index table with the per-phase first and last indices, and the
// per-cycle parameter lists.
//
// Parameter numbers are 1-based everywhere (messages and listings show them): slot 0
// of every per-parameter array is unused, so A[k] is parameter k.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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
inline constexpr int kBackgroundCoefficients = 12;  // b0 to b11 of the Legendre background

// A site parameter's printed name stands after a column of this width, under its site in
// the tables; the occupancy's column holds the site's name (nine characters at most).
inline constexpr std::size_t kSiteColumn = 11;
inline constexpr std::string_view kOccupancyName = "Occupation factor, g";

// Refinement codes of ID and IDIN.
inline constexpr int kFixed = 0;
inline constexpr int kRefined = 1;
inline constexpr int kConstrained = 2;
inline constexpr int kFromProfile = 3;  // individual-peak parameter taken from its phase

struct BlankParnam {
  static std::string make() { return std::string(kLenParnam, ' '); }
};

// A 1-based per-parameter vector that holds the slots the job has defined (slot 0 unused).
//
// Like a Held table, it is indexed as a fixed array of Max slots but holds only the
// slots used, so a small job neither allocates nor clears room for the limit. Unlike
// one, it is contiguous: the routines of every layer take the parameter vector as a
// std::vector<T>& with A[k] parameter k, and receive the held slots themselves through
// the conversion below. Writing slot i through the table makes room for slots 0..i (new
// ones zero); reading a slot it does not hold gives zero without growing.
//
// A routine given the bare vector reads it unchecked, so the job holds every slot its
// layout addresses (Parameters::hold) before any routine is given it: up to the global
// block and NPAR once the block is read, up to KPHEND(p) as each phase is placed.
//
// Max is the extent, not a message: the readers check the limits with their own
// messages before writing. A slot beyond Max is a fault of the caller.
template <class T, int Max>
class ParamVector {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  ParamVector() = default;
  // Takes the slots of a whole vector (a saved copy put back).
  ParamVector& operator=(std::vector<T> v) {
    if (!v.empty()) check(v.size() - 1);
    v_ = std::move(v);
    return *this;
  }

  T& operator[](std::size_t i) {
    if (i >= v_.size()) [[unlikely]]
      grow(i);
    return v_[i];
  }
  const T& operator[](std::size_t i) const {
    if (i >= v_.size()) [[unlikely]] {
      check(i);
      return kZero;
    }
    return v_[i];
  }

  // Makes room for slots 0..n; never shrinks.
  void hold(int n) {
    if (n >= 0 && static_cast<std::size_t>(n) >= v_.size()) grow(static_cast<std::size_t>(n));
  }
  // Slots held, slot 0 included (0 before any is written).
  std::size_t size() const { return v_.size(); }
  auto begin() { return v_.begin(); }
  auto end() { return v_.end(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }

  // The held slots as the routines take them.
  operator std::vector<T>&() { return v_; }
  operator const std::vector<T>&() const { return v_; }

  // Equal when every slot reads the same: a slot not held reads zero.
  friend bool operator==(const ParamVector& a, const std::vector<T>& b) { return same_slots(a.v_, b); }
  friend bool operator==(const ParamVector& a, const ParamVector& b) { return same_slots(a.v_, b.v_); }

 private:
  static void check(std::size_t i) {
    if (i > static_cast<std::size_t>(Max))
      throw std::out_of_range("slot " + std::to_string(i) + " beyond a vector of " + std::to_string(Max) +
                              " parameters");
  }
  void grow(std::size_t i) {
    check(i);
    v_.resize(i + 1, T{});
  }
  static bool same_slots(const std::vector<T>& a, const std::vector<T>& b) {
    const auto& longer = a.size() >= b.size() ? a : b;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
      if (!(a[i] == b[i])) return false;
    for (std::size_t i = n; i < longer.size(); ++i)
      if (!(longer[i] == kZero)) return false;
    return true;
  }
  static constexpr T kZero{};
  std::vector<T> v_;
};

// Standard deviations by parameter number: a slot no cycle has filled reads zero.
using SigmaVector = ParamVector<double, kMaxPar>;

struct Parameters {
  template <class T>
  using PerParam = ParamVector<T, kMaxPar>;

  // A holds input units until the conversion after the parameter list, internal units
  // (radians, the reciprocal metric in place of the cell) afterwards.
  PerParam<double> A;
  PerParam<int> ID;
  PerParam<int> IDIN;      // codes as read
  PerParam<double> A0;     // values as read
  PerParam<int> NVARNO;    // variable number of code-1 parameters
  PerParam<double> AUSER;  // input units, for printing
  // Printed names, blank until named; held for the parameters named.
  Held<std::string, kMaxPar, BlankParnam> PARNAM;
  ParamVector<double, kMaxVar> VSTEP;  // per variable number, held for the numbers handed out

  int NPAR = 0;     // parameters in the parameter block
  int NVAR = 0;     // parameters with code 1
  int NLCON = 0;    // parameters with code 2
  int NBGUSE = -1;  // highest background coefficient in use (0 = b0 alone), -1 none

  // Makes room for parameters 1..n in every per-parameter vector (never shrinks).
  void hold(int n) {
    A.hold(n);
    ID.hold(n);
    IDIN.hold(n);
    A0.hold(n);
    NVARNO.hold(n);
    AUSER.hold(n);
  }

  // Numbers the parameters 1..n with code 1 from 1 in ascending order (NVARNO) and
  // counts them (NVAR): the refined-variable map that every later routine addresses,
  // due again whenever codes change.
  void number_variables(int n) {
    NVAR = 0;
    for (int i = 1; i <= n; ++i)
      if (ID[static_cast<std::size_t>(i)] == kRefined) NVARNO[static_cast<std::size_t>(i)] = ++NVAR;
  }
};

// Label table of the parameter block: label L (1-based) has NPLBL[L] parameters, the
// first of them numbered 1 + NPLBL[1] + ... + NPLBL[L-1].
struct LabelTable {
  int NLBL = 0;
  // Held for the labels written (the limit is checked by the reader).
  Held<std::string, kMaxLab> PLABEL;  // labels 1..NLBL, blank-padded to kLenLbl
  Held<int, kMaxLab> NPLBL;
  Held<int, kMaxLab> LBLCOL;          // column of the label on its line
  Held<int, kMaxLab> LBLLINE;         // line of the control input the label is on, 0 when not known

  // Number of the first parameter of label L.
  int first_param(int L) const {
    int e = 1;
    for (int i = 1; i < L; ++i) e += NPLBL[i];
    return e;
  }

  // The label that holds parameter i, 0 when none does.
  int label_of(int i) const {
    int first = 1;
    for (int l = 1; l <= NLBL; ++l) {
      if (i >= first && i < first + NPLBL[l]) return l;
      first += NPLBL[l];
    }
    return 0;
  }
};

// The parameter-group index table. Global indices (KQ0, KBKG, KPH1) are parameter
// numbers; K* offsets are added to KPHBEG[p]: parameter at offset k of phase p is
// A[KPHBEG[p] + k].
struct ParamIndex {
  int KQ0 = 5;      // first surface-roughness parameter q0
  int KBKG = 9;     // first background parameter b0
  int NBKG = kBackgroundCoefficients;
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

// Per-cycle parameter lists: list i (1..50) holds NPCYC[i] parameter numbers.
inline constexpr int kMaxCycleLists = 50;
inline constexpr int kMaxCycleParams = 400;
struct CycleLists {
  int NCYCLS = 0;
  std::array<int, kMaxCycleLists + 1> NPCYC{};
  // IPCYC[i][j]: parameter j (1..400) of list i; held for the lists written.
  Held<std::array<int, kMaxCycleParams + 1>, kMaxCycleLists> IPCYC;
};

// Whether a label names an individual peak: "PPP", the phase digit, "_", then h.k.l,
// the first point of the label standing at position 7 or later (PPP1_1.1.0). Every
// reader that counts, places or names individual peaks decides by this label alone.
bool is_peak_label(std::string_view label);

}  // namespace shared
