#include "control/job.hpp"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "control/constr.hpp"
#include "control/dispatch.hpp"
#include "control/model.hpp"
#include "shared/stage_marks.hpp"
#include "shared/jobend.hpp"
#include "control/params.hpp"
#include "control/preproc.hpp"
#include "control/sections.hpp"
#include "control/start.hpp"
#include "crystal/eqpos.hpp"
#include "crystal/genref.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "pattern/memfile.hpp"
#include "pattern/model.hpp"
#include "pattern/prucc.hpp"
#include "shared/aplcon.hpp"
#include "refine/model.hpp"
#include "refine/usrpar.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/records.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"

namespace control {

namespace {

// ---- The job sequence ----

void read_parameter_block(control::Model& m) {
  auto& P = m.params();
  auto& L = m.labels();
  inppar(m, P, L);
  int klabel = 1;  // label cursor: each phase's scan goes on where the last one ended
  for (int p = 1; p <= m.controls().NPHASE; ++p) crystal::flsite(m, P.A, p, klabel);
  check_parameter_block(m);
}

// Metric tensors, the named parameter list, internal units, constraints and site
// symmetry.
void prepare_parameters(control::Model& m) {
  auto& P = m.params();
  const auto& c = m.controls();
  // The cell against its crystal system first: a cubic cell given alpha = 1 is named
  // for the angle that does not fit, before celmet judges the cell's shape.
  check_tied_cells(m);
  celmet(m, P.A);
  if (c.NMODE != 1) refuse_refined_held_angles(m);
  param(m, P, m.labels());
  degrad(m, P.A);
  // The cell report also brings the reciprocal metric of every phase into line with the
  // metric, so it runs at every NPRINT level; only its printing depends on NPRINT.
  pattern::prucc(m, c.NPRINT >= 1);
  constr(m, P, m.labels());
  const std::vector<double> given = P.A;
  shared::aplcon(m, P.A);
  crystal::sitsym(m, P.A);
  crystal::refuse_moved_sites(m, given, P.A);
  check_site_occupancies(m);
  // A refinement never moves a value its site's symmetry holds, nor one it ties apart
  // from its partners: refused here, before the work, rather than given an s.u. at the
  // end.
  if (c.NMODE != 1) crystal::refuse_broken_site_symmetry(m, P.A);
}

// The starting model in the listing. AUSER is a table later reports and the rewritten
// control input read, so it is filled at every NPRINT level; only the printing depends
// on NPRINT.
void starting_model_report(control::Model& m) {
  auto& c = m.controls();
  c.NDA = 0;
  refine::usrpar(m, m.params().A, m.params().NPAR);
  if (c.NPRINT == 0) return;
  crystal::eqpos(m);
  if (c.NMODE != 1) m.drivers().compos(m, 0);
}

void build_reflection_table(control::Model& m) {
  std::array<int, shared::kMaxPhases + 1> nspgr{};
  for (int p = 1; p <= m.controls().NPHASE; ++p)
    nspgr[static_cast<std::size_t>(p)] = m.phases()[static_cast<std::size_t>(p)].NSPGR;
  crystal::genref(m, nspgr);
  // The values read from the maximum-entropy result or the structure-factor file are
  // matched to the new table at once: every later stage reads them per reflection.
  const auto& c = m.controls();
  if (c.NMODE == 2 || c.NMODE == 3) pattern::matmem(m);
  if (c.NMODE == 4 && c.NSFF == 1) pattern::matsff(m);
}

}  // namespace

void read_starting_model(Model& m) {
  initial(m);
  banner(m);
  tink(m);
  setnum(m);
  read_title_and_radiation(m);
  read_species(m);
  read_phases(m);
  read_parameter_block(m);
  prepare_parameters(m);
  starting_model_report(m);
  check_preferred_orientation(m);
}

namespace {

int run_sequence(Model& m) {
  const shared::StageMark job("job");
  {
    const shared::StageMark reading("control input");
    read_starting_model(m);
  }
  {
    const shared::StageMark reading("pattern sections");
    run_pattern_sections(m);
  }
  {
    const shared::StageMark reflections("reflections");
    build_reflection_table(m);
  }
  return run_mode(m);
}

}  // namespace

int run_job(Model& m) {
  // The job has put no file in place yet: a signal that ends it now names none, not the
  // files of an earlier job of the process (tests and timings run many).
  fortio::set_signal_notice({});
  try {
    try {
      return run_sequence(m);
    } catch (const std::exception& e) {
      // A fault that escaped every reader: still end through the error stop.
      shared::jobend(std::string("Internal error: ") + e.what());
    }
  } catch (const shared::JobStop& stop) {
    return shared::finish_stop(m, stop);
  }
}

}  // namespace control
