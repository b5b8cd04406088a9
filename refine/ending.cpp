#include "refine/ending.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string_view>

#include "pattern/profpar.hpp"
#include "pattern/rdint.hpp"
#include "pattern/reflcols.hpp"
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
#include "shared/reflections.hpp"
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

// Added to the ending line of a fit whose normal matrix is nearly singular, with its
// cause: the data (kNotDeterminedCause), or a width pinned at zero (pinned_width).
const char* const kNearlySingular = " The normal matrix is nearly singular: ";
const char* const kNotDeterminedCause = "the parameters named above are not determined by the data";

// A line of the listing, repeated on standard error when the listing is standard output
// (which may be going to a file the user does not watch).
void say(Model& m, const std::string& line) {
  auto& out = m.listing();
  fortio::write(out, "(/,11X,A)", line);
  if (&out == &std::cout) std::cerr << "VORNIK: " << line << '\n' << std::flush;
}

// Says the ending's line and its note.
void say_all(Model& m, const RefinementEnding& e) {
  say(m, line_of(e));
  if (const std::string note = undetected_note(e); !note.empty()) say(m, note);
}

}  // namespace

namespace {

// Whether reflection k has its profile centre among the points in use d: within their
// range, outside the excluded regions, as the reflection tables stand.
bool centre_in_data(const Model& m, int k, pattern::MeasuredView d) {
  if (d.NPTS < 1 || shared::ix(d.NPTS) >= d.XOBS.size()) return false;
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto& c = m.controls();
  const double centre = R.TWOTH(k) - (c.NPRFN == 0 ? C.PSHIFT0(k) : C.PSHIFT1(k));
  if (centre < d.XOBS[1] || centre > d.XOBS[shared::ix(d.NPTS)]) return false;
  return c.NEXC != 1 || !pattern::in_excluded_region(m, centre / shared::kDataDegToRad);
}

}  // namespace

bool peaks_in_data(const Model& m, int p, const std::vector<double>& A, pattern::MeasuredView d) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto scale = shared::ix(m.param_index().KPHBEG[shared::ix(p)]);
  const double s = scale < A.size() ? A[scale] : 0.0;
  for (int k = 1; k <= R.NREFL; ++k) {
    if (R.IPHASE(k) != p) continue;
    // At a scale of exactly 0 every intensity is 0: the factors without it tell.
    const bool carries = s != 0.0 ? C.YINC(k) != 0.0 : R.MULT(k) * R.XLP(k) * C.POF(k) * C.FSFF(k) != 0.0;
    if (carries && centre_in_data(m, k, d)) return true;
  }
  return false;
}

namespace {

// A width squared at most this fraction of the sum of its terms' magnitudes is pinned at
// zero: its terms cancel there. The derivatives of the pattern by the width's
// parameters grow at that reflection as 1/width, so that its share of their columns in
// the normal matrix grows as (sum of the terms)/(width squared) over the share it has at
// a width of the size of its terms, the others' share staying: the 1 - R**2 of the
// parameters falls in proportion to the width squared. A pin alone can make the matrix
// nearly singular (1 - R**2 below kNearlySingularPivot) only where the fraction is below
// about that pivot ratio; above it the dependence is the data's. Forsterite's TCH fit
// that conjugate directions leave pinned at 4 3 3 has 4e-17 and 1 - R**2 = 1.5e-11;
// started there with W a little higher, 1e-15 gives 4e-10, 4e-15 gives 1.5e-9 and 9e-10
// gives 2e-4.
constexpr double kPinnedWidth = kNearlySingularPivot;

}  // namespace

std::string pinned_width(const Model& m, const std::vector<double>& A, const Dependence& d,
                         pattern::MeasuredView pts) {
  if (d.variables.size() < 2) return {};
  const auto& P = m.params();
  const auto named = [&](int j) {
    const auto u = shared::ix(j);
    return u < P.ID.size() && P.ID[u] == shared::kRefined &&
           std::find(d.variables.begin(), d.variables.end(), P.NVARNO[u]) != d.variables.end();
  };
  const auto& R = m.reflections();
  int pinned = 0;
  double lowest = 0.0;
  pattern::WidthSquared width;
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const std::vector<int> parameters = pattern::width_squared_parameters(m, p);
    if (std::count_if(parameters.begin(), parameters.end(), named) < 2) continue;
    for (int k = 1; k <= R.NREFL; ++k) {
      if (R.IPHASE(k) != p) continue;
      const pattern::WidthSquared w = pattern::width_squared(m, k, A);
      if (w.kind == 0 || !(w.terms > 0.0)) continue;
      const double relative = w.value / w.terms;
      if (!(relative <= kPinnedWidth) || (pinned != 0 && relative >= lowest) || !centre_in_data(m, k, pts)) continue;
      pinned = k;
      lowest = relative;
      width = w;
    }
  }
  if (pinned == 0) return {};
  return std::string(width.kind == 1 ? "the Gaussian width" : "the FWHM") + " of phase " +
         std::to_string(R.IPHASE(pinned)) + " is pinned at zero at reflection " + std::to_string(R.IH(pinned)) + " " +
         std::to_string(R.IK(pinned)) + " " + std::to_string(R.IL(pinned)) + " (2-theta = " +
         shared::stripped(record("(F9.3)", R.TWOTH(pinned) * shared::kDataRadToDeg)) +
         " deg), where its parameters named above cannot move further";
}

