// Estimated standard deviations of the refined parameters from the inverse normal
// matrix of the final least-squares cycle, in the units of the control input.
#pragma once

#include <array>
#include <utility>
#include <vector>

namespace refine {

class Model;
struct RefineTables;

// The factor that turns the inverse normal matrix into the covariance of the structure
// parameters after the final cycle: SI**2 with NESD = 1 where it came out usable (0 or
// more), else RCHI2. stdev's e.s.d.s and every file that carries the covariances (the
// drawing file) take it from here, so no variance is ever negative.
double structure_factor(const RefineTables& T, int NESD);

// d x / d g(k) for the cell constants x = a, b, c (Å), alpha, beta, gamma (radians),
// rows, and the reciprocal-metric elements g1 = a*², g2 = b*², g3 = c*², g4 = b*c*
// cos alpha*, g5 = a*c* cos beta*, g6 = a*b* cos gamma*, columns, each taken as an
// independent variable, at the cell a, b, c (Å), alpha, beta, gamma (degrees).
using CellDerivatives = std::array<std::array<double, 6>, 6>;
CellDerivatives cell_derivatives(const std::array<double, 6>& cell);

// The variance-covariance matrix of the six reciprocal-metric elements g1..g6 of phase p
// (internal units) after the final cycle: RCHI2 N^-1 carried through the ties of the
// crystal system and the linear constraints on the slots, J C J' with J the derivatives
// of the elements with respect to the refined variables (a fixed slot has none).
// Everything derived from the cell (its constants, its volume) is propagated through
// it, so the correlations between the elements count, and a variable that several
// elements share counts once. Zero where COVMAT holds no such variable.
using CellCovariance = std::array<std::array<double, 6>, 6>;
CellCovariance cell_covariance(const Model& m, int p);

// The inverse normal matrix of the final cycle (COVMAT, packed the same way, over the
// NVAR refined variables) with the variables of every refined cell slot turned into
// the cell constant that the slot stands for, a, b, c, alpha, beta or gamma at the
// constants AUSER holds: J N^-1 J' with J the derivatives that stdev propagates the
// cell's e.s.d.s through (the reciprocal metric carried through the ties of the crystal
// system and the linear constraints), the identity on every other variable. Its
// correlations are those of the quantities the listing labels with the slots' numbers;
// the variance factors (RCHI2, SI**2) are left out, as a correlation does not see them.
std::vector<double> labelled_covariance(const Model& m);

// The s.u. of a sum of refined parameters, each term given by its slot and its own
// signed s.u. (coefficient x SIGMA, a slot at most once): sqrt(s' R s), with R the
// correlations of the parameters after the final cycle (a refined cell slot as the cell
// constant it stands for, as labelled_covariance gives it). A slot without a variable
// of its own (a cell constant that follows refined elements) counts as uncorrelated.
// One term gives its s.u.; uncorrelated terms the root of the sum of their squares.
double combined_su(const Model& m, const std::vector<std::pair<int, double>>& terms);

// Standard uncertainty after the final cycle of a quantity of phase p whose derivatives
// are d_metric with respect to the six reciprocal-metric elements (internal units) and
// d_slots (slot, derivative) with respect to structure parameters (internal units; a
// beta's are those of the control input): the full covariance of the refined variables
// carried through the linear constraints and the ties of the crystal system, each
// variable with the factor stdev gives it (SI**2 for a structure parameter with NESD 1,
// RCHI2 otherwise). 0 when the final cycle gave no e.s.d.s.
double structure_su(const Model& m, int p, const std::array<double, 6>& d_metric,
                    const std::vector<std::pair<int, double>>& d_slots);

// The conventional e.s.d.s, sqrt(RCHI2 x the diagonal of the inverse normal matrix),
// of the refined parameters 1..NPAR that are not cell slots or structure parameters
// (the global block, the individual peaks, each phase's scale and profile), from that
// diagonal by variable (`inverse`), in the units of A; RCHI2 = OF / (NPTS - NVAR), OF
// without the restraint penalty. 1-based by parameter, 0 for every other parameter and
// for all with no degree of freedom left. stdev gives these parameters the same values
// in the units of the control input.
std::vector<double> conventional_sus(const Model& m, const std::vector<double>& inverse, int NPAR, int NPTS,
                                     double OF);

// Fills SIGMA(1..NPAR) (1-based; 0 for every parameter not refined) from COVMAT, which
// must hold the inverse normal matrix over the NVAR refined variables, and sets RCHI2
// = OF / (NPTS - NVAR) and, with NESD = 1, SI**2, the factor of the structure
// parameters from the number of reflections. OF is the weighted sum of squares without
// the restraint penalty. The cell is propagated from its reciprocal metric through the
// ties of its crystal system, at the cell constants AUSER holds (usrpar first). With no
// degree of freedom left (NPTS <= NVAR) it says so in the listing, and every SIGMA is 0
// with NOESD = 1.
void stdev(Model& m, const std::vector<double>& AUSER, std::vector<double>& SIGMA, int NPAR, int NPTS, double OF,
           int NESD);

// Whether parameter `slot` has an s.u. of its own after the final cycle: it was
// refined, or it is a cell constant with code 0 that follows refined elements of the
// reciprocal metric (RefineTables::FOLLOWS). A constant that its crystal system ties to
// another (b = a) or a linear constraint ties has none of its own.
bool has_su(const Model& m, int slot);

}  // namespace refine
