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
  // A copy of a view writes what the view it is made from writes: a read-only view
  // gives no writable copy, in this layer or any above it.
  Model(Model&) = default;
  Model(const Model&) = delete;
  Model(Model&&) = default;

  Controls& controls() { return s_->controls; }
  const Controls& controls() const { return s_->controls; }
  Radiation& radiation() { return s_->radiation; }
  const Radiation& radiation() const { return s_->radiation; }
  Species& species() { return s_->species; }
  const Species& species() const { return s_->species; }
  PhaseTable& phases() { return s_->phases; }
  const PhaseTable& phases() const { return s_->phases; }
  RelaxedReflections& relaxed_reflections() { return s_->relaxed_reflections; }
  const RelaxedReflections& relaxed_reflections() const { return s_->relaxed_reflections; }
  Parameters& params() { return s_->params; }
  const Parameters& params() const { return s_->params; }
  LabelTable& labels() { return s_->labels; }
  const LabelTable& labels() const { return s_->labels; }
  ParamIndex& param_index() { return s_->param_index; }
  const ParamIndex& param_index() const { return s_->param_index; }
  CycleLists& cycle_lists() { return s_->cycle_lists; }
  const CycleLists& cycle_lists() const { return s_->cycle_lists; }
  LinearConstraints& linear_constraints() { return s_->linear_constraints; }
  const LinearConstraints& linear_constraints() const { return s_->linear_constraints; }
  Reflections& reflections() { return s_->reflections; }
  const Reflections& reflections() const { return s_->reflections; }
  PatternData& pattern_data() { return s_->pattern_data; }
  const PatternData& pattern_data() const { return s_->pattern_data; }
  PointRecord& point_record() { return s_->point_record; }
  const PointRecord& point_record() const { return s_->point_record; }
  OutputData& output_data() { return s_->output_data; }
  const OutputData& output_data() const { return s_->output_data; }
  JobArrays& job_arrays() { return s_->job_arrays; }
  const JobArrays& job_arrays() const { return s_->job_arrays; }
  SigmaVector& sigma_for_params() { return s_->job_arrays.SIGMA; }
  const SigmaVector& sigma_for_params() const { return s_->job_arrays.SIGMA; }
  fortio::RecordFile& ins() { return s_->ins; }
  const fortio::RecordFile& ins() const { return s_->ins; }
  // One origin per record of ins(), in the same order.
  std::vector<InsOrigin>& ins_origins() { return s_->ins_origins; }
  const std::vector<InsOrigin>& ins_origins() const { return s_->ins_origins; }
  // The record of ins() each value read by name came from (shared::read_named).
  std::map<std::string, std::size_t, std::less<>>& value_records() { return s_->value_records; }
  const std::map<std::string, std::size_t, std::less<>>& value_records() const { return s_->value_records; }
  JobStart& job_start() { return s_->job_start; }
  const JobStart& job_start() const { return s_->job_start; }

  // The job's listing: standard output unless the job was given a stream of its own.
  std::ostream& listing() const { return s_->listing != nullptr ? *s_->listing : std::cout; }
  void set_listing(std::ostream* os) { s_->listing = os; }

  // The job's command line: argument n (1-based, the program's name not counted),
  // empty when absent.
  std::string command_argument(int n) const;
  void set_command_line(std::vector<std::string> args) { s_->command_line = std::move(args); }

  SharedTables& shared_tables() { return *s_; }
  const SharedTables& shared_tables() const { return *s_; }

  friend bool operator==(const Model& a, const Model& b) { return a.s_ == b.s_; }

 private:
  SharedTables* s_;
};

}  // namespace shared
