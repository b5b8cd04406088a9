// Control variables read from the control input, shared by every subsystem.
// Each section reader owns the fields it fills; add new fields to the block of the
// reader that sets them.
#pragma once

namespace shared {

struct Controls {
  // Run switches and radiation.
  int NBEAM = 0;
  int NMODE = 0;
  int NPRINT = 0;
  // Phases and profile.
  int NPHASE = 0;
  int NPRFN = 0;
  int NASYM = 0;   // asymmetry treatment, read with NPRFN 0
  int NSHIFT = 0;  // peak-shift function, read with NPRFN 1 to 3
  // Refinement.
  int NLESQ = 0;
  int NAUTO = 0;
  int NCYCL = 0;
  // Refinement controls and the stage flags the main program sets between stages.
  int NESD = 0;      // 1 correct the estimated standard deviations
  double CONV = 0.0;  // convergence limit of the relative change of the objective function
  int NCONV = 0;     // consecutive converged cycles required
  int NCONS = 0;     // NC as read; then the number of restraints; 0 in the final cycle
  double T = 0.0;     // penalty parameter of the restraints
  double FINC = 0.0;  // upper bound of the penalty factor
  int MITER = 5;     // conjugate-direction iterations
  double STEP = 0.0;  // conjugate-direction step factor
  double ACC = 0.0;   // conjugate-direction accuracy
  int NPREP = 0;     // 1 while the preparatory least-squares cycles run
  int NPREPD = 0;    // 1 when preparatory cycles ran and no conjugate-direction stage followed
  int NLESQIN = 0;   // NLESQ and NCYCL as the control input gave them, for the checks
  int NCYCLIN = 0;   // of the output controls after the refinement has changed them
  // Output.
  int NPAT = 0;
  int NUPDT = 0;
  // Le Bail start values: 1 read the structure-factor file.
  int NSFF = 0;
  int INCMULT = 0;     // 1 equal start intensities, 0 proportional to the multiplicity
  int NCONST = 0;      // 1 recompute the integrated intensities after the fit (NSFF 1)
  double PC = 0.0;     // profile cut-off: >= 1 multiple of the FWHM, < 1 fraction of the peak
  double CHGPC = 1.0;  // cut-off used at the start of a Le Bail fit
  // Pattern range and background.
  int NCUT = 0;   // 1 relaxed reflections have 2-theta ranges of their own
  int NEXC = 0;   // 1 excluded regions are read
  int NBKGD = 0;  // background source
  // Output files: phases of the Fourier, MEM and structure-drawing files.
  int NFR = 0;
  int NMEM = 0;
  int NDA = 0;
  // 2-theta window of the reflection generation, degrees (0 lower: no largest d).
  double TTGMIN = 0.0;
  double TTGMAX = 0.0;
};

}  // namespace shared
