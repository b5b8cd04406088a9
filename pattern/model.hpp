// The tables of one job as the pattern model's routines are given them.
//
// A model is a view of a job's tables (the job object owns them): the foundation's, the
// crystal layer's and the pattern model's own, each reached by the name of its table.
// The routines that take a model by reference read and write the tables of that job
// and no other; two models of one job are the same tables. The refinement's and the
// output's models extend this one with their own layers' tables, so a routine given a
// higher layer's model passes it down as it is.
#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

#include "crystal/state.hpp"
#include "pattern/state.hpp"
#include "shared/state.hpp"

namespace pattern {

class Model {
 public:
  Model(shared::SharedTables& s, crystal::CrystalTables& c, PatternTables& p) : s_(&s), c_(&c), p_(&p) {}

  // The model of the job whose tables are installed (the current control::Job), for
  // callers that are not given one.
  static Model current();

  // The foundation's tables.
  shared::Controls& controls() const { return s_->controls; }
  shared::Radiation& radiation() const { return s_->radiation; }
  shared::Species& species() const { return s_->species; }
  shared::PhaseTable& phases() const { return s_->phases; }
  shared::RelaxedReflections& relaxed_reflections() const { return s_->relaxed_reflections; }
  shared::Parameters& params() const { return s_->params; }
  shared::LabelTable& labels() const { return s_->labels; }
  shared::ParamIndex& param_index() const { return s_->param_index; }
  shared::CycleLists& cycle_lists() const { return s_->cycle_lists; }
  shared::LinearConstraints& linear_constraints() const { return s_->linear_constraints; }
  shared::Reflections& reflections() const { return s_->reflections; }
  shared::PatternData& pattern_data() const { return s_->pattern_data; }
  shared::PointRecord& point_record() const { return s_->point_record; }
  shared::OutputData& output_data() const { return s_->output_data; }
  shared::JobArrays& job_arrays() const { return s_->job_arrays; }
  std::vector<double>& sigma_for_params() const { return shared::sigma_for_params(*s_); }
  fortio::RecordFile& ins() const { return s_->ins; }
  shared::JobStart& job_start() const { return s_->job_start; }

  // The crystal layer's tables.
  crystal::GeneratorBlock& generator() const { return c_->generator; }
  crystal::SiteTables& sites() const { return c_->sites; }
  crystal::Metric& metric() const { return c_->metric; }
  crystal::ScatteringFactors& scattering_factors() const { return c_->scattering_factors; }
  crystal::SiteSymmetry& site_symmetry() const { return crystal::site_symmetry(*c_, s_->controls); }

  // The pattern model's tables.
  ReadReflections& read_reflections() const { return pattern::read_reflections(*p_, s_->reflections); }
  ReflColumns& reflcols() const { return pattern::reflcols(*p_, s_->reflections, s_->controls.NPRFN); }
  PhaseRefresh& phase_refresh() const { return p_->phase_refresh; }
  ProfileStatus& profile_status() const { return p_->profile_status; }
  ProfileDerivatives& profile_derivatives() const { return p_->profile_derivatives; }
  LeBailCutoff& lebail_cutoff() const { return p_->lebail_cutoff; }
  FactorTable& factor_table() const { return p_->factor_table; }
  ProfileFunction& profile_function() const { return p_->profile_function; }
  ProfileStore& profile_store() const { return p_->profile_store; }
  std::ostream*& plot_stream() const { return p_->plot_stream; }
  std::unique_ptr<std::ofstream>& plot_file() const { return p_->plot_file; }

  friend bool operator==(const Model& a, const Model& b) { return a.s_ == b.s_ && a.c_ == b.c_ && a.p_ == b.p_; }

 private:
  shared::SharedTables* s_;
  crystal::CrystalTables* c_;
  PatternTables* p_;
};

}  // namespace pattern
