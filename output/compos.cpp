#include "output/compos.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "shared/job_arrays.hpp"
#include "crystal/metric.hpp"
#include "crystal/sitsym.hpp"
#include "output/model.hpp"
#include "output/mucoef.hpp"
#include "output/su_field.hpp"
#include "refine/stdev.hpp"
#include "refine/tables.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace output {

namespace {

using shared::ix;

constexpr double kUisoFactor = 0.01266515;  // 1 / (8 pi**2)
void put_su_line(std::ostream& os, const std::string& su) { fortio::write(os, "(A)", shared::trimmed(su)); }

// Standard uncertainty of the cell volume V = det(G*)^(-1/2), propagated through the
// covariance of the six reciprocal-metric elements (refine::cell_covariance), which
// carries their correlations and the ties of the crystal system. d ln det(G*) =
// tr(G dG*), and an element off the diagonal stands twice in G*: dV/dg(m) = -V/2
// G(m), or -V G(m) off the diagonal, G the direct metric in the same order.
double volume_su(const output::Model& m, int p, double V) {
  if (!(V > 0.0)) return 0.0;
  const crystal::Sym6& G = m.metric().GMET[ix(p)];
  std::array<double, 6> d{};
  for (std::size_t k = 0; k < 6; ++k) d[k] = -0.5 * V * G.v[k] * (k < 3 ? 1.0 : 2.0);
  const refine::CellCovariance cov = refine::cell_covariance(m, p);
  double var = 0.0;
  for (std::size_t k = 0; k < 6; ++k)
    for (std::size_t l = 0; l < 6; ++l) var += d[k] * cov[k][l] * d[l];
  return std::sqrt(std::max(var, 0.0));
}

// Lattice section; returns V.
double lattice_section(output::Model& m, std::ostream& os, int p, int IFINAL, const shared::SigmaVector& SIGMA) {
  const auto& ph = m.phases()[ix(p)];
  const auto& P = m.params();
  const auto& X = m.param_index();
  auto& M = m.metric();
  fortio::write(os, "(/1H0,10X,2A)",
                "Lattice parameters (Angstrom or degree) and unit-cell volume (Angstrom**3) in ",
                ph.name_field());
  fortio::write(os, "(/1H ,12X,A)", "    a         b         c       alpha     beta      gamma        V");

  double det = 0.0;
  const crystal::Sym6 grec = crystal::syminv(M.GMET[ix(p)], det);
  // A singular metric (a cell never set) has no reciprocal: keep GREC rather than
  // fill it with infinities, and report a zero volume.
  if (det > 0.0) M.GREC[ix(p)] = grec;
  const double V = det > 0.0 ? std::sqrt(det) : 0.0;

  const int k0 = X.KPHBEG[ix(p)] + X.KCELL[1];
  // Each number keeps a blank before it; a field too narrow for it widens.
  std::string line(11, ' ');
  for (int j = 0; j < 6; ++j) line += fortio::spaced_fixed(P.AUSER[ix(k0 + j)], 10, j < 3 ? 5 : 4);
  fortio::write(os, "(A)", line + fortio::spaced_fixed(V, 12, 4));
  if (IFINAL != 1) return V;

  // Without degrees of freedom the final cycle gave no standard uncertainties: every
  // field, the volume's too, shows that it has none.
  const bool none = m.tables().NOESD == 1;
  std::string su(11, ' ');
  for (int j = 0; j < 6; ++j) {
    const int d = j < 3 ? 5 : 4;
    su += none || !refine::has_su(m, k0 + j) ? std::string(9, ' ') + "-"
                                              : fortio::spaced_fixed(shown_su(SIGMA[ix(k0 + j)], d), 10, d);
  }
  su += none ? std::string(11, ' ') + "-" : fortio::spaced_fixed(shown_su(volume_su(m, p, V), 4), 12, 4);
  put_su_line(os, su);
  return V;
}

void structure_section(const output::Model& m, std::ostream& os, const std::vector<double>& A,
                       const shared::SigmaVector& SIGMA, int IFINAL, int p, const std::vector<int>& IFIRST) {
  const auto& ph = m.phases()[ix(p)];
  const auto& S = m.sites();
  const auto& P = m.params();
  const bool indiv = ph.INDIV == 1;
  if (indiv) {
    fortio::write(os, "(//1H ,10X,2A/1H ,10X,A//1H ,23X,A)",
                  "Structure parameters, g, x, y, z, B/Angstrom**2, and U/Angstrom**2, in ",
                  ph.name_field(),
                  "                                  100*B/nm**2        100*U/nm**2",
                  "neq  *   g    =   n        x         y         z        B        U");
  } else {
    fortio::write(os, "(//1H ,10X,2A//1H ,23X,A)", "g, x, y, and z in ", ph.name_field(),
                  "neq  *  g    =    n        x         y         z");
  }
  constexpr const char* kDashes = "       -         -";
  using fortio::spaced_fixed;
  for (int k = 1; k <= S.NSITE[ix(p)]; ++k) {
    const int F = IFIRST[ix(k)];
    const int neq = crystal::site_multiplicity(m, p, k);
    const std::string label = shared::label_column(P.PARNAM[ix(F)], 9);
    const bool iso = indiv && S.IDISP[ix(p)][ix(k)] != 6;
    const double g = A[ix(F)];
    // Each number keeps a blank before it: a field too narrow for it widens (the
    // columns after it move right) rather than run into its neighbour.
    std::string line = std::string(13, ' ') + label + fortio::spaced_int(neq, 5) + spaced_fixed(g, 9, 4) +
                       spaced_fixed(neq * g, 9, 4);
    for (int c = 1; c <= 3; ++c) line += spaced_fixed(A[ix(F + c)], 10, 5);
    line += iso ? spaced_fixed(A[ix(F + 4)], 8, 3) + spaced_fixed(A[ix(F + 4)] * kUisoFactor, 10, 5) : kDashes;
    fortio::write(os, "(A)", line);
    if (IFINAL != 1) continue;
    // A value a constraint ties to refined ones shows the s.u. of its tie.
    const auto su_of = [&](int slot) { return su_with_ties(m, SIGMA, slot); };
    const double sg = su_of(F);
    std::string su = std::string(26, ' ') + "-" + su_text(sg, 9, 4) + su_text(neq * sg, 9, 4);
    for (int c = 1; c <= 3; ++c) su += su_text(su_of(F + c), 10, 5);
    su += iso ? su_text(su_of(F + 4), 8, 3) + su_text(su_of(F + 4) * kUisoFactor, 10, 5) : kDashes;
    put_su_line(os, su);
  }
  fortio::write(os, "(/13X,A)", "neq: multiplicity of the Wyckoff position (number of equivalent points per unit cell)");
  fortio::write(os, "(13X,A)", "  n: number of equivalent atoms per unit cell");
}

// Per-phase results the quantitative analysis needs.
struct PhaseSums {
  std::array<double, shared::kMaxPhases + 1> DENS{}, WM{}, MUD{};
  double SUMWM = 0.0;
};

void composition_section(output::Model& m, std::ostream& os, const std::vector<double>& A, int p, double V,
                         const std::vector<int>& IFIRST, const QuantInputs& q, PhaseSums& sums) {
  const auto& c = m.controls();
  const auto& ph = m.phases()[ix(p)];
  const auto& S = m.sites();
  const auto& T = m.site_symmetry();
  const auto& sp = m.species();
  fortio::write(os, "(//11X,2A)", "Number and mass of each species in the unit cell, and density for ",
                ph.name_field());
  fortio::write(os, "(/13X,A)", "Atom       N     *    At.wt.  /  6.02214E23  =     Mass");
  const int nsite = S.NSITE[ix(p)];
  std::vector<int> IDONE(ix(nsite + 1), 0);
  std::vector<std::pair<int, double>> list;  // species and mass (amu)
  double total = 0.0;
  for (int k = 1; k <= nsite; ++k) {
    if (IDONE[ix(k)] == 1) continue;
    const int s = std::abs(S.ISPEC[ix(p)][ix(k)]);
    double N = 0.0;
    for (int j = k; j <= nsite; ++j) {
      if (IDONE[ix(j)] == 1 || std::abs(S.ISPEC[ix(p)][ix(j)]) != s) continue;
      int count = 0;
      for (int op = 1; op <= ph.NS; ++op)
        if (T.IEQFLG[ix(p)][ix(j)][ix(op)] == 1) ++count;
      const double g = A[ix(IFIRST[ix(j)])];
      const double icents = T.ICENTS[ix(p)][ix(j)];
      N += ph.NCENTR == 1 ? g * count * icents * ph.CENFAC * 0.5 : g * count * ph.CENFAC;
      if (p == c.NDA && ph.NS > 0) {
        double occ = g * count / ph.NS;
        if (ph.NCENTR == 1) occ *= icents * 0.5;
        m.drawing_occupancy().OCCDA[ix(j)] = occ;
      }
      IDONE[ix(j)] = 1;
    }
    const double mass = N * sp.ATWT[ix(s)];
    fortio::write(os, "(13X,A,F11.5,F13.5,15X,1P,E15.6,A)", shared::padded(sp.SPNAME[ix(s)], 5), N,
                  sp.ATWT[ix(s)], mass * shared::kGramPerAmu, " g");
    total += mass;
    list.emplace_back(s, mass);
  }
  fortio::write(os, "(13X,61A)", std::vector<std::string>(61, "-"));
  const double Tg = total * shared::kGramPerAmu;
  fortio::write(os, "(52X,A,1P,E13.6,A)", "Total =", Tg, " g");
  const double Vcm = V * 1.0E-24;
  sums.DENS[ix(p)] = Vcm > 0.0 ? Tg / Vcm : 0.0;
  // A cell too small for what its sites put in it (a density of 100 g/cm**3 or more)
  // widens the field rather than print asterisks.
  fortio::write(os, "(13X,A,1P,E13.6,A,1P,E13.6,A,0P," + fortio::fixed_edit(sums.DENS[ix(p)], 9, 6) + ",A)",
                "d = Total/V =", Tg, " /", Vcm, " = ", sums.DENS[ix(p)], " g/cm**3");
  if (c.NPHASE != 1 && c.NMODE < 4) {
    const auto& X = m.param_index();
    sums.WM[ix(p)] = total * A[ix(X.KPHBEG[ix(p)] + X.KSCALE)] * Vcm;
    sums.SUMWM += sums.WM[ix(p)];
    if (c.NBEAM != 0) {
      double mud = 0.0;
      for (const auto& [s, mass] : list) mud += mass / total * q.ABSMAS[ix(s)];
      sums.MUD[ix(p)] = list.empty() || total == 0.0 ? 0.0 : mud;
    }
  }
}

void quantitative_analysis(const output::Model& m, std::ostream& os, int IFINAL, const QuantInputs& q,
                           const PhaseSums& sums) {
  const auto& c = m.controls();
  const auto& sp = m.species();
  const int n = c.NPHASE;
  auto name = [&m](int p) { return m.phases()[ix(p)].name_field(); };
  fortio::write(os, "(///1H0,6X,A)", "*** Quantitative analysis of the multiphase sample ***");
  auto fraction = [&](int p) { return sums.SUMWM != 0.0 ? sums.WM[ix(p)] / sums.SUMWM : 0.0; };
  if (c.NBEAM == 0) {
    fortio::write(os, "(//11X,A/)", "Mass fractions of the phases contained in the sample");
    for (int p = 1; p <= n; ++p) fortio::write(os, "(13X,A,F7.4)", name(p), fraction(p));
    return;
  }
  if (IFINAL != 1) return;
  fortio::write(os, "(//11X,A/)", "Mass attenuation coefficients of the elements");
  for (int i = 1; i <= q.NELEM; ++i) {
    const std::string nm = shared::padded(sp.SPNAME[ix(i)], 5);
    if (nm[1] >= 'a' && nm[1] <= 'z')
      fortio::write(os, "(13X,A,F10.3,A)", nm.substr(0, 2), q.ABSMAS[ix(i)], " cm**2/g");
    else
      fortio::write(os, "(13X,A,F11.3,A)", nm.substr(0, 1), q.ABSMAS[ix(i)], " cm**2/g");
  }
  fortio::write(os, "(/)");

  // A phase without cell content (no sites, or no cell) has no density and no mass in
  // the sample: it takes no part in the mean attenuation coefficient of the matrix (its
  // T / DENS would be 0/0), and, holding no particles, no microabsorption (tau = 1).
  auto has_content = [&](int p) { return sums.DENS[ix(p)] > 0.0; };
  std::array<double, shared::kMaxPhases + 1> MU{}, XR{}, TAU{}, WCOR{}, Tf{};
  double previous = 0.0;
  for (int cyc = 1; cyc <= 20; ++cyc) {
    for (int j = 1; j <= n; ++j) Tf[ix(j)] = cyc == 1 ? fraction(j) : WCOR[ix(j)];
    double num = 0.0, den = 0.0;
    for (int j = 1; j <= n; ++j) {
      if (!has_content(j)) continue;
      num += sums.MUD[ix(j)] * Tf[ix(j)];
      den += Tf[ix(j)] / sums.DENS[ix(j)];
    }
    const double mumean = den != 0.0 ? num / den : 0.0;
    bool finished = false;
    if (cyc == 1) {
      fortio::write(os, "(11X,A//13X,A,I2,5X,A,F8.3,A)", "Mean linear attenuation coefficient of the solid matrix",
                    "Cycle", 0, "mu(mean) =", mumean, " cm**(-1)");
    } else {
      const double rdif = mumean != 0.0 ? std::abs(previous - mumean) / mumean : 0.0;
      fortio::write(os, "(13X,A,I2,5X,A,F8.3,A,5X,A,F11.6,A)", "Cycle", cyc - 1, "mu(mean) =", mumean,
                    " cm**(-1)", "RDIF =", 100.0 * rdif, " %");
      finished = rdif < 0.0001 || cyc == 20;
    }
    previous = mumean;
    for (int j = 1; j <= n; ++j) {
      MU[ix(j)] = sums.MUD[ix(j)] * sums.DENS[ix(j)];
      // "+ 0.0" keeps a zero radius from printing as a negative zero.
      XR[ix(j)] = has_content(j) ? (MU[ix(j)] - mumean) * q.PRAD[ix(j)] * 0.0001 + 0.0 : 0.0;
      TAU[ix(j)] = has_content(j) ? microab(XR[ix(j)], q.THMEAN) : 1.0;
    }
    double wsum = 0.0;
    for (int s = 1; s <= n; ++s) wsum += sums.WM[ix(s)] / TAU[ix(s)];
    for (int i = 1; i <= n; ++i) WCOR[ix(i)] = wsum != 0.0 ? sums.WM[ix(i)] / TAU[ix(i)] / wsum : 0.0;
    if (!finished) continue;
    fortio::write(os, "(//11X,A//14X,A)",
                  "Effective radii (R), particle absorption factors (tau), and mass fractions uncorrected and "
                  "corrected for microabsorption",
                  "Phase                      R       mu/d      mu      [mu-mu(mean)]R    tau       w       w(cor)");
    // A radius of 10 micrometres or more fills its six columns: it widens them rather
    // than run into a phase name of the full 25 characters.
    using fortio::spaced_fixed;
    for (int i = 1; i <= n; ++i)
      fortio::write(os, "(13X,2A)", name(i),
                    spaced_fixed(q.PRAD[ix(i)], 6, 3) + spaced_fixed(sums.MUD[ix(i)], 10, 3) +
                        spaced_fixed(MU[ix(i)], 10, 3) + spaced_fixed(XR[ix(i)], 14, 5) +
                        spaced_fixed(TAU[ix(i)], 11, 3) + spaced_fixed(fraction(i), 10, 4) +
                        spaced_fixed(WCOR[ix(i)], 10, 4));
    break;
  }
}

}  // namespace

