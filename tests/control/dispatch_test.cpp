/*
 * Runs control::run_mode on short sets of control records and checks which driver routines it
 * calls, in what order and with which stage flags. Each Dispatch object does a whole job in its
 * constructor: it resets the shared job tm(), installs recording drivers, runs the mode and keeps
 * the call list, the exit status and the listing for the assertions. Because tm() is shared,
 * building a second Dispatch overwrites the controls and output data of the first, while calls,
 * status and listing stay with their own object. One test goes without Dispatch and runs the real
 * least-squares code with three drivers replaced.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/dispatch.hpp"
#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "control/sections.hpp"
#include "shared/controls.hpp"
#include "shared/vec1.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/job_arrays.hpp"
#include "shared/pattern_data.hpp"
#include "shared/platform.hpp"
#include "shared/species.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

// The controls a job has when the reflection table is built.
struct Job {
  int nmode = 0;
  int nprint = 0;
  // With 0 a simulation calculates no pattern, so neither ycalc nor simdat is called. The
  // refinement cases with 2, 3 and 5 also call out20, and those with 0 do not.
  int npat = 0;
  int nphase = 1;
  // In the two-phase simulations below, 1 leads to a call of mucoef. The two-phase refinements
  // with 2 read the coefficients from an XMU record instead.
  int nbeam = 1;
  int nsff = 0;
  int nconst = 0;
  // Number of pattern points; the ycalc stub fills YCAL from 1 to this value.
  int nstep = 3;
};

// Runs the mode dispatch with every routine of the other subsystems replaced by a
// recorder. The refinement drivers record the stage flags they see.
struct Dispatch {
  std::ostringstream out;
  std::vector<std::string> calls;
  // Placeholder until the run in the constructor ends, either by returning or by a stop.
  int status = -99;
  // What the update stub returns: 1 lets the job go on, 0 stops it with the message about d
  // spacings, and -1 stops it with update_message.
  int update_status = 1;
  std::string update_message;

  // Reads the controls at the moment of the call, so a string stored by margau or condir shows the
  // stage as that driver saw it, even though run_mode changes the flags afterwards.
  static std::string flags() {
    const auto& c = tm().controls();
    return " NLESQ=" + std::to_string(c.NLESQ) + " NAUTO=" + std::to_string(c.NAUTO) +
           " NCYCL=" + std::to_string(c.NCYCL) + " NPREP=" + std::to_string(c.NPREP) +
           " NPREPD=" + std::to_string(c.NPREPD) + " NCONS=" + std::to_string(c.NCONS);
  }

  // The whole job runs here, so a test sets anything the constructor does not reset, such as the
  // species or the command line, before it builds the object.
  Dispatch(const Job& job, std::vector<std::string> records, int upd_status = 1, std::string upd_message = "")
      : update_status(upd_status), update_message(std::move(upd_message)) {
    tm().ins() = fortio::RecordFile(std::move(records));
    // tm() outlives each test, so the parts a previous run filled are cleared before this job's
    // controls are set.
    tm().controls() = {};
    tm().output_data() = {};
    tm().cycle_lists() = {};
    tm().job_arrays() = {};
    auto& c = tm().controls();
    c.NMODE = job.nmode;
    c.NPRINT = job.nprint;
    c.NPAT = job.npat;
    c.NPHASE = job.nphase;
    c.NBEAM = job.nbeam;
    c.NSFF = job.nsff;
    c.NCONST = job.nconst;
    tm().job_arrays().NSTEP = job.nstep;
    // Comes after job_arrays was emptied and before the run, because the ycalc stub writes YCAL up
    // to NSTEP.
    shared::hold_points(tm(), job.nstep);
    tm().set_listing(&out);

    auto& d = tm().drivers();
    // Makes a driver that records its name and does nothing else. The stubs capture this, which
    // stays valid because the ostringstream member makes the object impossible to copy, and the
    // destructor removes them.
    auto rec = [this](const std::string& name) { return [this, name](const control::Model&) { calls.push_back(name); }; };
    d.update = [this](const control::Model&, int pass, std::string& message) {
      calls.push_back("update(" + std::to_string(pass) + ")");
      message = update_message;
      return update_status;
    };
    d.lbstart = rec("lbstart");
    d.rflctn = [this](const control::Model&, int flag) { calls.push_back("rflctn(" + std::to_string(flag) + ")"); };
    d.ycalc = [this](const control::Model&) {
      calls.push_back("ycalc");
      auto& J = tm().job_arrays();
      for (int i = 1; i <= J.NSTEP; ++i) J.YCAL[shared::ix(i)] = 10.0 * i;
    };
    d.simdat = rec("simdat");
    d.parnum = rec("parnum");
    d.autseq = rec("autseq");
    // Sets a nonzero NCONS as a marker: the flags then show 12 in the stages that use the
    // restraints and 0 in the final cycle, where they are switched off.
    d.inpcon = [this](const control::Model&) {
      calls.push_back("inpcon");
      tm().controls().NCONS = 12;  // number of restraints read
    };
    d.margau = [this](const control::Model&) { calls.push_back("margau" + flags()); };
    d.condir = [this](const control::Model&) { calls.push_back("condir" + flags()); };
    d.rfactr = [this](const control::Model&, int flag) { calls.push_back("rfactr(" + std::to_string(flag) + ")"); };
    d.mucoef = rec("mucoef");
    d.compos = [this](const control::Model&, int flag) { calls.push_back("compos(" + std::to_string(flag) + ")"); };
    // Four different numbers of one to three digits, so the listing test can tell both the order
    // and the column width of the counts.
    d.fourmem = [this](const control::Model&) {
      calls.push_back("fourmem");
      return std::array<int, 4>{1, 22, 333, 4};
    };
    d.list2 = rec("list2");
    d.out20 = rec("out20");
    d.mkflor = rec("mkflor");
    d.obsint = rec("obsint");
    d.mksff = rec("mksff");
    d.overwr = [this](const control::Model&) { calls.push_back("overwr" + flags()); };
    d.update_lpp = rec("update_lpp");
    d.check_outputs = [](const control::Model&) {};  // no command line here
    // A normal end returns its status from run_mode. A stop arrives as a JobStop exception
    // instead; finish_stop then completes the listing, and the status is taken from the exception.
    try {
      status = control::run_mode(tm());
    } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
      status = stop.status;
    }
  }
  // The shared job holds a pointer to out and drivers that capture this, so both must be detached
  // before the object goes away.
  ~Dispatch() {
    tm().set_listing(nullptr);
    control::reset_drivers(tm());
  }
  std::string listing() const { return out.str(); }
};

using Calls = std::vector<std::string>;

const std::string kNormalEnd = "\n\n\n       *** End of job ***\n\n";

// The second record starts with NAUTO 3 and NCYCL 4, and its fifth number, 1, asks for restraints,
// hence inpcon. NPREPD is 1 in the stage right after the Marquardt cycles, here condir, and back
// to 0 in the final cycle. The last record starts with NUPDT 1, which brings the overwr call near
// the end.
TEST(ModeDispatch, LeastSquaresThenConjugateDirections) {
  // NLESQ 0, NAUTO 3: preparatory Marquardt cycles on the automatic sequence, then the
  // conjugate-direction stage, then the final Gauss-Newton cycle without restraints.
  Dispatch d({.nmode = 0, .nprint = 1}, {"0 0", "3 4 0.01 2 1 1.0 2.0", "20 0.5 0.001", "1 0 0 0"});
  EXPECT_EQ(d.status, shared::kExitNormal) << d.listing();
  EXPECT_EQ(d.calls, (Calls{
                         "update(0)",
                         "autseq",
                         "inpcon",
                         "margau NLESQ=0 NAUTO=3 NCYCL=4 NPREP=1 NPREPD=0 NCONS=12",
                         "condir NLESQ=2 NAUTO=3 NCYCL=4 NPREP=1 NPREPD=1 NCONS=12",
                         "margau NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=0 NCONS=0",
                         "rfactr(1)",
                         "compos(1)",
                         "rflctn(1)",
                         "overwr NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=0 NCONS=0",
                         "update_lpp",
                     }));
  // The first number of the third record, which belongs to the conjugate-direction stage.
  EXPECT_EQ(tm().controls().MITER, 20);
  // The output controls are echoed after the refinement; no quotations below NPRINT 2.
  EXPECT_EQ(d.listing().rfind("\n\n           NUPDT = 1     NFR = 0     NMEM = 0     NDA = 0\n", 0), 0u) << d.listing();
  EXPECT_NE(d.listing().find(kNormalEnd), std::string::npos);
  EXPECT_EQ(d.listing().find("VORNIK developers, 2026"), std::string::npos);
}

TEST(ModeDispatch, LeastSquaresWithoutCycles) {
  // No preparatory cycle: only the final cycle runs, and NUPDT 1 is refused because
  // the control input gave NCYCL 0, before any cycle (the output controls are read
  // with the refinement's own).
  Dispatch d({.nmode = 0}, {"0 0", "0 0 0.01 2 0 0 0", "0 0 0 0"});
  EXPECT_EQ(d.status, shared::kExitNormal) << d.listing();
  // With NPRINT 0 and no Fourier or MEM file there is no rflctn(1) between compos and update_lpp.
  EXPECT_EQ(d.calls, (Calls{"update(0)", "margau NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=0 NCONS=0", "rfactr(1)",
                            "compos(1)", "update_lpp"}));

  Dispatch u({.nmode = 0}, {"0 0", "0 0 0.01 2 0 0 0", "1 0 0 0"});
  EXPECT_EQ(u.status, shared::kExitFailure);
  EXPECT_NE(u.listing().find("\n\n           Parameters should not be updated if NCYCL = 0 or MITER = 0\n"),
            std::string::npos);
  // The setup being the last call shows that the refusal came before any margau.
  EXPECT_EQ(u.calls.back(), "update(0)");
}

// NAUTO 1 takes the cycle lists from parnum, where NAUTO 3 uses autseq and NAUTO 0 calls neither.
// With no conjugate-direction stage between, the final cycle is the one that sees NPREPD 1.
TEST(ModeDispatch, PreparatoryCyclesOnUserLists) {
  Dispatch d({.nmode = 0}, {"1 1", "1 3 0.01 2 0 0 0", "0 0 0 0"});
  EXPECT_EQ(d.status, shared::kExitNormal) << d.listing();
  EXPECT_EQ(d.calls, (Calls{"update(0)", "parnum", "margau NLESQ=1 NAUTO=1 NCYCL=3 NPREP=1 NPREPD=0 NCONS=0",
                            "margau NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=1 NCONS=0", "rfactr(1)", "compos(1)",
                            "update_lpp"}));
}

TEST(ModeDispatch, ConjugateDirections) {
  // The fourth number of the second record is NC; 1 reads restraints, so condir sees NCONS 12. No
  // preparatory cycles run, so NPREP and NPREPD are both 0.
  Dispatch d({.nmode = 0}, {"2 0", "30 0.5 0.001 1 0.5", "1 0 0 0"});
  EXPECT_EQ(d.status, shared::kExitNormal) << d.listing();
  EXPECT_EQ(d.calls, (Calls{"update(0)", "inpcon", "condir NLESQ=2 NAUTO=0 NCYCL=0 NPREP=0 NPREPD=0 NCONS=12",
                            "margau NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=0 NCONS=0", "rfactr(1)", "compos(1)",
                            "overwr NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=0 NCONS=0", "update_lpp"}));

  // Any NC but 1: no restraints and no stop.
  Dispatch n({.nmode = 0}, {"2 0", "30 0.5 0.001 5 0.5", "0 0 0 0"});
  EXPECT_EQ(n.status, shared::kExitNormal) << n.listing();
  // Place 1, right after update(0), is where inpcon stood in the first run; condir standing there
  // shows that no restraints were read.
  EXPECT_EQ(n.calls[1], "condir NLESQ=2 NAUTO=0 NCYCL=0 NPREP=0 NPREPD=0 NCONS=0");
}

TEST(ModeDispatch, Simulation) {
  {
    Dispatch d({.nmode = 1, .nprint = 1, .npat = 2, .nstep = 3}, {"NOT READ"});
    EXPECT_EQ(d.status, shared::kExitNormal) << d.listing();
    // update(1) and rflctn(0) make the starting list, wanted here because NPRINT is 1.
    EXPECT_EQ(d.calls, (Calls{"update(0)", "update(1)", "rflctn(0)", "ycalc", "simdat", "compos(1)"}));
    // The stub stores 10 times the point number, so point 3 holds 30 if the calculated pattern
    // survives to the end of the job.
    EXPECT_EQ(tm().job_arrays().YCAL[3], 30.0);
    // The expected text borrows its tail from the listing itself, so this checks that the heading
    // is the first output and that the end-of-job lines follow it directly. If those lines were
    // absent, substr would throw.
    EXPECT_EQ(d.listing(),
              "\n\n\n       *** Summary of possible reflections (based on the user-supplied parameters) ***\n\n" +
                  d.listing().substr(d.listing().find(kNormalEnd)));
  }
  {
    // Without a pattern the list is still printed; nothing is calculated.
    Dispatch d({.nmode = 1, .nprint = 0, .npat = 0}, {"NOT READ"});
    EXPECT_EQ(d.status, shared::kExitNormal);
    EXPECT_EQ(d.calls, (Calls{"update(0)", "update(1)", "rflctn(0)", "compos(1)"}));
  }
  {
    // With a pattern and NPRINT 0 no starting list; the quantitative analysis of two
    // phases reads its radii, before the pattern is calculated; NPRINT 2 brings no
    // quotations in simulation.
    Dispatch d({.nmode = 1, .nprint = 0, .npat = 2, .nphase = 2, .nstep = 1}, {"0.1 0.2"});
    EXPECT_EQ(d.calls, (Calls{"update(0)", "mucoef", "ycalc", "simdat", "compos(1)"}));
    // Checked before q is built, since that constructor clears output_data.
    EXPECT_DOUBLE_EQ(tm().output_data().EFFRAD[2], 0.2);
    Dispatch q({.nmode = 1, .nprint = 2, .npat = 0}, {"NOT READ"});
    EXPECT_EQ(q.status, shared::kExitNormal);
    EXPECT_EQ(q.listing().find("VORNIK developers, 2026"), std::string::npos);
  }
}

TEST(ModeDispatch, OutputsByMode) {
  // Each row gives the controls, the records and the full call list. All rows leave NUPDT at 0, so
  // overwr appears in none. compos is called in modes 0 and 2 but not in 4, 5 and 6, which is why
  // the two-phase row in mode 5 needs no radius record. rflctn(1) follows either NPRINT of at
  // least 1 or a call of fourmem.
  const struct {
    const char* name;
    Job job;
    std::vector<std::string> recs;
    Calls calls;
  } cases[] = {
      {"MEM-based fitting writes the MEM file and lists the counts",
       {.nmode = 2, .nprint = 0},
       {"1 0", "0 2 0.01 2 0 0 0", "0 0 1 0", "'m' 1 2 3 4 5 6 0.1 0.2 0.3"},
       {"update(0)", "margau NLESQ=1 NAUTO=0 NCYCL=2 NPREP=1 NPREPD=0 NCONS=0",
        "margau NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=1 NCONS=0", "rfactr(1)", "compos(1)", "fourmem", "rflctn(1)",
        "update_lpp"}},
      {"Le Bail fit with estimated start values",
       {.nmode = 4, .nprint = 1, .npat = 3, .nsff = 0},
       {"1 0", "0 2 0.01 2 0 0 0", "0 0 0 0"},
       {"update(0)", "lbstart", "margau NLESQ=1 NAUTO=0 NCYCL=2 NPREP=1 NPREPD=0 NCONS=0",
        "margau NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=1 NCONS=0", "rfactr(1)", "rflctn(1)", "out20", "mksff",
        "update_lpp"}},
      {"Le Bail fit from a structure-factor file, intensities recomputed",
       {.nmode = 4, .nsff = 1, .nconst = 1},
       {"1 0", "0 2 0.01 2 0 0 0", "0 0 0 0"},
       {"update(0)", "margau NLESQ=1 NAUTO=0 NCYCL=2 NPREP=1 NPREPD=0 NCONS=0",
        "margau NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=1 NCONS=0", "rfactr(1)", "obsint", "mksff", "update_lpp"}},
      {"Le Bail fit with structures",
       {.nmode = 5, .nphase = 2},
       {"1 0", "0 2 0.01 2 0 0 0", "0 0 1 0", "'m' 1 2 3 4 5 6 0.1 0.2 0.3"},
       {"update(0)", "margau NLESQ=1 NAUTO=0 NCYCL=2 NPREP=1 NPREPD=0 NCONS=0",
        "margau NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=1 NCONS=0", "rfactr(1)", "fourmem", "rflctn(1)", "mksff",
        "update_lpp"}},
      {"profile fitting",
       {.nmode = 6, .nprint = 0, .npat = 5},
       {"1 0", "0 2 0.01 2 0 0 0", "0 0 0 0"},
       {"update(0)", "margau NLESQ=1 NAUTO=0 NCYCL=2 NPREP=1 NPREPD=0 NCONS=0",
        "margau NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=1 NCONS=0", "rfactr(1)", "out20", "update_lpp"}},
      {"Rietveld, two phases, Fourier file and drawing file, full listing",
       {.nmode = 0, .nprint = 2, .npat = 2, .nphase = 2, .nbeam = 2},
       {"1 0", "0 2 0.01 2 0 0 0", "0 2 0 1", "64 64 64 0", "5 6", "0.1 0.2"},
       {"update(0)", "update(1)", "rflctn(0)", "margau NLESQ=1 NAUTO=0 NCYCL=2 NPREP=1 NPREPD=0 NCONS=0",
        "margau NLESQ=1 NAUTO=0 NCYCL=1 NPREP=0 NPREPD=1 NCONS=0", "rfactr(1)", "compos(1)", "fourmem", "rflctn(1)",
        "list2", "out20", "mkflor", "update_lpp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatch d(c.job, c.recs);
    EXPECT_EQ(d.status, shared::kExitNormal) << d.listing();
    // Compares the whole sequence, so an extra, missing or misplaced call fails the row.
    EXPECT_EQ(d.calls, c.calls);
  }
}

// Every record the job reads for after its work is read before the first cycle: one
// missing or refused stops the job there, and the values read are those the final
// report takes.
TEST(ModeDispatch, RecordsForAfterTheWorkAreReadBeforeTheFirstCycle) {
  // Set before the first Dispatch, whose constructor leaves the species alone. Two pure species
  // make the XMU record hold two numbers, such as "5 6".
  tm().species().NPURE = 2;  // the synchrotron record XMU gives one coefficient each
  const Job two_phases{.nmode = 0, .nphase = 2, .nbeam = 2};
  const std::vector<std::string> lesq = {"0 0", "0 2 0.01 2 0 0 0"};
  // Appends the records under test to the common least-squares ones, which ask for two cycles; a
  // margau call would therefore show up if reading went on too late.
  const auto with = [&](std::vector<std::string> more) {
    auto recs = lesq;
    recs.insert(recs.end(), more.begin(), more.end());
    return recs;
  };
  {
    Dispatch d(two_phases, with({"0 0 0 0", "5 6", "0.1 0.2"}));
    ASSERT_EQ(d.status, shared::kExitNormal) << d.listing();
    // The arrays count from 1, so index 2 is the second number of its record: 6 from "5 6" and,
    // below, 0.2 from "0.1 0.2".
    EXPECT_DOUBLE_EQ(tm().output_data().XMU[2], 6.0);
    EXPECT_DOUBLE_EQ(tm().output_data().EFFRAD[2], 0.2);
  }
  // Each row cuts off or spoils one record and names the message expected. In the drawing row NDA
  // is 2, which calls for a settings line, and its first ten columns, "abc  12 dr", are not two
  // integers.
  const struct {
    const char* name;
    Job job;
    std::vector<std::string> recs;
    const char* message;
  } stops[] = {
      {"the radius of the second phase missing", two_phases, with({"0 0 0 0", "5 6", "0.1"}),
       "The control input ended before the record EFFRAD (one per phase) was read"},
      {"the attenuation coefficients missing", two_phases, with({"0 0 0 0"}),
       "The control input ended before the record XMU (one per pure species) was read"},
      {"a drawing-settings line the drawing file cannot take", two_phases,
       with({"0 0 0 2", "5 6", "0.1 0.2", "abc  12 drawing"}),
       "Columns 1-10 of a drawing-settings line are not two integers: abc  12 drawing"},
      {"the Fourier record missing", {.nmode = 0}, with({"0 1 0 0"}),
       "The control input ended before the Fourier-file record NFPX(1) NFPX(2) NFPX(3) TSCAT was read"},
  };
  for (const auto& c : stops) {
    SCOPED_TRACE(c.name);
    Dispatch d(c.job, c.recs);
    EXPECT_EQ(d.status, shared::kExitFailure);
    // The setup alone was called: no cycle had started when the job stopped.
    EXPECT_EQ(d.calls, Calls{"update(0)"});
    EXPECT_NE(d.listing().find(c.message), std::string::npos) << d.listing();
  }
  // In simulation, before the pattern is calculated.
  Dispatch sim({.nmode = 1, .npat = 2, .nphase = 2, .nbeam = 1, .nstep = 1}, {});
  EXPECT_EQ(sim.status, shared::kExitFailure);
  // NBEAM 1 gets its coefficients from mucoef, so the empty input is first missed at the radii,
  // before ycalc.
  EXPECT_EQ(sim.calls, (Calls{"update(0)", "mucoef"}));
}

TEST(ModeDispatch, FinalListingAndQuotations) {
  Dispatch d({.nmode = 0, .nprint = 2}, {"0 0", "0 2 0.01 2 0 0 0", "0 1 0 0", "64 64 64 0"});
  ASSERT_EQ(d.status, shared::kExitNormal) << d.listing();
  const std::string l = d.listing();
  // The counts are those of the fourmem stub, each right-aligned in four columns after the equals
  // sign: 1, 22 and 333 take three, two and one leading blanks.
  EXPECT_NE(l.find("1\n       *** Summary of possible reflections (based on the refined parameters) ***\n\n"
                   "\n           NEXCLD =   1     NWEAK =  22     NHIEND = 333     NGRP =   4\n"),
            std::string::npos)
      << l;
  const std::string quotes =
      "\n\n\n           A refinement can only make a model agree with the data;\n"
      "           it cannot tell whether the model is the right one.\n"
      "           Judge the result by its chemistry, not by its R factors alone.\n\n" +
      std::string(61, ' ') + "The VORNIK developers, 2026\n" +
      "\n\n           No standard deviation is smaller than the systematic\n"
      "           errors the model leaves out, and no pattern holds more\n"
      "           than its counting statistics allow.\n\n" +
      std::string(64, ' ') + "The VORNIK developers, 2026\n";
  // The quotations come right before the end-of-job lines, with no message between.
  EXPECT_NE(l.find(quotes + kNormalEnd), std::string::npos) << l;
}

TEST(ModeDispatch, SetupStatusStopsTheJob) {
  // The input is empty because the job must stop on the setup status before it reads a record. The
  // blanks at the end of the message are there to be trimmed, as the expected listing shows.
  Dispatch bad({.nmode = 0}, {}, -1, "Too large a width for reflection 3   ");
  EXPECT_EQ(bad.status, shared::kExitFailure);
  EXPECT_EQ(bad.calls, Calls{"update(0)"});
  // rfind with position 0 and a result of 0 means the listing begins with this text.
  EXPECT_EQ(bad.listing().rfind("\n\n           Too large a width for reflection 3\n\n\n\n", 0), 0u) << bad.listing();

  Dispatch d({.nmode = 0}, {}, 0);
  EXPECT_EQ(d.status, shared::kExitFailure);
  EXPECT_EQ(d.listing().rfind("\n\n           d spacings cannot be calculated from the lattice constants\n", 0), 0u);
}

TEST(ModeDispatch, RefinementWithoutVariablesReachesTheOutputControls) {
  std::ostringstream out;
  tm().set_listing(&out);
  // Restores the real drivers first, so that margau does its actual work; done after the
  // replacements below, it would undo them.
  control::reset_drivers(tm());
  tm().controls() = {};
  tm().params().hold(tm().param_index().KPH1 - 1);  // the global block, as the block's reader leaves it
  // No cycle and nothing refined: the final least-squares cycle still writes its table
  // (no standard deviation to give); the job is stopped right after it.
  tm().drivers().update = [](const control::Model&, int, std::string&) { return 1; };
  tm().drivers().check_outputs = [](const control::Model&) {};
  // jobend throws here, so nothing after the R factors runs and the listing ends with a message
  // that is easy to find.
  tm().drivers().rfactr = [](const control::Model&, int) { shared::jobend("Stopped after the final cycle"); };
  tm().ins() = fortio::RecordFile({"0 0", "0 0 0.01 0 0 0 0", "0 0 0 0"});
  int status = -1;
  try {
    status = control::run_mode(tm());
  } catch (const shared::JobStop& s) {
    (void)shared::finish_stop(tm(), s);
    status = s.status;
  }
  // out is local to this test, so the shared job must let go of it before the test returns.
  tm().set_listing(nullptr);
  EXPECT_EQ(status, shared::kExitFailure);
  EXPECT_NE(out.str().find("*** R factors, final parameters, and their estimated standard deviations ***"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("Stopped after the final cycle"), std::string::npos) << out.str();
  control::reset_drivers(tm());
}

TEST(ModeDispatch, DistanceListingIsKeptAfterTheRefinement) {
  // The distance/angle listing of command-line position 8 is the user's input.
  const std::string path = ::testing::TempDir() + "vornik_dispatch_distances_" + std::to_string(::getpid()) + ".lst";
  // The temporary stream closes at the end of the statement, so the text is on disk before the job
  // starts.
  std::ofstream(path) << "distances\n";
  // The list starts at position 1, so the eighth entry is the distance listing. Dispatch does not
  // reset the command line, which is why it is set before the run and cleared after it.
  tm().set_command_line({"x.ins", "x.int", "", "", "", "", "", path});
  {
    Dispatch d({.nmode = 0}, {"0 0", "0 2 0.01 2 1 0 0", "0 0 0 0"});
    EXPECT_EQ(d.status, shared::kExitNormal) << d.listing();
  }
  tm().set_command_line({});
  std::ifstream in(path);
  std::string line;
  // The first line must still be the one written above; a job that removed or emptied the file
  // would fail here.
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "distances");
  std::remove(path.c_str());
}

}  // namespace
