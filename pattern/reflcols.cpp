#include "pattern/reflcols.hpp"

namespace pattern {

ReflColumns::ReflColumns(Column<double>& fsff) : FSFF(fsff) { clear(); }

void ReflColumns::clear() {
  const auto n = static_cast<std::size_t>(shared::kMaxReflections + 1);
  TTLIM.assign(n, {});
  for (auto* c : {&COSANI, &PSHIFT0, &FWHMG, &FWHM, &ETA}) c->assign(n, 0.0);
  SIMPAR.assign(n, {});
  TCHDRV.assign(n, {});
  for (auto* c : {&PSHIFT1, &FWHMSP, &ASYM, &ETAL, &ETAH, &FWHMRL, &FWHMRG}) c->assign(n, 0.0);
  PRFSIDE.assign(n, {});
  for (auto* c : {&POF, &DPOF1, &DPOF2}) c->assign(n, 0.0);
  for (auto* c : {&FCR, &FCI, &TFAC2, &FMR, &FMI, &QSQ}) c->assign(n, 0.0);
  FSFF.assign(n, 0.0);
  YINC.assign(n, 0.0);
  for (auto* c : {&ICAL, &IOBS}) c->assign(n, 0.0);
  IRSTAT.assign(n, 0);
}

}  // namespace pattern
