#include "pattern/prucc.hpp"

#include <cmath>

#include "crystal/metric.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/listing.hpp"
#include "shared/phases.hpp"
#include "shared/text.hpp"

namespace pattern {

namespace {

// det GMET of phase p, that is V².
double metric_det(std::size_t p) {
  double det = 0.0;
  crystal::syminv(crystal::metric().GMET[p], det);
  return det;
}

}  // namespace

void prucc_metric() {
  auto& m = crystal::metric();
  for (std::size_t p = 1; p <= static_cast<std::size_t>(shared::controls().NPHASE); ++p) {
    double det = 0.0;
    m.GREC[p] = crystal::syminv(m.GMET[p], det);
  }
}

void prucc(bool print) {
  prucc_metric();
  if (!print) return;
  const auto& m = crystal::metric();
  auto& out = shared::listing();
  for (std::size_t p = 1; p <= static_cast<std::size_t>(shared::controls().NPHASE); ++p) {
    const auto rc = crystal::cell_constants(m.GREC[p]);
    const double v = std::sqrt(metric_det(p));
    fortio::write(out,
                  "(/,/,11X,'Dimensions of the reciprocal cell for ',A,/,13X,'a* =',F8.5,5X,'b* =',F8.5,5X,"
                  "'c* =',F8.5,5X,'alpha* = ',F7.3,5X,'beta* = ',F7.3,5X,'gamma* = ',F7.3,/,13X,'V* =',1P,"
                  "G14.6,5X,'(V =',1P,G14.6,')')",
                  shared::padded(shared::phases()[p].PHNAME, 25), rc[0], rc[1], rc[2], rc[3], rc[4], rc[5], 1.0 / v, v);
  }
}

}  // namespace pattern
