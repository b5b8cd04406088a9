// The tables of one job as the results output's routines are given them: the
// refinement's view (refine/model.hpp) and the output's own tables.
#pragma once

#include "output/state.hpp"
#include "refine/model.hpp"

namespace output {

class Model : public refine::Model {
 public:
  Model(refine::Model& below, OutputTables& o) : refine::Model(below), o_(&o) {}
  Model(Model&) = default;
  Model(const Model&) = delete;
  Model(Model&&) = default;


  DrawingOccupancy& drawing_occupancy() { return o_->drawing_occupancy; }
  const DrawingOccupancy& drawing_occupancy() const { return o_->drawing_occupancy; }

  friend bool operator==(const Model& a, const Model& b) {
    return static_cast<const refine::Model&>(a) == b && a.o_ == b.o_;
  }

 private:
  OutputTables* o_;
};

}  // namespace output
