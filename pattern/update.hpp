// The per-reflection refresh: brings every per-reflection quantity (angles, LP factor,
// profile parameters and ranges, preferred-orientation factor, structure factor,
// intensity factor YINC, the 2-theta order IORDER) into line with the parameter
// vector before a pattern is calculated.
#pragma once

#include <vector>

namespace pattern {

class Model;

// Status of a refresh.
inline constexpr int kRefreshDone = 1;       // every column belongs to the current A
inline constexpr int kRefreshNoDSpacing = 0; // a reflection has d = 0 (no Bragg angle)
inline constexpr int kRefreshRefused = -1;   // a profile routine refused; see MSGTXT

// Refreshes the columns of the phases whose recalculation flags are set (all of them
// on the first call, NCALL = 0) and returns the status above. `A` is the 1-based
// parameter vector; its constrained elements are rewritten in place. After a status
// other than kRefreshDone the table is partly refreshed and must not be used. A
// Rietveld fit's table generated again for A (regenerate_for_window) is said in the
// listing unless `announce` is false (the trial steps of a line search).
int update(Model& m, std::vector<double>& A, int NCALL, bool announce = true);

// Sets the recalculation flags of every phase as the first call does, the peak
// positions included: for an evaluation at values that may differ from those the
// columns were computed at in parameters the fit does not move.
void raise_every_flag(Model& m);

// The profile cut-off kept while a Le Bail fit runs with PC changed by CHGPC (state
// of update between calls).
struct LeBailCutoff {
  double saved_pc = 0.0;
  int changed = 0;  // 1 while PC holds the changed value
};

}  // namespace pattern
