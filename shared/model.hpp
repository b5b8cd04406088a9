// The tables of one job as the foundation's routines are given them.
//
// A model is a view of a job's tables (the job object owns them): each table is reached
// by its name. Routines that take a model by reference read and write the tables of
// that job and no other; two models of one job are the same tables. Each layer's model
// extends the one below it with the layer's own tables (numlib, crystal, pattern,
// refine, output), so a routine given a higher layer's model passes it down as it is.
#pragma once

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "shared/state.hpp"

namespace shared {

class Model {
 public:
  explicit Model(SharedTables& s) : s_(&s) {}

  Controls& controls() const { return s_->controls; }
  Radiation& radiation() const { return s_->radiation; }
  Species& species() const { return s_->species; }
  PhaseTable& phases() const { return s_->phases; }
  RelaxedReflections& relaxed_reflections() const { return s_->relaxed_reflections; }
  Parameters& params() const { return s_->params; }
  LabelTable& labels() const { return s_->labels; }
  ParamIndex& param_index() const { return s_->param_index; }
  CycleLists& cycle_lists() const { return s_->cycle_lists; }
  LinearConstraints& linear_constraints() const { return s_->linear_constraints; }
  Reflections& reflections() const { return s_->reflections; }
  PatternData& pattern_data() const { return s_->pattern_data; }
  PointRecord& point_record() const { return s_->point_record; }
  OutputData& output_data() const { return s_->output_data; }
  JobArrays& job_arrays() const { return s_->job_arrays; }
  SigmaVector& sigma_for_params() const { return s_->job_arrays.SIGMA; }
  fortio::RecordFile& ins() const { return s_->ins; }
  // One origin per record of ins(), in the same order.
  std::vector<InsOrigin>& ins_origins() const { return s_->ins_origins; }
  // The record of ins() each value read by name came from (shared::read_named).
  std::map<std::string, std::size_t, std::less<>>& value_records() const { return s_->value_records; }
  JobStart& job_start() const { return s_->job_start; }

  // The job's listing: standard output unless the job was given a stream of its own.
  std::ostream& listing() const { return s_->listing != nullptr ? *s_->listing : std::cout; }
  void set_listing(std::ostream* os) const { s_->listing = os; }

  // The job's command line: argument n (1-based, the program's name not counted),
  // empty when absent.
  std::string command_argument(int n) const;
  int command_argument_count() const { return static_cast<int>(s_->command_line.size()); }
  void set_command_line(std::vector<std::string> args) const { s_->command_line = std::move(args); }

  SharedTables& shared_tables() const { return *s_; }

  friend bool operator==(const Model& a, const Model& b) { return a.s_ == b.s_; }

 private:
  SharedTables* s_;
};

}  // namespace shared
