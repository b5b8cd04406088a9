// The reflection table: every Bragg reflection of every phase of the job, held column
// by column, entry k = 1..NREFL (slot 0 unused), sorted by 2-theta once generated.
// The pattern model keeps its own per-reflection columns parallel to these.
#pragma once

#include <array>
#include <vector>

#include "shared/phases.hpp"
#include "shared/vec1.hpp"

namespace shared {

inline constexpr int kMaxReflections = 20000;

struct Reflections {
  template <class T>
  using Column = Vec1<T>;

  int NREFL = 0;   // valid entries 1..NREFL
  int IREFL = 0;   // cursor: the entry the single-entry routines work on

  Column<int> IH, IK, IL;     // Miller indices
  Column<double> MULT;        // multiplicity, with the K-alpha2 and Bijvoet factors
  Column<int> IPHASE;         // phase 1..NPHASE
  Column<int> KA1REF;         // 0, or the K-alpha1 entry of a K-alpha2 entry
  Column<int> IBIJV;          // 1 for a Bijvoet mate
  Column<double> TWOTH;       // 2-theta, radians
  Column<double> THETA;       // theta, radians
  Column<double> SINTL2;      // (sin theta / lambda)**2 = 1 / (4 d**2)
  Column<double> DSPAC;       // d, angstroms; 0 when no Bragg angle exists
  Column<double> XLP;         // Lorentz-polarisation factor
  Column<int> IORDER;         // IORDER[i]: entry with the i-th smallest TWOTH
  Column<double> X2TH;        // 2-theta mapped onto [-1, 1] at generation time
  Column<double> XTANT;       // tan theta mapped the same way
  Column<int> IPK;            // relaxed-reflection number, 0 for an ordinary entry

  // Indices of the entry under operation i = 1..48 of its phase, and the phase shift
  // h.t of the operation in cycles: IHEQ[k][i].
  Column<std::array<int, kMaxOperations + 1>> IHEQ, IKEQ, ILEQ;
  Column<std::array<double, kMaxOperations + 1>> PHSHFT;

  Reflections();
  // Empties the table (NREFL = 0) and zeroes every column at its present length.
  void clear();
  // Makes every column long enough for entry k (new entries zero); the table grows
  // with the job up to its limit, which the callers check with their own messages.
  void hold(int k);
  // Room for entries up to k without writing them (the length stays): a generator that
  // knows how many entries may come stores them without moving the table.
  void reserve(int k);
};

Reflections& reflections();

}  // namespace shared
