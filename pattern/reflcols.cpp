#include "pattern/reflcols.hpp"

#include <utility>

namespace pattern {

ReflColumns::ReflColumns(Column<double>& fsff) : FSFF(fsff) { hold(0); }

namespace {

// f on each column of `c` (with `sides` the split profiles' side table), or on the
// same column of each of several.
template <class F, class... C>
void each_column(bool sides, F&& f, C&... c) {
  f(c.TTLIM...);
  f(c.COSANI...);
  f(c.PSHIFT0...);
  f(c.FWHMG...);
  f(c.FWHM...);
  f(c.ETA...);
  f(c.SIMPAR...);
  f(c.TCHDRV...);
  f(c.PSHIFT1...);
  f(c.FWHMSP...);
  f(c.ASYM...);
  f(c.ETAL...);
  f(c.ETAH...);
  f(c.FWHMRL...);
  f(c.FWHMRG...);
  if (sides) f(c.PRFSIDE...);
  f(c.POF...);
  f(c.DPOF1...);
  f(c.DPOF2...);
  f(c.FCR...);
  f(c.FCI...);
  f(c.TFAC2...);
  f(c.FMR...);
  f(c.FMI...);
  f(c.QSQ...);
  f(c.FCRM...);
  f(c.FCIM...);
  f(c.FSFF...);
  f(c.YINC...);
  f(c.ICAL...);
  f(c.IOBS...);
  f(c.IRSTAT...);
}

}  // namespace

void ReflColumns::grow(int k, bool sides) {
  each_column(sides, [k](auto& column) { column.hold(k); }, *this);
}

void ReflColumns::take_columns(ReflColumns& other) {
  each_column(
      true,
      [](auto& mine, auto& theirs) {
        if (&mine != &theirs) std::swap(mine, theirs);
      },
      *this, other);
}

}  // namespace pattern
