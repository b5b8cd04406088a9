#include "pattern/reflcols.hpp"

namespace pattern {

ReflColumns::ReflColumns(Column<double>& fsff) : FSFF(fsff) { hold(0); }

namespace {

template <class F>
void each_column(ReflColumns& c, F&& f, bool sides) {
  f(c.TTLIM);
  for (auto* v : {&c.COSANI, &c.PSHIFT0, &c.FWHMG, &c.FWHM, &c.ETA}) f(*v);
  f(c.SIMPAR);
  f(c.TCHDRV);
  for (auto* v : {&c.PSHIFT1, &c.FWHMSP, &c.ASYM, &c.ETAL, &c.ETAH, &c.FWHMRL, &c.FWHMRG}) f(*v);
  if (sides) f(c.PRFSIDE);
  for (auto* v : {&c.POF, &c.DPOF1, &c.DPOF2}) f(*v);
  for (auto* v : {&c.FCR, &c.FCI, &c.TFAC2, &c.FMR, &c.FMI, &c.QSQ, &c.FCRM, &c.FCIM}) f(*v);
  f(c.FSFF);
  f(c.YINC);
  for (auto* v : {&c.ICAL, &c.IOBS}) f(*v);
  f(c.IRSTAT);
}

}  // namespace

void ReflColumns::grow(int k, bool sides) {
  each_column(*this, [k](auto& column) { column.hold(k); }, sides);
}

}  // namespace pattern
