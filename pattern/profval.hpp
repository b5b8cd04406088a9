// The value of one reflection's profile at one 2-theta, normalised to unit area per
// radian, with its derivatives by position and profile parameters. The one place a
// profile is evaluated; everything that does not depend on the point was computed per
// reflection beforehand (profpar.hpp), and profval only reads it.
#pragma once

#include <array>
#include <vector>

namespace pattern {

class Model;

// The derivatives of the last profval call (members 1..15, slot 0 unused). Each call
// writes the members of its case and leaves the others as they were:
//   NPRFN 0:  1 dV/dx (x = 2-theta - centre), 2 dV/d(sigma**2), 3 dV/dL;
//             NASYM 1: 4 the Simpson sum of delta_j w_j dV/dx (without the Simpson
//             factor and cot 2-theta); NASYM 0: 5 dV/drs, 6 dV/drd.
//   NPRFN 1-3: 7 dV/dX (X = 2-theta - centre), 8 dV/dASYM; 9 dV/dFWHMSP (NPRFN 1, 3
//             and ordinary reflections of 2); 10 dV/dFWHMRL, 11 dV/dFWHMRG (relaxed
//             reflections of NPRFN 2); 12 dV/dETAL, 13 dV/dETAH (NPRFN 1, 2); 14, 15
//             dV/dm of the point's own side and of the other side (NPRFN 3).
class PeakCache;

// The member holding the derivative by the profile's position (dV/dx of NPRFN 0, dV/dX
// of NPRFN 1-3): what a shift of the reflection's 2-theta does to the value.
constexpr int position_derivative(int NPRFN) { return NPRFN == 0 ? 1 : 7; }

// The members the axial-divergence TCH profile (NPRFN 0, NASYM 0) writes, all its
// derivatives; a copy of them stands for its call.
inline constexpr std::array<int, 5> kAxialDerivatives{1, 2, 3, 5, 6};

struct ProfileDerivatives {
  std::array<double, 16> PRFDRV{};
  // The caller's set-ups of peaks (asym.hpp), or none: the axial-divergence profile then
  // makes its set-up at every point.
  PeakCache* peaks = nullptr;
  // The caller reads the value alone: the axial-divergence profile (with set-ups of
  // peaks) then skips its derivative sums, the split pseudo-Voigt and Pearson VII
  // profiles their derivatives, and PRFDRV stays as it was. The value is the same bits
  // either way.
  bool values_only = false;
};

// Profile of reflection K at TT (2-theta, radians), by NPRFN (and NASYM for 0),
// derivatives into the caller's `out`; 0 for NPRFN outside 0..3 (PRFDRV untouched). A,
// the parameter vector, is read only for the axial-divergence parameters rs, rd (NPRFN
// 0, NASYM 0). Writes nothing else, so points and reflections can be evaluated on
// several threads at once.
double profval(const Model& m, double TT, int K, const std::vector<double>& A, ProfileDerivatives& out);

// profval of the axial-divergence profile (NPRFN 0, NASYM 0; its value alone or with
// its derivatives, as out.values_only says) from the set-ups `table` that peak_table
// made at the current parameters, without looking again whether each still holds: for
// a pass that asks for nearly every point of every reflection after making the table.
double axial_profile_of(const Model& m, double TT, int K, PeakCache& table, ProfileDerivatives& out);

// The work of one profval of reflection K relative to a plain profile: 1, or for the
// axial-divergence profile (NPRFN 0, NASYM 0) the number of its quadrature nodes, each a
// profile of its own; they run to hundreds at low and high angles. For cutting a pass
// into runs of even work.
int profile_cost(const Model& m, int K, const std::vector<double>& A);

// The set-ups of the peaks of every reflection entry at the parameters A, for passes
// that evaluate the profile at many points of many reflections: made on all threads,
// each entry brought up to date only where its inputs changed (so passes at the same
// parameters share them), and lent by a cache that only reads them, which several
// threads may use at once, as long as they evaluate the profile at these parameters.
// Null (nothing made) unless the job's own routine evaluates the axial-divergence
// profile (NPRFN 0, NASYM 0). Kept in the profile store (PEAKS).
// With `make` false the table is lent as it stands: a set-up that is not A's is made by
// the profile when asked for, which is safe for callers that each ask for entries no
// other thread asks for.
PeakCache* peak_table(Model& m, const std::vector<double>& A, bool make = true);
// Fewest set-ups of peaks worth a thread of their own.
inline constexpr int kPeakGrain = 16;
// peak_table in two steps, for a caller with work of its own to run beside the making:
// the entries whose set-ups are not those of A (none unless the table applies), then
// the making of stale[first..last], on any thread, each entry on one thread only.
std::vector<int> stale_peaks(Model& m, const std::vector<double>& A);
void make_peaks(Model& m, const std::vector<double>& A, const std::vector<int>& stale, int first, int last);

// Split-profile coordinate: X = T + SHIFT, X2 = X**2, ISIDE 1 (low-angle side) for
// X <= 0, else 2.
void sidex(double T, double SHIFT, double& X, double& X2, int& ISIDE);

}  // namespace pattern
