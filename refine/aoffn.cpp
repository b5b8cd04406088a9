#include "refine/aoffn.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "pattern/update.hpp"
#include "pattern/window.hpp"
#include "pattern/ycalpt.hpp"
#include "refine/model.hpp"
#include "refine/restraints.hpp"
#include "refine/value_limits.hpp"
#include "shared/aplcon.hpp"
#include "shared/stage_marks.hpp"
#include "shared/vec1.hpp"
#include "shared/controls.hpp"
#include "shared/pattern_data.hpp"
#include "shared/weights.hpp"

namespace refine {

using shared::ix;

namespace {


// Every compaction starts from the full pattern: a point dropped under one parameter set
// may lie inside a range under the next.
void restore_points(Model& m, std::vector<double>& XOBS, std::vector<double>& YOBS, int NSTEP) {
  if (!m.point_record().written) shared::write_point_record(m, XOBS, YOBS, NSTEP);
  shared::read_point_record(m, XOBS, YOBS);
}

}  // namespace

double aoffn(Model& m, pattern::Measured pts, std::vector<double>& A, int NUPDAT, int& IOK) {
  auto& XOBS = pts.XOBS;
  auto& YOBS = pts.YOBS;
  auto& YCAL = pts.YCAL;
  auto& NPTS = pts.NPTS;
  const int NSTEP = pts.NSTEP;
  const shared::StageMark evaluation("evaluation");
  IOK = 1;
  // A value the control input refuses is refused here, as widths the profile refuses
  // are by the refresh: no fit reaches it, so none is listed or rewritten. The values of
  // the constraints first (the refresh takes them too), which a trial leaves as they were.
  if (NUPDAT == 1) shared::aplcon(m, A);
  if (RefusedValue refused = refused_value(m, A); refused.i != 0) {
    m.tables().HELD = std::move(refused.text) + "; the fit does not go there.";
    IOK = pattern::kRefreshRefused;
    return kRejectedValue;
  }
  // The refresh reads no point array, so it runs first: a refused parameter set leaves
  // the points as the last accepted evaluation compacted them, in step with NPTS.
  if (NUPDAT == 1) {
    IOK = pattern::update(m, A, 1);
    if (IOK != pattern::kRefreshDone) return kRejectedValue;
  }

  const int nbkgd = m.controls().NBKGD;
  if (nbkgd == 0 || nbkgd == 3) {
    NPTS = NSTEP;
  } else {
    restore_points(m, XOBS, YOBS, NSTEP);
    NPTS = pattern::trimpat(m, NSTEP, XOBS, YOBS);
  }

  const auto& d = m.pattern_data();
  const bool given = shared::weights_given(d);
  // The points in parallel, then their sum in point order on this thread: the same
  // bits for any number of threads.
  {
    const shared::StageMark pass("pattern");
    pattern::ycalc_pass(m, XOBS, NPTS, A, YCAL);
  }
  double of = 0.0;
  for (int i = 1; i <= NPTS; ++i) {
    const double r = YOBS[ix(i)] - YCAL[ix(i)];
    of += shared::point_weight(given, d.WEIGHT[ix(i)], YOBS[ix(i)]) * r * r;
  }

  auto& R = m.restraint_tables();
  const double T = m.controls().T;
  double pf = 0.0;
  R.PF = 0.0;
  for (int l = 1; l <= m.controls().NCONS; ++l) {
    const double t = rstone(m, l, A);
    pf += T * t * t;
    R.PF = pf;
  }
  return of + pf;
}

}  // namespace refine
