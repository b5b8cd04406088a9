// Site symmetry: which of a phase's stored operations carry each site to a distinct
// position, and whether the inversion through the origin adds positions of its own;
// what a special position makes of the site's coordinates and displacement parameters
// (held, tied to others, or free: site_constraints); and the stop of a refinement whose
// codes and constraints would move a site off its position or give it a displacement
// tensor its symmetry does not allow (refuse_broken_site_symmetry).
//
// The stored operations leave out the lattice-centring translations (named by the
// condition code LC of class hkl) and, for a phase with an inversion centre at the
// origin (NCENTR = 1), the operations that differ from a stored one by the inversion;
// positions are compared modulo both, and modulo lattice translations.
#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "crystal/sites.hpp"
#include "shared/phases.hpp"

namespace crystal {

class Model;

struct SiteSymmetry {
  using SiteFlags = std::array<std::array<int, shared::kMaxOperations + 1>, kMaxSites + 1>;
  // IEQFLG[p][s][i]: 1 when operation i carries site s of phase p to a position that
  // no earlier operation gives, else 0. Held for the job's phases only (hold).
  std::vector<SiteFlags> IEQFLG;
  // ICENTS[p][s]: 1 when the inverted site is one of its own positions (NCENTR = 1),
  // 2 otherwise.
  SiteTables::PerSite<int> ICENTS{};

  // Makes room for phases 1..nphase (new flags 0); never shrinks.
  void hold(int nphase) {
    const std::size_t need = static_cast<std::size_t>(nphase < 0 ? 0 : nphase) + 1;
    if (IEQFLG.size() < need) IEQFLG.resize(need);
  }
};

using Position = std::array<double, 3>;

// A coordinate brought into [-0.49999, 0.50001] by whole cells (-0.5 becomes 0.5).
double reduce(double v);

// 0 when P (already reduced) and Q reduced agree within 0.001 in every component,
// 1 otherwise.
int samepos(const Position& P, const Position& Q);

// 0 when P coincides with Q plus one of the centring translations of the class-hkl
// condition code LC, 1 otherwise (always 1 for a code without centring translations).
int cenpos(const Position& P, const Position& Q, int LC);

// Sets ICENTS[p][s] = 1 when the site's first position X[1], inverted through the
// origin, is one of its distinct positions (directly or after a centring translation).
// X[i] is the reduced position of operation i.
void chkinv(crystal::Model& m, const std::array<Position, shared::kMaxOperations + 1>& X, int p, int s, int LC);

// IEQFLG and ICENTS of every site of every phase from the coordinates in A (1-based),
// skipping the phases that have no sites in the mode (all in NMODE 6, phase 1 in
// NMODE 4).
void sitsym(crystal::Model& m, const std::vector<double>& A);

// What a site's symmetry makes of one of its values (a coordinate, or an anisotropic
// displacement parameter beta_ij): left free, held (a coordinate at its special value,
// a beta at 0), or tied to free values before it in the order x, y, z or beta11,
// beta22, beta33, beta12, beta13, beta23 (y = x, beta12 = beta22 / 2).
struct SiteTie {
  enum class Kind { kFree, kHeld, kTied };
  Kind kind = Kind::kFree;
  // For kTied: the shift of the value is the sum of coefficient x shift of value
  // `index` (0-based, in the same group).
  std::vector<std::pair<std::size_t, double>> terms;
};

struct SiteConstraints {
  std::array<SiteTie, 3> xyz;   // x, y, z
  std::array<SiteTie, 6> beta;  // beta11, beta22, beta33, beta12, beta13, beta23
};

// The coordinates and displacement parameters that the symmetry of site s of phase p,
// at its position in A, holds or ties. The site's own operations are those that carry
// it onto itself (within the tolerance by which sitsym counts positions as one, modulo
// the centring translations and, for NCENTR = 1, the inversion); their rotations R
// form the site's point group. A shift d of the position keeps the site on itself when
// R d = d, and a displacement tensor beta keeps its symmetry when R beta R' = beta for
// every R: the shifts allowed are the fixed space of the group's average of R (of
// R x R on the betas), written with its free values first. All free for a general
// position.
SiteConstraints site_constraints(const crystal::Model& m, const std::vector<double>& A, int p, int s);

// Stops the job when the shifts that the codes and the user's constraints allow a
// site's values (a value of code 1 free, one of code 2 as its constraint gives it from
// the values it names, one of code 0 fixed) include one that the site's symmetry does
// not keep (R d = d for the coordinate shifts, R beta R' = beta for the betas): a held
// value that moves, or tied values that move apart. The refined set is judged as a
// whole, so a tie written either way keeps the site (y tied to a refined x, or x to a
// refined y). The pattern cannot move a held value, and values moved apart give a model
// that is neither the site nor a general position. One stop names every such value of
// the job, site by site, with its label and line and the constraint or code to give it;
// where the user refined a value of a tie, the advice keeps one refined. The phases are
// those sitsym treats.
void refuse_broken_site_symmetry(const crystal::Model& m, const std::vector<double>& A);

// Stops the job when the linear constraints, applied to the values given (`given`, as
// read; `A` after one application) until they settle, move a coordinate of a site (one
// of code 2) to a position with more positions in the cell than the one the values
// given lie on: O given at (0.302, 0.302, 0) with y = x/2 would become a general
// position and the cell would hold twice its atoms. The site is judged at the values
// the user gave; the stop names every site so moved, the position given, each
// constraint that moves it (its line and the value it sets) and, where the site's
// symmetry at the values given shows it, the constraint that keeps the site. Expects
// the site-symmetry tables of A (sitsym) and leaves them so. A constraint that brings
// values given apart onto a special position (y = x) is the user's intent and passes.
// The phases are those sitsym treats.
void refuse_moved_sites(crystal::Model& m, const std::vector<double>& given, const std::vector<double>& A);

// Number of positions of site s of phase p in the unit cell ("neq" of the listing),
// from IEQFLG, ICENTS and the lattice factor CENFAC.
int site_multiplicity(const crystal::Model& m, int p, int s);

}  // namespace crystal
