// The displacement-parameter table of the structure report: betas, U_ij and, for an
// anisotropic site, Beq and Ueq, with their uncertainties after the refinement.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "crystal/metric.hpp"
#include "output/compos.hpp"
#include "output/model.hpp"
#include "output/su_field.hpp"
#include "refine/stdev.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"

namespace output::detail {

namespace {

using shared::ix;

// Nearest integer, halves away from zero.
long long nint(double v) { return std::llround(v); }

// Six values in the table's order 11, 22, 33, 12, 13, 23 as the upper triangle of a
// symmetric 3 x 3 matrix (what qform reads of it).
crystal::Mat3 upper_triangle(const std::array<double, 6>& v) {
  crystal::Mat3 x{};
  crystal::at(x, 1, 1) = v[0];
  crystal::at(x, 2, 2) = v[1];
  crystal::at(x, 3, 3) = v[2];
  crystal::at(x, 1, 2) = v[3];
  crystal::at(x, 1, 3) = v[4];
  crystal::at(x, 2, 3) = v[5];
  return x;
}

// s(Beq) of the anisotropic site whose betas stand at slots F + 4 to F + 9, from the
// covariance of the betas and the cell with the constraints (correlated betas, such as
// beta22 tied to beta11, count with their correlation). Beq = 4/3 tr(beta G) with beta
// and G = GMET as full symmetric matrices; dG = -G dG* G gives dBeq/dg* = -4/3 (G beta
// G)_ii on the diagonal and -8/3 (G beta G)_ij off it. 0 for betas that are all fixed.
double beq_su(const output::Model& m, int p, int F, const std::array<double, 6>& beta, const std::array<double, 6>& gg,
              const crystal::Sym6& G) {
  constexpr double f = 1.333333;
  std::vector<std::pair<int, double>> d_slots;
  for (int i = 0; i < 6; ++i) d_slots.emplace_back(F + 4 + i, f * (i < 3 ? 1.0 : 2.0) * gg[ix(i)]);
  // Table order 11, 22, 33, 12, 13, 23 into full matrices.
  const std::array<std::array<std::size_t, 2>, 6> kPair{{{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}}};
  std::array<std::array<double, 3>, 3> b{}, g{};
  for (std::size_t k = 0; k < 6; ++k) {
    const auto [i, j] = kPair[k];
    b[i][j] = b[j][i] = beta[k];
  }
  g[0][0] = G.t11(), g[1][1] = G.t22(), g[2][2] = G.t33();
  g[1][2] = g[2][1] = G.t23(), g[0][2] = g[2][0] = G.t13(), g[0][1] = g[1][0] = G.t12();
  auto gbg = [&](std::size_t i, std::size_t j) {
    double s = 0.0;
    for (std::size_t q = 0; q < 3; ++q)
      for (std::size_t r = 0; r < 3; ++r) s += g[i][q] * b[q][r] * g[r][j];
    return s;
  };
  // The metric slots in their order 11, 22, 33, 23, 13, 12.
  const std::array<double, 6> d_metric{-f * gbg(0, 0), -f * gbg(1, 1), -f * gbg(2, 2),
                                       -2.0 * f * gbg(1, 2), -2.0 * f * gbg(0, 2), -2.0 * f * gbg(0, 1)};
  // Betas that are all fixed make a fixed Beq, whatever the cell's s.u.s.
  if (refine::structure_su(m, p, {}, d_slots) == 0.0) return 0.0;
  return refine::structure_su(m, p, d_metric, d_slots);
}

}  // namespace

void displacement_table(const output::Model& m, const std::vector<double>& A, const shared::SigmaVector& SIGMA,
                        int IFINAL, int p, const std::vector<int>& IFIRST) {
  std::ostream& os = m.listing();
  const auto& ph = m.phases()[ix(p)];
  const auto& S = m.sites();
  const auto& P = m.params();
  const auto& M = m.metric();
  constexpr double k2pi2 = 19.73921;
  constexpr const char* kDashes = "       -         -";
  fortio::write(os, "(//11X,2A)",
                "Atomic displacement parameters, 10**6*betaij, 10**6*Uij/Angstrom**2, Beq/Angstrom**2, and "
                "Ueq/Angstrom**2, in ",
                ph.name_field());
  fortio::write(os, "(11X,A)",
                "                                              10**8*Uij/nm**2        100*Beq/nm**2        "
                "100*Ueq/nm**2");
  fortio::write(os, "(/24X,A)",
                "beta11  beta22  beta33  beta12  beta13  beta23     U11     U22     U33     U12     U13     U23     "
                "Beq       Ueq");
  // The metrics in the table's order 11, 22, 33, 12, 13, 23.
  const crystal::Sym6& gm = M.GMET[ix(p)];
  const crystal::Sym6& gr = M.GREC[ix(p)];
  const std::array<double, 6> gs{gr.t11(), gr.t22(), gr.t33(), gr.t12(), gr.t13(), gr.t23()};
  const std::array<double, 6> gg{gm.t11(), gm.t22(), gm.t33(), gm.t12(), gm.t13(), gm.t23()};
  // sqrt(g*_ii g*_jj) for the pairs 11, 22, 33, 12, 13, 23.
  const std::array<double, 6> root{gr.t11(), gr.t22(), gr.t33(), std::sqrt(gr.t11() * gr.t22()),
                                   std::sqrt(gr.t11() * gr.t33()), std::sqrt(gr.t22() * gr.t33())};
  auto u_of = [&](double beta, int i) {
    const double d = k2pi2 * root[ix(i)];
    return d != 0.0 ? beta / d : 0.0;
  };
  for (int k = 1; k <= S.NSITE[ix(p)]; ++k) {
    const int F = IFIRST[ix(k)];
    const bool aniso = S.IDISP[ix(p)][ix(k)] == 6;
    std::array<double, 6> beta{};
    std::array<double, 6> s{};
    double Beq = 0.0;
    double sBeq = 0.0;
    if (aniso) {
      for (int i = 0; i < 6; ++i) beta[ix(i)] = A[ix(F + 4 + i)];
      Beq = crystal::qform(upper_triangle(gg), upper_triangle(beta));
      if (IFINAL == 1) {
        // A beta a constraint ties to refined ones shows the s.u. of its tie.
        for (int i = 0; i < 6; ++i) s[ix(i)] = 1000000.0 * su_with_ties(m, SIGMA, F + 4 + i);
        sBeq = beq_su(m, p, F, beta, gg, gm);
      }
    } else {
      const double B = A[ix(F + 4)];
      for (int i = 0; i < 6; ++i) beta[ix(i)] = 0.25 * B * gs[ix(i)];
    }
    // Each number keeps a blank before it: a field too narrow for it widens (the
    // columns after it move right) rather than run into its neighbour.
    std::string line = std::string(13, ' ') + shared::label_column(P.PARNAM[ix(F)], 9);
    for (int i = 0; i < 6; ++i) line += fortio::spaced_int(nint(1000000.0 * beta[ix(i)]), 8);
    for (int i = 0; i < 6; ++i) line += fortio::spaced_int(nint(1000000.0 * u_of(beta[ix(i)], i)), 8);
    line += aniso ? fortio::spaced_fixed(Beq, 8, 3) + fortio::spaced_fixed(Beq * 0.01266515, 10, 5) : kDashes;
    fortio::write(os, "(A)", line);
    if (IFINAL != 1) continue;
    // A zero (no s.u.) shows "-" at the end of its field.
    const auto su_int = [](double v) {
      const long long n = nint(shown_su(v, 0));
      return n == 0 ? std::string(7, ' ') + "-" : fortio::spaced_int(n, 8);
    };
    std::string su(22, ' ');
    for (int i = 0; i < 6; ++i) su += su_int(s[ix(i)]);
    for (int i = 0; i < 6; ++i) su += su_int(u_of(s[ix(i)], i));
    // A site with refined betas gets s(Beq) and s(Ueq).
    su += sBeq > 0.0 ? fortio::spaced_fixed(shown_su(sBeq, 3), 8, 3) +
                           fortio::spaced_fixed(shown_su(sBeq * 0.01266515, 5), 10, 5)
                     : kDashes;
    fortio::write(os, "(A)", shared::trimmed(su));
  }
  fortio::write(os, "(6(/13X,A))",
                "  Isotropic Debye-Waller factor = exp(-B*(sin(theta)/lambda)**2) = "
                "exp(-8*pi**2*U*(sin(theta)/lambda)**2)",
                "Anisotropic Debye-Waller factor = exp(-(h**2*beta11 + k**2*beta22 + l**2*beta33 + ",
                "                                  2*h*k*beta12 + 2*h*l*beta13 + 2*k*l*beta23))",
                "                                = exp(-2*pi**2*(h**2*(a*)**2*U11 + k**2*(b*)**2*U22 + "
                "l**2*(c*)**2*U33 +",
                "                                  2*h*k*(a*)*(b*)*U12 + 2*h*l*(a*)*(c*)*U13 + 2*k*l*(b*)*(c*)*U23))",
                "Beq, Ueq: equivalent isotropic atomic displacement parameters calculated from anisotropic atomic "
                "displacement parameters");
}

}  // namespace output::detail
