// One cycle of the nonlinear least-squares refinement: the normal equations of the
// weighted residuals of the pattern, Marquardt damping or Gauss-Newton step halving,
// and in the final cycle the inverse normal matrix for the standard deviations.
#pragma once

#include <functional>
#include <string>
#include <limits>
#include <vector>

#include "pattern/measured.hpp"
#include "refine/cholesky.hpp"

namespace refine {

class Model;

// What the driver carries from cycle to cycle and the cycle reports back.
struct CycleState {
  double LAMBDA = 0.0;   // Marquardt parameter
  double LAMBDC = 0.0;   // its cut-off value (set by lamupd)
  double PLAMBDA = 0.0;  // the Marquardt parameter of the last trial, as printed
  double DAMP = 1.0;     // Gauss-Newton step factor
  int NFAIL = 0;         // failed Gauss-Newton cycles since the last improvement of AOFMIN
  double AOFOLD = 0.0;   // objective at the start of the cycle
  double AOF = 0.0;      // objective of the last trial
  double AOFMIN = 0.0;   // lowest objective of the call
  int IFAIL = 0;         // set to 1 when the cycle fails; only the driver clears it
  int NFNEV = 0;         // objective evaluations in the cycle
  // Set when a cycle fails: the reduction of the objective, relative to AOFOLD, that the
  // undamped Gauss-Newton step from the cycle's start predicts (NaN when the matrix gives
  // none). A failure where it is below CONV is a stop at the minimum.
  double PREDICTED = std::numeric_limits<double>::quiet_NaN();
  // Within a cycle: a trial was refused for a width the profile refuses at some
  // reflection; and the cycle's trials hold the refined parameters of such a width at
  // their values before the step (set when the cycle would fail otherwise).
  bool width_refused = false;
  bool hold_widths = false;
  // A Marquardt trial of the call has been refused for a width: from the next cycle on,
  // a step refused for a width is tried shorter, then with the width held, at the same
  // damping (curfit).
  bool width_pressed = false;
  // Run before a stop on a normal matrix that cannot be factorised: leaves the last
  // parameters and R factors in the listing, so that a diverging run is not lost whole.
  std::function<void()> before_stop;
  // The near-dependence (refine::near_dependence) of the last cycle's normal matrix
  // without damping; empty when that matrix is not nearly singular (or does not factor).
  std::string near_dependence;
  // What made that matrix nearly singular when a width pinned at zero did
  // (refine::pinned_width); empty otherwise.
  std::string near_pinned;
  // The weakest dependence (refine::weakest_dependence) of the last undamped normal
  // matrix that factored: a stop in a later cycle names it as the cause of the step that
  // led there when the parameter it stops on takes part in it.
  Dependence before;
};

// Number of the first refined variable that belongs to a phase: 1 + the refined
// parameters among the global and background ones.
int nvfirst(const Model& m);

// Builds the normal matrix and right-hand side over the NVAR refined variables into
// m.tables().NORMAT and m.tables().RHS from the residuals YOBS - YCAL of points 1..NPTS,
// with the weights of the objective function and the derivatives of the job's
// derivative source at A. Only the derivatives that are not zero at a point enter its
// products.
void normal_equations(Model& m, const std::vector<double>& XOBS, const std::vector<double>& YOBS,
                      const std::vector<double>& YCAL, int NPTS, const std::vector<double>& A);

// The undamped Gauss-Newton step of the normal equations M SHIFT = RHS over n variables
// (M packed, refine/cholesky.hpp; its diagonal replaced by DIAG(1..n) when DIAG is
// given, to take a Marquardt damping off) and the reduction of the objective it
// predicts, SHIFT.RHS: what a least-squares cycle would gain from the point where M and
// RHS were built, to the order of its quadratic model. NaN, SHIFT unchanged, when M is
// not positive definite.
double gauss_newton_step(int n, std::vector<double> M, const std::vector<double>& RHS,
                         const std::vector<double>* DIAG, std::vector<double>& SHIFT);

// The diagonal of the inverse of the last cycle's normal matrix with its damping taken
// off (m.tables().NORMAT with the diagonal DIAG), 1-based by variable: the matrix the
// final cycle inverts for the e.s.d.s. Empty when that matrix does not factor (the final
// cycle then stops) or no cycle left one.
std::vector<double> undamped_inverse_diagonal(const Model& m);

// What the next run would stop on in its first factorisation of the normal equations
// when it starts at A (1-based, the values as it reads them): the pattern and the
// per-reflection quantities evaluated afresh at A, and the normal matrix of every
// refined variable there, without damping, factored as the final cycle factors it.
// "The coefficient matrix is not positive definite: ..." as that stop says it, or what
// the evaluation refuses at A; empty when the matrix factors. For the judgement of a
// rewrite: the job's tables are then those of A, and the listing holds nothing of it.
std::string first_cycle_refusal(Model& m, pattern::Measured d, const std::vector<double>& A);

// One cycle at A (1-based, full vector). YCAL must be the pattern of the last
// evaluation of the objective at A. A preparatory cycle (NPREP 1) leaves A at its last
// trial (the driver restores ASAVE after a failure); the final cycle (NPREP 0) changes
// nothing but COVMAT, which then holds the inverse normal matrix.
void curfit(Model& m, pattern::Measured d, int NPAR, std::vector<double>& A, int c, CycleState& s);

// One trial: AWORK = A with each refined parameter set to its value in AV (packed, by
// variable number) plus f SHIFT; evaluates the objective there (with the refresh of the
// per-reflection quantities), counts it and keeps AWORK in ASAVE when it is the lowest
// of the call. A parameter the fit holds at its value in A (hold_refused_values) gets
// the shift 0 in SHIFT, so that the reduction lamupd predicts is the one of the step
// taken; so do those of a width the profile refuses there when s.hold_widths is set
// (put_back_refused_widths), and the trial is evaluated again. Returns the status of the
// evaluation (1: computed).
int trialst(Model& m, const std::vector<double>& A, const std::vector<double>& AV,
            std::vector<double>& SHIFT, double f, std::vector<double>& AWORK, pattern::Measured d, int NPAR,
            CycleState& s);

// Marquardt's rule for the cycle's LAMBDA (and its cut-off LAMBDC) from the ratio R of
// the actual reduction s.AOFOLD - s.AOF to the one predicted by the step SHIFT for the
// right-hand side RHS and the undamped diagonal DIAG (all 1-based over n variables).
// COVMAT holds the factor of the matrix the step was solved with; it is replaced by the
// inverse when LAMBDA leaves 0. A trial that rose without a positive predicted
// reduction, or whose evaluation `status` is not 1, counts as refused. Sets s.IFAIL
// when LAMBDA passes 10000. Returns R (NaN when no reduction was predicted).
double lamupd(int n, const std::vector<double>& SHIFT, const std::vector<double>& RHS,
              const std::vector<double>& DIAG, std::vector<double>& COVMAT, int status, CycleState& s);

}  // namespace refine
