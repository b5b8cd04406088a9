// Structure-factor information read from files: the maximum-entropy result (*.fba,
// binary) for pattern fitting on a maximum-entropy density, and the structure-factor
// file for Le Bail start values; and their matching to the reflection table.
#pragma once

#include <vector>

#include "shared/vec1.hpp"

namespace pattern {

class Model;

inline constexpr int kMaxReadReflections = 20000;

// The read reflection table (records j = 1..NRDREF in file order) and the columns the
// matching fills (entries k = 1..NREFL of the reflection table).
// The columns grow with the records read and with the reflection table;
// m.read_reflections() makes them as long as the reflection table before handing them out.
struct ReadReflections {
  int NRDREF = 0;
  shared::Vec1<int> IHRD, IKRD, ILRD;
  shared::Vec1<double> AMEM, BMEM;  // A, B of record j; after matmem of entry k
  shared::Vec1<double> FCR0, FCI0;  // |Fo|**2 of record j; A, B in file order after matmem
  shared::Vec1<double> FSFF;        // squared structure factor per reflection-table entry
  ReadReflections();
  // Makes every column long enough for entry j (new entries zero); never shrinks.
  void hold(int j);
};

// Reads the maximum-entropy result (command-line file 9): header "$BLEXO binary
// format", the record count, one (h, k, l, A, B) record per reflection.
void rdmem(Model& m);
// Reads the structure-factor file (command-line file 10): a title line, then
// (3I4,2F15.4) lines h, k, l, FWHM, |Fo|**2, at most 20000.
void rdsff(Model& m);
// Attaches A and B of the maximum-entropy file to every entry of phase 1 (a Bijvoet
// mate takes A and -B of its -h,-k,-l record); an entry with no record gets 0 and a
// warning in the listing.
void matmem(Model& m);
// FSFF of every entry of phase 1 from the first record with its indices.
void matsff(Model& m);

}  // namespace pattern
