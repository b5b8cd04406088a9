#include "refine/ending.hpp"

#include <cmath>
#include <iostream>
#include <string_view>

#include "refine/aoffn.hpp"
#include "refine/cholesky.hpp"
#include "refine/condir.hpp"
#include "refine/model.hpp"
#include "refine/restraint_tables.hpp"
#include "refine/tables.hpp"
#include "shared/fortio/format.hpp"
#include "shared/controls.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/files.hpp"
#include "shared/insread.hpp"
#include "shared/pattern_data.hpp"
#include "shared/units.hpp"
#include "shared/weights.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"

namespace refine {

bool reaches_minimum(Ending e) {
  return e == Ending::kConverged || e == Ending::kAtMinimum || e == Ending::kConvergedAcc;
}

bool reestimates_intensities(const Model& m) {
  const auto& c = m.controls();
  return c.NMODE == 5 || (c.NMODE == 4 && c.NCONST == 0);
}

namespace {

// One record of a format, without its line end.
template <class... Args>
std::string record(std::string_view format, const Args&... args) {
  std::string s = fortio::format(format, args...);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::string ending_line(Ending e, int count, double change) {
  switch (e) {
    case Ending::kConverged:
      return "Refinement converged: the objective function changed by less than CONV in NCONV cycles.";
    case Ending::kAtMinimum:
      return record("(A,1P,E9.2,A)",
                            "Refinement ended at the minimum to within a relative change of the objective function of",
                            change, ".");
    case Ending::kCycles:
      return record("(A,I4,A)", "Refinement stopped after NCYCL =", count, " cycles; not converged.");
    case Ending::kMarquardtLimit:
      return "Refinement stopped by too large a Marquardt parameter; not converged.";
    case Ending::kNoDecrease:
      return "Refinement stopped: the objective function does not decrease; not converged.";
    case Ending::kPenalty:
      return "Refinement stopped by too large a penalty term; not converged.";
    case Ending::kLeBailRise:
      return "Refinement stopped at its lowest objective function, which then increased; not converged.";
    case Ending::kConvergedAcc:
      return "Refinement converged: no variable and not the objective function changed by more than ACC in an "
             "iteration.";
    case Ending::kIterations:
      return record("(A,I3,A)", "Refinement stopped after MITER =", count, " iterations; not converged.");
    case Ending::kSearchesFailed:
      return "Refinement stopped: the line searches cannot move from the point reached; not converged.";
  }
  return {};
}

namespace {

// Added to the ending line of a fit whose normal matrix is nearly singular.
const char* const kNotDetermined =
    " The normal matrix is nearly singular: the parameters named above are not determined by the data.";

// A line of the listing, repeated on standard error when the listing is standard output
// (which may be going to a file the user does not watch).
void say(Model& m, const std::string& line) {
  auto& out = m.listing();
  fortio::write(out, "(/,11X,A)", line);
  if (&out == &std::cout) std::cerr << "VORNIK: " << line << '\n' << std::flush;
}

// The kept ending's line as the matrix of the e.s.d.s judges it (`lost` as for
// say_ending). A method that found its objective steady where the matrix is nearly
// singular, or where the calculated peaks are gone, has not reached a minimum that
// determines anything: its line says where it stopped, never "converged".
std::string judged_line(const RefinementEnding& e, const std::string& lost) {
  const bool minimum = reaches_minimum(e.kind);
  std::string line;
  if (minimum && !lost.empty())
    line = "Refinement stopped where the calculated peaks are lost: " + lost + "; not converged.";
  else if (minimum && e.nearly_singular)
    return "Refinement stopped with the objective function steady at a nearly singular normal matrix: the "
           "parameters named above are not determined by the data; not converged.";
  else
    line = ending_line(e.kind, e.count, e.change) +
           (lost.empty() ? std::string() : " The calculated peaks are lost: " + lost + ".");
  if (e.nearly_singular) line += kNotDetermined;
  return line;
}

}  // namespace

void keep_ending(Model& m, Ending e, int count, double change, const std::string& dependence) {
  auto& kept = m.tables().ending;
  kept.known = true;
  kept.said = false;
  kept.kind = e;
  kept.count = count;
  kept.change = change;
  if (!dependence.empty()) announce_nearly_singular(m, dependence);
  kept.line = judged_line(kept, {});
  kept.converged = reaches_minimum(e) && !kept.nearly_singular;
}

void say_ending(Model& m, const std::string& lost) {
  auto& kept = m.tables().ending;
  if (!kept.known || kept.said) return;
  kept.line = judged_line(kept, lost);
  kept.converged = reaches_minimum(kept.kind) && !kept.nearly_singular && lost.empty();
  kept.said = true;
  say(m, kept.line);
}

void announce_nearly_singular(Model& m, const std::string& dependence) {
  auto& kept = m.tables().ending;
  say(m, nearly_singular_warning(dependence));
  const bool news = !kept.nearly_singular;
  kept.nearly_singular = true;
  if (!kept.known) return;
  kept.converged = false;
  // After the ending line (a final cycle that builds its own matrix): the line is said
  // again as it now stands, and so repeated above the e.s.d.s.
  if (kept.said && news) {
    kept.line = judged_line(kept, {});
    say(m, kept.line);
  }
}

void ending_above_esds(Model& m, const std::string& lost) {
  const auto& kept = m.tables().ending;
  if (kept.known && !kept.said) {
    say_ending(m, lost);
    return;
  }
  if (kept.known && !kept.converged) fortio::write(m.listing(), "(/,11X,A)", kept.line);
}

std::string lost_scales(const Model& m, const std::vector<double>& value, const std::vector<double>& su) {
  const auto& P = m.params();
  const auto& K = m.param_index();
  std::string text;
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const int j = K.KPHBEG[shared::ix(p)];
    const auto u = shared::ix(j);
    if (u >= P.ID.size() || u >= value.size() || u >= su.size() || P.ID[u] != shared::kRefined) continue;
    if (!(su[u] > 0.0) || !(std::fabs(value[u]) <= su[u])) continue;
    text += (text.empty() ? "" : "; ") + parameter_named(m, j) + " = " +
            shared::stripped(record("(1P,E9.2)", value[u])) + " within its e.s.d. " +
            shared::stripped(record("(1P,E9.2)", su[u])) + " of zero";
  }
  return text;
}

std::string parameter_named(const Model& m, int j) {
  std::string text = parameter_text(m, j);
  const std::string place = shared::parameter_place(m, j);
  if (place.empty()) return text;
  if (text.back() == ')') return text.insert(text.size() - 1, "; " + place);
  return text + " (" + place + ")";
}

std::string parameter_text(const Model& m, int j) {
  const auto& P = m.params();
  const auto& K = m.param_index();
  std::string text = "parameter " + std::to_string(j);
  std::string name(shared::trimmed(P.PARNAM[shared::ix(j)]));
  // A site parameter's name is indented to stand under its site in the tables; alone
  // in a message it names its site.
  if (const std::size_t b = name.find_first_not_of(' '); b != std::string::npos && b > 0) {
    name.erase(0, b);
    const auto& L = m.labels();
    if (const int l = L.label_of(j); l > 0) name += " of the site " + std::string(shared::trimmed(L.PLABEL[shared::ix(l)]));
  }
  std::string phase;
  for (int p = 1; p <= m.controls().NPHASE; ++p)
    if (j >= K.KPHBEG[shared::ix(p)] && j <= K.KPHEND[shared::ix(p)]) phase = "phase " + std::to_string(p);
  if (!name.empty() || !phase.empty())
    text += " (" + name + (!name.empty() && !phase.empty() ? ", " : "") + phase + ")";
  return text;
}

namespace {

// The stop for parameter j whose value v (as the refinement holds it, or in the user's
// units) is not finite.
[[noreturn]] void stop_not_finite(const Model& m, int j, double v) {
  shared::jobend("The refinement has made " + parameter_text(m, j) + " not finite (" + shared::shortest_text(v) +
                 "): no fit is reported; start it nearer its value or fix it");
}

}  // namespace

void refuse_nonfinite(const Model& m, const std::vector<double>& A, double objective) {
  const auto& P = m.params();
  for (int j = 1; j <= P.NPAR && shared::ix(j) < A.size(); ++j) {
    const int id = P.ID[shared::ix(j)];
    if ((id == shared::kRefined || id == shared::kConstrained) && !std::isfinite(A[shared::ix(j)]))
      stop_not_finite(m, j, A[shared::ix(j)]);
  }
  if (!std::isfinite(objective))
    shared::jobend("The objective function has become not finite (" + shared::shortest_text(objective) +
                   "): no fit is reported; check the start values and the refined parameters");
}

namespace {

// "15.020" for a 2-theta of point i in degrees.
std::string two_theta_text(double x) { return shared::stripped(record("(F9.3)", x * shared::kRadToDeg)); }

// A value as the listing prints it: "2.901136E+20", "NaN", "Infinity" (where the
// messages that quote an input value give its shortest text, shared::shortest_text).
std::string listed_text(double v) {
  // Three exponent digits where two cannot hold it (G13.6 would drop the E).
  const bool wide = std::isfinite(v) && v != 0.0 && (std::fabs(v) >= 1.0e100 || std::fabs(v) < 1.0e-99);
  return shared::stripped(record(wide ? "(1P,E14.6E3)" : "(1P,G13.6)", v));
}

// Where the background of the job comes from.
std::string background_source(const Model& m) {
  const int nbkgd = m.controls().NBKGD;
  const std::string file = "the background file " + shared::openfile(m, 3);
  if (nbkgd == 0) return "the background coefficients b0 to b11 of the parameter line BKGD";
  if (nbkgd == 3) return file + " and the background coefficients of the parameter line BKGD";
  return file;
}

}  // namespace

void refuse_objective(const Model& m, pattern::MeasuredView d, double objective, std::string_view when) {
  if (objective < kRejectedValue) return;  // also false for a value that is not a number
  std::string text = "The objective function " + std::string(when) + " is " + listed_text(objective);
  if (std::isfinite(objective))
    text += ", not below " + listed_text(kRejectedValue) +
            ", the value that marks parameters the pattern model refuses";

  const double pf = m.restraint_tables().PF;
  if (!(pf < kRejectedValue))
    shared::jobend(text + "; the penalty of the restraints is " + listed_text(pf) +
                   ": check the restraints and T");
  // The point whose weighted squared residual is not finite, or else the largest.
  const auto& P = m.pattern_data();
  const bool given = shared::weights_given(P);
  int worst = 0;
  double largest = -1.0, sum = 0.0;
  for (int i = 1; i <= d.NPTS; ++i) {
    const auto u = shared::ix(i);
    const double r = d.YOBS[u] - d.YCAL[u];
    const double c = shared::point_weight(given, P.WEIGHT[u], d.YOBS[u]) * r * r;
    sum += c;
    if (!std::isfinite(c)) {
      worst = i;
      break;
    }
    if (c > largest) {
      largest = c;
      worst = i;
    }
  }
  // A pattern that gives a value below the rejection value is the last one computed:
  // the refresh refused the parameters and said why in the listing.
  if (worst == 0 || sum + pf < kRejectedValue)
    shared::jobend(text + ": the pattern model refused the parameters (the listing gives why)");
  const auto u = shared::ix(worst);
  const double bkg = P.BKG(worst);
  const double peaks = d.YCAL[u] - bkg;
  const std::string at = "; at 2-theta = " + two_theta_text(d.XOBS[u]);
  const std::string observed = " beside an observed " + listed_text(d.YOBS[u]);
  if (!std::isfinite(bkg) || !(std::fabs(bkg) <= std::fabs(peaks)))
    shared::jobend(text + at + " the background is " + listed_text(bkg) + observed + ": check " +
                   background_source(m));
  shared::jobend(text + at + " the calculated intensity is " + listed_text(d.YCAL[u]) + observed +
                 ": check the scale factors and the profile parameters");
}

void refuse_nonfinite_report(const Model& m, const std::vector<double>* SIGMA) {
  const auto& P = m.params();
  for (int j = 1; j <= P.NPAR; ++j) {
    const auto u = shared::ix(j);
    const int id = P.ID[u];
    const bool reported = id == shared::kRefined || id == shared::kConstrained || refblk(m, j) == 1;
    if (reported && u < P.AUSER.size() && !std::isfinite(P.AUSER[u])) stop_not_finite(m, j, P.AUSER[u]);
    if (SIGMA != nullptr && id == shared::kRefined && u < SIGMA->size() && !std::isfinite((*SIGMA)[u]))
      shared::jobend("The estimated standard deviation of " + parameter_text(m, j) + " is not finite (" +
                     shared::shortest_text((*SIGMA)[u]) +
                     "): no fit is reported; the refined parameters do not determine it");
  }
}

}  // namespace refine
