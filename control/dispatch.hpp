// The routines of the pattern model, the refinement and the output that the main
// program calls from the pattern sections on to the end of the job. They are reached
// through one table so that the order of the calls and the controls each call sees can
// be followed, and so that a test can put a routine of its own in an entry's place.
#pragma once

#include <array>
#include <functional>
#include <string>

namespace output {
class Model;
}

namespace control {

class Model;

struct Drivers {
  // Pattern sections.
  std::function<int(Model& m)> rdint;          // reads the intensity data; returns NSTEP
  std::function<void(Model& m)> rdmem;         // maximum-entropy result (modes 2 and 3)
  std::function<void(Model& m)> smint;         // background through the point table (NBKGD 1)
  std::function<void(Model& m)> rdbkgd;        // one background value per point (NBKGD >= 2)
  std::function<void(Model& m)> abscor;        // per-point correction factors
  std::function<double(Model& m)> chkfwhm;     // width check at the high end; returns TTGMAX, degrees
  std::function<void(Model& m)> rdsff;         // structure-factor file (mode 4, NSFF 1)
  // Work of the mode.
  std::function<int(Model& m, int pass, std::string& message)> update;  // status 1, 0 or -1
  std::function<void(Model& m)> lbstart;
  std::function<void(Model& m, int list_flag)> rflctn;
  std::function<void(Model& m)> ycalc;          // the calculated pattern YCAL(1..NSTEP), all points
  std::function<void(Model& m)> simdat;
  std::function<void(Model& m)> parnum;        // the user's per-cycle parameter lists
  std::function<void(Model& m)> autseq;        // the automatic sequence of lists
  std::function<void(Model& m)> inpcon;        // restraints and the distance/angle listing
  std::function<void(Model& m)> margau;        // least-squares cycles (NCYCL of them)
  std::function<void(Model& m)> condir;        // conjugate-direction method
  std::function<void(Model& m, int flag)> rfactr;
  std::function<void(Model& m)> mucoef;        // XMU of the pure species for the X-ray target
  std::function<void(Model& m, int report_flag)> compos;
  std::function<std::array<int, 4>(Model& m)> fourmem;  // NEXCLD, NWEAK, NHIEND, NGRP
  std::function<void(Model& m)> list2;
  std::function<void(Model& m)> out20;
  std::function<void(Model& m)> mkflor;
  std::function<void(Model& m)> obsint;
  std::function<void(Model& m)> mksff;
  std::function<void(Model& m)> overwr;
  std::function<void(Model& m)> update_lpp;
  std::function<void(Model& m)> check_outputs;  // the output positions, before the work

  Drivers();  // every entry the routine of this build
};

// Puts back the routines of this build (tests that replaced entries call it).
void reset_drivers(Model& m);

}  // namespace control
