#include "refine/ending.hpp"

#include <cmath>
#include <iostream>
#include <string_view>

#include "refine/model.hpp"
#include "refine/tables.hpp"
#include "shared/fortio/format.hpp"
#include "shared/controls.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"

namespace refine {

bool reaches_minimum(Ending e) {
  return e == Ending::kConverged || e == Ending::kAtMinimum || e == Ending::kConvergedAcc;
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

void announce_ending(Model& m, Ending e, int count, double change) {
  auto& kept = m.tables().ending;
  kept.known = true;
  kept.converged = reaches_minimum(e);
  kept.line = ending_line(e, count, change);
  auto& out = m.listing();
  fortio::write(out, "(/,11X,A)", kept.line);
  // A listing on standard output may be going to a file the user does not watch.
  if (&out == &std::cout) std::cerr << "VORNIK: " << kept.line << '\n' << std::flush;
}

void warn_above_esds(const Model& m) {
  const auto& kept = m.tables().ending;
  if (kept.known && !kept.converged) fortio::write(m.listing(), "(/,11X,A)", kept.line);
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

void refuse_nonfinite(const Model& m, const std::vector<double>& A, double objective) {
  const auto& P = m.params();
  for (int j = 1; j <= P.NPAR && shared::ix(j) < A.size(); ++j) {
    const int id = P.ID[shared::ix(j)];
    if ((id == shared::kRefined || id == shared::kConstrained) && !std::isfinite(A[shared::ix(j)]))
      shared::jobend("The refinement has made " + parameter_text(m, j) + " not finite (" +
                     shared::shortest_text(A[shared::ix(j)]) +
                     "): no fit is reported; start it nearer its value or fix it");
  }
  if (!std::isfinite(objective))
    shared::jobend("The objective function has become not finite (" + shared::shortest_text(objective) +
                   "): no fit is reported; check the start values and the refined parameters");
}

}  // namespace refine
