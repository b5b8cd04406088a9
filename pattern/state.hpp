// The pattern model's tables of one job: the per-reflection columns and per-phase
// refresh values, the profile routines' status and derivative outputs, the Le Bail
// cut-off, the reflections read from a maximum-entropy or structure-factor file, the
// quadrature's factor table, the profile values kept between passes and the plot
// file the reports write to.
#pragma once

#include <fstream>
#include <memory>
#include <optional>

#include "pattern/integ.hpp"
#include "pattern/memfile.hpp"
#include "pattern/profile_store.hpp"
#include "pattern/profval.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/rfactr.hpp"
#include "pattern/update.hpp"
#include "shared/fortio/file_text.hpp"
#include "shared/reflections.hpp"

namespace pattern {

struct PatternTables {
  ReadReflections read_reflections;  // before reflcols: ReflColumns::FSFF refers into it
  ReflColumns reflcols{read_reflections.FSFF};
  PhaseRefresh phase_refresh;
  ProfileStatus profile_status;
  ProfileDerivatives profile_derivatives;
  LeBailCutoff lebail_cutoff;
  FactorTable factor_table;
  ProfileFunction profile_function = profval;
  ProfileStore profile_store;
  std::optional<fortio::FileText> plot_text;
  std::unique_ptr<std::ofstream> plot_file;
};


// Makes the per-reflection columns of the tables `t` (the read reflections' and the
// reflection columns, the split profiles' side table included) long enough for entry
// k: the reflection table calls it as it grows (Reflections::hold_parallel).
void hold_reflection_columns(PatternTables& t, int k);

}  // namespace pattern
