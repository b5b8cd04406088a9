// The accessors of the pattern model's tables: members of the current job's instance.
#include "pattern/state.hpp"

namespace pattern {

ReadReflections& read_reflections() { return InstalledPattern::get().read_reflections; }
ReflColumns& reflcols() { return InstalledPattern::get().reflcols; }
PhaseRefresh& phase_refresh() { return InstalledPattern::get().phase_refresh; }
ProfileStatus& profile_status() { return InstalledPattern::get().profile_status; }
ProfileDerivatives& profile_derivatives() { return InstalledPattern::get().profile_derivatives; }
LeBailCutoff& lebail_cutoff() { return InstalledPattern::get().lebail_cutoff; }
FactorTable& factor_table() { return InstalledPattern::get().factor_table; }
ProfileFunction& profile_function() { return InstalledPattern::get().profile_function; }
std::ostream*& plot_stream() { return InstalledPattern::get().plot_stream; }
std::unique_ptr<std::ofstream>& plot_file() { return InstalledPattern::get().plot_file; }

}  // namespace pattern