std::string line_of(const RefinementEnding& e) {
  const bool minimum = reaches_minimum(e.kind);
  std::string line;
  if (minimum && !e.lost.empty())
    line = "Refinement stopped where the calculated peaks are lost: " + e.lost + "; not converged.";
  else if (minimum && e.nearly_singular)
    return "Refinement stopped with the objective function steady at a nearly singular normal matrix: " +
           (e.pinned.empty() ? std::string(kNotDeterminedCause) : e.pinned + ", not a lack of data") +
           "; not converged.";
  else
    line = ending_line(e.kind, e.count, e.change) +
           (e.lost.empty() ? std::string() : " The calculated peaks are lost: " + e.lost + ".");
  if (e.nearly_singular)
    line += kNearlySingular + (e.pinned.empty() ? std::string(kNotDeterminedCause) : e.pinned + "; not a lack of data") +
            ".";
  return line;
}

bool converged(const RefinementEnding& e) {
  return e.known && reaches_minimum(e.kind) && !e.nearly_singular && e.lost.empty();
}

std::string undetected_note(const RefinementEnding& e) {
  if (e.undetected.empty()) return {};
  return "Scale factor within its e.s.d. of zero, its phase's calculated peaks in the data: " + e.undetected + ".";
}

void keep_ending(Model& m, Ending e, int count, double change, const std::string& dependence,
                 const std::string& pinned) {
  auto& kept = m.tables().ending;
  kept.known = true;
  kept.said = false;
  kept.kind = e;
  kept.count = count;
  kept.change = change;
  kept.lost.clear();
  kept.undetected.clear();
  if (!dependence.empty()) announce_nearly_singular(m, dependence, pinned);
}

void say_ending(Model& m, const ScaleJudgement& scales) {
  auto& kept = m.tables().ending;
  if (!kept.known || kept.said) return;
  kept.lost = scales.lost;
  kept.undetected = scales.undetected;
  kept.said = true;
  say_all(m, kept);
}

void announce_nearly_singular(Model& m, const std::string& dependence, const std::string& pinned) {
  auto& kept = m.tables().ending;
  say(m, nearly_singular_warning(dependence));
  const bool news = !kept.nearly_singular;
  kept.nearly_singular = true;
  // The cause of the first warning stays that of the line, said once.
  if (news) kept.pinned = pinned;
  // After the ending line (a final cycle that builds its own matrix): the line is said
  // again as it now stands, and so repeated above the e.s.d.s.
  if (kept.known && kept.said && news) say(m, line_of(kept));
}

void ending_above_esds(Model& m, const ScaleJudgement& scales) {
  const auto& kept = m.tables().ending;
  if (kept.known && !kept.said) {
    say_ending(m, scales);
    return;
  }
  if (kept.known && !converged(kept)) {
    fortio::write(m.listing(), "(/,11X,A)", line_of(kept));
    if (const std::string note = undetected_note(kept); !note.empty()) fortio::write(m.listing(), "(/,11X,A)", note);
  }
}

ScaleJudgement judge_scales(const Model& m, const std::vector<double>& value, const std::vector<double>& su,
                            pattern::MeasuredView d) {
  const auto& P = m.params();
  const auto& K = m.param_index();
  ScaleJudgement out;
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const int j = K.KPHBEG[shared::ix(p)];
    const auto u = shared::ix(j);
    if (u >= P.ID.size() || u >= value.size() || u >= su.size() || P.ID[u] != shared::kRefined) continue;
    // On the magnitude: a negative scale beyond its e.s.d. is a fault of the fit, not a
    // phase that the data cannot show.
    if (!(su[u] > 0.0) || !(std::fabs(value[u]) <= su[u])) continue;
    std::string& text = peaks_in_data(m, p, value, d) ? out.undetected : out.lost;
    text += (text.empty() ? "" : "; ") + parameter_named(m, j) + " = " +
            shared::stripped(record("(1P,E9.2)", value[u])) + " within its e.s.d. " +
            shared::stripped(record("(1P,E9.2)", su[u])) + " of zero";
  }
  return out;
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
  const std::string_view printed = P.PARNAM[shared::ix(j)];
  std::string name(shared::trimmed(printed));
  // A site parameter's name stands after its site's column in the tables (blank, or the
  // site's name for the occupancy); alone in a message it names its site instead.
  const bool occupancy = printed.size() > shared::kSiteColumn &&
                         printed.substr(shared::kSiteColumn).starts_with(shared::kOccupancyName);
  if (const std::size_t b = name.find_first_not_of(' '); occupancy || (b != std::string::npos && b > 0)) {
    name = shared::stripped(occupancy ? printed.substr(shared::kSiteColumn) : printed);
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
