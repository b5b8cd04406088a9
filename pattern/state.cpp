// The accessors of the pattern model's tables: members of the current job's instance.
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
ReadReflections& read_reflections() { return read_reflections(InstalledPattern::get(), shared::reflections()); }
ReflColumns& reflcols() {
  return reflcols(InstalledPattern::get(), shared::reflections(), shared::controls().NPRFN);
}
PhaseRefresh& phase_refresh() { return InstalledPattern::get().phase_refresh; }
ProfileStatus& profile_status() { return InstalledPattern::get().profile_status; }
ProfileDerivatives& profile_derivatives() { return InstalledPattern::get().profile_derivatives; }
LeBailCutoff& lebail_cutoff() { return InstalledPattern::get().lebail_cutoff; }
FactorTable& factor_table() { return InstalledPattern::get().factor_table; }
ProfileFunction& profile_function() { return InstalledPattern::get().profile_function; }
ProfileStore& profile_store() { return InstalledPattern::get().profile_store; }
std::ostream*& plot_stream() { return InstalledPattern::get().plot_stream; }
std::unique_ptr<std::ofstream>& plot_file() { return InstalledPattern::get().plot_file; }

}  // namespace pattern
