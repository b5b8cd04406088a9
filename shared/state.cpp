// The accessors of the foundation's tables: members of the current job's instance.
#include "shared/state.hpp"

#include "shared/ins.hpp"

namespace shared {

namespace {
SharedTables& job() { return InstalledShared::get(); }
}  // namespace

Controls& controls() { return job().controls; }
Radiation& radiation() { return job().radiation; }
Species& species() { return job().species; }
PhaseTable& phases() { return job().phases; }
RelaxedReflections& relaxed_reflections() { return job().relaxed_reflections; }
Parameters& params() { return job().params; }
LabelTable& labels() { return job().labels; }
ParamIndex& param_index() { return job().param_index; }
CycleLists& cycle_lists() { return job().cycle_lists; }
LinearConstraints& linear_constraints() { return job().linear_constraints; }
Reflections& reflections() { return job().reflections; }
PatternData& pattern_data() { return job().pattern_data; }
PointRecord& point_record() { return job().point_record; }
OutputData& output_data() { return job().output_data; }
JobArrays& job_arrays() { return job().job_arrays; }
std::vector<double>& sigma_for_params(SharedTables& t) {
  t.job_arrays.SIGMA.hold(static_cast<int>(t.params.A.size()) - 1);
  return t.job_arrays.SIGMA;
}
std::vector<double>& sigma_for_params() { return sigma_for_params(job()); }
fortio::RecordFile& ins() { return job().ins; }
std::vector<InsOrigin>& ins_origins() { return job().ins_origins; }
JobStart& job_start() { return job().job_start; }

}  // namespace shared
