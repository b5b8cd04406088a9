#include "output/rflctn.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "crystal/sites.hpp"
#include "output/model.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace output {

namespace {

// Square of the magnetic scattering length of one Bohr magneton, 2.69557 fm.
constexpr double kMagneticFactor = 7.266087;
// Every intensity of the list is on the scale of its strongest reflection = 100000.
constexpr double kFullScale = 100000.0;

const char* const kNoAmplitude = "      -   ";

using shared::ix;

// One field written by a one-descriptor format, without its line end.
template <class T>
std::string field(const char* fmt, T value) {
  return fortio::format_records(fmt, fortio::Items(value)).front();
}

// The text under Iobs: the scaled IOBS, or the status of a reflection whose observed
// intensity could not be apportioned (1 excluded region, 2 weak, 3 beyond the data),
// or "G" and the scaled IOBS of a member of an overlap group: nine columns (ten where
// a member's number fills its six, so that the line is written with a plain A edit).
std::string iobs_text(int status, long long scaled) {
  switch (status) {
    case 1: return shared::padded("     -", 9);
    case 2: return shared::padded("     W", 9);
    case 3: return shared::padded("     H", 9);
    case 4: {
      // "G" and a number that fills the six columns (100000, the strongest reflection's
      // scale) would read as one word, "G100000": the field widens by a blank.
      const std::string number = field("(I6)", scaled);
      return "  G" + (number[0] == ' ' || number[0] == '*' ? "" : std::string(" ")) + number;
    }
    default: return field("(I9)", scaled);
  }
}

}  // namespace

long long nint_field(double x) {
  constexpr double kLimit = 9.2e18;  // inside the 64-bit range, far wider than any field
  if (std::isnan(x)) return std::numeric_limits<long long>::max();
  if (x >= kLimit) return std::numeric_limits<long long>::max();
  if (x <= -kLimit) return std::numeric_limits<long long>::min();
  return std::llround(x);  // halves away from zero
}

void rflctn(const output::Model& m, int flag) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto& ctl = m.controls();
  const auto& magph = m.sites().MAGPH;
  const double r12 = m.radiation().R12;
  auto& out = m.listing();

  if (flag != 0) {
    fortio::write(out,
                  "(/,12X,'No.',3X,'Phase',3X,'h',4X,'k',4X,'l',4X,'Code',3X,'2-theta',8X,'d',7X,'Iobs',5X,"
                  "'Ical',2X,'|F(nucl)| |F(magn)|',4X,'POF',5X,'FWHM',4X,'m',5X,'Dd/d')");
  } else {
    fortio::write(out,
                  "(/,12X,'No.',3X,'Phase',3X,'h',4X,'k',4X,'l',4X,'Code',3X,'2-theta',8X,'d',7X,"
                  "'Ical',2X,'|F(nucl)| |F(magn)|',4X,'POF',5X,'FWHM',4X,'m',5X,'Dd/d')");
  }

  // The scale comes from the observed intensities after a refinement, from the
  // intensity factors before; negative values never set it. When nothing is positive
  // there is no strongest reflection: the values are listed unscaled.
  const auto& reference = flag == 0 ? C.YINC : C.IOBS;
  double largest = 0.0;
  for (int k = 1; k <= R.NREFL; ++k) largest = std::max(largest, reference[ix(k)]);
  const double scale = largest > 0.0 ? (1.0 / largest) * kFullScale : 1.0;

  const bool no_widths = ctl.NMODE == 1 && ctl.NPAT == 0;  // a simulation without profiles
  for (int n = 1; n <= R.NREFL; ++n) {
    const int k = R.IORDER[ix(n)];
    const auto uk = ix(k);
    const int phase = R.IPHASE[uk];

    // A K-alpha2 entry carries R12 times the multiplicity of its K-alpha1 entry.
    const bool kalpha2 = R.KA1REF[uk] != 0;
    const int code = kalpha2 ? 2 : 1;
    const long long mult = nint_field(kalpha2 && r12 > 0.0 ? (1.0 / r12) * R.MULT[uk] : R.MULT[uk]);

    // Mode 4 has no structure in phase 1, mode 6 none at all; magnetic amplitudes exist
    // only where the structure was refined or simulated with its magnetic part.
    std::string fnucl = kNoAmplitude;
    std::string fmagn = kNoAmplitude;
    if (ctl.NMODE <= 3 || ctl.NMODE == 5 || (ctl.NMODE == 4 && phase >= 2))
      fnucl = field("(F10.4)", std::sqrt(C.FCR[uk] * C.FCR[uk] + C.FCI[uk] * C.FCI[uk]));
    if (ctl.NMODE <= 1 && phase >= 1 && phase <= shared::kMaxPhases && magph[ix(phase)] == 1)
      fmagn = field("(F10.4)",
                    std::sqrt(kMagneticFactor * C.QSQ[uk] * (C.FMR[uk] * C.FMR[uk] + C.FMI[uk] * C.FMI[uk])));

    std::string fwhm = shared::padded("     -", 9);
    double ddd = 0.0;
    if (!no_widths) {
      const double w = ctl.NPRFN != 0 ? C.FWHMSP[uk] : C.FWHM[uk];
      fwhm = field("(F9.4)", w * shared::kDataRadToDeg);
      // Relative width in d: from d = lambda / (2 sin theta), |dd/d| = cot(theta) dtheta
      // with dtheta = w/2, so dd/d = w / (2 tan theta). An entry without a Bragg angle
      // (theta 0) has none.
      const double t = std::tan(0.5 * R.TWOTH[uk]);
      if (t != 0.0 && std::isfinite(w / (2.0 * t))) ddd = w / (2.0 * t);
    }

    const double twoth = R.TWOTH[uk] * shared::kDataRadToDeg;
    if (flag == 0) {
      fortio::write(out, "(10X,I4,I7,I6,2I5,I6,F12.3,F11.5,I9,2A,F8.3,A,I5,F10.5)", n, phase, R.IH[uk], R.IK[uk],
                    R.IL[uk], code, twoth, R.DSPAC[uk], nint_field(C.YINC[uk] * scale), fnucl, fmagn, C.POF[uk], fwhm,
                    mult, ddd);
    } else {
      const std::string iobs = iobs_text(C.IRSTAT[uk], nint_field(C.IOBS[uk] * scale));
      fortio::write(out, "(10X,I4,I7,I6,2I5,I6,F12.3,F11.5,A,I9,2A,F8.3,A,I5,F10.5)", n, phase, R.IH[uk], R.IK[uk],
                    R.IL[uk], code, twoth, R.DSPAC[uk], iobs, nint_field(C.ICAL[uk] * scale), fnucl, fmagn, C.POF[uk],
                    fwhm, mult, ddd);
    }
  }
}

}  // namespace output
