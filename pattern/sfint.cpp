#include "pattern/sfint.hpp"

#include <cmath>
#include <numbers>
#include <utility>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "crystal/metric.hpp"
#include "crystal/scatf.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "pattern/memfile.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/sitesums.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/reflections.hpp"
#include "shared/species.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

using shared::ix;

// (gamma r0 / 2)**2 in units of 1e-24 cm**2 per Bohr magneton squared: brings the
// magnetic amplitudes (moment times form factor) to the scale of the nuclear ones.
constexpr double kMagneticScale = 7.266087;

}  // namespace

void sfcalc(Model& m, const std::vector<double>& A, int k) {
  const auto& R = m.reflections();
  const int p = R.IPHASE(k);
  const auto& ph = std::as_const(m).phases()[ix(p)];  // on the pool's threads: the reader
  const auto& st = m.sites();
  const auto& sym = m.site_symmetry();
  const auto& sf = m.scattering_factors();
  const auto& sp = m.species();
  const auto& K = m.param_index();
  const auto& ctl = m.controls();
  auto& C = m.reflcols();
  auto& F = m.read_reflections();

  const auto& hq = R.IHEQ(k);
  const auto& kq = R.IKEQ(k);
  const auto& lq = R.ILEQ(k);
  const auto& shift = R.PHSHFT(k);
  const double sintl2 = R.SINTL2(k);
  const bool acentric = ph.NCENTR == 0;
  const int mode = st.ISFMOD[ix(p)];
  const ReflectionRows rows{ph.NS, hq, kq, lq, shift};

  double FR = 0.0, FI = 0.0, A0 = 0.0, B0 = 0.0, MR = 0.0, MI = 0.0;
  double FRm = 0.0, FIm = 0.0;  // F(-h): the sine sums change sign, the dispersion does not
  int i = K.KPHBEG[ix(p)] + K.KSITE;
  for (int s = 1; s <= st.NSITE[ix(p)]; ++s) {
    const int t = st.ISPEC[ix(p)][ix(s)];
    const int idisp = st.IDISP[ix(p)][ix(s)];
    const auto& flags = sym.IEQFLG[ix(p)][ix(s)];
    const double x = A[ix(i + 1)], y = A[ix(i + 2)], z = A[ix(i + 3)];
    const bool aniso = idisp == 6;

    const SiteSums S = site_sums<false>(rows, flags, x, y, z, aniso ? &A[ix(i + 4)] : nullptr);
    double Cs = S.c0;
    // The sine sum is kept only without a centre.
    const double Ss = acentric ? S.s0 : 0.0;
    if (sym.ICENTS[ix(p)][ix(s)] == 1 && (!aniso || !acentric)) Cs *= 0.5;

    const SiteWeight sw = site_weight(mode, aniso, acentric, &A[ix(i)], sintl2);
    const double w = sw.w;
    const bool acentric_row = sw.acentric;
    if (sw.contributes) {
      const double f = sf.FATOM(t, k), f0 = sf.FZERO(t, k), f2 = sp.DELTF2[ix(t)];
      const bool magnetic = sp.MAGSP[ix(t)] == 1;
      const double mu = magnetic ? A[ix(i + 4 + idisp)] : 0.0;
      const double fm = magnetic ? sf.FMFORM(t, k) : 0.0;
      if (acentric_row) {
        FR += w * (f * Cs - f2 * Ss);
        FI += w * (f2 * Cs + f * Ss);
        FRm += w * (f * Cs + f2 * Ss);
        FIm += w * (f2 * Cs - f * Ss);
        A0 += w * f0 * Cs;
        B0 += w * f0 * Ss;
        if (magnetic) {
          MR += mu * w * fm * Cs;
          MI += mu * w * fm * Ss;
        }
      } else {
        FR += w * f * Cs;
        FI += w * f2 * Cs;
        FRm += w * f * Cs;
        FIm += w * f2 * Cs;
        A0 += w * f0 * Cs;
        if (magnetic) MR += mu * w * fm * Cs;
      }
    }
    i += st.NPSITE[ix(p)][ix(s)];
  }

  double W = ph.CENFAC;
  if (mode >= 3) {
    const double T0 = std::exp(-sintl2 * A[ix(K.KPHBEG[ix(p)] + K.KOVB)]);
    C.TFAC2(k) = T0 * T0;
    W = ph.CENFAC * T0;
  }
  F.FCR0(k) = W * A0;
  F.FCI0(k) = W * B0;

  double FCRm = W * FRm, FCIm = W * FIm;  // F(-h)
  if ((ctl.NMODE == 2 || ctl.NMODE == 3) && p == 1) {
    if (ctl.NBEAM == 0) {
      C.FCR(k) = FCRm = F.AMEM(k);
      C.FCI(k) = F.BMEM(k);
      FCIm = -F.BMEM(k);
    } else if (ctl.NBEAM == 1 || ctl.NBEAM == 2) {
      // The maximum-entropy density carries no dispersion: the model adds its own.
      // The density's F(-h) is the conjugate of its F(h).
      C.FCR(k) = W * FR + (F.AMEM(k) - W * A0);
      C.FCI(k) = W * FI + (F.BMEM(k) - W * B0);
      FCRm = W * FRm + (F.AMEM(k) - W * A0);
      FCIm = W * FIm - (F.BMEM(k) - W * B0);
    } else {
      C.FCR(k) = W * FR;
      C.FCI(k) = W * FI;
    }
  } else {
    C.FCR(k) = W * FR;
    C.FCI(k) = W * FI;
  }
  C.FCRM[ix(k)] = FCRm;
  C.FCIM[ix(k)] = FCIm;
  C.FSFF(k) = C.FCR(k) * C.FCR(k) + C.FCI(k) * C.FCI(k);
  // Without a centre of symmetry, anomalous scattering makes |F(-h)| differ from |F(h)|.
  // Unless the table holds the Bijvoet mates as entries of their own, one entry stands
  // for both Friedel mates and takes the mean of their squared moduli.
  const bool bijvoet_entries = ph.LPAIR == 1 && ctl.NMODE <= 3;
  if (acentric && !bijvoet_entries) C.FSFF(k) = 0.5 * (C.FSFF(k) + FCRm * FCRm + FCIm * FCIm);

  if (st.MAGPH[ix(p)] == 1) {
    C.FMR(k) = W * MR;
    C.FMI(k) = W * MI;
    magq2(m, k, p, std::span<const double>(A).subspan(ix(i)));
    C.FSFF(k) += (C.FMR(k) * C.FMR(k) + C.FMI(k) * C.FMI(k)) * kMagneticScale * C.QSQ(k);
  } else {
    C.FMR(k) = MR;
    C.FMI(k) = MI;
  }
}
void magq2(Model& m, int kr, int p, std::span<const double> ang) {
  const auto& R = m.reflections();
  const auto k = ix(kr);
  const double h = R.IH[k], kk = R.IK[k], l = R.IL[k], d = R.DSPAC[k];
  const auto& G = m.metric().GREC[ix(p)];
  const double G1 = G.t11(), G2 = G.t22(), G3 = G.t33(), G4 = G.t23();
  auto angle = [&](std::size_t j) { return j < ang.size() ? ang[j] : 0.0; };
  const double c1 = std::cos(angle(0)), s1 = std::sin(angle(0));
  double X = 0.0;
  switch (std::as_const(m).phases()[ix(p)].LAUEG) {
    case 1: {
      const double v = h * std::sqrt(G1) * c1 + kk * std::sqrt(G2) * std::cos(angle(1)) + l * std::sqrt(G3) * std::cos(angle(2));
      X = v * v;
      break;
    }
    case 2:
    case 4:
      shared::jobend("Use the b-axis as the principal axis in magnetic materials");
    case 3: {
      const double v = h * std::sqrt(G1) * c1 + l * std::sqrt(G3) * std::cos(angle(2));
      const double c2 = std::cos(angle(1));
      X = v * v + kk * kk * G2 * c2 * c2;
      break;
    }
    case 5: {
      const double c2 = std::cos(angle(1)), c3 = std::cos(angle(2));
      X = h * h * G1 * c1 * c1 + kk * kk * G2 * c2 * c2 + l * l * G3 * c3 * c3;
      break;
    }
    case 6:
    case 7:
      X = l * l * G3 * c1 * c1 + 0.5 * (h * h + kk * kk) * G1 * s1 * s1;
      break;
    case 8:
    case 10: {
      const double S1 = h * h + kk * kk + l * l, S2 = h * kk + h * l + kk * l;
      X = ((S1 + 2.0 * S2) * (G1 + 2.0 * G4) * c1 * c1 + (S1 - S2) * (G1 - G4) * s1 * s1) / 3.0;
      break;
    }
    case 9:
    case 11:
    case 12:
    case 13:
      X = l * l * G3 * c1 * c1 + 0.5 * (h * h + h * kk + kk * kk) * G1 * s1 * s1;
      break;
    case 14:
    case 15:
      // Cubic: the moment direction cannot be told from the powder average.
      m.reflcols().QSQ[k] = 2.0 / 3.0;
      return;
    default:
      return;  // no Laue class: QSQ keeps its value
  }
  m.reflcols().QSQ[k] = 1.0 - d * d * X;
}

}  // namespace pattern
