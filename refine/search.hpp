// The line search of the conjugate-direction method, its change test, and the
// recalculation flags that limit each evaluation to what the changed parameters make
// stale.
#pragma once

#include <vector>

#include "refine/cdobjective.hpp"

namespace refine {

class Model;

// Sets NEWPRF, NEWLAT, NEWPO and NEWSF of every phase from the refined parameters whose
// entry of `full` differs from APREV, then copies full(1..NPAR) into APREV. Scale factors
// and background parameters set no flag: they enter the calculated pattern directly. A
// refined profile or individual-peak parameter sets the profile flag changed or not.
void setnwc(Model& m, const std::vector<double>& full, int NPAR);

// The change test and evaluation of one trial point: writes the packed `trial` values
// into `full`; when some refined parameter then differs from APREV, sets the flags
// (setnwc), evaluates the objective (refreshing) and counts the evaluation in NFUNCT.
struct TrialValue {
  bool changed = false;  // false: nothing was evaluated
  double value = 0.0;
};
TrialValue chgpar(Model& m, CdObjective& f, std::vector<double>& full, int NPAR,
                  const std::vector<double>& trial);

// How a search ended: at a lower point; at the entering point, having found nothing
// lower on either side of it; or at the entering point because it could not look (a
// refused region it could not get inside, a step too small to move anything).
enum class SearchEnd { kLower, kNoGain, kFailed };

// Looks along x + t w (packed, 1..N) for a point lower than the entering one, whose value
// is m.condir_tables().OF, bracketing by doubling steps and closing in by parabolas. A
// refused trial is moved back towards the best point until the objective is defined: one
// refused for a width (CdObjective::refused_width) to just inside the edge where that
// width reaches 0, where the search ends when the objective still falls.
// Leaves the point in xnew and its value in fnew; fnew never exceeds the entering value,
// and xnew is x when nothing lower was found. Messages only at print level 2.
SearchEnd search(Model& m, CdObjective& f, std::vector<double>& full, int NPAR, const std::vector<double>& x,
                 const std::vector<double>& w, std::vector<double>& xnew, double& fnew);

}  // namespace refine
