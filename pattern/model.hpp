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
#include <optional>
#include <ostream>
#include <vector>

#include "crystal/model.hpp"
#include "pattern/state.hpp"

namespace pattern {

class Model : public crystal::Model {
 public:
  Model(crystal::Model& below, PatternTables& p) : crystal::Model(below), p_(&p) {}
  Model(Model&) = default;
  Model(const Model&) = delete;
  Model(Model&&) = default;

  ReadReflections& read_reflections() { return p_->read_reflections; }
  const ReadReflections& read_reflections() const { return p_->read_reflections; }
  ReflColumns& reflcols() { return p_->reflcols; }
  const ReflColumns& reflcols() const { return p_->reflcols; }
  PhaseRefresh& phase_refresh() { return p_->phase_refresh; }
  const PhaseRefresh& phase_refresh() const { return p_->phase_refresh; }
  ProfileStatus& profile_status() { return p_->profile_status; }
  const ProfileStatus& profile_status() const { return p_->profile_status; }
  ProfileDerivatives& profile_derivatives() { return p_->profile_derivatives; }
  const ProfileDerivatives& profile_derivatives() const { return p_->profile_derivatives; }
  LeBailCutoff& lebail_cutoff() { return p_->lebail_cutoff; }
  const LeBailCutoff& lebail_cutoff() const { return p_->lebail_cutoff; }
  FactorTable& factor_table() { return p_->factor_table; }
  const FactorTable& factor_table() const { return p_->factor_table; }
  ProfileFunction& profile_function() { return p_->profile_function; }
  const ProfileFunction& profile_function() const { return p_->profile_function; }
  ProfileStore& profile_store() { return p_->profile_store; }
  const ProfileStore& profile_store() const { return p_->profile_store; }
  // The text of the IGOR plot file (NPAT 5) from the final reliability-factor report,
  // which begins it (its head and the reflections' curves), to the pattern-file writer,
  // which completes it and writes it out; empty otherwise.
  std::optional<fortio::FileText>& plot_text() { return p_->plot_text; }
  const std::optional<fortio::FileText>& plot_text() const { return p_->plot_text; }
  // The plot file (command-line position 4) that the full report opens.
  std::unique_ptr<std::ofstream>& plot_file() { return p_->plot_file; }
  const std::unique_ptr<std::ofstream>& plot_file() const { return p_->plot_file; }

  friend bool operator==(const Model& a, const Model& b) {
    return static_cast<const crystal::Model&>(a) == b && a.p_ == b.p_;
  }

 private:
  PatternTables* p_;
};

}  // namespace pattern
