// The foundation's tables of one job: control variables, radiation, species, phases,
// the parameter vector and its bookkeeping, linear constraints, the reflection table,
// the per-point tables, the main program's arrays and the preprocessed control input.
#pragma once

#include "shared/constraints.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/records.hpp"
#include "shared/ins.hpp"
#include "shared/job_arrays.hpp"
#include "shared/jobend.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/species.hpp"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace shared {

struct SharedTables {
  Controls controls;
  Radiation radiation;
  Species species;
  PhaseTable phases;
  RelaxedReflections relaxed_reflections;
  Parameters params;
  LabelTable labels;
  ParamIndex param_index;
  CycleLists cycle_lists;
  LinearConstraints linear_constraints;
  Reflections reflections;
  PatternData pattern_data;
  PointRecord point_record;
  OutputData output_data;
  JobArrays job_arrays;
  fortio::RecordFile ins;
  std::vector<InsOrigin> ins_origins;
  std::map<std::string, std::size_t, std::less<>> value_records;  // name -> record of ins it was read from
  JobStart job_start;
  std::ostream* listing = nullptr;        // nullptr: standard output
  std::vector<std::string> command_line;  // the arguments after the program's name
};


}  // namespace shared
