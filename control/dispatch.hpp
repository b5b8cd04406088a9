// The routines of the pattern model, the refinement and the output that the main
// program calls from the pattern sections on to the end of the job. They are reached
// through one table so that the order of the calls and the controls each call sees can
// be followed: a routine this build does not hold yet stops the job through its seam.
#pragma once

#include <array>
#include <functional>
#include <string>

namespace control {

struct Drivers {
  // Pattern sections.
  std::function<int()> rdint;          // reads the intensity data; returns NSTEP
  std::function<void()> rdmem;         // maximum-entropy result (modes 2 and 3)
  std::function<void()> smint;         // background through the point table (NBKGD 1)
  std::function<void()> rdbkgd;        // one background value per point (NBKGD >= 2)
  std::function<void()> abscor;        // per-point correction factors
  std::function<double()> chkfwhm;     // width check at the high end; returns TTGMAX, degrees
  std::function<void()> rdsff;         // structure-factor file (mode 4, NSFF 1)
  // Work of the mode.
  std::function<int(int pass, std::string& message)> update;  // status 1, 0 or -1
  std::function<void()> lbstart;
  std::function<void(int list_flag)> rflctn;
  std::function<void()> ycalc;          // the calculated pattern YCAL(1..NSTEP), all points
  std::function<void()> simdat;
  std::function<void()> parnum;        // the user's per-cycle parameter lists
  std::function<void()> autseq;        // the automatic sequence of lists
  std::function<void()> inpcon;        // restraints and the distance/angle listing
  std::function<void()> margau;        // least-squares cycles (NCYCL of them)
  std::function<void()> condir;        // conjugate-direction method
  std::function<void(int flag)> rfactr;
  std::function<void()> mucoef;        // XMU of the pure species for the X-ray target
  std::function<void(int report_flag)> compos;
  std::function<std::array<int, 4>()> fourmem;  // NEXCLD, NWEAK, NHIEND, NGRP
  std::function<void()> list2;
  std::function<void()> out20;
  std::function<void()> mkflor;
  std::function<void()> obsint;
  std::function<void()> mksff;
  std::function<void()> overwr;
  std::function<void()> update_lpp;
  std::function<void()> check_outputs;  // the output positions, before the work

  Drivers();  // every entry the routine of this build, or its seam
};

Drivers& drivers();
// Puts back the routines of this build (tests that replaced entries call it).
void reset_drivers();

}  // namespace control
