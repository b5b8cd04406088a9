// The pattern model's tables held as long as the reflection table they go with.
#include "pattern/state.hpp"

#include "shared/controls.hpp"
#include "shared/reflections.hpp"

namespace pattern {

namespace {
// The highest entry the reflection table has room for: the per-reflection columns of the
// pattern model are kept as long as it.
int reflection_capacity(const shared::Reflections& r) { return static_cast<int>(r.IH.size()) - 1; }
}  // namespace

ReadReflections& read_reflections(PatternTables& t, const shared::Reflections& r) {
  t.read_reflections.hold(reflection_capacity(r));
  return t.read_reflections;
}
ReflColumns& reflcols(PatternTables& t, const shared::Reflections& r, int nprfn) {
  t.reflcols.hold(reflection_capacity(r), nprfn != 0);
  return t.reflcols;
}

}  // namespace pattern
