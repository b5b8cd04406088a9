// Site symmetry: which of a phase's stored operations carry each site to a distinct
// position, and whether the inversion through the origin adds positions of its own.
//
// The stored operations leave out the lattice-centring translations (named by the
// condition code LC of class hkl) and, for a phase with an inversion centre at the
// origin (NCENTR = 1), the operations that differ from a stored one by the inversion;
// positions are compared modulo both, and modulo lattice translations.
#pragma once

#include <array>
#include <cstddef>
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

// Which of the coordinates x, y, z (0-based) of site s of phase p, at the position in
// A, the site's symmetry holds fixed: those that every displacement keeping the site
// on its special position leaves unchanged. The site's own operations are those that
// carry it onto itself (within the tolerance by which sitsym counts positions as one,
// modulo the centring translations and, for NCENTR = 1, the inversion); a coordinate
// they tie to another (x = y, or y = 2x) is not fixed. All false for a general
// position.
std::array<bool, 3> fixed_coordinates(const crystal::Model& m, const std::vector<double>& A, int p, int s);

// Stops the job when a coordinate that its site's symmetry holds fixed is refined
// (code 1): the pattern cannot move it, and its s.u. would mean nothing. Names the
// site, the coordinate, its label and line. The phases are those sitsym treats.
void refuse_fixed_coordinates(const crystal::Model& m, const std::vector<double>& A);

// Number of positions of site s of phase p in the unit cell ("neq" of the listing),
// from IEQFLG, ICENTS and the lattice factor CENFAC.
int site_multiplicity(const crystal::Model& m, int p, int s);

}  // namespace crystal
