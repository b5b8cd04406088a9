// The job object: one instance of every layer's tables, and the view of them all.
#include "control/state.hpp"

#include "control/job.hpp"
#include "control/model.hpp"
#include "crystal/state.hpp"
#include "numlib/state.hpp"
#include "output/state.hpp"
#include "pattern/state.hpp"
#include "refine/state.hpp"
#include "shared/state.hpp"

namespace control {

struct Job::Tables {
  shared::SharedTables shared;
  numlib::NumlibTables numlib;
  crystal::CrystalTables crystal;
  pattern::PatternTables pattern;
  refine::RefinementTables refine;
  output::OutputTables output;
  ControlTables control;
};

Job::Job() : tables_(std::make_unique<Tables>()) {
  auto& t = *tables_;
  // The pattern model's per-reflection columns grow with the reflection table, where
  // it is filled, and never where they are read.
  auto& pattern = t.pattern;
  t.shared.reflections.hold_parallel = [&pattern](int k) { pattern::hold_reflection_columns(pattern, k); };
  pattern::hold_reflection_columns(pattern, static_cast<int>(t.shared.reflections.IH.size()) - 1);
  shared::Model s(t.shared);
  numlib::Model n(s, t.numlib);
  crystal::Model c(n, t.crystal);
  pattern::Model p(c, t.pattern);
  refine::Model r(p, t.refine);
  output::Model o(r, t.output);
  model_ = std::make_unique<Model>(o, t.control);
}

Job::~Job() = default;

}  // namespace control
