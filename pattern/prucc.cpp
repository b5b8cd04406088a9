/*
 * Inverts the direct metric tensor of each phase into the reciprocal one held by the model and, on
 * request, lists the reciprocal cell constants and both cell volumes.
 */
#include "pattern/prucc.hpp"

#include <cmath>

#include "crystal/metric.hpp"
#include "pattern/model.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/phases.hpp"
#include "shared/fortio/text.hpp"

namespace pattern {

namespace {

// det GMET of phase p, that is V².
double metric_det(const Model& m, std::size_t p) {
  double det = 0.0;
  crystal::syminv(m.metric().GMET[p], det);
  return det;
}

}  // namespace

void prucc_metric(Model& m) {
  auto& met = m.metric();
  // Phases count from 1, so entry 0 of GMET and GREC is left alone.
  for (std::size_t p = 1; p <= static_cast<std::size_t>(m.controls().NPHASE); ++p) {
    double det = 0.0;
    met.GREC[p] = crystal::syminv(met.GMET[p], det);
  }
}

void prucc(Model& m, bool print) {
  prucc_metric(m);
  if (!print) return;
  const auto& met = m.metric();
  auto& out = m.listing();
  for (std::size_t p = 1; p <= static_cast<std::size_t>(m.controls().NPHASE); ++p) {
    // Reads the GREC that prucc_metric has just refreshed, so that call must come first.
    const auto rc = crystal::cell_constants(met.GREC[p]);
    // GMET is inverted again for its determinant, which prucc_metric discards; a determinant of
    // 4096 gives V = 64 and V* = 1/64 = 0.015625.
    const double v = std::sqrt(metric_det(m, p));
    fortio::write(out,
                  "(/,/,11X,'Dimensions of the reciprocal cell for ',A,/,13X,'a* =',F8.5,5X,'b* =',F8.5,5X,"
                  "'c* =',F8.5,5X,'alpha* = ',F7.3,5X,'beta* = ',F7.3,5X,'gamma* = ',F7.3,/,13X,'V* =',1P,"
                  "G14.6,5X,'(V =',1P,G14.6,')')",
                  m.phases()[p].name_field(), rc[0], rc[1], rc[2], rc[3], rc[4], rc[5], 1.0 / v, v);
  }
}
}  // namespace pattern
