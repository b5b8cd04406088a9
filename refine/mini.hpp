// Powell's method of conjugate directions (M. J. D. Powell, Computer Journal 7 (1964)
// 155) over the refined variables, with the replacement criterion of Numerical Recipes
// (Press et al., 2nd ed., section 10.5): no derivative is ever computed.
#pragma once

#include <vector>

#include "refine/cdobjective.hpp"
#include "refine/ending.hpp"

namespace refine {

class Model;

// Minimises `f` over the packed values x(1..N) (N = m.condir_tables().N), writing trial
// values into `full` (parameters 1..NPAR) before each evaluation. An iteration that
// lowers the objective by no more than ACC relative, or by less than the objective per
// degree of freedom, ends with the closing check of `f` (CdObjective::
// least_squares_step) where it has one: short of the minimum, the method goes on along
// the check's Gauss-Newton step and from directions conjugate in its normal matrix; a
// second check without a gain of ACC in between sends the method back to the axes, and
// a third there ends it as stalled (kSearchesFailed). Returns on convergence to ACC,
// confirmed by the check where there
// is one (that iteration gets no report; when the report changes the model, as the
// re-estimation of Le Bail intensities does, only when the iteration before, its
// re-estimation included, also changed the objective by no more than ACC, and then
// after the converged iteration's report, when its re-estimation too changed the
// objective by no more than ACC), after MITER iterations, or, when `f` keeps its best
// record, after going back to it because a report raised the objective. On return x holds the result, m.condir_tables().OF its value, and STEP the
// step factor of the last iteration. The report of `f` is called after every iteration
// that did not converge. Returns how the method ended.
Ending mini(Model& m, CdObjective& f, std::vector<double>& full, int NPAR, std::vector<double>& x);

// The start directions when the method begins at a least-squares minimum: conjugate in
// that minimum's normal matrix `M` (packed, divided by the objective per degree of
// freedom, so that M^-1 is the variance-covariance matrix), each one step long where the
// quadratic model of the objective rises by the objective per degree of freedom (one
// e.s.d. along it); `size` takes the variables' e.s.d.s. Near the minimum one sweep of
// line searches along them reaches it. False, and nothing changed, when M is not
// positive definite.
bool conjugate_start(const std::vector<double>& M, int N, std::vector<std::vector<double>>& direction,
                     std::vector<double>& size);

// The convergence test: the objective moved from f0 to f and every variable from x0(j)
// to x(j) by at most ACC, relatively where the value before exceeds ACC in magnitude,
// absolutely otherwise.
bool cnvacc(double f0, double f, const std::vector<double>& x0, const std::vector<double>& x, int N, double ACC);

}  // namespace refine
