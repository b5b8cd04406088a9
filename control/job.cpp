#include "control/job.hpp"

#include <array>

#include "control/constr.hpp"
#include "control/dispatch.hpp"
#include "shared/jobend.hpp"
#include "control/params.hpp"
#include "control/preproc.hpp"
#include "control/seams.hpp"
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
#include "shared/params.hpp"
#include "shared/phases.hpp"

namespace control {

namespace {

// ---- The job sequence ----

void read_parameter_block() {
  auto& P = shared::params();
  auto& L = shared::labels();
  inppar(P, L);
  int klabel = 1;  // label cursor: each phase's scan goes on where the last one ended
  for (int p = 1; p <= shared::controls().NPHASE; ++p) crystal::flsite(P.A, p, klabel);
  check_parameter_block();
}

// Metric tensors, the named parameter list, internal units, constraints and site
// symmetry.
void prepare_parameters() {
  auto& P = shared::params();
  const auto& c = shared::controls();
  celmet(P.A);
  param(P, shared::labels());
  degrad(P.A);
  // The cell report also brings the reciprocal metric of every phase into line with the
  // metric, so it runs at every NPRINT level; only its printing depends on NPRINT.
  pattern::prucc(pattern::Model::current(), c.NPRINT >= 1);
  constr(P, shared::labels());
  shared::aplcon(P.A);
  crystal::sitsym(P.A);
}

// The starting model in the listing. AUSER is a table later reports and the rewritten
// control input read, so it is filled at every NPRINT level; only the printing depends
// on NPRINT.
void starting_model_report() {
  auto& c = shared::controls();
  c.NDA = 0;
  refine::usrpar(refine::Model::current(), shared::params().A, shared::params().NPAR);
  if (c.NPRINT == 0) return;
  crystal::eqpos();
  if (c.NMODE != 1) drivers().compos(0);
}

void build_reflection_table() {
  std::array<int, shared::kMaxPhases + 1> nspgr{};
  for (int p = 1; p <= shared::controls().NPHASE; ++p)
    nspgr[static_cast<std::size_t>(p)] = shared::phases()[static_cast<std::size_t>(p)].NSPGR;
  crystal::genref(nspgr);
  // The values read from the maximum-entropy result or the structure-factor file are
  // matched to the new table at once: every later stage reads them per reflection.
  const auto& c = shared::controls();
  if (c.NMODE == 2 || c.NMODE == 3) pattern::matmem(pattern::Model::current());
  if (c.NMODE == 4 && c.NSFF == 1) pattern::matsff(pattern::Model::current());
}

}  // namespace

int run_job() {
  initial();
  banner();
  tink();
  setnum();
  read_title_and_radiation();
  read_species();
  read_phases();
  read_parameter_block();
  prepare_parameters();
  starting_model_report();
  check_preferred_orientation();
  run_pattern_sections();
  build_reflection_table();
  return run_mode();
}

}  // namespace control
