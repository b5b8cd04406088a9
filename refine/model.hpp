// The tables of one job as the refinement's routines are given them: the pattern
// model's view (pattern/model.hpp) and the refinement's own tables.
#pragma once

#include "pattern/model.hpp"
#include "refine/state.hpp"

namespace refine {

class Model : public pattern::Model {
 public:
  Model(pattern::Model& below, RefinementTables& r) : pattern::Model(below), r_(&r) {}
  Model(Model&) = default;
  Model(const Model&) = delete;
  Model(Model&&) = default;


  RefineTables& tables() { return r_->tables; }
  const RefineTables& tables() const { return r_->tables; }
  RestraintTables& restraint_tables() { return r_->restraint_tables; }
  const RestraintTables& restraint_tables() const { return r_->restraint_tables; }
  CondirTables& condir_tables() { return r_->condir; }
  const CondirTables& condir_tables() const { return r_->condir; }

  friend bool operator==(const Model& a, const Model& b) {
    return static_cast<const pattern::Model&>(a) == b && a.r_ == b.r_;
  }

 private:
  RefinementTables* r_;
};

}  // namespace refine