void compos(output::Model& m, const std::vector<double>& A, const shared::SigmaVector& SIGMA, int IFINAL,
            const QuantInputs& q) {
  std::ostream& os = m.listing();
  const auto& c = m.controls();
  const auto& S = m.sites();
  const auto& X = m.param_index();
  PhaseSums sums;
  for (int p = 1; p <= c.NPHASE; ++p) {
    const int nsite = S.NSITE[ix(p)];
    if (c.NMODE >= 4 && nsite == 0) continue;
    const double V = lattice_section(m, os, p, IFINAL, SIGMA);
    std::vector<int> IFIRST(ix(nsite + 1), 0);
    for (int k = 1; k <= nsite; ++k)
      IFIRST[ix(k)] = k == 1 ? X.KPHBEG[ix(p)] + X.KSITE : IFIRST[ix(k - 1)] + S.NPSITE[ix(p)][ix(k - 1)];
    structure_section(m, os, A, SIGMA, IFINAL, p, IFIRST);
    if (m.phases()[ix(p)].INDIV == 1) detail::displacement_table(m, A, SIGMA, IFINAL, p, IFIRST);
    composition_section(m, os, A, p, V, IFIRST, q, sums);
  }
  if (c.NPHASE != 1 && c.NMODE < 4) quantitative_analysis(m, os, IFINAL, q, sums);
}

void compos_job(output::Model& m, int IFINAL) {
  const auto& o = m.output_data();
  const auto& pd = m.pattern_data();
  QuantInputs q;
  q.NELEM = m.species().NPURE;
  for (int i = 1; i <= q.NELEM; ++i) q.ABSMAS[ix(i)] = o.XMU[ix(i)];
  q.PRAD = o.EFFRAD;
  q.THMEAN = (pd.TTMIN + pd.TTMAX) * 0.25;
  compos(m, m.params().A, m.sigma_for_params(), IFINAL, q);
}

}  // namespace output
