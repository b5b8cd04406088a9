// The pattern model's per-reflection columns, parallel to the reflection table
// (shared/reflections.hpp) and indexed by the same entry k = 1..NREFL (slot 0 unused);
// plus the per-phase values and the recalculation flags the per-reflection refresh
// reads and writes. Routines that work on one reflection take its entry as an
// argument.
//
// Small fixed member lists of a column keep their conventional 1-based numbering with
// slot 0 unused: TTLIM[k][1] lower, TTLIM[k][2] upper; SIMPAR[k][1..4]; TCHDRV[k][1..7];
// PRFSIDE[k][s][n] with side s = 1 low-angle, 2 high-angle and member n = 1..16.
//
// Each field lists the routine that fills it. Add new columns in the block of their
// owner, and to each_column() in pattern/reflcols.cpp (which ReflColumns::hold() grows).
// The columns are as long as the reflection table: m.reflcols() makes them so before
// handing them out.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "pattern/memfile.hpp"
#include "shared/phases.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"

namespace pattern {

struct ReflColumns {
  template <class T>
  using Column = shared::Vec1<T>;

  // Profile range of each reflection, radians (update for PC >= 1, else prfrng).
  Column<std::array<double, 3>> TTLIM;

  // TCH pseudo-Voigt (prede0, anisbr).
  Column<double> COSANI;   // |cos| of the angle between scattering vector and broadening axis
  Column<double> PSHIFT0;  // peak shift: profile centred at TWOTH - PSHIFT0
  Column<double> FWHMG;    // sqrt of the Gaussian width sum, floored at 1e-7
  Column<double> FWHM;     // total FWHM
  Column<double> ETA;      // Lorentzian fraction
  Column<std::array<double, 5>> SIMPAR;  // asymmetry Simpson set-up (NASYM 1)
  Column<std::array<double, 8>> TCHDRV;  // derivative factors of the TCH combination

  // Split profiles (splitcom, splitfil, prede12, prede3).
  Column<double> PSHIFT1;  // peak shift: profile centred at TWOTH - PSHIFT1
  Column<double> FWHMSP;   // FWHM, sum of the two half widths
  Column<double> ASYM;     // low-angle / high-angle half width
  Column<double> ETAL, ETAH;      // Lorentzian fractions of the two sides
  Column<double> FWHMRL, FWHMRG;  // relaxed reflections under NPRFN 2
  Column<std::array<std::array<double, 17>, 3>> PRFSIDE;  // side table (split profiles only)

  // Preferred orientation (prefor; K-alpha2 entries copied by update).
  Column<double> POF, DPOF1, DPOF2;

  // Structure factor (sfcalc; K-alpha2 entries copied by update).
  Column<double> FCR, FCI;  // real and imaginary part
  // |F|**2, magnetic part included. One column with the squared structure factors that
  // the structure-factor file gives phase 1 in Le Bail fitting (matsff writes them).
  Column<double>& FSFF;
  Column<double> TFAC2;
  Column<double> FMR, FMI, QSQ;  // magnetic phases
  // F(-h), real and imaginary part: the Friedel mate that the squared modulus of an
  // acentric phase averages with F(h); the structure-factor derivatives read it.
  Column<double> FCRM, FCIM;

  // Intensity factor s MULT XLP POF FSFF (update; Le Bail estimates in phase 1).
  Column<double> YINC;

  // Integrated intensities (obsint, rfactr).
  Column<double> ICAL, IOBS;
  // Apportioning status (obsint, rfactr, areavs): 0 normal, 1 range touches an excluded
  // region (IOBS = ICAL), 2 not apportionable, 3 range beyond the data, 4 Fourier writer.
  Column<int> IRSTAT;

  // `fsff` is the squared-structure-factor column of the job's read-reflection table.
  explicit ReflColumns(Column<double>& fsff);
  // Makes every column long enough for entry k (new entries zero); never shrinks. The
  // side table of the split profiles (408 bytes an entry) only with `sides`: a job with
  // the TCH profile never reads it. Checked on every access to the table: the common
  // case, nothing to do, stays inline.
  // Exchanges every column with `other`'s (FSFF, the read-reflection table's, stays).
  void take_columns(ReflColumns& other);
  void hold(int k, bool sides = true) {
    const auto need = static_cast<std::size_t>(k < 0 ? 0 : k) + 1;
    if (YINC.size() >= need && FSFF.size() >= need && (!sides || PRFSIDE.size() >= need)) return;
    grow(k, sides);
  }

 private:
  void grow(int k, bool sides);
};

// Per-phase values of the refresh, phase p = 1..16 (slot 0 unused).
struct PhaseRefresh {
  // Recalculation flags, 1 = recompute: peak positions, profile parameters,
  // preferred-orientation factors, structure factors. update sets them on its first
  // call; the refinement sets them between calls for the parameters it varies.
  std::array<int, shared::kMaxPhases + 1> NEWLAT{}, NEWPRF{}, NEWPO{}, NEWSF{};
  // Squared reciprocal lengths of the preferred-orientation vector and of the
  // anisotropic-broadening axis (update, every call).
  std::array<double, shared::kMaxPhases + 1> POVSQ{}, ANVSQ{};
};

// The message a profile routine leaves when it refuses a reflection (status -1);
// at most 120 characters.
struct ProfileStatus {
  std::string MSGTXT;
  // The parameters of the width it refused (those MSGTXT names), by number; empty for a
  // refusal of anything else.
  std::vector<int> WIDTHS;
  // The refused width at its reflection, linear in those parameters at the reflection's
  // angle: the width (squared where the profile squares it) is the sum of WIDTH_TERMS(j)
  // times parameter WIDTHS(j), in internal units, and is refused where it is not above 0
  // (negative, for a width the profile takes at 0). Empty with WIDTHS.
  std::vector<double> WIDTH_TERMS;
  void clear_widths() {
    WIDTHS.clear();
    WIDTH_TERMS.clear();
  }
};

}  // namespace pattern
