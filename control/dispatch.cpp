#include "control/dispatch.hpp"

#include <cstddef>
#include <string>

#include "control/cyclists.hpp"
#include "shared/jobend.hpp"
#include "control/sections.hpp"
#include "refine/condir.hpp"
#include "refine/margau.hpp"
#include "refine/model.hpp"
#include "refine/restraints.hpp"
#include "refine/tables.hpp"
#include "control/seams.hpp"
#include "output/compos.hpp"
#include "output/fourmem.hpp"
#include "output/mkflor.hpp"
#include "output/mksff.hpp"
#include "output/model.hpp"
#include "output/overwr.hpp"
#include "output/update_lpp.hpp"
#include "control/preproc.hpp"
#include "shared/job_arrays.hpp"
#include "output/list2.hpp"
#include "output/mucoef.hpp"
#include "output/out20.hpp"
#include "output/rflctn.hpp"
#include "output/simdat.hpp"
#include "pattern/abscor.hpp"
#include "pattern/model.hpp"
#include "pattern/background.hpp"
#include "pattern/integ.hpp"
#include "pattern/lbstart.hpp"
#include "pattern/memfile.hpp"
#include "pattern/rdint.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/rfactr.hpp"
#include "pattern/update.hpp"
#include "pattern/window.hpp"
#include "pattern/ycalpt.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/listing.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/species.hpp"
#include "shared/text.hpp"

