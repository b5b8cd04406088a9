// How a refinement ended, said plainly in the listing and on standard error: converged
// (and by which test), or stopped without converging (and why). The final table of
// e.s.d.s repeats a stop that was not a convergence above itself, since such e.s.d.s
// are not those of a minimum.
// And the refusals that end it by the error stop instead: a refined parameter, the
// objective function, a reported value or an e.s.d. that is not finite, or an objective
// that cannot be told from a refused parameter set; no fit is reported from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pattern/measured.hpp"

namespace refine {

class Model;

enum class Ending {
  kConverged,         // least squares: the CONV test over NCONV cycles
  kAtMinimum,         // least squares stopped by a failed cycle, the objective already steady
  kCycles,            // NCYCL cycles made
  kMarquardtLimit,    // too large Marquardt parameter
  kNoDecrease,        // Gauss-Newton steps exhausted
  kPenalty,           // too large penalty term
  kLeBailRise,        // the objective rose after a re-estimation; the best point restored
  kConvergedAcc,      // conjugate directions: the ACC test
  kIterations,        // MITER iterations made
  kSearchesFailed,    // conjugate directions: no line search could move, or none could
                      // follow the descent the closing least-squares check found
};

// The ending of the refinement that ran last in this job.
struct RefinementEnding {
  bool known = false;  // false: no refinement has ended (none ran, or MITER 0)
  bool converged = false;
  std::string line;
  // The normal matrix at the end was found nearly singular (announce_nearly_singular):
  // the ending line says so, and no such fit counts as converged.
  bool nearly_singular = false;
};

// Whether the refinement re-estimates the integrated intensities between its cycles or
// iterations (Le Bail fitting with free intensities): its objective then moves with
// them, so a step that finds nothing lower with them held is no minimum, and only the
// objective measured from cycle to cycle, re-estimation included, shows convergence.
bool reestimates_intensities(const Model& m);

// Whether the ending counts as a minimum reached (its e.s.d.s then need no warning).
bool reaches_minimum(Ending e);

// The ending's line; `count` is NCYCL or MITER for the endings that count cycles or
// iterations, `change` the measured relative change of the objective for kAtMinimum.
std::string ending_line(Ending e, int count = 0, double change = 0.0);

// Writes the ending's line to the listing and, when the listing is standard output,
// to standard error, and keeps it for the final table.
void announce_ending(Model& m, Ending e, int count = 0, double change = 0.0);

// Writes the warning of a nearly singular normal matrix (`dependence` from
// near_dependence) to the listing and, when the listing is standard output, to standard
// error; the ending line, announced already or next, then says so.
void announce_nearly_singular(Model& m, const std::string& dependence);

// "parameter 21 (Scale factor, s, phase 1)": parameter j, its printed name and its phase.
std::string parameter_text(const Model& m, int j);

// Stops the job when the objective function or a refined or constrained parameter of A
// (1..NPAR) is not finite: no fit is reported from values that are not numbers.
void refuse_nonfinite(const Model& m, const std::vector<double>& A, double objective);

// Stops the job when `objective`, the value of the evaluation `when` ("at the start
// parameters") whose pattern stands in d, is not finite or not below the rejection
// value: no cycle starts from, and no fit is reported at, a point whose objective cannot
// be told from a refused parameter set. The message names the point that contributes
// most, and the background or the calculated peaks there as the likely cause.
void refuse_objective(const Model& m, pattern::MeasuredView d, double objective, std::string_view when);

// Stops the job when a value the listing reports from A, the user-unit value AUSER of
// a refined or constrained parameter or of a lattice constant that follows a refined
// cell, or (SIGMA given) the e.s.d. of a refined parameter, is not finite.
void refuse_nonfinite_report(const Model& m, const std::vector<double>* SIGMA);

// Above the final table of e.s.d.s: the kept line when the refinement did not converge.
void warn_above_esds(const Model& m);

}  // namespace refine
