// The refinement's own tables that live for the whole job: the packed inverse normal
// matrix and the two variance factors of the final cycle, and what the least-squares
// cycles keep from one cycle and one call to the next.
//
// The refined-variable map (ID, IDIN, NVARNO, NVAR) is part of the parameter tables
// (shared/params.hpp), as are the values as read A0; the recalculation flags NEWLAT,
// NEWSF, NEWPRF, NEWPO are read by the pattern model and live with it
// (pattern/reflcols.hpp, m.phase_refresh()). The penalty parameter T is a control
// (shared/controls.hpp); LSQRUN is m.controls().NPREPD.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "refine/ending.hpp"
#include "shared/phases.hpp"

namespace refine {

// Fills DERIV(1..NVAR) (1-based) with d y_calc(i) / d (refined variable) at point i of
// a pass over the points in ascending order, for the full parameter vector A (1-based).
// DERIV is zero on entry: a source need only write the derivatives that are not zero.
using PointDerivatives = std::function<void(int i, const std::vector<double>& A, const std::vector<double>& XOBS,
                                            std::vector<double>& DERIV)>;
// Prepares one pass at A (called once per build of the normal equations); NVFIRST is the
// number of the first refined variable that belongs to a phase.
using DerivativeSource = std::function<PointDerivatives(const std::vector<double>& A, int NVFIRST)>;

struct RefineTables {
  // Packed symmetric matrix over the refined variables (refine/cholesky.hpp): the
  // Cholesky factor of the normal matrix during the preparatory cycles, its inverse
  // after the final cycle. Entry 0 unused; sized by the factorisation.
  std::vector<double> COVMAT;

  // RCHI2 = OF / (NPTS - NVAR): the factor that turns COVMAT into the variance-
  // covariance matrix. SISQ is SI**2, the factor of the structure parameters with NESD
  // = 1 (-1 when it is negative or cannot be formed).
  double RCHI2 = 0.0;
  double SISQ = 0.0;
  // 1 when the final cycle left no degree of freedom (NPTS <= NVAR): RCHI2 is then 0
  // and no parameter has a standard deviation; reports show them as unavailable.
  int NOESD = 0;
  // The cell constants given code 0 that still move with the refined reciprocal-metric
  // elements (a length of a monoclinic cell whose beta is refined: code 0 holds a*², and
  // a follows beta*), 1-based slots: they carry the s.u. their Jacobian gives them, and
  // are printed with it as the refined ones are (has_su).
  std::vector<int> FOLLOWS;

  // The normal equations of the last build (packed like COVMAT, 1-based), the undamped
  // diagonal and the variable count they were built for: the final cycle after
  // least-squares cycles inverts this matrix instead of building a new one.
  std::vector<double> NORMAT;
  std::vector<double> RHS;
  std::vector<double> DIAG;
  int NORMAT_NVAR = -1;  // -1: no matrix built in this job

  // Where the cycle takes the point derivatives from; empty: the analytic derivatives
  // of the pattern model (sfderv, ycalder). Tests put a model of their own here.
  DerivativeSource derivatives;

  // Driver tables kept between cycles and calls (1-based per parameter or reflection).
  std::vector<double> ASAVE;   // parameters with the lowest objective of the call
  std::vector<double> YSAVE;   // YINC(k) belonging to ASAVE, by reflection entry k
  std::vector<double> ASTART;  // A at the start of the cycle (old values of the shift test)
  std::vector<double> LASTSHIFT;  // shift of each parameter in the last preparatory table
  double PFOLD = 0.0;  // penalty at the start of the current cycle
  double TFAC = 0.0;   // factor by which T was last multiplied
  // Scale factor of each phase in input units and its e.s.d. after the final cycle.
  std::array<double, shared::kMaxPhases + 1> PHSCAL{}, PHSSIG{};
  int NPTS = 0;  // points in use after the last evaluation of the objective
  // The last trial value refused as one the control input refuses, and apart the last
  // width the profile refuses (refine/value_limits.hpp), described, until the cycle's
  // note says them; empty when none was. Apart, so that a width refused after an rd
  // does not hide the rd.
  std::string HELD, HELD_WIDTH;
  // How the last refinement of the job ended; the final table repeats a stop that was
  // not a convergence above its e.s.d.s.
  RefinementEnding ending;
};

}  // namespace refine
