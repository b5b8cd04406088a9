// The tables of one job as the job sequence is given them: the results output's view
// (output/model.hpp) and the job control's own tables.
#pragma once

#include "control/state.hpp"
#include "output/model.hpp"

namespace control {

class Model : public output::Model {
 public:
  Model(output::Model& below, ControlTables& t) : output::Model(below), t_(&t) {}
  Model(Model&) = default;
  Model(const Model&) = delete;
  Model(Model&&) = default;

  Drivers& drivers() { return t_->drivers; }
  const Drivers& drivers() const { return t_->drivers; }

  friend bool operator==(const Model& a, const Model& b) {
    return static_cast<const output::Model&>(a) == b && a.t_ == b.t_;
  }

 private:
  ControlTables* t_;
};

}  // namespace control
