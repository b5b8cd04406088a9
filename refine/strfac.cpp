#include "refine/strfac.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "crystal/metric.hpp"
#include "crystal/scatf.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/sitesums.hpp"
#include "refine/model.hpp"
#include "shared/vec1.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/reflections.hpp"
#include "shared/species.hpp"

namespace refine {

using shared::ix;

namespace {


constexpr double kTwoPi = 2.0 * std::numbers::pi;
// (gamma r0 / 2)**2 in units of 1e-24 cm**2 per Bohr magneton squared, as the
// structure factor weighs the magnetic part.
constexpr double kMagneticScale = 7.266087;

// Changes of the sums of one site's contribution, before the phase factor W:
// nuclear F(h) (fr, fi), F(-h) (frm, fim) and magnetic (mr, mi).
struct Terms {
  double fr = 0.0, fi = 0.0, frm = 0.0, fim = 0.0, mr = 0.0, mi = 0.0;
};

// The site's scattering: f, f'', the magnetic form factor and whether the sine sums
// enter (a site row of an acentric phase).
struct Scatterer {
  double f, f2, fm;
  bool magnetic, acentric;
};

// The contribution of a site with nuclear weight wn, magnetic weight wm (the moment
// times the weight) and cosine and sine sums Cs, Ss; linear in each, so a derivative
// is the same expression with the one factor that moves replaced by its derivative.
Terms site_terms(const Scatterer& a, double wn, double wm, double Cs, double Ss) {
  Terms t;
  if (a.acentric) {
    t.fr = wn * (a.f * Cs - a.f2 * Ss);
    t.fi = wn * (a.f2 * Cs + a.f * Ss);
    t.frm = wn * (a.f * Cs + a.f2 * Ss);
    t.fim = wn * (a.f2 * Cs - a.f * Ss);
    if (a.magnetic) {
      t.mr = wm * a.fm * Cs;
      t.mi = wm * a.fm * Ss;
    }
  } else {
    t.fr = t.frm = wn * a.f * Cs;
    t.fi = t.fim = wn * a.f2 * Cs;
    if (a.magnetic) t.mr = wm * a.fm * Cs;
  }
  return t;
}

}  // namespace

void strfac(const Model& m, int k, const std::vector<double>& A, std::vector<double>& DFSQ) {
  const auto& R = m.reflections();
  const int p = R.IPHASE[ix(k)];
  const auto& ph = m.phases()[ix(p)];
  const auto& st = m.sites();
  const auto& sym = m.site_symmetry();
  const auto& sf = m.scattering_factors();
  const auto& sp = m.species();
  const auto& K = m.param_index();
  const auto& ID = m.params().ID;
  const auto& C = m.reflcols();

  const auto& hq = R.IHEQ[ix(k)];
  const auto& kq = R.IKEQ[ix(k)];
  const auto& lq = R.ILEQ[ix(k)];
  const auto& shift = R.PHSHFT[ix(k)];
  const double s2 = R.SINTL2[ix(k)];
  const bool acentric = ph.NCENTR == 0;
  const int mode = st.ISFMOD[ix(p)];
  const bool magnetic_phase = st.MAGPH[ix(p)] == 1;
  const pattern::ReflectionRows rows{ph.NS, hq, kq, lq, shift};

  // The phase factor of every site's contribution: lattice points, and the overall
  // displacement factor exp(-Q s**2) (once in F, twice in |F|**2).
  double W = ph.CENFAC;
  if (mode >= 3) W *= std::exp(-s2 * A[ix(K.KPHBEG[ix(p)] + K.KOVB)]);

  // d FSFF from the changes of the sums: |F(h)|**2, or the mean of |F(h)|**2 and
  // |F(-h)|**2 where one entry stands for both Friedel mates, plus the magnetic part
  // of a magnetic phase (the only phases whose FSFF carries one).
  const double FCR = C.FCR[ix(k)], FCI = C.FCI[ix(k)], FCRM = C.FCRM[ix(k)], FCIM = C.FCIM[ix(k)];
  const bool friedel_mean = acentric && !(ph.LPAIR == 1 && m.controls().NMODE <= 3);
  const double mag = magnetic_phase ? 2.0 * kMagneticScale * C.QSQ[ix(k)] : 0.0;
  const double FMR = C.FMR[ix(k)], FMI = C.FMI[ix(k)];
  auto dfsff = [&](const Terms& d) {
    const double nuclear = friedel_mean ? W * (FCR * d.fr + FCI * d.fi + FCRM * d.frm + FCIM * d.fim)
                                        : 2.0 * W * (FCR * d.fr + FCI * d.fi);
    return nuclear + mag * W * (FMR * d.mr + FMI * d.mi);
  };

  int q = K.KPHBEG[ix(p)] + K.KSITE;
  for (int s = 1; s <= st.NSITE[ix(p)]; ++s) {
    const int first = q;
    const int npsite = st.NPSITE[ix(p)][ix(s)];
    q += npsite;
    bool any = false;
    for (int j = first; j < first + npsite; ++j) any = any || ID[ix(j)] != shared::kFixed;
    if (!any) continue;

    const int t = st.ISPEC[ix(p)][ix(s)];
    const int idisp = st.IDISP[ix(p)][ix(s)];
    const bool aniso = idisp == 6;
    const auto& flags = sym.IEQFLG[ix(p)][ix(s)];
    const double x = A[ix(first + 1)], y = A[ix(first + 2)], z = A[ix(first + 3)];

    const pattern::SiteSums S =
        pattern::site_sums<true>(rows, flags, x, y, z, aniso ? &A[ix(first + 4)] : nullptr);
    // The structure factor halves the cosine sum of a site whose inverted position is
    // one of its own (the sine sum enters only without a centre).
    const double hf = sym.ICENTS[ix(p)][ix(s)] == 1 && (!aniso || !acentric) ? 0.5 : 1.0;
    const double sa = acentric ? 1.0 : 0.0;

    // Weight of the site and its derivatives by g and by an isotropic B.
    const pattern::SiteWeight sw = pattern::site_weight(mode, aniso, acentric, &A[ix(first)], s2);
    const double wn = sw.w, dwg = sw.dg, dwb = sw.dB;
    const bool row_acentric = sw.acentric;
    const bool contributes = sw.contributes;

    const bool magnetic = sp.MAGSP[ix(t)] == 1;
    const int kmu = first + 4 + idisp;
    const double mu = magnetic ? A[ix(kmu)] : 0.0;
    const Scatterer a{sf.FATOM(t, k), sp.DELTF2[ix(t)], magnetic ? sf.FMFORM(t, k) : 0.0, magnetic, row_acentric};
    const double Cs = hf * S.c0, Ss = sa * S.s0;

    auto put = [&](int j, const Terms& d) {
      if (ID[ix(j)] != shared::kFixed) DFSQ[ix(j)] = contributes ? dfsff(d) : 0.0;
    };
    put(first, site_terms(a, dwg, mu * dwg, Cs, Ss));
    for (int comp = 0; comp < 3; ++comp)
      put(first + 1 + comp, site_terms(a, wn, mu * wn, -kTwoPi * hf * S.sn[ix(comp)], kTwoPi * sa * S.cn[ix(comp)]));
    if (aniso) {
      for (int comp = 0; comp < 6; ++comp) {
        const double c = comp < 3 ? 1.0 : 2.0;
        put(first + 4 + comp, site_terms(a, wn, mu * wn, -c * hf * S.cw[ix(comp)], -c * sa * S.sw[ix(comp)]));
      }
    } else if (idisp == 1) {
      // An isotropic B enters only the modes with individual displacement factors.
      put(first + 4, site_terms(a, dwb, mu * dwb, Cs, Ss));
    }
    if (magnetic) put(kmu, site_terms(a, 0.0, wn, Cs, Ss));
  }

  if (magnetic_phase) sfdsym(m, k, A, DFSQ, p, q);
}

void sfdsym(const Model& m, int kr, const std::vector<double>& A, std::vector<double>& DFSQ, int p, int j) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto& ID = m.params().ID;
  const auto k = ix(kr);
  const double h = R.IH[k], kk = R.IK[k], l = R.IL[k], d = R.DSPAC[k];
  const auto& G = m.metric().GREC[ix(p)];
  const double G1 = G[0], G2 = G[1], G3 = G[2], G4 = G[3];
  // FSFF holds M QSQ with QSQ = 1 - d**2 X(angles): d FSFF = -M d**2 dX.
  const double f = -kMagneticScale * (C.FMR[k] * C.FMR[k] + C.FMI[k] * C.FMI[k]) * d * d;
  const int n = crystal::direction_angles(m.phases()[ix(p)].LAUEG);
  std::array<double, 3> ang{}, dX{};
  for (int i = 0; i < n && i < 3; ++i) ang[ix(i)] = A[ix(j + i)];
  const double c1 = std::cos(ang[0]), s1 = std::sin(ang[0]), s21 = std::sin(2.0 * ang[0]);
  switch (m.phases()[ix(p)].LAUEG) {
    case 1: {
      const double a = std::sqrt(G1), b = std::sqrt(G2), c = std::sqrt(G3);
      const double v = h * a * c1 + kk * b * std::cos(ang[1]) + l * c * std::cos(ang[2]);
      dX = {-2.0 * v * h * a * s1, -2.0 * v * kk * b * std::sin(ang[1]), -2.0 * v * l * c * std::sin(ang[2])};
      break;
    }
    case 3: {
      const double a = std::sqrt(G1), c = std::sqrt(G3);
      const double v = h * a * c1 + l * c * std::cos(ang[2]);
      dX = {-2.0 * v * h * a * s1, -kk * kk * G2 * std::sin(2.0 * ang[1]), -2.0 * v * l * c * std::sin(ang[2])};
      break;
    }
    case 5:
      dX = {-h * h * G1 * s21, -kk * kk * G2 * std::sin(2.0 * ang[1]), -l * l * G3 * std::sin(2.0 * ang[2])};
      break;
    case 6:
    case 7:
      dX[0] = s21 * (0.5 * (h * h + kk * kk) * G1 - l * l * G3);
      break;
    case 8:
    case 10: {
      const double S1 = h * h + kk * kk + l * l, S2 = h * kk + h * l + kk * l;
      dX[0] = s21 * ((S1 - S2) * (G1 - G4) - (S1 + 2.0 * S2) * (G1 + 2.0 * G4)) / 3.0;
      break;
    }
    case 9:
    case 11:
    case 12:
    case 13:
      dX[0] = s21 * (0.5 * (h * h + h * kk + kk * kk) * G1 - l * l * G3);
      break;
    default:
      return;  // no direction to refine (cubic, or no angles)
  }
  for (int i = 0; i < n && i < 3; ++i)
    if (ID[ix(j + i)] != shared::kFixed) DFSQ[ix(j + i)] = f * dX[ix(i)];
}

}  // namespace refine
