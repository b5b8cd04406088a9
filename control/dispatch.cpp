#include "control/dispatch.hpp"

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "control/cyclists.hpp"
#include "control/model.hpp"
#include "control/params.hpp"
#include "shared/jobend.hpp"
#include "control/sections.hpp"
#include "refine/condir.hpp"
#include "refine/curfit.hpp"
#include "refine/margau.hpp"
#include "refine/model.hpp"
#include "refine/restraints.hpp"
#include "refine/tables.hpp"
#include "refine/value_limits.hpp"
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
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/species.hpp"
#include "shared/stage_marks.hpp"
#include "shared/fortio/text.hpp"

namespace control {

Drivers::Drivers()
    : rdint([](Model& m) -> int {
        auto& J = m.job_arrays();
        double start = 0.0;  // the start angle of some layouts; the main program does not use it
        return pattern::rdint(m, start, m.pattern_data().DSTEP, m.controls().NEXC,
                              J.XOBS, J.YOBS);
      }),
      rdmem([](Model& m) { pattern::rdmem(m); }),
      smint([](Model& m) {
        auto& d = m.pattern_data();
        const auto& J = m.job_arrays();
        pattern::smint(m, d.TB, d.BB, J.XOBS, J.YOBS, d.NBP, J.NSTEP);
      }),
      rdbkgd([](Model& m) { pattern::rdbkgd(m, m.job_arrays().NSTEP, m.controls().NEXC); }),
      abscor([](Model& m) {
        const auto& J = m.job_arrays();
        pattern::abscor(m, J.NSTEP, J.XOBS);
      }),
      chkfwhm([](const Model& m) { return pattern::chkfwhm(m, m.params().A); }),
      rdsff([](Model& m) { pattern::rdsff(m); }),
      update([](Model& m, int pass, std::string& message) {
        const int status = pattern::update(m, m.params().A, pass);
        message = m.profile_status().MSGTXT;
        return status;
      }),
      lbstart([](Model& m) {
        auto& J = m.job_arrays();
        pattern::lbstart(m, m.params().A, J.XOBS, J.YOBS, J.NSTEP);
      }),
      rflctn([](const Model& m, int flag) { output::rflctn(m, flag); }),
      ycalc([](Model& m) {
        auto& J = m.job_arrays();
        pattern::ycalc_pass(m, J.XOBS, J.NSTEP, m.params().A, J.YCAL);
      }),
      simdat([](Model& m) {
        auto& J = m.job_arrays();
        output::simdat(m, J.YCAL, J.NSTEP, m.radiation().title, J.XOBS,
                       m.pattern_data().DSTEP, m.reflections().NREFL);
      }),
      parnum([](Model& m) { control::parnum(m, m.params(), m.labels(), m.cycle_lists()); }),
      autseq([](Model& m) { control::autseq(m, m.params(), m.cycle_lists()); }),
      inpcon([](Model& m) { refine::inpcon(m); }),
      margau([](Model& m) {
        auto& J = m.job_arrays();
        const auto& c = m.controls();
        auto& P = m.params();
        refine::margau(m, c.NCYCL, P.NPAR, pattern::Measured{J.XOBS, J.YOBS, J.YCAL, J.NSTEP, m.tables().NPTS}, P.A,
                       m.sigma_for_params(), c.NESD);
      }),
      condir([](Model& m) {
        auto& J = m.job_arrays();
        refine::condir(m, m.params().NPAR, J.NSTEP, m.params().A, J.XOBS,
                       J.YOBS, J.YCAL);
      }),
      rfactr([](Model& m, int flag) {
        auto& J = m.job_arrays();
        // After a refinement that trims points (NBKGD 1, 2) the points in use are the
        // first NPTS, with the pattern calculated for them only.
        const int npts = m.tables().NPTS;
        pattern::rfactr(m, m.params().A, J.XOBS, J.YCAL, J.YOBS,
                        npts > 0 ? npts : J.NSTEP, flag);
      }),
      mucoef([](Model& m) {
        output::mucoef(m.species().SPNAME, m.species().NPURE, m.output_data().XMU,
                       m.radiation().NTARG);
      }),
      compos([](Model& m, int report_flag) { output::compos_job(m, report_flag); }),
      fourmem([](Model& m) { return output::fourmem(m); }),
      list2([](const Model& m) { output::list2_job(m); }),
      out20([](Model& m) { output::out20_job(m); }),
      mkflor([](Model& m) { output::mkflor(m, m.params().A, m.sigma_for_params()); }),
      obsint([](Model& m) {
        auto& J = m.job_arrays();
        pattern::obsint(m, m.params().A, J.XOBS, J.YCAL, J.YOBS, J.NSTEP);
      }),
      mksff([](Model& m) {
        const auto& J = m.job_arrays();
        const int npts = m.tables().NPTS;  // the points the last evaluation kept
        output::mksff(m, m.params().A, J.XOBS, npts > 0 ? npts : J.NSTEP);
      }),
      overwr([](Model& m) {
        // A rewrite whose values the next run's reader refuses would only stop that run:
        // a fit may end where the widths are negative at the highest angle (it passes
        // through such widths and may end there). The control input is then left as it
        // was, and the listing says why, naming the parameters (standard error too when
        // the listing is standard output). The values judged are those the next run reads:
        // a text of at most 14 characters does not always hold a value whole, and widths
        // that nearly cancel at some angle may not do so at its rounded values.
        // The next run's first factorisation is judged too: the fit's own final matrix
        // factored (or the run would have stopped there), but after least squares it is
        // the last cycle's, built before that cycle's step, and values as written can
        // leave a parameter without influence where their full precision did not.
        const std::vector<double> next = rewrite_start_values(m, m.params().A);
        std::string refused = refine::refused_final_values(m, next);
        if (refused.empty()) {
          auto& J = m.job_arrays();
          refused = refine::first_cycle_refusal(
              m, pattern::Measured{J.XOBS, J.YOBS, J.YCAL, J.NSTEP, m.tables().NPTS}, next);
        }
        if (!refused.empty()) {
          const std::string line = "The control input " + std::string(shared::trimmed(m.job_start().insnam)) +
                                   " is not rewritten (NUPDT 1): the next run would stop on the refined values: " +
                                   refused;
          fortio::write(m.listing(), "(/,11X,A)", line);
          if (&m.listing() == &std::cout) std::cerr << "VORNIK: " << line << '\n' << std::flush;
          return;
        }
        // The parameter section begins at the first line the preprocessor takes for a label.
        // The classifier takes no line with a "#" for a label, so a remark is cut off
        // first: a remark on the first label's line would otherwise start the section at
        // the next label and leave the first one unfound, after the whole refinement.
        LineTypeState state;
        output::overwr(m, m.job_start().insnam, m.params().A,
                       m.params().NPAR, m.labels(), [&state](std::string_view line) {
                         lintyp(line.substr(0, line.find('#')), state);
                         return state.IPARA == 1;
                       });
      }),
      update_lpp([](Model& m) {
        output::update_lpp(m, m.params().A, m.sigma_for_params());
      }),
      check_outputs([](Model& m) { control::check_outputs(m); }) {}

void reset_drivers(Model& m) { m.drivers() = Drivers(); }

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

void per_reflection_setup(control::Model& m) {
  std::string message;
  const int status = m.drivers().update(m, 0, message);
  if (status == -1) shared::jobend(shared::trimmed(message));
  if (status == 0) shared::jobend("d spacings cannot be calculated from the lattice constants");
}

void starting_reflection_list(control::Model& m) {
  const auto& c = m.controls();
  const bool list = (c.NMODE == 1 && c.NPAT == 0) || (c.NMODE == 1 && c.NPAT >= 1 && c.NPRINT >= 1) ||
                    (c.NMODE != 1 && c.NPRINT == 2);
  if (!list) return;
  std::string message;
  m.drivers().update(m, 1, message);  // only brings the list up to date; its status was seen in pass 0
  fortio::write(m.listing(),
                "(/,/,/,7X,'*** Summary of possible reflections (based on the user-supplied parameters) ***',/)");
  m.drivers().rflctn(m, 0);
}

void simulate_pattern(control::Model& m) {
  const auto& c = m.controls();
  if (c.NPAT < 1) return;
  {
    const shared::StageMark pattern("simulated pattern");
    m.drivers().ycalc(m);
  }
  if (c.NPAT < 2) return;
  const shared::StageMark data("simulated data");
  m.drivers().simdat(m);
}

// The refinement: the method's stages, then the final least-squares cycle. Returns the
// echo of the output controls, which are read (with every other record the job reads
// after its work, and the outputs checked) before the first cycle.
std::string refine(control::Model& m) {
  auto& c = m.controls();
  auto& drv = m.drivers();
  read_method_controls(m);
  std::string echo;
  c.NPREPD = 0;
  if (c.NLESQ == 0 || c.NLESQ == 1) {
    read_lesq_controls(m);
    echo = read_closing_records(m);
    if (c.NCYCL > 0) {
      c.NPREP = 1;
      const shared::StageMark cycles("least squares");
      drv.margau(m);
      c.NPREPD = 1;
    }
    if (c.NAUTO == 3) {
      c.NLESQ = 2;
      drv.condir(m);
      c.NPREPD = 0;
    }
  } else {
    read_condir_controls(m);
    echo = read_closing_records(m);
    drv.condir(m);
  }
  // The final cycle: Gauss-Newton, once, without restraints, on every refined
  // parameter; it gives the final reliability factors and standard deviations.
  c.NLESQ = 1;
  c.NCYCL = 1;
  c.NCONS = 0;
  c.NAUTO = 0;
  c.NPREP = 0;
  const shared::StageMark final_cycle("final cycle");
  drv.margau(m);
  return echo;
}

void outputs(control::Model& m) {
  const auto& c = m.controls();
  auto& drv = m.drivers();
  auto& out = m.listing();
  std::array<int, 4> counts{};
  const bool files = c.NFR >= 1 || c.NMEM >= 1;
  if (files) counts = drv.fourmem(m);
  if (c.NPRINT >= 1 || c.NMEM >= 1) {
    fortio::write(out, "('1',/,7X,'*** Summary of possible reflections (based on the refined parameters) ***',/)");
    drv.rflctn(m, 1);
    if (files)
      fortio::write(out, "(/,11X,'NEXCLD =',I4,5X,'NWEAK =',I4,5X,'NHIEND =',I4,5X,'NGRP =',I4)", counts[0],
                    counts[1], counts[2], counts[3]);
  }
  if (c.NPRINT == 2) drv.list2(m);
  if (c.NPAT >= 2 && c.NPAT <= 5) drv.out20(m);
  if (c.NDA >= 1) drv.mkflor(m);
  if (c.NMODE == 4 && c.NCONST == 1) drv.obsint(m);
  if (c.NMODE == 4 || c.NMODE == 5) drv.mksff(m);
  const bool update_wanted = c.NUPDT == 1 || c.NUPDT == 2;
  if ((update_wanted && c.NAUTO == 0 && c.NPREP == 0) || (update_wanted && c.NLESQ == 2)) drv.overwr(m);
  drv.update_lpp(m);
}

void closing_quotations(const control::Model& m) {
  auto& out = m.listing();
  fortio::write(out, "(///11X,A/11X,A/11x,A//61X,A)", kQuote1[0], kQuote1[1], kQuote1[2], kQuote1[3]);
  fortio::write(out, "(//11X,A/11X,A/11X,A//64X,A)", kQuote2[0], kQuote2[1], kQuote2[2], kQuote2[3]);
}

}  // namespace

int run_mode(control::Model& m) {
  const auto& c = m.controls();
  auto& drv = m.drivers();
  {
    const shared::StageMark setup("first refresh");
    per_reflection_setup(m);
  }
  if (c.NMODE == 4 && c.NSFF == 0) drv.lbstart(m);
  starting_reflection_list(m);
  const bool simulation = c.NMODE == 1;
  if (simulation) {
    (void)read_closing_records(m);
    simulate_pattern(m);
  } else {
    m.listing() << refine(m);
    const shared::StageMark reliability("rfactor");
    drv.rfactr(m, 1);
  }
  if (c.NMODE < 4) drv.compos(m, 1);
  if (simulation) return shared::finish_job(m, " ", shared::kExitNormal);
  {
    const shared::StageMark final_outputs("outputs");
    outputs(m);
  }
  if (c.NPRINT == 2) closing_quotations(m);
  return shared::finish_job(m, " ", shared::kExitNormal);
}

}  // namespace control