namespace control {

Drivers::Drivers()
    : rdint([]() -> int {
        auto& J = shared::job_arrays();
        double start = 0.0;  // the start angle of some layouts; the main program does not use it
        return pattern::rdint(pattern::Model::current(), start, shared::pattern_data().DSTEP, shared::controls().NEXC,
                              J.XOBS, J.YOBS);
      }),
      rdmem([] { pattern::rdmem(pattern::Model::current()); }),
      smint([] {
        auto& d = shared::pattern_data();
        const auto& J = shared::job_arrays();
        pattern::smint(pattern::Model::current(), d.TB, d.BB, J.XOBS, J.YOBS, d.NBP, J.NSTEP);
      }),
      rdbkgd([] { pattern::rdbkgd(pattern::Model::current(), shared::job_arrays().NSTEP, shared::controls().NEXC); }),
      abscor([] {
        const auto& J = shared::job_arrays();
        pattern::abscor(pattern::Model::current(), J.NSTEP, J.XOBS);
      }),
      chkfwhm([] { return pattern::chkfwhm(pattern::Model::current(), shared::params().A); }),
      rdsff([] { pattern::rdsff(pattern::Model::current()); }),
      update([](int pass, std::string& message) {
        const int status = pattern::update(pattern::Model::current(), shared::params().A, pass);
        message = pattern::profile_status().MSGTXT;
        return status;
      }),
      lbstart([] {
        auto& J = shared::job_arrays();
        pattern::lbstart(pattern::Model::current(), shared::params().A, J.XOBS, J.YOBS, J.NSTEP);
      }),
      rflctn([](int flag) { output::rflctn(output::Model::current(), flag); }),
      ycalc([] {
        auto& J = shared::job_arrays();
        pattern::ycalc_pass(pattern::Model::current(), J.XOBS, J.NSTEP, shared::params().A, J.YCAL);
      }),
      simdat([] {
        auto& J = shared::job_arrays();
        output::simdat(output::Model::current(), J.YCAL, J.NSTEP, shared::radiation().title, J.XOBS,
                       shared::pattern_data().DSTEP, shared::reflections().NREFL);
      }),
      parnum([] { control::parnum(shared::params(), shared::labels(), shared::cycle_lists()); }),
      autseq([] { control::autseq(shared::params(), shared::cycle_lists()); }),
      inpcon([] { refine::inpcon(refine::Model::current()); }),
      margau([] {
        auto& J = shared::job_arrays();
        const auto& c = shared::controls();
        auto& P = shared::params();
        refine::margau(refine::Model::current(), c.NCYCL, P.NPAR, J.NSTEP, refine::tables().NPTS, P.A, J.XOBS,
                       J.YOBS, J.YCAL, shared::sigma_for_params(), c.NESD);
      }),
      condir([] {
        auto& J = shared::job_arrays();
        refine::condir(refine::Model::current(), shared::params().NPAR, J.NSTEP, shared::params().A, J.XOBS,
                       J.YOBS, J.YCAL);
      }),
      rfactr([](int flag) {
        auto& J = shared::job_arrays();
        // After a refinement that trims points (NBKGD 1, 2) the points in use are the
        // first NPTS, with the pattern calculated for them only.
        const int npts = refine::tables().NPTS;
        pattern::rfactr(pattern::Model::current(), shared::params().A, J.XOBS, J.YCAL, J.YOBS,
                        npts > 0 ? npts : J.NSTEP, flag);
      }),
      mucoef([] {
        output::mucoef(shared::species().SPNAME, shared::species().NPURE, shared::output_data().XMU,
                       shared::radiation().NTARG);
      }),
      compos([](int report_flag) { output::compos_job(output::Model::current(), report_flag); }),
      fourmem([] { return output::fourmem(output::Model::current()); }),
      list2([] { output::list2_job(output::Model::current()); }),
      out20([] { output::out20_job(output::Model::current()); }),
      mkflor([] { output::mkflor(output::Model::current(), shared::params().A, shared::sigma_for_params()); }),
      obsint([] {
        auto& J = shared::job_arrays();
        pattern::obsint(pattern::Model::current(), shared::params().A, J.XOBS, J.YCAL, J.YOBS, J.NSTEP);
      }),
      mksff([] {
        const auto& J = shared::job_arrays();
        const int npts = refine::tables().NPTS;  // the points the last evaluation kept
        output::mksff(output::Model::current(), shared::params().A, J.XOBS, npts > 0 ? npts : J.NSTEP);
      }),
      overwr([] {
        // The parameter section begins at the first line the preprocessor takes for a label.
        LineTypeState state;
        output::overwr(output::Model::current(), shared::job_start().insnam, shared::params().A,
                       shared::params().NPAR, shared::labels(), [&state](std::string_view line) {
                         lintyp(line, state);
                         return state.IPARA == 1;
                       });
      }),
      update_lpp([] {
        output::update_lpp(output::Model::current(), shared::params().A, shared::sigma_for_params());
      }),
      check_outputs([] { control::check_outputs(); }) {}

void reset_drivers() { drivers() = Drivers(); }

namespace {

// Closing words of a job that ends with the full listing.
constexpr const char* kQuote1[] = {
    "A refinement can only make a model agree with the data;",
    "it cannot tell whether the model is the right one.",
    "Judge the result by its chemistry, not by its R factors alone.",
    "The VORNIK developers, 2026",
};
constexpr const char* kQuote2[] = {
    "No standard deviation is smaller than the systematic",
    "errors the model leaves out, and no pattern holds more",
    "than its counting statistics allow.",
    "The VORNIK developers, 2026",
};

void per_reflection_setup() {
  std::string message;
  const int status = drivers().update(0, message);
  if (status == -1) shared::jobend(shared::trimmed(message));
  if (status == 0) shared::jobend("d spacings cannot be calculated from the lattice constants");
}

void starting_reflection_list() {
  const auto& c = shared::controls();
  const bool list = (c.NMODE == 1 && c.NPAT == 0) || (c.NMODE == 1 && c.NPAT >= 1 && c.NPRINT >= 1) ||
                    (c.NMODE != 1 && c.NPRINT == 2);
  if (!list) return;
  std::string message;
  drivers().update(1, message);  // only brings the list up to date; its status was seen in pass 0
  fortio::write(shared::listing(),
                "(/,/,/,7X,'*** Summary of possible reflections (based on the user-supplied parameters) ***',/)");
  drivers().rflctn(0);
}

void simulate_pattern() {
  const auto& c = shared::controls();
  if (c.NPAT < 1) return;
  drivers().ycalc();
  if (c.NPAT >= 2) drivers().simdat();
}

// The refinement: the method's stages, then the final least-squares cycle. Returns the
// echo of the output controls, which are read (and the outputs checked) before the
// first cycle.
std::string refine() {
  auto& c = shared::controls();
  auto& drv = drivers();
  read_method_controls();
  std::string echo;
  c.NPREPD = 0;
  if (c.NLESQ == 0 || c.NLESQ == 1) {
    read_lesq_controls();
    echo = read_output_controls();
    drv.check_outputs();
    if (c.NCYCL > 0) {
      c.NPREP = 1;
      drv.margau();
      c.NPREPD = 1;
    } else {
      c.NPREPD = 0;
    }
    if (c.NAUTO == 3) {
      c.NLESQ = 2;
      drv.condir();
      c.NPREPD = 0;
    }
  } else {
    read_condir_controls();
    echo = read_output_controls();
    drv.check_outputs();
    drv.condir();
  }
  // The final cycle: Gauss-Newton, once, without restraints, on every refined
  // parameter; it gives the final reliability factors and standard deviations.
  c.NLESQ = 1;
  c.NCYCL = 1;
  c.NCONS = 0;
  c.NAUTO = 0;
  c.NPREP = 0;
  drv.margau();
  // The distance/angle listing is an input of the user's and stays where it is.
  return echo;
}

void outputs() {
  const auto& c = shared::controls();
  auto& drv = drivers();
  auto& out = shared::listing();
  std::array<int, 4> counts{};
  const bool files = c.NFR >= 1 || c.NMEM >= 1;
  if (files) counts = drv.fourmem();
  if (c.NPRINT >= 1 || c.NMEM >= 1) {
    fortio::write(out, "('1',/,7X,'*** Summary of possible reflections (based on the refined parameters) ***',/)");
    drv.rflctn(1);
    if (files)
      fortio::write(out, "(/,11X,'NEXCLD =',I4,5X,'NWEAK =',I4,5X,'NHIEND =',I4,5X,'NGRP =',I4)", counts[0],
                    counts[1], counts[2], counts[3]);
  }
  if (c.NPRINT == 2) drv.list2();
  if (c.NPAT >= 2 && c.NPAT <= 5) drv.out20();
  if (c.NDA >= 1) drv.mkflor();
  if (c.NMODE == 4 && c.NCONST == 1) drv.obsint();
  if (c.NMODE == 4 || c.NMODE == 5) drv.mksff();
  const bool update_wanted = c.NUPDT == 1 || c.NUPDT == 2;
  if ((update_wanted && c.NAUTO == 0 && c.NPREP == 0) || (update_wanted && c.NLESQ == 2)) drv.overwr();
  drv.update_lpp();
}

void closing_quotations() {
  auto& out = shared::listing();
  fortio::write(out, "(///11X,A/11X,A/11x,A//61X,A)", kQuote1[0], kQuote1[1], kQuote1[2], kQuote1[3]);
  fortio::write(out, "(//11X,A/11X,A/11X,A//64X,A)", kQuote2[0], kQuote2[1], kQuote2[2], kQuote2[3]);
}

}  // namespace

int run_mode() {
  const auto& c = shared::controls();
  auto& drv = drivers();
  per_reflection_setup();
  if (c.NMODE == 4 && c.NSFF == 0) drv.lbstart();
  starting_reflection_list();
  const bool simulation = c.NMODE == 1;
  if (simulation) {
    drv.check_outputs();
    simulate_pattern();
  } else {
    shared::listing() << refine();
    drv.rfactr(1);
  }
  read_quantitative_controls();
  if (c.NMODE < 4) drv.compos(1);
  if (simulation) return shared::finish_job(" ", shared::kExitNormal);
  outputs();
  if (c.NPRINT == 2) closing_quotations();
  return shared::finish_job(" ", shared::kExitNormal);
}

}  // namespace control
