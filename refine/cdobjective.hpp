// What the conjugate-direction method minimises: an objective over the full parameter
// vector, with the report the minimiser calls after each iteration. The pattern's
// objective (refine/condir.hpp) is one implementation; a function of a few variables is
// another, so the minimiser and the line search can be checked on known minima.
//
// The method works on packed values: x(k), k = 1..N, is the value of refined variable k,
// which is the parameter i with ID(i) = 1 and NVARNO(i) = k.
#pragma once

#include <cmath>
#include <vector>

#include "refine/aoffn.hpp"
#include "refine/model.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"

namespace refine {

// The lowest objective value seen and the state at that point: the full parameter
// vector, the packed values and the part of the model outside the parameter vector that
// the report may change (the integrated intensities of a Le Bail fit).
struct CdBest {
  double value = 0.0;
  std::vector<double> full;
  std::vector<double> x;
  std::vector<double> model;
};

// What a least-squares cycle would do from a point: the objective there, evaluated
// afresh, and the undamped Gauss-Newton step over the variables (packed, 1..N) with the
// reduction of the objective it predicts (NaN when the normal matrix gives no step).
struct LeastSquaresStep {
  double value = std::nan("");
  double reduction = std::nan("");
  std::vector<double> shift;
  // The normal matrix, scaled as start_normal_matrix's (empty when there is none).
  std::vector<double> normal;
};

class CdObjective {
 public:
  CdObjective() = default;
  CdObjective(const CdObjective&) = delete;
  CdObjective& operator=(const CdObjective&) = delete;
  virtual ~CdObjective() = default;

  // AOF at `full` (1-based, NPAR entries). `refresh` 1 first brings everything derived
  // from the parameters up to date (constrained entries of `full` may be rewritten);
  // 0 takes it as it stands.
  virtual double value(std::vector<double>& full, int refresh) = 0;
  // The restraint penalty PF of the last value (0 without restraints).
  virtual double penalty() const { return 0.0; }
  // After a value refused for a width at some reflection: that width (squared where the
  // profile squares it) at the parameters `full`, linear in its parameters at the angle
  // the reflection had where it was refused, so that the edge of the region where the
  // objective is defined lies where it reaches 0. NaN when the last value was not
  // refused for a width.
  virtual double refused_width(const std::vector<double>& /*full*/) const { return std::nan(""); }
  // The report after an iteration that did not converge: re-evaluates at the packed
  // values `x` (unpacked into `full`), may improve `best`, and leaves in
  // m.condir_tables().OF the value the minimiser continues from. Returns the value it
  // printed, that of the model as the iteration left it: the two differ by what the
  // report changed in the model (keeps_best()).
  virtual double report(std::vector<double>& full, std::vector<double>& x, CdBest& best) = 0;
  // True when the report changes the model itself (a Le Bail fit whose intensities it
  // re-estimates), so that the objective may rise between iterations: the minimiser then
  // keeps the best record and returns to it, and converges only where the report's
  // change moves the objective by no more than ACC too.
  virtual bool keeps_best() const { return false; }
  // Called at the start of every iteration, at its starting point: holds until the next
  // call whatever the objective takes from the parameters in steps (the pattern's profile
  // ranges gain or lose a data point as a peak moves or widens, a jump of about one unit
  // of chi-squared). Every line search of the iteration then sees a smooth function but
  // where a reflection comes into the set or leaves it, which is not held; the report
  // after the iteration evaluates afresh, so each iteration starts from the model's own
  // value.
  virtual void hold_steps() {}
  // When the method starts where least-squares cycles ended: their last normal matrix
  // over the variables (packed upper triangle, refine/cholesky.hpp), divided by the
  // objective `value` per degree of freedom, so that its inverse is the variance-
  // covariance matrix of the variables. Empty when there is none.
  virtual std::vector<double> start_normal_matrix(double /*value*/) { return {}; }
  // The closing check of the method at `full` (the packed values unpacked into it):
  // evaluates there with everything derived from the parameters brought up to date and
  // builds the least-squares normal equations. False when the objective has no
  // derivatives to build them from; the method then has only its own test.
  virtual bool least_squares_step(std::vector<double>& /*full*/, LeastSquaresStep& /*step*/) { return false; }
  // The degrees of freedom of the fit (points in use less variables), by which the
  // objective is divided to give the change that moves the variables by about one e.s.d.
  // jointly; 0 when the objective does not count them.
  virtual int degrees_of_freedom() const { return 0; }
  // Stops the job when `value`, the objective at the start point, is one no search can
  // start from: not finite, or not below the rejection value (every trial would then be
  // accepted, a refused one too).
  virtual void refuse_start(double /*value*/) {}
  // The part of the model that keeps_best() saves and restores.
  virtual void save_model(std::vector<double>& /*into*/) const {}
  virtual void restore_model(const std::vector<double>& /*from*/) {}
};

// A value that is not a finite number counts as a refused parameter set: every
// comparison of the method then sees it as higher than any computed value.
inline double counted(double f) { return std::isfinite(f) ? f : kRejectedValue; }

// full(i) = x(NVARNO(i)) for every refined parameter i = 1..NPAR.
inline void unpack(const Model& m, const std::vector<double>& x, std::vector<double>& full, int NPAR) {
  const auto& P = m.params();
  for (int i = 1; i <= NPAR; ++i)
    if (P.ID[shared::ix(i)] == shared::kRefined) full[shared::ix(i)] = x[shared::ix(P.NVARNO[shared::ix(i)])];
}

}  // namespace refine
