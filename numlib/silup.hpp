// Table interpolation: local polynomial interpolation in Newton form, with derivatives,
// an error estimate, extrapolation, an error-controlled degree and missing-value marks.
#pragma once

#include <array>
#include <span>

namespace numlib {

class Model;

// Value Y at X of the table (XT, YT), NTAB points, by a polynomial of degree NDEG.
//
// Arrays are the Fortran ones with index 1 at element 0: IOPT[0] is IOPT(1).
// LUP: 0 binary search then LUP := -(first node); 1 binary search; 2 start from the
//   linear position; 3 equal steps XT(1) + (i-1) XT(2); 4 or more reuse the last call's
//   nodes with a new YT; negative: local search from -LUP, then LUP := -(first node).
// IOPT(1) receives the status (0 normal, 1 extrapolated, 2 degree reduced, negative an
//   error, reported on the listing through the message system); IOPT(2) on is the option
//   list ended by 0 (1 error estimate, 2 d extrapolation degree, 3 pos n derivatives,
//   4 pos data errors, 5 pos deg requested errors, 6 pos missing-value marker), or 254/255
//   for the options of the previous call.
// EOPT(1) receives the error estimate; other positions as the options name them.
//
// One look-up state is kept for the whole run (reuse with LUP >= 4 refers to the last
// call of any caller): not for concurrent use.
void SILUP(numlib::Model& m, double X, double& Y, int NTAB, std::span<const double> XT, std::span<const double> YT,
           int NDEG, int& LUP, std::span<int> IOPT, std::span<double> EOPT);

// The nodes of one look-up, held by the caller: the same abscissae with several
// ordinate tables then cost one search.
struct SilupNodes {
  int count = 0;     // 0: the last call's nodes cannot be reused this way
  std::array<int, 17> index{};   // table positions, 1-based, in the order taken
  std::array<double, 17> dist{};  // X - XT(index)
};

// The nodes of the last SILUP call when it used the plain polynomial without options or
// missing-value marks (count 0 otherwise).
void silup_last_nodes(numlib::Model& m, SilupNodes& nodes);

// The value at the look-up's X of the polynomial through `nodes` with ordinates YT: bit
// for bit what SILUP returns for YT with LUP = 4 right after that look-up.
double silup_on_nodes(const SilupNodes& nodes, std::span<const double> YT);
// The same for several ordinate tables at once, out[j] from tables[j]: the node
// differences are shared, each value is the bits of silup_on_nodes.
void silup_on_nodes(const SilupNodes& nodes, std::span<const std::span<const double>> tables, std::span<double> out);

// SILUP's look-up without options (IOPT(2) = 0), for LUP 0, 1 or negative, NDEG below 2
// or odd and a table whose ends differ, for ordinate tables of at least NTAB points:
// LUP and the status returned (SILUP's IOPT(1)) are bit for bit SILUP's, and `nodes`
// receives the nodes as silup_last_nodes would; the value at X is then
// silup_on_nodes(nodes, YT), bit for bit SILUP's Y. It skips the option handling and
// the general node bookkeeping, which cost more than the cubic itself, and keeps
// nothing: the nodes are the caller's, so several threads may look up at once, and a
// later SILUP call does not see this look-up. Any other case returns kSilupNotPlain
// and changes nothing: SILUP handles it.
//
// `sorted` promises that XT(1..NTAB) never decreases (the caller has checked it): the
// binary search of LUP 0 and 1 then starts from the linear estimate of X's position,
// which finds the same node in a few steps on a table of near-equal steps.
inline constexpr int kSilupNotPlain = -100;
int silup_plain(double X, int NTAB, std::span<const double> XT, int NDEG, int& LUP, SilupNodes& nodes,
                bool sorted = false);

// SILUP's Y for NDEG 2 -- the quadratic through the three nodes nearest X, blended
// with the one through the next -- with LUP 0, 1, 2 or negative and IOPT(2) 0 or 1 (the
// error estimate, which Y does not depend on): Y and LUP bit for bit SILUP's, where X
// lies inside a table whose ends differ and the four nodes the look-up takes lie in the
// table, each apart in abscissa from its neighbour towards X. It keeps nothing (the
// caller's LUP aside): no error estimate, no state a later SILUP call sees, so several
// threads may look up at once. False in any other case, with nothing changed: SILUP
// handles it.
bool silup_blend(double X, int NTAB, std::span<const double> XT, std::span<const double> YT, int& LUP, double& Y);

// Whether the cubic look-ups of silup_plain (NDEG 3, LUP 0) at every X of [XLO, XHI]
// (or beyond it by rounding, within 2**-20 of the magnitudes of the numbers involved)
// give each of `tables` one value, values[j] for tables[j], bit for bit: true when
// XT(1..NTAB) never decreases (`sorted`, the caller's check, as for silup_plain), rises
// strictly and not too finely for the magnitudes over every node such a look-up can
// take, and each table holds one finite value there (not -0) to the bit. The Newton
// form of the polynomial is then that value plus terms that are exactly 0, so a caller
// integrating a product of tables over [XLO, XHI] can leave the look-ups out. False
// otherwise (the look-ups are then needed).
bool silup_flat(double XLO, double XHI, int NTAB, std::span<const double> XT,
                std::span<const std::span<const double>> tables, std::span<double> values, bool sorted);
// Kept for tests, which share one model: forgets the nodes and options of earlier
// calls, so that a look-up reusing them (LUP 4 or more, options 254 and 255) sees none.
// The program has no caller: a job's model starts without them.
void silup_reset(numlib::Model& m);

}  // namespace numlib
