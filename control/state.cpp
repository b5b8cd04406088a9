// The job object: one instance of every layer's tables, installed for its lifetime.
#include "control/state.hpp"

#include "control/job.hpp"
#include "crystal/state.hpp"
#include "numlib/state.hpp"
#include "output/state.hpp"
#include "pattern/state.hpp"
#include "refine/state.hpp"
#include "shared/state.hpp"

namespace control {

Drivers& drivers() { return InstalledControl::get().drivers; }

struct Job::Tables {
  shared::SharedTables shared;
  numlib::NumlibTables numlib;
  crystal::CrystalTables crystal;
  pattern::PatternTables pattern;
  refine::RefinementTables refine;
  output::OutputTables output;
  ControlTables control;
};

struct Job::Previous {
  shared::SharedTables* shared;
  numlib::NumlibTables* numlib;
  crystal::CrystalTables* crystal;
  pattern::PatternTables* pattern;
  refine::RefinementTables* refine;
  output::OutputTables* output;
  ControlTables* control;
};

Job::Job() : tables_(std::make_unique<Tables>()) {
  auto& t = *tables_;
  previous_ = std::make_unique<Previous>(Previous{
      shared::InstalledShared::install(&t.shared),
      numlib::InstalledNumlib::install(&t.numlib),
      crystal::InstalledCrystal::install(&t.crystal),
      pattern::InstalledPattern::install(&t.pattern),
      refine::InstalledRefine::install(&t.refine),
      output::InstalledOutput::install(&t.output),
      InstalledControl::install(&t.control),
  });
}

Job::~Job() {
  const auto& p = *previous_;
  shared::InstalledShared::install(p.shared);
  numlib::InstalledNumlib::install(p.numlib);
  crystal::InstalledCrystal::install(p.crystal);
  pattern::InstalledPattern::install(p.pattern);
  refine::InstalledRefine::install(p.refine);
  output::InstalledOutput::install(p.output);
  InstalledControl::install(p.control);
}

}  // namespace control
