// The pattern model's tables held as long as the reflection table they go with.
#include "pattern/state.hpp"

#include "shared/controls.hpp"
#include "shared/reflections.hpp"

namespace pattern {

void hold_reflection_columns(PatternTables& t, int k) {
  t.read_reflections.hold(k);
  t.reflcols.hold(k, true);
}

}  // namespace pattern
