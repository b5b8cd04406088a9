#include "output/mksff.hpp"

#include <cstddef>
#include <string>

#include "numlib/sfmin.hpp"
#include "output/model.hpp"
#include "pattern/integ.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/files.hpp"
#include "shared/fortio/file_text.hpp"
#include "shared/fortio/format.hpp"
#include "shared/jobend.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace output {

const char* const kSffHeading =
    ">  h   k   l          FWHM     |Fo|^2                d          2-theta           I              I/I1     Io";

namespace {

using shared::ix;

bool listed(const output::Model& m, int k) {
  const auto& R = m.reflections();
  return R.IPHASE[ix(k)] == 1 && R.KA1REF[ix(k)] == 0;
}

// Peak of reflection k at 2-theta x: profile times the absorption and irradiated-width
// factors.
double peak_shape(output::Model& m, int k, double x, const std::vector<double>& A) {
  const auto& pd = m.pattern_data();
  return pattern::factor_at(m, x, pd.ABSFAC) * pattern::factor_at(m, x, pd.WIDFAC) * pattern::profile_at(m, x, k, A);
}

}  // namespace

std::vector<double> peak_heights(output::Model& m, const std::vector<double>& A) {
  auto& R = m.reflections();
  const auto& C = m.reflcols();
  const int NPRFN = m.controls().NPRFN;
  std::vector<double> H(ix(R.NREFL) + 1, 0.0);
  for (int n = 1; n <= R.NREFL; ++n) {
    const int k = R.IORDER[ix(n)];
    if (!listed(m, k)) continue;
    const auto uk = ix(k);
    if (NPRFN == 0) {
      // The profile may be asymmetric: search its maximum.
      const double centre = R.TWOTH[uk] - C.PSHIFT0[uk];
      const double half = shared::rad(0.8);
      const double tol = shared::rad(0.0005);
      double x = centre - half, f = centre + half;
      int mode = 0;
      for (;;) {
        numlib::sfmin(m, x, f, mode, tol);
        if (mode == 1) {
          f = -peak_shape(m, k, x, A);
          continue;
        }
        if (mode == 4) shared::jobend("Error termination in SFMIN");
        break;
      }
      H[uk] = -C.YINC[uk] * f;
    } else {
      H[uk] = peak_shape(m, k, R.TWOTH[uk] - C.PSHIFT1[uk], A) * C.YINC[uk];
    }
  }
  return H;
}

void mksff(output::Model& m, const std::vector<double>& A, const std::vector<double>& XOBS, int NPTS) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const int NPRFN = m.controls().NPRFN;
  pattern::set_factor_table(m, XOBS, NPTS);
  const std::vector<double> H = peak_heights(m, A);
  double Hmax = 0.0;
  for (double h : H) Hmax = h > Hmax ? h : Hmax;
  const double scale = A[ix(m.param_index().KPHBEG[1])];

  fortio::FileText text;  // every number of the list fits its column, or the list is refused
  text.write("(A)", kSffHeading);
  for (int n = 1; n <= R.NREFL; ++n) {
    const int k = R.IORDER[ix(n)];
    if (!listed(m, k)) continue;
    const auto uk = ix(k);
    const double fwhm = shared::kDataRadToDeg * (NPRFN != 0 ? C.FWHMSP[uk] : C.FWHM[uk]);
    const double denominator = scale * R.MULT[uk] * R.XLP[uk] * C.POF[uk];
    const double f2 = denominator != 0.0 ? C.YINC[uk] / denominator : 0.0;
    const double relative = Hmax > 0.0 ? 100.0 * H[uk] / Hmax : 0.0;
    // |Fo|**2 is what a restart reads back (NSFF 1): with eight significant digits (seven
    // for a negative value, whose sign takes the column) it starts within 1e-8 of the
    // minimum this job reached; six left it 3e-5 above. The field keeps its 14 columns.
    const char* const layout = f2 < 0.0
                                   ? "(3I4,F15.4,1X,1P,G14.7,0P,F15.4,F14.3,5X,1P,G14.6,0P,F11.1,1P,G14.6)"
                                   : "(3I4,F15.4,1X,1P,G14.8,0P,F15.4,F14.3,5X,1P,G14.6,0P,F11.1,1P,G14.6)";
    text.write(layout, R.IH[uk], R.IK[uk], R.IL[uk], fwhm, f2, R.DSPAC[uk], shared::kDataRadToDeg * R.TWOTH[uk],
               C.YINC[uk], relative, C.IOBS[uk]);
  }

  shared::refuse_unprintable(m, 11, text);
  auto out = shared::open_text_output(m, 11);
  *out << text.str();
  out->close();
}

}  // namespace output
