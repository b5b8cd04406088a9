// How a refinement ended, said plainly in the listing and on standard error: converged
// (and by which test), or stopped without converging (and why). The method keeps its
// ending; the line is said once the matrix of the e.s.d.s is known to factor (so no
// claim of convergence is followed by a stop on that matrix) and judged with it: a fit
// whose matrix is nearly singular, or a phase of which has lost its calculated peaks
// (its scale within its e.s.d. of zero, its peaks out of the data), has not converged,
// whatever its objective did; a scale within its e.s.d. of zero with its peaks in the
// data is named in a note. A line said before the final table of e.s.d.s is repeated
// above it when it is not a convergence, since such e.s.d.s are not those of a minimum.
// And the refusals that end it by the error stop instead: a refined parameter, the
// objective function, a reported value or an e.s.d. that is not finite, or an objective
// that cannot be told from a refused parameter set; no fit is reported from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pattern/measured.hpp"
#include "refine/cholesky.hpp"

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

// The ending of the refinement that ran last in this job: what the method and the
// matrix of the e.s.d.s found, from which its line (line_of) and its verdict
// (converged) follow.
struct RefinementEnding {
  bool known = false;  // false: no refinement has ended (none ran, or MITER 0)
  bool said = false;   // its line has been written (say_ending)
  Ending kind = Ending::kCycles;
  int count = 0;
  double change = 0.0;
  // The normal matrix at the end was found nearly singular (announce_nearly_singular):
  // the ending line says so, and no such fit counts as converged.
  bool nearly_singular = false;
  // What the e.s.d.s found of the refined scale factors (judge_scales), empty until they
  // are known: the phases whose calculated peaks are lost, which the line names and
  // which leave the fit not converged, and those whose scale is within its e.s.d. of
  // zero with their peaks in the data (a phase not detected, or a scale that a
  // correlation leaves undetermined), which a note under the line names.
  std::string lost;
  std::string undetected;
  // The weakest dependence of the last matrix the method factored before the point it
  // ended at: the final cycle's stop names it as the cause of the step that led there.
  Dependence before;
  // What made the matrix nearly singular when a width pinned at zero did (pinned_width),
  // set with nearly_singular; empty when it is the data's. The ending line then blames
  // the width, not the data.
  std::string pinned;
};

// The ending's line as the matrix of the e.s.d.s judges it. A method that found its
// objective steady where the matrix is nearly singular, or where the calculated peaks
// are lost, has not reached a minimum that determines anything: its line says where it
// stopped, never "converged".
std::string line_of(const RefinementEnding& e);

// Whether the ending is a convergence: a minimum reached, at a matrix that is not nearly
// singular, with no phase's calculated peaks lost.
bool converged(const RefinementEnding& e);

// The note under the ending's line naming the scale factors within their e.s.d. of zero
// whose phases' peaks lie in the data (RefinementEnding::undetected); empty for none.
std::string undetected_note(const RefinementEnding& e);

// Whether the refinement re-estimates the integrated intensities between its cycles or
// iterations (Le Bail fitting with free intensities): its objective then moves with
// them, so a step that finds nothing lower with them held is no minimum, and only the
// objective measured from cycle to cycle, re-estimation included, shows convergence.
bool reestimates_intensities(const Model& m);

// Whether the ending counts as a minimum reached (its e.s.d.s then need no warning).
bool reaches_minimum(Ending e);

// The method's own line for ending e; `count` is NCYCL or MITER for the endings that
// count cycles or iterations, `change` the measured relative change of the objective
// for kAtMinimum.
std::string ending_line(Ending e, int count = 0, double change = 0.0);

// Keeps the ending of the method that ran (said later, by say_ending); `dependence` is
// the near-dependence of its last normal matrix (near_dependence; empty for none), whose
// warning is said now, and `pinned` what made it (pinned_width; empty for the data).
void keep_ending(Model& m, Ending e, int count = 0, double change = 0.0, const std::string& dependence = {},
                 const std::string& pinned = {});

// The refined scale factors whose value lies within their e.s.d. of zero, value and
// e.s.d. from `value` and `su` (1-based by parameter, the same units; an e.s.d. of 0 is
// none), each as "parameter 21 (Scale factor, s, phase 1; label SCALE, line 24 of the
// control input job.ins) = 1.3E-07 within its e.s.d. 4.0E-07 of zero", joined by "; ".
// `lost` has those whose phase's calculated peaks have left the points in use `d` (no
// reflection of the phase that carries intensity has its centre among them),
// `undetected` those whose peaks lie there: such a phase is merely not detected, or its scale not
// told from a correlated parameter (the surface roughness), and a fit that reached its
// minimum there has converged all the same. A correlation inflates a scale's e.s.d.;
// it does not move the phase's peaks.
struct ScaleJudgement {
  std::string lost;
  std::string undetected;
};
ScaleJudgement judge_scales(const Model& m, const std::vector<double>& value, const std::vector<double>& su,
                            pattern::MeasuredView d);

// Whether a reflection of phase p that carries intensity at the parameters A has its
// profile centre among the points in use d (within their range, outside the excluded
// regions), as the reflection tables stand.
bool peaks_in_data(const Model& m, int p, const std::vector<double>& A, pattern::MeasuredView d);

// Says the kept ending's line (and its note), once, in the listing and, when the listing
// is standard output, on standard error, judged by `scales`. Called once the matrix of
// the e.s.d.s is known to factor.
void say_ending(Model& m, const ScaleJudgement& scales);

// Writes the warning of a nearly singular normal matrix (`dependence` from
// near_dependence) to the listing and, when the listing is standard output, to standard
// error; the ending line, said already or next, then says so, and blames `pinned`
// (pinned_width) where it is not empty.
void announce_nearly_singular(Model& m, const std::string& dependence, const std::string& pinned = {});

// A normal matrix built at A, as the reflection tables stand there, can be nearly
// singular without the data's fault: where a phase's width squared (the TCH Gaussian
// sigma**2, the split profiles' FWHM**2) is pinned at zero at one reflection, the
// derivatives of the pattern by its parameters grow there as 1/width and make their
// columns nearly proportional to that reflection's tan**2(theta), tan(theta), 1, ...
// For the near-dependence `d` (weakest_dependence) that names two or more parameters
// of one phase's width squared, the text that says so when a reflection of that phase
// whose centre lies among the points in use `pts` has that width squared at zero:
// "the Gaussian width of phase 1 is pinned at zero at reflection 4 3 3 (2-theta =
// 87.376 deg), where its parameters named above cannot move further" (the reflection
// where it is lowest against its terms). Empty otherwise.
std::string pinned_width(const Model& m, const std::vector<double>& A, const Dependence& d,
                         pattern::MeasuredView pts);

// "parameter 21 (Scale factor, s, phase 1)": parameter j, its printed name and its phase.
std::string parameter_text(const Model& m, int j);

// The same with the line that gives it: "parameter 21 (Scale factor, s, phase 1; label
// SCALE, line 24 of the control input job.ins)".
std::string parameter_named(const Model& m, int j);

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

// Above the final table of e.s.d.s, `scales` as for say_ending: the kept ending said
// now when it has not been, else its line again when the refinement did not converge.
void ending_above_esds(Model& m, const ScaleJudgement& scales);

}  // namespace refine
